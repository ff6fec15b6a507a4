// Steps that the GPIO, signature and firmware-burning units share: the module's
// app test mode entered with one retry, the program the controller runs (by its
// version text), and pin commands on a chosen board.
//
// Callers: testapi/burn/gpio_check.cpp, signature_check.cpp, burn_firmware.cpp and
// iap_upgrade.cpp. Every routine leaves the transport on the sensor board.
#pragma once

#include <cstdint>
#include <string>

// ModuleCmdEnterAppTestMode, and once more after 10 ms when it fails.
bool EnterAppTestModeWithRetry();
// The same for leaving it; posts "Exit app test mode failed." in red when both fail.
void ExitAppTestModeWithRetry();
// Entering failed after a burn or initialisation: posts "Enter app test mode
// failed, Please check whether the device is connected." (red), reads the
// controller's version into g_McuFwVersion, posts "MCU firmware version: " and
// it (black), and asks a controller still in its programmer to leave it.
void ReportAppTestModeFailure();
// The controller's version text names its programmer ("_IAP_") or its
// application ("_APP_").
bool RunsProgrammer(const std::wstring& version);
bool RunsApplication(const std::wstring& version);
// A pin command on the board behind `board` (g_DeviceConnected or g_SiuDevice),
// the transport pointed back at the sensor board afterwards.
bool ReadPinOnBoard(std::uintptr_t* board, std::uint8_t pin, std::uint8_t* level);
bool SetPinOnBoard(std::uintptr_t* board, std::uint8_t pin, std::uint8_t level);

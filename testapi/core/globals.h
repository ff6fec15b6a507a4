// The global objects of the test library.
//
// All state of the library lives here. The objects with construction are
// defined in one unit (globals.cpp) in this order, which unloading reverses:
// g_BridgeStatusText, g_TestOptions, g_IniPath, g_Finger0BmpPath,
// g_Finger1BmpPath, g_MsgPoster, g_ErrorSummary, g_ChipUid, g_ErrorCodes,
// g_ResultValues, g_HardwareIds, g_McuFwVersion, g_SiuVersion,
// g_SensorFwVersion, g_SensorType, g_QRCode, g_BuildDate, g_LibVersion,
// g_ModuleComm, g_PortIntCtrl, g_FpSensorTest. Loading builds the two picture
// paths from the executable's folder, joins the version text and creates the
// channel's mutex; nothing else is done: no file is read, no device touched, no
// window addressed. Handles and addresses are pointer-sized (std::uintptr_t).
// Globals that another thread writes while a test polls them are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win_types.h"
#include "testapi/board/port_int_ctrl.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/msg_poster.h"
#include "testapi/core/test_options.h"
#include "testapi/direct/module_comm.h"

inline constexpr int kResultTableSize = 30;
// Result code of each failed item, and the measured values of each item,
// indexed by test item.
using ErrorCodeTable = std::array<std::wstring, kResultTableSize>;
using ResultValueTable = std::array<std::wstring, kResultTableSize>;

// --- Constructed at load, in this order
extern std::wstring g_BridgeStatusText;
extern TestOptions g_TestOptions;
extern std::wstring g_IniPath;         // the file CIniConfig reads and writes
extern std::wstring g_Finger0BmpPath;  // executable folder + "\\res\\finger0.bmp"
extern std::wstring g_Finger1BmpPath;  // executable folder + "\\res\\finger1.bmp"
extern CMsgPoster g_MsgPoster;         // the channel every unit posts through
extern std::wstring g_ErrorSummary;
extern std::wstring g_ChipUid;
extern ErrorCodeTable g_ErrorCodes;
extern ResultValueTable g_ResultValues;  // entry 0 is " "
extern std::wstring g_HardwareIds;
extern std::wstring g_McuFwVersion;
extern std::wstring g_SiuVersion;
extern std::wstring g_SensorFwVersion;
extern std::wstring g_SensorType;  // bare model number, such as 6112
extern std::wstring g_QRCode;
extern std::string g_BuildDate;    // "Mar 10 2023"
extern std::wstring g_LibVersion;  // "V2.0.13_" + g_BuildDate
extern CModuleComm g_ModuleComm;
extern CPortIntCtrl g_PortIntCtrl;
extern CFpSensorTest g_FpSensorTest;

// --- Plain globals (zero unless stated)
extern std::uint32_t g_ToolType;                // 0 sensor-board tool, else module-direct tool
extern std::uint32_t g_UseSiuBoard;             // 1: also use the Siu board
extern std::uint8_t g_BurnFirmwareItem;         // 1: the firmware-burning item is on
extern std::atomic<std::uint8_t> g_ForceClose;  // the host's close flag (another thread sets it)
extern std::uint8_t g_PressState;               // 1 waiting for a press, 2 the wait timed out, 0 otherwise
extern HWND g_TestWindow;                       // the host's test window
extern CMsgPoster* g_Logger;                    // heap poster made by FP_SetLogger
extern std::uintptr_t g_TransportHandle;        // handle of the current transport
extern std::uintptr_t* g_TransportDevice;       // variable the transport handle was taken from
extern std::uintptr_t g_DeviceConnected;        // board handle of the module's test board
extern std::uintptr_t g_SiuDevice;              // board handle of the Siu board
extern std::uint8_t g_BridgeConnected;
extern std::atomic<std::uint8_t> g_Downloading;  // a bridge download is under way
extern std::atomic<HANDLE> g_DownloadEvent;      // manual-reset event; INVALID_HANDLE_VALUE: none
extern std::atomic<std::uint8_t> g_DownloadOk;   // 1 at load
extern float g_SleepCurrentSamples[5];

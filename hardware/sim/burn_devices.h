// The devices through which firmware reaches a module that cannot take it over
// the module protocol: the USB bridge (download library libTolvex.so) and the
// removable download drive of a blank controller (USB library libUsb.so).
//
// - SimBridgeFunction, the bridge's USB face: device identity, erase, one bulk
//   transfer per file (device_classes.h) and the reset that runs the new
//   firmware: the application file goes into the module, which then arrives on
//   the bus (after its arrival delay).
// - SimDownloadDrive, the raw device "\\\\.\\X:" of the drive: version, download,
//   validation (length and CRC-32 of what it holds), boot-mode switch. A
//   successful switch writes the image into the module; the drive disappears
//   and the module arrives on the bus.
// Each step's failure is injectable. Both hand the firmware over through the
// `install` action the station gives them; they run on the caller's thread and
// serialise their requests themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/sim/sim_export.h"
#include "platform/device_io.h"
#include "platform/usb_bus.h"

using SimInstallAction = std::function<void(const std::vector<std::uint8_t>& image)>;

enum class SimBridgeStep : std::uint8_t { DevInfo, Download, Reset };

class FPSIM_API SimBridgeFunction : public PlatUsbFunction {
  public:
    explicit SimBridgeFunction(SimInstallAction install);

    bool BulkWrite(BYTE pipe, const BYTE* data, DWORD count) override;
    bool ControlTransfer(const PlatUsbSetupPacket& setup, BYTE* buffer, DWORD length,
                         DWORD* transferred) override;

    // The step fails from now on (the transfer is refused).
    void FailStep(SimBridgeStep step);
    // The files received so far by kind (1 ROM patch, 2 boot program, 3
    // application), their load addresses, the erases and resets done.
    std::vector<std::uint8_t> File(int kind) const;
    std::uint32_t Address(int kind) const;
    int Erases() const;
    int Resets() const;

  private:
    SimInstallAction install_;
    mutable std::mutex lock_;
    std::vector<std::uint8_t> files_[4];
    std::uint32_t addresses_[4] = {};
    bool failing_[3] = {};
    int erases_ = 0, resets_ = 0;
};

enum class SimDriveStep : std::uint8_t { Open, Version, Download, Validate, DisBoot };

class FPSIM_API SimDownloadDrive : public PlatDevice {
  public:
    SimDownloadDrive(wchar_t letter, SimInstallAction install);

    // Shows and hides the drive (its letter and its raw device).
    void Show();
    void Hide();
    bool Shown() const;
    wchar_t Letter() const { return letter_; }

    DWORD OnOpen(DWORD access, DWORD share) override;
    void OnClose() override;
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override;

    // The step answers `status` from now on (Open: the open is refused).
    void FailStep(SimDriveStep step, std::uint32_t status);
    // The next downloaded image arrives with one byte damaged.
    void CorruptNextImage();
    std::vector<std::uint8_t> Image() const;  // what the drive holds
    std::uint32_t StartAddress() const;
    std::uint32_t Flags() const;
    double TimeCode() const;
    std::vector<std::uint8_t> FlashCommands() const;
    int Opens() const;
    int OpenHandles() const;

  private:
    std::uint32_t Status(SimDriveStep step) const;
    const wchar_t letter_;
    SimInstallAction install_;
    mutable std::mutex lock_;
    bool shown_ = false;
    std::uint32_t failing_[5] = {};
    bool corrupt_ = false;
    std::vector<std::uint8_t> image_;
    std::uint32_t start_ = 0, flags_ = 0;
    double timeCode_ = 0;
    std::vector<std::uint8_t> commands_;
    int opens_ = 0, handles_ = 0;
};

// The USB faces of the simulated devices, as PlatUsbFunction (platform/usb_bus.h):
// - SimBoardFunction: a board of the sensor-board library's interface class (the
//   sensor test board that carries the module, and the Siu board): bulk OUT pipe
//   0x01 into the firmware, bulk IN pipe 0x81 with its answers, the vendor
//   control requests of device_classes.h (ports, INT frequency) and the WinUSB
//   power policies, which it records;
// - SimDirectFunction: the module on its own driver, reached with
//   DeviceIoControl (write 0x442034, read 0x442038, write and read 0x442048 with
//   the two leading bytes 00 01), with injectable open failures;
// - the USB bridge needs no face of its own (a PlatUsbFunction that supports
//   nothing is a present device).
//
// Both faces share SimAnswerPipe: answers wait in it from the time they are
// ready; a read takes the oldest one, waiting on the platform clock for at most
// its time-out, so a late answer costs simulated time only and an answer later
// than the time-out is left for the next read. A read smaller than the answer
// gets its first bytes (the rest is dropped). The pipe holds at most kMaxAnswers
// answers (the oldest is dropped).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hardware/sim/responder.h"
#include "platform/clock.h"
#include "platform/usb_bus.h"

class FPSIM_API SimAnswerPipe {
  public:
    static constexpr std::size_t kMaxAnswers = 16;
    void Push(SimOutgoing answer);
    // Reads one answer into buffer (size bytes). True with *got set when one was
    // delivered; false with the last error ERROR_SEM_TIMEOUT (none in time; 0 ms:
    // no limit) or ERROR_GEN_FAILURE (an injected read failure). When the answer
    // asks the device to leave the bus, the unplug action runs before the return.
    bool Read(std::uint8_t* buffer, DWORD size, DWORD* got, DWORD timeoutMs);
    void Flush();
    std::size_t Pending() const;
    // How the device leaves the bus (set by the station), and how it leaves and
    // comes back when an answer asks it to re-enumerate.
    void SetUnplugAction(std::function<void()> action);
    void SetReenumerateAction(std::function<void()> action);

  private:
    bool Take(std::uint8_t* buffer, DWORD size, DWORD* got, DWORD timeoutMs, bool* unplug, bool* reenumerate);
    mutable std::mutex lock_;
    PlatCondition cv_;
    std::deque<SimOutgoing> answers_;
    std::function<void()> unplug_;
    std::function<void()> reenumerate_;
};

class FPSIM_API SimBoardFunction : public PlatUsbFunction {
  public:
    explicit SimBoardFunction(std::shared_ptr<SimResponder> firmware);

    bool BulkWrite(BYTE pipe, const BYTE* data, DWORD count) override;
    bool BulkRead(BYTE pipe, BYTE* buffer, DWORD size, DWORD* transferred, DWORD timeoutMs) override;
    bool ControlTransfer(const PlatUsbSetupPacket& setup, BYTE* buffer, DWORD length,
                         DWORD* transferred) override;
    bool SetPowerPolicy(DWORD policy, DWORD value) override;

    SimAnswerPipe& Pipe() { return pipe_; }

    // Every power policy set, in order, and the suspend delay in effect (ms).
    std::vector<std::pair<DWORD, DWORD>> PowerPolicies() const;
    DWORD SuspendDelay() const;
    std::uint8_t Port(std::uint8_t port) const;
    void SetPort(std::uint8_t port, std::uint8_t level);
    // The INT frequency the board measures (by default the last one set).
    std::uint32_t IntFrequency() const;
    void SetMeasuredIntFrequency(std::uint32_t hz);

  private:
    std::shared_ptr<SimResponder> firmware_;
    SimAnswerPipe pipe_;
    mutable std::mutex lock_;
    std::vector<std::pair<DWORD, DWORD>> policies_;
    DWORD suspendDelay_ = 5000;
    std::uint8_t ports_[256] = {};
    std::uint32_t intFrequency_ = 0;
    bool measuredSet_ = false;
    std::uint32_t measured_ = 0;
};

class FPSIM_API SimDirectFunction : public PlatUsbFunction {
  public:
    explicit SimDirectFunction(std::shared_ptr<SimResponder> firmware);

    bool Open() override;
    bool IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                   DWORD* returned) override;

    SimAnswerPipe& Pipe() { return pipe_; }
    // The next `count` opens fail (ERROR_ACCESS_DENIED).
    void FailOpens(std::uint32_t count);
    std::uint32_t Opens() const;  // opens tried so far
    // Read time-out of the driver (ms of the platform clock).
    void SetReadTimeoutMs(DWORD ms);

  private:
    std::shared_ptr<SimResponder> firmware_;
    SimAnswerPipe pipe_;
    mutable std::mutex lock_;
    std::uint32_t failOpens_ = 0;
    std::uint32_t opens_ = 0;
    DWORD readTimeoutMs_ = 1000;
};

// The USB faces of the simulated devices: see usb_functions.h. Neither a face nor
// the pipe holds its lock while the firmware runs or while the device leaves the
// bus.
#include "hardware/sim/usb_functions.h"

#include <algorithm>
#include <cstring>

#include "hardware/device_classes.h"
#include "platform/clock.h"
#include "platform/winusb.h"

// Carries host transfers to the simulated firmware and hands its answers back through a timed
// queue. A write on either face runs the firmware at once and pushes the answer, if there is one.
// A later read, or the read half of a combined request, takes the oldest answer once its ready
// time has come. The pipe's lock guards the queue and the two bus actions, while each face keeps
// its own settings under a separate lock. Those actions must be set before a read takes an answer
// that asks for them, or the device stays.
void SimAnswerPipe::Push(SimOutgoing answer) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Trimming before the insert keeps the newest answer: with 16 waiting, a 17th push drops
        // the first and leaves numbers 2 to 17.
        if (answers_.size() >= kMaxAnswers) answers_.pop_front();
        answers_.push_back(std::move(answer));
    }
    // A blocked reader must wake to work out its sleep again, because it may be waiting for its
    // deadline while the new answer is ready earlier.
    cv_.NotifyAll();
}

bool SimAnswerPipe::Read(std::uint8_t* buffer, DWORD size, DWORD* got, DWORD timeoutMs) {
    bool unplug = false, reenumerate = false;
    // The flags are also set when the taken answer carries an injected read failure, so the device
    // can leave the bus although ok is false. After a time-out both stay false.
    const bool ok = Take(buffer, size, got, timeoutMs, &unplug, &reenumerate);
    if (unplug || reenumerate) {
        // The action may make calls that change the last error, so the code set by Take is kept
        // and put back for the caller.
        const DWORD error = GetLastError();
        std::function<void()> action;
        {
            // The action is copied under the lock and run after its release. It could come back to
            // this pipe, and std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> g(lock_);
            // Leaving for good wins over re-enumerating; a device without the action
            // for what its answer asks stays on the bus.
            action = unplug ? unplug_ : reenumerate_;
            if (action) answers_.clear();  // a device that leaves the bus loses what it had not sent
        }
        if (action) action();
        SetLastError(error);
    }
    return ok;
}

void SimAnswerPipe::SetUnplugAction(std::function<void()> action) {
    std::lock_guard<std::mutex> g(lock_);
    unplug_ = std::move(action);
}

void SimAnswerPipe::SetReenumerateAction(std::function<void()> action) {
    std::lock_guard<std::mutex> g(lock_);
    reenumerate_ = std::move(action);
}

bool SimAnswerPipe::Take(std::uint8_t* buffer, DWORD size, DWORD* got, DWORD timeoutMs, bool* unplug,
                         bool* reenumerate) {
    *got = 0;
    *unplug = false;
    *reenumerate = false;
    std::unique_lock<std::mutex> l(lock_);
    // A deadline of -1 means no limit. The cast comes before the multiplication because 5000 ms is
    // 5,000,000,000 ns, which does not fit in 32 bits.
    const long long deadline =
        timeoutMs == 0 ? -1 : PlatClockNowNs() + static_cast<long long>(timeoutMs) * 1000000;
    for (;;) {
        const long long now = PlatClockNowNs();
        // Only the front answer counts, so one behind it that is ready sooner still waits its
        // turn. Testing this before the deadline means an answer ready exactly at the deadline is
        // delivered.
        if (!answers_.empty() && answers_.front().readyNs <= now) break;
        if (deadline >= 0 && now >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return false;
        }
        // Sleeps until the earlier of deadline and front answer. With a 1000 ms limit, an answer
        // due at 300 ms wakes the reader at 300; one due at 1500 ms lets it time out at 1000 and
        // stays queued.
        long long wake = deadline;
        if (!answers_.empty())
            wake = wake < 0 ? answers_.front().readyNs : std::min(wake, answers_.front().readyNs);
        PlatClockBlock(&cv_, &l, wake);
    }
    // The answer leaves the queue before its fault flags are looked at, so a read that fails by
    // injection still uses it up.
    SimOutgoing a = std::move(answers_.front());
    answers_.pop_front();
    l.unlock();
    *unplug = a.unplugAfter;
    *reenumerate = a.reenumerate;
    if (a.readFails) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, a.bytes.size()));
    if (n > 0 && buffer != nullptr) std::memcpy(buffer, a.bytes.data(), n);
    // This failure comes after the copy: the buffer holds the bytes, but *got stays 0.
    if (a.readFailsWithData) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    *got = n;
    return true;
}

void SimAnswerPipe::Flush() {
    std::lock_guard<std::mutex> g(lock_);
    answers_.clear();
}

std::size_t SimAnswerPipe::Pending() const {
    std::lock_guard<std::mutex> g(lock_);
    return answers_.size();
}

// --- sensor test board and Siu board -----------------------------------------

SimBoardFunction::SimBoardFunction(std::shared_ptr<SimResponder> firmware) : firmware_(std::move(firmware)) {}

bool SimBoardFunction::BulkWrite(BYTE pipe, const BYTE* data, DWORD count) {
    if (pipe != kBoardPipeOut) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The firmware runs inside the write, on the caller's thread. A refused frame fails the write
    // and queues nothing.
    SimReceiveResult r = firmware_->Receive(data, count);
    if (!r.accepted) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    if (r.hasAnswer) pipe_.Push(std::move(r.answer));
    return true;
}

bool SimBoardFunction::BulkRead(BYTE pipe, BYTE* buffer, DWORD size, DWORD* transferred, DWORD timeoutMs) {
    *transferred = 0;
    if (pipe != kBoardPipeIn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return pipe_.Read(buffer, size, transferred, timeoutMs);
}

bool SimBoardFunction::ControlTransfer(const PlatUsbSetupPacket& s, BYTE* buffer, DWORD length,
                                       DWORD* transferred) {
    *transferred = 0;
    std::lock_guard<std::mutex> g(lock_);
    // Request type 0xC0 is a vendor request towards the host, 0x40 one towards the device. Value
    // selects the port, and its limit of 0xFF keeps the index inside the 256 entries.
    if (s.RequestType == 0xC0 && s.Request == kBoardRequestPortRead && length >= 1 && s.Value <= 0xFF) {
        buffer[0] = ports_[s.Value];
        *transferred = 1;
        return true;
    }
    if (s.RequestType == 0x40 && s.Request == kBoardRequestPortWrite && s.Value <= 0xFF && s.Index <= 0xFF) {
        ports_[s.Value] = static_cast<std::uint8_t>(s.Index);
        return true;
    }
    if (s.RequestType == 0x40 && s.Request == kBoardRequestSetIntFreq) {
        // The 32-bit frequency travels in two 16-bit setup fields, low half in Value: 100000
        // (0x186A0) arrives as Value 0x86A0 and Index 1.
        intFrequency_ = static_cast<std::uint32_t>(s.Value) | (static_cast<std::uint32_t>(s.Index) << 16);
        return true;
    }
    if (s.RequestType == 0xC0 && s.Request == kBoardRequestGetIntFreq && length >= 4) {
        const std::uint32_t f = measuredSet_ ? measured_ : intFrequency_;
        // Lowest byte first: 0x000186A0 goes out as A0 86 01 00.
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<BYTE>((f >> (8 * i)) & 0xFF);
        *transferred = 4;
        return true;
    }
    SetLastError(ERROR_GEN_FAILURE);  // a stalled control pipe
    return false;
}

bool SimBoardFunction::SetPowerPolicy(DWORD policy, DWORD value) {
    std::lock_guard<std::mutex> g(lock_);
    policies_.emplace_back(policy, value);
    if (policy == SUSPEND_DELAY) suspendDelay_ = value;
    return true;
}

std::vector<std::pair<DWORD, DWORD>> SimBoardFunction::PowerPolicies() const {
    std::lock_guard<std::mutex> g(lock_);
    return policies_;
}

DWORD SimBoardFunction::SuspendDelay() const {
    std::lock_guard<std::mutex> g(lock_);
    return suspendDelay_;
}

std::uint8_t SimBoardFunction::Port(std::uint8_t port) const {
    std::lock_guard<std::mutex> g(lock_);
    return ports_[port];
}

void SimBoardFunction::SetPort(std::uint8_t port, std::uint8_t level) {
    std::lock_guard<std::mutex> g(lock_);
    ports_[port] = level;
}

std::uint32_t SimBoardFunction::IntFrequency() const {
    std::lock_guard<std::mutex> g(lock_);
    return measuredSet_ ? measured_ : intFrequency_;
}

void SimBoardFunction::SetMeasuredIntFrequency(std::uint32_t hz) {
    std::lock_guard<std::mutex> g(lock_);
    // A separate flag lets 0 count as a measured value. Once it is set, frequencies written by the
    // host are stored but no longer reported.
    measuredSet_ = true;
    measured_ = hz;
}

// --- module on its own driver --------------------------------------------------

SimDirectFunction::SimDirectFunction(std::shared_ptr<SimResponder> firmware)
    : firmware_(std::move(firmware)) {}

bool SimDirectFunction::Open() {
    std::lock_guard<std::mutex> g(lock_);
    // Counted before the failure check, so refused opens are included. After FailOpens(2) two
    // opens fail and the third succeeds.
    ++opens_;
    if (failOpens_ > 0) {
        --failOpens_;
        return false;
    }
    return true;
}

bool SimDirectFunction::IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                                  DWORD* returned) {
    *returned = 0;
    DWORD timeout;
    {
        // The time-out is copied so that the lock is free while the firmware runs or a read waits.
        // A change made meanwhile applies from the next request.
        std::lock_guard<std::mutex> g(lock_);
        timeout = readTimeoutMs_;
    }
    if (code == kModuleIoctlRead) return pipe_.Read(out, outSize, returned, timeout);
    if (code != kModuleIoctlWrite && code != kModuleIoctlWriteRead) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    const bool combined = code == kModuleIoctlWriteRead;
    if (in == nullptr || (combined && (inSize < 2 || in[0] != 0x00 || in[1] != 0x01))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The two leading bytes belong to the combined request only and are cut off before the
    // firmware sees the frame.
    const std::size_t skip = combined ? 2 : 0;
    SimReceiveResult r = firmware_->Receive(in + skip, inSize - skip);
    if (!r.accepted) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    if (r.hasAnswer) pipe_.Push(std::move(r.answer));
    // The read half takes the oldest queued answer, which can be one left over from an earlier
    // write. If nothing is queued, it waits for the driver's time-out.
    return combined ? pipe_.Read(out, outSize, returned, timeout) : true;
}

void SimDirectFunction::FailOpens(std::uint32_t count) {
    std::lock_guard<std::mutex> g(lock_);
    failOpens_ = count;
}

std::uint32_t SimDirectFunction::Opens() const {
    std::lock_guard<std::mutex> g(lock_);
    return opens_;
}

void SimDirectFunction::SetReadTimeoutMs(DWORD ms) {
    std::lock_guard<std::mutex> g(lock_);
    readTimeoutMs_ = ms;
}

// The protocol engine shared by the simulated devices that speak the module
// command protocol (the module's firmware, the Siu board's firmware): it checks
// each received transfer, keeps the log of what was received, applies the
// injected faults and turns the firmware's reply into the answer frame that goes
// back to the host, with the time at which it is ready.
//
// Used by the USB faces of the devices (usb_functions.h), which call Receive for
// every OUT transfer and deliver the answer on the IN side. A derived firmware
// implements Handle; it runs under the responder's lock, so one device handles one
// request at a time and its state needs no other lock. A bad frame is logged and
// answered with status 0x10 without reaching Handle. Invariants: faults are
// consumed in the order of the requests they hit; the log keeps the latest
// kMaxReceived transfers.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "hardware/device_classes.h"
#include "hardware/sim/faults.h"
#include "hardware/sim/frame_codec.h"
#include "hardware/sim/sim_export.h"

// One transfer as the device received it.
struct SimReceived {
    std::vector<std::uint8_t> bytes;
    SimFrameError error = SimFrameError::None;
    SimRequest request;    // the decoded frame when error is None
    long long timeNs = 0;  // platform clock
    bool refused = false;  // refused by an injected WriteFails: the firmware never saw it
    bool dropped = false;  // dropped by an injected NoAnswer
};

// An answer on its way to the host.
struct SimOutgoing {
    std::vector<std::uint8_t> bytes;
    long long readyNs = 0;  // platform clock time from which it can be read
    bool readFails = false;
    bool readFailsWithData = false;
    bool unplugAfter = false;
    bool reenumerate = false;  // the device leaves the bus once read and comes back later
};

struct SimReceiveResult {
    bool accepted = true;  // false: the OUT transfer fails
    bool hasAnswer = false;
    SimOutgoing answer;
};

class FPSIM_API SimResponder {
  public:
    static constexpr std::size_t kMaxReceived = 20000;

    virtual ~SimResponder();

    SimReceiveResult Receive(const std::uint8_t* bytes, std::size_t count);

    void InjectFault(const SimFault& fault);
    void ClearFaults();
    std::vector<SimFault> Faults() const;  // the ones not used up yet

    std::vector<SimReceived> Received() const;
    // The requests of the good frames received, in order.
    std::vector<SimRequest> Requests() const;
    void ClearReceived();

    // Processing time of every answer (ms of the platform clock).
    void SetAnswerDelayMs(std::uint32_t ms);

  protected:
    struct Reply {
        bool send = true;
        std::uint8_t status = kModuleStatusOk;
        std::vector<std::uint8_t> data;
    };
    static Reply Ok(std::vector<std::uint8_t> data = {});
    static Reply Fail(std::uint8_t status);
    static Reply Silent();

    virtual Reply Handle(const SimRequest& request) = 0;
    // During Handle: whether an injected fault of this kind hit the request.
    bool Hit(SimFaultKind kind) const;
    // During Handle: the device re-enumerates once this request's answer was read
    // (a controller that switches programs).
    void ReenumerateAfterAnswer() { reenumerate_ = true; }

    mutable std::recursive_mutex lock_;

  private:
    std::vector<SimFault> faults_;
    std::vector<SimFault> hits_;
    std::deque<SimReceived> received_;
    std::uint32_t delayMs_ = 0;
    bool reenumerate_ = false;
};

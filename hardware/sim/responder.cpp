// The protocol engine: see responder.h.
#include "hardware/sim/responder.h"

#include <algorithm>

#include "platform/clock.h"

// Turns each transfer from the host into a log entry and at most one answer frame, stamped with
// the time from which it can be read. Receive decodes the bytes, selects the injected faults that
// hit, logs the transfer, passes a good request to the derived firmware's Handle, then encodes the
// reply and damages it as the hits demand. Faults, hits, log and delay share one recursive lock,
// so Handle may call the public methods while Receive holds it.
SimResponder::~SimResponder() = default;

SimResponder::Reply SimResponder::Ok(std::vector<std::uint8_t> data) {
    Reply r;
    r.data = std::move(data);
    return r;
}

SimResponder::Reply SimResponder::Fail(std::uint8_t status) {
    Reply r;
    r.status = status;
    return r;
}

// With send off, Receive reports the transfer as accepted but returns no answer, and a
// re-enumeration asked for by Handle is discarded.
SimResponder::Reply SimResponder::Silent() {
    Reply r;
    r.send = false;
    return r;
}

// Reads hits_, which Receive rebuilds for each transfer, so the result concerns the request in
// hand and not the faults still waiting.
bool SimResponder::Hit(SimFaultKind kind) const {
    return std::any_of(hits_.begin(), hits_.end(), [kind](const SimFault& f) { return f.kind == kind; });
}

SimReceiveResult SimResponder::Receive(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    SimReceived rec;
    if (bytes != nullptr) rec.bytes.assign(bytes, bytes + count);
    rec.timeNs = PlatClockNowNs();
    rec.error = SimDecodeRequest(bytes, count, &rec.request);

    // The faults this request hits. A bad frame can only be hit by faults that
    // match any command.
    const bool good = rec.error == SimFrameError::None;
    // -1 lies outside the byte range, so a request without payload is not mistaken for one whose
    // first payload byte is 0.
    const int sub = good && !rec.request.payload.empty() ? rec.request.payload[0] : -1;
    hits_.clear();
    for (auto it = faults_.begin(); it != faults_.end();) {
        const bool match =
            good ? it->Matches(rec.request.command, sub)
                 : (it->command < 0 && it->sub < 0 && it->kind != SimFaultKind::StuckInIap &&
                    it->kind != SimFaultKind::MissingUniqueId && it->kind != SimFaultKind::CorruptPayload);
        if (!match || it->times == 0) {
            ++it;
            continue;
        }
        // Skipped requests count down first and do not use up `times`. With skip 2 and times 1,
        // two matching requests pass untouched, the third is hit and the fault is then erased. A
        // negative `times` is not counted down, so that fault stays.
        if (it->skip > 0) {
            --it->skip;
            ++it;
            continue;
        }
        hits_.push_back(*it);
        if (it->times > 0 && --it->times == 0)
            it = faults_.erase(it);
        else
            ++it;
    }

    SimReceiveResult result;
    // A refusal wins over a dropped answer. Both are logged and both return before Handle, so the
    // firmware's state does not change, yet the faults that hit are already counted as used.
    rec.refused = Hit(SimFaultKind::WriteFails);
    rec.dropped = !rec.refused && Hit(SimFaultKind::NoAnswer);
    if (received_.size() >= kMaxReceived) received_.pop_front();
    received_.push_back(rec);
    if (rec.refused) {
        result.accepted = false;
        return result;
    }
    if (rec.dropped) return result;

    reenumerate_ = false;
    // Corruption is applied to a copy, so the log keeps the bytes and request the host really
    // sent.
    SimRequest request = rec.request;
    if (good && Hit(SimFaultKind::CorruptPayload) && !request.payload.empty()) request.payload.back() ^= 0xFF;
    Reply reply = good ? Handle(request) : Fail(kModuleStatusBadFrame);
    const bool reenumerate = reenumerate_;
    reenumerate_ = false;
    if (!reply.send) return result;  // a device that answers nothing does not switch either
    if (reply.data.size() > 0xFFFE) reply = Fail(kModuleStatusBadPayload);  // no length field can announce it

    // Status and length faults are the firmware's own doing: its checksum covers them.
    std::uint32_t late = 0;
    std::uint8_t status = reply.status;
    for (const SimFault& f : hits_) {
        // The override comes after Handle, so the firmware has already acted and the reply's data
        // stays. Of several status faults the last one wins, while late answers add up.
        if (f.kind == SimFaultKind::Status) status = static_cast<std::uint8_t>(f.Value());
        if (f.kind == SimFaultKind::LateAnswer) late += f.Value();
    }
    std::vector<std::uint8_t> frame = SimEncodeAnswer(status, reply.data);
    for (const SimFault& f : hits_) {
        if (f.kind == SimFaultKind::LengthField) {
            frame[1] = static_cast<std::uint8_t>((f.Value() >> 8) & 0xFF);
            frame[2] = static_cast<std::uint8_t>(f.Value() & 0xFF);
            std::uint8_t x = 0;
            // The XOR runs from the length field to the byte before the checksum, so the host
            // meets a wrong length under a valid checksum.
            for (std::size_t i = 1; i + 1 < frame.size(); ++i) x ^= frame[i];
            frame.back() = x;
        }
    }
    // This pass must come last: the length fault above recomputes the checksum and would undo a
    // damaged one.
    for (const SimFault& f : hits_) {
        if (f.kind == SimFaultKind::StartByte) frame[0] = static_cast<std::uint8_t>(f.Value());
        if (f.kind == SimFaultKind::BadChecksum) frame.back() ^= 0xFF;
    }
    result.hasAnswer = true;
    result.answer.bytes = std::move(frame);
    // Counted from receipt, not from the end of Handle. A delay of 1 ms and 200 ms of lateness
    // give timeNs + 201000000.
    result.answer.readyNs = rec.timeNs + static_cast<long long>(delayMs_ + late) * 1000000;
    result.answer.readFails = Hit(SimFaultKind::ReadFails);
    result.answer.readFailsWithData = Hit(SimFaultKind::ReadFailsWithData);
    result.answer.unplugAfter = Hit(SimFaultKind::UnplugAfter);
    result.answer.reenumerate = reenumerate;
    return result;
}

void SimResponder::InjectFault(const SimFault& fault) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    faults_.push_back(fault);
}

void SimResponder::ClearFaults() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    faults_.clear();
}

std::vector<SimFault> SimResponder::Faults() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return faults_;
}

std::vector<SimReceived> SimResponder::Received() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return std::vector<SimReceived>(received_.begin(), received_.end());
}

std::vector<SimRequest> SimResponder::Requests() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<SimRequest> out;
    // Requests dropped by NoAnswer are included, since their transfer was accepted; bad frames and
    // refused transfers are left out.
    for (const SimReceived& r : received_)
        if (r.error == SimFrameError::None && !r.refused) out.push_back(r.request);
    return out;
}

void SimResponder::ClearReceived() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    received_.clear();
}

// Affects later transfers only; an answer already returned keeps its readyNs.
void SimResponder::SetAnswerDelayMs(std::uint32_t ms) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    delayMs_ = ms;
}

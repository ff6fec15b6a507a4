// Injectable faults of a simulated device that speaks the module command
// protocol, and the text form in which module profiles list them.
//
// A fault hits the requests it matches: its command byte (or any), its first
// payload byte (or any), after letting `skip` matching requests pass, for `times`
// matching requests (or every one). Kinds and their value (0 takes the default
// in brackets):
//   WriteFails         the OUT transfer is refused; the firmware never sees it
//   ReadFails          the IN transfer that would carry the answer fails; the answer is lost
//   ReadFailsWithData  the IN transfer reports failure, yet the answer is in the buffer
//   NoAnswer           the firmware drops the request: no action, no answer
//   LateAnswer         the answer is ready `value` ms after the request [2000: later
//                      than the board library's read time-out, so it is read by the
//                      next read instead]
//   Status             the answer carries status `value` [0x15]
//   StartByte          the answer starts with `value` [0x03]
//   LengthField        the answer's length field is `value` (0, 1, or more than
//                      the data: a length larger than the reader's capacity) [0x0800]
//   BadChecksum        the answer's trailing checksum is wrong
//   UnplugAfter        the device leaves the bus once the answer was read (between
//                      this command and the next)
//   StuckInIap         the programmer acknowledges its exit (0x32 00) but keeps
//                      running [default match: command 0x32, sub 0x00]
//   MissingUniqueId    the unique id answer carries no data [default match: 0x80 06]
//   CorruptPayload     the firmware gets the payload with its last byte inverted,
//                      after the frame checks passed (a block damaged on its way
//                      into the controller's memory)
// Text form: "<Kind>[, cmd=<n>][, sub=<n>][, skip=<n>][, times=<n>][, value=<n>]",
// numbers decimal or 0x-hexadecimal, for example "NoAnswer, cmd=0x80, sub=0x06".
#pragma once

#include <cstdint>
#include <string>

#include "hardware/sim/sim_export.h"

enum class SimFaultKind : std::uint8_t {
    WriteFails,
    ReadFails,
    ReadFailsWithData,
    NoAnswer,
    LateAnswer,
    Status,
    StartByte,
    LengthField,
    BadChecksum,
    UnplugAfter,
    StuckInIap,
    MissingUniqueId,
    CorruptPayload,
};

struct FPSIM_API SimFault {
    SimFaultKind kind = SimFaultKind::NoAnswer;
    int command = -1;  // command byte to match, -1 any (or the kind's default)
    int sub = -1;      // first payload byte to match, -1 any
    std::uint32_t skip = 0;
    std::int32_t times = -1;  // -1 every matching request
    std::uint32_t value = 0;

    static SimFault Of(SimFaultKind kind, std::uint32_t value = 0);
    SimFault& On(int commandByte, int subByte = -1);
    SimFault& After(std::uint32_t requests);
    SimFault& Times(std::int32_t requests);
    // The value in effect (the kind's default for 0).
    std::uint32_t Value() const;
    // True when the fault is meant for this request (ignores skip and times).
    bool Matches(std::uint8_t commandByte, int firstPayloadByte) const;
};

FPSIM_API const char* SimFaultKindName(SimFaultKind kind);
// Parses the text form; false with a reason in `error` for anything else.
FPSIM_API bool SimParseFault(const std::string& text, SimFault* out, std::string* error);

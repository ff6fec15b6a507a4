// Fault records and their text form: see faults.h.
#include "hardware/sim/faults.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

// Builds fault records, matches them against requests and reads them from text. One table ties
// kinds to names and serves both the parser and the name lookup. Records keep their unset markers
// (-1 for the bytes to match, 0 for the value); Value and Matches put in the defaults of the kind
// when asked, so building and parsing need not know them. The skip and times limits are only
// stored here.
struct KindName {
    SimFaultKind kind;
    const char* name;
};

// Each kind needs a row: without one, its name comes out as "?" and the parser refuses it.
constexpr KindName kKinds[] = {
    {SimFaultKind::WriteFails, "WriteFails"},
    {SimFaultKind::ReadFails, "ReadFails"},
    {SimFaultKind::ReadFailsWithData, "ReadFailsWithData"},
    {SimFaultKind::NoAnswer, "NoAnswer"},
    {SimFaultKind::LateAnswer, "LateAnswer"},
    {SimFaultKind::Status, "Status"},
    {SimFaultKind::StartByte, "StartByte"},
    {SimFaultKind::LengthField, "LengthField"},
    {SimFaultKind::BadChecksum, "BadChecksum"},
    {SimFaultKind::UnplugAfter, "UnplugAfter"},
    {SimFaultKind::StuckInIap, "StuckInIap"},
    {SimFaultKind::MissingUniqueId, "MissingUniqueId"},
    {SimFaultKind::CorruptPayload, "CorruptPayload"},
};

std::string Trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool EqualNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; b[i] != 0; ++i)
        if (i >= a.size() ||
            std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Rejects text that merely begins with the name: "cmdx" passes the loop against "cmd" but ends
    // with i at 3 and a size of 4.
    return i == a.size();
}

bool ParseNumber(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose: 0x15 is 21, and a leading zero means octal, so 010 is 8.
    // Overflow saturates at the limits of long long, which the range checks of SimParseFault then
    // refuse.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != 0) return false;
    *out = v;
    return true;
}

}  // namespace

SimFault SimFault::Of(SimFaultKind kind, std::uint32_t value) {
    SimFault f;
    f.kind = kind;
    f.value = value;
    return f;
}

SimFault& SimFault::On(int commandByte, int subByte) {
    command = commandByte;
    sub = subByte;
    return *this;
}

SimFault& SimFault::After(std::uint32_t requests) {
    skip = requests;
    return *this;
}

SimFault& SimFault::Times(std::int32_t requests) {
    times = requests;
    return *this;
}

std::uint32_t SimFault::Value() const {
    // Zero means unset: a LateAnswer built without a value gives 2000, one built with 50 gives 50.
    if (value != 0) return value;
    switch (kind) {
        case SimFaultKind::LateAnswer:
            return 2000;
        case SimFaultKind::Status:
            return 0x15;
        case SimFaultKind::StartByte:
            return 0x03;
        case SimFaultKind::LengthField:
            return 0x0800;
        default:
            return 0;
    }
}

bool SimFault::Matches(std::uint8_t commandByte, int firstPayloadByte) const {
    // Works on copies so that the record keeps its -1 markers. The defaults below apply only while
    // command is unset, and they then replace sub as well, even if it was given.
    int c = command, s = sub;
    if (c < 0 && kind == SimFaultKind::StuckInIap) c = 0x32, s = 0x00;
    if (c < 0 && kind == SimFaultKind::MissingUniqueId) c = 0x80, s = 0x06;
    if (c >= 0 && c != commandByte) return false;
    if (s >= 0 && s != firstPayloadByte) return false;
    return true;
}

const char* SimFaultKindName(SimFaultKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

bool SimParseFault(const std::string& text, SimFault* out, std::string* error) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Text with n commas gives n + 1 parts, so parts[0] exists even for empty text, which then
    // fails as an unknown kind.
    for (;;) {
        std::size_t comma = text.find(',', start);
        parts.push_back(
            Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Filled locally, so *out stays untouched when a later field is refused.
    SimFault f;
    bool known = false;
    for (const KindName& k : kKinds)
        if (EqualNoCase(parts[0], k.name)) f.kind = k.kind, known = true;
    if (!known) {
        if (error) *error = "unknown fault kind \"" + parts[0] + "\"";
        return false;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t eq = parts[i].find('=');
        long long v = 0;
        const std::string key = eq == std::string::npos ? parts[i] : Trim(parts[i].substr(0, eq));
        if (eq == std::string::npos || !ParseNumber(Trim(parts[i].substr(eq + 1)), &v)) {
            if (error) *error = "bad fault field \"" + parts[i] + "\"";
            return false;
        }
        bool byteField = EqualNoCase(key, "cmd") || EqualNoCase(key, "sub");
        // Only times may be negative, and only -1; cmd=-1 is refused, so matching any command
        // means leaving cmd out. Unknown keys get the 32-bit check too, so x=-5 is reported as out
        // of range, not as unknown.
        if ((byteField && (v < 0 || v > 0xFF)) ||
            (!byteField && !EqualNoCase(key, "times") && (v < 0 || v > 0xFFFFFFFFLL)) ||
            (EqualNoCase(key, "times") && (v < -1 || v > 0x7FFFFFFF))) {
            if (error) *error = "fault field out of range \"" + parts[i] + "\"";
            return false;
        }
        // A repeated field overwrites the earlier one: "skip=1, skip=3" leaves 3.
        if (EqualNoCase(key, "cmd"))
            f.command = static_cast<int>(v);
        else if (EqualNoCase(key, "sub"))
            f.sub = static_cast<int>(v);
        else if (EqualNoCase(key, "skip"))
            f.skip = static_cast<std::uint32_t>(v);
        else if (EqualNoCase(key, "times"))
            f.times = static_cast<std::int32_t>(v);
        else if (EqualNoCase(key, "value"))
            f.value = static_cast<std::uint32_t>(v);
        else {
            if (error) *error = "unknown fault field \"" + key + "\"";
            return false;
        }
    }
    if (out) *out = f;
    return true;
}

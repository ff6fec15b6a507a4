// printf-style formatting into 8-bit report texts: see report_text.h.
#include "testapi/measure/report_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

// Both public functions hand their started argument list to this one bounded formatter, which
// appends to the caller's string.
void AppendV(std::string& out, const char* format, va_list args) {
    char buffer[1024];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    // vsnprintf returns the length it needed, not what it stored: a 2000-byte result gives n =
    // 2000, but 1023 bytes are appended. A negative n appends nothing.
    if (n > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

}  // namespace

void ReportAppendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendV(out, format, args);
    va_end(args);
}

std::string ReportFormat(const char* format, ...) {
    std::string out;
    va_list args;
    va_start(args, format);
    AppendV(out, format, args);
    va_end(args);
    return out;
}

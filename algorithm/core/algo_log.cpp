// Log hook and levels of the algorithm library: the callback slot, the
// threshold, the default sink on standard output and the timer globals.
// Callers filter by level before they call the slot (see algo_log.h); the sink
// never fails and never stops its caller.
#include "algorithm/core/algo_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

algo_log_fn algo_log = nullptr;
int32_t g_log_level = 6;

namespace {
uint32_t timer_value = 0;
double timer_frequency = 0.0;
}  // namespace

void log_set_level(uint32_t level) { g_log_level = static_cast<int32_t>(level); }

void log_set_callback(algo_log_fn callback) { algo_log = callback != nullptr ? callback : log_default_sink; }

void log_default_sink(const char* tag, int32_t level, const char* file, int32_t line, const char* format,
                      ...) {
    if (level < 0) return;
    char text[1024];
    std::memset(text, 0, sizeof text);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A text cut at 1023 characters (or a failed format) keeps no room for the
    // newline and is printed as it stands.
    if (n >= 0 && n <= 1022) {
        text[n] = '\n';
        text[n + 1] = '\0';
    }
    if (line != 0)
        std::printf("%s:%s:%04d: %s", tag, file, line, text);
    else
        std::printf("%s: %s", tag, text);
}

int32_t timer_init(uint32_t value) {
    using period = std::chrono::steady_clock::period;
    timer_value = value;
    timer_frequency = 1.0;
    const long long ticks_per_second = static_cast<long long>(period::den / period::num);
    if (ticks_per_second <= 0) return 0;
    timer_frequency = static_cast<double>(ticks_per_second);
    return 1;
}

// Logging and step timing of the sensor library.
//
// Every log line of the library goes through XR_LOG with one fixed level:
// 5 errors, 4 warnings, 3 information (also timing lines), 2 detail, 1 trace.
// The line text is "brenvolta-lib:" + function name + dots + message + "\n".
// Routing is chosen by two globals that the configuration setters write:
//   ormel_log_mode 0: silent; 1: every line to standard output, whatever its
//   level; 2: to the host callback g_pfnLogOutput when it is set and
//   ormel_log_level <= the line's level.
// A filtered line costs at most three comparisons and formats nothing.
//
// Step timing: XrTimeNow() before and after a step, then XR_LOG_STEP_TIME with
// a format that ends in "cost time = %d ms\n"; both do nothing unless
// ormel_print_func_time is 1 and the clock callback g_pfnGetTimeMs is set.
// The two callback slots live here; the host-callback setters fill them.
#pragma once

#include <cstdint>
#include <cstdio>

// Host log callback: a printf-style format followed by its arguments.
typedef int (*PFN_XrLogOutput)(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Host clock callback: the current time in milliseconds.
typedef int32_t (*PFN_XrGetTimeMs)(void);

extern uint8_t ormel_log_mode;          // 0 at load: silent
extern int32_t ormel_log_level;         // 3 at load
extern uint8_t ormel_print_func_time;   // 0 at load: no timing
extern PFN_XrLogOutput g_pfnLogOutput;  // null until the host registers one
extern PFN_XrGetTimeMs g_pfnGetTimeMs;  // null until the host registers one

enum XrLogLevel : int32_t {
    XR_LOG_TRACE = 1,
    XR_LOG_DETAIL = 2,
    XR_LOG_INFO = 3,
    XR_LOG_WARN = 4,
    XR_LOG_ERROR = 5,
};

#define XR_LOG(level, ...)                                                                \
    do {                                                                                  \
        if (ormel_log_mode == 1) {                                                        \
            std::printf(__VA_ARGS__);                                                     \
        } else if (ormel_log_mode == 2 && ormel_log_level <= (level) && g_pfnLogOutput) { \
            g_pfnLogOutput(__VA_ARGS__);                                                  \
        }                                                                                 \
    } while (0)

// The clock's value when timing is on and a clock is set, else 0.
int32_t XrTimeNow(void);

// True when timing lines are computed and logged.
inline bool XrTimingOn(void) { return ormel_print_func_time == 1 && g_pfnGetTimeMs != nullptr; }

// End minus start in signed 32-bit arithmetic (wrapping, as the clock does).
inline int32_t XrTimeDiff(int32_t end, int32_t start) {
    return static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start));
}

// Logs at level 3 the format (ending in "cost time = %d ms\n") with its
// arguments followed by end - start, when timing is on.
#define XR_LOG_STEP_TIME(start, end, ...)                                 \
    do {                                                                  \
        if (XrTimingOn()) {                                               \
            XR_LOG(XR_LOG_INFO, __VA_ARGS__, XrTimeDiff((end), (start))); \
        }                                                                 \
    } while (0)

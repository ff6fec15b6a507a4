// Log hook and levels of the algorithm library.
//
// Every diagnostic of the library goes through one replaceable callback slot,
// `algo_log`, and is filtered by one threshold, `g_log_level`. The filter sits
// at the call site (the ALGO_LOG_* macros below): a message of level L reaches
// the slot only when g_log_level <= L (signed compare) and the slot is set, so
// a silenced message neither formats its values nor calls anything. Only error
// lines (level 5) carry a source file and line; the others pass "" and 0.
// At load the slot is null and the level 6, which silences everything.
#pragma once

#include <cstdint>

// tag, level, file, line, printf-style format (already starting with the
// level's prefix such as "-E-"), then the values for the format.
typedef void (*algo_log_fn)(const char* tag, int32_t level, const char* file, int32_t line,
                            const char* format, ...) __attribute__((format(printf, 5, 6)));

enum {
    ALGO_LOG_VERBOSE = 1,
    ALGO_LOG_DEBUG = 2,
    ALGO_LOG_INFO = 3,
    ALGO_LOG_ERROR = 5,
};

#define ALGO_LOG_TAG "[VQL_ALG]"

extern algo_log_fn algo_log;
extern int32_t g_log_level;

// Stores the threshold (the unsigned value reinterpreted as signed).
void log_set_level(uint32_t level);
// Installs the callback; null selects log_default_sink.
void log_set_callback(algo_log_fn callback);
// Default sink: prints "%s:%s:%04d: %s" (line non-zero) or "%s: %s" to
// standard output; negative levels are ignored; the text is formatted into
// 1024 bytes and gets a newline when it is at most 1022 characters long.
void log_default_sink(const char* tag, int32_t level, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Stores the value and the frequency of the high-resolution clock in ticks
// per second; returns non-zero when the frequency was obtained. Nothing in
// the library reads the stored values.
int32_t timer_init(uint32_t value);

// Call-site filtered logging. The prefix of the level is prepended to fmt.
#define ALGO_LOG_AT_(level, prefix, file, line, fmt, ...)                                           \
    do {                                                                                            \
        if (g_log_level <= (level) && algo_log != nullptr)                                          \
            algo_log(ALGO_LOG_TAG, (level), (file), (line), prefix fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

#define ALGO_LOG_V(fmt, ...) ALGO_LOG_AT_(ALGO_LOG_VERBOSE, "-V-: ", "", 0, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ALGO_LOG_D(fmt, ...) ALGO_LOG_AT_(ALGO_LOG_DEBUG, "-D-: ", "", 0, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ALGO_LOG_I(fmt, ...) ALGO_LOG_AT_(ALGO_LOG_INFO, "-I-: ", "", 0, fmt __VA_OPT__(, ) __VA_ARGS__)
#define ALGO_LOG_E(fmt, ...) \
    ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", __FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// Formatting of wide text, written once for the whole library.
//
// The library's format texts follow the original platform's wide printf, where
// %s and %c in a wide format take wide arguments and %S / %C narrow ones. glibc
// reads %s in a wide format as narrow text, so FpFormat rewrites the format
// first: %s -> %ls, %c -> %lc, %S -> %s, %C -> %c (an explicit h or l stays as
// written). Narrow arguments must be plain ASCII: the process locale is never
// changed. The result is never cut: the buffer grows until the text fits (up
// to 1 Mi characters; a text that cannot be formatted gives an empty result).
#pragma once

#include <cstdarg>
#include <string>

std::wstring FpFormat(const wchar_t* format, ...);
std::wstring FpFormatV(const wchar_t* format, va_list args);
// The same rules on the format alone (exposed for tests).
std::wstring FpTranslateFormat(const wchar_t* format);
// Narrow formatting with vsnprintf, never cut.
std::string FpFormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));

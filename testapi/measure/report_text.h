// printf-style formatting into 8-bit report texts.
//
// The measurement tests build their log tables, report texts and data-file
// blocks as 8-bit text (they hold only ASCII) and widen them once when they
// post. Every piece is formatted with the C run-time's own rules, so "%0.2f"
// and "%03d" render exactly as the system's texts expect.
#pragma once

#include <string>

// Appends the formatted text to out. A piece longer than 1023 bytes is cut.
void ReportAppendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The formatted text as a new string.
std::string ReportFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The running text log "testresult.txt" and the small debugging and utility
// routines of the same unit.
//
// AppendLogLine writes, in the executable's folder, one entry per call: the
// local time as "2023-3-10---09:05:07" (no leading zeros in month and day, two
// digits for hour, minute and second), a line end, the text, a line end. The
// file is a text file of code page 936: every "\n" is written as CR LF. The
// process locale is never changed: the conversion goes through the platform's
// code-page functions. Most routines below have no caller in the library and
// are kept for the tools built on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

// Appends a time-stamped entry; an existing file is opened up to three times
// (entry dropped silently when all fail); a file that cannot be created shows
// "File(%s) create failed！！".
void AppendLogLine(const wchar_t* fileName, const wchar_t* text);
// Like AppendLogLine, but the file is created anew each time.
void WriteLogFile(const wchar_t* fileName, const wchar_t* text);

// Debugger output with a "[tag] " prefix, 1023 bytes at most; return 0.
int DebugPrintTag(int ignored, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int DebugPrintTagAlt(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Debugger output when level >= 2 (1023 bytes at most).
void DebugPrintLevel(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DebugPrintW(const wchar_t* format, ...);

// Flag 0 stores and returns the tick count; flag 1 returns the ticks since then.
DWORD TickSince(int flag);
// Hex dump, one line per 8 bytes, printed at level > 2 (middle lines of long
// dumps left out once, as "....").
void xr_common_util_hexdump(int level, const std::uint8_t* bytes, int count);
void HexDumpLow(const std::uint8_t* bytes, int count);
void HexDumpHigh(const std::uint8_t* bytes, int count);
// Bytes 33 to 126 except "%" and "\\".
bool IsPrintableChar(std::uint8_t byte);
// Spins on the performance counter for `ms` milliseconds.
void BusyWaitMs(DWORD ms);
// Deletes the folder's files and sub-folders; with removeSelf also the folder
// (1 on success, 0 on failure); otherwise 1.
int DeleteTreeRecursive(const wchar_t* folder, bool removeSelf);
// Copies the first width bytes of every row of an uncompressed BMP, top row
// first; shows "Get Image data fail" and returns false when it cannot load.
bool LoadImagePixels(const wchar_t* path, std::uint8_t* out);
// dst[i] = 255 when lo <= src[i] <= hi else 0; -1 for null buffers or hi < lo.
int BandThreshold(const std::uint8_t* src, std::uint16_t width, std::uint16_t height, std::uint8_t lo,
                  std::uint8_t hi, std::uint8_t* dst);
// Executable folder, with "\\" and name when name is given.
std::wstring GetExeDirPath(const wchar_t* name);
// The user's documents folder, or empty text.
std::wstring GetDocumentsFolder();
// Whole-string conversions of the active code page (936).
std::wstring AnsiToWide(const char* text);
std::string WideToAnsi(const wchar_t* text);
double SqrtInt(int value);

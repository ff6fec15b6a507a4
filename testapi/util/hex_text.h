// Text and bytes of the utility unit: code-page conversions, hex text both
// ways, byte-order helpers, the buffer wipe, the drive letter of a mask,
// formatted text into a caller's buffer, a tab page's record, and a file
// written from bytes or hex text.
//
// Nothing in the library calls these; they are kept for the tools built on it.
// Invariants: a helper that returns a new copy returns an owned string; a
// formatted text that does not fit writes nothing and returns -1.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

std::wstring MbToWide(const std::string& text);
std::string WideToMb(const std::wstring& text);
// "%02x" per byte; with lineBreaks, "\r\n" after every 32nd byte.
void BytesToHexText(const std::uint8_t* bytes, std::size_t count, std::wstring& out, bool lineBreaks);
// Walks the text: "0x"/"0X" skipped, two digits make a byte, a single digit
// before a non-digit makes one, other characters are skipped; writes at most
// `maximum` bytes when `out` is given; returns the count.
std::size_t HexTextToBytes(const std::wstring& text, std::uint8_t* out, std::size_t maximum);
void ReverseBytes(std::uint8_t* bytes, std::size_t n);
// Reverses each 4-byte group; returns n / 4.
std::size_t SwapWordBytes(std::uint8_t* bytes, std::size_t n);
void ReverseWords(std::uint32_t* words, std::size_t n);
// A running byte pattern, then zeros.
void WipeBuffer(std::uint8_t* buffer, std::size_t count);
// 'A' plus the index of the lowest set bit of the low 26 bits (0 for none).
wchar_t DriveLetterFromMask(DWORD mask);
// Formatted text; -1 when it does not fit into `size` characters. The locale
// form takes a locale argument that is always none here.
int FormatText(wchar_t* buffer, std::size_t size, const wchar_t* format, ...);
int FormatTextLocale(wchar_t* buffer, std::size_t size, const wchar_t* format, const void* locale, ...);
// A tab page's record: three values and a rectangle (none: zero), whose left
// edge then moves 11 units to the left.
struct PageRecord {
    std::uintptr_t a = 0, b = 0, c = 0;
    long left = 0, top = 0, right = 0, bottom = 0;
};
void InitPageRecord(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, const long* rect, PageRecord* out);

// Writes the bytes ("wb"); with hexText, the bytes are hex text turned into
// bytes in place first. 1, or 0 when the file cannot be opened.
int WriteBytesFile(const std::wstring& path, std::uint8_t* bytes, std::size_t count, bool hexText);

// Text and bytes of the utility unit (see hex_text.h).
#include "testapi/util/hex_text.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "platform/codepage.h"
#include "platform/files.h"
#include "testapi/burn/drive_download.h"
#include "testapi/core/wide_format.h"

namespace {

// Converts text between code pages and bytes to and from hex, reorders bytes, wipes buffers and
// formats into a caller's buffer. Both format functions pass their arguments to FormatInto, and
// WriteBytesFile decodes through HexTextToBytes before it writes. The only state kept between
// calls is this byte, which WipeBuffer reads at its start and stores at its end.
std::uint8_t seed = 0x5A;  // the running byte of WipeBuffer

int FormatInto(wchar_t* buffer, std::size_t size, const wchar_t* format, va_list args) {
    const std::wstring text = FpFormatV(format, args);
    // The terminator counts towards size, so 4 characters of room take a text of at most 3. The
    // returned length leaves it out.
    if (buffer == nullptr || text.size() + 1 > size) return -1;
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

}  // namespace

std::wstring MbToWide(const std::string& text) { return PlatMultiByteToWide(CP_ACP, text); }
std::string WideToMb(const std::wstring& text) { return PlatWideToMultiByte(CP_ACP, text); }

void BytesToHexText(const std::uint8_t* bytes, std::size_t count, std::wstring& out, bool lineBreaks) {
    for (std::size_t i = 0; i < count; ++i) {
        // Appends to out without clearing it, so text from an earlier call stays in front.
        out += FpFormat(L"%02x", bytes[i]);
        if (lineBreaks && (i + 1) % 32 == 0) out += L"\r\n";
    }
}

std::size_t HexTextToBytes(const std::wstring& text, std::uint8_t* out, std::size_t maximum) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Tested at each position, before the digits, so the 0 of a prefix never becomes a byte:
        // "0x1A,5" gives 0x1A and 0x05.
        if (text[i] == L'0' && i + 1 < text.size() && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
            i += 2;
            continue;
        }
        const int hi = HexDigitValue(text[i]);
        if (hi < 0) {
            ++i;
            continue;
        }
        const int lo = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        const int value = lo >= 0 ? hi * 16 + lo : hi;
        i += lo >= 0 ? 2 : 1;
        // Without out, maximum is ignored and the whole text is counted, which lets a caller size
        // a buffer first.
        if (out) {
            if (n >= maximum) break;
            out[n] = static_cast<std::uint8_t>(value);
        }
        ++n;
    }
    return n;
}

void ReverseBytes(std::uint8_t* bytes, std::size_t n) { std::reverse(bytes, bytes + n); }

std::size_t SwapWordBytes(std::uint8_t* bytes, std::size_t n) {
    // A tail shorter than 4 bytes stays as it is: n = 10 swaps 8 bytes and returns 2.
    for (std::size_t i = 0; i + 4 <= n; i += 4) std::reverse(bytes + i, bytes + i + 4);
    return n / 4;
}

void ReverseWords(std::uint32_t* words, std::size_t n) { std::reverse(words, words + n); }

void WipeBuffer(std::uint8_t* buffer, std::size_t count) {
    std::uint8_t b = seed;
    for (std::size_t i = 0; i < count; ++i) {
        buffer[i] = b;
        // The step is 17 plus the low four bits of the next byte's address, so 17 to 32, and the
        // sum wraps at 256. From 0x5A with a next address ending in 1, the following byte is 0x6C.
        b = static_cast<std::uint8_t>(b + 17 + (reinterpret_cast<std::uintptr_t>(buffer + i + 1) & 0x0F));
    }
    seed = b;
    std::fill(buffer, buffer + count, 0);
}

wchar_t DriveLetterFromMask(DWORD mask) {
    // The lowest bit wins: mask 0x0C has bits 2 and 3 set and gives 'C'.
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) return static_cast<wchar_t>(L'A' + i);
    return 0;
}

int FormatText(wchar_t* buffer, std::size_t size, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatInto(buffer, size, format, args);
    va_end(args);
    return n;
}

int FormatTextLocale(wchar_t* buffer, std::size_t size, const wchar_t* format, const void* locale, ...) {
    va_list args;
    va_start(args, locale);
    const int n = FormatInto(buffer, size, format, args);
    va_end(args);
    return n;
}

void InitPageRecord(std::uintptr_t a, std::uintptr_t b, std::uintptr_t c, const long* rect, PageRecord* out) {
    *out = PageRecord{a, b, c, 0, 0, 0, 0};
    if (rect) out->left = rect[0], out->top = rect[1], out->right = rect[2], out->bottom = rect[3];
    // Applies without a rectangle too, which leaves left at -11.
    out->left -= 11;
}

int WriteBytesFile(const std::wstring& path, std::uint8_t* bytes, std::size_t count, bool hexText) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if (hexText) {
        // Widens each byte to one character in a separate copy, so decoding can overwrite bytes
        // while it reads. Each decoded byte uses up at least one character, so the result fits in
        // the old count.
        const std::wstring text(bytes, bytes + count);
        count = HexTextToBytes(text, bytes, count);
    }
    DWORD done = 0;
    WriteFile(file, bytes, static_cast<DWORD>(count), &done, nullptr);
    CloseHandle(file);
    return 1;
}

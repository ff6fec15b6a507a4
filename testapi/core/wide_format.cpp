// Wide and narrow formatting helpers (see wide_format.h for the rules).
#include "testapi/core/wide_format.h"

#include <cstdio>
#include <cwchar>
#include <vector>

// Copies the format and changes only the conversion letters: "%-5s" becomes "%-5ls", while "%hs"
// stays as written.
std::wstring FpTranslateFormat(const wchar_t* format) {
    std::wstring out;
    if (!format) return out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        ++p;
        // Both signs are consumed together, so the second is not taken for the start of another
        // conversion.
        if (*p == L'%') {
            out += *p;
            continue;
        }
        // Flags, width, precision.
        while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
        bool lengthGiven = false;
        while (*p && std::wcschr(L"hlLqjzt", *p)) {
            out += *p++;
            lengthGiven = true;
        }
        // The format ended inside a conversion; leaving here keeps the loop's ++p from stepping
        // past the terminator.
        if (!*p) break;
        wchar_t conversion = *p;
        if (!lengthGiven && (conversion == L's' || conversion == L'c'))
            out += L'l';
        else if (!lengthGiven && (conversion == L'S' || conversion == L'C'))
            conversion = static_cast<wchar_t>(conversion == L'S' ? L's' : L'c');
        out += conversion;
    }
    return out;
}

// vswprintf reports a short buffer only as a negative result, without the needed size, so the
// buffer grows fourfold from 256 up to 1048576. A conversion error looks the same and runs through
// all sizes before the empty result. Each attempt needs its own va_copy, because formatting uses
// up the list.
std::wstring FpFormatV(const wchar_t* format, va_list args) {
    std::wstring fmt = FpTranslateFormat(format);
    std::vector<wchar_t> buffer(256);
    while (buffer.size() <= (1u << 20)) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), buffer.size(), fmt.c_str(), copy);
        va_end(copy);
        if (n >= 0) return std::wstring(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 4);
    }
    return std::wstring();
}

std::wstring FpFormat(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = FpFormatV(format, args);
    va_end(args);
    return text;
}

std::string FpFormatA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, on a copy, since args is needed again for the real pass.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // The extra character gives vsnprintf room for its terminating zero, which the last resize
        // removes again.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return text;
}

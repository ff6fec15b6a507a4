// Code-page conversion through iconv.
//
// Each call opens its own iconv descriptor (descriptors are not thread-safe) and
// closes it on its one exit path. Wide text is converted one character at a
// time when iconv meets a character it cannot convert, so the rest survives.
#include "platform/codepage.h"

#include <iconv.h>

#include <cstring>
#include <vector>

namespace {

const char* IconvName(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_GBK:
            return "CP936";
        case CP_UTF8:
            return "UTF-8";
        default:
            return nullptr;
    }
}

// Runs one iconv conversion of `in` (bytes) into `out`; on a bad input unit
// writes `replacement` and skips `skip` bytes. Returns false when the code
// page is unknown.
bool Convert(const char* to, const char* from, const char* in, std::size_t inLen, std::string& out,
             const std::string& replacement, std::size_t skip) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char buffer[256];
    char* src = const_cast<char*>(in);
    std::size_t left = inLen;
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end): replace one unit.
            out += replacement;
            std::size_t n = left < skip ? left : skip;
            src += n;
            left -= n;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return true;
}

}  // namespace

std::string PlatWideToMultiByte(UINT codePage, std::wstring_view text) {
    const char* name = IconvName(codePage);
    std::string out;
    if (!name || text.empty()) return out;
    Convert(name, "WCHAR_T", reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t), out,
            "?", sizeof(wchar_t));
    return out;
}

std::wstring PlatMultiByteToWide(UINT codePage, std::string_view text) {
    const char* name = IconvName(codePage);
    std::wstring result;
    if (!name || text.empty()) return result;
    std::string bytes;
    const wchar_t replacement = 0xFFFD;
    Convert("WCHAR_T", name, text.data(), text.size(), bytes,
            std::string(reinterpret_cast<const char*>(&replacement), sizeof replacement), 1);
    result.resize(bytes.size() / sizeof(wchar_t));
    std::memcpy(result.data(), bytes.data(), result.size() * sizeof(wchar_t));
    return result;
}

bool PlatIsValidUtf8(std::string_view bytes) {
    // Well-formed UTF-8 as iconv decodes it: the shortest form only, no encoded
    // surrogates (U+D800..U+DFFF), nothing above U+10FFFF. The second byte's range
    // depends on the lead; every later byte is 80..BF.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned c = static_cast<unsigned char>(bytes[i]);
        std::size_t follow = 0;
        unsigned low = 0x80, high = 0xBF;  // range of the second byte
        if (c < 0x80) {
            follow = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0)
                low = 0xA0;  // below: overlong
            else if (c == 0xED)
                high = 0x9F;  // above: surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0)
                low = 0x90;  // below: overlong
            else if (c == 0xF4)
                high = 0x8F;  // above: beyond U+10FFFF
        } else {
            return false;  // a continuation byte, C0/C1 (overlong) or F5..FF
        }
        if (follow >= bytes.size() - i) return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            const unsigned b = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return false;
        }
        i += follow + 1;
    }
    return true;
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR out, int outSize) {
    if (!text || !IconvName(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    std::wstring wide = PlatMultiByteToWide(codePage, std::string_view(text, n));
    int need = static_cast<int>(wide.size());
    if (outSize == 0) return need;
    if (!out || need > outSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(wchar_t));
    return need;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, LPSTR out, int outSize, LPCSTR,
                        BOOL* usedDefault) {
    if (!text || !IconvName(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t n = length < 0 ? std::wcslen(text) + 1 : static_cast<std::size_t>(length);
    std::string bytes = PlatWideToMultiByte(codePage, std::wstring_view(text, n));
    if (usedDefault) *usedDefault = FALSE;
    int need = static_cast<int>(bytes.size());
    if (outSize == 0) return need;
    if (!out || need > outSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return need;
}

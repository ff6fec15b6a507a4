// Code-page conversion between wide text and multibyte text.
//
// The active code page (CP_ACP) of this platform is 936, simplified Chinese, as
// on the production stations the system was written for; 65001 is UTF-8.
// Conversion goes through iconv and never changes the process locale. A
// character that the target code page cannot hold becomes "?", and bytes that
// are not valid in the source code page become U+FFFD, so a conversion never
// fails part-way and never reads past its input.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

#define CP_ACP 0u
#define CP_GBK 936u
#define CP_UTF8 65001u

FP_PLATFORM_API std::string PlatWideToMultiByte(UINT codePage, std::wstring_view text);
FP_PLATFORM_API std::wstring PlatMultiByteToWide(UINT codePage, std::string_view text);
// True when `bytes` are well-formed UTF-8: what iconv converts without error
// (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
FP_PLATFORM_API bool PlatIsValidUtf8(std::string_view bytes);

// The operating system's shapes. A length of -1 means "up to and including the
// terminating zero". With an output size of 0 the needed size is returned.
// Returns the number of units written, 0 on failure (ERROR_INSUFFICIENT_BUFFER).
FP_PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                                        int outSize);
FP_PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                                        int outSize, LPCSTR defaultChar, BOOL* usedDefault);

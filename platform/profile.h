// The profile (INI file) functions.
//
// Rules, which the settings code of the system relies on:
// - section and key names match without regard to case; the first section of a
//   name and, inside it, the first of duplicate keys win;
// - a value is trimmed of blanks and tabs, then one pair of matching surrounding
//   quotes (" or ') is removed;
// - a line whose first non-blank character is ";" is a comment;
// - a missing file, section or key gives the default (a null default is "");
// - integer reads parse an optional sign and the leading decimal digits and stop
//   at the first other character; no digits give 0; a negative value wraps in the
//   unsigned result; an empty value gives the default;
// - string reads copy at most size - 1 characters and a terminating zero and
//   return the number copied;
// - writing creates the file (not its folders); a null value deletes the key, a
//   null key deletes the section; WritePrivateProfileSectionW with a null body
//   empties the section; new lines end with CR LF; every line a write does not
//   change stays byte for byte, line end included, even bytes that do not
//   decode; the file is replaced as a whole, so a reader never sees it
//   half-written;
// - a section read returns "key=value" entries, each ended by a zero, and one
//   more zero at the end.
// Files are read as UTF-8 when their bytes are valid UTF-8 (as iconv takes it:
// no overlong forms, no surrogates), else as code page 936; a rewritten file keeps its encoding (new files are UTF-8). Paths are
// Windows-form (platform/files.h). Calls are serialised by one lock.
#pragma once

#include "platform/win_types.h"

FP_PLATFORM_API UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file);
// A null section lists the section names, a null key the key names of the
// section (each ended by a zero, the list by one more).
FP_PLATFORM_API DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                                               DWORD size, LPCWSTR file);
FP_PLATFORM_API DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR out, DWORD size, LPCWSTR file);
FP_PLATFORM_API BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);
// `body` is a list of "key=value" entries, each ended by a zero, the list by one
// more; it replaces the section's entries.
FP_PLATFORM_API BOOL WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR body, LPCWSTR file);

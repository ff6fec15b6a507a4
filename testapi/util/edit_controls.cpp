// Edit controls and combo boxes over the standard messages (see
// edit_controls.h).
#include "testapi/util/edit_controls.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "platform/window.h"
#include "testapi/burn/drive_download.h"
#include "testapi/core/wide_format.h"
#include "testapi/util/hex_text.h"

// Works on edits, rich edits and combo boxes through window messages and keeps no state between
// calls. The appending helpers drop the selection before they insert, so that existing text is not
// replaced. Formatted text and hex dumps go through AppendLine, and combo lookups through
// ComboGetItemText. The hex readers parse a copy of the window's text, while the input filter is a
// character test applied by a message procedure.
std::wstring GetWindowTextCopy(HWND window) {
    const LRESULT length = SendMessageW(window, kWmGetTextLength, 0, 0);
    if (length <= 0) return std::wstring();
    // WM_GETTEXT counts the terminator in the buffer size but not in its result, hence one extra
    // character here and the resize afterwards.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(window, kWmGetText, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::clamp<LRESULT>(got, 0, length)));
    return text;
}

void EditAppendLine(HWND edit, const std::wstring& text) {
    // A start of -1 clears the selection, so the next message inserts text instead of overwriting
    // what was selected.
    SendMessageW(edit, kEmSetSel, static_cast<WPARAM>(-1), -1);
    SendMessageW(edit, kEmReplaceSel, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(edit, kEmReplaceSel, 0, reinterpret_cast<LPARAM>(L"\r\n"));
}

std::wstring GetEditLineText(HWND edit, int line) {
    // EM_GETLINE takes the buffer's size in its first character.
    std::wstring buffer(1024, L'\0');
    // The stated capacity is 1023, one below the real size, because EM_GETLINE adds no terminator.
    // A longer line is cut there.
    buffer[0] = static_cast<wchar_t>(buffer.size() - 1);
    const LRESULT got =
        SendMessageW(edit, kEmGetLine, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(buffer.data()));
    // A result of 0 empties the string, which also removes the size value still sitting in the
    // first character.
    buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(got, 0, 1023)));
    return buffer;
}

void RichAppendColored(HWND rich, const std::wstring& text, COLORREF colour) {
    SendMessageW(rich, kEmSetSel, static_cast<WPARAM>(-1), -1);
    // The colour is set after the selection is cleared and before the insert, so it applies to the
    // new text; it goes back to 0 before the line break.
    SendMessageW(rich, kEmSetCharFormat, 0, static_cast<LPARAM>(colour));
    SendMessageW(rich, kEmReplaceSel, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(rich, kEmSetCharFormat, 0, 0);
    SendMessageW(rich, kEmReplaceSel, 0, reinterpret_cast<LPARAM>(L"\r\n"));
}

void RichSetColored(HWND rich, const std::wstring& text, COLORREF colour) {
    SendMessageW(rich, kWmSetText, 0, reinterpret_cast<LPARAM>(L""));
    RichAppendColored(rich, text, colour);
}

void ScrollToEnd(HWND window) { PostMessageW(window, kWmVScroll, kSbBottom, 0); }

void AppendLine(HWND edit, const std::wstring& text) {
    std::wstring line = text;
    // An empty text still gets a line break and so adds a blank line; text already ending in a
    // line feed is left as it is.
    if (line.empty() || line.back() != L'\n') line += L"\r\n";
    SendMessageW(edit, kEmSetSel, static_cast<WPARAM>(-1), -1);
    SendMessageW(edit, kEmReplaceSel, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

void AppendFormat(HWND edit, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::wstring text = FpFormatV(format, args);
    va_end(args);
    AppendLine(edit, text);
}

void AppendHexDump(HWND edit, const std::uint8_t* bytes, std::size_t count) {
    // The offset label is decimal: 20 bytes give a line "0000 " with 16 bytes and a line "0016 "
    // with the remaining 4.
    for (std::size_t offset = 0; offset < count; offset += 16) {
        std::wstring line = FpFormat(L"%04d ", static_cast<int>(offset));
        BytesToHexText(bytes + offset, std::min<std::size_t>(16, count - offset), line, false);
        AppendLine(edit, line);
    }
}

int ComboGetItemText(HWND combo, int index, wchar_t* buffer, int size) {
    const LRESULT length = SendMessageW(combo, kCbGetLbTextLen, static_cast<WPARAM>(index), 0);
    if (length < 0 || buffer == nullptr || size <= 0) return -1;
    // CB_GETLBTEXT takes no buffer size, so the whole entry is fetched here first and then cut.
    // With size 4, "COM10" becomes "COM" and the result is 3.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(combo, kCbGetLbText, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    const std::size_t n =
        std::min<std::size_t>(std::wcslen(text.c_str()), static_cast<std::size_t>(size - 1));
    std::wmemcpy(buffer, text.c_str(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int ComboGetSelText(HWND combo, wchar_t* buffer, int size) {
    const LRESULT selected = SendMessageW(combo, kCbGetCurSel, 0, 0);
    return selected < 0 ? -1 : ComboGetItemText(combo, static_cast<int>(selected), buffer, size);
}

int ComboRemoveString(HWND combo, const std::wstring& text) {
    const LRESULT count = SendMessageW(combo, kCbGetCount, 0, 0);
    // The selection is read before any deletion, because deleting the selected entry clears it and
    // the comparison below would no longer work.
    const LRESULT selected = SendMessageW(combo, kCbGetCurSel, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t entry[512];
        if (ComboGetItemText(combo, static_cast<int>(i), entry, 512) < 0) continue;
        // rfind from position 0 can match only at the start, making this a prefix test: "COM1"
        // also matches "COM10". An empty text matches the first readable entry.
        if (std::wstring(entry).rfind(text, 0) != 0) continue;
        SendMessageW(combo, kCbDeleteString, static_cast<WPARAM>(i), 0);
        if (i != selected) return 0;
        SendMessageW(combo, kCbSetCurSel, 0, 0);
        return 1;
    }
    return 0;
}

std::vector<std::uint8_t> GetWindowHexBytes(HWND window) {
    const std::wstring text = GetWindowTextCopy(window);
    // The first call has no buffer and only supplies the size; the second fills the vector from
    // the same text copy, so both passes agree.
    std::vector<std::uint8_t> bytes(HexTextToBytes(text, nullptr, 0));
    HexTextToBytes(text, bytes.data(), bytes.size());
    return bytes;
}

std::uint32_t GetWindowHexNumber(HWND window) { return ParseHexNumber(GetWindowTextCopy(window).c_str()); }

bool EditFilterPasses(int mode, wchar_t c) {
    // These control codes arrive as characters too and pass in each mode, so editing keys keep
    // working in a filtered field.
    if (c == 8 || c == 13 || c == 22 || c == 3) return true;  // backspace, return, paste, copy
    const bool digit = c >= L'0' && c <= L'9';
    const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    switch (mode) {
        case 1:
            return digit || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
        case 2:
            return digit;
        case 3:
            return digit || letter;
        default:
            return true;
    }
}

int SetHexEditFilter(HWND edit) { return edit && IsWindow(edit) ? 1 : 0; }

bool EditFilterProc(HWND, UINT message, WPARAM wParam, LPARAM, const std::wstring& clipboard,
                    std::wstring* typed) {
    if (message == kWmPaste) {
        // The paste message is swallowed even if nothing passes; only the accepted characters
        // reach typed. Clipboard text "12 G4" adds "124".
        for (wchar_t c : clipboard)
            if (EditFilterPasses(1, c) && typed) *typed += c;
        return true;
    }
    if (message == kWmChar) {
        const auto c = static_cast<wchar_t>(wParam);
        if (!EditFilterPasses(1, c)) return true;
        // An accepted character is recorded and the function still returns false, so the message
        // is not swallowed.
        if (typed) *typed += c;
    }
    return false;
}

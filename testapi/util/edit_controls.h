// Edit controls and combo boxes of a tool window over the standard window
// messages: texts read and appended, lines, rich-edit colours, combo-box
// entries, hex values typed into a window, and the input filter of a hex edit
// field.
//
// Windows are platform windows (platform/window.h): every helper sends the
// window the standard message, so a host window sees text and selections as
// messages. Nothing in the library calls these; they are kept for the tools
// built on it. Invariants: a helper that returns a new copy returns an owned
// string; a filter never lets a character of the wrong class pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "testapi/util/standard_messages.h"

std::wstring GetWindowTextCopy(HWND window);
// The text and "\r\n" unless it ends with a line feed, at the end of the edit.
void AppendLine(HWND edit, const std::wstring& text);
void AppendFormat(HWND edit, const wchar_t* format, ...);
// "%04d " and the hex bytes, 16 bytes a line.
void AppendHexDump(HWND edit, const std::uint8_t* bytes, std::size_t count);
void EditAppendLine(HWND edit, const std::wstring& text);
// One line of an edit (EM_GETLINE), empty when the line has no text.
std::wstring GetEditLineText(HWND edit, int line);
// At the end of a rich edit: the text in `colour`, then "\r\n" in colour 0;
// RichSetColored clears the window first.
void RichAppendColored(HWND rich, const std::wstring& text, COLORREF colour);
void RichSetColored(HWND rich, const std::wstring& text, COLORREF colour);
// Posts a scroll-to-bottom request.
void ScrollToEnd(HWND window);
// Removes the first entry that begins with `text`; 1 when it was selected
// (entry 0 is selected then), else 0.
int ComboRemoveString(HWND combo, const std::wstring& text);
// The entry's text cut to size - 1 characters; -1 when the entry has none.
int ComboGetItemText(HWND combo, int index, wchar_t* buffer, int size);
int ComboGetSelText(HWND combo, wchar_t* buffer, int size);
std::vector<std::uint8_t> GetWindowHexBytes(HWND window);
std::uint32_t GetWindowHexNumber(HWND window);

// --- Input filter -----------------------------------------------------------------
// Modes: 1 hexadecimal digits, 2 decimal digits, 3 letters and digits, else all.
bool EditFilterPasses(int mode, wchar_t c);
// Subclasses the edit with the filter in mode 1: typed characters that do not
// pass are swallowed; a paste types the clipboard text through the filter.
// Returns the filtered window procedure's handle (0 when it cannot be set).
int SetHexEditFilter(HWND edit);
// The filter's procedure for a message to a filtered edit: true when the
// message was swallowed; `typed` receives the characters that passed.
bool EditFilterProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, const std::wstring& clipboard,
                    std::wstring* typed);

// Helpers of the utility unit for a tool window: text conversions and hex
// text, command-line options, byte-order helpers, files, edit and combo-box
// helpers over the standard window messages, the input filter of a hex edit
// field, and a progress bar that carries its own text.
//
// The removable-drive download hands the two progress callbacks
// (ProgressSetDownloadText, ProgressSetPos) to the USB library, which reports
// to the host's window through them; nothing else in the library calls these
// helpers. Windows are platform windows (platform/window.h): every helper that
// touches one sends it the standard message, so a host window sees text,
// selections and positions as messages. Invariants: a helper that returns a new
// copy returns an owned string; the progress-bar records live in a table of
// their own (the window's "Pb_Text" property) until the bar is destroyed
// (ProgressBarDestroy); a filter never lets a character of the wrong class pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/win_types.h"

// Standard messages the helpers send (the platform's own values).
inline constexpr UINT kWmSetText = 0x000C;
inline constexpr UINT kWmGetText = 0x000D;
inline constexpr UINT kWmGetTextLength = 0x000E;
inline constexpr UINT kWmChar = 0x0102;
inline constexpr UINT kWmPaste = 0x0302;
inline constexpr UINT kEmSetSel = 0x00B1;
inline constexpr UINT kEmReplaceSel = 0x00C2;
inline constexpr UINT kEmLineIndex = 0x00BB;
inline constexpr UINT kEmGetLine = 0x00C4;
inline constexpr UINT kCbDeleteString = 0x0144;
inline constexpr UINT kCbGetCount = 0x0146;
inline constexpr UINT kCbGetCurSel = 0x0147;
inline constexpr UINT kCbGetLbText = 0x0148;
inline constexpr UINT kCbGetLbTextLen = 0x0149;
inline constexpr UINT kCbSetCurSel = 0x014E;
inline constexpr UINT kPbmSetPos = FP_MSG_PROGRESS_POS;  // 0x0402, WM_USER + 2
inline constexpr UINT kWmVScroll = 0x0115;
inline constexpr UINT kSbBottom = 7;
inline constexpr UINT kEmSetCharFormat = 0x0444;  // WM_USER + 68: lParam the colour here
// Sent by the progress-bar helpers after a record changed: wParam the bar,
// lParam the ProgressTextRecord (the host paints it).
inline constexpr UINT kMsgProgressText = FP_MSG_PROGRESS_TEXT;  // 0x0400 + 0x1F0

// --- Text and bytes ----------------------------------------------------------------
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

// --- Command line ----------------------------------------------------------------
// The value after the option ("-dt "), up to the next " -"; false when absent.
bool GetCmdLineOption(const std::wstring& commandLine, const std::wstring& option, std::wstring* value);
// "-dt ": "SD" 0x10000000, "USB_MS" 0x20000000, "USB_HID" 0x30000000, else 0.
std::uint32_t GetDriverTypeOption(const std::wstring& commandLine);
// "%s -- 欢迎【%s】登录" with the "-u " user, or the title alone; also set as
// the window's text.
std::wstring SetTitleWithUser(HWND window, const std::wstring& title, const std::wstring& commandLine);

// --- Files ---------------------------------------------------------------------------
// Writes the bytes ("wb"); with hexText, the bytes are hex text turned into
// bytes in place first. 1, or 0 when the file cannot be opened.
int WriteBytesFile(const std::wstring& path, std::uint8_t* bytes, std::size_t count, bool hexText);
// Loads a library from the folder of the executable.
HMODULE LoadLibraryBeside(HMODULE module, const wchar_t* fileName);

// --- Edit and combo boxes ------------------------------------------------------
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

// --- Progress bar with its own text ---------------------------------------------
// ProgressTextRecord, the record a bar's text message carries, is public
// (brenvolta/fp_test_api.h).
void ProgressBarSetText(HWND bar, const ProgressTextRecord& record);
BOOL ProgressBarSetTextColor(HWND bar, COLORREF colour);
// The bar's record, or false when it has none.
bool ProgressBarText(HWND bar, ProgressTextRecord* record);
void ProgressBarDestroy(HWND bar);
void ProgressInitText(HWND bar, const std::wstring& text);
// The USB library's progress callbacks: the text with a blue bar and olive text,
// and the position.
void ProgressSetDownloadText(HWND bar, const wchar_t* text);
void ProgressSetPos(HWND bar, int position);
// The filled width of a bar of `width` pixels at `position` in [minimum, maximum],
// and the colours of a gradient cut into slices (colour A alone when A = B).
int ProgressFilledWidth(int width, int position, int minimum, int maximum);
std::vector<COLORREF> ProgressGradient(COLORREF a, COLORREF b);

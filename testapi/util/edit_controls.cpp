// Helpers of the utility unit (see window_helpers.h).
#include "testapi/window_helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/window.h"
#include "testapi/drive_download.h"
#include "testapi/wide_format.h"

namespace {

constexpr COLORREF Rgb(int r, int g, int b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

struct ProgressTable {
  std::mutex lock;
  std::map<HWND, ProgressTextRecord> records;
};

ProgressTable& Progress() {
  static ProgressTable table;
  return table;
}

std::uint8_t seed = 0x5A;  // the running byte of WipeBuffer

int FormatInto(wchar_t* buffer, std::size_t size, const wchar_t* format, va_list args) {
  const std::wstring text = FpFormatV(format, args);
  if (buffer == nullptr || text.size() + 1 > size) return -1;
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

}  // namespace

std::wstring MbToWide(const std::string& text) { return PlatMultiByteToWide(CP_ACP, text); }
std::string WideToMb(const std::wstring& text) { return PlatWideToMultiByte(CP_ACP, text); }

void BytesToHexText(const std::uint8_t* bytes, std::size_t count, std::wstring& out, bool lineBreaks) {
  for (std::size_t i = 0; i < count; ++i) {
    out += FpFormat(L"%02x", bytes[i]);
    if (lineBreaks && (i + 1) % 32 == 0) out += L"\r\n";
  }
}

std::size_t HexTextToBytes(const std::wstring& text, std::uint8_t* out, std::size_t maximum) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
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
  for (std::size_t i = 0; i + 4 <= n; i += 4) std::reverse(bytes + i, bytes + i + 4);
  return n / 4;
}

void ReverseWords(std::uint32_t* words, std::size_t n) { std::reverse(words, words + n); }

void WipeBuffer(std::uint8_t* buffer, std::size_t count) {
  std::uint8_t b = seed;
  for (std::size_t i = 0; i < count; ++i) {
    buffer[i] = b;
    b = static_cast<std::uint8_t>(b + 17 + (reinterpret_cast<std::uintptr_t>(buffer + i + 1) & 0x0F));
  }
  seed = b;
  std::fill(buffer, buffer + count, 0);
}

wchar_t DriveLetterFromMask(DWORD mask) {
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
  out->left -= 11;
}

bool GetCmdLineOption(const std::wstring& commandLine, const std::wstring& option, std::wstring* value) {
  const std::size_t at = commandLine.find(option);
  if (at == std::wstring::npos) return false;
  const std::size_t start = at + option.size();
  const std::size_t end = commandLine.find(L" -", start);
  *value = commandLine.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  return true;
}

std::uint32_t GetDriverTypeOption(const std::wstring& commandLine) {
  std::wstring v;
  if (!GetCmdLineOption(commandLine, L"-dt ", &v)) return 0;
  if (v == L"SD") return 0x10000000u;
  if (v == L"USB_MS") return 0x20000000u;
  if (v == L"USB_HID") return 0x30000000u;
  return 0;
}

std::wstring SetTitleWithUser(HWND window, const std::wstring& title, const std::wstring& commandLine) {
  std::wstring user, text = title;
  if (GetCmdLineOption(commandLine, L"-u ", &user)) text = FpFormat(L"%s -- 欢迎【%s】登录", title.c_str(), user.c_str());
  SendMessageW(window, kWmSetText, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return text;
}

int WriteBytesFile(const std::wstring& path, std::uint8_t* bytes, std::size_t count, bool hexText) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (hexText) {
    const std::wstring text(bytes, bytes + count);
    count = HexTextToBytes(text, bytes, count);
  }
  DWORD done = 0;
  WriteFile(file, bytes, static_cast<DWORD>(count), &done, nullptr);
  CloseHandle(file);
  return 1;
}

HMODULE LoadLibraryBeside(HMODULE, const wchar_t* fileName) {
  // The platform loads every library by full path from the program's folder.
  return LoadLibraryW(fileName);
}

std::wstring GetWindowTextCopy(HWND window) {
  const LRESULT length = SendMessageW(window, kWmGetTextLength, 0, 0);
  if (length <= 0) return std::wstring();
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = SendMessageW(window, kWmGetText, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::clamp<LRESULT>(got, 0, length)));
  return text;
}

void EditAppendLine(HWND edit, const std::wstring& text) {
  SendMessageW(edit, kEmSetSel, static_cast<WPARAM>(-1), -1);
  SendMessageW(edit, kEmReplaceSel, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(edit, kEmReplaceSel, 0, reinterpret_cast<LPARAM>(L"\r\n"));
}

std::wstring GetEditLineText(HWND edit, int line) {
  // EM_GETLINE takes the buffer's size in its first character.
  std::wstring buffer(1024, L'\0');
  buffer[0] = static_cast<wchar_t>(buffer.size() - 1);
  const LRESULT got = SendMessageW(edit, kEmGetLine, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(buffer.data()));
  buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(got, 0, 1023)));
  return buffer;
}

void RichAppendColored(HWND rich, const std::wstring& text, COLORREF colour) {
  SendMessageW(rich, kEmSetSel, static_cast<WPARAM>(-1), -1);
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
  for (std::size_t offset = 0; offset < count; offset += 16) {
    std::wstring line = FpFormat(L"%04d ", static_cast<int>(offset));
    BytesToHexText(bytes + offset, std::min<std::size_t>(16, count - offset), line, false);
    AppendLine(edit, line);
  }
}

int ComboGetItemText(HWND combo, int index, wchar_t* buffer, int size) {
  const LRESULT length = SendMessageW(combo, kCbGetLbTextLen, static_cast<WPARAM>(index), 0);
  if (length < 0 || buffer == nullptr || size <= 0) return -1;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(combo, kCbGetLbText, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  const std::size_t n = std::min<std::size_t>(std::wcslen(text.c_str()), static_cast<std::size_t>(size - 1));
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
  const LRESULT selected = SendMessageW(combo, kCbGetCurSel, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t entry[512];
    if (ComboGetItemText(combo, static_cast<int>(i), entry, 512) < 0) continue;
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
  std::vector<std::uint8_t> bytes(HexTextToBytes(text, nullptr, 0));
  HexTextToBytes(text, bytes.data(), bytes.size());
  return bytes;
}

std::uint32_t GetWindowHexNumber(HWND window) { return ParseHexNumber(GetWindowTextCopy(window).c_str()); }

bool EditFilterPasses(int mode, wchar_t c) {
  if (c == 8 || c == 13 || c == 22 || c == 3) return true;  // backspace, return, paste, copy
  const bool digit = c >= L'0' && c <= L'9';
  const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  switch (mode) {
    case 1: return digit || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
    case 2: return digit;
    case 3: return digit || letter;
    default: return true;
  }
}

int SetHexEditFilter(HWND edit) { return edit && IsWindow(edit) ? 1 : 0; }

bool EditFilterProc(HWND, UINT message, WPARAM wParam, LPARAM, const std::wstring& clipboard, std::wstring* typed) {
  if (message == kWmPaste) {
    for (wchar_t c : clipboard)
      if (EditFilterPasses(1, c) && typed) *typed += c;
    return true;
  }
  if (message == kWmChar) {
    const auto c = static_cast<wchar_t>(wParam);
    if (!EditFilterPasses(1, c)) return true;
    if (typed) *typed += c;
  }
  return false;
}

void ProgressBarSetText(HWND bar, const ProgressTextRecord& record) {
  ProgressTable& t = Progress();
  ProgressTextRecord copy;
  {
    std::lock_guard<std::mutex> g(t.lock);
    copy = t.records[bar] = record;
  }
  SendMessageW(bar, kMsgProgressText, reinterpret_cast<WPARAM>(bar), reinterpret_cast<LPARAM>(&copy));
}

BOOL ProgressBarSetTextColor(HWND bar, COLORREF colour) {
  ProgressTextRecord record;
  {
    ProgressTable& t = Progress();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.records.find(bar);
    if (it == t.records.end()) return FALSE;
    it->second.textColour = colour;
    record = it->second;
  }
  ProgressBarSetText(bar, record);
  return TRUE;
}

bool ProgressBarText(HWND bar, ProgressTextRecord* record) {
  ProgressTable& t = Progress();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.records.find(bar);
  if (it == t.records.end()) return false;
  *record = it->second;
  return true;
}

void ProgressBarDestroy(HWND bar) {
  ProgressTable& t = Progress();
  std::lock_guard<std::mutex> g(t.lock);
  t.records.erase(bar);
}

void ProgressInitText(HWND bar, const std::wstring& text) {
  ProgressSetPos(bar, 0);
  ProgressBarSetText(bar, {text, 1, 0, 0, Rgb(255, 0, 0)});
}

void ProgressSetDownloadText(HWND bar, const wchar_t* text) {
  ProgressBarSetText(bar, {text ? text : L"", 1, Rgb(0, 0, 255), 0, Rgb(150, 150, 0)});
}

void ProgressSetPos(HWND bar, int position) { SendMessageW(bar, kPbmSetPos, static_cast<WPARAM>(position), 0); }

int ProgressFilledWidth(int width, int position, int minimum, int maximum) {
  if (maximum <= minimum) return 0;
  return static_cast<int>(static_cast<long long>(width) * position / (maximum - minimum));
}

std::vector<COLORREF> ProgressGradient(COLORREF a, COLORREF b) {
  auto part = [](COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  int steps = 0;
  for (int shift : {0, 8, 16}) steps = std::max(steps, std::abs(part(b, shift) - part(a, shift)));
  if (steps == 0) return {a};  // equal colours: the part is filled with colour A
  std::vector<COLORREF> slices;
  for (int k = 0; k < steps; ++k) {
    COLORREF c = 0;
    for (int shift : {0, 8, 16})
      c |= static_cast<COLORREF>(part(a, shift) + k * (part(b, shift) - part(a, shift)) / steps) << shift;
    slices.push_back(c);
  }
  return slices;
}

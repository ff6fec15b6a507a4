// The utility unit's helpers: hex text, command-line options, the hex edit
// filter, combo-box texts over the standard messages, and the two progress
// callbacks of the removable-drive download, which reach the host's window.
#include "testapi/window_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <map>

#include "platform/window.h"

namespace {

TEST(WindowHelpersTest, HexTextAndBytes) {
  std::uint8_t out[8] = {};
  EXPECT_EQ(HexTextToBytes(L"0x1A 2 FF", out, 8), 3u);
  EXPECT_EQ((std::vector<int>(out, out + 3)), (std::vector<int>{0x1A, 0x02, 0xFF}));
  EXPECT_EQ(HexTextToBytes(L"112233", out, 2), 2u);  // stops at the maximum
  EXPECT_EQ(HexTextToBytes(L"112233", nullptr, 0), 3u);
  std::wstring text;
  const std::vector<std::uint8_t> bytes(33, 0xAB);
  BytesToHexText(bytes.data(), bytes.size(), text, true);
  EXPECT_EQ(text.substr(64, 4), L"\r\nab");
  std::uint8_t word[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(SwapWordBytes(word, 8), 2u);
  EXPECT_EQ(word[0], 4);
  EXPECT_EQ(word[4], 8);
  EXPECT_EQ(DriveLetterFromMask(0x10), L'E');
  EXPECT_EQ(DriveLetterFromMask(0), 0);
  std::uint8_t secret[16];
  std::fill(secret, secret + 16, 0x77);
  WipeBuffer(secret, 16);
  EXPECT_EQ(std::count(secret, secret + 16, 0), 16);
  wchar_t small[4];
  EXPECT_EQ(FormatText(small, 4, L"%d", 12345), -1);
  EXPECT_EQ(FormatText(small, 4, L"%d", 123), 3);
}

TEST(WindowHelpersTest, CommandLineOptions) {
  EXPECT_EQ(GetDriverTypeOption(L"tool.exe -dt USB_MS -ct 6112"), 0x20000000u);
  EXPECT_EQ(GetDriverTypeOption(L"tool.exe -dt SD"), 0x10000000u);
  EXPECT_EQ(GetDriverTypeOption(L"tool.exe -ct 6112"), 0u);
  std::wstring user;
  EXPECT_TRUE(GetCmdLineOption(L"a -u li -dt SD", L"-u ", &user));
  EXPECT_EQ(user, L"li");
  EXPECT_EQ(SetTitleWithUser(nullptr, L"Tool", L"a -u li"), L"Tool -- 欢迎【li】登录");
  EXPECT_EQ(SetTitleWithUser(nullptr, L"Tool", L"a"), L"Tool");
}

TEST(WindowHelpersTest, HexEditFilter) {
  EXPECT_FALSE(EditFilterPasses(1, L'g'));
  EXPECT_TRUE(EditFilterPasses(1, L'F'));
  EXPECT_TRUE(EditFilterPasses(2, 8));  // backspace always passes
  EXPECT_FALSE(EditFilterPasses(2, L'a'));
  EXPECT_TRUE(EditFilterPasses(3, L'z'));
  std::wstring typed;
  EXPECT_TRUE(EditFilterProc(nullptr, kWmPaste, 0, 0, L"12zz34", &typed));
  EXPECT_EQ(typed, L"1234");
  typed.clear();
  EXPECT_TRUE(EditFilterProc(nullptr, kWmChar, L'q', 0, L"", &typed));
  EXPECT_FALSE(EditFilterProc(nullptr, kWmChar, L'c', 0, L"", &typed));
  EXPECT_EQ(typed, L"c");
}

TEST(WindowHelpersTest, ComboTextsAreCutToTheBuffer) {
  std::vector<std::wstring> items = {L"first entry", L"0123456789"};
  int selected = 1;
  HWND combo = PlatCreateWindow([&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    const std::size_t i = static_cast<std::size_t>(w);
    switch (m) {
      case kCbGetCount: return static_cast<LRESULT>(items.size());
      case kCbGetCurSel: return selected;
      case kCbSetCurSel: selected = static_cast<int>(w); return 0;
      case kCbGetLbTextLen: return i < items.size() ? static_cast<LRESULT>(items[i].size()) : -1;
      case kCbGetLbText: std::wcscpy(reinterpret_cast<wchar_t*>(l), items[i].c_str()); return 0;
      case kCbDeleteString: items.erase(items.begin() + static_cast<std::ptrdiff_t>(i)); return 0;
      default: return 0;
    }
  });
  wchar_t buffer[5];
  EXPECT_EQ(ComboGetItemText(combo, 1, buffer, 5), 4);
  EXPECT_EQ(std::wstring(buffer), L"0123");
  EXPECT_EQ(ComboGetItemText(combo, 7, buffer, 5), -1);
  EXPECT_EQ(ComboRemoveString(combo, L"0123"), 1);  // it was selected: entry 0 is now
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(items.size(), 1u);
  DestroyWindow(combo);
}

TEST(WindowHelpersTest, ProgressCallbacksReachTheWindow) {
  std::vector<UINT> messages;
  ProgressTextRecord shown;
  int position = -1;
  HWND bar = PlatCreateWindow([&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    messages.push_back(m);
    if (m == kMsgProgressText) shown = *reinterpret_cast<const ProgressTextRecord*>(l);
    if (m == kPbmSetPos) position = static_cast<int>(w);
    return 0;
  });
  ProgressSetDownloadText(bar, L"Downloading");
  EXPECT_EQ(shown.text, L"Downloading");
  EXPECT_EQ(shown.colourA, 0x00FF0000u);     // blue bar
  EXPECT_EQ(shown.textColour, 0x00009696u);  // olive text (150, 150, 0)
  ProgressSetPos(bar, 40);
  EXPECT_EQ(position, 40);
  EXPECT_EQ(ProgressBarSetTextColor(bar, 0x123456), TRUE);
  ProgressTextRecord record;
  ASSERT_TRUE(ProgressBarText(bar, &record));
  EXPECT_EQ(record.textColour, 0x123456u);
  ProgressBarDestroy(bar);
  EXPECT_EQ(ProgressBarSetTextColor(bar, 1), FALSE);
  EXPECT_EQ(ProgressFilledWidth(200, 50, 0, 100), 100);
  EXPECT_EQ(ProgressGradient(0x10, 0x10).size(), 1u);  // equal colours: colour A alone
  EXPECT_EQ(ProgressGradient(0x00, 0x04).size(), 4u);
  DestroyWindow(bar);
}

TEST(WindowHelpersTest, EditTextsGoThroughTheStandardMessages) {
  std::wstring content;
  std::vector<COLORREF> colours;
  HWND edit = PlatCreateWindow([&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kWmSetText) content = reinterpret_cast<const wchar_t*>(l);
    if (m == kEmReplaceSel) content += reinterpret_cast<const wchar_t*>(l);
    if (m == kEmSetCharFormat) colours.push_back(static_cast<COLORREF>(l));
    if (m == kWmGetTextLength) return static_cast<LRESULT>(content.size());
    if (m == kWmGetText) {
      const std::size_t n = std::min<std::size_t>(w - 1, content.size());
      std::wmemcpy(reinterpret_cast<wchar_t*>(l), content.c_str(), n);
      reinterpret_cast<wchar_t*>(l)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    return 0;
  });
  AppendLine(edit, L"one");
  AppendLine(edit, L"two\n");
  EXPECT_EQ(content, L"one\r\ntwo\n");
  const std::uint8_t bytes[18] = {0xAB};
  content.clear();
  AppendHexDump(edit, bytes, 18);
  EXPECT_EQ(content.substr(0, 9), L"0000 ab00");
  EXPECT_NE(content.find(L"0016 0000\r\n"), std::wstring::npos);
  RichSetColored(edit, L"red", 250);
  EXPECT_EQ(content, L"red\r\n");
  EXPECT_EQ(colours, (std::vector<COLORREF>{250, 0}));
  SendMessageW(edit, kWmSetText, 0, reinterpret_cast<LPARAM>(L"0x1a2B"));
  EXPECT_EQ(GetWindowTextCopy(edit), L"0x1a2B");
  EXPECT_EQ(GetWindowHexNumber(edit), 0x1A2Bu);
  EXPECT_EQ(GetWindowHexBytes(edit), (std::vector<std::uint8_t>{0x1A, 0x2B}));
  DestroyWindow(edit);
  PageRecord page;
  const long rect[4] = {20, 99, 300, 400};
  InitPageRecord(1, 2, 3, rect, &page);
  EXPECT_EQ(page.left, 9);
  InitPageRecord(1, 2, 3, nullptr, &page);
  EXPECT_EQ(page.left, -11);
}

}  // namespace

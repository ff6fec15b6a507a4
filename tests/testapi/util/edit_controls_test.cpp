// Edit controls over the standard messages: the hex edit filter, combo-box
// texts cut to the buffer, texts, lines, colours and hex values of an edit.
#include "testapi/util/edit_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/window.h"

namespace {

// Checks the edit-control helpers against windows whose procedure is a lambda. The lambda captures
// test locals by reference, so those locals are the control's state: a helper sends messages to
// the handle, the lambda answers from the locals, and the expectations read them afterwards. The
// filter test needs no window and passes nullptr. Each window is destroyed before the locals it
// captured go out of scope.
TEST(EditControlsTest, HexEditFilter) {
    EXPECT_FALSE(EditFilterPasses(1, L'g'));
    EXPECT_TRUE(EditFilterPasses(1, L'F'));
    EXPECT_TRUE(EditFilterPasses(2, 8));  // backspace always passes
    EXPECT_FALSE(EditFilterPasses(2, L'a'));
    EXPECT_TRUE(EditFilterPasses(3, L'z'));
    std::wstring typed;
    EXPECT_TRUE(EditFilterProc(nullptr, kWmPaste, 0, 0, L"12zz34", &typed));
    EXPECT_EQ(typed, L"1234");
    // Emptied so that the last check sees only the two keys sent below: q adds nothing, c is kept.
    typed.clear();
    EXPECT_TRUE(EditFilterProc(nullptr, kWmChar, L'q', 0, L"", &typed));
    EXPECT_FALSE(EditFilterProc(nullptr, kWmChar, L'c', 0, L"", &typed));
    EXPECT_EQ(typed, L"c");
}

TEST(EditControlsTest, ComboTextsAreCutToTheBuffer) {
    std::vector<std::wstring> items = {L"first entry", L"0123456789"};
    int selected = 1;
    HWND combo = PlatCreateWindow([&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        const std::size_t i = static_cast<std::size_t>(w);
        switch (m) {
            case kCbGetCount:
                return static_cast<LRESULT>(items.size());
            case kCbGetCurSel:
                return selected;
            case kCbSetCurSel:
                selected = static_cast<int>(w);
                return 0;
            case kCbGetLbTextLen:
                // An index past the end answers -1, which ComboGetItemText hands on for entry 7.
                return i < items.size() ? static_cast<LRESULT>(items[i].size()) : -1;
            case kCbGetLbText:
                // This message carries no buffer size, so the full text is copied: entry 1 needs
                // 11 characters, more than the 5 the test's own buffer holds.
                std::wcscpy(reinterpret_cast<wchar_t*>(l), items[i].c_str());
                return 0;
            case kCbDeleteString:
                // The selection is left alone here, so its later move from 1 to 0 has to come from
                // a kCbSetCurSel message.
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                return 0;
            default:
                return 0;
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

TEST(EditControlsTest, EditTextsGoThroughTheStandardMessages) {
    std::wstring content;
    std::vector<COLORREF> colours;
    HWND edit = PlatCreateWindow([&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == kWmSetText) content = reinterpret_cast<const wchar_t*>(l);
        if (m == kEmReplaceSel) content += reinterpret_cast<const wchar_t*>(l);
        if (m == kEmSetCharFormat) colours.push_back(static_cast<COLORREF>(l));
        if (m == kWmGetTextLength) return static_cast<LRESULT>(content.size());
        if (m == kWmGetText) {
            // w counts the terminating null, so it must be at least 1 and leaves room for w - 1
            // characters.
            const std::size_t n = std::min<std::size_t>(w - 1, content.size());
            std::wmemcpy(reinterpret_cast<wchar_t*>(l), content.c_str(), n);
            reinterpret_cast<wchar_t*>(l)[n] = 0;
            return static_cast<LRESULT>(n);
        }
        return 0;
    });
    AppendLine(edit, L"one");
    AppendLine(edit, L"two\n");
    // The first line gains a line break; the second already ends in one and gets no other.
    EXPECT_EQ(content, L"one\r\ntwo\n");
    const std::uint8_t bytes[18] = {0xAB};
    content.clear();
    AppendHexDump(edit, bytes, 18);
    EXPECT_EQ(content.substr(0, 9), L"0000 ab00");
    // Offsets are decimal: 18 bytes make a line of 16 and a second line at 0016 with the last two.
    EXPECT_NE(content.find(L"0016 0000\r\n"), std::wstring::npos);
    RichSetColored(edit, L"red", 250);
    // The dump is gone, so the coloured text replaces the content instead of being added to it.
    EXPECT_EQ(content, L"red\r\n");
    // The colour goes back to 0 after the text, so later text is not red.
    EXPECT_EQ(colours, (std::vector<COLORREF>{250, 0}));
    SendMessageW(edit, kWmSetText, 0, reinterpret_cast<LPARAM>(L"0x1a2B"));
    EXPECT_EQ(GetWindowTextCopy(edit), L"0x1a2B");
    EXPECT_EQ(GetWindowHexNumber(edit), 0x1A2Bu);
    EXPECT_EQ(GetWindowHexBytes(edit), (std::vector<std::uint8_t>{0x1A, 0x2B}));
    DestroyWindow(edit);
}

}  // namespace

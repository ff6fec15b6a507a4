// Text and bytes of the utility unit: hex text both ways, byte order, the
// buffer wipe, drive letters, formatted text cut to a buffer, a page record.
#include "testapi/util/hex_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(HexTextTest, HexTextAndBytes) {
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
    PageRecord page;  // a tab page's record: its left edge moves 11 units left
    const long rect[4] = {20, 99, 300, 400};
    InitPageRecord(1, 2, 3, rect, &page);
    EXPECT_EQ(page.left, 9);
    InitPageRecord(1, 2, 3, nullptr, &page);
    EXPECT_EQ(page.left, -11);
}

}  // namespace

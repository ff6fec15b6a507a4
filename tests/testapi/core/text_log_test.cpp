// The text log "testresult.txt": the exact bytes of an entry, appending,
// a file held elsewhere, a file that cannot be created; and the small helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/codepage.h"
#include "platform/files.h"
#include "testapi/core/text_log.h"
#include "tests/support/host_capture.h"
#include "tests/support/regressions.h"
#include "tests/support/sim_clock.h"
#include "tests/support/temp_station.h"

namespace {

// Runs the log writers in a temporary station folder under a fixed clock and compares the bytes of
// the files they leave. Message boxes are captured, so a test can tell a failure that is reported
// from one that is dropped silently. The LogHelpers tests do without the fixture and check the hex
// dump, thresholding, character conversion, debug output, tree deletion and the bitmap reader,
// each with its own captures or folder.
class TextLog : public ::testing::Test {
  protected:
    // The date has a one-digit month and the time one-digit parts, so the stamp shows both rules:
    // 3 stays "3" in the date, while 9, 5 and 7 become "09:05:07".
    void SetUp() override { clock.SetLocalTime(2023, 3, 10, 9, 5, 7); }
    SimClock clock;
    TempStation station;
    MessageBoxCapture boxes;
};

TEST_F(TextLog, EntryIsTimeStampLineThenTextInCodePage936WithCrLf) {
    // With nullptr setlocale only asks for the name. It is copied into a string because a later
    // setlocale call may overwrite the returned buffer.
    const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
    AppendLogLine(L"testresult.txt", L"\u82AF\u7247 OK");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), localeBefore);  // the host's locale stays as it was
    EXPECT_EQ(station.ReadFile("testresult.txt"), "2023-3-10---09:05:07\r\n\xD0\xBE\xC6\xAC OK\r\n");
    // The second entry follows the first, and the single line feed inside the text also becomes CR
    // LF.
    AppendLogLine(L"testresult.txt", L"a\nb");
    EXPECT_EQ(station.ReadFile("testresult.txt"),
              "2023-3-10---09:05:07\r\n\xD0\xBE\xC6\xAC OK\r\n2023-3-10---09:05:07\r\na\r\nb\r\n");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TextLog, FileHeldWithoutWriteSharingDropsTheEntrySilently) {
    station.WriteFile("testresult.txt", "old\r\n");
    // FILE_SHARE_READ lets others open the file for reading only, so opening it to append fails
    // while this handle is open.
    HANDLE holder = CreateFileW(station.WinPath("testresult.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    AppendLogLine(L"testresult.txt", L"lost");
    CloseHandle(holder);
    EXPECT_EQ(station.ReadFile("testresult.txt"), "old\r\n");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(TextLog, FileThatCannotBeCreatedShowsTheBox) {
    // A missing file would be created, but its missing folder is not, so the creation fails. The
    // box names the full path although the caller gave a relative one.
    AppendLogLine(L"no-folder\\testresult.txt", L"x");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              L"File(" + station.WinPath() + L"\\no-folder\\testresult.txt) create failed\uFF01\uFF01");
}

TEST_F(TextLog, WriteLogFileStartsTheFileAnew) {
    station.WriteFile("log.txt", "earlier content\r\n");
    WriteLogFile(L"log.txt", L"only");
    EXPECT_EQ(station.ReadFile("log.txt"), "2023-3-10---09:05:07\r\nonly\r\n");
}

TEST(LogHelpers, HexDumpPrintsHeadAndTailOfLongDumps) {
    DebugOutputCapture capture;
    std::uint8_t bytes[160];
    for (int i = 0; i < 160; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    HexDumpLow(bytes, 160);
    EXPECT_TRUE(capture.Lines().empty());  // level 1 prints nothing
    // 12 bytes make one full line of 8 and one of 4. The offset is printed in hex, and bytes that
    // are not printable appear as dots.
    HexDumpHigh(bytes, 12);
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(L"]: 0000  0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07  |........|"),
              std::wstring::npos);
    EXPECT_NE(lines[1].find(L"]: 0008  0x08 0x09 0x0a 0x0b              |....    |"), std::wstring::npos);
    // Without this the two lines of the short dump would be counted again below.
    PlatClearDebugOutput();
    HexDumpHigh(bytes, 160);  // 20 lines: 7 head lines, one "....", 9 tail lines
    lines = capture.Lines();
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[7].substr(lines[7].size() - 7), L"]: ....");
    EXPECT_NE(lines[8].find(L"]: 0058  "), std::wstring::npos);
}

TEST(LogHelpers, SmallRoutines) {
    std::uint8_t src[6] = {0, 9, 10, 20, 21, 255}, dst[6];
    // Both limits belong to the band: 10 and 20 become 255, 9 and 21 become 0. The next two calls,
    // with the limits crossed and with no source, return -1.
    EXPECT_EQ(BandThreshold(src, 3, 2, 10, 20, dst), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(dst, dst + 6), (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0}));
    EXPECT_EQ(BandThreshold(src, 3, 2, 21, 20, dst), -1);
    EXPECT_EQ(BandThreshold(nullptr, 3, 2, 0, 1, dst), -1);
    EXPECT_TRUE(IsPrintableChar('!'));
    // Narrower than the C isprint, which accepts the percent sign, the backslash and the space.
    EXPECT_FALSE(IsPrintableChar('%'));
    EXPECT_FALSE(IsPrintableChar('\\'));
    EXPECT_FALSE(IsPrintableChar(' '));
    EXPECT_FALSE(IsPrintableChar(127));
    EXPECT_EQ(SqrtInt(81), 9.0);
    EXPECT_EQ(WideToAnsi(L"\u82AF"), "\xD0\xBE");
    EXPECT_EQ(AnsiToWide("\xD0\xBE"), L"\u82AF");
    DebugOutputCapture capture;
    DebugPrintLevel(1, "hidden");
    DebugPrintLevel(2, "shown %d", 2);
    DebugPrintTag(0, "TAG", "v=%d", 5);
    EXPECT_EQ(capture.Lines(), (std::vector<std::wstring>{L"shown 2", L"[TAG] v=5"}));
}

TEST(LogHelpers, DeleteTreeRemovesEverythingBelow) {
    TempStation station;
    station.WriteFile("tree/a.txt", "a");
    station.WriteFile("tree/sub/b.txt", "b");
    station.MakeFolder("tree/sub/empty");
    // With false only the content goes and the folder itself stays; with true the folder goes too.
    // A folder that no longer exists gives 0.
    EXPECT_EQ(DeleteTreeRecursive(station.WinPath("tree").c_str(), false), 1);
    EXPECT_TRUE(station.Exists("tree"));
    EXPECT_EQ(station.EntryCount("tree"), 0u);
    EXPECT_EQ(DeleteTreeRecursive(station.WinPath("tree").c_str(), true), 1);
    EXPECT_FALSE(station.Exists("tree"));
    EXPECT_EQ(DeleteTreeRecursive(station.WinPath("tree").c_str(), true), 0);
}

TEST(LogHelpers, LoadImagePixelsReadsRowsTopFirst) {
    TempStation station;
    MessageBoxCapture boxes;
    // 2 x 2, 8 bits, bottom-up: file rows are (bottom) 3 4, (top) 1 2.
    std::string bmp(54 + 1024, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The pixel offset, low byte first: 0x0436 is 1078, the 54 header bytes plus a palette of 256
    // x 4 bytes.
    bmp[10] = static_cast<char>(0x36);
    bmp[11] = 0x04;
    bmp[14] = 40;
    bmp[18] = 2;
    bmp[22] = 2;
    bmp[26] = 1;
    bmp[28] = 8;
    // Each row is padded to 4 bytes. The length 8 is given because the string would otherwise end
    // at its first zero byte.
    bmp += std::string("\x03\x04\0\0\x01\x02\0\0", 8);
    station.WriteFile("p.bmp", bmp);
    std::uint8_t out[4] = {};
    ASSERT_TRUE(LoadImagePixels(station.WinPath("p.bmp").c_str(), out));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(LoadImagePixels(station.WinPath("none.bmp").c_str(), out));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, L"Get Image data fail");

    // Files whose rows do not fit their length, the last one with a stride x rows
    // (2^31 - 1 pixels of 65535 bits, 600000 rows) beyond 64 bits, which once
    // wrapped to a small size and passed: refused before anything is copied.
    std::string cut = bmp;
    // One byte short is enough to be refused, even though it is only padding of the last row.
    cut.pop_back();
    std::string offsetPast = bmp;
    offsetPast[12] = 0x10;  // pixel offset 1 MiB + 1078
    for (const std::string& bad :
         {cut, offsetPast, RegressionBytes("testapi_bmp/loadimagepixels_stride_overflow.bmp")}) {
        station.WriteFile("bad.bmp", bad);
        std::uint8_t untouched[4] = {9, 9, 9, 9};
        EXPECT_FALSE(LoadImagePixels(station.WinPath("bad.bmp").c_str(), untouched));
        EXPECT_EQ(std::vector<std::uint8_t>(untouched, untouched + 4),
                  (std::vector<std::uint8_t>{9, 9, 9, 9}));
    }
    // One box from the missing file and one from each of the three bad files.
    EXPECT_EQ(boxes.boxes().size(), 4u);
}

}  // namespace

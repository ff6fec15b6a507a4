// Path mapping, share modes, folders, the directory walk and the text file.
#include <gtest/gtest.h>

#include <iconv.h>

#include <set>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "tests/support/temp_station.h"

namespace {

// Runs the Windows-style file calls and the code page conversions on a POSIX host. Tests that need
// files build a TempStation, pass its WinPath names to the wide-character calls and read the bytes
// back through the station, so a result is checked from outside the handle that made it. Drive
// roots outlive a single call, so the mapping test resets them. The conversion tests need no files
// and compare the UTF-8 check with iconv and with fixed byte strings.
struct MapCase {
    const wchar_t* windows;
    const char* posix;
};

TEST(PathMapping, WindowsPathsMapToPosixPaths) {
    PlatResetDriveRoots();
    // The root ends in a slash, yet "C:\" and "C:x.txt" must both come out with exactly one
    // separator after "c".
    PlatSetDriveRoot(L'C', "/srv/c/");
    const MapCase cases[] = {
        {L"Z:\\work\\station\\AppConfig.ini", "/work/station/AppConfig.ini"},
        {L"z:\\tmp\\\\double\\\\sep", "/tmp/double/sep"},  // doubled separators collapse
        {L"C:\\", "/srv/c/"},
        {L"c:\\TestResult\\a.csv", "/srv/c/TestResult/a.csv"},
        {L"C:x.txt", "/srv/c/x.txt"},
        {L"relative\\file.txt", "relative/file.txt"},
        {L"Z:/mixed\\seps", "/mixed/seps"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlatMapPath(c.windows), c.posix);
    // The reverse mapping looks for a drive root that is a prefix of the path. Z stands for the
    // POSIX root, so it takes what the C root does not cover.
    EXPECT_EQ(PlatToWindowsPath("/srv/c/x/y"), L"C:\\x\\y");
    EXPECT_EQ(PlatToWindowsPath("/srv/cc/x"), L"Z:\\srv\\cc\\x");  // a prefix must end at a separator
    EXPECT_EQ(PlatToWindowsPath("/"), L"Z:\\");
    PlatResetDriveRoots();
    // The expected text is built from the default root itself, so the test does not depend on
    // where that root lies.
    EXPECT_EQ(PlatMapPath(L"Q:\\a"), PlatDriveRoot(L'Q') + "/a");
}

TEST(FileHandles, ShareModesAreHonouredBetweenHandles) {
    TempStation station;
    std::wstring path = station.WinPath("held.txt");
    // The holder may write but shares reading only. Sharing is checked both ways: a later open
    // must ask for no more than the holder shares, and must itself share the access the holder
    // already has.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // A reader that shares writing may come in; a writer may not.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    // The share flags of this open would suit the holder. It fails because GENERIC_WRITE is not
    // among what the holder shares.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // CREATE_ALWAYS on a held file must not truncate it.
    DWORD put = 0;
    // The four bytes go in before the CREATE_ALWAYS attempt, so a truncation would show as missing
    // data below.
    WriteFile(holder, "data", 4, &put, nullptr);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(station.ReadFile("held.txt"), "data");
    // Neither open handle shares deletion, so the file can go only after both are closed.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    CloseHandle(reader);
    CloseHandle(holder);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(PathFileExistsW(path.c_str()));
}

TEST(FileHandles, OpenErrorsNameTheMissingPart) {
    TempStation station;
    EXPECT_EQ(
        CreateFileW(station.WinPath("none.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    // The station folder exists and just the last part is missing. In the next open the folder
    // "no" is missing, which gives the path error even though CREATE_ALWAYS may create files.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileW(station.WinPath("no/none.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Folders, CreateOneLevelAndWalk) {
    TempStation station;
    EXPECT_FALSE(CreateDirectoryW(station.WinPath("a/b").c_str(), nullptr));  // parent missing
    EXPECT_TRUE(CreateDirectoryW(station.WinPath("a").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(station.WinPath("a").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileAttributesW(station.WinPath("a").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    station.WriteFile("a/One.TXT", "1");
    station.WriteFile("a/two.txt", "22");
    station.WriteFile("a/three.bmp", "333");

    // Gathers names in a set because the order of a walk is not part of the check. A pattern
    // without a match gives an invalid handle and so an empty set.
    auto walk = [&](const wchar_t* pattern) {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((station.WinPath("a") + pattern).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        // FindFirstFileW has already filled in the first entry, so it is stored before the next
        // one is fetched.
        do names.insert(data.cFileName);
        while (FindNextFileW(find, &data));
        // The loop ends on any failure. The error code, read before another call can replace it,
        // shows that the walk really reached its end.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        FindClose(find);
        return names;
    };
    EXPECT_EQ(walk(L"\\*.*"), (std::set<std::wstring>{L".", L"..", L"One.TXT", L"two.txt", L"three.bmp"}));
    EXPECT_EQ(walk(L"\\*.txt"), (std::set<std::wstring>{L"One.TXT", L"two.txt"}));
    // Each question mark stands for one character here: "two" fits, "three" does not.
    EXPECT_EQ(walk(L"\\t??.*"), (std::set<std::wstring>{L"two.txt"}));
    EXPECT_TRUE(walk(L"\\*.csv").empty());
    EXPECT_FALSE(RemoveDirectoryW(station.WinPath("a").c_str()));  // not empty
}

TEST(TextFile, TextModeWritesCrLfInCodePage936AndReadsLinesBack) {
    TempStation station;
    std::wstring path = station.WinPath("t.txt");
    {
        CStdioFile f;
        ASSERT_TRUE(
            f.Open(path.c_str(), CStdioFile::modeCreate | CStdioFile::modeReadWrite | CStdioFile::typeText));
        f.WriteString(L"\u6D4B\u8BD5\nline2\n");
    }
    // Two characters of two bytes, CR LF, five letters and CR LF make 4 + 2 + 5 + 2 = 13 bytes.
    EXPECT_EQ(station.ReadFile("t.txt"), "\xB2\xE2\xCA\xD4\r\nline2\r\n");
    CStdioFile f;
    // modeNoTruncate keeps the existing text although modeCreate is given; without it the first
    // read would find nothing.
    ASSERT_TRUE(f.Open(path.c_str(),
                       CStdioFile::modeReadWrite | CStdioFile::modeCreate | CStdioFile::modeNoTruncate));
    std::wstring line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, L"\u6D4B\u8BD5");
    // A write after a read goes where the read stopped, not past the read-ahead.
    f.WriteString(L"X");
    // The first line with its CR LF fills offsets 0 to 5, so the X replaces the "l" at offset 6.
    // Reading again from the start needs two reads to reach it.
    f.SeekToBegin();
    ASSERT_TRUE(f.ReadString(line));
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, L"Xine2");
    // The final CR LF ends the second line and does not begin an empty third one.
    EXPECT_FALSE(f.ReadString(line));
    EXPECT_EQ(f.GetLength(), 13u);
}

TEST(TextFile, BinaryModeKeepsBytes) {
    TempStation station;
    CStdioFile f;
    ASSERT_TRUE(f.Open(station.WinPath("b.bin").c_str(),
                       CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeBinary));
    f.WriteString(L"a\nb");
    // f is still in scope, so it is closed by hand before the station reads the bytes.
    f.Close();
    EXPECT_EQ(station.ReadFile("b.bin"), "a\nb");
}

// The UTF-8 test decides how a profile file is read, so it must refuse whatever
// iconv refuses, and take the rest of UTF-8: compared with iconv itself over every one-
// and two-byte sequence, and the three- and four-byte ones of every lead and
// second byte with both ends of the continuation range (and a byte outside it).
TEST(CodePages, Utf8TestRefusesWhatIconvRefuses) {
    iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    auto iconvTakes = [&](const std::string& bytes) {
        // Returns the converter to its initial state, so a sequence refused earlier cannot affect
        // this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The longest input is four bytes between two "ok", eight in all, and gives at most eight
        // characters. Lack of room therefore never passes for a refusal.
        wchar_t out[8];
        char* src = const_cast<char*>(bytes.data());
        std::size_t left = bytes.size(), room = sizeof out;
        char* dst = reinterpret_cast<char*>(out);
        return iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1) && left == 0;
    };
    std::vector<std::string> sequences;
    for (int a = 0; a < 256; ++a) {
        sequences.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            // Built from characters rather than a C string, so a zero byte stays part of the
            // sequence.
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            sequences.push_back(two);
            // Leads below E0 begin no form longer than two bytes, so the pairs already cover them.
            if (a < 0xE0) continue;
            // The first and last continuation bytes, then the neighbours just outside that range
            // on either side.
            for (char tail : {'\x80', '\xBF', '\x7F', '\xC0'}) {
                sequences.push_back(two + tail);
                sequences.push_back(two + '\x80' + tail);
            }
        }
    }
    auto hex = [](const std::string& s) {
        std::string text;
        // Going through unsigned char keeps high bytes positive: B2 E2 prints as " 178 226".
        for (unsigned char c : s) {
            text += ' ';  // appended apart: g++ 12 at -O3 misreads " " + temporary (-Wrestrict)
            text += std::to_string(c);
        }
        return text;
    };
    // glibc's iconv also takes four-byte forms up to U+1FFFFF, which are not
    // UTF-8: those alone may be refused by the test and taken by iconv.
    auto beyondUnicode = [](const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // U+10FFFF is F4 8F BF BF, so F4 followed by 90 or more lies past the end, as do the
            // leads F5 to F7. The scan covers the whole string because the wrapped form has "ok"
            // before the lead.
            if ((c >= 0xF5 && c <= 0xF7) ||
                (c == 0xF4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x90))
                return true;
        }
        return false;
    };
    for (const std::string& bytes : sequences) {
        std::string wrapped = "ok";
        wrapped += bytes;
        wrapped += "ok";
        // Alone, a cut sequence meets the end of the string; wrapped, it meets an ASCII letter.
        // Both ways of being incomplete have to be refused.
        for (const std::string& s : {bytes, wrapped}) {
            const bool valid = PlatIsValidUtf8(s), taken = iconvTakes(s);
            // The exception works in one direction: whatever the test accepts iconv must take too,
            // while a refusal may differ only beyond Unicode.
            EXPECT_TRUE(valid ? taken : !taken || beyondUnicode(s))
                << "bytes" << hex(s) << (valid ? " taken" : " refused");
        }
    }
    iconv_close(cd);
    EXPECT_FALSE(PlatIsValidUtf8("\xC0\xAF"));          // overlong "/"
    EXPECT_FALSE(PlatIsValidUtf8("\xED\xA0\x80"));      // U+D800
    EXPECT_TRUE(PlatIsValidUtf8("\xF4\x8F\xBF\xBF"));   // U+10FFFF
    EXPECT_FALSE(PlatIsValidUtf8("\xF4\x90\x80\x80"));  // U+110000
}

TEST(CodePages, ConversionsReplaceWhatTheyCannotHold) {
    // CP_ACP gives the code page 936 bytes here, whatever the locale of the host.
    EXPECT_EQ(PlatWideToMultiByte(CP_ACP, L"A\u6D4B"), "A\xB2\xE2");
    EXPECT_EQ(PlatWideToMultiByte(CP_GBK, L"a\U0001F600b"), "a?b");           // not in code page 936
    EXPECT_EQ(PlatMultiByteToWide(CP_GBK, "\xB2\xE2\xCA"), L"\u6D4B\uFFFD");  // cut sequence at the end
    EXPECT_EQ(PlatMultiByteToWide(CP_UTF8, "\xE6\xB5\x8B"), L"\u6D4B");
    EXPECT_TRUE(PlatIsValidUtf8("plain \xE6\xB5\x8B"));
    // B2 is a continuation byte and cannot begin a sequence; the next case is a three-byte form
    // cut after two.
    EXPECT_FALSE(PlatIsValidUtf8("\xB2\xE2"));
    EXPECT_FALSE(PlatIsValidUtf8("\xE6\xB5"));
    wchar_t out[4];
    // A length of -1 includes the closing zero, so "abc" needs 4 places and "abcd" needs 5, one
    // more than out has.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace

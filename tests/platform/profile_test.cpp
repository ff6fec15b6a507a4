// The profile-file rules that the settings code relies on, as one table of
// reads and a few edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/profile.h"
#include "tests/support/regressions.h"
#include "tests/support/temp_station.h"

namespace {

const char kIni[] =
    "; leading comment\r\n"
    "[Alpha]\r\n"
    "Plain = value with blanks  \r\n"
    "Quoted=\"  kept inside  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    ";Commented=no\r\n"
    "  ; IndentedComment=no\r\n"
    "Number=12abc\r\n"
    "Negative=-1\r\n"
    "Plus=+7\r\n"
    "Letters=abc\r\n"
    "Empty=\r\n"
    "Spaced=   42  \r\n"
    "Big=4294967297\r\n"
    "[alpha]\r\n"
    "Dup=other section\r\n"
    "Only=in second\r\n"
    "[ Beta ]\r\n"
    "Key=b\r\n";

struct StringCase {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* expected;
};

struct IntCase {
    const wchar_t* section;
    const wchar_t* key;
    int defaultValue;
    unsigned expected;
};

class ProfileRules : public ::testing::Test {
  protected:
    void SetUp() override { station.WriteFile("rules.ini", kIni); }
    std::wstring File() const { return station.WinPath("rules.ini"); }
    std::wstring Read(const wchar_t* section, const wchar_t* key, DWORD size = 255) {
        std::wstring buffer(size, L'#');
        DWORD n = GetPrivateProfileStringW(section, key, L"DEF", buffer.data(), size, File().c_str());
        return buffer.substr(0, n);
    }
    TempStation station;
};

TEST_F(ProfileRules, StringReadsFollowTheRules) {
    const StringCase cases[] = {
        {L"Alpha", L"Plain", L"value with blanks"},  // trimmed both sides
        {L"ALPHA", L"plain", L"value with blanks"},  // names without regard to case
        {L"Alpha", L"Quoted", L"  kept inside  "},   // quotes removed, inner blanks kept
        {L"Alpha", L"Single", L"x"},
        {L"Alpha", L"Half", L"\"open"},    // unmatched quote stays
        {L"Alpha", L"Dup", L"first"},      // first duplicate key wins
        {L"Alpha", L"Only", L"DEF"},       // only the first section of a name counts
        {L"Alpha", L"Commented", L"DEF"},  // comment lines are no keys
        {L"Alpha", L"; IndentedComment", L"DEF"},
        {L"Alpha", L"Empty", L""},  // present but empty: empty, not the default
        {L"Alpha", L"Missing", L"DEF"},
        {L"Beta", L"Key", L"b"},  // header blanks trimmed
        {L"Gamma", L"Key", L"DEF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileRules, IntegerReadsParseSignAndLeadingDigits) {
    const IntCase cases[] = {
        {L"Alpha", L"Number", 5, 12u},            // stops at the first other character
        {L"Alpha", L"Negative", 5, 0xFFFFFFFFu},  // wraps in the unsigned result
        {L"Alpha", L"Plus", 5, 7u},
        {L"Alpha", L"Letters", 5, 0u},  // no digits give 0
        {L"Alpha", L"Empty", 5, 5u},    // empty value gives the default
        {L"Alpha", L"Spaced", 5, 42u},
        {L"Alpha", L"Big", 5, 1u},  // 2^32 + 1 keeps the low 32 bits
        {L"Alpha", L"Missing", -3, 0xFFFFFFFDu},
        {L"Nowhere", L"Number", 9, 9u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileIntW(c.section, c.key, c.defaultValue, File().c_str()), c.expected)
            << c.section << "/" << c.key;
}

TEST_F(ProfileRules, MissingFileGivesDefaults) {
    std::wstring missing = station.WinPath("none.ini");
    wchar_t buffer[16];
    EXPECT_EQ(GetPrivateProfileStringW(L"A", L"B", L"dflt", buffer, 16, missing.c_str()), 4u);
    EXPECT_STREQ(buffer, L"dflt");
    EXPECT_EQ(GetPrivateProfileStringW(L"A", L"B", nullptr, buffer, 16, missing.c_str()), 0u);
    EXPECT_STREQ(buffer, L"");
    EXPECT_EQ(GetPrivateProfileIntW(L"A", L"B", 77, missing.c_str()), 77u);
}

TEST_F(ProfileRules, StringReadIsCutToBufferSizeMinusOne) {
    EXPECT_EQ(Read(L"Alpha", L"Plain", 6), L"value");
    std::wstring buffer(4, L'#');
    EXPECT_EQ(GetPrivateProfileStringW(L"Alpha", L"Plain", L"", buffer.data(), 4, File().c_str()), 3u);
    EXPECT_EQ(buffer[3], L'\0');
}

TEST_F(ProfileRules, SectionReadListsKeyValueEntries) {
    wchar_t buffer[64];
    DWORD n = GetPrivateProfileSectionW(L"beta", buffer, 64, File().c_str());
    EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"Key=b\0", 6));
    EXPECT_EQ(buffer[n], L'\0');
}

TEST(ProfileWrites, CreateEditAndDeleteKeepOtherLines) {
    TempStation station;
    std::wstring file = station.WinPath("w.ini");
    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"A", L"1", file.c_str()));  // creates the file
    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"B", L"2", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"a", L"3", file.c_str()));  // replaces, any case
    ASSERT_TRUE(WritePrivateProfileStringW(L"T", L"C", L"4", file.c_str()));
    EXPECT_EQ(station.ReadFile("w.ini"), "[S]\r\na=3\r\nB=2\r\n[T]\r\nC=4\r\n");

    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"B", nullptr, file.c_str()));  // null value deletes the key
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"B", -1, file.c_str()), 0xFFFFFFFFu);
    ASSERT_TRUE(WritePrivateProfileSectionW(L"S", nullptr, file.c_str()));  // null body empties the section
    EXPECT_EQ(station.ReadFile("w.ini"), "[S]\r\n[T]\r\nC=4\r\n");
    ASSERT_TRUE(WritePrivateProfileStringW(L"T", nullptr, nullptr, file.c_str()));  // null key deletes it
    EXPECT_EQ(station.ReadFile("w.ini"), "[S]\r\n");
}

TEST(ProfileWrites, WritingNeverCreatesFolders) {
    TempStation station;
    std::wstring file = station.WinPath("no/such/folder/w.ini");
    EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"A", L"1", file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(station.Exists("no"));
}

TEST(ProfileEncoding, CodePage936FileIsReadAndKeptOnRewrite) {
    TempStation station;
    std::string gbk = PlatWideToMultiByte(CP_GBK, L"[T]\r\nName=\u6D4B\u8BD5\r\n");
    station.WriteFile("g.ini", gbk);
    std::wstring file = station.WinPath("g.ini");
    wchar_t buffer[16];
    GetPrivateProfileStringW(L"T", L"Name", L"", buffer, 16, file.c_str());
    EXPECT_STREQ(buffer, L"\u6D4B\u8BD5");
    ASSERT_TRUE(WritePrivateProfileStringW(L"T", L"Other", L"1", file.c_str()));
    EXPECT_EQ(station.ReadFile("g.ini"), gbk + "Other=1\r\n");
}

// Writing one key rewrites no other line: bytes that are not valid code page
// 936 once became "?", and overlong or surrogate UTF-8 forms, which once passed
// the UTF-8 test, became EF BF BD. Line ends of other lines stay as they were.
TEST(ProfileEncoding, WritingOneKeyKeepsEveryOtherLineByteForByte) {
    TempStation station;
    std::vector<std::string> inputs;
    for (const char* name :
         {"ini_lossy_cp936.ini", "ini_lossy_utf8_overlong.ini", "ini_lossy_utf8_surrogate.ini"})
        inputs.push_back(RegressionBytes(std::string("profile/") + name));
    inputs.push_back("; \xB2\xE2\xFF\n[Burn]\nAppPath=a\xFF\r\n\r\nTail=\xC0\xAF");  // LF ends, no last end
    inputs.push_back("[Burn]\r\nAppPath=a\r");  // a last line ending in a lone CR
    for (const std::string& input : inputs) {
        ASSERT_FALSE(input.empty());
        const std::string firstLine = input.substr(0, input.find('\n') + 1);
        const std::string lastLine = input.substr(input.rfind('\n') + 1);
        station.WriteFile("k.ini", input);
        const std::wstring file = station.WinPath("k.ini");

        // A new key goes after the section's last line; a last line without an end gets CR LF.
        ASSERT_TRUE(WritePrivateProfileStringW(L"Burn", L"Other", L"1", file.c_str()));
        const std::string withEnd = lastLine.empty() ? input : input + "\r\n";
        EXPECT_EQ(station.ReadFile("k.ini"), withEnd + "Other=1\r\n") << input;
        // A key of another section: everything before it stays.
        ASSERT_TRUE(WritePrivateProfileStringW(L"New", L"K", L"v", file.c_str()));
        EXPECT_EQ(station.ReadFile("k.ini"), withEnd + "Other=1\r\n[New]\r\nK=v\r\n") << input;
        // Deleting the new key again gives back the input's lines.
        ASSERT_TRUE(WritePrivateProfileStringW(L"Burn", L"Other", nullptr, file.c_str()));
        ASSERT_TRUE(WritePrivateProfileStringW(L"New", nullptr, nullptr, file.c_str()));
        EXPECT_EQ(station.ReadFile("k.ini"), withEnd) << input;
        // Replacing AppPath changes that line only.
        ASSERT_TRUE(WritePrivateProfileStringW(L"Burn", L"AppPath", L"x.bin", file.c_str()));
        const std::string after = station.ReadFile("k.ini");
        EXPECT_EQ(after.substr(0, firstLine.size()), firstLine) << input;
        EXPECT_NE(after.find("AppPath=x.bin\r\n"), std::string::npos) << input;
        EXPECT_EQ(after.find("app"), std::string::npos) << input;
    }
}

}  // namespace

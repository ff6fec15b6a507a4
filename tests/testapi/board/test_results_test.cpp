// The result collection and the result file, byte for byte: the header lines,
// the row of a module, the joined codes, the measured-value columns, texts that
// would break a row, and a file of another library version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "testapi/core/globals.h"
#include "tests/testapi/board/board_road_fixture.h"

namespace {

constexpr char kResultFile[] = "TestResult/TestResult_XR6112.csv";
// The second line holds "<time>" where the real file has a time stamp, so this text can be
// compared with the result of ResultFile() but not with the raw bytes.
constexpr char kHeader[] =
    "Version,,,,Time,\r\n"
    "V2.0.13_Mar 10 2023,,,,<time>\r\n"
    "ChipID,ORCode,Result,Error,Time,1stmax,1stmin,1stavg,1stavgbad,1stBad,Diffmax,Diffmin,Diffavg,"
    "DiffBadall,"
    "DiffLocalBad,firstdac,dacstep,WorkCurrent(mA),WorkVoltage(V),SleepCurrent(mA),SleepVoltage(V),BlackAVG,"
    "Blackmax,Blackmin,WhitebadCnt,BAndI%,Gradient,Thickness,IntFreq,fdt1stmax,fdt1stmin,fdt1stavg,"
    "fdt1stavgbad,"
    "fdt1stbad,fdtdiffmax,fdtdiffmin,fdtdiffavg,fdtdiffbad,fdtfirstdac,fdtdacstep,mcuFwVersion,"
    "sensorFwVersion,"
    "hardwareId\r\n";
// Columns 6 to 40 of a module without measured values.
constexpr char kZeroValues[] =
    "0,0,0.00,0,0,0,0,0.00,0,0,0,0,0.000,0.000,0.000(0.000/0.000/0.000/0.000/"
    "0.000),0.000,0,0,0,0,0.00%,0.00,0,"
    "0.00,0,0,0.00,0,0,0,0,0.00,0,0,0";

class TestResultsTest : public BoardRoadTest {
  protected:
    // Fixes the date that ResultFile() expects in a time stamp. Only the day is checked, because
    // the seconds move on during a test.
    void SetUp() override { clock_.SetLocalTime(2023, 3, 10, 9, 5, 7); }
    // The result file with every time stamp replaced by "<time>" (the simulated
    // clock runs on while the test runs), after checking that each is the day of
    // the test in the form yyyymmdd-hhmmss.
    std::string ResultFile() {
        const std::string bytes = folder_.ReadFile(kResultFile);
        // True if n decimal digits start at the given position. Running past the end counts as no
        // match, so the scan below may ask near the end of the file.
        const auto digits = [&](std::size_t at, std::size_t n) {
            for (std::size_t i = at; i < at + n; ++i)
                if (i >= bytes.size() || bytes[i] < '0' || bytes[i] > '9') return false;
            return true;
        };
        std::string masked;
        for (std::size_t i = 0; i < bytes.size();) {
            // A stamp is 8 digits, a dash and 6 digits, as in 20230310-090507. The 20230301 inside
            // a firmware version is followed by a comma and therefore stays as it is.
            if (digits(i, 8) && i + 8 < bytes.size() && bytes[i + 8] == '-' && digits(i + 9, 6)) {
                // EXPECT is needed because the function returns a value; the ASSERT macros work
                // only in functions returning void.
                EXPECT_EQ(bytes.substr(i, 9), "20230310-") << bytes;
                masked += "<time>";
                // Skips the whole stamp: 8 + 1 + 6 characters.
                i += 15;
            } else {
                masked += bytes[i++];
            }
        }
        return masked;
    }
    // A module through initialisation with its QR code.
    void InitialisedModule(const wchar_t* qr = L"QR0001") {
        Configure();
        Connect();
        // A failed ASSERT ends this helper but not the test that called it, so the test's later
        // checks still run and may fail as well.
        ASSERT_EQ(FP_SensorInitial(), 0);
        FP_GetQRCode(qr);
    }
};

TEST_F(TestResultsTest, RowAfterInitialisationHasEveryMeasuredColumnZero) {
    InitialisedModule();
    // One call takes the module out of test mode, writes the row and clears the module's data. The
    // version columns stay empty in the row because no firmware check ran before it.
    EXPECT_EQ(FP_GetTestResultInfo(1), 1);
    EXPECT_FALSE(Sim().Module().InTestMode());
    EXPECT_EQ(ResultFile(), std::string(kHeader) + "\t01AB005C37129E04,\tQR0001,Pass,,<time>," + kZeroValues +
                                ",,,USB\\VID_7A3C&PID_9E69&REV_0100\r\n");
    EXPECT_TRUE(Has(TakeLog(), L"\nTest results saved."));
    // Everything of the module is cleared; the hardware id stays.
    EXPECT_EQ(g_ChipUid, L"");
    EXPECT_EQ(g_QRCode, L"");
    EXPECT_EQ(g_ResultValues[0], L"");
    EXPECT_EQ(g_HardwareIds, L"USB\\VID_7A3C&PID_9E69&REV_0100");
}

TEST_F(TestResultsTest, SecondModuleAppendsItsRow) {
    InitialisedModule(L"QR0001");
    FP_GetTestResultInfo(1);
    // The first collection ended test mode and cleared the unique id, so the second module needs
    // an initialisation of its own before its row can carry an id.
    ASSERT_EQ(FP_SensorInitial(), 0);
    FP_GetQRCode(L"QR0002");
    // Fills in the versions by hand, so the second row differs from the first in its version
    // columns without a firmware check.
    g_McuFwVersion = L"XR6112_APP_V1.0.6_20230301";
    g_SensorFwVersion = L"XR6112_SEN_V2.1.0";
    FP_GetTestResultInfo(1);
    const std::string id = ",USB\\VID_7A3C&PID_9E69&REV_0100\r\n";
    // The header appears once: the second row is appended to the file whose version line matches.
    EXPECT_EQ(ResultFile(), std::string(kHeader) + "\t01AB005C37129E04,\tQR0001,Pass,,<time>," + kZeroValues +
                                ",," + id + "\t01AB005C37129E04,\tQR0002,Pass,,<time>," + kZeroValues +
                                ",XR6112_APP_V1.0.6_20230301,XR6112_SEN_V2.1.0" + id);
}

TEST_F(TestResultsTest, FailVerdictJoinsTheCodesInIndexOrder) {
    InitialisedModule();
    // The text is the library's until the send returns: the host copies it.
    std::vector<std::wstring> sent;
    // Copies the text inside the handler, while the pointer in wParam is still valid; keeping the
    // pointer for later would read text that has since been cleared.
    HWND window = PlatCreateWindow([&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message == 1541) sent.emplace_back(reinterpret_cast<const wchar_t*>(wParam));
        return 0;
    });
    g_TestWindow = window;
    // The codes are set in the order 7, 0, 4 but come out as 0, 4, 7. Each is followed by a space,
    // the last one included, and unused indices add nothing.
    g_ErrorCodes[7] = L"B11";
    g_ErrorCodes[0] = L"B00";
    g_ErrorCodes[4] = L"B04";
    EXPECT_EQ(FP_GetTestResultInfo(0), 1);
    EXPECT_EQ(sent, std::vector<std::wstring>{L"B00 B04 B11 "});
    EXPECT_NE(ResultFile().find(",\tQR0001,Fail,B00 B04 B11 ,<time>,"), std::string::npos);

    // A second fail verdict without a new test sends an empty summary.
    FP_GetTestResultInfo(0);
    EXPECT_EQ(sent, (std::vector<std::wstring>{L"B00 B04 B11 ", L""}));
    EXPECT_NE(ResultFile().find("\t,\t,Fail,,<time>,"), std::string::npos);
    // Detached before the window is destroyed, so that no later message goes to a dead handle.
    g_TestWindow = nullptr;
    DestroyWindow(window);
}

TEST_F(TestResultsTest, PassVerdictSendsNoCodes) {
    InitialisedModule();
    // A code left over beside a pass verdict is neither sent nor written into the row, but it is
    // cleared with the rest.
    g_ErrorCodes[4] = L"B04";
    FP_GetTestResultInfo(1);
    for (const CapturedMessage& m : testWindow_.messages()) EXPECT_NE(m.message, 1541u);
    EXPECT_NE(ResultFile().find(",\tQR0001,Pass,,<time>,"), std::string::npos);
    EXPECT_EQ(g_ErrorCodes[4], L"");
}

TEST_F(TestResultsTest, MeasuredValuesInTheirColumns) {
    InitialisedModule();
    // Work current and voltage, then sleep current and voltage, with three decimals in the row.
    // 3.2995 becomes 3.299 because its binary value lies just below the half.
    g_ResultValues[1] = L"5.0004,3.3,0.3,3.2995";
    // The five samples appear in brackets behind the sleep current, separated by slashes.
    const float samples[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    std::copy(samples, samples + 5, g_SleepCurrentSamples);
    // Bad points: 70000 keeps its low 16 bits (4464), 40000 as signed 16 bits is -25536.
    g_ResultValues[2] = L"4000,2100,3000.456,5,6,40000,-7,12.5,8,9,70000,11";
    g_ResultValues[3] = L"800,400,600.5,1,2,-3,-4,50.25,7,8";  // ten of eleven: the last is 0
    // The input order is not the column order: average, minimum, maximum, percentage, gradient,
    // thickness and white bad count come in, while the row has the maximum before the minimum and
    // the count before the percentage. No eighth value is given, so IntFreq stays 0.00.
    g_ResultValues[4] = L"120,30,250,1.5,7.25,300,12";
    FP_GetTestResultInfo(1);
    // sizeof counts the terminating zero of the header, hence the 1 taken off; what remains is the
    // row alone.
    const std::string row = ResultFile().substr(sizeof kHeader - 1);
    EXPECT_EQ(row,
              "\t01AB005C37129E04,\tQR0001,Pass,,<time>,"
              "4000,2100,3000.46,5,6,-25536,-7,12.50,8,9,4464,11,"
              "5.000,3.300,0.300(0.100/0.200/0.300/0.400/0.500),3.299,"
              "120,250,30,12,1.50%,7.25,300,0.00,"
              "800,400,600.50,1,2,-3,-4,50.25,7,8,0,"
              ",,USB\\VID_7A3C&PID_9E69&REV_0100\r\n");
    for (float s : g_SleepCurrentSamples) EXPECT_EQ(s, 0.0f);
}

TEST_F(TestResultsTest, TextsThatWouldBreakTheRowAreMadeSafe) {
    // Comma, carriage return and line feed each become one space, which is why two spaces stand
    // between 1 and 2 in the row.
    InitialisedModule(L"QR,1\r\n2");
    g_McuFwVersion = L"A,B";
    g_HardwareIds = L"USB\\VID\n1";
    FP_GetTestResultInfo(1);
    const std::string file = ResultFile();
    EXPECT_NE(file.find(",\tQR 1  2,Pass,"), std::string::npos);
    EXPECT_NE(file.find(",A B,,USB\\VID 1\r\n"), std::string::npos);
    std::size_t lines = 0;
    for (char c : file) lines += c == '\n';
    // Three header lines and one row: none of the line breaks in the texts got through.
    EXPECT_EQ(lines, 4u);
}

TEST_F(TestResultsTest, FileOfAnotherVersionIsKeptUnderANewNameAndReplaced) {
    const std::string old =
        "Version,,,,Time,\r\nV2.0.12_Jan 5 2023,,,,20230105-080000\r\nheader\r\n\told row\r\n";
    folder_.WriteFile(kResultFile, old);
    InitialisedModule();
    FP_GetTestResultInfo(1);
    EXPECT_EQ(ResultFile(), std::string(kHeader) + "\t01AB005C37129E04,\tQR0001,Pass,,<time>," + kZeroValues +
                                ",,,USB\\VID_7A3C&PID_9E69&REV_0100\r\n");
    // The old rows are kept, under a name with their version and the time.
    ASSERT_EQ(folder_.EntryCount("TestResult"), 2u);
    // Set only when the log line was found; without it the test would pass if the loop matched
    // nothing.
    bool kept = false;
    for (const std::wstring& line : TakeLog()) {
        const std::wstring prefix = L"The result file was written by another version; its rows are kept in ";
        // rfind with position 0 tests only whether the line starts with the prefix.
        if (line.rfind(prefix, 0) != 0) continue;
        const std::wstring path = line.substr(prefix.size());
        // The spaces of the old version text are underscores in the file name, and only the day of
        // the new stamp is compared.
        EXPECT_NE(path.find(L"TestResult_XR6112_V2.0.12_Jan_5_2023_20230310-"), std::wstring::npos) << path;
        // The log names the Windows path. It is mapped to the real one and cut behind the station
        // folder and its separator, because ReadFile takes a relative name.
        EXPECT_EQ(folder_.ReadFile(PlatMapPath(path).substr(folder_.Path().size() + 1)), old);
        kept = true;
    }
    EXPECT_TRUE(kept);
}

TEST_F(TestResultsTest, FileWithFewerThanTwoLinesCountsAsAnotherVersion) {
    // With the first line alone there is no version line to compare, so the file is treated like a
    // foreign one.
    folder_.WriteFile(kResultFile, "Version,,,,Time,\r\n");
    InitialisedModule();
    FP_GetTestResultInfo(1);
    EXPECT_EQ(ResultFile().substr(0, sizeof kHeader - 1), kHeader);
    EXPECT_EQ(folder_.EntryCount("TestResult"), 2u);  // the one line is kept as well
}

TEST_F(TestResultsTest, FileHeldOpenByAnotherProgramLosesNothing) {
    InitialisedModule();
    FP_GetTestResultInfo(1);
    ASSERT_EQ(FP_SensorInitial(), 0);
    // Read raw and not through ResultFile(), since the comparison below is about unchanged bytes,
    // time stamps included.
    const std::string before = folder_.ReadFile(kResultFile);
    TakeLog();
    // Share mode 0 refuses other opens while the handle lives, which is the state the message box
    // text speaks of.
    HANDLE held = CreateFileW(folder_.WinPath(kResultFile).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    g_ErrorCodes[4] = L"B04";
    // The result is still 1: it tells whether the module left test mode, not whether the row was
    // saved. The opposite case, a saved row with result 0, is in
    // ModuleThatStaysInTestModeStillGetsItsRow.
    EXPECT_EQ(FP_GetTestResultInfo(0), 1);
    // Has to come before the file is read again below, as the handle allows no sharing.
    CloseHandle(held);
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, L"File(" + folder_.WinPath(kResultFile) +
                                          L") open failed!! If you open it, please close it first!!");
    EXPECT_EQ(folder_.ReadFile(kResultFile), before);
    EXPECT_EQ(g_ErrorCodes[4], L"");
    EXPECT_FALSE(Has(TakeLog(), L"\nTest results saved."));
}

TEST_F(TestResultsTest, ModuleThatStaysInTestModeStillGetsItsRow) {
    InitialisedModule();
    // Injected only after the initialisation, because entering and leaving test mode both use
    // request 0x82 'u' and the fault would have stopped the first as well.
    Sim().Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 'u'));
    TakeLog();
    EXPECT_EQ(FP_GetTestResultInfo(1), 0);
    EXPECT_EQ(TakeColouredLog(),
              (ColouredLines{{L"Exit app test mode failed.", kRed}, {L"\nTest results saved.", kGreen}}));
    EXPECT_NE(ResultFile().find("\tQR0001,Pass,"), std::string::npos);
}

TEST_F(TestResultsTest, FailedDownloadLeavesTheModuleAlone) {
    InitialisedModule();
    // A burn item together with a failed download makes the collection skip the module: nothing is
    // sent, test mode stays on and the call still returns 1.
    g_BurnFirmwareItem = 1;
    g_DownloadOk = 0;
    Sim().Module().ClearReceived();
    EXPECT_EQ(FP_GetTestResultInfo(0), 1);
    EXPECT_TRUE(Sim().Module().Received().empty());
    EXPECT_TRUE(Sim().Module().InTestMode());
}

TEST_F(TestResultsTest, SavePathNamesTheFolder) {
    InitialisedModule();
    folder_.MakeFolder("results");
    // The folder exists before the path is set. The file keeps its usual name in it, and the
    // default folder TestResult is not even created.
    g_TestOptions.SavePath = folder_.WinPath("results");
    FP_GetTestResultInfo(1);
    EXPECT_TRUE(folder_.Exists("results/TestResult_XR6112.csv"));
    EXPECT_FALSE(folder_.Exists("TestResult"));
}

}  // namespace

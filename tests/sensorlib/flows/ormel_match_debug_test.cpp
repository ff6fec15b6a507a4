// The match debug record, its text and the reset.
#include <cstring>
#include <string>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

// Checks the match debug record, the text rendered from it, and the reset that both depend on.
// Each test first resets the process-wide globals, sets a few fields by hand, then compares the
// rendered text or the raw record bytes with literal values. The text is rendered when it is
// requested, so fields must be set before Text() is called. TearDown resets the record again
// before the base fixture's teardown, so values set here do not carry over into later tests.
class MatchDebugTest : public FlowTest {
  protected:
    void TearDown() override {
        ormel_ResetMatchDebugInfo();
        FlowTest::TearDown();
    }
    static std::string Text() {
        uint32_t len = 0;
        const char* t = ormel_GetMatchDebugText(&len);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(len, std::strlen(t));
        EXPECT_EQ(ormel_GetMatchDebugTextLen(), len);
        return std::string(t, len);
    }
};

TEST_F(MatchDebugTest, ResetRecordRendersEveryPieceWithItsEmptyForms) {
    // Non-reset values go in first, so the checks below show that the reset really cleared them.
    gOrmelMachInfo.ransacScore = 9;
    gFeatureMaxNum = 4;
    g_lastMatchRet = 0;
    ormel_ResetMatchDebugInfo();
    EXPECT_EQ(g_lastMatchRet, -2);
    EXPECT_EQ(gFeatureMaxNum + gFeatureMinNum, 0u);
    EXPECT_EQ(ormel_GetMatchDebugTextLen(), 0u);
    // Set after the reset because the continueSucess line is printed only while this switch is on.
    g_sensor_infor.adjust_match_en = 1;
    gAutoMatchLevel.continueSucessUpdateNum = 2;
    gAutoMatchLevel.continueSucessMatchNum = 3;
    // The two empty lists differ: with a count of 0, updateIndex still prints 255, while
    // subTempIndex prints nothing after the equals sign.
    const std::string expected =
        "matchRet = -2\n"
        "area = 0, quality = 0, cond = 0\n"
        "maxNum = 0, minNum = 0, all = 0\n"
        "fingerId = 255, matchIndex = 255, updateIndex = 255\n"
        "buffEnTotalCnt = 0, buffEnMatchCnt = 0, buffEnUpdateCnt = 0, updateIndex = 255\n"
        "subTempNum = 0\n"
        "subTempIndex = \n"
        "continueSucessUpdateNum = 2, continueSucessMatchNum = 3\n"
        "ransacScore = 0, binScore = 0, recallScore = 0, recallEn = 0, matchScoreThr = 0\n"
        "uniformSizeMaxValue = 0, uniformSizeMinValue = 0, minMaxRatio = 0.000000\n"
        "uniformSize = 0, overlapSize = 0, ration = 0.000000\n"
        "H_matrix = 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, "
        "0.000000, "
        "0.000000, \n";
    EXPECT_EQ(Text(), expected);
}

TEST_F(MatchDebugTest, ListsFollowTheirCountsAndTheAdjustLineFollowsItsSwitch) {
    ormel_ResetMatchDebugInfo();
    g_sensor_infor.adjust_match_en = 0;
    gOrmelMachInfo.area = 71;
    gOrmelMachInfo.quality = 52;
    gOrmelMachInfo.cond = 33;
    gFeatureMaxNum = 40;
    gFeatureMinNum = 2;
    gOrmelMachInfo.buffEnUpdateCnt = 2;
    gOrmelMachInfo.buffUpdateIndex[0] = 3;
    gOrmelMachInfo.buffUpdateIndex[1] = 7;
    gOrmelMachInfo.subTempNum = 2;
    gOrmelMachInfo.subTempIndex[0] = 4;
    gOrmelMachInfo.subTempScore[0] = 80;
    gOrmelMachInfo.subTempIndex[1] = 9;
    gOrmelMachInfo.subTempScore[1] = 65;
    gOrmelMachInfo.H_matrix[0] = 1.5f;
    g_lastMatchRet = -3;
    const std::string t = Text();
    // rfind with position 0 can only match at the start, so this is a prefix check. The "all"
    // value is the sum of both feature counts, 40 + 2 = 42.
    EXPECT_EQ(
        t.rfind("matchRet = -3\narea = 71, quality = 52, cond = 33\nmaxNum = 40, minNum = 2, all = 42\n", 0),
        0u);
    EXPECT_NE(t.find("buffEnUpdateCnt = 2, updateIndex = 3, 7, \n"), std::string::npos);
    // Each entry prints as index-score. Having ransacScore directly on the next line also shows
    // that no adjust line comes between them.
    EXPECT_NE(t.find("subTempNum = 2\nsubTempIndex = 4-80, 9-65, \nransacScore"), std::string::npos);
    EXPECT_EQ(t.find("continueSucess"), std::string::npos);
    EXPECT_NE(t.find("H_matrix = 1.500000, 0.000000, "), std::string::npos);
    // This test turned the global switch off, so it turns it back on itself.
    g_sensor_infor.adjust_match_en = 1;
}

TEST_F(MatchDebugTest, TextStopsAt1535CharactersAndANullLengthWritesNothing) {
    ormel_ResetMatchDebugInfo();
    gOrmelMachInfo.subTempNum = 96;  // 96 x "255-2000000000, " alone is 1536 characters
    for (uint32_t i = 0; i < 96; ++i) {
        gOrmelMachInfo.subTempIndex[i] = 255;
        gOrmelMachInfo.subTempScore[i] = 2000000000u;
    }
    // The 1536 characters of the list alone exceed the limit, so the text is cut to 1535 and index
    // 1535 holds the terminator.
    EXPECT_EQ(Text().size(), 1535u);
    EXPECT_EQ(gMatchDebugText[1535], '\0');
    gOrmelMachInfo.subTempNum = 200;  // beyond the record's 96 entries: only those are read
    EXPECT_EQ(Text().size(), 1535u);
    // Marks the buffer so that any rendering during the null-length call would overwrite the x and
    // show up.
    std::memset(gMatchDebugText, 'x', 10);
    EXPECT_EQ(ormel_GetMatchDebugText(nullptr), nullptr);
    EXPECT_EQ(gMatchDebugText[0], 'x');
}

TEST_F(MatchDebugTest, RecordCopyAndMatchCount) {
    ormel_ResetMatchDebugInfo();
    gOrmelMachInfo.quality = 77;
    uint8_t out[661] = {};
    ASSERT_EQ(ormel_GetMatchDebugInfo(out), 0);
    EXPECT_EQ(std::memcmp(out, &gOrmelMachInfo, 661), 0);
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[3], 255) << "fingerId, u32 little-endian after three bytes";
    EXPECT_EQ(ormel_GetMatchDebugInfo(nullptr), -1);
    XrSetMaxMatchNum(12);
    EXPECT_EQ(XrGetMaxMatchNum(), 12u);
    XrClearMaxMatchNum();
    EXPECT_EQ(XrGetMaxMatchNum(), 0u);
}

}  // namespace
}  // namespace xrtest

// The enrolment entry: the null progress, the resets, the dispatch on the
// slide-enrolment setting and the debug record written after the flow.
#include "sensorlib/flows/ormel_enroll_entry.h"

#include "sensorlib/features/xr_matcher_state.h"
#include "tests/sensorlib/flows/slide_enroll_fixture.h"

namespace xrtest {
namespace {

using EnrollEntry = SlideEnrollTest;

// The debug record is filled with 0x5A so that a write to it shows: the one-byte fingerId must
// still read 0x5A and the four-byte enrollRet 0x5A5A5A5A.
TEST_F(EnrollEntry, NullProgressChangesNothing) {
    StartSlide(6);
    std::memset(&gEnrollDebugInfo, 0x5A, sizeof gEnrollDebugInfo);
    // A call with a usable progress pointer resets this rate to 0, even one refused for its finger
    // id, so 0.5 surviving shows that the null check comes before the resets.
    g_lastPredictRate = 0.5f;
    LogCapture log;
    EXPECT_EQ(ormel_Enroll(0, 0, nullptr), -1);
    EXPECT_TRUE(log.Has("ormel_Enroll...input error"));
    EXPECT_EQ(gEnrollDebugInfo.fingerId, 0x5A);
    EXPECT_EQ(gEnrollDebugInfo.enrollRet, 0x5A5A5A5A);
    EXPECT_EQ(g_lastPredictRate, 0.5f);
}

TEST_F(EnrollEntry, DispatchOnTheSlideSetting) {
    StartSlide(6);
    struct Case {
        uint8_t value;
        const char* flow;
    } cases[] = {
        {0, "do ormel_NoneSlideEnroll"}, {8, "do ormel_NoneSlideEnroll"}, {1, "do ormel_SlideEnroll_V1"},
        {2, "do ormel_SlideEnroll_V2"},  {3, "do ormel_SlideEnroll_V3"},  {4, "do ormel_SlideEnroll_V4"},
        {5, "do ormel_SlideEnroll_V5"},  {6, "do ormel_SlideEnroll_V6"},  {7, "do ormel_SlideEnroll_V7"},
    };
    uint8_t finger = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        ormel_SetSlideEnrollEn(c.value);
        Send(Press(7, 0));
        QueueSlide(Frames(7, 0, 3));
        LogCapture log;
        // The start value 0x77 is not 0, so the 0 expected for versions 4 and 5 must come from the
        // entry clearing the byte before it dispatches.
        uint8_t progress = 0x77;
        // Nine cases share five fingers: the modulo gives 0 to 4 and then 0 to 3 again, since id 5
        // would be refused with -2.
        const int32_t r = ormel_Enroll(finger % 5, 0, &progress);
        EXPECT_TRUE(log.Has(c.flow));
        // Skipping the three characters of "do " leaves the flow's name, so "do
        // ormel_SlideEnroll_V1" also demands "ormel_SlideEnroll_V1...enter", logged by the flow
        // itself.
        EXPECT_TRUE(log.Has(std::string(c.flow + 3) + "...enter"));
        EXPECT_EQ(gEnrollDebugInfo.enrollRet, r);
        EXPECT_EQ(gEnrollDebugInfo.failed, r != 0 ? 1 : 0);
        EXPECT_EQ(gEnrollDebugInfo.fingerId, finger % 5);
        EXPECT_EQ(gEnrollDebugInfo.enrollIndex, 0);
        EXPECT_EQ(gEnrollDebugInfo.subTplsNum, SubTemplates(finger % 5));
        EXPECT_EQ(gEnrollDebugInfo.maxNum, static_cast<uint8_t>(gFeatureMaxNum));
        // Versions 4 and 5 never write the progress byte.
        if (c.value == 4 || c.value == 5) {
            EXPECT_EQ(progress, 0);
        }
        // Only the press flow has to succeed here; a slide flow may return another code as long as
        // the debug record agrees with it.
        if (c.value == 0 || c.value == 8) {
            EXPECT_EQ(r, 0);
        }
        ++finger;
    }
}

// Finger 5 is one past the last id: the flow refuses it, yet the entry still resets the predict
// rate and writes the record, with a sub-template count of 0.
TEST_F(EnrollEntry, FingerFiveRecordsNoSubTemplates) {
    StartSlide(6);
    ormel_SetSlideEnrollEn(3);
    Send(Press(7, 0));
    uint8_t progress = 0;
    g_lastPredictRate = 0.5f;
    EXPECT_EQ(ormel_Enroll(5, 0, &progress), -2);
    EXPECT_EQ(gEnrollDebugInfo.subTplsNum, 0);
    EXPECT_EQ(gEnrollDebugInfo.failed, 1);
    EXPECT_EQ(gEnrollDebugInfo.fingerId, 5);
    EXPECT_EQ(g_lastPredictRate, 0.0f);
    // The press flow's image record stays; the slide flows leave it 0xFF.
    EXPECT_EQ(gEnrollDebugInfo.imageInfo.quality, 0xFF);
}

}  // namespace
}  // namespace xrtest

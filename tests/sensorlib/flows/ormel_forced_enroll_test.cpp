// Forced enrolment: enrolling a touch that the tips check refused, from the
// current image, the forced-enrolment buffer or a host image, and what each
// entry records.
#include "sensorlib/flows/ormel_forced_enroll.h"

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

class ForcedEnrollTest : public FlowTest {
  protected:
    void StartRated() {
        Start(80, 64);
        UseFirmwareQuality();
        fw_answer.area = 95;
    }
    static uint16_t SubTpls(uint8_t finger) { return gEnrolledTemplate[finger]->currentSubtemplatesNum; }
    std::vector<uint8_t> Current() const {
        return std::vector<uint8_t>(g_fp_image_buf->g_fpImageBuf,
                                    g_fp_image_buf->g_fpImageBuf + cols_ * rows_);
    }
    // True when slot `slot` of the finger holds the features of img's template.
    static bool SlotIsTemplateOf(uint8_t finger, uint16_t slot, std::vector<uint8_t> img) {
        ST_OrmelTemplate* t = XrCreateSubTemplate();
        if (t == nullptr || XrGetTemplate(img.data(), t, nullptr) != 0) {
            XrReleaseSubTemplate(t);
            return false;
        }
        const ST_OrmelTemplate& s = gEnrolledTemplate[finger]->subtemplates[slot];
        const bool same = s.featBufSize == t->featBufSize && s.featBufSize > 0 &&
                          std::memcmp(s.pTemplateFeature, t->pTemplateFeature, s.featBufSize) == 0;
        XrReleaseSubTemplate(t);
        return same;
    }
    // Touch 0 enrolled, touch 1 (the same image) refused by the tips check.
    void RefuseSecondTouch(const std::vector<uint8_t>& img) {
        uint8_t progress = 0;
        Send(img);
        ASSERT_EQ(ormel_NoneSlideEnroll(0, 0, &progress), 0);
        Send(img);
        ASSERT_EQ(ormel_NoneSlideEnroll(0, 1, &progress), -6);
        ASSERT_EQ(std::memcmp(g_fp_image_buf->g_forceEnrollBuf, img.data(), img.size()), 0);
    }
};

TEST_F(ForcedEnrollTest, RefusedTouchIsEnrolledFromTheCurrentImageOrTheKeptOne) {
    struct Case {
        uint8_t slideMode;
        bool fromKept;  // the forced-enrolment buffer's image is enrolled
    };
    for (const Case& k : {Case{0, false}, Case{6, true}, Case{7, true}, Case{5, false}}) {
        SCOPED_TRACE(static_cast<int>(k.slideMode));
        ormel_SensorResourceDestroy();
        StartRated();
        const std::vector<uint8_t> refused = Finger(0), other = Finger(7);
        RefuseSecondTouch(refused);
        const ST_OrmelTemplate* current = g_lastEnrollTemplate;
        g_lastMatchRet = 123;
        Send(other);  // the current buffer now holds another image
        ormel_SetSlideEnrollEn(k.slideMode);
        uint8_t progress = 0xAA;
        ASSERT_EQ(ormel_ForceEnroll(0, 1, &progress), 0);
        EXPECT_EQ(SubTpls(0), 2);
        EXPECT_TRUE(SlotIsTemplateOf(0, 1, k.fromKept ? refused : other));
        EXPECT_EQ(Current(), k.fromKept ? refused : other);
        EXPECT_EQ(progress, static_cast<uint8_t>(gEnrolledTemplate[0]->enrollReserved & 0xFF));
        EXPECT_EQ(g_lastEnrollTemplate, current) << "forced enrolment never replaces the current template";
        EXPECT_EQ(g_lastMatchRet, 123);
        EXPECT_EQ(g_flowMode, 0u);
        EXPECT_EQ(gEnrollDebugInfo.forceEnrollRet, 0);
        EXPECT_EQ(gEnrollDebugInfo.failed, 0);
        EXPECT_EQ(gEnrollDebugInfo.subTplsNum, 2);
        EXPECT_EQ(gEnrollDebugInfo.enrollIndex, 1);
        EXPECT_EQ(gEnrollDebugInfo.maxNum, static_cast<uint8_t>(gFeatureMaxNum));
    }
}

TEST_F(ForcedEnrollTest, ResultCodesOfTheCurrentImageEntry) {
    // -3: no image buffer set (no algorithm init).
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    uint8_t progress = 0;
    EXPECT_EQ(ormel_NoneSlideForceEnroll(0, 0, &progress), -3);
    EXPECT_EQ(g_flowMode, 0u);
    // -1: record 80 x 64, matcher 96 x 96.
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    EXPECT_EQ(ormel_NoneSlideForceEnroll(0, 0, &progress), -1);
    ormel_SensorResourceDestroy();

    StartRated();
    // Template building's code for a flat image.
    Send(std::vector<uint8_t>(cols_ * rows_, 128));
    {
        LogCapture log;
        EXPECT_EQ(ormel_ForceEnroll(0, 0, &progress), -3);
        EXPECT_TRUE(log.Has("XrGetTemplate() = -3"));
    }
    EXPECT_EQ(gEnrollDebugInfo.forceEnrollRet, -3);
    EXPECT_EQ(gEnrollDebugInfo.failed, 1);
    // -2: the enrolment refuses an index that is not the finger's next slot.
    Send(Finger());
    EXPECT_EQ(ormel_ForceEnroll(0, 4, &progress), -2);
    EXPECT_EQ(SubTpls(0), 0);
    EXPECT_EQ(g_flowMode, 0u);
    // No quality check: a record that press enrolment refuses is enrolled.
    fw_answer = {0, 1, 1, 1, 1};
    EXPECT_EQ(ormel_ForceEnroll(0, 0, &progress), 0);
    EXPECT_EQ(SubTpls(0), 1);
}

TEST_F(ForcedEnrollTest, ImageSaveSwitchLeavesOnlyTheKeptImageInTheRescanList) {
    StartRated();
    const std::vector<uint8_t> kept = Finger(2);
    std::memcpy(g_fp_image_buf->g_forceEnrollBuf, kept.data(), kept.size());
    Send(Finger(0));
    ormel_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);
    ormel_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);
    ormel_SetImageSaveEn(1);
    uint8_t progress = 0;
    ASSERT_EQ(ormel_NoneSlideForceEnroll(0, 0, &progress), 0);
    EXPECT_EQ(RescanLast(), 0) << "exactly one image";
    std::vector<uint8_t> got(kept.size());
    ormel_GetFpImageBuffOnly(got.data(), static_cast<uint16_t>(got.size()), 0);
    EXPECT_EQ(got, kept);
    // Without the switch the list is only emptied, also on a failure.
    ormel_SetImageSaveEn(0);
    ormel_SaveRescanImage(g_fp_image_buf->g_fpImageBuf);
    EXPECT_EQ(ormel_NoneSlideForceEnroll(0, 7, &progress), -2);
    EXPECT_EQ(RescanLast(), 255);
}

TEST_F(ForcedEnrollTest, ByImageEntryResultsAndDebugRecord) {
    StartRated();
    // -1 for a null image: the record stays all 0xFF.
    gEnrollDebugInfo.fingerId = 3;
    g_lastPredictRate = 0.5f;
    EXPECT_EQ(ormel_ForceEnrollByImage(0, 0, nullptr), -1);
    EXPECT_EQ(gEnrollDebugInfo.fingerId, 0xFF);
    EXPECT_EQ(gEnrollDebugInfo.forceEnrollRet, -1);
    EXPECT_EQ(g_lastPredictRate, 0.0f);
    // -5 for an all-white image (area 0); the firmware is not asked.
    const std::vector<uint8_t> white(cols_ * rows_, 255);
    EXPECT_EQ(ormel_ForceEnrollByImage(0, 0, white.data()), -5);
    EXPECT_EQ(SubTpls(0), 0);
    EXPECT_EQ(gEnrollDebugInfo.enrollRet, -1) << "enrollRet keeps its 0xFF bytes";
    EXPECT_EQ(gEnrollDebugInfo.forceEnrollRet, -5);
    EXPECT_EQ(gEnrollDebugInfo.imageInfo.area, 0);
    EXPECT_EQ(g_flowMode, 0u);
    // An image of the finger: copied in, rated, enrolled.
    const std::vector<uint8_t> img = Finger(3);
    ST_FpSensorImageInfo expected;
    std::memset(&expected, 0xFF, sizeof expected);
    ASSERT_EQ(XrGetImageQuality(img.data(), &expected), 0);
    ASSERT_GT(expected.area, 0);
    ASSERT_EQ(ormel_ForceEnrollByImage(2, 0, img.data()), 0);
    EXPECT_EQ(Current(), img);
    EXPECT_EQ(SubTpls(2), 1);
    EXPECT_TRUE(SlotIsTemplateOf(2, 0, img));
    EXPECT_EQ(gLastImageQuality.area, expected.area);
    EXPECT_EQ(gLastImageQuality.quality, expected.quality);
    EXPECT_EQ(gEnrollDebugInfo.imageInfo.cond, expected.cond);
    EXPECT_EQ(gEnrollDebugInfo.fingerId, 2);
    EXPECT_EQ(gEnrollDebugInfo.subTplsNum, 1);
    EXPECT_EQ(gEnrollDebugInfo.forceEnrollRet, 0);
    EXPECT_EQ(gEnrollDebugInfo.failed, 0xFF);
    // -2: a refused enrolment leaves the finger as it was.
    EXPECT_EQ(ormel_ForceEnrollByImage(2, 5, img.data()), -2);
    EXPECT_EQ(SubTpls(2), 1);
    // -1: sizes that disagree, before anything is copied.
    ormel_SetFpSensorColsRows(96, 96);  // record and matcher move, the buffer set does not
    const std::vector<uint8_t> big(96 * 96, 1);
    EXPECT_EQ(ormel_ForceEnrollByImage(2, 1, big.data()), -1);
    EXPECT_EQ(Current(), img);
}

TEST_F(ForcedEnrollTest, FakeFingerMethodOneStoresTheForcedImage) {
    StartRated();
    ormel_SetFakeFingerDetect(1, 0, 1);
    const std::vector<uint8_t> img = Finger(1);
    ASSERT_EQ(ormel_ForceEnrollByImage(4, 0, img.data()), 0);
    ASSERT_EQ(g_enrollImageStore[4].count, 1u);
    EXPECT_EQ(std::memcmp(g_enrollImageStore[4].image[0], img.data(), img.size()), 0);
    Send(Finger(6));
    uint8_t progress = 0;
    ASSERT_EQ(ormel_ForceEnroll(4, 1, &progress), 0);
    EXPECT_EQ(g_enrollImageStore[4].count, 2u);
}

TEST_F(ForcedEnrollTest, SlideEntryOnlyKeepsTheBufferImage) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    EXPECT_EQ(ormel_SlideForceEnroll(0, 3), 0) << "no buffer set";
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    ormel_SensorResourceDestroy();
    StartRated();
    const std::vector<uint8_t> kept = Finger(4);
    std::memcpy(g_fp_image_buf->g_forceEnrollBuf, kept.data(), kept.size());
    EXPECT_EQ(ormel_SlideForceEnroll(0, 3), 0);
    ASSERT_EQ(ormel_GetEnrollImageNum(), 1);
    std::vector<uint8_t> got(kept.size());
    ormel_GetEnrollImageBuffOnly(got.data(), static_cast<uint16_t>(got.size()), 1);
    EXPECT_EQ(got, kept);
    EXPECT_EQ(SubTpls(0), 0) << "nothing enrolled";
}

TEST_F(ForcedEnrollTest, AllocationWalksLeakNothing) {
    StartRated();
    const std::vector<uint8_t> img = Finger(2);
    for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(entry);
        WalkAllocFailures(
            [&] {
                Send(img);
                uint8_t progress = 0;
                const int32_t ret = entry == 0 ? ormel_ForceEnroll(0, 0, &progress)
                                               : ormel_ForceEnrollByImage(0, 0, img.data());
                EXPECT_EQ(g_flowMode, 0u);
                EXPECT_EQ(SubTpls(0), ret == 0 ? 1 : 0);
                return ret;
            },
            // Template building tolerates some refusals (a 0 then is a whole enrolment).
            [](int32_t) { return true; }, [](int32_t) { ormel_CancelEnroll(0); });
    }
}

}  // namespace
}  // namespace xrtest

// Press enrolment: the result codes by their causes, the shared state a touch
// leaves, the PC variant, the tips query, cancel, an allocation walk and the
// enrolment of a synthetic finger end to end.
#include "sensorlib/flows/ormel_press_enroll.h"

#include <set>
#include <string>

#include "sensorlib/features/xr_enroll_tips.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

class PressEnrollTest : public FlowTest {
  protected:
    // Firmware record of the next touches.
    void Rate(uint8_t quality, uint8_t area, uint8_t cond) {
        UseFirmwareQuality();
        fw_answer.quality = quality;
        fw_answer.area = area;
        fw_answer.cond = cond;
    }
    int32_t Touch(const std::vector<uint8_t>& img, uint8_t finger, uint8_t index) {
        Send(img);
        progress_ = 0xAA;
        return ormel_NoneSlideEnroll(finger, index, &progress_);
    }
    static uint16_t SubTpls(uint8_t finger) { return gEnrolledTemplate[finger]->currentSubtemplatesNum; }
    std::vector<uint8_t> Buffer(const uint8_t* p) const { return std::vector<uint8_t>(p, p + cols_ * rows_); }
    // Enrols impressions from `first` on until `count` touches are accepted
    // (a -6 moves the finger on, as the host would); the touches used.
    int EnrolFinger(uint8_t finger, int count, int first = 0) {
        int index = 0, used = 0;
        for (int imp = first; index < count && imp < first + 4 * count; ++imp, ++used) {
            const int32_t ret = Touch(Finger(imp), finger, static_cast<uint8_t>(index));
            if (ret == 0)
                ++index;
            else
                EXPECT_EQ(ret, -6) << "impression " << imp;
        }
        EXPECT_EQ(index, count);
        return used;
    }
    uint8_t progress_ = 0;
};

TEST_F(PressEnrollTest, ImageChecksComeInTheOrderAreaQualityCondAndAreStrict) {
    // Thresholds 90, 30, 20 (the defaults).
    struct Case {
        uint8_t area, quality, cond;
        int32_t ret;
        const char* line;
    };
    const Case cases[] = {
        {85, 20, 10, -4, "image area is too small(= 85),threshold = 90"},
        {95, 20, 10, -3, "poor image quality(= 20),threshold = 30"},
        {95, 30, 10, -3, "image is too wet(= 10),threshold = 20"},
        {90, 30, 19, -3, "image is too wet(= 19),threshold = 20"},
        {89, 90, 90, -4, "image area is too small(= 89)"},
        {90, 30, 20, 0, "enroll success!"},
    };
    Start(80, 64);
    const std::vector<uint8_t> img = Finger();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        ormel_CancelEnroll(0);
        Rate(k.quality, k.area, k.cond);
        LogCapture log;
        EXPECT_EQ(Touch(img, 0, 0), k.ret);
        EXPECT_TRUE(log.Has(k.line));
        EXPECT_EQ(SubTpls(0), k.ret == 0 ? 1 : 0);
        EXPECT_EQ(g_flowMode, 0u);
        EXPECT_EQ(g_lastMatchRet, k.ret);
        EXPECT_EQ(g_lastIdentifyRet, k.ret);
        // The debug record and the image-info entry reflect the touch either way.
        EXPECT_EQ(gEnrollDebugInfo.imageInfo.area, k.area);
        EXPECT_EQ(gEnrollDebugInfo.imageInfo.cond, k.cond);
        uint8_t out[2 * 8 + 5] = {};
        ASSERT_EQ(ormel_GetImageInfoBuf(out), 0);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], k.area);
        EXPECT_EQ(out[2], k.quality);
        EXPECT_EQ(out[3], k.cond);
        if (k.ret != 0) {
            EXPECT_EQ(g_lastEnrollTemplate, nullptr) << "refused before a template was built";
        }
    }
}

TEST_F(PressEnrollTest, OtherResultCodesByTheirCauses) {
    // -1: the record at 80 x 64, the matcher at its 96 x 96 (the intake's size rule).
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    uint8_t progress = 0;
    EXPECT_EQ(ormel_NoneSlideEnroll(0, 0, &progress), -1);
    EXPECT_EQ(g_flowMode, 0u);
    ormel_SensorResourceDestroy();

    Start(80, 64);
    Rate(60, 95, 40);
    const std::vector<uint8_t> img = Finger();
    // -2: the enrolment itself refuses (index 3 is not the finger's next slot).
    EXPECT_EQ(Touch(img, 0, 3), -2);
    EXPECT_EQ(SubTpls(0), 0);
    EXPECT_NE(g_lastEnrollTemplate, nullptr) << "the built template stays current";
    // -2: a finger id above 4 is refused by the enrolment.
    EXPECT_EQ(Touch(img, 5, 0), -2);
    // Template building's own code: a flat image the firmware calls good.
    EXPECT_EQ(Touch(std::vector<uint8_t>(cols_ * rows_, 128), 0, 0), -3);
    EXPECT_EQ(SubTpls(0), 0);
    // -5: the non-finger predictor on a flat image.
    ormel_EnrollNonFingerDetect(1);
    {
        LogCapture log;
        EXPECT_EQ(Touch(std::vector<uint8_t>(cols_ * rows_, 250), 0, 0), -5);
        EXPECT_TRUE(log.Has("NOT finger image"));
    }
    ormel_EnrollNonFingerDetect(0);
    // -5: the intake finds no quality (no callback; the computation's memory refused).
    g_pfnImgQualityByFw = nullptr;
    bool sawMinusFive = false;
    for (uint32_t n = 1; n < 20 && !sawMinusFive; ++n) {
        ormel_CancelEnroll(0);
        Send(img);
        XrSafeAllocFailAt(n);
        const int32_t ret = ormel_NoneSlideEnroll(0, 0, &progress);
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        if (!fired) break;
        sawMinusFive = ret == -5;
    }
    EXPECT_TRUE(sawMinusFive);
    EXPECT_EQ(SubTpls(0), 0) << "after the -5";
}

TEST_F(PressEnrollTest, AnAcceptedTouchEnrolsAndReportsProgress) {
    Start(80, 64);
    Rate(60, 95, 40);
    const std::vector<uint8_t> img = Finger();
    ASSERT_EQ(Touch(img, 2, 0), 0);
    EXPECT_EQ(SubTpls(2), 1);
    EXPECT_EQ(progress_, static_cast<uint8_t>(gEnrolledTemplate[2]->enrollReserved & 0xFF));
    ASSERT_NE(g_lastEnrollTemplate, nullptr);
    EXPECT_GT(g_lastEnrollTemplate->nFeatureNum[0] + g_lastEnrollTemplate->nFeatureNum[1], 0);
    EXPECT_EQ(gEnrollDebugInfo.fingerId, 2);
    EXPECT_EQ(gEnrollDebugInfo.enrollIndex, 0);
    EXPECT_EQ(Buffer(g_fp_image_buf->g_fpImageBuf), img) << "the current image stays as delivered";
    // The method is 0: nothing is stored for the pair check.
    EXPECT_EQ(g_enrollImageStore[2].count, 0u);
}

TEST_F(PressEnrollTest, TipsRefusalKeepsTheImageForForcedEnrolment) {
    Start(80, 64);
    Rate(60, 95, 40);
    const std::vector<uint8_t> img = Finger();
    ASSERT_EQ(Touch(img, 0, 0), 0);
    std::memset(g_fp_image_buf->g_forceEnrollBuf, 0, cols_ * rows_);
    const ST_OrmelTemplate* first = g_lastEnrollTemplate;
    LogCapture log;
    EXPECT_EQ(Touch(img, 0, 1), -6) << "the same touch again adds nothing";
    EXPECT_TRUE(log.Has("should move a little!"));
    EXPECT_EQ(SubTpls(0), 1);
    EXPECT_NE(g_lastEnrollTemplate, first) << "the refused touch's template is current";
    EXPECT_EQ(Buffer(g_fp_image_buf->g_forceEnrollBuf), img);
    // With the tips switch off the same touch is enrolled.
    ormel_SetEnrollmentTipsEn(0);
    EXPECT_EQ(Touch(img, 0, 1), 0);
    EXPECT_EQ(SubTpls(0), 2);
}

TEST_F(PressEnrollTest, DuplicateCheckRefusesAnEnrolledFinger) {
    Start(80, 64);
    Rate(60, 95, 40);
    EnrolFinger(0, 6);
    uint8_t type = 0;
    std::vector<uint8_t> data(XrGetTplDataSize(0));
    uint32_t size = static_cast<uint32_t>(data.size());
    ASSERT_EQ(ormel_GetTplData(0, &type, &size, data.data()), 0);  // marks finger 0 valid
    ormel_EnrollmentDuplicateCheckEn(1);
    LogCapture log;
    EXPECT_EQ(Touch(Finger(1), 1, 0), -7);
    EXPECT_TRUE(log.Has("The finger already existence"));
    EXPECT_EQ(SubTpls(1), 0);
    // Another finger is new: the check lets it through.
    fingers::ImpressionDesc d;
    d.rows = static_cast<int>(rows_);
    d.cols = static_cast<int>(cols_);
    d.seed = 25;
    EXPECT_EQ(Touch(fingers::Impression(4, 0, d).pixels, 1, 0), 0);
    EXPECT_TRUE(log.Has("The finger is new, not existence!"));
}

TEST_F(PressEnrollTest, FakeFingerMethodOneKeepsEachAcceptedImage) {
    Start(80, 128);  // 10240 bytes: a slot keeps its first 9216
    Rate(60, 95, 40);
    ormel_SetFakeFingerDetect(1, 0, 1);
    const std::vector<uint8_t> img = Finger();
    ASSERT_EQ(Touch(img, 3, 0), 0);
    ASSERT_EQ(g_enrollImageStore[3].count, 1u);
    EXPECT_EQ(std::memcmp(g_enrollImageStore[3].image[0], img.data(), kXrEnrollStoreSlotBytes), 0);
    // A full finger: the touch is enrolled, not stored.
    g_enrollImageStore[3].count = kXrEnrollStoreSlots;
    ormel_SetEnrollmentTipsEn(0);
    ASSERT_EQ(Touch(Finger(1), 3, 1), 0);
    EXPECT_EQ(SubTpls(3), 2);
    EXPECT_EQ(g_enrollImageStore[3].count, kXrEnrollStoreSlots);
    // Cancel empties the finger's stored images under method 1.
    std::memset(g_enrollImageStore[3].image[95], 9, 16);
    EXPECT_EQ(ormel_CancelEnroll(3), 0);
    EXPECT_EQ(g_enrollImageStore[3].count, 0u);
    EXPECT_EQ(g_enrollImageStore[3].image[95][0], 0);
    EXPECT_EQ(SubTpls(3), 0);
}

TEST_F(PressEnrollTest, CancelEmptiesTheListsForAnyIdAndRefusesIdsAboveFour) {
    Start(80, 64);
    Rate(60, 95, 40);
    ASSERT_EQ(Touch(Finger(), 0, 0), 0);
    ASSERT_NE(g_lastEnrollTemplate, nullptr);
    ormel_SaveEnrollImage(g_fp_image_buf->g_fpImageBuf);
    const uint8_t tpl[4] = {1, 2, 3, 4};
    ormel_SaveImageTpls(tpl, sizeof tpl);
    ASSERT_NE(RescanLast(), 255);
    EXPECT_EQ(ormel_CancelEnroll(5), -2);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    EXPECT_EQ(ormel_GetImageTplNum(), 0);
    EXPECT_EQ(RescanLast(), 255);
    EXPECT_EQ(SubTpls(0), 1) << "finger 0 untouched by a cancel of finger 5";
    EXPECT_EQ(ormel_CancelEnroll(0), 0);
    EXPECT_EQ(SubTpls(0), 0);
}

TEST_F(PressEnrollTest, TipsQueryAnswersForTheCurrentTemplate) {
    Start(80, 64);
    EXPECT_EQ(ormel_EnrollTipsTemplate(1, 0, 1, 40, 80, 0, 10), 0) << "no current template";
    Rate(60, 95, 40);
    ASSERT_EQ(Touch(Finger(), 0, 0), 0);
    // The current template against the slot it was enrolled into: refused.
    EXPECT_NE(ormel_EnrollTipsTemplate(1, 0, 1, 40, 80, 0, 10), 0);
    EXPECT_EQ(ormel_EnrollTipsTemplate(1, 0, 1, 40, 80, 0, 10),
              XrEnrollTipsTemplate(1, g_lastEnrollTemplate, 0, 1, 40, 80, 10));
}

TEST_F(PressEnrollTest, PcVariantCollectsImageAndTemplateBytes) {
    Start(80, 128);
    Rate(60, 95, 40);
    ormel_SetEnrollmentTipsEn(0);
    const std::vector<uint8_t> img = Finger();
    Send(img);
    g_lastMatchRet = -2;
    ASSERT_EQ(ormel_NoneSlideEnroll_PC(), 0);
    EXPECT_EQ(g_ormelConfigInfo->enroll_tips_en, 1u) << "left at 1";
    EXPECT_EQ(g_flowMode, 0u);
    EXPECT_EQ(g_lastMatchRet, -2) << "the variant writes no result";
    ASSERT_EQ(ormel_GetEnrollImageNum(), 1);
    std::vector<uint8_t> kept(img.size());
    ormel_GetEnrollImageBuffOnly(kept.data(), static_cast<uint16_t>(kept.size()), 1);
    EXPECT_EQ(kept, img);
    ASSERT_EQ(ormel_GetImageTplNum(), 1);
    ASSERT_NE(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(ormel_GetImageTplLen(1), static_cast<uint32_t>(XrGetTplSize()));
    std::vector<uint8_t> expected(XrGetTplSize());
    uint32_t offset = 0;
    ASSERT_EQ(XrGetSubTplData(expected.data(), &offset, g_lastEnrollTemplate,
                              static_cast<uint32_t>(expected.size())),
              0);
    std::vector<uint8_t> stored(expected.size());
    ormel_GetImageTplBuffOnly(stored.data(), 1);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 0) << "nothing enrolled";

    // A second touch is collected beside the first. (The variant's overlap
    // refusal compares quick templates, which carry no valid-pixel mask, so
    // the matcher never registers them and the refusal does not come.)
    Send(Finger(3));
    EXPECT_EQ(ormel_NoneSlideEnroll_PC(), 0);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 2);
    EXPECT_EQ(ormel_GetImageTplNum(), 2);
}

TEST_F(PressEnrollTest, PcVariantResultCodes) {
    Start(80, 64);
    Rate(20, 85, 0);  // quality first, and no cond check
    Send(Finger());
    EXPECT_EQ(ormel_NoneSlideEnroll_PC(), -3);
    Rate(30, 85, 0);
    EXPECT_EQ(ormel_NoneSlideEnroll_PC(), -4);
    Rate(30, 90, 0);
    Send(std::vector<uint8_t>(cols_ * rows_, 128));
    EXPECT_EQ(ormel_NoneSlideEnroll_PC(), -1) << "template building failed";
    ormel_EnrollNonFingerDetect(1);
    Send(std::vector<uint8_t>(cols_ * rows_, 250));
    EXPECT_EQ(ormel_NoneSlideEnroll_PC(), -5);
    ormel_EnrollNonFingerDetect(0);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    EXPECT_EQ(ormel_GetImageTplNum(), 0);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr) << "a refused record never becomes current";
    // The intake's failure becomes -10 (here its size rule: the record and
    // the matcher moved to 96 x 96, the buffer set did not).
    ormel_SetFpSensorColsRows(96, 96);
    EXPECT_EQ(ormel_NoneSlideEnroll_PC(), -10);
    EXPECT_EQ(g_flowMode, 0u);
}

TEST_F(PressEnrollTest, AllocationWalkLeavesNoTemplateAndFlowModeZero) {
    // Touch b after touch a, with the duplicate check and the image store on:
    // each refused allocation ends in a clean result, the finger keeps one
    // sub-template unless b was enrolled, and nothing leaks. Cleanup brings
    // back the state before the walk (finger 0 holding touch a).
    Start(80, 64);
    Rate(60, 95, 40);
    ormel_EnrollmentDuplicateCheckEn(1);
    ormel_SetFakeFingerDetect(1, 0, 1);
    ormel_SetBadPixBitRef(2);  // the intake's repair allocates too
    const std::vector<uint8_t> a = Finger(0), b = Finger(5);
    std::set<int32_t> seen;
    auto enrolA = [&] {
        ormel_CancelEnroll(0);
        ASSERT_EQ(Touch(a, 0, 0), 0);
        ASSERT_EQ(g_enrollImageStore[0].count, 1u);
    };
    enrolA();
    ASSERT_EQ(Touch(b, 0, 1), 0) << "b enrols when nothing is refused";
    enrolA();
    const int allocations = WalkAllocFailures(
        [&] {
            const int32_t ret = Touch(b, 0, 1);
            EXPECT_EQ(g_flowMode, 0u);
            EXPECT_EQ(g_lastMatchRet, ret);
            EXPECT_EQ(SubTpls(0), ret == 0 ? 2 : 1) << "a refused touch leaves the finger as it was";
            EXPECT_EQ(g_enrollImageStore[0].count, static_cast<uint32_t>(SubTpls(0)));
            seen.insert(ret);
            return ret;
        },
        [](int32_t) { return true; },  // a refused copy into a list may still end in 0
        [&](int32_t) { enrolA(); });
    EXPECT_GT(allocations, 0);
    // No memory for the record or inside template building (-1), a failed
    // repair or enrolment (-2), and runs whose refusal was absorbed (0).
    EXPECT_TRUE(seen.count(-1) && seen.count(-2) && seen.count(0));
    ormel_CancelEnroll(0);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
}

TEST_F(PressEnrollTest, PcVariantAllocationWalkKeepsTheListsInStep) {
    Start(80, 64);
    Rate(60, 95, 40);
    WalkAllocFailures(
        [&] {
            Send(Finger());
            const int32_t ret = ormel_NoneSlideEnroll_PC();
            EXPECT_EQ(g_flowMode, 0u);
            EXPECT_EQ(ormel_GetEnrollImageNum(), ret == 0 ? 1 : 0);
            EXPECT_EQ(ormel_GetImageTplNum(), ret == 0 ? 1 : 0);
            return ret;
        },
        [](int32_t) { return true; }, [&](int32_t) { ormel_CancelEnroll(0); });
}

// Twelve accepted touches of one synthetic finger, marked valid by the
// host's read of the stored data; a new impression then matches it.
class PressEnrollEndToEnd : public PressEnrollTest,
                            public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PressEnrollEndToEnd, TwelveTouchesOfASyntheticFinger) {
    const auto [cols, rows] = GetParam();
    Start(static_cast<uint8_t>(cols), static_cast<uint8_t>(rows));
    const int used = EnrolFinger(1, 12);
    EXPECT_LT(used, 24);
    EXPECT_EQ(SubTpls(1), 12);
    uint8_t type = 0;
    uint32_t size = XrGetTplDataSize(1);
    std::vector<uint8_t> data(size);
    ASSERT_EQ(ormel_GetTplData(1, &type, &size, data.data()), 0);
    EXPECT_EQ(type, 'y');
    EXPECT_EQ(gEnrolledTemplate[1]->validFlg, 1);
    // A later impression of the same finger is found; another finger is not.
    for (const auto& [finger, expectMatch] : {std::pair{1, true}, std::pair{4, false}}) {
        fingers::ImpressionDesc d;
        d.rows = rows;
        d.cols = cols;
        d.seed = 25;
        std::vector<uint8_t> probe = fingers::Impression(finger, 40, d).pixels;
        ST_OrmelTemplate* t = XrCreateSubTemplate();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(XrGetTemplate(probe.data(), t, nullptr), 0);
        g_flowMode = 2;
        uint16_t found = 255, update = 0;
        float H[kXrHMatrixLen] = {};
        const int32_t ret = XrVerifyByTemplate(t, &found, &update, H);
        g_flowMode = 0;
        XrReleaseSubTemplate(t);
        EXPECT_EQ(ret == 0, expectMatch) << "finger " << finger;
        if (expectMatch) {
            EXPECT_EQ(found, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PressEnrollEndToEnd, ::testing::Values(std::pair{80, 128}, std::pair{96, 96}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace xrtest

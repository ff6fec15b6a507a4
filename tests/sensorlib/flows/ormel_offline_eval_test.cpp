// Offline evaluation on images: both image enrolments, both image
// identifications and the image-and-template call, by result cause, on the
// synthetic fingers at 80 x 128. Quality records come from the fixture's
// firmware answer where a test needs a given quality, area or cond.
#include "sensorlib/flows/ormel_offline_eval.h"

#include "sensorlib/assess/xr_abnormal_image.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "tests/sensorlib/flows/identify_fixture.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace xrtest {
namespace {

class OfflineEvalTest : public IdentifyTest {
  protected:
    void SetUp() override {
        IdentifyTest::SetUp();
        Start(80, 128);
        cfg()->enroll_tips_en = 0;
        cfg()->duplicate_check_en = 0;
        UseFirmwareQuality();
        fw_answer = FwAnswer{0, 60, 95, 40, 10};  // quality, area, cond, contrast: passes every threshold
        ormel_ResetFrrFarEnrollIndex();           // process-wide, as the abnormal count
        g_abnormalImageCnt = 0;
    }
    void TearDown() override {
        DropMatcherSamples();
        IdentifyTest::TearDown();
    }
    static ST_OrmelConfigInfo* cfg() { return g_ormelConfigInfo; }
    static uint16_t Count(uint8_t f) { return gEnrolledTemplate[f]->currentSubtemplatesNum; }
    std::vector<uint8_t> Current() const {
        const uint8_t* p = g_fp_image_buf->g_fpImageBuf;
        return std::vector<uint8_t>(p, p + cols_ * rows_);
    }
    // Finger 0 from impressions 0..n-1 of synthetic finger 1, marked valid.
    void EnrolFingerZero(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(ormel_Enroll_frr_far(Imp(1, i).data()), 0) << i;
        MarkValid(0);
    }
};

TEST_F(OfflineEvalTest, TenImagesEnrolFingerZeroWithIndexesZeroToNine) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(gFrrFarEnrollIndex, static_cast<uint32_t>(i));
        ASSERT_EQ(ormel_Enroll_frr_far(Imp(1, i).data()), 0) << i;
        EXPECT_EQ(g_flowMode, 0u);
    }
    EXPECT_EQ(gFrrFarEnrollIndex, 10u);
    EXPECT_EQ(Count(0), 10);
    // A refusal does not advance the index; deleting the finger resets it.
    fw_answer.quality = 10;
    EXPECT_EQ(ormel_Enroll_frr_far(Imp(1, 10).data()), -3);
    EXPECT_EQ(gFrrFarEnrollIndex, 10u);
    ormel_DeleteFingerTemplate();
    EXPECT_EQ(gFrrFarEnrollIndex, 0u);
    EXPECT_EQ(Count(0), 0);
}

TEST_F(OfflineEvalTest, EnrolResultsByCause) {
    const std::vector<uint8_t> img = Imp(1, 0);
    const std::vector<uint8_t> flat(img.size(), 128);
    struct Case {
        const char* what;
        FwAnswer fw;
        const std::vector<uint8_t>* image;
        int32_t ret;
    };
    const Case cases[] = {
        {"quality below 30", {0, 29, 95, 40, 10}, &img, -3},
        {"quality at 30 passes, area below 90", {0, 30, 89, 40, 10}, &img, -4},
        {"a callback quality of 0 is not a finger only when computed", {0, 0, 95, 40, 10}, &img, -3},
        {"no features in a flat image", {0, 60, 95, 40, 10}, &flat, -3},
    };
    for (const Case& c : cases) {
        fw_answer = c.fw;
        EXPECT_EQ(ormel_Enroll_frr_far(c.image->data()), c.ret) << c.what;
        EXPECT_EQ(gLastImageQuality.quality, c.fw.quality) << c.what;
        EXPECT_EQ(Count(0), 0) << c.what;
    }
    EXPECT_EQ(ormel_Enroll_frr_far(nullptr), -1);
    // A callback answer that does not count: the record is computed, and a
    // flat image has no usable quality.
    fw_answer = FwAnswer{-1, 60, 95, 40, 10};
    EXPECT_EQ(ormel_Enroll_frr_far(flat.data()), -5);
    // Sizes that disagree: nothing copied.
    cfg()->rows = 64;
    EXPECT_EQ(ormel_Enroll_frr_far(img.data()), -1);
    EXPECT_EQ(g_flowMode, 0u);
}

TEST_F(OfflineEvalTest, TipsRefusalKeepsTheTemplateAndTheImageForForcedEnrolment) {
    const std::vector<uint8_t> img = Imp(1, 0);
    ASSERT_EQ(ormel_Enroll_frr_far(img.data()), 0);
    cfg()->enroll_tips_en = 1;
    const ST_OrmelTemplate* before = g_lastEnrollTemplate;
    EXPECT_EQ(ormel_Enroll_frr_far(img.data()), -6);  // the same touch adds nothing
    EXPECT_NE(g_lastEnrollTemplate, before);          // the refused touch's template is current
    EXPECT_EQ(
        std::vector<uint8_t>(g_fp_image_buf->g_forceEnrollBuf, g_fp_image_buf->g_forceEnrollBuf + img.size()),
        img);
    EXPECT_EQ(gFrrFarEnrollIndex, 1u);
    EXPECT_EQ(Count(0), 1);
}

TEST_F(OfflineEvalTest, DuplicateRefusalNamesFingerZero) {
    EnrolFingerZero(3);
    cfg()->duplicate_check_en = 1;
    // A second finger enrolled through the same call: it is finger 0 again.
    ormel_ResetFrrFarEnrollIndex();
    ASSERT_EQ(XrDeleteFingerTemplate(1), 0);
    LogCapture log;
    EXPECT_EQ(ormel_Enroll_frr_far(Imp(1, 3).data()), -7);
    EXPECT_TRUE(log.Has("The finger(0) already existence, enroll failed!, ret = -7"));
    EXPECT_EQ(Count(0), 3);
}

TEST_F(OfflineEvalTest, EnrolByImageChecksDuplicatesBeforeTipsAndFillsTheDebugRecord) {
    const std::vector<uint8_t> img = Imp(1, 0);
    ASSERT_EQ(ormel_EnrollByImage(2, 0, img.data()), 0);
    MarkValid(2);
    EXPECT_EQ(gEnrollDebugInfo.fingerId, 2);
    EXPECT_EQ(gEnrollDebugInfo.enrollIndex, 0);
    EXPECT_EQ(gEnrollDebugInfo.enrollRet, 0);
    EXPECT_EQ(gEnrollDebugInfo.failed, 0);
    EXPECT_EQ(gEnrollDebugInfo.subTplsNum, 1);
    EXPECT_EQ(gEnrollDebugInfo.imageInfo.area, 95);
    EXPECT_EQ(gEnrollDebugInfo.maxNum, static_cast<uint8_t>(gFeatureMaxNum));
    EXPECT_EQ(gFrrFarEnrollIndex, 0u);  // no index counted
    // The same touch again as index 1 with both checks on: the duplicate
    // check comes first here, the tips check first in ormel_Enroll_frr_far.
    cfg()->enroll_tips_en = 1;
    cfg()->duplicate_check_en = 1;
    EXPECT_EQ(ormel_EnrollByImage(2, 1, img.data()), -7);
    EXPECT_EQ(gEnrollDebugInfo.enrollRet, -7);
    EXPECT_EQ(gEnrollDebugInfo.failed, 1);
    EXPECT_EQ(Count(2), 1);
    cfg()->duplicate_check_en = 0;
    ASSERT_EQ(ormel_Enroll_frr_far(img.data()), 0);  // finger 0, index 0
    cfg()->duplicate_check_en = 1;
    EXPECT_EQ(ormel_Enroll_frr_far(img.data()), -6);  // finger 2 would match, but tips come first
    // Quality 0 from the callback is no finger here (the callback's answer is
    // tested too); a null image leaves the record all 0xFF.
    fw_answer.quality = 0;
    EXPECT_EQ(ormel_EnrollByImage(3, 0, img.data()), -5);
    EXPECT_EQ(gEnrollDebugInfo.enrollRet, -5);
    EXPECT_EQ(gEnrollDebugInfo.subTplsNum, 0);
    EXPECT_EQ(ormel_EnrollByImage(3, 0, nullptr), -1);
    EXPECT_EQ(gEnrollDebugInfo.fingerId, 0xFF);
    EXPECT_EQ(gEnrollDebugInfo.imageInfo.area, 0xFF);
    // An id above 4: refused by the enrolment, subTplsNum 0.
    fw_answer.quality = 60;
    cfg()->duplicate_check_en = 0;
    cfg()->enroll_tips_en = 0;
    EXPECT_EQ(ormel_EnrollByImage(5, 0, Imp(1, 4).data()), -2);
    EXPECT_EQ(gEnrollDebugInfo.subTplsNum, 0);
}

TEST_F(OfflineEvalTest, IdentifyResultsByCause) {
    EnrolFingerZero(4);
    const std::vector<uint8_t> genuine = Imp(1, 5), impostor = Imp(6, 0);
    EXPECT_EQ(ormel_Identify_frr_far(genuine.data()), 0);
    EXPECT_EQ(g_lastMatchRet, 0);
    EXPECT_EQ(g_lastIdentifyRet, 0);
    EXPECT_EQ(ormel_GetVerifyFingerId(), 0u);
    EXPECT_EQ(g_flowMode, 0u);
    // The matched image lies in both reserve buffers.
    const std::vector<uint8_t> cur = Current();
    EXPECT_TRUE(std::equal(cur.begin(), cur.end(), g_fp_image_buf->g_fpImageBufReserve1));
    EXPECT_TRUE(std::equal(cur.begin(), cur.end(), g_fp_image_buf->g_fpImageBufReserve2));
    EXPECT_EQ(ormel_Identify_frr_far(impostor.data()), -2);
    EXPECT_EQ(g_lastMatchRet, -2);
    struct Case {
        FwAnswer fw;
        int32_t ret;
    };
    // Verify thresholds: quality 30, area 30 (a value at the threshold passes).
    const Case cases[] = {{{0, 29, 95, 40, 10}, -3},
                          {{0, 30, 29, 40, 10}, -4},
                          {{0, 60, 0, 40, 10}, -5},
                          {{0, 0, 95, 40, 10}, -5},
                          {{0, 30, 30, 40, 10}, 0}};
    for (const Case& c : cases) {
        fw_answer = c.fw;
        EXPECT_EQ(ormel_Identify_frr_far(genuine.data()), c.ret)
            << int(c.fw.quality) << " " << int(c.fw.area);
        EXPECT_EQ(g_lastMatchRet, c.ret);
    }
    EXPECT_EQ(ormel_Identify_frr_far(nullptr), -1);
    EXPECT_EQ(g_lastMatchRet, -1);
}

TEST_F(OfflineEvalTest, FiveAbnormalImagesInARowRestoreTheVerifyFarLevel) {
    EnrolFingerZero(2);
    cfg()->abnormal_img_detect_mode = 1;
    // On model 10 a frame bright all over (220, every pixel valid) shows a bright band.
    g_sensorModelIndex = 10;
    const std::vector<uint8_t> bright(80 * 128, 220);
    ASSERT_EQ(XrAbnormalImgDetect(bright.data(), 128, 80), 2);
    ASSERT_EQ(g_sensor_infor.adjust_match_en, 1);
    const uint8_t level = g_sensor_infor.far_level;
    gAutoMatchLevel.recallEn = 1;
    for (uint32_t i = 1; i <= 4; ++i) {
        ormel_Identify_frr_far(bright.data());
        EXPECT_EQ(g_abnormalImageCnt, i);
        EXPECT_EQ(gAutoMatchLevel.recallEn, 1);
    }
    ormel_Identify_frr_far(bright.data());
    EXPECT_EQ(g_abnormalImageCnt, 0u);  // restored and counted afresh
    EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
    EXPECT_EQ(g_sensor_infor.far_level, gAutoMatchLevel.verifyFarLevelHigh);
    // The image-by-host call keeps counting: every further one restores again.
    g_sensor_infor.far_level = level;
    gAutoMatchLevel.recallEn = 1;
    g_abnormalImageCnt = 4;
    uint8_t f = 0, u = 0;
    ormel_IdentifyByImage(bright.data(), 2, &f, &u);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
    gAutoMatchLevel.recallEn = 1;
    ormel_IdentifyByImage(bright.data(), 2, &f, &u);
    EXPECT_EQ(g_abnormalImageCnt, 6u);
    EXPECT_EQ(gAutoMatchLevel.recallEn, 0);
    // A normal image sets the count to 0.
    ormel_Identify_frr_far(Imp(1, 5).data());
    EXPECT_EQ(g_abnormalImageCnt, 0u);
}

TEST_F(OfflineEvalTest, ForceIdentifyMatchesAPoorImageAndExplainsAFailureWithTheConfiguredThresholds) {
    EnrolFingerZero(4);
    ASSERT_EQ(cfg()->force_identify_en, 1);
    fw_answer.quality = 10;  // below the verify quality threshold 30
    uint8_t finger = 0, update = 0;
    EXPECT_EQ(ormel_IdentifyByImage(Imp(1, 5).data(), 2, &finger, &update), 0);  // matched anyway
    EXPECT_EQ(finger, 0);
    EXPECT_EQ(ormel_IdentifyByImage(Imp(6, 0).data(), 2, &finger, &update), -3);  // no match, explained
    EXPECT_EQ(finger, 255);
    EXPECT_EQ(g_lastMatchRet, -3);
    struct Case {
        FwAnswer fw;
        int32_t ret;
    };
    // Impostor image: cond first, then area with quality, quality, area.
    const Case cases[] = {{{0, 60, 95, 29, 10}, -5},
                          {{0, 10, 20, 40, 10}, -4},
                          {{0, 60, 20, 40, 10}, -4},
                          {{0, 60, 95, 40, 10}, -2}};
    for (const Case& c : cases) {
        fw_answer = c.fw;
        EXPECT_EQ(ormel_IdentifyByImage(Imp(6, 0).data(), 2, &finger, &update), c.ret);
    }
    // Without force-identify the capture thresholds hold: no match is tried.
    cfg()->force_identify_en = 0;
    fw_answer = FwAnswer{0, 10, 95, 40, 10};
    EXPECT_EQ(ormel_IdentifyByImage(Imp(1, 5).data(), 2, &finger, &update), -3);
}

TEST_F(OfflineEvalTest, IdentifyByImageWithANullArgumentWritesNothing) {
    g_lastMatchRet = 77;
    uint8_t finger = 9, update = 9;
    const std::vector<uint8_t> img = Imp(1, 0);
    EXPECT_EQ(ormel_IdentifyByImage(img.data(), 2, &finger, nullptr), -1);
    EXPECT_EQ(ormel_IdentifyByImage(img.data(), 2, nullptr, &update), -1);
    EXPECT_EQ(ormel_IdentifyByImage(nullptr, 2, &finger, &update), -1);
    EXPECT_EQ(g_lastMatchRet, 77);
    EXPECT_EQ(finger, 9);
    EXPECT_EQ(update, 9);
}

TEST_F(OfflineEvalTest, ImageAndTemplateComeFromTheCurrentImage) {
    const std::vector<uint8_t> img = Imp(1, 0);
    Send(img);
    std::vector<uint8_t> out(img.size()), tpl(65536);
    uint32_t size = static_cast<uint32_t>(tpl.size());
    gOfflineMode = 0;
    ASSERT_EQ(ormel_GetFpImageAndTpl(0, out.data(), tpl.data(), &size), 0);
    EXPECT_EQ(out, img);
    EXPECT_EQ(Current(), img);  // the template was built on the algorithm copy
    EXPECT_EQ(gOfflineMode, 1);
    EXPECT_EQ(tpl[0] | tpl[1] << 8, 485);
    // The written template is what an identification from bytes reads.
    ASSERT_EQ(ormel_EnrollFrrFarByTpl(1, 0, tpl.data(), static_cast<uint16_t>(size)), 0);
    // Capacity one below: refused.
    uint32_t small = size - 1;
    EXPECT_EQ(ormel_GetFpImageAndTpl(0, out.data(), tpl.data(), &small), -1);
    EXPECT_EQ(small, size - 1);
    // Thresholds by mode: quality 25 fails the enrol check but passes mode 2's 0.
    struct Case {
        uint8_t mode;
        FwAnswer fw;
        int32_t ret;
    };
    const Case cases[] = {{0, {0, 25, 95, 40, 10}, -3}, {0, {0, 60, 85, 40, 10}, -4},
                          {1, {0, 29, 95, 40, 10}, -3}, {1, {0, 60, 29, 40, 10}, -4},
                          {1, {0, 30, 30, 40, 10}, 0},  {2, {0, 1, 1, 40, 10}, 0},
                          {2, {0, 0, 1, 40, 10}, -5}};
    for (const Case& c : cases) {
        fw_answer = c.fw;
        uint32_t cap = static_cast<uint32_t>(tpl.size());
        EXPECT_EQ(ormel_GetFpImageAndTpl(c.mode, out.data(), tpl.data(), &cap), c.ret) << int(c.mode);
        EXPECT_EQ(g_flowMode, 0u);
    }
    EXPECT_EQ(ormel_GetFpImageAndTpl(0, nullptr, tpl.data(), &size), -1);
    EXPECT_EQ(ormel_GetFpImageAndTpl(0, out.data(), nullptr, &size), -1);
    EXPECT_EQ(ormel_GetFpImageAndTpl(0, out.data(), tpl.data(), nullptr), -1);
}

// A template build makes thousands of allocations, and the matcher completes
// some steps without a block it could not get; so the walk refuses each of the
// first allocations (the operations' own records and work image among them)
// and a spread of later ones, and checks only that every block comes back.
template <typename Op, typename Cleanup>
void RefuseAllocations(Op op, Cleanup cleanup) {
    const int64_t before = XrSafeAllocLiveBlocks();
    std::vector<uint32_t> at;
    for (uint32_t n = 1; n <= 40; ++n) at.push_back(n);
    for (uint32_t n = 60; n < 20000; n = n * 3 / 2) at.push_back(n);
    for (uint32_t n : at) {
        XrSafeAllocFailAt(n);
        const int32_t r = op();
        XrSafeAllocFailAt(0);
        cleanup(r);
        EXPECT_EQ(XrSafeAllocLiveBlocks(), before) << "allocation " << n << " refused, result " << r;
    }
}

TEST_F(OfflineEvalTest, NoBlockOutlivesAnImageOperationWhenMemoryRunsOut) {
    EnrolFingerZero(2);
    const std::vector<uint8_t> img = Imp(1, 3);
    XrReleaseSubTemplate(g_lastEnrollTemplate);
    g_lastEnrollTemplate = nullptr;
    DropMatcherSamples();
    RefuseAllocations([&] { return ormel_Identify_frr_far(img.data()); },
                      [](int32_t) { DropMatcherSamples(); });
    std::vector<uint8_t> out(img.size()), tpl(65536);
    Send(img);
    RefuseAllocations(
        [&] {
            uint32_t cap = static_cast<uint32_t>(tpl.size());
            return ormel_GetFpImageAndTpl(1, out.data(), tpl.data(), &cap);
        },
        [](int32_t) {});
    uint8_t finger = 0;
    RefuseAllocations(
        [&] {
            uint8_t update = 0;
            return ormel_IdentifyByImage(img.data(), 2, &finger, &update);
        },
        [](int32_t) { DropMatcherSamples(); });
    ormel_DeleteFingerTemplate();  // finger 0 empty: an accepted touch is its only slot
    RefuseAllocations([&] { return ormel_Enroll_frr_far(img.data()); },
                      [](int32_t r) {
                          // An accepted touch stays in finger 0 and as the current template.
                          if (r == 0) {
                              XrDeleteFingerTemplate(0);
                              ormel_ResetFrrFarEnrollIndex();
                          }
                          XrReleaseSubTemplate(g_lastEnrollTemplate);
                          g_lastEnrollTemplate = nullptr;
                          DropMatcherSamples();
                      });
}

}  // namespace
}  // namespace xrtest

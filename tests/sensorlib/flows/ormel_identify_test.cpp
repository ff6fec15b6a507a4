// Press identification: each result code by its cause, the final reason of a
// failure with force-identify 0 and 1, rescan counts, the capture stages, the
// move check, the result callback, the fake-finger and optimisation rules,
// the accessors, deletion, the update's small-area rule and an allocation
// walk. Quality records come from the firmware-quality callback, so a case
// chooses quality, area and cond; images are synthetic impressions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sensorlib/assess/xr_abnormal_image.h"
#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "sensorlib/predict/xr_predict.h"
#include "sensorlib/sensor/ormel_optimize_identify.h"
#include "tests/sensorlib/flows/identify_fixture.h"

namespace {

using xrtest::IdentifyTest;

constexpr uint8_t kCols = 80, kRows = 64;

class PressIdentifyTest : public IdentifyTest {
  protected:
    void SetUp() override {
        IdentifyTest::SetUp();
        Start(kCols, kRows);
    }
};

TEST_F(PressIdentifyTest, NullOutsAndDisagreeingSizes) {
    uint8_t f = 7, u = 7;
    EXPECT_EQ(ormel_Identify(nullptr, &u), -1);
    EXPECT_EQ(ormel_Identify(&f, nullptr), -1);
    EXPECT_EQ(ormel_NoneSlideIdentify(nullptr, &u), -1);
    // The record changes size after init: the buffer set is the old size.
    Send(Imp(1, 0));
    ormel_SetFpSensorColsRows(96, 96);
    xrtest::LogCapture log;
    EXPECT_EQ(ormel_Identify(&f, &u), -1);
    EXPECT_EQ(f, 255);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(g_flowMode, 0u);
    EXPECT_TRUE(log.Has("image sizes differ"));
    EXPECT_EQ(RescanLast(), 255) << "nothing taken in";
    // No resources at all.
    ormel_SensorResourceDestroy();
    f = u = 7;
    EXPECT_EQ(ormel_Identify(&f, &u), -1);
    EXPECT_EQ(f, 255);
    EXPECT_EQ(g_lastIdentifyRet, -2);
    EXPECT_EQ(ormel_UpdateTemplate(1, &f), -1);
    EXPECT_EQ(ormel_DelFinger(0), 0) << "nothing to empty";
}

// Every failure code by its cause, one capture each (rescan count 1), before
// and after the final reason: the code the loop ends with shows in its log
// line, the result is what the final reason makes of it.
TEST_F(PressIdentifyTest, ResultCodesByCause) {
    EnrolByTemplate(1, 0, 4);
    struct Case {
        const char* name;
        uint8_t force, quality, area, cond;
        int finger;  // synthetic finger shown; 0 a flat image
        const char* logged;
        int32_t want;
    } cases[] = {
        {"match", 1, 60, 80, 40, 1, "identify success!", 0},
        {"no match", 1, 60, 80, 40, 7, "identify fail! XrVerifyByTemplate() = -1, error, ret = -2", -2},
        {"quality below, force 0", 0, 20, 80, 40, 7, "quality is too low, ret = -3", -3},
        {"area below, force 0", 0, 60, 20, 40, 7, "area is too small, ret = -4", -4},
        {"too wet", 1, 60, 80, 10, 7, "identify fail!", -5},
        {"no features", 1, 60, 80, 40, 0, "XrGetTemplate() = -3", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg().image_rescan_cnt = 1;
        Cfg().force_identify_en = c.force;
        SetFw(c.quality, c.area, c.cond);
        Send(c.finger == 0 ? std::vector<uint8_t>(kCols * kRows, 128) : Imp(c.finger, 20));
        xrtest::LogCapture log;
        uint8_t f = 9, u = 9;
        EXPECT_EQ(Identify(&f, &u), c.want);
        EXPECT_TRUE(log.Has(c.logged));
        EXPECT_EQ(f, c.want == 0 ? 0 : 255);
        if (c.want != 0) {
            EXPECT_EQ(u, 0);
        }
        EXPECT_EQ(g_flowMode, 0u);
        EXPECT_EQ(g_lastIdentifyRet, -2);
        EXPECT_EQ(g_lastMatchRet, c.want);
        EXPECT_EQ(ormel_GetEnrollImageNum(), 0) << "enrolment-image list emptied";
    }
}

// Intake failures end the loop and are never replaced by the final reason.
uint8_t ShrinkSizeOnStatus() {
    ormel_SetFpSensorColsRows(kCols, kRows - 1);
    return 1;
}
uint8_t FingerOff() { return 0; }

TEST_F(PressIdentifyTest, FingerOffAndIntakeFailure) {
    SetFw(60, 80, 10);  // cond below: a replaced result would read -5
    Send(Imp(1, 0));
    g_pfnFingerStatus = FingerOff;
    {
        xrtest::LogCapture log;
        EXPECT_EQ(Identify(), -5) << "finger off (-2) replaced: cond 10 < 30";
        EXPECT_TRUE(log.Has("fail to get image, finger off, ret = -2"));
    }
    SetFw(60, 80, 40);
    EXPECT_EQ(Identify(), -2);
    // The intake refuses the second capture (sizes now differ): -8, kept
    // although cond and area would make a final reason.
    SetFw(60, 10, 10);
    Cfg().rescan_overlap_area_thr = 99;
    g_pfnFingerStatus = ShrinkSizeOnStatus;
    {
        xrtest::LogCapture log;
        EXPECT_EQ(Identify(), -8);
        EXPECT_TRUE(log.Has("finger move too fast, ret = -8"));
    }
    EXPECT_EQ(g_flowMode, 0u);
    ormel_SetFpSensorColsRows(kCols, kRows);
}

// Exit step 2 with force-identify 0 and 1: the configured thresholds decide,
// whatever the capture checks used. Thresholds 30 / 30 / 30, one capture.
TEST_F(PressIdentifyTest, FinalReasonTable) {
    struct Case {
        uint8_t quality, area, cond;
        int32_t want;
    } cases[] = {
        {60, 80, 29, -5},  // cond below first
        {20, 80, 29, -5}, {20, 80, 40, -3}, {20, 20, 40, -4},
        {60, 20, 40, -4}, {60, 80, 40, -2}, {30, 30, 30, -2},  // equal to a threshold passes
        {29, 30, 30, -3}, {30, 29, 30, -4},
    };
    for (uint8_t force : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "force " << int(force) << " q" << int(c.quality) << " a"
                                              << int(c.area) << " c" << int(c.cond));
            Cfg().image_rescan_cnt = 1;
            Cfg().force_identify_en = force;
            SetFw(c.quality, c.area, c.cond);
            Send(Imp(3, 0));
            EXPECT_EQ(Identify(), c.want);
        }
    }
}

// Records g_flowMode at each finger-status call (the start of a capture).
std::vector<uint32_t> modes_at_status;
uint8_t StatusRecordingMode() {
    modes_at_status.push_back(g_flowMode);
    return xrtest::FixtureFingerStatus();
}

TEST_F(PressIdentifyTest, RescanCountsAndStages) {
    SetFw(60, 80, 40);
    Cfg().rescan_overlap_area_thr = 99;  // overlap rule off
    for (uint8_t rescan : {1, 2, 3}) {
        SCOPED_TRACE(int(rescan));
        Cfg().image_rescan_cnt = rescan;
        FeedCaptures({Imp(4, 0), Imp(5, 0), Imp(6, 0), Imp(7, 0)});
        modes_at_status.clear();
        g_pfnFingerStatus = StatusRecordingMode;
        EXPECT_EQ(Identify(), -2);
        EXPECT_EQ(xrtest::capture_feed.calls, rescan - 1) << "captures = rescan count";
        std::vector<uint32_t> want = {5, 4};
        want.resize(rescan - 1);
        EXPECT_EQ(modes_at_status, want);
        EXPECT_EQ(RescanLast(), rescan - 1) << "one rescan node per capture";
        EXPECT_EQ(Cfg().interrupt_mode, 0);
    }
}

TEST_F(PressIdentifyTest, InterruptModeZeroDuringRescansRestoredOnExit) {
    SetFw(60, 80, 40);
    Cfg().interrupt_mode = 3;
    Cfg().rescan_overlap_area_thr = 99;
    FeedCaptures({Imp(4, 0), Imp(5, 0)});
    modes_at_status.clear();
    static uint8_t seen_interrupt = 99;
    g_pfnFingerStatus = [] {
        seen_interrupt = g_ormelConfigInfo->interrupt_mode;
        return xrtest::FixtureFingerStatus();
    };
    EXPECT_EQ(Identify(), -2);
    EXPECT_EQ(seen_interrupt, 0);
    EXPECT_EQ(Cfg().interrupt_mode, 3);
}

// The move check compares the first and the last image of the enrolment-image
// list, so it can reject only from the third capture on.
TEST_F(PressIdentifyTest, MoveCheckNeedsThreeImages) {
    SetFw(60, 80, 40);
    Cfg().rescan_overlap_area_thr = 99;
    const std::vector<uint8_t> still = Imp(4, 0);
    for (uint8_t rescan : {2, 3}) {
        SCOPED_TRACE(int(rescan));
        Cfg().image_rescan_cnt = rescan;
        FeedCaptures({still, still, still});
        xrtest::LogCapture log;
        EXPECT_EQ(Identify(), -2);
        EXPECT_EQ(log.Has("finger not move, end. ret = -11"), rescan == 3);
    }
    // Directly: two images never count as still; three equal ones do, three
    // with a moved last one do not.
    ormel_DestroyEnrollImage();
    ormel_SaveEnrollImage(still.data());
    ormel_SaveEnrollImage(still.data());
    EXPECT_EQ(ormel_CheckIdentifyImageMove(), 0);
    ormel_SaveEnrollImage(still.data());
    EXPECT_EQ(ormel_CheckIdentifyImageMove(), 1);
    ormel_SaveEnrollImage(Imp(9, 3).data());
    EXPECT_EQ(ormel_CheckIdentifyImageMove(), 0);
    ormel_DestroyEnrollImage();
    // Force-identify 2 takes no enrolment-image copy and runs no move check.
    Cfg().force_identify_en = 2;
    Cfg().image_rescan_cnt = 3;
    FeedCaptures({still, still, still});
    xrtest::LogCapture log;
    EXPECT_EQ(Identify(), -2);
    EXPECT_FALSE(log.Has("finger not move"));
    EXPECT_FALSE(log.Has("finger has moved"));
}

TEST_F(PressIdentifyTest, OverlapRuleRejectsTheLastCapture) {
    SetFw(60, 80, 40);
    const std::vector<uint8_t> img = Imp(4, 0);
    FeedCaptures({img, img});
    xrtest::LogCapture log;
    EXPECT_EQ(Identify(), -2) << "-9 is turned into the final reason";
    EXPECT_TRUE(log.Has("tpl overlap..identify fail! XrVerifyByTemplate() = -1, ret = -9"));
    // Normal-image count threshold 2: the failed first capture and the
    // well-covered overlapping second one reach it before the last capture.
    Cfg().normal_image_rescan_cnt = 2;
    Cfg().area_thr = 70;
    Cfg().image_rescan_cnt = 3;
    FeedCaptures({img, img, img});
    xrtest::LogCapture log2;
    EXPECT_EQ(Identify(), -2);
    EXPECT_TRUE(log2.Has("normalImageCnt = 2, normalImageThr = 2, ret = -9"));
    EXPECT_EQ(xrtest::capture_feed.calls, 1);
}

// The overlap rule counts a rejected capture as normal only when its area is
// above the normal-image area threshold. Two captures of one image (the
// second overlaps the first), area 80: against 79 the failed first capture
// and the rejected second reach the count 2; against 80 neither counts, so
// even a count threshold of 1 is not reached and the rule ends on the last
// capture.
TEST_F(PressIdentifyTest, OverlapRuleCountsOnlyAreasAboveTheThreshold) {
    const std::vector<uint8_t> img = Imp(4, 0);
    const struct {
        uint8_t areaThr;
        uint8_t normalThr;
        const char* line;
    } cases[] = {
        {79, 2, "tpl overlap..identify fail! normalImageCnt = 2, normalImageThr = 2, ret = -9"},
        {80, 1, "tpl overlap..identify fail! XrVerifyByTemplate() = -1, ret = -9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.areaThr));
        SetFw(60, 80, 40);
        Cfg().normal_image_rescan_cnt = c.normalThr;
        Cfg().area_thr = c.areaThr;
        Cfg().image_rescan_cnt = 2;
        FeedCaptures({img, img});
        xrtest::LogCapture log;
        EXPECT_EQ(Identify(), -2);
        EXPECT_TRUE(log.Has(c.line));
        EXPECT_EQ(xrtest::capture_feed.calls, 1);
        DropMatcherSamples();
    }
}

// The overlap rule runs for thresholds up to 98; 99 switches it off. Two
// captures of one image overlap fully (100 %).
TEST_F(PressIdentifyTest, OverlapThresholdNinetyNineSwitchesTheRuleOff) {
    const std::vector<uint8_t> img = Imp(4, 0);
    for (uint8_t thr : {98, 99}) {
        SCOPED_TRACE(int(thr));
        SetFw(60, 80, 40);
        Cfg().rescan_overlap_area_thr = thr;
        Cfg().image_rescan_cnt = 2;
        FeedCaptures({img, img});
        xrtest::LogCapture log;
        EXPECT_EQ(Identify(), -2);
        EXPECT_EQ(log.Has("tpl overlap..identify fail! XrVerifyByTemplate() = -1, ret = -9"), thr == 98);
        DropMatcherSamples();
    }
}

// With the automatic level on, the fifth abnormal capture in a row restores
// the verification far level (and clears the recall flag); the fourth does not.
TEST_F(PressIdentifyTest, FifthAbnormalCaptureRestoresTheVerifyLevel) {
    g_sensorModelIndex = 9;
    std::vector<uint8_t> band = Imp(1, 20);
    for (int r = 10; r < 50; ++r)
        for (int c = 0; c < kCols; ++c)
            band[r * kCols + c] = static_cast<uint8_t>(band[r * kCols + c] / 4 + 190);
    ASSERT_NE(XrAbnormalImgDetect(band.data(), kRows, kCols), 0);
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    Cfg().abnormal_img_detect_mode = 1;
    // A first identification (a normal capture, the count 0) sets the levels up.
    g_sensor_infor.adjust_match_en = 1;
    Send(Imp(1, 20));
    Identify();
    ASSERT_EQ(g_abnormalImageCnt, 0u);
    for (uint32_t i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        g_sensor_infor.adjust_match_en = 1;
        g_sensor_infor.far_level = 10;
        gAutoMatchLevel.verifyFarLevelHigh = 20;
        gAutoMatchLevel.recallEn = 1;
        Send(band);
        Identify();
        ASSERT_EQ(g_abnormalImageCnt, i);
        EXPECT_EQ(g_sensor_infor.far_level, i == 5 ? 20 : 10);
        EXPECT_EQ(gAutoMatchLevel.recallEn, i == 5 ? 0 : 1);
    }
    g_abnormalImageCnt = 0;
}

TEST_F(PressIdentifyTest, BestCapturesKeepTheEarliestOfEqualOnes) {
    Cfg().rescan_overlap_area_thr = 99;
    const std::vector<uint8_t> a = Imp(4, 0), b = Imp(5, 0);
    SetFw(60, 80, 40);  // both captures rate the same
    FeedCaptures({a, b});
    EXPECT_EQ(Identify(), -2);
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufReserve1, a.data(), a.size()), 0);
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufReserve2, a.data(), a.size()), 0);
}

TEST_F(PressIdentifyTest, ResultCallbackGetsTheFirstCapture) {
    g_pfnIdentifyReport = xrtest::RecordReport;
    Cfg().rescan_overlap_area_thr = 99;
    const std::vector<uint8_t> a = Imp(4, 0), b = Imp(5, 0);
    SetFw(61, 82, 43);
    FeedCaptures({a, b});
    static int status_calls = 0;
    status_calls = 0;
    g_pfnFingerStatus = [] {
        // The second capture rates differently.
        xrtest::fw_answer.quality = 70;
        xrtest::fw_answer.area = 90;
        xrtest::fw_answer.cond = 50;
        ++status_calls;
        return xrtest::FixtureFingerStatus();
    };
    EXPECT_EQ(Identify(), -2);
    ASSERT_EQ(xrtest::report_calls.size(), 1u);
    const xrtest::ReportCall& r = xrtest::report_calls[0];
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.wet, XrGetWetPercent(b.data(), kCols, kRows)) << "of the current image";
    EXPECT_EQ(r.area, 82);
    EXPECT_EQ(r.quality, 61);
    EXPECT_EQ(r.cond, 43);
    EXPECT_EQ(r.reserved, 0);
    // One capture: no copy, zeros.
    Cfg().image_rescan_cnt = 1;
    Send(a);
    EXPECT_EQ(Identify(), -2);
    ASSERT_EQ(xrtest::report_calls.size(), 2u);
    EXPECT_EQ(xrtest::report_calls[1].area, 0);
    EXPECT_EQ(xrtest::report_calls[1].quality, 0);
    EXPECT_EQ(xrtest::report_calls[1].cond, 0);
}

size_t Verifications() {
    size_t n = 0;
    for (const std::string& l : xrtest::CapturedLines())
        if (l.find("XrVerifyByTemplate...leave, gVerifyScores") != std::string::npos) ++n;
    return n;
}

// A failed verification is retried on the rebuilt current image
// (improve-feature, algorithm mode 4) and on the enhanced one (cond at most
// the enhancement limit); the contrast stretch works on the current image in
// place with the two configured margins and clip fractions 0.001.
TEST_F(PressIdentifyTest, RetriesOfAFailedVerification) {
    EnrolByTemplate(1, 0, 3);
    Cfg().image_rescan_cnt = 1;
    const std::vector<uint8_t> impostor = Imp(7, 0);
    struct Case {
        uint8_t improve, algoMode, contrast, cond;
        size_t verifications;
    } cases[] = {
        {0, 1, 0, 40, 1}, {1, 1, 0, 40, 1}, {1, 4, 0, 40, 2},  // improve-feature needs mode 4
        {0, 1, 1, 50, 2}, {0, 1, 1, 51, 1},                    // cond at most the limit 50
        {1, 4, 1, 40, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.improve) << " " << int(c.algoMode) << " "
                                          << int(c.contrast) << " " << int(c.cond));
        Cfg().improve_feature_en = c.improve;
        g_sensor_infor.algo_mode = c.algoMode;
        ormel_SetImageContrastEnhance(c.contrast, 3, 2);
        SetFw(60, 80, c.cond);
        Send(impostor);
        xrtest::LogCapture log;
        EXPECT_EQ(Identify(), -2);
        EXPECT_EQ(Verifications(), c.verifications);
        EXPECT_EQ(g_improveFeatureFlag, 0);
        std::vector<uint8_t> want = impostor;
        if (c.contrast != 0 && c.cond <= 50) {
            ASSERT_EQ(
                ormel_ImageContrastStretch(want.data(), kCols, kRows, 3, 2, want.data(), 0.001f, 0.001f), 0);
        }
        EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBuf, want.data(), want.size()), 0);
    }
    g_sensor_infor.algo_mode = 1;
}

// With a result callback, a wet measure that fails (its memory refused)
// makes the result -1 even after a match, and the callback is not called.
TEST_F(PressIdentifyTest, FailedWetMeasureMakesMinusOne) {
    EnrolByTemplate(1, 0, 3);
    g_sensor_infor.adjust_match_en = 0;
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    g_pfnIdentifyReport = xrtest::RecordReport;
    const std::vector<uint8_t> live = Imp(1, 21);
    // One run with allocation n refused; true when the refusal fired.
    auto run = [&](uint32_t n, int32_t* r, uint8_t* f, bool* wetFailed) {
        Send(live);
        xrtest::report_calls.clear();
        xrtest::LogCapture log;
        XrSafeAllocFailAt(n);
        uint8_t u = 9;
        *f = 9;
        *r = ormel_Identify(f, &u);
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        DropMatcherSamples();
        ormel_DestroyRescanImage();
        *wetFailed = log.Has("XrGetWetPercent() = -2");
        return fired;
    };
    // The run's allocation count (a refusal fires exactly for n up to it);
    // the wet measure is among the last allocations.
    int32_t r = 0;
    uint8_t f = 0;
    bool wetFailed = false;
    uint32_t lo = 1, hi = 1u << 14;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (run(mid, &r, &f, &wetFailed))
            lo = mid + 1;
        else
            hi = mid;
    }
    bool found = false;
    for (uint32_t n = lo - 1; n >= 1 && n + 40 >= lo && !found; --n) {
        ASSERT_TRUE(run(n, &r, &f, &wetFailed));
        if (wetFailed) {
            found = true;
            EXPECT_EQ(r, -1);
            EXPECT_EQ(f, 0) << "the match's finger id stays";
            EXPECT_TRUE(xrtest::report_calls.empty());
        }
    }
    EXPECT_TRUE(found);
}

// Abnormal-image mode on a tall sensor model (index 9): a bright band of 36
// rows makes a capture abnormal. Abnormal captures are counted over
// identifications, a normal one resets the count; mode 2 withholds the
// update flag of a match.
TEST_F(PressIdentifyTest, AbnormalCaptures) {
    g_sensorModelIndex = 9;
    auto banded = [&](int imp) {
        std::vector<uint8_t> img = Imp(1, imp);
        for (int r = 10; r < 50; ++r)
            for (int c = 0; c < kCols; ++c)
                img[r * kCols + c] = static_cast<uint8_t>(img[r * kCols + c] / 4 + 190);
        return img;
    };
    const std::vector<uint8_t> band = banded(20), plain = Imp(1, 20);
    ASSERT_NE(XrAbnormalImgDetect(band.data(), kRows, kCols), 0);
    ASSERT_EQ(XrAbnormalImgDetect(plain.data(), kRows, kCols), 0);
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    Cfg().abnormal_img_detect_mode = 1;
    g_abnormalImageCnt = 0;
    for (uint32_t i = 1; i <= 3; ++i) {
        Send(band);
        Identify();
        EXPECT_EQ(g_abnormalImageCnt, i);
    }
    Send(plain);
    Identify();
    EXPECT_EQ(g_abnormalImageCnt, 0u);
    // A match of an abnormal capture: its update flag, withheld in mode 2.
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> img = banded(i);
        ST_OrmelTemplate* t = XrCreateSubTemplate();
        ASSERT_EQ(XrGetTemplate(img.data(), t, nullptr), 0);
        uint8_t reserved = 0;
        ASSERT_EQ(XrEnrollByTemplate(t, 0, static_cast<int16_t>(i), &reserved), 0);
        XrReleaseSubTemplate(t);
    }
    MarkValid(0);
    g_sensor_infor.adjust_match_en = 0;
    uint8_t f = 9, u = 9;
    Send(band);
    ASSERT_EQ(Identify(&f, &u), 0);
    const uint8_t flag = u;
    Cfg().abnormal_img_detect_mode = 2;
    Send(band);
    ASSERT_EQ(Identify(&f, &u), 0);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(flag, 1) << "mode 1 keeps the matcher's flag";
    g_abnormalImageCnt = 0;
}

TEST_F(PressIdentifyTest, OptimisationLevelNeverAcceptsFinger255) {
    // Level 6 at far level 4 (threshold 1) accepts every identification,
    // also one without a verification (finger 255): refused.
    SetFw(60, 20, 40);
    Cfg().image_rescan_cnt = 1;
    Cfg().force_identify_en = 0;
    g_sensor_infor.far_level = 4;
    g_sensor_infor.adjust_match_en = 0;
    ASSERT_EQ(gFarLevelScoreThr[4], 1);
    ormel_SetOptimizeIdentifyLevel(7, 5, 70);
    Send(Imp(4, 0));
    uint8_t f = 0, u = 0;
    EXPECT_EQ(Identify(&f, &u), -4);
    EXPECT_EQ(f, 255);
    // With an enrolled finger the verification names it: accepted.
    EnrolByTemplate(1, 2, 3);
    SetFw(60, 80, 40);
    Send(Imp(1, 5));
    g_sensor_infor.far_level = 4;
    EXPECT_EQ(Identify(&f, &u), 0);
    EXPECT_EQ(f, 2);
    ormel_SetOptimizeIdentifyLevel(0, 5, 70);
}

// Finger 4, the highest id, is one the optimisation level may accept: a
// failed verification of finger 4 scoring one below the threshold becomes a
// match by level 6. The fixture is the first impression (5 to 20) and far
// level at which the verification fails with that score.
TEST_F(PressIdentifyTest, OptimisationLevelAcceptsTheHighestFingerId) {
    EnrolByTemplate(1, 4, 3);
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    Cfg().force_identify_en = 0;
    g_sensor_infor.adjust_match_en = 0;
    uint8_t f = 0, u = 0;
    uint8_t level = 0;
    std::vector<uint8_t> img;
    bool found = false;
    for (int imp = 5; imp <= 20 && !found; ++imp) {
        img = Imp(1, imp);
        for (level = 4; level < kXrFarLevelCount && !found; ++level) {
            ormel_SetOptimizeIdentifyLevel(0, 5, 70);
            g_sensor_infor.far_level = level;
            Send(img);
            const int32_t r = Identify(&f, &u);
            found = r != 0 && gVerifyFingerId == 4 && XrGetVerifyScore() + 1 == gFarLevelScoreThr[level];
        }
    }
    ASSERT_TRUE(found) << "fixture: a failed verification one below the threshold";
    --level;
    ormel_SetOptimizeIdentifyLevel(7, 5, 70);
    g_sensor_infor.far_level = level;
    Send(img);
    f = 0;
    EXPECT_EQ(Identify(&f, &u), 0);
    EXPECT_EQ(f, 4);
    ormel_SetOptimizeIdentifyLevel(0, 5, 70);
}

// The fake-finger checks against the predictor's own verdict on the image.
TEST_F(PressIdentifyTest, FakeFingerChecks) {
    EnrolByTemplate(1, 0, 4);
    const std::vector<uint8_t> live = Imp(1, 21);
    const bool fake = XrFakeFingerPredict_Method2(live.data(), kRows, kCols, 2) != 0;
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    ormel_SetFakeFingerDetect(2, 1, 1);  // single-image model on a match
    Send(live);
    uint8_t f = 0, u = 0;
    EXPECT_EQ(Identify(&f, &u), fake ? -20 : 0);
    EXPECT_EQ(f, fake ? 255 : 0);
    if (fake) {
        EXPECT_EQ(u, 0);
    }
    // An accepting level never overturns -20.
    g_sensor_infor.far_level = 4;
    g_sensor_infor.adjust_match_en = 0;
    ormel_SetOptimizeIdentifyLevel(7, 5, 70);
    Send(live);
    EXPECT_EQ(Identify(&f, &u), fake ? -20 : 0);
    ormel_SetOptimizeIdentifyLevel(0, 5, 70);
    g_sensor_infor.far_level = 15;
    // Stage 0: the check runs on a final no-match instead.
    ormel_SetFakeFingerDetect(2, 0, 1);
    const std::vector<uint8_t> other = Imp(7, 0);
    const bool otherFake = XrFakeFingerPredict_Method2(other.data(), kRows, kCols, 2) != 0;
    Send(other);
    EXPECT_EQ(Identify(), otherFake ? -20 : -2);
    ormel_SetFakeFingerDetect(0, 0, 1);
}

// Pair check: the finger was enrolled by template, so nothing is stored for
// its sub-templates; the check is skipped (logged) and the match stands.
TEST_F(PressIdentifyTest, PairCheckSkipsAnUnstoredSubTemplate) {
    EnrolByTemplate(1, 0, 4);
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    ormel_SetFakeFingerDetect(1, 1, 1);
    Send(Imp(1, 21));
    xrtest::LogCapture log;
    uint8_t f = 9, u = 9;
    EXPECT_EQ(Identify(&f, &u), 0);
    EXPECT_EQ(f, 0);
    EXPECT_TRUE(log.Has("pair check skipped"));
    EXPECT_EQ(gVerifyTemplateId, 255u);
    // Stored images for every slot: the pair model runs.
    for (uint32_t s = 0; s < 4; ++s) {
        const std::vector<uint8_t> img = Imp(1, static_cast<int>(s));
        std::memcpy(g_enrollImageStore[0].image[s], img.data(), img.size());
    }
    g_enrollImageStore[0].count = 4;
    Send(Imp(1, 21));
    xrtest::LogCapture log2;
    const int32_t r = Identify(&f, &u);
    EXPECT_TRUE(r == 0 || r == -20) << r;
    EXPECT_FALSE(log2.Has("pair check skipped"));
    EXPECT_TRUE(log2.Has(r == 0 ? "XrFakeFingerPredict() = " : "is fake finger!"));
    ormel_SetFakeFingerDetect(0, 0, 1);
}

// At 80 x 128 an image (10240 bytes) exceeds a store slot: the pair check is
// skipped even for a sub-template id below the stored count.
TEST_F(IdentifyTest, PairCheckSkipsImagesLargerThanASlot) {
    Start(80, 128);
    EnrolByTemplate(1, 0, 3);
    g_enrollImageStore[0].count = 3;
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    ormel_SetFakeFingerDetect(1, 1, 1);
    Send(Imp(1, 21));
    xrtest::LogCapture log;
    uint8_t f = 9, u = 9;
    EXPECT_EQ(Identify(&f, &u), 0);
    EXPECT_EQ(f, 0);
    EXPECT_TRUE(log.Has("pair check skipped"));
    ormel_SetFakeFingerDetect(0, 0, 1);
}

TEST_F(PressIdentifyTest, AccessorsAndDebugText) {
    gVerifyFingerId = 3;
    EXPECT_EQ(ormel_GetVerifyFingerId(), 3u);
    ormel_ClearVerifyFingerId();
    EXPECT_EQ(ormel_GetVerifyFingerId(), 255u) << "255 names no finger";
    gVerifyScores = 44;
    EXPECT_EQ(ormel_GetVerifyScore(), 44u);
    ormel_ClearVerifyScore();
    EXPECT_EQ(ormel_GetVerifyScore(), 0u);
    g_identifyOverlap = 57;
    uint32_t ov = 0;
    EXPECT_EQ(ormel_GetIdentifyOverlap(&ov), 57u);
    EXPECT_EQ(ov, 57u);
    ormel_ClearIdentifyOverlap();
    EXPECT_EQ(ormel_GetIdentifyOverlap(nullptr), 0u);
    g_lastPredictRate = 0.5f;
    ormel_ClearFakeFingerRate();
    EXPECT_EQ(g_lastPredictRate, 0.0f);

    EXPECT_EQ(ormel_GetEnrollDebugText(nullptr), nullptr);
    gEnrollDebugInfo.imageInfo = {55, 66, 77, 88};
    gEnrollDebugInfo.enrollRet = -6;
    gEnrollDebugInfo.forceEnrollRet = 0;
    gEnrollDebugInfo.fingerId = 2;
    gEnrollDebugInfo.enrollIndex = 5;
    gEnrollDebugInfo.subTplsNum = 6;
    gEnrollDebugInfo.maxNum = 100;
    gEnrollDebugInfo.minNum = 200;
    uint32_t len = 0;
    const std::string text = ormel_GetEnrollDebugText(&len);
    EXPECT_EQ(text,
              "enrollRet = -6\nforceEnrollRet = 0\nisEnroll = True\nfingerId = 2\nenrollIndex = 5\n"
              "subTplsNum = 6\narea = 66, quality = 55, cond = 77\nmaxNum = 100, minNum = 200, all = 300\n");
    EXPECT_EQ(len, text.size());
    const std::string reset = ormel_GetEnrollDebugText(&len);
    EXPECT_EQ(
        reset,
        "enrollRet = -1\nforceEnrollRet = -1\nisEnroll = False\nfingerId = 255\nenrollIndex = 255\n"
        "subTplsNum = 255\narea = 255, quality = 255, cond = 255\nmaxNum = 255, minNum = 255, all = 510\n");
}

TEST_F(PressIdentifyTest, DelFinger) {
    EnrolByTemplate(1, 1, 3);
    g_enrollImageStore[1].count = 3;
    g_enrollImageStore[1].image[2][5] = 9;
    g_enrollImageStore[4].count = 2;
    g_fingerScoreHistory[1][0] = 7;
    ormel_SaveRescanImage(Imp(1, 0).data());
    EXPECT_EQ(ormel_DelFinger(5), -1);
    EXPECT_EQ(ormel_DelFinger(255), -1);
    EXPECT_EQ(XrGetSubTemplateNum(1), 3) << "nothing touched for a bad id";
    EXPECT_EQ(RescanLast(), 0);
    EXPECT_EQ(g_enrollImageStore[1].count, 3u);

    EXPECT_EQ(ormel_DelFinger(1), 0);
    EXPECT_EQ(XrGetSubTemplateNum(1), 0);
    EXPECT_EQ(g_enrollImageStore[1].count, 0u);
    EXPECT_EQ(g_enrollImageStore[1].image[2][5], 0);
    EXPECT_EQ(g_enrollImageStore[4].count, 2u) << "other fingers stay";
    EXPECT_EQ(g_fingerScoreHistory[1][0], 0u);
    EXPECT_EQ(RescanLast(), 255);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
}

TEST_F(PressIdentifyTest, UpdateSmallAreaRule) {
    uint8_t f = 0;
    EXPECT_EQ(ormel_UpdateTemplate(1, nullptr), -1);
    EnrolByTemplate(1, 0, 3);
    SetFw(60, 80, 40);
    Cfg().image_rescan_cnt = 1;
    const std::vector<uint8_t> live = Imp(1, 22);
    Send(live);
    uint8_t u = 0;
    ASSERT_EQ(Identify(&f, &u), 0);
    // Small-area switch off: the current image's own cond decides; equal to
    // the threshold is not enough.
    ST_FpSensorImageInfo q;
    ASSERT_EQ(XrGetImageQuality(live.data(), &q), 0);
    Cfg().small_area_image_update_en = 0;
    Cfg().verify_cond_thr = q.cond;
    xrtest::LogCapture log;
    EXPECT_EQ(ormel_UpdateTemplate(u, &f), -1);
    EXPECT_EQ(f, 255);
    EXPECT_TRUE(log.Has("NO Need Update Template! cond < thr"));
    EXPECT_EQ(XrGetSubTemplateNum(0), 3) << "no update ran";
}

// Walk: every allocation of a matching press identification refused in turn.
// Each run ends with g_flowMode 0, the interrupt mode restored and nothing
// left but what the library keeps by design (the rescan list, emptied here,
// and the matcher's kept samples, dropped here).
TEST_F(PressIdentifyTest, AllocationWalk) {
    EnrolByTemplate(1, 0, 4);
    SetFw(60, 80, 40);
    Cfg().rescan_overlap_area_thr = 99;
    Cfg().interrupt_mode = 2;
    g_sensor_infor.adjust_match_en = 0;
    const std::vector<uint8_t> a = Imp(1, 23), b = Imp(1, 24);
    DropMatcherSamples();
    int failures = 0;
    const int allocations = xrtest::WalkAllocFailures(
        [&] {
            FeedCaptures({a, b});
            uint8_t f = 0, u = 0;
            return ormel_Identify(&f, &u);
        },
        [&](int32_t r) {
            if (r != 0) ++failures;
            return g_flowMode == 0 && g_ormelConfigInfo->interrupt_mode == 2 && r <= 0;
        },
        [&](int32_t) {
            ormel_DestroyRescanImage();
            DropMatcherSamples();
            EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
        });
    EXPECT_GT(allocations, 3);
    EXPECT_GT(failures, 0);
}

}  // namespace

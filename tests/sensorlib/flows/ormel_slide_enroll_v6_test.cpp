// Slide enrolment version 6: every result by its cause on slides of the
// simulated sensor, and what g_lastEnrollTemplate, the enrol-image list, the
// rescan list, g_forceEnrollBuf and imageInfoBuf hold after each path.
#include "sensorlib/flows/ormel_slide_enroll_v6.h"

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "tests/sensorlib/flows/slide_enroll_fixture.h"

namespace xrtest {
namespace {

class SlideEnrollV6 : public SlideEnrollTest {
  protected:
    // Trailer of imageInfoBuf: valid count and score after the n entries.
    static std::pair<int, int> Trailer() {
        const uint8_t n = imageInfoBuf[0];
        return {imageInfoBuf[1 + 8 * n], imageInfoBuf[2 + 8 * n]};
    }
    int32_t Run(uint8_t finger = 0, uint8_t index = 0) {
        return RunVersion(ormel_SlideEnroll_V6, finger, index);
    }
};

TEST_F(SlideEnrollV6, OneFrameLeftAfterThinning) {
    StartSlide(6);
    const Frame f = Frames(7, 0, 1)[0];
    Cfg().image_save_en = 1;
    QueueSlide({f, f, f, f});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(SubTemplates(0), 1);
    EXPECT_NE(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(EnrollImages(), std::vector<Frame>{f});
    // After step 16 the rescan list holds the chosen image alone.
    ASSERT_EQ(RescanCount(), 1u);
    Frame kept(f.size());
    ormel_GetFpImageBuffOnly(kept.data(), static_cast<uint16_t>(kept.size()), 0);
    EXPECT_EQ(kept, f);
    // One entry per frame read (4 frames and 3 blanks), valid count 1.
    EXPECT_EQ(imageInfoBuf[0], 7);
    EXPECT_EQ(imageInfoBuf[1], 100);        // the first frame's area
    EXPECT_EQ(imageInfoBuf[1 + 8 * 4], 0);  // a blank frame's area
    EXPECT_EQ(Trailer(), std::make_pair(1, 0));
}

TEST_F(SlideEnrollV6, OneFrameLeftTestsInOrder) {
    StartSlide(6);
    const Frame f = Frames(7, 0, 1)[0];
    ST_FpSensorImageInfo info{};
    ASSERT_EQ(XrGetImageQuality(f.data(), &info), 0);
    const int32_t phy = XrGetPhyArea(f.data());
    const int32_t wet = XrGetWetPercent(f.data(), 80, 128);
    ASSERT_GE(wet, 0);
    struct Case {
        int phyThr, qualityThr, condThr, areaThr;
        uint32_t wetThr;
        int32_t want;
        const char* line;
    } cases[] = {
        {phy, 0, 0, 0, 2, -4, "5.19..area is small"},  // at the physical-area threshold
        {phy - 1, info.quality + 1, 0, 0, 2, -3, "5.7..quality"},
        {phy - 1, info.quality, info.cond + 1, 0, 2, -3, "5.9..cond"},
        // Short of valid area: wet (above the threshold, compared signed) -3, else -4.
        {phy - 1, info.quality, info.cond, info.area + 1, 0xFFFFFFFFu, -3, "5.11..ret = -3"},
        {phy - 1, info.quality, info.cond, info.area + 1, 2, -4, "5.11..ret = -4"},
        {phy - 1, info.quality, info.cond, info.area + 1, static_cast<uint32_t>(wet), -4, "5.11..ret = -4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Cfg().slide_area_thr = static_cast<uint16_t>(c.phyThr);
        Cfg().enroll_quality_threshold = static_cast<uint8_t>(c.qualityThr);
        Cfg().enroll_cond_thr = static_cast<uint16_t>(c.condThr);
        Cfg().enroll_area_thr = static_cast<uint16_t>(c.areaThr);
        Cfg().wet_thr = c.wetThr;
        QueueSlide({f, f});
        LogCapture log;
        EXPECT_EQ(Run(), c.want);
        EXPECT_TRUE(log.Has(c.line));
        EXPECT_EQ(g_lastEnrollTemplate, nullptr);
        EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
        EXPECT_EQ(RescanCount(), 5u);  // every frame of the slide as read
    }
    // A valid area equal to its threshold passes.
    Cfg().enroll_area_thr = info.area;
    QueueSlide({f, f});
    LogCapture log;
    Run();
    EXPECT_TRUE(log.Has("5.13..get valid image, next get tpl"));
}

TEST_F(SlideEnrollV6, NoUsableFrame) {
    StartSlide(6);
    QueueSlide({}, 3);
    LogCapture log;
    EXPECT_EQ(Run(), -8);
    EXPECT_TRUE(log.Has("4.2..NOT finger image, finger move too fast"));
    EXPECT_EQ(RescanCount(), 3u);
    EXPECT_EQ(imageInfoBuf[0], 3);
}

TEST_F(SlideEnrollV6, SpeedCheckOnTheLastTwoFrames) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 5);
    QueueSlide(s);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(EnrollImages(), std::vector<Frame>{s[4]});  // frame n is the chosen image
    EXPECT_EQ(Trailer(), std::make_pair(2, 0));
    EXPECT_EQ(RescanCount(), 0u);
    // Overlap below the speed threshold: -8 at 12.7, imageInfoBuf records
    // two frames and the overlap rule's answer 1.
    Cfg().slide_enroll_speed_thr = 100;
    QueueSlide(Frames(7, 1, 5));
    LogCapture log;
    EXPECT_EQ(Run(1), -8);
    EXPECT_TRUE(log.Has("12.7..speed > thr, move too fast!"));
    EXPECT_EQ(Trailer(), std::make_pair(2, 1));
    EXPECT_EQ(SubTemplates(1), 0);
}

TEST_F(SlideEnrollV6, EveryFrameRejectedIsExplained) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 5);               // areas 100, physical areas 100
    const int32_t wet = XrGetWetPercent(s[0].data(), 80, 128);  // every frame's
    for (const Frame& f : s) ASSERT_EQ(XrGetWetPercent(f.data(), 80, 128), wet);
    const uint32_t atWet = static_cast<uint32_t>(wet);
    // The best image's condition: the first frame of the highest quality.
    ST_FpSensorImageInfo best{0, 0, 0, 0};
    for (const Frame& f : s) {
        ST_FpSensorImageInfo q{};
        ASSERT_EQ(XrGetImageQuality(f.data(), &q), 0);
        if (q.quality > best.quality) best = q;
    }
    ASSERT_GT(best.cond, 0);
    const uint16_t atCond = best.cond;
    struct Case {
        uint8_t speedThr, qualityThr;
        uint16_t condThr, areaThr, phyThr;
        uint32_t wetThr;
        int32_t want;
        const char* line;
    } cases[] = {
        // First and last frame overlap (about 70 percent): the best image is judged.
        {60, 200, 20, 90, 80, 2, -3, "9.11..quality"},
        {60, 30, 255, 90, 80, 2, -3, "9.12..cond"},
        {60, 30, 20, 101, 80, 0xFFFFFFFFu, -3, "9.13..wetPrcent"},  // wet 0 above -1 (signed)
        {60, 30, 20, 101, 100, 2, -4, "9.15..phy_area < Thr"},      // at the physical-area threshold
        {60, 30, 20, 101, 80, 2, -4, "9.14..ret = -4"},
        {60, 30, 20, 101, 80, atWet, -4, "9.14..ret = -4"},  // wet at its threshold is not wet
        // They overlap less than the threshold: wet fingers, small area, else too fast.
        {100, 30, 255, 90, 80, 2, -3, "9.18..speed > thr, BUT all image are wet fingers"},
        // The wet-finger rule needs a physical area above its threshold: 99 passes it, 100 not.
        {100, 30, 255, 90, 99, 2, -3, "9.18..speed > thr, BUT all image are wet fingers"},
        {100, 30, 255, 90, 100, 2, -8, "9.19..speed > thr, move too fast!"},
        {100, 30, 20, 101, 80, 2, -4, "9.17..area is small"},
        {100, 200, 20, 90, 80, 2, -8, "9.19..speed > thr, move too fast!"},
        {100, 200, 20, 90, 80, atWet, -8, "9.19..speed > thr, move too fast!"},  // not wet at it
        {100, 200, 20, 100, 80, 2, -8, "9.19..speed > thr, move too fast!"},     // area 100 at its threshold
        // The best image's condition at its threshold is not wet; one above it is.
        {100, 200, atCond, 90, 80, 2, -8, "9.19..speed > thr, move too fast!"},
        {100, 200, static_cast<uint16_t>(atCond + 1), 90, 80, 2, -3,
         "9.18..speed > thr, BUT all image are wet fingers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Cfg().slide_enroll_speed_thr = c.speedThr;
        Cfg().enroll_quality_threshold = c.qualityThr;
        Cfg().enroll_cond_thr = c.condThr;
        Cfg().enroll_area_thr = c.areaThr;
        Cfg().slide_area_thr = c.phyThr;
        Cfg().wet_thr = c.wetThr;
        QueueSlide(s);
        LogCapture log;
        EXPECT_EQ(Run(), c.want);
        EXPECT_TRUE(log.Has(c.line));
        EXPECT_EQ(g_lastEnrollTemplate, nullptr);
        EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
        EXPECT_EQ(RescanCount(), 8u);  // the slide as read, blank frames included
    }
}

TEST_F(SlideEnrollV6, EnrolmentChecks) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 3);
    QueueSlide(s);
    ASSERT_EQ(Run(0, 0), 0);
    ST_OrmelTemplate* first = g_lastEnrollTemplate;
    // The same slide again: the tips check refuses; the template is kept,
    // the chosen image offered to forced enrolment, the lists as they were.
    QueueSlide(s);
    EXPECT_EQ(Run(0, 1), -6);
    EXPECT_NE(g_lastEnrollTemplate, first);
    EXPECT_NE(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(Buffer(g_fp_image_buf->g_forceEnrollBuf), s[2]);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 1);
    EXPECT_EQ(RescanCount(), 6u);
    EXPECT_EQ(SubTemplates(0), 1);
    // The duplicate check finds the valid finger for another id.
    ASSERT_EQ(ormel_SetTplValidFlag(0), 0);
    Cfg().duplicate_check_en = 1;
    QueueSlide(s);
    EXPECT_EQ(Run(1, 0), -7);
    EXPECT_EQ(SubTemplates(1), 0);
    // XrEnrollByTemplate refuses finger 5: -2, the chosen image is still listed.
    Cfg().duplicate_check_en = 0;
    QueueSlide(Frames(4, 0, 3));
    EXPECT_EQ(Run(5, 0), -2);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 2);
}

TEST_F(SlideEnrollV6, ReadFailureAndSizes) {
    StartSlide(4);
    ormel_SetReadImageStartCallback(nullptr);
    ormel_SaveRescanImage(Blank().data());
    imageInfoBuf[0] = 3;
    EXPECT_EQ(Run(), -5);
    EXPECT_EQ(RescanCount(), 0u);
    EXPECT_EQ(imageInfoBuf[0], 0);
    // A slide image count raised after init: the clear stays within the
    // capacity fixed at init (the sanitizer build checks the bounds).
    ormel_SetSlideEnrollGetImageCnt(250);
    EXPECT_EQ(Run(), -5);
}

TEST_F(SlideEnrollV6, SensorsAboveTheStoresAreRefusedBeforeTheRead) {
    StartSlide(6, 200, 160);  // 32000 pixels
    QueueSlide(Frames(7, 0, 3));
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(sim_->Events().empty());
}

}  // namespace
}  // namespace xrtest

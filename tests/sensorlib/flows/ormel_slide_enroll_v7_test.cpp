// Slide enrolment version 7 (its differences from version 6 and the closing
// speed check over the rescan list) and the enrolment of all kept images.
#include "sensorlib/flows/ormel_slide_enroll_v7.h"

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_template.h"
#include "tests/sensorlib/flows/slide_enroll_fixture.h"

namespace xrtest {
namespace {

class SlideEnrollV7 : public SlideEnrollTest {
  protected:
    int32_t Run(uint8_t finger = 0, uint8_t index = 0) {
        uint8_t out = 0;
        const int32_t r = ormel_SlideEnroll_V7(finger, index, &out);
        EXPECT_EQ(g_flowMode, 0u);
        return r;
    }
};

TEST_F(SlideEnrollV7, OneFrameShortOfAreaIsSmallWhateverItsWetness) {
    StartSlide(6);
    const Frame f = Frames(7, 0, 1)[0];
    ST_FpSensorImageInfo info{};
    ASSERT_EQ(XrGetImageQuality(f.data(), &info), 0);
    Cfg().enroll_area_thr = static_cast<uint16_t>(info.area + 1);
    Cfg().wet_thr = 0xFFFFFFFFu;  // -1: every image would be wet in version 6
    QueueSlide({f, f});
    EXPECT_EQ(Run(), -4);
    // imageInfoBuf is cleared and not written.
    EXPECT_EQ(imageInfoBuf[0], 0);
    // The equal values pass: enrolled.
    Cfg().enroll_area_thr = info.area;
    QueueSlide({f, f});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(SubTemplates(0), 1);
    EXPECT_EQ(EnrollImages(), std::vector<Frame>{f});
}

TEST_F(SlideEnrollV7, EveryFrameRejectedIsJudgedByItsBestValues) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 5);
    uint8_t bestQuality = 0, bestArea = 0;
    for (const Frame& f : s) {
        ST_FpSensorImageInfo info{};
        ASSERT_EQ(XrGetImageQuality(f.data(), &info), 0);
        bestQuality = std::max(bestQuality, info.quality);
        bestArea = std::max(bestArea, info.area);
    }
    struct Case {
        int quality, cond, area;  // thresholds
        int blanks;               // blank frames that end the slide
        int32_t want;
    } cases[] = {
        // Every frame rejected by its cond:
        {bestQuality, 255, 0, 3, -3},  // best quality at the threshold (at or below fails)
        {0, 255, bestArea, 3, -4},     // best valid area at its threshold
        // Both above: -2, which the closing check turns into -8 since
        // neighbouring frames of the slide disagree.
        {0, 255, 0, 3, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.quality << " " << c.cond << " " << c.area << " " << c.blanks);
        Cfg().enroll_quality_threshold = static_cast<uint8_t>(c.quality);
        Cfg().enroll_cond_thr = static_cast<uint16_t>(c.cond);
        Cfg().enroll_area_thr = static_cast<uint16_t>(c.area);
        QueueSlide(s, c.blanks);
        LogCapture log;
        EXPECT_EQ(Run(), c.want);
        EXPECT_EQ(log.Has("8.6...ret = -2"), c.want == -8);
        EXPECT_EQ(g_lastEnrollTemplate, nullptr);
    }
}

TEST_F(SlideEnrollV7, ClosingCheckAfterEnrolmentRefusals) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 3);
    QueueSlide(s);
    ASSERT_EQ(Run(0, 0), 0);
    // Tips refuse: the rescan list still holds the slide (ending in blank
    // frames), a pair disagrees, -6 becomes -8; the chosen image was offered
    // to forced enrolment.
    QueueSlide(s);
    EXPECT_EQ(Run(0, 1), -8);
    EXPECT_EQ(Buffer(g_fp_image_buf->g_forceEnrollBuf), s[2]);
    EXPECT_NE(g_lastEnrollTemplate, nullptr);
    // XrEnrollByTemplate refuses (finger 5): the rescan list holds nothing by
    // then, so -2 stays.
    QueueSlide(Frames(4, 0, 3));
    EXPECT_EQ(Run(5, 0), -2);
    EXPECT_EQ(RescanCount(), 0u);
    // A failing slide read: -5, no closing check.
    SetIc(4);
    ormel_SetReadImageStartCallback(nullptr);
    EXPECT_EQ(Run(1, 0), -5);
}

TEST_F(SlideEnrollV7, SensorsAboveTheStoreAreRefusedBeforeTheRead) {
    StartSlide(6, 200, 160);
    QueueSlide(Frames(7, 0, 3));
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(sim_->Events().empty());
}

using SlideEnrollAllImage = SlideEnrollTest;

TEST_F(SlideEnrollAllImage, EmptyListStillReleasesTheCurrentTemplate) {
    StartSlide(6);
    g_lastEnrollTemplate = XrCreateSubTemplate();
    ormel_SaveImageTpls(Blank().data(), 16);
    EXPECT_EQ(ormel_SlideEnrollAllImage(0), -1);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(ormel_GetImageTplNum(), 0);
    EXPECT_EQ(g_flowMode, 0u);
}

TEST_F(SlideEnrollAllImage, FailingImagesDoNotStopTheLoop) {
    StartSlide(6);
    const Frame a = Press(7, 0), b = Press(7, 1);
    // The blank second image gives no template: 2 enrolled, at indexes 0 and 1.
    ormel_SaveEnrollImage(a.data());
    ormel_SaveEnrollImage(Blank(128).data());
    ormel_SaveEnrollImage(b.data());
    EXPECT_EQ(ormel_SlideEnrollAllImage(0), 2);
    EXPECT_EQ(SubTemplates(0), 2);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    // Nothing enrollable: the last image's failure (no feature sets, -3).
    ormel_SaveEnrollImage(Blank(128).data());
    ormel_SaveEnrollImage(Blank(128).data());
    EXPECT_EQ(ormel_SlideEnrollAllImage(1), -3);
    // Refused by XrEnrollByTemplate (finger 5): -2.
    ormel_SaveEnrollImage(a.data());
    EXPECT_EQ(ormel_SlideEnrollAllImage(5), -2);
}

}  // namespace
}  // namespace xrtest

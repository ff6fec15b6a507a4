// Slide enrolment versions 4 and 5: what they append to the enrol-image
// list, what g_lastEnrollTemplate holds, and each result by its cause. The
// overlap and speed rules compare quick templates: impressions 1 and 2 of
// synthetic finger 7 register (their overlap is measured in the test), frames
// far apart in a slide do not.
#include "sensorlib/flows/ormel_slide_enroll_v4_5.h"

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/flows/ormel_slide_enroll_v1_3.h"
#include "tests/sensorlib/flows/slide_enroll_fixture.h"

namespace xrtest {
namespace {

using SlideEnrollV4 = SlideEnrollTest;

// Overlap of the quick templates of two images, as the flows measure it.
int32_t QuickOverlap(Frame a, Frame b) {
    ST_OrmelTemplate* ta = XrCreateSubTemplate();
    ST_OrmelTemplate* tb = XrCreateSubTemplate();
    g_flowMode = 1;
    EXPECT_EQ(XrGetQuickTemplate(a.data(), ta), 0);
    EXPECT_EQ(XrGetQuickTemplate(b.data(), tb), 0);
    const int32_t overlap = XrGetImageOverlap(ta, tb);
    g_flowMode = 0;
    XrReleaseSubTemplate(ta);
    XrReleaseSubTemplate(tb);
    return overlap;
}

TEST_F(SlideEnrollV4, OverlapRuleAgainstTheKeptTemplate) {
    StartSlide(6);
    const Frame p1 = Press(7, 1), p2 = Press(7, 2);
    const int32_t overlap = QuickOverlap(p1, p2);
    ASSERT_GT(overlap, 0);
    ASSERT_LT(overlap, 100);
    struct Case {
        int thr;
        int32_t want;
    } cases[] = {{overlap, -6}, {overlap + 1, 0}};  // at the threshold refused, one above accepted
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thr);
        ormel_DestroyEnrollImage();
        Send(p1);
        ASSERT_EQ(ormel_SlideEnroll_V4(0), 0);
        ST_OrmelTemplate* kept = g_lastEnrollTemplate;
        Cfg().slide_arealap_thr = static_cast<uint8_t>(c.thr);
        Send(p2);
        EXPECT_EQ(ormel_SlideEnroll_V4(1), c.want);
        if (c.want == -6) {
            EXPECT_EQ(g_lastEnrollTemplate, kept);
            EXPECT_EQ(Buffer(g_fp_image_buf->g_forceEnrollBuf), p2);
            EXPECT_EQ(EnrollImages(), std::vector<Frame>{p1});
        } else {
            EXPECT_NE(g_lastEnrollTemplate, kept);
            EXPECT_EQ(EnrollImages(), (std::vector<Frame>{p1, p2}));
        }
    }
    // No kept template (as after a cancel) or the tips switch 0: no rule.
    ormel_CancelEnroll(0);
    Cfg().slide_arealap_thr = 60;
    Send(p2);
    EXPECT_EQ(ormel_SlideEnroll_V4(0), 0);
    Cfg().enroll_tips_en = 0;
    Send(p1);
    EXPECT_EQ(ormel_SlideEnroll_V4(1), 0);
    Send(p2);
    EXPECT_EQ(ormel_SlideEnroll_V4(2), 0);
}

TEST_F(SlideEnrollV4, AcceptedImagesAreCollectedAsTaken) {
    StartSlide(6);
    const Frame a = Press(7, 0);
    const Frame b = Press(4, 0);
    Send(a);
    ASSERT_EQ(ormel_SlideEnroll_V4(0), 0);
    ST_OrmelTemplate* kept = g_lastEnrollTemplate;
    ASSERT_NE(kept, nullptr);
    Send(b);
    EXPECT_EQ(ormel_SlideEnroll_V4(1), 0);
    EXPECT_NE(g_lastEnrollTemplate, kept);
    EXPECT_EQ(g_lastEnrollTemplate->nFeatureNum[0] + g_lastEnrollTemplate->nFeatureNum[1], 50);
    // Tips switch 0: no overlap rule at all, the same image is accepted again.
    Cfg().enroll_tips_en = 0;
    Send(a);
    EXPECT_EQ(ormel_SlideEnroll_V4(2), 0);
    // The list holds every accepted image as taken, not the filtered copy the
    // quick template was built from; the current buffer is given back too.
    EXPECT_EQ(EnrollImages(), (std::vector<Frame>{a, b, a}));
    EXPECT_EQ(Buffer(g_fp_image_buf->g_fpImageBuf), a);
    EXPECT_EQ(g_flowMode, 0u);
}

TEST_F(SlideEnrollV4, ImageChecks) {
    StartSlide(6);
    const Frame a = Press(7, 0);
    ST_FpSensorImageInfo info{};
    ASSERT_EQ(XrGetImageQuality(a.data(), &info), 0);
    Cfg().enroll_quality_threshold = static_cast<uint8_t>(info.quality + 1);
    Send(a);
    EXPECT_EQ(ormel_SlideEnroll_V4(0), -3);
    Cfg().enroll_quality_threshold = info.quality;
    Cfg().enroll_area_thr = static_cast<uint16_t>(info.area + 1);
    Send(a);
    EXPECT_EQ(ormel_SlideEnroll_V4(0), -4);
    Cfg().enroll_area_thr = info.area;
    Send(a);
    EXPECT_EQ(ormel_SlideEnroll_V4(0), 0);
    // Image saving keeps the image in the rescan list as well.
    Cfg().image_save_en = 1;
    Cfg().enroll_tips_en = 0;
    Send(a);
    EXPECT_EQ(ormel_SlideEnroll_V4(1), 0);
    EXPECT_EQ(RescanCount(), 1u);
    EXPECT_EQ(EnrollImages().size(), 2u);
}

using SlideEnrollV5 = SlideEnrollTest;

TEST_F(SlideEnrollV5, OneUsableFrame) {
    StartSlide(6);
    const Frame f = Frames(7, 0, 1)[0];
    struct Case {
        uint8_t index;
        int32_t want;
    } cases[] = {{0, 2}, {10, 2}, {11, 1}};  // remaining 12, 2 (the least that gives 2), 1
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.index));
        ormel_DestroyEnrollImage();
        XrReleaseSubTemplate(g_lastEnrollTemplate);
        g_lastEnrollTemplate = nullptr;
        QueueSlide({f, f, f});
        EXPECT_EQ(ormel_SlideEnroll_V5(c.index), c.want);
        EXPECT_EQ(EnrollImages(), std::vector<Frame>{f});
        EXPECT_NE(g_lastEnrollTemplate, nullptr);
        EXPECT_EQ(SavedCount(), 1);  // the trimmed frames stay saved
        EXPECT_EQ(g_flowMode, 0u);
    }
}

TEST_F(SlideEnrollV5, SlowSlideGivesItsLastFrame) {
    StartSlide(6);
    const Frame p1 = Press(7, 1), p2 = Press(7, 2), other = Frames(4, 0, 1)[0];
    ASSERT_GE(QuickOverlap(p1, p2), 60);
    // First and last frame overlap by the speed threshold or more: a slow slide.
    QueueSlide({p1, other, p2});
    Cfg().image_save_en = 1;
    EXPECT_EQ(ormel_SlideEnroll_V5(0), 1);
    EXPECT_EQ(EnrollImages(), std::vector<Frame>{p2});
    EXPECT_EQ(RescanCount(), 1u);
    EXPECT_NE(g_lastEnrollTemplate, nullptr);
}

TEST_F(SlideEnrollV5, FirstFrameTooCloseToTheKeptTemplate) {
    StartSlide(6);
    const Frame p1 = Press(7, 1), p2 = Press(7, 2), other = Frames(4, 0, 1)[0];
    QueueSlide({p1, p1});
    ASSERT_EQ(ormel_SlideEnroll_V5(0), 2);
    ST_OrmelTemplate* kept = g_lastEnrollTemplate;
    Cfg().image_save_en = 1;
    QueueSlide({p2, other});
    EXPECT_EQ(ormel_SlideEnroll_V5(1), -6);
    EXPECT_EQ(g_lastEnrollTemplate, kept);
    EXPECT_EQ(Buffer(g_fp_image_buf->g_forceEnrollBuf), p2);
    EXPECT_EQ(EnrollImages(), std::vector<Frame>{p1});
    EXPECT_EQ(RescanCount(), 2u);  // every trimmed frame
}

TEST_F(SlideEnrollV5, FastSlideRefusedOrSampled) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 30);
    Cfg().enroll_area_thr = 40;  // the trailing trim keeps all 30 frames
    // Default: refused, nothing appended, the kept template unchanged; with
    // image saving every trimmed frame goes to the rescan list.
    Cfg().image_save_en = 1;
    QueueSlide(s);
    EXPECT_EQ(ormel_SlideEnroll_V5(0), -8);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(RescanCount(), 30u);
    Cfg().image_save_en = 0;
    // Sampled: remaining 12 takes frames 1, 4, 6, 9, ... of the 30.
    ormel_SetSlideEnrollFastEn(1);
    QueueSlide(s);
    EXPECT_EQ(ormel_SlideEnroll_V5(0), 12);
    ASSERT_EQ(SavedCount(), 30);
    std::vector<Frame> want;
    for (int k : {1, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 29}) want.push_back(s[k - 1]);
    EXPECT_EQ(EnrollImages(), want);
    EXPECT_NE(g_lastEnrollTemplate, nullptr);
    // Remaining 40: all 30 (no per-slide maximum here).
    ormel_DestroyEnrollImage();
    Cfg().enroll_max_tpl = 40;
    QueueSlide(s);
    EXPECT_EQ(ormel_SlideEnroll_V5(0), 30);
    EXPECT_EQ(EnrollImages(), s);
    // Remaining 0: nothing appended, result 0, the last frame's template kept.
    ormel_DestroyEnrollImage();
    ST_OrmelTemplate* before = g_lastEnrollTemplate;
    QueueSlide(s);
    EXPECT_EQ(ormel_SlideEnroll_V5(40), 0);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    EXPECT_NE(g_lastEnrollTemplate, before);
}

TEST_F(SlideEnrollV5, EnrolledFingerIsRefusedByBothVersions) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 12);
    uint8_t out = 0;
    QueueSlide(s);
    ASSERT_EQ(ormel_SlideEnroll_V1(0, 0, &out), 12);
    ASSERT_EQ(ormel_SetTplValidFlag(0), 0);
    Cfg().duplicate_check_en = 1;
    Cfg().image_save_en = 1;
    // Version 4: an impression of the enrolled finger.
    Send(Press(7, 2));
    EXPECT_EQ(ormel_SlideEnroll_V4(0), -7);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    // Version 5: the first frame matches; every trimmed frame is kept for rescans.
    ormel_DestroyRescanImage();
    QueueSlide({s[0], s[4], s[8]});
    EXPECT_EQ(ormel_SlideEnroll_V5(0), -7);
    EXPECT_EQ(g_lastEnrollTemplate, nullptr);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    EXPECT_GE(SavedCount(), 2);
    EXPECT_EQ(RescanCount(), SavedCount());  // the trimmed frames stay saved as well
}

TEST_F(SlideEnrollV5, ReadAndTrimFailures) {
    StartSlide(6);
    QueueSlide({}, 3);
    EXPECT_EQ(ormel_SlideEnroll_V5(0), -1);
    SetIc(4);
    ormel_SetReadImageStartCallback(nullptr);
    EXPECT_EQ(ormel_SlideEnroll_V5(0), -5);
    EXPECT_EQ(g_flowMode, 0u);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
}

}  // namespace
}  // namespace xrtest

// End to end per slide enrolment version on synthetic fingers at 80 x 128:
// a finger is enrolled through ormel_Enroll up to the enrolment maximum (12;
// versions 4 and 5 collect images that ormel_SlideEnrollAllImage then
// enrols), marked valid, and identified through ormel_Identify (slide
// identification for versions 1 to 5, press identification for 6 and 7): a
// new impression of it is accepted, impostors are refused.
#include "sensorlib/flows/ormel_enroll_entry.h"
#include "sensorlib/flows/ormel_identify.h"
#include "sensorlib/flows/ormel_slide_enroll_v7.h"
#include "tests/sensorlib/flows/slide_enroll_fixture.h"

namespace xrtest {
namespace {

constexpr uint8_t kFid = 1;
constexpr int kFinger = 7;

class SlideEnrollEndToEnd : public SlideEnrollTest, public ::testing::WithParamInterface<int> {
  protected:
    // The three middle frames of a slide of impression `imp`.
    std::vector<Frame> ShortSlide(int imp) const {
        const std::vector<Frame> all = Slide(kFinger, imp, 50, 6.0);
        return std::vector<Frame>(all.begin() + 24, all.begin() + 27);
    }
    static uint32_t Collected(int version) {
        return version == 4 || version == 5 ? ormel_GetEnrollImageNum() : SubTemplates(kFid);
    }
    // Enrols the finger up to the maximum the version's way.
    void EnrolToMaximum(int version) {
        uint8_t progress = 0;
        switch (version) {
            case 1:
            case 2:  // one slide gives 12 sub-templates
                QueueSlide(Frames(kFinger, 0, 12));
                ASSERT_EQ(ormel_Enroll(kFid, 0, &progress), 12);
                break;
            default:
                // One image (4, 5) or sub-template (3, 6, 7) per touch or slide;
                // refused ones (an image too close to the last one kept) are
                // followed by the next touch. The press-style tips check is off:
                // the mild poses of these impressions overlap too much for it.
                if (version != 4 && version != 5) Cfg().enroll_tips_en = 0;
                for (int k = 0; k < 60 && Collected(version) < 12; ++k) {
                    const Frame f = Press(kFinger, k);
                    Send(f);
                    if (version == 5) {
                        QueueSlide({f, f});
                    } else {
                        QueueSlide(ShortSlide(k));
                    }
                    ormel_Enroll(kFid, static_cast<uint8_t>(Collected(version)), &progress);
                }
                if (version == 4 || version == 5) {
                    ASSERT_EQ(ormel_GetEnrollImageNum(), 12);
                    ASSERT_EQ(ormel_SlideEnrollAllImage(kFid), 12);
                }
                break;
        }
        ASSERT_EQ(SubTemplates(kFid), 12);
    }
};

TEST_P(SlideEnrollEndToEnd, EnrolToTheMaximumThenIdentify) {
    const int version = GetParam();
    StartSlide(6);
    ormel_SetSlideEnrollEn(static_cast<uint8_t>(version));
    EnrolToMaximum(version);
    ASSERT_EQ(ormel_SetTplValidFlag(kFid), 0);
    uint8_t f = 0, u = 0;
    Send(Press(kFinger, 40));
    EXPECT_EQ(ormel_Identify(&f, &u), 0);
    EXPECT_EQ(f, kFid);
    for (int impostor : {4, 5, 8}) {
        SCOPED_TRACE(impostor);
        Send(Press(impostor, 0));
        EXPECT_EQ(ormel_Identify(&f, &u), -2);
    }
    EXPECT_EQ(g_flowMode, 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, SlideEnrollEndToEnd, ::testing::Range(1, 8),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return "V" + std::to_string(i.param);
                         });

}  // namespace
}  // namespace xrtest

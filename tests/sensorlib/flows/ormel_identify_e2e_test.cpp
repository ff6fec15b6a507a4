// End to end on synthetic fingers, at 80 x 128 and 96 x 96: a finger of 12
// touches is enrolled by press enrolment (a touch refused with "move a
// little" is followed by the next impression, as a host does) and marked
// valid through its stored data, a new
// impression of it is identified (0, its finger id, an update flag) and
// learned by the template update; an impostor is refused; no result waits
// for the automatic match level afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "tests/sensorlib/flows/identify_fixture.h"

namespace {

using xrtest::IdentifyTest;

struct Size {
    uint8_t cols, rows;
};

class IdentifyEndToEnd : public IdentifyTest, public ::testing::WithParamInterface<Size> {
  protected:
    void SetUp() override {
        IdentifyTest::SetUp();
        Start(GetParam().cols, GetParam().rows);
    }
    // The flow fixture's pose (Finger() is synthetic finger 1), for any finger.
    std::vector<uint8_t> Touch(int finger, int imp) const {
        fingers::ImpressionDesc d;
        d.rows = static_cast<int>(rows_);
        d.cols = static_cast<int>(cols_);
        d.seed = 25;
        return fingers::Impression(finger, imp, d).pixels;
    }
};

TEST_P(IdentifyEndToEnd, EnrolIdentifyUpdateImpostor) {
    constexpr uint16_t kFid = 1;
    uint8_t enrolled = 0;
    for (int imp = 0; imp < 40 && enrolled < 12; ++imp) {
        Send(Finger(imp));
        uint8_t progress = 0;
        const int32_t r = ormel_NoneSlideEnroll(kFid, enrolled, &progress);
        ASSERT_TRUE(r == 0 || r == -6) << "touch " << imp << ": " << r;
        if (r == 0) ++enrolled;
    }
    ASSERT_EQ(enrolled, 12);
    ASSERT_EQ(XrGetSubTemplateNum(kFid), 12);
    MarkValid(kFid);

    Send(Finger(40));
    uint8_t f = 0, u = 0;
    EXPECT_EQ(ormel_Identify(&f, &u), 0);
    EXPECT_EQ(f, kFid);
    EXPECT_EQ(u, 1) << "a new impression is worth learning";
    EXPECT_EQ(g_lastIdentifyRet, -2);
    EXPECT_EQ(g_lastMatchRet, 0);
    EXPECT_GT(ormel_GetVerifyScore(), 0u);
    EXPECT_EQ(ormel_GetVerifyFingerId(), kFid);

    uint8_t learned = 0;
    const int32_t up = ormel_UpdateTemplate(u, &learned);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(learned, kFid);
    EXPECT_EQ(XrGetSubTemplateNum(kFid), 13) << "the sample became a 13th sub-template";

    for (int impostor : {5, 6, 8}) {
        SCOPED_TRACE(impostor);
        Send(Touch(impostor, 40));
        EXPECT_EQ(ormel_Identify(&f, &u), -2);
        EXPECT_EQ(f, 255);
        EXPECT_EQ(u, 0);
        EXPECT_EQ(g_lastIdentifyRet, -2);
        EXPECT_EQ(g_flowMode, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IdentifyEndToEnd, ::testing::Values(Size{80, 128}, Size{96, 96}),
                         [](const ::testing::TestParamInfo<Size>& i) {
                             return std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
                         });

}  // namespace

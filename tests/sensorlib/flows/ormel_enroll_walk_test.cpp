// Allocation walks over the enrolment flows that add a sub-template to a
// finger in progress: a press touch, a forced touch (the current image and an
// image the host hands over) and enrolment by image. Every run that reports a
// refused allocation leaves the finger, its stored bytes and their CRC exactly
// as they were (tests/sensorlib/features/xr_finger_walk.h); slide enrolment
// stores through the same enrolment by template, walked with the matcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sensorlib/flows/ormel_forced_enroll.h"
#include "sensorlib/flows/ormel_offline_eval.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "tests/sensorlib/features/xr_finger_walk.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

class EnrollWalkTest : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        Start(80, 64);
        UseFirmwareQuality();
        fw_answer.quality = 60;
        fw_answer.area = 95;
        fw_answer.cond = 40;
    }

  public:
    void Put(const std::vector<uint8_t>& img) { Send(img); }
};

TEST_F(EnrollWalkTest, EveryEnrolmentFlowLosesNothingOnARefusal) {
    struct Flow {
        const char* name;
        int32_t (*run)(EnrollWalkTest*, const std::vector<uint8_t>&);
    } flows[] = {
        {"press",
         [](EnrollWalkTest* t, const std::vector<uint8_t>& img) {
             t->Put(img);
             uint8_t progress = 0;
             return ormel_NoneSlideEnroll(0, 1, &progress);
         }},
        {"forced",
         [](EnrollWalkTest* t, const std::vector<uint8_t>& img) {
             t->Put(img);
             uint8_t progress = 0;
             return ormel_ForceEnroll(0, 1, &progress);
         }},
        {"forced by image",
         [](EnrollWalkTest*, const std::vector<uint8_t>& img) {
             return ormel_ForceEnrollByImage(0, 1, img.data());
         }},
        {"by image", [](EnrollWalkTest*,
                        const std::vector<uint8_t>& img) { return ormel_EnrollByImage(0, 1, img.data()); }},
    };
    const std::vector<uint8_t> first = Finger(0), second = Finger(5);
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        ormel_CancelEnroll(0);
        Send(first);
        uint8_t progress = 0;
        ASSERT_EQ(ormel_NoneSlideEnroll(0, 0, &progress), 0);
        const std::vector<uint8_t> start = StoredBytes(0);  // marks the finger valid, as the host's read
        ASSERT_EQ(flow.run(this, second), 0) << "the touch enrols when nothing is refused";
        ReloadFinger(0, start);
        const FingerWalk w = WalkFingerChange(
            {0}, [] {}, [&] { return flow.run(this, second); }, [](int32_t r) { return r != 0; },
            [&](int32_t r) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 2);
                ReloadFinger(0, start);
            });
        EXPECT_GT(w.refusedRuns, 0);
        EXPECT_GT(w.allocations, w.refusedRuns);
    }
    ormel_CancelEnroll(0);
}

}  // namespace
}  // namespace xrtest

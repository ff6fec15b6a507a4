// The evenly spaced picks of the slide enrolment versions, against the lists
// worked out by hand (step count / n in f32, frame = position + 0.5
// truncated), and the refusal to divide when nothing is to be picked.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/flows/ormel_slide_enroll_frames.h"

namespace {

std::vector<int> Picks(uint32_t count, uint32_t wanted) {
    uint8_t out[255] = {};
    const uint32_t n = XrSlidePickFrames(count, wanted, out);
    return std::vector<int>(out, out + n);
}

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

TEST(SlidePicks, ListsOfTheRule) {
    struct Case {
        uint32_t count, wanted;
        std::vector<int> want;
    };
    std::vector<int> thirteen = Range(1, 6);
    for (int i = 8; i <= 13; ++i) thirteen.push_back(i);
    const Case cases[] = {
        {30, 12, {1, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 29}},   // step 2.5
        {13, 12, thirteen},                                       // step 1.0833: 7 is skipped
        {50, 12, {1, 5, 9, 14, 18, 22, 26, 30, 34, 39, 43, 47}},  // step 4.1667
        {30, 3, {1, 11, 21}},                                     // step 10
        {5, 12, {1, 2, 3, 4, 5}},                                 // fewer frames than wanted: all
        {30, 40, Range(1, 30)},                                   // remaining above the count
        {12, 12, Range(1, 12)},
        {30, 0, {}},  // nothing remains: no step, no pick
        {0, 12, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " frames, " << c.wanted << " wanted");
        EXPECT_EQ(Picks(c.count, c.wanted), c.want);
    }
}

TEST(SlidePicks, StepIsOnlyComputedWhenSomethingIsPicked) {
    EXPECT_FLOAT_EQ(XrSlidePickStep(30, 12), 2.5f);
    EXPECT_FLOAT_EQ(XrSlidePickStep(5, 12), 1.0f);
    EXPECT_EQ(XrSlidePickStep(30, 0), 0.0f);
    EXPECT_EQ(XrSlidePickFrames(30, 12, nullptr), 0u);
}

}  // namespace

// Allocation-failure walks through slide enrolment versions 1, 5, 6 and 7
// and the enrolment of all kept images: every refused allocation ends in one
// of the flow's results (a failure code, fewer images or sub-templates, or the
// full result where a step absorbs the refusal: a quality record or a cover
// check that cannot be had drops a frame, a slide read without its work
// buffer, ...) and, once the flow's lasting state is released (current
// template, lists, the finger's record), no block of the call is left.
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/flows/ormel_slide_enroll_v1_3.h"
#include "sensorlib/flows/ormel_slide_enroll_v4_5.h"
#include "sensorlib/flows/ormel_slide_enroll_v6.h"
#include "sensorlib/flows/ormel_slide_enroll_v7.h"
#include "tests/sensorlib/flows/slide_enroll_fixture.h"

namespace xrtest {
namespace {

// WalkAllocFailures with a stride: a flow builds templates, whose detector
// makes thousands of allocations, so every allocation up to `dense` is
// refused in turn and after that every `stride`-th, until a run no longer
// reaches the refused one. Returns the number of runs, -1 when none completed.
template <typename Op, typename Failed, typename Cleanup>
int WalkAllocFailuresStrided(Op op, Failed failed, Cleanup cleanup, uint32_t dense, uint32_t stride) {
    const int64_t before = XrSafeAllocLiveBlocks();
    int runs = 0;
    for (uint32_t n = 1; n < 200000; n = n < dense ? n + 1 : n + stride) {
        XrSafeAllocFailAt(n);
        auto result = op();
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        ++runs;
        EXPECT_TRUE(!fired || failed(result)) << "allocation " << n << " refused: result " << result;
        cleanup(result);
        EXPECT_EQ(XrSafeAllocLiveBlocks(), before) << "leak with allocation " << n << " refused";
        if (!fired) return runs;
    }
    ADD_FAILURE() << "operation never completed";
    return -1;
}

class SlideEnrollAlloc : public SlideEnrollTest {
  protected:
    // What a flow leaves behind that is not a leak: released before counting.
    static void ReleaseLasting() {
        ormel_CancelEnroll(0);
        ormel_DestroyImage();
    }
    template <typename Op>
    void Walk(Op op, int32_t success) {
        const int runs = WalkAllocFailuresStrided(
            [&] {
                const int32_t r = op();
                return r;
            },
            [&](int32_t r) { return r <= success && r >= -8; }, [](int32_t) { ReleaseLasting(); }, 80, 23);
        EXPECT_GT(runs, 1);
    }
    uint8_t out_ = 0;
};

TEST_F(SlideEnrollAlloc, Version1) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 2);
    Walk(
        [&] {
            QueueSlide(s);
            return ormel_SlideEnroll_V1(0, 0, &out_);
        },
        2);
}

TEST_F(SlideEnrollAlloc, Version5) {
    StartSlide(6);
    ormel_SetSlideEnrollFastEn(1);
    const std::vector<Frame> s = Frames(7, 0, 4);
    Walk(
        [&] {
            QueueSlide(s);
            return ormel_SlideEnroll_V5(0);
        },
        4);
}

TEST_F(SlideEnrollAlloc, Version6) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 3);
    Walk(
        [&] {
            QueueSlide(s);
            return ormel_SlideEnroll_V6(0, 0, &out_);
        },
        0);
}

TEST_F(SlideEnrollAlloc, Version7) {
    StartSlide(6);
    const std::vector<Frame> s = Frames(7, 0, 3);
    Walk(
        [&] {
            QueueSlide(s);
            return ormel_SlideEnroll_V7(0, 0, &out_);
        },
        0);
}

TEST_F(SlideEnrollAlloc, AllKeptImages) {
    StartSlide(6);
    const Frame a = Press(7, 0), b = Press(7, 1);
    Walk(
        [&] {
            ormel_SaveEnrollImage(a.data());
            ormel_SaveEnrollImage(b.data());
            return ormel_SlideEnrollAllImage(0);
        },
        2);
}

}  // namespace
}  // namespace xrtest

// Scale-space extrema on hand-made DoG stacks (plateaus, zero values,
// quadratic peaks whose refinement converges, moves, leaves its interval or
// the border, a cubic ramp that never converges, singular and weak points,
// the edge test, duplicates in one octave and the other), the pyramids of a
// doubled 96 x 96 image against plain loops, the 32-bit marker image, both
// scans against each other and against a loop of the per-point calls, scales
// and the valid-pixel filter.
#include "sensorlib/features/xr_scale_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_gauss_gabor.h"
#include "sensorlib/imagecore/xr_resize.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using Fill = std::function<float(int32_t o, int32_t i, int32_t r, int32_t c)>;

float& At(XrImage* img, int32_t r, int32_t c) {
    return reinterpret_cast<float*>(img->imageData + r * img->widthStep)[c];
}

// intvls + 3 float images per octave, octave o of (rows >> o) x (cols >> o).
XrPyramid MakeDog(int32_t octvs, int32_t intvls, int32_t rows, int32_t cols, const Fill& fill) {
    auto pyr = static_cast<XrPyramid>(XrSafeAlloc(octvs * sizeof(XrImage**)));
    for (int32_t o = 0; o < octvs; ++o) {
        pyr[o] = static_cast<XrImage**>(XrSafeAlloc((intvls + 3) * sizeof(XrImage*)));
        const XrSize size{rows >> o, cols >> o};
        for (int32_t i = 0; i < intvls + 3; ++i) {
            pyr[o][i] = XrCreateImage(&size, DEPTH_32F);
            for (int32_t r = 0; r < size.row; ++r) {
                for (int32_t c = 0; c < size.col; ++c) At(pyr[o][i], r, c) = fill(o, i, r, c);
            }
        }
    }
    return pyr;
}

// A separable peak A - ar (r - r0)^2 - ac (c - c0)^2 - as (i - s0)^2.
Fill Peak(float r0, float c0, float s0, float amp = 100.0f) {
    return [=](int32_t, int32_t i, int32_t r, int32_t c) {
        const float dr = r - r0, dc = c - c0, ds = i - s0;
        return amp - 0.5f * dr * dr - 0.7f * dc * dc - 3.0f * ds * ds;
    };
}

class ScaleSpaceTest : public ::testing::Test {
  protected:
    void SetUp() override { live_ = XrSafeAllocLiveBlocks(); }
    void TearDown() override { EXPECT_EQ(XrSafeAllocLiveBlocks(), live_); }
    int64_t live_ = 0;
};

TEST_F(ScaleSpaceTest, ExtremumTestOnPlateausAndPeaks) {
    struct Case {
        const char* what;
        Fill fill;
        int32_t expected;
    } cases[] = {
        {"positive plateau: a maximum everywhere", [](int32_t, int32_t, int32_t, int32_t) { return 3.0f; },
         1},
        {"zero plateau: only a minimum", [](int32_t, int32_t, int32_t, int32_t) { return 0.0f; }, -1},
        {"negative plateau", [](int32_t, int32_t, int32_t, int32_t) { return -2.0f; }, -1},
        {"peak", Peak(10, 10, 2), 1},
        {"larger value in the next interval",
         [](int32_t, int32_t i, int32_t r, int32_t c) { return i == 3 && r == 11 && c == 9 ? 5.0f : 4.0f; },
         0},
        {"smaller value beside a positive point",
         [](int32_t, int32_t i, int32_t r, int32_t c) { return i == 1 && r == 10 && c == 11 ? 1.0f : 4.0f; },
         1},
        {"pit below zero",
         [](int32_t o, int32_t i, int32_t r, int32_t c) { return -Peak(10, 10, 2)(o, i, r, c); }, -1},
    };
    for (const Case& c : cases) {
        XrPyramid dog = MakeDog(1, 3, 20, 20, c.fill);
        EXPECT_EQ(XrIsExtremum(dog, 0, 2, 10, 10), c.expected) << c.what;
        XrReleasePyr(&dog, 1, 6);
    }
}

// The comparison loop with its early exit, as the extremum test was first written.
int32_t PlainIsExtremum(XrPyramid dog, int32_t o, int32_t intv, int32_t r, int32_t c) {
    const float v = At(dog[o][intv], r, c);
    const bool isMax = v > 0.0f;
    for (int32_t i = -1; i <= 1; ++i) {
        for (int32_t a = -1; a <= 1; ++a) {
            for (int32_t b = -1; b <= 1; ++b) {
                const float w = At(dog[o][intv + i], r + a, c + b);
                if (isMax ? w > v : w < v) return 0;
            }
        }
    }
    return isMax ? 1 : -1;
}

TEST_F(ScaleSpaceTest, ExtremumTestGivesThePlainLoopsAnswers) {
    // Few distinct values (ties, zero, negative zero) and a NaN now and then,
    // at every pixel of a small stack including its first and last columns'
    // neighbours.
    const float values[] = {-1.0f, -0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 2.0f, std::nanf("")};
    uint32_t seed = 12345u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    int32_t found[3] = {0, 0, 0};
    for (int round = 0; round < 20; ++round) {
        XrPyramid dog = MakeDog(1, 3, 9, 11, [&](int32_t, int32_t, int32_t, int32_t) {
            const uint32_t k = next();
            return k < 250 ? values[k % 7] : values[7];
        });
        for (int32_t i = 1; i <= 3; ++i) {
            for (int32_t r = 1; r < 8; ++r) {
                for (int32_t c = 1; c < 10; ++c) {
                    const int32_t want = PlainIsExtremum(dog, 0, i, r, c);
                    ASSERT_EQ(XrIsExtremum(dog, 0, i, r, c), want)
                        << round << " " << i << " " << r << " " << c;
                    ++found[want + 1];
                }
            }
        }
        XrReleasePyr(&dog, 1, 6);
    }
    EXPECT_GT(found[0], 0);  // each answer occurs
    EXPECT_GT(found[1], 0);
    EXPECT_GT(found[2], 0);
}

TEST_F(ScaleSpaceTest, RefinementCases) {
    // The cubic ramp -(60 - c)^3 moves the estimate half-way each step
    // (32, 16, 8, 4, 2, ...): still moving after five steps.
    const Fill cubic = [](int32_t, int32_t i, int32_t r, int32_t c) {
        const float d = 60.0f - c, dr = r - 20.0f, ds = i - 2.0f;
        return 1000.0f - 0.01f * d * d * d - 0.5f * dr * dr - 3.0f * ds * ds;
    };
    struct Case {
        const char* what;
        Fill fill;
        int32_t octv, intv, r, c;
        bool kept;
        int32_t row, col, interval;
        float x, y;
    } cases[] = {
        {"converges at once", Peak(20.3f, 30.2f, 2.1f), 0, 2, 20, 30, true, 20, 30, 2, 30.2f, 20.3f},
        {"moves one row first", Peak(20.8f, 30.2f, 2.0f), 0, 2, 20, 30, true, 21, 30, 2, 30.2f, 20.8f},
        {"moves up an interval", Peak(20.0f, 30.0f, 2.7f), 0, 2, 20, 30, true, 20, 30, 3, 30.0f, 20.0f},
        {"octave 1 scales the position", Peak(20.25f, 30.5f - 0.25f, 2.0f), 1, 2, 20, 30, true, 20, 30, 2,
         60.5f, 40.5f},
        {"moves into interval 0", Peak(20.0f, 30.0f, 0.3f), 0, 1, 20, 30, false, 0, 0, 0, 0, 0},
        {"moves past intvls", Peak(20.0f, 30.0f, 3.7f), 0, 3, 20, 30, false, 0, 0, 0, 0, 0},
        {"moves into the border of its interval", Peak(6.0f, 30.0f, 2.0f), 0, 2, 9, 30, false, 0, 0, 0, 0, 0},
        {"no convergence in five steps", cubic, 0, 2, 20, 28, false, 0, 0, 0, 0, 0},
        {"singular Hessian (flat)", [](int32_t, int32_t, int32_t, int32_t) { return 7.0f; }, 0, 2, 20, 30,
         false, 0, 0, 0, 0, 0},
        {"singular Hessian (ridge along the columns)",
         [](int32_t, int32_t i, int32_t r, int32_t) {
             return 50.0f - 0.5f * (r - 20.0f) * (r - 20.0f) - 3.0f * (i - 2.0f) * (i - 2.0f);
         },
         0, 2, 20, 30, false, 0, 0, 0, 0, 0},
        {"too weak after interpolation", Peak(20.0f, 30.0f, 2.0f, 0.001f), 0, 2, 20, 30, false, 0, 0, 0, 0,
         0},
    };
    for (const Case& c : cases) {
        XrPyramid dog = MakeDog(2, 3, 96, 96, c.fill);
        XrDetectFeature* f = XrInterpExtremum(dog, c.octv, c.intv, c.r, c.c, 3, 0.02f);
        if (!c.kept) {
            EXPECT_EQ(f, nullptr) << c.what;
        } else if (f == nullptr) {
            ADD_FAILURE() << c.what << ": rejected";
        } else {
            EXPECT_EQ(f->ddata->row, c.row) << c.what;
            EXPECT_EQ(f->ddata->col, c.col) << c.what;
            EXPECT_EQ(f->ddata->intv, c.interval) << c.what;
            EXPECT_EQ(f->ddata->octv, c.octv) << c.what;
            EXPECT_NEAR(f->x, c.x, 1e-3) << c.what;
            EXPECT_NEAR(f->y, c.y, 1e-3) << c.what;
        }
        if (f != nullptr) {
            XrSafeFree(f->ddata);
            XrSafeFree(f);
        }
        XrReleasePyr(&dog, 2, 6);
    }
}

TEST_F(ScaleSpaceTest, EdgeTestByCurvatureRatio) {
    // drr, dcc by second differences, drc by the diagonal corners.
    struct Case {
        const char* what;
        float ar, ac, arc;
        uint32_t reject;
    } cases[] = {
        {"round peak", 1.0f, 1.0f, 0.0f, 0},
        {"ridge (ratio 200)", 1.0f, 0.005f, 0.0f, 1},
        {"ratio 10 is within 15", 1.0f, 0.1f, 0.0f, 0},
        {"saddle: det < 0", 1.0f, -1.0f, 0.0f, 1},
        {"cross term makes det 0", 1.0f, 1.0f, 2.0f, 1},
    };
    for (const Case& c : cases) {
        XrPyramid dog = MakeDog(1, 3, 20, 20, [&](int32_t, int32_t, int32_t r, int32_t col) {
            const float dr = r - 10.0f, dc = col - 10.0f;
            return 50.0f - c.ar * dr * dr - c.ac * dc * dc - c.arc * dr * dc;
        });
        EXPECT_EQ(XrIsTooEdgeLike(dog[0][2], nullptr, 10, 10, 15), c.reject) << c.what;
        XrReleasePyr(&dog, 1, 6);
    }
}

// The convergence test |offset| < 0.5 on each axis: a peak 0.49 from the scan
// point stays there, one 0.51 away moves one step first. The peak is a
// separable quadratic, so the offset of one step is exactly its distance.
TEST_F(ScaleSpaceTest, ConvergenceBoundOnEachAxis) {
    struct Case {
        const char* what;
        float r0, c0, s0;
        int32_t row, col, interval;
    } cases[] = {
        {"row 0.49", 20.49f, 30.0f, 2.0f, 20, 30, 2},      {"row 0.51", 20.51f, 30.0f, 2.0f, 21, 30, 2},
        {"row -0.51", 19.49f, 30.0f, 2.0f, 19, 30, 2},     {"column 0.49", 20.0f, 30.49f, 2.0f, 20, 30, 2},
        {"column 0.51", 20.0f, 30.51f, 2.0f, 20, 31, 2},   {"interval 0.49", 20.0f, 30.0f, 2.49f, 20, 30, 2},
        {"interval 0.51", 20.0f, 30.0f, 2.51f, 20, 30, 3},
    };
    for (const Case& c : cases) {
        XrPyramid dog = MakeDog(1, 3, 64, 64, Peak(c.r0, c.c0, c.s0));
        XrDetectFeature* f = XrInterpExtremum(dog, 0, 2, 20, 30, 3, 0.02f);
        if (f == nullptr) {
            ADD_FAILURE() << c.what << ": rejected";
        } else {
            EXPECT_EQ(f->ddata->row, c.row) << c.what;
            EXPECT_EQ(f->ddata->col, c.col) << c.what;
            EXPECT_EQ(f->ddata->intv, c.interval) << c.what;
            EXPECT_NEAR(f->y, c.r0, 1e-3) << c.what;
            EXPECT_NEAR(f->x, c.c0, 1e-3) << c.what;
            XrSafeFree(f->ddata);
            XrSafeFree(f);
        }
        XrReleasePyr(&dog, 1, 6);
    }
}

// The edge test at curvature threshold 15: keep when 16^2 det > 15 tr^2. With
// drr = -2 ar and dcc = -2 (ac = 1) that is a principal-curvature ratio ar
// below 15; the ratio 15 itself sits on the bound and is rejected.
TEST_F(ScaleSpaceTest, EdgeTestOnItsCurvatureBound) {
    struct Case {
        float ar;
        uint32_t reject;
    } cases[] = {{14.5f, 0}, {15.0f, 1}, {15.5f, 1}, {1.0f / 14.5f, 0}, {1.0f / 15.5f, 1}};
    for (const Case& c : cases) {
        XrPyramid dog = MakeDog(1, 3, 20, 20, [&](int32_t, int32_t, int32_t r, int32_t col) {
            const float dr = r - 10.0f, dc = col - 10.0f;
            return 500.0f - c.ar * dr * dr - dc * dc;
        });
        EXPECT_EQ(XrIsTooEdgeLike(dog[0][2], nullptr, 10, 10, 15), c.reject) << c.ar;
        XrReleasePyr(&dog, 1, 6);
    }
    // A lower threshold moves the bound: ratio 10 passes 15 but not 9.
    XrPyramid dog = MakeDog(1, 3, 20, 20, [](int32_t, int32_t, int32_t r, int32_t col) {
        const float dr = r - 10.0f, dc = col - 10.0f;
        return 500.0f - 10.0f * dr * dr - dc * dc;
    });
    EXPECT_EQ(XrIsTooEdgeLike(dog[0][2], nullptr, 10, 10, 15), 0u);
    EXPECT_EQ(XrIsTooEdgeLike(dog[0][2], nullptr, 10, 10, 9), 1u);
    XrReleasePyr(&dog, 1, 6);
}

TEST_F(ScaleSpaceTest, SamePeakInBothOctavesGivesTwoPoints) {
    // The same peak in both octaves: one point in each, in scan order.
    XrPyramid dog = MakeDog(2, 3, 96, 96, [](int32_t o, int32_t i, int32_t r, int32_t c) {
        return Peak(o == 0 ? 40.2f : 20.2f, o == 0 ? 50.1f : 25.1f, 2.0f)(o, i, r, c) / 10.0f;
    });
    XrMemStorage* storage = XrCreateMemStorage(0);
    XrSeq* features = nullptr;
    ASSERT_EQ(XrScaleSpaceExtrema(dog, 2, 3, 15, &features, storage, 0.02f), 0);
    ASSERT_EQ(features->total, 2);
    const auto* f0 = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, 0));
    const auto* f1 = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, 1));
    EXPECT_EQ(f0->ddata->octv, 0);
    EXPECT_EQ(f1->ddata->octv, 1);
    EXPECT_EQ(f0->isMax, 1u);
    EXPECT_FLOAT_EQ(f0->response, std::fabs(At(dog[0][2], 40, 50)));
    EXPECT_NEAR(f1->x, 2 * 25.1f, 1e-3);
    XrFreeSeqDetectionData(features);
    XrReleaseMemStorage(&storage);
    XrReleasePyr(&dog, 2, 6);
}

TEST_F(ScaleSpaceTest, TwoRefinementsOnOnePositionKeepTheFirst) {
    // A block of integer DoG values (intervals 0..4, 9 x 9, placed at row and
    // column 20) where the scan point (interval 1, row 26, column 22) refines
    // to interval 2 at the same pixel, which is itself a scan point that
    // converges there at once.
    static const int8_t kBlock[5 * 9 * 9] = {
        23, 20, 20, 24, 22, 20, 24, 21, 20, 21, 23, 21, 23, 24, 22, 23, 23, 20, 23, 22, 24, 22, 23, 24,
        24, 22, 23, 21, 23, 22, 22, 24, 20, 23, 20, 23, 23, 21, 24, 23, 24, 22, 23, 22, 21, 20, 23, 21,
        24, 22, 23, 21, 23, 22, 22, 20, 22, 21, 21, 22, 23, 23, 20, 22, 20, 24, 20, 23, 23, 24, 23, 21,
        24, 21, 24, 24, 21, 21, 23, 22, 21, 24, 21, 23, 20, 21, 22, 20, 24, 24, 23, 22, 22, 20, 21, 23,
        22, 20, 23, 23, 22, 20, 20, 21, 23, 22, 23, 24, 21, 20, 24, 22, 24, 23, 22, 24, 24, 23, 23, 23,
        20, 20, 20, 21, 21, 20, 23, 22, 23, 22, 22, 23, 23, 24, 24, 23, 23, 24, 23, 23, 20, 23, 20, 22,
        20, 20, 23, 21, 21, 21, 21, 23, 22, 23, 20, 24, 23, 22, 22, 23, 20, 23, 20, 24, 24, 24, 20, 21,
        23, 23, 20, 21, 21, 22, 21, 23, 21, 22, 21, 21, 21, 23, 21, 22, 20, 20, 20, 22, 22, 22, 24, 21,
        20, 23, 24, 24, 22, 20, 21, 22, 23, 24, 23, 23, 20, 24, 20, 21, 21, 21, 21, 21, 24, 21, 24, 24,
        20, 20, 24, 23, 20, 23, 23, 23, 22, 22, 20, 20, 24, 21, 21, 24, 22, 21, 20, 21, 21, 24, 24, 20,
        23, 24, 24, 20, 23, 22, 22, 21, 21, 24, 20, 24, 23, 20, 24, 24, 21, 21, 22, 20, 22, 21, 20, 24,
        21, 23, 22, 23, 22, 22, 24, 21, 24, 21, 20, 22, 22, 22, 20, 20, 20, 20, 21, 24, 22, 22, 20, 20,
        23, 23, 22, 21, 23, 22, 22, 23, 23, 23, 20, 22, 24, 22, 24, 21, 24, 20, 21, 23, 21, 24, 24, 21,
        23, 22, 20, 22, 22, 23, 23, 24, 20, 21, 23, 20, 23, 22, 21, 20, 20, 22, 22, 22, 23, 20, 20, 22,
        20, 24, 22, 21, 20, 22, 21, 24, 20, 24, 20, 21, 21, 21, 21, 20, 20, 22, 20, 20, 20, 21, 20, 23,
        24, 20, 22, 22, 20, 23, 23, 21, 21, 20, 24, 20, 21, 24, 22, 23, 20, 23, 24, 21, 24, 22, 23, 22,
        22, 23, 23, 20, 24, 22, 23, 23, 21, 20, 20, 24, 24, 22, 24, 20, 24, 22, 22, 23, 22,
    };
    XrPyramid dog = MakeDog(1, 3, 50, 50, [](int32_t, int32_t i, int32_t r, int32_t c) {
        const int32_t br = r - 20, bc = c - 20;
        return i < 5 && br >= 0 && br < 9 && bc >= 0 && bc < 9
                   ? static_cast<float>(kBlock[(i * 9 + br) * 9 + bc])
                   : 0.0f;
    });
    // Preconditions, shown point by point.
    XrDetectFeature* a = XrInterpExtremum(dog, 0, 1, 26, 22, 3, 0.02f);
    XrDetectFeature* b = XrInterpExtremum(dog, 0, 2, 26, 22, 3, 0.02f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(XrIsExtremum(dog, 0, 1, 26, 22), 1);
    EXPECT_EQ(XrIsExtremum(dog, 0, 2, 26, 22), 1);
    for (const XrDetectFeature* f : {a, b}) {
        EXPECT_EQ(f->ddata->intv, 2);
        EXPECT_EQ(f->ddata->row, 26);
        EXPECT_EQ(f->ddata->col, 22);
    }
    ASSERT_EQ(XrIsTooEdgeLike(dog[0][2], a, 26, 22, 15), 0u);
    const float firstX = a->x;
    for (XrDetectFeature* f : {a, b}) {
        XrSafeFree(f->ddata);
        XrSafeFree(f);
    }
    XrMemStorage* storage = XrCreateMemStorage(0);
    XrSeq* features = nullptr;
    ASSERT_EQ(XrScaleSpaceExtrema(dog, 1, 3, 15, &features, storage, 0.02f), 0);
    int atPosition = 0;
    for (int32_t k = 0; k < features->total; ++k) {
        const auto* f = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, k));
        if (f->ddata->row == 26 && f->ddata->col == 22 && f->ddata->intv == 2) {
            ++atPosition;
            EXPECT_EQ(f->x, firstX);
            EXPECT_EQ(f->response, std::fabs(At(dog[0][1], 26, 22)));
        }
    }
    EXPECT_EQ(atPosition, 1);
    XrFreeSeqDetectionData(features);
    XrReleaseMemStorage(&storage);
    XrReleasePyr(&dog, 1, 6);
}

TEST_F(ScaleSpaceTest, MarkerImageCoversLargeOctaves) {
    // 256 x 256 (a doubled 128 x 128): the marker image has 65536 bytes, which a
    // 16-bit size would make 0. A minimum near the far corner must be found.
    XrPyramid dog = MakeDog(1, 3, 256, 256, [](int32_t o, int32_t i, int32_t r, int32_t c) {
        return -Peak(240.1f, 241.2f, 2.0f)(o, i, r, c) / 10.0f;
    });
    XrMemStorage* storage = XrCreateMemStorage(0);
    XrSeq* features = nullptr;
    ASSERT_EQ(XrScaleSpaceExtrema(dog, 1, 3, 15, &features, storage, 0.02f), 0);
    ASSERT_EQ(features->total, 1);
    const auto* f = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, 0));
    EXPECT_EQ(f->isMax, 0u);
    EXPECT_EQ(f->ddata->row, 240);
    EXPECT_EQ(f->ddata->col, 241);
    XrFreeSeqDetectionData(features);
    XrReleaseMemStorage(&storage);
    XrReleasePyr(&dog, 1, 6);
}

TEST_F(ScaleSpaceTest, SearchRefusals) {
    xrtest::LogCapture log;
    XrPyramid dog = MakeDog(1, 3, 40, 40, Peak(20, 20, 2));
    XrMemStorage* storage = XrCreateMemStorage(0);
    XrSeq* features = nullptr;
    EXPECT_EQ(XrScaleSpaceExtrema(nullptr, 1, 3, 15, &features, storage, 0.02f), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrScaleSpaceExtrema...input error\n"));
    EXPECT_EQ(XrScaleSpaceExtrema(dog, 1, 3, 15, nullptr, storage, 0.02f), -1);
    EXPECT_EQ(XrScaleSpaceExtrema(dog, 1, 3, 15, &features, nullptr, 0.02f), -1);
    // Intervals beyond the border table (5) are refused, not read past it.
    EXPECT_EQ(XrScaleSpaceExtrema(dog, 1, 6, 15, &features, storage, 0.02f), -1);
    EXPECT_EQ(features, nullptr);
    // A refused sequence or marker image is -2; a refused keypoint record
    // drops that point (here the only one).
    const int walked = xrtest::WalkAllocFailures(
        [&] {
            XrSeq* out = nullptr;
            XrMemStorage* s = XrCreateMemStorage(0);
            const int32_t rc = s == nullptr ? -2 : XrScaleSpaceExtrema(dog, 1, 3, 15, &out, s, 0.02f);
            const int32_t total = out != nullptr ? out->total : -1;
            XrFreeSeqDetectionData(out);
            if (s != nullptr) XrReleaseMemStorage(&s);
            return std::pair<int32_t, int32_t>(rc, total);
        },
        [](std::pair<int32_t, int32_t> r) { return r.first == -2 || (r.first == 0 && r.second == 0); },
        [](std::pair<int32_t, int32_t>) {});
    EXPECT_GE(walked, 3);
    XrReleaseMemStorage(&storage);
    XrReleasePyr(&dog, 1, 6);
}

// The doubled image is not cleared when it is made (the doubling writes it
// whole); a doubling that refuses its source (below 3 x 3) must still leave
// the zero image a cleared one gives, not what the block held before.
TEST_F(ScaleSpaceTest, RefusedDoublingGivesAZeroInitialImage) {
    const XrSize size{2, 5};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    std::memset(img->imageData, 200, static_cast<size_t>(img->imageSize));
    gScaleSpaceMode = 4;
    for (int round = 0; round < 2; ++round) {
        void* dirty = XrSafeAllocUncleared(4 * 10 * sizeof(float));  // the block the doubled image reuses
        std::memset(dirty, 0x7f, 4 * 10 * sizeof(float));
        XrSafeFree(dirty);
        XrImage* init = XrCreateInitImg(img, 1);
        ASSERT_NE(init, nullptr);
        ASSERT_EQ(init->height, 4);
        ASSERT_EQ(init->width, 10);
        for (int32_t r = 0; r < 4; ++r) {
            for (int32_t c = 0; c < 10; ++c) ASSERT_EQ(At(init, r, c), 0.0f) << r << ", " << c;
        }
        XrReleaseImage(&init);
    }
    XrReleaseImage(&img);
}

TEST_F(ScaleSpaceTest, PyramidsOfADoubled96x96Image) {
    const XrSize size{96, 96};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    for (int32_t r = 0; r < 96; ++r) {
        for (int32_t c = 0; c < 96; ++c)
            img->imageData[r * img->widthStep + c] = static_cast<uint8_t>((r * 7 + c * 13) % 251);
    }
    gScaleSpaceMode = 4;
    XrImage* init = XrCreateInitImg(img, 1);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->width, 192);
    EXPECT_EQ(init->height, 192);
    XrPyramid gauss = XrBuildGaussPyr(init, 2, 3);
    ASSERT_NE(gauss, nullptr);
    XrPyramid dog = XrBuildDogPyr(gauss, 2, 3);
    ASSERT_NE(dog, nullptr);
    for (int32_t o = 0; o < 2; ++o) {
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(gauss[o][i]->width, 192 >> o);
            EXPECT_EQ(dog[o][i]->height, 192 >> o);
        }
    }
    // Octave 1 starts from every second pixel of the final level intvls of
    // octave 0, then making its level 1 filtered it in place by two passes of
    // width 3 (the (4, 1) table has three).
    {
        XrImage* half = XrDownSample(gauss[0][3]);
        ASSERT_NE(half, nullptr);
        for (int32_t r = 0; r < 96; r += 5) {
            for (int32_t c = 0; c < 96; c += 7) ASSERT_EQ(At(half, r, c), At(gauss[0][3], 2 * r, 2 * c));
        }
        XrImage* tmp = XrCloneImage(half);
        ASSERT_EQ(XrBoxPass_32f(half, tmp, 3), 1);
        ASSERT_EQ(XrBoxPass_32f(tmp, half, 3), 1);
        EXPECT_EQ(std::memcmp(half->imageData, gauss[1][0]->imageData, half->imageSize), 0);
        XrReleaseImage(&tmp);
        XrReleaseImage(&half);
    }
    // D(i) = G(i) - G(i + 1) from the final levels; the last image is zero.
    for (int32_t o = 0; o < 2; ++o) {
        for (int32_t i = 0; i < 5; ++i) {
            for (int32_t r = 0; r < gauss[o][0]->height; r += 3) {
                for (int32_t c = 0; c < gauss[o][0]->width; c += 3) {
                    ASSERT_EQ(At(dog[o][i], r, c), At(gauss[o][i], r, c) - At(gauss[o][i + 1], r, c));
                }
            }
        }
        EXPECT_EQ(At(dog[o][5], 10, 10), 0.0f);
    }
    // Level 1 of octave 0 is level 0 smoothed by the (4, 1) table, then
    // filtered in place by the first two passes (width 3) of the (4, 2) table
    // while level 2 was made from it.
    XrImage* ref0 = XrCloneImage(init);
    XrImage* ref1 = XrCloneImage(init);
    XrImage* tmp = XrCloneImage(init);
    ASSERT_EQ(XrGaussianSmoothBox(ref0, ref1, 1, 4), 1);
    ASSERT_EQ(XrBoxPass_32f(ref1, tmp, 3), 1);
    ASSERT_EQ(XrBoxPass_32f(tmp, ref1, 3), 1);
    EXPECT_EQ(std::memcmp(ref1->imageData, gauss[0][1]->imageData, ref1->imageSize), 0);
    XrReleaseImage(&ref0);
    XrReleaseImage(&ref1);
    XrReleaseImage(&tmp);
    XrClearDogPyr(dog, 2, 3);
    EXPECT_EQ(At(dog[1][2], 20, 20), 0.0f);
    XrReleasePyr(&dog, 2, 6);
    XrReleasePyr(&gauss, 2, 6);
    EXPECT_EQ(gauss, nullptr);

    // More intervals than the smoothing tables hold are refused.
    EXPECT_EQ(XrBuildGaussPyr(init, 2, 4), nullptr);
    // Any refused allocation fails the pyramid as a whole and leaks nothing.
    xrtest::WalkAllocFailures([&] { return XrBuildGaussPyr(init, 2, 3); },
                              [](XrPyramid p) { return p == nullptr; },
                              [](XrPyramid p) {
                                  if (p != nullptr) XrReleasePyr(&p, 2, 6);
                              });
    XrReleaseImage(&init);
    XrReleaseImage(&img);
}

// The eight-column scan (chosen on a processor with AVX2) gives the plain
// scan's points, in order and field for field, at every sensor size, plain
// and doubled (the narrow octaves take the plain scan). Isolated peaks sit on
// each side of the preliminary threshold 0.04 x 127.5 / 3 = 1.7, which is
// not a float: 1.7f (1.70000005) passes it, the float below does not.
// The preliminary threshold is contrThr * 127.5 / intervals in double: peaks of
// the least float above it must be kept and peaks of the float below must not,
// by the lane scan as by the plain one. For 0.04 the threshold's float lies
// below it, for 0.03 above it (the lane scan must then step its float down).
// odd: neighbours that are NaN or infinite, ties with a peak and negative
// zeros, where the lane scan's largest / smallest neighbour must count as
// the plain comparisons do (a NaN for nothing); the points then differ from
// the grid's, and only the two scans are compared.
void CheckWideScanAgainstPlain(float contrThr, bool odd = false) {
    const double t = contrThr * 127.5 / 3;
    float above = static_cast<float>(t);
    if (static_cast<double>(above) <= t) above = std::nextafter(above, INFINITY);
    const float below = std::nextafter(above, 0.0f);
    ASSERT_GT(static_cast<double>(above), t);
    ASSERT_LE(static_cast<double>(below), t);
    // Noise of at most 0.25 and, on a grid, one peak per three intervals.
    const Fill fill = [&](int32_t o, int32_t i, int32_t r, int32_t c) {
        const float peaks[4] = {above, below, -above, -below};
        const float peak = peaks[(7 * (r / 9) + c / 11 + o) % 4];
        if (r % 9 == 4 && c % 11 == 5 && (r / 9 + c / 11 + i) % 3 == 0) return peak;
        uint32_t h = static_cast<uint32_t>(((o * 7 + i) * 1000 + r) * 1000 + c) * 2654435761u;
        h ^= h >> 15;
        if (odd) {
            const int32_t kind = (r / 9 + 2 * (c / 11)) % 5;  // what sits beside this block's peak
            if (r % 9 == 5 && c % 11 == 6 && (r / 9 + c / 11 + i) % 3 == 0) {
                const float beside[5] = {NAN, peak, INFINITY, -INFINITY, -NAN};
                return beside[kind];
            }
            if (r % 9 == 3 && c % 11 == 5 && kind == 0) return i == 2 ? NAN : -NAN;  // over the peak
            // Beside every other tied peak: a neighbour beating it in the
            // level below (a corner, which its refinement does not read) and
            // a NaN as the last neighbour the lane scan takes, in the level
            // above.
            const bool beaten = kind == 1 && (c / 11) % 2 == 0;
            if (beaten && r % 9 == 3 && c % 11 == 4 && (r / 9 + c / 11 + i + 1) % 3 == 0) return 2.0f * peak;
            if (beaten && r % 9 == 5 && c % 11 == 6 && (r / 9 + c / 11 + i - 1) % 3 == 0) return NAN;
            if (h % 11u == 5u && (h >> 8) % 2u == 0u) return -0.0f;
        }
        return static_cast<float>(static_cast<int32_t>(h % 11u) - 5) * 0.05f;
    };
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};
    for (const auto& [cols0, rows0] : sizes) {
        for (const int32_t scale : {1, 2}) {
            const int32_t cols = cols0 * scale, rows = rows0 * scale;
            XrPyramid dog = MakeDog(3, 3, rows, cols, fill);
            int32_t placed = 0;  // peaks of `above` where the scan looks
            for (int32_t o = 0; o < 3; ++o) {
                for (int32_t i = 1; i <= 3; ++i) {
                    const int32_t b = kXrImgBorder[i - 1];
                    for (int32_t r = b; r < (rows >> o) - b; ++r) {
                        for (int32_t c = b; c < (cols >> o) - b; ++c)
                            placed += std::fabs(fill(o, i, r, c)) == above;
                    }
                }
            }
            struct Point {  // a record with its detection data, no padding
                float x, y, response;
                uint32_t isMax;
                int32_t row, col, octv, intv;
            };
            std::vector<Point> got[2];
            for (const bool wide : {true, false}) {
                g_xrAvx2Allowed = wide;
                XrMemStorage* storage = XrCreateMemStorage(0);
                XrSeq* features = nullptr;
                ASSERT_EQ(XrScaleSpaceExtrema(dog, 3, 3, 10, &features, storage, contrThr), 0);
                for (int32_t k = 0; k < features->total; ++k) {
                    const auto* f = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, k));
                    const XrDetectionData& dd = *f->ddata;
                    got[wide ? 0 : 1].push_back(
                        {f->x, f->y, f->response, f->isMax, dd.row, dd.col, dd.octv, dd.intv});
                }
                XrFreeSeqDetectionData(features);
                XrReleaseMemStorage(&storage);
            }
            g_xrAvx2Allowed = true;
            ASSERT_EQ(got[0].size(), got[1].size()) << cols << " x " << rows;
            int32_t kept = 0, keptBelow = 0;
            for (size_t k = 0; k < got[0].size(); ++k) {
                ASSERT_EQ(std::memcmp(&got[0][k], &got[1][k], sizeof(Point)), 0)
                    << cols << " x " << rows << " point " << k;
                kept += got[0][k].response == above;
                keptBelow += got[0][k].response == below;
            }
            EXPECT_GT(placed, 0);
            if (!odd) {
                EXPECT_EQ(kept, placed) << cols << " x " << rows;
                EXPECT_EQ(keptBelow, 0) << cols << " x " << rows;
            } else {
                EXPECT_GT(kept, 0) << cols << " x " << rows;
            }
            XrReleasePyr(&dog, 3, 6);
        }
    }
}

TEST_F(ScaleSpaceTest, WideScanGivesThePlainScansPoints) {
    if (!XrUseAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const float contrThr : {0.04f, 0.03f}) {
        SCOPED_TRACE(contrThr);
        CheckWideScanAgainstPlain(contrThr);
        CheckWideScanAgainstPlain(contrThr, true);
    }
}

// Contrast thresholds no template build passes, where the lane scan's joined
// threshold must still say what the plain test says: a negative one (every
// value but NaN passes, maxima and minima told by the sign: the plain scan
// runs), zero (nothing but an exact zero fails), one whose float is the
// largest finite float (only infinities pass), and infinite or NaN ones
// (nothing passes). Noise with infinities, zeros of both signs and NaN, and
// positive valleys of level 2 (0.5 amid 0.6, zeros in levels 1 and 3: no
// maximum, so no point, though a minimum of its level and above the levels
// beside it), at every sensor size and at heights whose last strip of eight
// scan rows holds an odd number of them (3 to 7 beside 1); on the last scan
// row of interval 2 sit peaks of 2 whose one neighbour above them, 3, lies
// diagonally in the row below (no point, though one would refine and stay);
// the two scans' points are compared field for field. The usual threshold
// 0.04 runs with them.
TEST_F(ScaleSpaceTest, WideScanOnUnusualThresholdsAndHeights) {
    if (!XrUseAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    int32_t rows0 = 0;  // the image's height, for the peaks on the last scan row
    const Fill fill = [&rows0](int32_t o, int32_t i, int32_t r, int32_t c) {
        const int32_t last = (rows0 >> o) - kXrImgBorder[1] - 1;
        if (r >= last - 1 && r <= last + 1 && c % 12 >= 8 && c % 12 <= 10) {
            if (i != 2) return 0.0f;
            if (r == last && c % 12 == 9) return 2.0f;
            return r == last + 1 && c % 12 == 10 ? 3.0f : 0.0f;
        }
        if (r % 12 >= 4 && r % 12 <= 6 && c % 12 >= 4 && c % 12 <= 6) {
            if (i != 2) return 0.0f;
            return r % 12 == 5 && c % 12 == 5 ? 0.5f : 0.6f;
        }
        uint32_t h = static_cast<uint32_t>(((o * 7 + i) * 1000 + r) * 1000 + c) * 2654435761u;
        h ^= h >> 13;
        const float odd[6] = {INFINITY, -INFINITY, 0.0f, -0.0f, NAN, 0.0f};
        if (h % 37u < 6u) return odd[h % 37u];
        return static_cast<float>(static_cast<int32_t>(h % 13u) - 6) * 0.05f;
    };
    // Heights 45 and 51: 31, 29, 25 and 37, 35, 31 scan rows in intervals 1 to 3.
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196},
                                                 {36, 176}, {40, 45}, {48, 51}};
    for (const float contrThr : {-0.03f, 0.0f, 0.04f, 1e38f, INFINITY, NAN}) {
        for (const auto& [cols, rows] : sizes) {
            SCOPED_TRACE(testing::Message() << contrThr << " at " << cols << " x " << rows);
            rows0 = rows;
            XrPyramid dog = MakeDog(2, 3, rows, cols, fill);
            std::vector<std::vector<float>> got[2];
            for (const bool wide : {true, false}) {
                g_xrAvx2Allowed = wide;
                XrMemStorage* storage = XrCreateMemStorage(0);
                XrSeq* features = nullptr;
                ASSERT_EQ(XrScaleSpaceExtrema(dog, 2, 3, 10, &features, storage, contrThr), 0);
                for (int32_t k = 0; k < features->total; ++k) {
                    const auto* f = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, k));
                    const XrDetectionData& dd = *f->ddata;
                    got[wide ? 0 : 1].push_back({f->x, f->y, f->response, static_cast<float>(f->isMax),
                                                 static_cast<float>(dd.row), static_cast<float>(dd.col),
                                                 static_cast<float>(dd.octv), static_cast<float>(dd.intv)});
                }
                XrFreeSeqDetectionData(features);
                XrReleaseMemStorage(&storage);
            }
            g_xrAvx2Allowed = true;
            EXPECT_EQ(got[0], got[1]);
            if (contrThr < 0.0f) {
                EXPECT_GT(got[1].size(), 0u);
            }
            XrReleasePyr(&dog, 2, 6);
        }
    }
}

// The search, by either scan, against a loop made of the per-point calls
// (XrIsExtremum, XrInterpStep, XrInterpContr, XrIsTooEdgeLike), which read
// their values again where the search reuses the last refinement step's:
// on random values refinements leave, converge, are edge-like or land on a
// marked point, at every sensor size. Each converged refinement's contrast
// test is met exactly on the contrast XrInterpContr gives.
struct RefPoint {
    float x, y, response;
    uint32_t isMax;
    int32_t row, col, octv, intv;
};

std::vector<RefPoint> ReferenceSearch(XrPyramid dog, int32_t octvs, int32_t intvls, int32_t curvThr,
                                      float contrThr, int32_t counts[4]) {
    std::vector<RefPoint> out;
    const double prelim = contrThr * 127.5 / intvls;
    for (int32_t o = 0; o < octvs; ++o) {
        const int32_t rows = dog[o][0]->height, cols = dog[o][0]->width;
        std::vector<uint8_t> mark(static_cast<size_t>(rows) * cols, 0);
        for (int32_t i = 1; i <= intvls; ++i) {
            const int32_t b = kXrImgBorder[i - 1];
            for (int32_t r0 = b; r0 < rows - b; ++r0) {
                for (int32_t c0 = b; c0 < cols - b; ++c0) {
                    const float v = At(dog[o][i], r0, c0);
                    if (!(std::fabs(v) > prelim)) continue;
                    const int32_t k = XrIsExtremum(dog, o, i, r0, c0);
                    if (k == 0) continue;
                    int32_t r = r0, c = c0, intv = i;
                    float xi = 0, xr = 0, xc = 0;
                    bool ok = false;
                    const float limit = static_cast<float>(std::max(rows, cols));
                    for (int32_t step = 0; step < kXrInterpMaxSteps; ++step) {
                        XrInterpStep(dog, o, intv, r, c, &xi, &xr, &xc);
                        if (!std::isfinite(xi) || !std::isfinite(xr) || !std::isfinite(xc) ||
                            std::fabs(xi) > limit || std::fabs(xr) > limit || std::fabs(xc) > limit)
                            break;
                        if (std::fabs(xi) < 0.5f && std::fabs(xr) < 0.5f && std::fabs(xc) < 0.5f) {
                            ok = true;
                            break;
                        }
                        c += static_cast<int32_t>(std::round(xc));
                        r += static_cast<int32_t>(std::round(xr));
                        intv += static_cast<int32_t>(std::round(xi));
                        if (intv < 1 || intv > intvls) break;
                        const int32_t bi = kXrImgBorder[intv - 1];
                        if (c < bi || r < bi || c >= cols - bi || r >= rows - bi) break;
                    }
                    if (!ok) {
                        ++counts[0];
                        continue;
                    }
                    const float contr = XrInterpContr(dog, o, intv, r, c, xi, xr, xc);
                    // The refinement's own contrast test sits exactly on this
                    // contrast: a threshold of intvls |contr| keeps the point,
                    // the next float above rejects it.
                    const float on = static_cast<float>(intvls) * std::fabs(contr);
                    for (const float thr : {on, std::nextafter(on, INFINITY)}) {
                        XrDetectFeature* f = XrInterpExtremum(dog, o, i, r0, c0, intvls, thr);
                        EXPECT_EQ(f != nullptr, thr == on) << o << " " << i << " " << r0 << " " << c0;
                        if (f != nullptr) XrSafeFree(f->ddata);
                        XrSafeFree(f);
                    }
                    ++counts[1];
                    if (contrThr > on) continue;
                    const uint8_t bit = static_cast<uint8_t>(1u << (intv - 1));
                    if (XrIsTooEdgeLike(dog[o][intv], nullptr, r, c, curvThr) == 1) {
                        ++counts[2];
                        continue;
                    }
                    uint8_t& m = mark[static_cast<size_t>(r) * cols + c];
                    if ((m & bit) != 0) {
                        ++counts[3];
                        continue;
                    }
                    m |= bit;
                    const float scale = static_cast<float>(1 << o);
                    out.push_back({(static_cast<float>(c) + xc) * scale, (static_cast<float>(r) + xr) * scale,
                                   std::fabs(v), k == 1 ? 1u : 0u, r, c, o, intv});
                }
            }
        }
    }
    return out;
}

TEST_F(ScaleSpaceTest, SearchGivesThePerPointCallsPoints) {
    // Smooth random bumps (so refinements converge, move and fail) over noise.
    const Fill fill = [](int32_t o, int32_t i, int32_t r, int32_t c) {
        uint32_t h = static_cast<uint32_t>(((o * 7 + i) * 1000 + r) * 1000 + c) * 2654435761u;
        h ^= h >> 13;
        const float noise = static_cast<float>(static_cast<int32_t>(h % 2001u) - 1000) * 0.004f;
        const float wave = 3.0f * std::sin(0.9f * r + 0.4f * i) * std::cos(0.7f * c - 0.3f * i + 0.2f * r);
        return wave + noise;
    };
    const std::pair<int32_t, int32_t> sizes[] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};
    for (const auto& [cols0, rows0] : sizes) {
        for (const int32_t scale : {1, 2}) {
            const int32_t cols = cols0 * scale, rows = rows0 * scale;
            XrPyramid dog = MakeDog(3, 3, rows, cols, fill);
            int32_t counts[4] = {0, 0, 0, 0};  // unrefined, refined, edge-like, marked
            const std::vector<RefPoint> want = ReferenceSearch(dog, 3, 3, 10, 0.04f, counts);
            for (const bool wide : {true, false}) {
                g_xrAvx2Allowed = wide;
                XrMemStorage* storage = XrCreateMemStorage(0);
                XrSeq* features = nullptr;
                ASSERT_EQ(XrScaleSpaceExtrema(dog, 3, 3, 10, &features, storage, 0.04f), 0);
                ASSERT_EQ(features->total, static_cast<int32_t>(want.size())) << cols << " x " << rows;
                for (int32_t k = 0; k < features->total; ++k) {
                    const auto* f = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, k));
                    const XrDetectionData& dd = *f->ddata;
                    const RefPoint got{f->x, f->y, f->response, f->isMax, dd.row, dd.col, dd.octv, dd.intv};
                    ASSERT_EQ(std::memcmp(&got, &want[static_cast<size_t>(k)], sizeof got), 0)
                        << cols << " x " << rows << " point " << k << (wide ? " wide" : " plain");
                }
                XrFreeSeqDetectionData(features);
                XrReleaseMemStorage(&storage);
            }
            g_xrAvx2Allowed = true;
            EXPECT_GT(counts[0], 0) << cols << " x " << rows;
            EXPECT_GT(counts[2], 0) << cols << " x " << rows;
            EXPECT_GT(want.size(), 0u);
            XrReleasePyr(&dog, 3, 6);
        }
    }
}

TEST_F(ScaleSpaceTest, ScalesHalvingAndValidPixelFilter) {
    XrMemStorage* storage = XrCreateMemStorage(0);
    XrSeq* seq = XrCreateSeq(storage);
    struct Point {
        float x, y;
        bool kept;
    } points[] = {
        {5.5f, 3.5f, true},    // row 2, columns 4.. : bit set
        {9.2f, 3.7f, false},   // row 2, column 8: bit clear
        {0.5f, 0.5f, true},    // row trunc(-0.5) = 0, column 0
        {-0.2f, 1.5f, true},   // column -1 outside; column 0 decides
        {3.0f, -0.5f, false},  // row -1: no test pixel inside, dropped
        {20.5f, 2.0f, false},  // columns 19.. outside a 16-column image
    };
    for (int k = 0; k < 6; ++k) {
        XrDetectFeature f{};
        f.x = points[k].x;
        f.y = points[k].y;
        f.response = static_cast<float>(k);
        f.ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
        f.ddata->intv = 1 + k % 3;
        XrSeqPush(seq, &f);
    }
    XrCalcFeatureScales(seq, 3, 1.6f);
    for (int k = 0; k < 6; ++k) {
        const auto* f = static_cast<const XrDetectFeature*>(XrGetSeqElem(seq, k));
        EXPECT_EQ(f->ddata->octScale, static_cast<float>(1.6f * std::pow(2.0, (1 + k % 3) / 3.0)));
    }
    // 16 x 8 mask: everything usable except row 2 from column 8.
    std::vector<uint8_t> bits(16, 0xFF);
    bits[(2 * 16 + 8) / 8] = 0;
    XrInValidPixelSet(seq, bits.data(), 8, 16);
    std::vector<float> kept;
    for (int32_t i = 0; i < seq->total; ++i)
        kept.push_back(static_cast<const XrDetectFeature*>(XrGetSeqElem(seq, i))->response);
    EXPECT_EQ(kept, (std::vector<float>{0.0f, 2.0f, 3.0f}));
    XrAdjustForImgDbl(seq);
    EXPECT_FLOAT_EQ(static_cast<const XrDetectFeature*>(XrGetSeqElem(seq, 0))->x, 2.75f);
    XrFreeSeqDetectionData(seq);
    XrReleaseMemStorage(&storage);
}

}  // namespace

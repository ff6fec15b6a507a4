// Guided non-local means (ridge enhancement) and texture repair (large-image
// enhancement) against direct references that sum every patch distance
// pixel by pixel, their weight table, and both roads end to end on the
// synthetic fingers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sensorlib/enhance/xr_enhance_big.h"
#include "sensorlib/enhance/xr_local_norm.h"
#include "sensorlib/enhance/xr_ridge_nlm.h"
#include "sensorlib/imagecore/xr_bilinear.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"
#include "tests/sensorlib/enhance/xr_finger_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using enhtest::Words;

Words RandomWords(int n, uint32_t seed, uint32_t max) {
    auto b = xrtest::RandomImage<uint16_t>(n, seed, max);
    return Words(b.begin(), b.end());
}

// The plain formula without the table's closing zero: Weight(1023) would be 5. The references
// below reach at most entry 512, so the difference does not matter to them.
uint32_t Weight(int i) { return static_cast<uint32_t>(std::lround(256.0 * std::exp(-i / 256.0))); }

TEST(XrNlmWeightTable, EntriesFromTheExponential) {
    struct Case {
        int i;
        uint32_t w;
    };
    for (const Case c : {Case{0, 256}, Case{1, 255}, Case{100, 173}, Case{200, 117}, Case{256, 94},
                         Case{500, 36}, Case{512, 35}, Case{1022, 5}, Case{1023, 0}}) {
        EXPECT_EQ(XrNlmWeightTable[c.i], c.w) << c.i;
    }
    // Stops before entry 1023, which the table holds as 0 where the formula gives 5.
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(XrNlmWeightTable[i], Weight(i)) << i;
}

// The guided non-local means with every 11 x 11 patch distance summed
// directly over the edge-repeating padding.
// P is the padding (patch side 2P + 1), R the search radius, near the
// largest Chebyshev distance that does not contribute, limit and div the
// weight rule.
Words NlmRef(const Words& img, const Words& guide, int rows, int cols, int P = 5, int R = 7, int near = 3,
             int64_t limit = 387200, int64_t div = 193600) {
    // The accumulators cover the padded image, but only the inner rows x cols positions are
    // updated by pairs and read back at the end.
    const int PW = cols + 2 * P, PH = rows + 2 * P;
    // Takes padded coordinates and maps them back to the image. A patch centred on an image pixel
    // reaches at most P beyond the edge, so its coordinates stay between 0 and PH - 1 or PW - 1.
    auto pad = [&](const Words& s, int y, int x) {
        return int64_t{s[enhtest::Symmetric(y - P, rows) * cols + enhtest::Symmetric(x - P, cols)]};
    };
    // Each pixel starts with weight 3 for itself, so the division at the end never meets a zero
    // weight, even when no partner is similar enough.
    std::vector<uint64_t> W(PW * PH, 3), S(PW * PH);
    for (int y = 0; y < PH; ++y) {
        for (int x = 0; x < PW; ++x) S[y * PW + x] = 3 * pad(img, y, x);
    }
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            // Keeps one of each pair of opposite offsets, because both partners are credited
            // below. With R = 7 and near = 3 that is 88 of the 176 offsets in the ring; visiting
            // all of them would double the partners' weight against the fixed 3 of the centre.
            if (std::max(std::abs(dy), std::abs(dx)) <= near || !(dy > 0 || (dy == 0 && dx > 0))) continue;
            for (int y = P; y < P + rows; ++y) {
                for (int x = P; x < P + cols; ++x) {
                    // Both pixels must lie inside the image. The border only completes patches and
                    // never contributes a value to the mean.
                    if (y + dy < P || y + dy >= P + rows || x + dx < P || x + dx >= P + cols) continue;
                    int64_t s = 0;
                    for (int j = -P; j <= P; ++j) {
                        for (int i = -P; i <= P; ++i) {
                            const int64_t d = pad(guide, y + j, x + i) - pad(guide, y + j + dy, x + i + dx);
                            s += d * d;
                        }
                    }
                    // The default limit is 121 x 3200, a mean squared difference of 3200 per patch
                    // pixel; for 15 x 15 patches the same mean gives 225 x 3200 = 720000.
                    if (s >= limit) continue;
                    // Rounds to the nearest table entry. With the default div, s = 193600 gives
                    // entry 256 and weight 94, and the largest distance let through, 387199, gives
                    // entry 512.
                    const uint64_t w = Weight(static_cast<int>((s * 256 + div / 2) / div));
                    // The patch distance is the same from either side, so one sum serves both
                    // pixels, each receiving the other's image value.
                    W[y * PW + x] += w;
                    S[y * PW + x] += w * pad(img, y + dy, x + dx);
                    W[(y + dy) * PW + x + dx] += w;
                    S[(y + dy) * PW + x + dx] += w * pad(img, y, x);
                }
            }
        }
    }
    Words out(rows * cols);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const int p = (y + P) * PW + x + P;
            // The output is the rounded mean times 256. A pixel of 200 without partners has S =
            // 600 and W = 3, giving 51200. Image values must not exceed 255, since 255 x 256 =
            // 65280 still fits 16 bits and 256 x 256 does not.
            out[y * cols + x] = static_cast<uint16_t>((S[p] * 256 + W[p] / 2) / W[p]);
        }
    }
    return out;
}

TEST(XrGuidedNlMeans, MatchesDirectPatchSums) {
    const int rows = 14, cols = 17;
    const Words img = RandomWords(rows * cols, 5, 255);
    const Words guide = RandomWords(rows * cols, 6, 40);  // patch distances on both sides of the limit
    Words out(img.size());
    ASSERT_EQ(XrGuidedNlMeans_16u(img.data(), guide.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, NlmRef(img, guide, rows, cols));
}

TEST(XrGuidedNlMeans, PatchDistanceOfExactlyTheLimitGivesNoWeight) {
    // Every row of the guide is this one, so a patch distance is 11 times
    // the row's; four column pairs (offsets dx of -5, -4, 4 and 5) reach
    // exactly 387200 = 11 x 35200, which weighs 0 (just below it would be
    // entry 512, weight 35).
    const int rows = 6, cols = 12;
    const uint16_t g[cols] = {120, 120, 200, 40, 100, 160, 200, 100, 20, 140, 200, 160};
    Words guide(rows * cols);
    // With identical rows the vertical offset has no influence on the distance. For columns 2 and
    // 6 the eleven squared differences of a row add up to 35200, and the eleven rows of the patch
    // make that 387200.
    for (int i = 0; i < rows * cols; ++i) guide[i] = g[i % cols];
    const Words img = RandomWords(rows * cols, 10, 255);
    Words out(img.size());
    ASSERT_EQ(XrGuidedNlMeans_16u(img.data(), guide.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, NlmRef(img, guide, rows, cols));
}

TEST(XrGuidedNlMeans15, MatchesDirectPatchSumsForEachRadius) {
    // 15 x 15 patches, padding 7, offsets beyond R / 2, weights from
    // ((s 256) + 180000) / 360000 below 720000.
    const int rows = 13, cols = 15;
    const Words img = RandomWords(rows * cols, 8, 255);
    const Words guide = RandomWords(rows * cols, 9, 52);  // patch distances on both sides of the limit
    for (int R : {7, 6, 5}) {
        Words out(img.size());
        ASSERT_EQ(XrGuidedNlMeans15_16u(img.data(), guide.data(), rows, cols, R, out.data()), 0);
        // R / 2 is an integer division: radii 7 and 6 both leave out distances up to 3, radius 5
        // only those up to 2.
        EXPECT_EQ(out, NlmRef(img, guide, rows, cols, 7, R, R / 2, 720000, 360000)) << "R " << R;
    }
}

TEST(XrGuidedNlMeans, FlatGuideGivesThePlainMeanOfTheRing) {
    const int rows = 12, cols = 13;
    const Words img = RandomWords(rows * cols, 7, 255), flat(rows * cols, 1);
    Words out(img.size());
    ASSERT_EQ(XrGuidedNlMeans_16u(img.data(), flat.data(), rows, cols, out.data()), 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            uint64_t w = 3, s = 3 * img[y * cols + x];
            for (int yy = 0; yy < rows; ++yy) {
                for (int xx = 0; xx < cols; ++xx) {
                    const int d = std::max(std::abs(yy - y), std::abs(xx - x));
                    // With a constant guide all patch distances are 0, so each pixel of the ring
                    // weighs the full 256 and the image values play no part in the weights.
                    if (d >= 4 && d <= 7) w += 256, s += 256 * img[yy * cols + xx];
                }
            }
            EXPECT_EQ(out[y * cols + x], (s * 256 + w / 2) / w) << y << "," << x;
        }
    }
    // Below 5 rows or columns the padding by 5 would read outside.
    EXPECT_EQ(XrGuidedNlMeans_16u(img.data(), flat.data(), 4, cols, out.data()), -1);
    // Radius 8 is refused on an image that radius 7 handles in the next call, so it is the radius
    // and not the size that fails.
    EXPECT_EQ(XrGuidedNlMeans15_16u(img.data(), flat.data(), rows, cols, 8, out.data()), -1);
    ASSERT_EQ(XrGuidedNlMeans15_16u(img.data(), flat.data(), rows, cols, 7, out.data()), 0);
    EXPECT_NE(out[0], 0);
}

TEST(XrMinMaxTo255AndPadMirror, StretchAndEdgeRepeat) {
    // A constant image has maximum equal to minimum; the result is all zeros instead of a division
    // by the empty range. Source and destination are the same buffer in both calls.
    Words c(6, 9), v{10, 20, 30, 40};
    XrMinMaxTo255_16u(c.data(), 2, 3, c.data());
    EXPECT_EQ(c, Words(6, 0));
    XrMinMaxTo255_16u(v.data(), 2, 2, v.data());
    // Scaled by 255 / (40 - 10), so 20 becomes 10 x 8.5 = 85.
    EXPECT_EQ(v, (Words{0, 85, 170, 255}));
    const Words s{1, 2, 3, 4, 5, 6};
    Words p((2 + 4) * (3 + 4));
    // The edge pixel is repeated before the mirroring goes inwards: the row 1 2 3 padded by 2
    // becomes 2 1 1 2 3 3 2.
    XrPadMirror_16u(s.data(), 2, 3, 2, 2, p.data());
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(p[y * 7 + x], s[enhtest::Symmetric(y - 2, 2) * 3 + enhtest::Symmetric(x - 2, 3)]);
        }
    }
}

TEST(XrRidgeEnhance16u, OneRoundIsTheStepsOneByOne) {
    // Guide: 9 x 9 local normalisation at full size; both halved; the means;
    // stretched, brought back to full size and stretched again.
    const int rows = 64, cols = 80, hr = rows / 2, hc = cols / 2;
    const auto img = enhtest::Finger8(rows, cols, 12);
    const Words src(img.begin(), img.end());
    const size_t n = src.size(), q = static_cast<size_t>(hr) * hc;
    Words guide(n), up(n), half(q), halfGuide(q), halfOut(q), expect(n);
    // The guide is normalised before halving. The other order would let the window of 9 cover
    // twice the distance in the finger and give a different guide.
    ASSERT_EQ(XrLocalNormalize_16u(src.data(), rows, cols, 9, guide.data()), 0);
    XrResizeBilinear_16u(src.data(), rows, cols, half.data(), hr, hc);
    XrResizeBilinear_16u(guide.data(), rows, cols, halfGuide.data(), hr, hc);
    ASSERT_EQ(XrGuidedNlMeans_16u(half.data(), halfGuide.data(), hr, hc, halfOut.data()), 0);
    // The means come out scaled by 256, so they are brought to 0..255 before the resize.
    XrMinMaxTo255_16u(halfOut.data(), hr, hc, halfOut.data());
    XrResizeBilinear_16u(halfOut.data(), hr, hc, up.data(), rows, cols);
    // Interpolation can average the extreme pixels away, so the full-size image may no longer span
    // 0 to 255 and is stretched once more.
    XrMinMaxTo255_16u(up.data(), rows, cols, expect.data());
    Words out(n);
    ASSERT_EQ(XrRidgeEnhance_16u(src.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, expect);
}

TEST(XrRidgeEnhanceBlend, BlendsTheEnhancementIntoTheFinger) {
    for (const auto sz : enhtest::kSensorSizes) {
        const auto img = enhtest::Finger8(sz.rows, sz.cols, 10);
        Words w(img.begin(), img.end());
        // Works in place, and w then serves as the enhanced input of the expected blend below.
        ASSERT_EQ(XrRidgeEnhance_16u(w.data(), sz.rows, sz.cols, w.data()), 0);
        EXPECT_GE(*std::max_element(w.begin(), w.end()), 254);  // float factor, truncated
        auto blended = img;
        ASSERT_EQ(XrRidgeEnhanceBlend(blended.data(), sz.rows, sz.cols), 0);
        for (size_t i = 0; i < img.size(); ++i) {
            // The sum is truncated, not rounded, and the comparison is exact, so the factors and
            // the order of the float operations must match the library's.
            ASSERT_EQ(blended[i], static_cast<uint8_t>(static_cast<float>(w[i]) * 0.35f +
                                                       static_cast<float>(img[i]) * 0.65f));
        }
    }
    // Blends of the edge cases: 255 / 0 -> 89, 0 / 255 -> 165, 200 / 100 -> 135.
    EXPECT_EQ(static_cast<int>(255 * 0.35f + 0 * 0.65f), 89);
    EXPECT_EQ(static_cast<int>(0 * 0.35f + 255 * 0.65f), 165);
    // The exact sum is a whole number, where a float result slightly too low would truncate to
    // 134.
    EXPECT_EQ(static_cast<int>(200 * 0.35f + 100 * 0.65f), 135);
    // A half image below 5 rows: the enhancement refuses, the image stays.
    auto small = enhtest::Finger8(9, 40, 1), keep = small;
    // 9 / 2 gives 4 half rows. The refusal has to come before the in-place blend touches the
    // image.
    EXPECT_EQ(XrRidgeEnhanceBlend(small.data(), 9, 40), -3);
    EXPECT_EQ(small, keep);
    EXPECT_EQ(XrRidgeEnhanceBlend(nullptr, 9, 40), -1);
    auto f = enhtest::Finger8(24, 20, 2);
    auto g = f;
    xrtest::WalkAllocFailures(
        [&] {
            // The blend overwrites its input, so each attempt starts from the original again. The
            // failure check also requires g to equal f: a run that fails for memory must leave the
            // image as it was.
            g = f;
            return XrRidgeEnhanceBlend(g.data(), 24, 20);
        },
        [&](int r) { return (r == -2 || r == -3) && g == f; }, [](int) {});
}

// Texture repair written out: every shift of the set, the skip rules, 15 x 15
// patch means summed directly, both partners.
Words RepairRef(const Words& img, const Words& guide, int rows, int cols) {
    // Differs from NlmRef in that whole shifts can be skipped by a few corner pixels, and in that
    // the patch distance is rounded to a mean before the limit is applied.
    const int P = 7, PW = cols + 2 * P, PH = rows + 2 * P;
    auto pad = [&](const Words& s, int y, int x) {
        return uint32_t{s[enhtest::Symmetric(y - P, rows) * cols + enhtest::Symmetric(x - P, cols)]};
    };
    std::vector<uint32_t> W(PW * PH, 3), A(PW * PH);
    for (int y = 0; y < PH; ++y) {
        for (int x = 0; x < PW; ++x) A[y * PW + x] = 3 * pad(img, y, x);
    }
    for (int dy = -20; dy <= 20; ++dy) {
        for (int dx = -20; dx <= 20; ++dx) {
            // Only downward shifts at Chebyshev distance 11 to 20, 610 in all, because both
            // partners are credited below. The loops offer more than the set holds: dy = 0 is left
            // out entirely, even for wide dx.
            const bool in = (dy >= 11 && dy <= 20) || (dy >= 1 && dy <= 10 && std::abs(dx) >= 11);
            if (!in) continue;
            // The range of first pixels whose partner is still inside the image. With 26 rows and
            // dy = 20 it runs from 7 to 12, six rows; for a negative dx the left bound moves right
            // by the same amount.
            const int top = P, bottom = rows + P - 1 - dy;
            const int left = std::max(P, P - dx), right = std::min(cols + P - 1, cols + P - 1 - dx);
            // A shift as large as the image leaves no pair. This must come before the corner
            // tests, which would otherwise read at positions derived from an empty region.
            if (top > bottom || left > right) continue;
            // Looks at the upper left patch corner of the region's first pixel and of its partner.
            // A zero in either drops the shift for all pixels, not just for this pair.
            if (pad(guide, top - P, left - P) == 0 || pad(guide, top - P + dy, left - P + dx) == 0) continue;
            // Here it is the image value of the first partner itself, at row dy and column max(dx,
            // 0) of the unpadded image.
            if (pad(img, top + dy, left + dx) == 0) continue;
            for (int y = top; y <= bottom; ++y) {
                for (int x = left; x <= right; ++x) {
                    int64_t box = 0;
                    for (int j = -7; j <= 7; ++j) {
                        for (int i = -7; i <= 7; ++i) {
                            // One operand is widened to a signed type first; the difference of two
                            // uint32_t values would wrap when the second is larger.
                            const int64_t d =
                                int64_t{pad(guide, y + j, x + i)} - pad(guide, y + j + dy, x + i + dx);
                            box += d * d;
                        }
                    }
                    // Rounded mean over the 225 patch pixels. The rounding moves the cut slightly:
                    // a sum of 719888 already gives 3200 and is dropped, while 719887 gives 3199
                    // and still weighs 35.
                    const int64_t d = (box + 112) / 225;
                    if (d >= 3200) continue;
                    const uint32_t w = Weight(static_cast<int>((d * 256 + 800) / 1600));
                    W[y * PW + x] += w;
                    A[y * PW + x] += w * pad(img, y + dy, x + dx);
                    W[(y + dy) * PW + x + dx] += w;
                    A[(y + dy) * PW + x + dx] += w * pad(img, y, x);
                }
            }
        }
    }
    Words out(rows * cols);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const int p = (y + P) * PW + x + P;
            uint32_t w = W[p], a = A[p];
            // Up to a weight of 65536 the sum is at most 65536 x 255, and shifting it left by 8
            // still fits 32 bits. Beyond that the shift could overflow, so the weight is divided
            // by 256 instead, losing its low bits. A uniform 200 with w = 65792 gives w = 257 and
            // a = 13158400, hence 51200, the same 200 x 256 as the other branch.
            if (w > 65536) {
                w >>= 8;
                a = (a + w / 2) / w;
            } else {
                a = ((a << 8) + w / 2) / w;
            }
            out[y * cols + x] = static_cast<uint16_t>(a);
        }
    }
    return out;
}

TEST(XrTextureRepair, MatchesDirectPatchMeans) {
    // Both sides exceed 20, so every shift of the set has at least some pairs.
    const int rows = 26, cols = 31;
    Words img = RandomWords(rows * cols, 9, 255);
    Words guide = RandomWords(rows * cols, 10, 60);
    guide[3 * cols + 2] = 0;  // suppresses the shifts whose support corner lands here
    // This is the first partner for the shift dy = 11, dx = 12, so that whole shift is skipped.
    img[11 * cols + 12] = 0;
    Words out(img.size());
    ASSERT_EQ(XrTextureRepair(img.data(), guide.data(), rows, cols, out.data()), 0);
    EXPECT_EQ(out, RepairRef(img, guide, rows, cols));
    // Fewer than 12 rows and columns: no shift has a region, self weight only.
    const Words s = RandomWords(11 * 10, 11, 255);
    Words o(s.size());
    ASSERT_EQ(XrTextureRepair(s.data(), s.data(), 11, 10, o.data()), 0);
    // With only the self weight the mean is (3 s x 256 + 1) / 3, which is exactly s x 256 in
    // integers.
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(o[i], s[i] * 256);
    // Below 7 the padding by 7 would read outside.
    EXPECT_EQ(XrTextureRepair(s.data(), s.data(), 6, 10, o.data()), -1);
    xrtest::WalkAllocFailures(
        [&] { return XrTextureRepair(img.data(), guide.data(), rows, cols, out.data()); },
        [](int r) { return r == -1; }, [](int) {});
}

TEST(XrImageEnhanceBig, FingersUniformImagesAndTimingLines) {
    for (const auto sz : enhtest::kSensorSizes) {
        const Words img = enhtest::Finger16(sz.rows, sz.cols, 14);
        Words out(img.size());
        ASSERT_EQ(XrImageEnhanceBig(img.data(), sz.rows, sz.cols, out.data()), 0);
        // The two extremes together show that the result is stretched to the full range.
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255);
        EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    }
    Words flat(64 * 40, 128), out(64 * 40);
    // A uniform image is reported as an error, unlike in XrMinMaxTo255_16u, which returns zeros
    // for one.
    EXPECT_EQ(XrImageEnhanceBig(flat.data(), 64, 40, out.data()), -3);
    const Words small = enhtest::Finger16(12, 40, 3);
    // The six half rows are one fewer than the 7 the texture repair needs for its padding.
    EXPECT_EQ(XrImageEnhanceBig(small.data(), 12, 40, out.data()), -5);  // half of 6 rows
    // The same size would give -5, so the pointer is checked before the dimensions.
    EXPECT_EQ(XrImageEnhanceBig(nullptr, 12, 40, out.data()), -1);
    const Words img = enhtest::Finger16(64, 40, 15);
    {
        xrtest::LogCapture log;
        // The expected line contains a duration, so the clock has to be replaced before the call
        // for the text to be repeatable.
        enhtest::TestClock clock;
        ASSERT_EQ(XrImageEnhanceBig(img.data(), 64, 40, out.data()), 0);
        const std::string line = "brenvolta-lib:XrImageEnhanceBig...XrTextureRepair cost time = 2 ms\n";
        // One call logs the repair's line twice, so the comparison fixes the number of lines as
        // well as their text.
        EXPECT_EQ(xrtest::CapturedLines(), (std::vector<std::string>{line, line}));
    }
    // Several steps can fail for memory, each with its own status, so any negative result is
    // accepted.
    xrtest::WalkAllocFailures([&] { return XrImageEnhanceBig(img.data(), 64, 40, out.data()); },
                              [](int r) { return r < 0; }, [](int) {});
}

}  // namespace

// Keypoint descriptor and records: the stored pattern against its circles,
// the record layout, the descriptor's edge cases (equal samples, points
// outside the image, the orientation byte at -pi, 0 and just below pi, the
// halved coordinates and the 16-byte records of the 96-bit profile, undefined
// orientations), the final ordering and its refused buffer, calc_brisk_feat's
// refusals, an image without keypoints, and every refused allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/match/brisk_detect.h"
#include "algorithm/match/brisk_feat.h"
#include "algorithm/match/brisk_pairs.h"
#include "tests/algorithm/match/keypoint_test_support.h"

namespace {

using algotest::alloc_failer;
using algotest::logged;
using kptest::blobs;
using kptest::KeypointTest;

TEST(BriskPattern, PointsLieOnTheirCircles) {
    struct {
        int first, count;
        double radius, step_deg;
    } circles[] = {{0, 10, 4.0, 36.0}, {10, 15, 8.0, 24.0}, {25, 20, 13.0, 18.0}};
    for (const auto& c : circles)
        for (int j = 0; j < c.count; ++j) {
            const double alpha = c.step_deg * j * M_PI / 180.0;
            // The stored values carry the rounding of a single-precision angle
            // walk: points 39 .. 44 stand up to 1.8e-5 off, 1.4e-6 of the radius.
            EXPECT_NEAR(brisk_pattern[c.first + j][0], c.radius * std::cos(alpha), 2e-6 * c.radius)
                << c.first + j;
            EXPECT_NEAR(brisk_pattern[c.first + j][1], c.radius * std::sin(alpha), 2e-6 * c.radius)
                << c.first + j;
        }
    // Stored values, not recomputed ones: point 5 carries its rounding.
    EXPECT_EQ(brisk_pattern[5][1], -3.49691e-7f);
    EXPECT_EQ(brisk_pattern[40][0], 1.2552789e-5f);
}

TEST(BriskRecord, Layout) {
    EXPECT_EQ(sizeof(brisk_feat_t), 20u);
    EXPECT_EQ(offsetof(brisk_feat_t, desc), 4u);
    EXPECT_EQ(sizeof(brisk_point_t), 16u);
    EXPECT_EQ(brisk_feat_size(3), 16u);
}

class BriskDesc : public KeypointTest {
  protected:
    // Descriptor of the given points on rows x cols pixels into records of
    // the current profile, the area pre-filled with 0xEE.
    std::vector<uint8_t> describe(const std::vector<brisk_point_t>& pts, const std::vector<uint16_t>& px,
                                  uint32_t rows, uint32_t cols, std::vector<uint8_t>* cnt = nullptr) {
        tensor_t* t = image(px, rows, cols);
        std::vector<uint8_t> area(algo_param.feat_max_num * algo_param.feat_record_size, 0xEE);
        std::vector<uint8_t> array_cnt(2 * algo_param.feat_max_num, 0xCC);
        calc_brisk_desc(pts.data(), area.data(), t, nullptr, nullptr, static_cast<int32_t>(pts.size()),
                        array_cnt.data());
        tensor_free(t);
        if (cnt != nullptr) *cnt = array_cnt;
        return area;
    }
    static uint32_t word(const std::vector<uint8_t>& area, size_t rec, int w) {
        const uint8_t* p = &area[rec * algo_param.feat_record_size + 4 + 4 * w];
        return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
    }
};

std::vector<uint16_t> noise(uint32_t rows, uint32_t cols, uint32_t seed) {
    std::vector<uint16_t> v(size_t{rows} * cols);
    for (uint16_t& p : v) {
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<uint16_t>((seed >> 8) % 32641);
    }
    return v;
}

TEST_F(BriskDesc, EqualSamplesGiveNoBitsAndTheHeader) {
    const std::vector<brisk_point_t> pts = {
        {40, 60, 0, -3.1415925f, 1}, {40, 60, 0, 0.0f, 1}, {40, 60, 0, 3.14159f, 0}};
    std::vector<uint8_t> cnt;
    const auto area = describe(pts, std::vector<uint16_t>(128 * 80, 20000), 128, 80, &cnt);
    const int8_t want_ori[3] = {-127, 0, 127};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(area[k * 20 + 0], 40);
        EXPECT_EQ(area[k * 20 + 1], 60);
        EXPECT_EQ(static_cast<int8_t>(area[k * 20 + 2]), want_ori[k]) << k;
        EXPECT_EQ(area[k * 20 + 3], 0);
        for (int w = 0; w < 4; ++w) EXPECT_EQ(word(area, k, w), 0u);
        EXPECT_EQ(cnt[k], 0);
        EXPECT_EQ(cnt[130 + k], k);
    }
    EXPECT_EQ(area[3 * 20], 0xEE);  // only `count` records written
}

TEST_F(BriskDesc, PointsOutsideTheImageGiveZeroBits) {
    // Orientation 0: pattern point j sits at (x + a, y + b). At (0, 0) every
    // point with a or b at -1 or below is outside; an image that grows with x
    // and y sets a bit exactly when both points are inside and the first is
    // further right-down in value.
    std::vector<uint16_t> px(128 * 80);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 80; ++c) px[r * 80 + c] = static_cast<uint16_t>(100 * c + 7 * r);
    for (auto [px0, py0] : {std::pair{0, 0}, std::pair{79, 127}, std::pair{40, 60}}) {
        const int x = px0, y = py0;  // captured below
        const auto area =
            describe({{static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, 0.0f, 1}}, px, 128, 80);
        int bits = 0;
        for (int b = 0; b < 128; ++b) {
            const int i1 = brisk_pairs_128[2 * b], i2 = brisk_pairs_128[2 * b + 1];
            auto sample = [&](int j) {
                const float fx = brisk_pattern[j][0] + static_cast<float>(x);
                const float fy = brisk_pattern[j][1] + static_cast<float>(y);
                if (!(fx > -1.0f && fx < 80.0f && fy > -1.0f && fy < 128.0f)) return -1;
                const float v = static_cast<float>(px[static_cast<int>(fy) * 80 + static_cast<int>(fx)]);
                return static_cast<int>(v * 1.5259022e-05f * 255.0f);
            };
            const int s1 = sample(i1), s2 = sample(i2);
            const bool want = s1 >= 0 && s2 >= 0 && s1 > s2;
            EXPECT_EQ((word(area, 0, b / 32) >> (b % 32)) & 1u, want ? 1u : 0u)
                << x << "," << y << " bit " << b;
            bits += want;
        }
        EXPECT_EQ(area[3], bits);
        if (x == 0) {
            EXPECT_LT(bits, 40);  // most pairs reach outside
        }
    }
}

TEST_F(BriskDesc, NinetySixBitsHalvedPositions) {
    start(80, 64, 0x00);
    ASSERT_EQ(algo_param.feat_record_size, 16);
    const auto px = noise(160, 128, 5);
    const std::vector<brisk_point_t> pts = {{101, 157, 0, 1.0f, 1}, {127, 159, 0, -2.0f, 0}};
    const auto area = describe(pts, px, 160, 128);
    EXPECT_EQ(area[0], 50);
    EXPECT_EQ(area[1], 78);
    EXPECT_EQ(area[16], 63);
    EXPECT_EQ(area[17], 79);
    // 3 words: the bit count covers them, and record 1 starts at byte 16.
    for (size_t k = 0; k < 2; ++k) {
        int bits = 0;
        for (int w = 0; w < 3; ++w) bits += __builtin_popcount(word(area, k, w));
        EXPECT_EQ(area[k * 16 + 3], bits);
    }
    EXPECT_EQ(area[32], 0xEE);
}

TEST_F(BriskDesc, UndefinedOrientationsGiveDefinedRecords) {
    // NaN, infinity: read as 0, no undefined conversion.
    const auto px = noise(128, 80, 9);
    const std::vector<brisk_point_t> pts = {
        {40, 60, 0, std::nanf(""), 1}, {40, 60, 0, INFINITY, 1}, {40, 60, 0, 0.0f, 1}};
    const auto area = describe(pts, px, 128, 80);
    EXPECT_EQ(std::memcmp(&area[0], &area[40], 20), 0);
    EXPECT_EQ(std::memcmp(&area[20], &area[40], 20), 0);
}

TEST_F(BriskDesc, OrderingByBitCount) {
    // Records whose byte 0 is their number and byte 3 their bit count.
    const uint8_t bits[6] = {9, 3, 9, 1, 5, 5};
    std::vector<uint8_t> area(130 * 20, 0xEE), cnt(260, 0);
    for (int k = 0; k < 6; ++k) {
        area[k * 20] = static_cast<uint8_t>(k);
        area[k * 20 + 3] = bits[k];
        cnt[k] = bits[k];
        cnt[130 + k] = static_cast<uint8_t>(k);
    }
    // Maxima 0..3, minima 4..5 (equal counts keep their order).
    const std::vector<uint8_t> before = area;
    const arena_mark mark;
    sort_feats_by_cnt(area.data(), 4, 2, cnt.data());
    EXPECT_TRUE(mark.same());
    const uint8_t want[6] = {3, 1, 0, 2, 4, 5};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(area[k * 20], want[k]) << k;
    for (size_t b = 6 * 20; b < area.size(); ++b) ASSERT_EQ(area[b], 0) << b;
    // Refused buffer: the message, and the area as it was.
    std::vector<uint8_t> again = before, cnt2(260, 0);
    for (int k = 0; k < 6; ++k) {
        cnt2[k] = bits[k];
        cnt2[130 + k] = static_cast<uint8_t>(k);
    }
    algotest::lines().clear();
    alloc_failer::install(1);
    sort_feats_by_cnt(again.data(), 4, 2, cnt2.data());
    alloc_failer::remove();
    EXPECT_EQ(again, before);
    EXPECT_TRUE(logged("-E-: dst_feats Allocate Error"));
    // Counts beyond the capacity are cut, not read past the area.
    std::vector<uint8_t> area3 = before, cnt3 = cnt2;
    sort_feats_by_cnt(area3.data(), 500, 500, cnt3.data());
}

class BriskFeat : public KeypointTest {};

TEST_F(BriskFeat, RefusalsWriteNothing) {
    std::vector<uint8_t> area(130 * 20, 0xEE);
    const std::vector<uint8_t> untouched = area;
    int32_t mx = 0, mn = 0;
    EXPECT_EQ(calc_brisk_feat(nullptr, area.data(), nullptr, &mx, &mn), -1);
    EXPECT_TRUE(logged("-E-: memory alloc fail [p_src == NULL]!!"));
    tensor_t* t = image(std::vector<uint16_t>(128 * 80, 1000), 128, 80);
    EXPECT_EQ(calc_brisk_feat(t, nullptr, nullptr, &mx, &mn), -1);
    EXPECT_TRUE(logged("-E-: memory alloc fail [p_feats_result == NULL]!!"));
    EXPECT_EQ(calc_brisk_feat(t, area.data(), nullptr, nullptr, &mn), -1);
    tensor_free(t);
    // 8-bit image; a side beyond what a byte addresses.
    t = tensor_create(ELEM_UCHAR, 2, 80u, 128u);
    EXPECT_EQ(calc_brisk_feat(t, area.data(), nullptr, &mx, &mn), -1);
    tensor_free(t);
    t = tensor_create(ELEM_USHORT, 2, 300u, 20u);
    EXPECT_EQ(calc_brisk_feat(t, area.data(), nullptr, &mx, &mn), -1);
    tensor_free(t);
    EXPECT_EQ(area, untouched);
    EXPECT_EQ(mx + mn, 0);
    EXPECT_EQ(algotest::count_logged("calc_brisk_feat ["), 10);  // enter and exit every time
}

TEST_F(BriskFeat, NoKeypointZeroesTheArea) {
    for (auto [rows, cols] : {std::pair{128u, 80u}, std::pair{80u, 64u}}) {
        start(rows, cols, 0xA5);
        std::vector<uint8_t> area(algo_param.feat_max_num * algo_param.feat_record_size, 0xEE);
        tensor_t* t = image(std::vector<uint16_t>(rows * cols, 16000), rows, cols);
        int32_t mx = 0, mn = 0;
        const arena_mark mark;
        ASSERT_EQ(calc_brisk_feat(t, area.data(), nullptr, &mx, &mn), 0);
        EXPECT_TRUE(mark.same());
        EXPECT_EQ(mx, 0);
        EXPECT_EQ(mn, 0);
        for (uint8_t b : area) ASSERT_EQ(b, 0);
        tensor_free(t);
    }
}

TEST_F(BriskFeat, EveryRefusedAllocation) {
    for (auto [rows, cols] : {std::pair{128u, 80u}, std::pair{80u, 64u}}) {
        start(rows, cols, 0xA5);
        const bool x2 = algo_param.feat_scale > 1.0f;
        const auto px = blobs(rows, cols, {{20, 20}, {40, 50}}, 8000);
        tensor_t* t = image(px, rows, cols);
        const size_t bytes = algo_param.feat_max_num * algo_param.feat_record_size;
        std::vector<uint8_t> good(bytes, 0xEE);
        int32_t gmx = 0, gmn = 0;
        ASSERT_EQ(calc_brisk_feat(t, good.data(), nullptr, &gmx, &gmn), 0);
        ASSERT_GT(gmx + gmn, 0);
        const char* fatal[] = {"p_feat_buf == NULL", "p_feat_buf_aux == NULL", "p_feat_buf_merge == NULL",
                               "array_cnt == NULL",  "p_img_x2 == NULL",       "p_img_x2 == NULL",
                               "p_img_x2 == NULL"};
        const int fatal_count = x2 ? 7 : 4;
        int n = 1;
        for (;; ++n) {
            std::vector<uint8_t> area(bytes, 0xEE);
            int32_t mx = 0, mn = 0;
            const arena_mark mark;
            algotest::lines().clear();
            alloc_failer::install(n);
            const int32_t rc = calc_brisk_feat(t, area.data(), nullptr, &mx, &mn);
            alloc_failer::remove();
            EXPECT_TRUE(mark.same()) << rows << " " << n;
            if (!alloc_failer::fired) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(area, good);
                break;
            }
            if (n <= fatal_count) {
                EXPECT_EQ(rc, -1) << n;
                EXPECT_TRUE(logged(std::string("-E-: memory alloc fail [") + fatal[n - 1] + "]!!")) << n;
                EXPECT_EQ(area, std::vector<uint8_t>(bytes, 0xEE)) << n;
                EXPECT_EQ(mx + mn, 0);
            } else {
                // Later steps only log: the call still gives its records.
                EXPECT_EQ(rc, 0) << n;
                EXPECT_GE(algotest::count_logged("-E-: "), 1) << n;
                // Orientation refused: every orientation 0 (the arena held 0xA5
                // bytes, a NaN as float), so every record's orientation byte is 0.
                if (logged("-E-: memory alloc fail [hist == NULL]!!") ||
                    algotest::count_logged("p_whole_img_") > 0) {
                    ASSERT_GT(mx + mn, 0) << n;
                    for (int k = 0; k < mx + mn; ++k)
                        EXPECT_EQ(area[k * algo_param.feat_record_size + 2], 0) << n << " " << k;
                }
                if (algotest::count_logged("p_feat_max == NULL") +
                    algotest::count_logged("p_feat_min == NULL")) {
                    EXPECT_EQ(area, std::vector<uint8_t>(bytes, 0)) << n;  // no keypoint classified
                }
            }
        }
        EXPECT_GT(n, fatal_count + 5);
        tensor_free(t);
    }
}

}  // namespace

// Template match and decision on hand-made sub-templates: null arguments,
// empty samples, an exact motion with its transform and overlap, rotation
// bins and windows (the "12, 9, 5, " log text, bins 2 and 3, the half turn,
// differences beyond it),
// sample points on row or column 0, repeated pairs, H written only with a
// subset, the 16-bit overlap clamp, every allocation failure; the failure run
// of min_pairs on both profiles; the logistic probability's worked examples
// and a negative similarity; the three thresholds, the two similarity tables
// on both sides of each row; the point-pair loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/image/binary_ssim.h"
#include "algorithm/match/match_template.h"
#include "tests/algorithm/match/match_test_support.h"

namespace {

using matchtest::alloc_failer;
using matchtest::kp_t;
using matchtest::lcg_t;
using matchtest::MatchTest;

// n keypoints in 10..70 x 10..110 with distinct random descriptors, and the
// sample made of them by the translation -(dx, dy) (so H = (dx, dy)) and an
// orientation code offset; keys are the bit counts, groups sorted by them.
struct pair_set {
    std::vector<kp_t> stored, sample;
};

pair_set translated(int n, int dx, int dy, const std::vector<int>& ori_offset, uint64_t seed) {
    lcg_t r(seed);
    pair_set s;
    for (int i = 0; i < n; ++i) {
        kp_t k = matchtest::random_points(1, seed * 1000 + i)[0];
        k.x = 10 + int(r.next() % 61);
        k.y = 10 + int(r.next() % 101);
        k.ori = 0;
        kp_t p = k;
        p.x -= dx;
        p.y -= dy;
        p.ori = ori_offset.empty() ? 0 : ori_offset[i % ori_offset.size()];
        s.stored.push_back(k);
        s.sample.push_back(p);
    }
    return s;
}

class MatchTemplateTest : public MatchTest {
  protected:
    jigsaw_t* stored(const pair_set& s) { return subtpl(s.stored); }
    jigsaw_t* sample(const pair_set& s) { return subtpl(s.sample); }
    std::string pair_line() {
        for (const auto& l : algotest::lines())
            if (l.text.rfind("-V-: descriptor pair num -> ", 0) == 0) return l.text;
        return "";
    }
};

TEST_F(MatchTemplateTest, NullArgumentsGiveNoPairs) {
    const pair_set s = translated(8, 0, 0, {}, 1);
    jigsaw_t* a = sample(s);
    jigsaw_t* b = stored(s);
    float H[10];
    struct row {
        jigsaw_t* sample;
        jigsaw_t* stored;
        float* H;
        const char* test;
    } rows[] = {{nullptr, b, H, "p_sample_tpl == NULL"},
                {a, nullptr, H, "p_temp_tpl == NULL"},
                {a, b, nullptr, "H_matrix == NULL"}};
    for (const row& c : rows) {
        algotest::lines().clear();
        EXPECT_EQ(match_template(c.sample, c.stored, c.H), 0);
        EXPECT_TRUE(algotest::logged(std::string("-E-: memory alloc fail [") + c.test + "]!!")) << c.test;
    }
    // Both records exist: the summary line is written with 0 pairs.
    EXPECT_TRUE(algotest::logged("-V-: match_template: src num -> 8, tmp num -> 8, pair num -> 0"));
    EXPECT_EQ(compute_match_pair(nullptr, b, H), -1);
    EXPECT_EQ(compute_match_pair(a, b, nullptr), -1);
}

TEST_F(MatchTemplateTest, SampleWithoutKeypointsLeavesHAndOverlap) {
    const pair_set s = translated(10, 0, 0, {}, 2);
    jigsaw_t* empty = subtpl({});
    empty->overlap_area = 1234;
    float H[10];
    for (float& h : H) h = 42.0f;
    EXPECT_EQ(match_template(empty, stored(s), H), 0);
    for (float h : H) EXPECT_EQ(h, 42.0f);
    EXPECT_EQ(empty->overlap_area, 1234);
}

TEST_F(MatchTemplateTest, ExactTranslationGivesItsTransformAndOverlap) {
    const pair_set s = translated(12, 5, -3, {}, 3);
    jigsaw_t* smp = sample(s);
    jigsaw_t* st = stored(s);
    float H[10] = {};
    const arena_mark before;
    EXPECT_EQ(match_template(smp, st, H), 12);
    EXPECT_TRUE(before.same());
    const float want[10] = {1, 0, 5, 0, 1, -3, 0, 0, 1, 0};
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(H[i] + 0.0f, want[i]) << i;
    // Corners (5, -2) .. (85, 125): 75 x 125 of the frame.
    EXPECT_EQ(smp->overlap_area, 75 * 125);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 12, k arr: 12, ");
    EXPECT_TRUE(algotest::logged("-V-: match_template: src num -> 12, tmp num -> 12, pair num -> 12"));
}

TEST_F(MatchTemplateTest, WindowsOfTwoBinsAreListedAndTheBestWins) {
    // Orientation codes 0, 8, 15, 22 fall in bins 0, 1, 2, 3 (1.41 degrees a
    // code); bins holding 5, 7, 2, 3 pairs make windows of 12, 9, 5 and 3.
    std::vector<int> codes;
    for (int k = 0; k < 5; ++k) codes.push_back(0);
    for (int k = 0; k < 7; ++k) codes.push_back(8);
    for (int k = 0; k < 2; ++k) codes.push_back(15);
    for (int k = 0; k < 3; ++k) codes.push_back(22);
    const pair_set s = translated(17, 0, 0, codes, 4);
    float H[10];
    const int32_t n = match_template(sample(s), stored(s), H);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 17, k arr: 12, 9, 5, ");
    EXPECT_EQ(n, 12);  // all of window 1 (bins 0 and 1) keep one motion
}

TEST_F(MatchTemplateTest, PairsOfBinsTwoAndThreeMeetInOneWindow) {
    // Four pairs in bin 2 and four in bin 3: windows 2 and 4 see four each
    // (too few neighbours of degree 5), window 3 all eight.
    const pair_set s = translated(8, 2, 1, {15, 22}, 5);
    float H[10];
    EXPECT_EQ(match_template(sample(s), stored(s), H), 8);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 8, k arr: 4, 8, 4, ");
}

TEST_F(MatchTemplateTest, HalfTurnFallsInTheLastWindow) {
    // Codes 127 (stored 0): 3.129 radians, bin 17 (window 17 only). Bin 18
    // would need a difference of at least 18 / 5.729578 = 3.1415927, above the
    // largest difference kept, 3.1415925, so byte orientations never reach it.
    const pair_set s = translated(9, 0, 0, {127}, 6);
    float H[10];
    EXPECT_EQ(match_template(sample(s), stored(s), H), 9);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 9, k arr: 9, ");
    EXPECT_FLOAT_EQ(3.1415925f * 5.729578f, 17.999998f);
}

// Orientation bytes are read unsigned: stored code 10 (0.246 radians) and
// sample code -10, byte 246 (6.061 radians), differ by 5.815 radians, more
// than a half turn, which counts as 6.283185 - 5.815 = 0.468 radians, bin 2
// (2.68): windows 2 and 3 hold all nine pairs. Unwrapped it would fall in no
// window.
TEST_F(MatchTemplateTest, DifferencesBeyondAHalfTurnWrapAround) {
    pair_set s = translated(9, 0, 0, {-10}, 8);
    for (kp_t& k : s.stored) k.ori = 10;
    float H[10];
    EXPECT_EQ(match_template(sample(s), stored(s), H), 9);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 9, k arr: 9, 9, ");
}

TEST_F(MatchTemplateTest, SamplePointsOnRowOrColumnZeroAndRepeatedPairsAreDropped) {
    pair_set s = translated(10, 0, 0, {}, 7);
    s.sample[3].y = 0;  // row 0
    s.sample[6].x = 0;  // column 0
    float H[10];
    EXPECT_EQ(match_template(sample(s), stored(s), H), 8);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 8, k arr: 8, ");
    // A minimum at the place of a maximum, on both sides, pairs again: the
    // repeat is dropped before the windows.
    algotest::lines().clear();
    pair_set t = translated(9, 0, 0, {}, 8);
    kp_t again_stored = matchtest::random_points(1, 99)[0], again_sample = again_stored;
    again_stored.x = t.stored[2].x, again_stored.y = t.stored[2].y, again_stored.ori = 0;
    again_sample.x = t.sample[2].x, again_sample.y = t.sample[2].y, again_sample.ori = 0;
    EXPECT_EQ(match_template(subtpl(t.sample, {again_sample}), subtpl(t.stored, {again_stored}), H), 9);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 9, k arr: 9, ");
}

TEST_F(MatchTemplateTest, HIsWrittenOnlyWhenASubsetWasFound) {
    // Six pairs: the first anchor is one short of min_pairs 7.
    const pair_set s = translated(6, 1, 1, {}, 9);
    jigsaw_t* smp = sample(s);
    smp->overlap_area = 777;
    float H[10];
    for (float& h : H) h = -1.0f;
    EXPECT_EQ(match_template(smp, stored(s), H), 0);
    for (float h : H) EXPECT_EQ(h, -1.0f);
    EXPECT_EQ(smp->overlap_area, 777);
    EXPECT_EQ(pair_line(), "-V-: descriptor pair num -> 6, k arr: 6, ");
}

TEST_F(MatchTemplateTest, OverlapIsClampedIntoTheFrameWhereItIsStored) {
    struct row {
        float area;
        uint16_t stored;
    } rows[] = {{-0.5f, 0},        {-4000.0f, 0},      {10239.9f, 10239},   {10240.0f, 10240},
                {70000.0f, 10240}, {std::nanf(""), 0}, {1.0f / 0.0f, 10240}};
    for (const row& c : rows) EXPECT_EQ(overlap_area_value(c.area), c.stored) << c.area;
    init(80, 64);
    EXPECT_EQ(overlap_area_value(70000.0f), 80 * 64);
}

TEST_F(MatchTemplateTest, EveryAllocationFailureGivesNoPairsAndReleasesAll) {
    const pair_set s = translated(12, 3, 2, {}, 10);
    jigsaw_t* smp = sample(s);
    jigsaw_t* st = stored(s);
    smp->overlap_area = 555;
    const arena_mark before;
    int k = 1;
    for (;; ++k) {
        float H[10];
        for (float& h : H) h = -1.0f;
        algotest::lines().clear();
        alloc_failer::install(k);
        const int32_t n = match_template(smp, st, H);
        const bool fired = alloc_failer::fired;
        alloc_failer::remove();
        EXPECT_TRUE(before.same()) << k;
        if (!fired) {
            EXPECT_EQ(n, 12);
            break;
        }
        EXPECT_EQ(n, 0) << k;
        EXPECT_EQ(H[0], -1.0f) << k;
        EXPECT_EQ(smp->overlap_area, 555) << k;
        EXPECT_EQ(algotest::count_logged("-E-: memory alloc fail ["), k <= 15 ? 1 : 2)
            << k;  // the search's own list also logs its failed test
    }
    // Four point buffers, the result lists, then the search's eleven blocks.
    EXPECT_EQ(k, 4 + 2 + 11 + 1);
    const char* first[] = {"temp_point_pos == NULL", "sample_point_pos == NULL", "temp_pos == NULL",
                           "sample_pos == NULL"};
    for (int i = 0; i < 4; ++i) {
        algotest::lines().clear();
        alloc_failer::install(i + 1);
        float H[10];
        EXPECT_EQ(compute_match_pair(smp, st, H), -1);
        alloc_failer::remove();
        EXPECT_TRUE(algotest::logged(std::string("-E-: memory alloc fail [") + first[i] + "]!!")) << i;
    }
}

TEST_F(MatchTemplateTest, MinPairsRisesAfterARunOfFailuresAndASuccessRestoresIt) {
    struct row {
        uint32_t rows, cols;
        int limit;
        uint16_t base;
    } rows[] = {{128, 80, 3, 7}, {80, 64, 5, 3}};
    for (const row& c : rows) {
        init(c.rows, c.cols);
        EXPECT_EQ(algo_param.min_pairs, c.base);
        for (int f = 1; f <= c.limit + 1; ++f) {
            update_min_pairs(-2);
            EXPECT_EQ(algo_param.identify_fail_run, uint32_t(f));
            EXPECT_EQ(algo_param.min_pairs, f < c.limit ? c.base : 10) << c.rows << " failure " << f;
        }
        update_min_pairs(0);
        EXPECT_EQ(algo_param.min_pairs, c.base);
        EXPECT_EQ(algo_param.identify_fail_run, 0u);
        // A success without failures before it leaves min_pairs as it is.
        algo_param.min_pairs = 9;
        update_min_pairs(0);
        EXPECT_EQ(algo_param.min_pairs, 9);
    }
}

// The score written out in double from its weights.
double z_of(int n, double s, double a) {
    return 10.3447304 * (n - 8.54637337) / 7.93416548 + 1.09778857 +
           3.15125418 * (s - 0.699501574) / 0.121099398 - 0.541881621 * (a / s - 2156.70752) / 718.520569;
}

TEST_F(MatchTemplateTest, ProbabilityOfTheWorkedExamplesAndOfNonPositiveSimilarity) {
    EXPECT_NEAR(z_of(9, 0.7, 1510), 1.702, 1e-3);
    EXPECT_NEAR(match_probability(9, 0.7f, 1510), 0.846, 1e-3);
    EXPECT_NEAR(match_probability(5, 0.6f, 1500), 0.0017, 1e-4);
    // Complementary images score slightly below 0: the overlap term would
    // turn the score round (p = 1 for n = 7, s = -0.05, A = 5000).
    EXPECT_GT(1.0 / (1.0 + std::exp(-z_of(7, -0.05, 5000))), 0.999);
    EXPECT_EQ(match_probability(7, -0.05f, 5000), 0.0f);
    EXPECT_EQ(match_probability(7, -0.004f, 5000), 0.0f);
    EXPECT_EQ(match_probability(9, 0.0f, 1510), 0.0f);
    EXPECT_EQ(match_probability(9, std::nanf(""), 1510), 0.0f);
}

// Random bit images of the current profile in two arena sub-templates.
struct images {
    jigsaw_t* a;
    jigsaw_t* b;
};

class MatchDecisionTest : public MatchTemplateTest {
  protected:
    images pair_of_images(uint64_t seed, bool complement = false) {
        images im{subtpl({}), subtpl({})};
        lcg_t r(seed);
        uint8_t* a = jigsaw_binary(im.a);
        uint8_t* b = jigsaw_binary(im.b);
        for (int32_t i = 0; i < algo_param.binary_size; ++i) {
            a[i] = uint8_t(r.next());
            b[i] = complement ? uint8_t(~a[i]) : a[i];
        }
        return im;
    }
    static constexpr float kIdentity[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
};

TEST_F(MatchDecisionTest, ThresholdsOfBothProfilesAndTheFixedOne) {
    struct row {
        uint32_t rows, cols;
        bool fixed;
        double threshold;
    } rows[] = {{128, 80, false, 0.3}, {80, 64, false, 0.2}, {128, 80, true, 0.62}, {80, 64, true, 0.62}};
    for (const row& c : rows) {
        init(c.rows, c.cols);
        const images im = pair_of_images(c.rows);
        // Identical images score 1; the area where p(8, 1, A) crosses the
        // threshold, from the score in double: z is linear in A.
        const double z_at = std::log(c.threshold / (1 - c.threshold));
        const double a0 = (z_of(8, 1.0, 0) - z_at) * 718.520569 / 0.541881621;
        for (int side : {-1, 1}) {
            const int area = int(std::lround(a0)) + side * 20;  // about 0.015 of z
            float s = -9, p = -9;
            const int32_t ret = c.fixed ? match_decision_fixed(im.a, im.b, 8, area, &s, &p, kIdentity)
                                        : match_decision(im.a, im.b, 8, area, &s, &p, kIdentity);
            EXPECT_FLOAT_EQ(s, 1.0f);
            EXPECT_EQ(ret, side < 0 ? 0 : -2)
                << c.rows << " fixed " << c.fixed << " area " << area << " p " << p;
            EXPECT_EQ(p >= float(c.threshold), side < 0);
        }
        // No pairs: rejected, nothing written.
        float s = -9, p = -9;
        EXPECT_EQ(match_decision(im.a, im.b, 0, 100, &s, &p, kIdentity), -2);
        EXPECT_EQ(s, -9.0f);
        EXPECT_EQ(p, -9.0f);
    }
}

TEST_F(MatchDecisionTest, ComplementaryImagesAreRejectedWhateverTheOverlap) {
    const images im = pair_of_images(31, true);
    float s = 0, p = -1;
    EXPECT_EQ(match_decision(im.a, im.b, 7, 5000, &s, &p, kIdentity), -2);
    EXPECT_LT(s, 0.0f);
    EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(match_decision_fixed(im.a, im.b, 30, 0, &s, &p, kIdentity), -2);
}

TEST_F(MatchDecisionTest, SimilarityTablesOnBothSidesOfEachRow) {
    const images im = pair_of_images(41);
    const uint8_t* a = jigsaw_binary(im.a);
    std::vector<uint8_t> b(jigsaw_binary(im.b), jigsaw_binary(im.b) + algo_param.binary_size);
    const int pixels = int(algo_param.height * algo_param.width);
    std::vector<int> order(pixels);
    lcg_t r(43);
    for (int i = 0; i < pixels; ++i) order[i] = i;
    for (int i = pixels - 1; i > 0; --i) std::swap(order[i], order[r.next() % uint32_t(i + 1)]);
    // b with the first k pixels of the order inverted; similarity under H.
    auto with_flips = [&](int k) {
        std::vector<uint8_t> c = b;
        for (int i = 0; i < k; ++i) c[order[i] / 8] ^= uint8_t(1u << (order[i] % 8));
        return c;
    };
    auto score = [&](const std::vector<uint8_t>& c) {
        return calc_binary_ssim(a, c.data(), kIdentity, 128, 80);
    };
    // The last flip count whose score is still at least m, found coarse then fine.
    auto boundary = [&](float m) {
        int k = 0;
        while (score(with_flips(k + 64)) >= m) k += 64;
        while (score(with_flips(k + 1)) >= m) ++k;
        return k;
    };
    struct row {
        int pairs;
        float min_s;
        uint16_t max_v;  // 0: the first table
    } rows[] = {{4, 0.83f, 0},    {5, 0.80f, 0},    {6, 0.76f, 0},    {7, 0.71f, 0},
                {8, 0.65f, 0},    {4, 0.90f, 1300}, {5, 0.85f, 1500}, {6, 0.80f, 1700},
                {7, 0.80f, 1900}, {8, 0.75f, 2100}, {9, 0.65f, 2300}, {10, 0.60f, 2500}};
    for (const row& c : rows) {
        const int k = boundary(c.min_s);
        const std::vector<uint8_t> pass = with_flips(k), fail = with_flips(k + 1);
        float s = 0;
        if (c.max_v == 0) {
            EXPECT_EQ(ssim_decision_by_pairs(a, pass.data(), c.pairs, &s, kIdentity, 128, 80), 0) << c.pairs;
            EXPECT_GE(s, c.min_s);
            EXPECT_EQ(ssim_decision_by_pairs(a, fail.data(), c.pairs, &s, kIdentity, 128, 80), -2) << c.pairs;
            EXPECT_LT(s, c.min_s);
        } else {
            EXPECT_EQ(ssim_area_decision_by_pairs(a, pass.data(), c.max_v, c.pairs, &s, kIdentity, 128, 80),
                      0)
                << c.pairs;
            EXPECT_EQ(ssim_area_decision_by_pairs(a, pass.data(), uint16_t(c.max_v + 1), c.pairs, &s,
                                                  kIdentity, 128, 80),
                      -2)
                << c.pairs;
            EXPECT_EQ(ssim_area_decision_by_pairs(a, fail.data(), c.max_v, c.pairs, &s, kIdentity, 128, 80),
                      -2)
                << c.pairs;
        }
    }
    // Counts outside the tables pass whatever the score; 0 pairs fail unscored.
    const std::vector<uint8_t> poor = with_flips(pixels / 2);
    float s = -9;
    EXPECT_EQ(ssim_decision_by_pairs(a, poor.data(), 9, &s, kIdentity, 128, 80), 0);
    EXPECT_LT(s, 0.6f);
    EXPECT_EQ(ssim_decision_by_pairs(a, poor.data(), 3, &s, kIdentity, 128, 80), 0);
    EXPECT_EQ(ssim_area_decision_by_pairs(a, poor.data(), 65535, 11, &s, kIdentity, 128, 80), 0);
    s = -9;
    EXPECT_EQ(ssim_decision_by_pairs(a, poor.data(), 0, &s, kIdentity, 128, 80), -2);
    EXPECT_EQ(ssim_area_decision_by_pairs(a, poor.data(), 0, 0, &s, kIdentity, 128, 80), -2);
    EXPECT_EQ(s, -9.0f);
}

class PointPairsFileTest : public MatchTest {
  protected:
    std::string path = ::testing::TempDir() + "algomatch_points.bin";
    void TearDown() override {
        std::remove(path.c_str());
        set_point_pairs_path(nullptr);
        MatchTest::TearDown();
    }
    void write(int32_t count, const std::vector<int16_t>& values) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const uint8_t head[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16),
                                 uint8_t(uint32_t(count) >> 24)};
        std::fwrite(head, 1, 4, f);
        for (int16_t v : values) {
            const uint8_t b[2] = {uint8_t(v), uint8_t(uint16_t(v) >> 8)};
            std::fwrite(b, 1, 2, f);
        }
        std::fclose(f);
    }
};

TEST_F(PointPairsFileTest, ReadsAtMostTheCapacityAndCountsWhatItRead) {
    EXPECT_STREQ(point_pairs_path(), "D:\\temp\\points.bin");
    ASSERT_EQ(set_point_pairs_path(path.c_str()), 0);
    const std::vector<int16_t> five = {1,  2,  3,   4,  -5, 6,  7,  8,  9,  10,
                                       11, 12, 300, -1, 13, 14, 15, 16, 17, 18};
    struct row {
        int32_t stated;
        size_t records;  // in the file
        int32_t capacity;
        int32_t read;
    } rows[] = {{5, 5, 3, 3}, {5, 5, 8, 5}, {1000000, 5, 8, 5}, {5, 2, 8, 2}, {-4, 5, 8, 0}, {5, 5, 0, 0}};
    for (const row& c : rows) {
        write(c.stated, std::vector<int16_t>(five.begin(), five.begin() + 4 * c.records));
        std::vector<feat_point_t> t(8), s(8);
        for (auto& p : t) p.x = 999;
        int32_t count = -7;
        EXPECT_EQ(load_point_pairs(t.data(), s.data(), &count, c.capacity), 0);
        EXPECT_EQ(count, c.read) << c.stated << " " << c.records << " " << c.capacity;
        for (int i = 0; i < c.read; ++i) {
            EXPECT_EQ(t[i].x, five[4 * i]);
            EXPECT_EQ(t[i].y, five[4 * i + 1]);
            EXPECT_EQ(s[i].x, five[4 * i + 2]);
            EXPECT_EQ(s[i].y, five[4 * i + 3]);
        }
        for (int i = c.read; i < 8; ++i) EXPECT_EQ(t[i].x, 999);
    }
    // A file that cannot be opened changes nothing.
    std::remove(path.c_str());
    std::vector<feat_point_t> t(2), s(2);
    int32_t count = -7;
    EXPECT_EQ(load_point_pairs(t.data(), s.data(), &count, 2), -1);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(set_point_pairs_path(std::string(4096, 'x').c_str()), -1);
    EXPECT_EQ(point_pairs_path(), path);
    EXPECT_EQ(set_point_pairs_path(""), 0);
    EXPECT_STREQ(point_pairs_path(), "D:\\temp\\points.bin");
}

}  // namespace

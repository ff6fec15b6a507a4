// Descriptor pairing: the similarity bound of both profiles on both sides, the
// bit-count window and its early stop, ties, the backward check, groups, the
// unsigned orientation byte, clamped counts of a damaged record, the
// one-directional variants, and a brute force of the window rule on random
// sets with planted matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "algorithm/match/desc_pairing.h"
#include "tests/algorithm/match/match_test_support.h"

namespace {

using matchtest::kp_t;
using matchtest::lcg_t;
using matchtest::MatchTest;

struct pair_out {
    std::vector<feat_point_t> t, s;
    int32_t count = 0;
    explicit pair_out(size_t cap = 512) : t(cap), s(cap) {}
};

pair_out pair(const jigsaw_t* stored, const jigsaw_t* sample) {
    pair_out o;
    pair_descriptors(stored, sample, o.t.data(), o.s.data(), &o.count);
    return o;
}

kp_t at(int x, int y, const kp_t& d, int key = -1) {
    kp_t k = d;
    k.x = x;
    k.y = y;
    k.key = key;
    return k;
}

using PairDescriptorsTest = MatchTest;

TEST_F(PairDescriptorsTest, SimilarityMustExceedTheProfileBound) {
    struct row {
        uint32_t rows, cols;
        int flips;  // similarity = bits - flips
        bool paired;
    } rows[] = {{128, 80, 48, true},
                {128, 80, 49, false},  // 80 / 79 of 128
                {80, 64, 55, true},
                {80, 64, 56, false}};  // 41 / 40 of 96
    for (const row& c : rows) {
        init(c.rows, c.cols);
        lcg_t r(7);
        kp_t q = matchtest::random_points(1, 3)[0];
        const kp_t p = matchtest::flipped(q, c.flips, r);
        jigsaw_t* stored = subtpl({at(5, 6, q, 50)});
        jigsaw_t* sample = subtpl({at(7, 8, p, 50)});
        const pair_out o = pair(stored, sample);
        ASSERT_EQ(o.count, c.paired ? 1 : 0) << c.rows << "x" << c.cols << " flips " << c.flips;
        if (c.paired) {
            EXPECT_EQ(o.t[0].x, 5);
            EXPECT_EQ(o.t[0].y, 6);
            EXPECT_EQ(o.s[0].x, 7);
            EXPECT_EQ(o.s[0].y, 8);
        }
    }
}

TEST_F(PairDescriptorsTest, WindowOfTwentyAroundTheKeyStopsAtTheFirstKeyAbove) {
    const kp_t d = matchtest::random_points(1, 11)[0];
    const kp_t other = matchtest::random_points(1, 12)[0];
    struct row {
        int p_key;
        std::vector<int> keys;  // stored keys in stored order; the identical one is marked by index
        int identical;
        bool paired;
    } rows[] = {
        {10, {0}, 0, true},          // 10 - 20 is negative: key 0 is compared
        {10, {30}, 0, true},         // upper edge
        {10, {31}, 0, false},        // beyond it
        {30, {9}, 0, false},         // below the window
        {30, {10}, 0, true},         // lower edge
        {10, {31, 20}, 1, false},    // the scan stops at 31 before the later key 20
        {10, {5, 30, 31}, 1, true},  // 30 compared, then the stop
    };
    for (const row& c : rows) {
        std::vector<kp_t> stored_pts;
        for (size_t i = 0; i < c.keys.size(); ++i)
            stored_pts.push_back(at(10 + int(i), 10, int(i) == c.identical ? d : other, c.keys[i]));
        jigsaw_t* stored = subtpl(stored_pts);
        jigsaw_t* sample = subtpl({at(20, 20, d, c.p_key)});
        const pair_out o = pair(stored, sample);
        ASSERT_EQ(o.count, c.paired ? 1 : 0) << "key " << c.p_key << " first stored key " << c.keys[0];
        if (c.paired) {
            EXPECT_EQ(o.t[0].x, 10 + c.identical);
        }
    }
}

TEST_F(PairDescriptorsTest, ATieForTheBestRejectsAndAStrictBestWins) {
    lcg_t r(5);
    const kp_t d = matchtest::random_points(1, 21)[0];
    // Two stored keypoints equally similar (10 bits off each): no pair.
    jigsaw_t* tie =
        subtpl({at(1, 1, matchtest::flipped(d, 10, r), 60), at(2, 2, matchtest::flipped(d, 10, r), 60)});
    jigsaw_t* sample = subtpl({at(3, 3, d, 60)});
    EXPECT_EQ(pair(tie, sample).count, 0);
    // One bit closer makes the second the strict best.
    jigsaw_t* strict =
        subtpl({at(1, 1, matchtest::flipped(d, 10, r), 60), at(2, 2, matchtest::flipped(d, 9, r), 60)});
    const pair_out o = pair(strict, sample);
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(o.t[0].x, 2);
}

TEST_F(PairDescriptorsTest, BackwardCheckGivesTheStoredPointToTheSampleItPrefers) {
    lcg_t r(9);
    const kp_t q = matchtest::random_points(1, 31)[0];
    jigsaw_t* stored = subtpl({at(4, 4, q, 60)});
    // p (28 bits off) comes first and finds q; q prefers p' (8 bits off).
    jigsaw_t* sample =
        subtpl({at(10, 10, matchtest::flipped(q, 28, r), 60), at(11, 11, matchtest::flipped(q, 8, r), 60)});
    const pair_out o = pair(stored, sample);
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(o.s[0].x, 11);
    EXPECT_EQ(o.t[0].x, 4);
}

TEST_F(PairDescriptorsTest, GroupsAreNeverMatchedAcross) {
    const kp_t d = matchtest::random_points(1, 41)[0];
    // The stored template has only minima; a sample maximum identical to one
    // of them finds nothing, the sample minimum pairs.
    jigsaw_t* stored = subtpl({}, {at(6, 6, d)});
    EXPECT_EQ(pair(stored, subtpl({at(9, 9, d)})).count, 0);
    const pair_out o = pair(stored, subtpl({}, {at(9, 9, d)}));
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(o.t[0].x, 6);
    // An empty template, an empty sample, a null record: no pairs.
    EXPECT_EQ(pair(subtpl({}), subtpl({at(9, 9, d)})).count, 0);
    EXPECT_EQ(pair(stored, subtpl({})).count, 0);
    EXPECT_EQ(pair(nullptr, subtpl({at(9, 9, d)})).count, 0);
}

TEST_F(PairDescriptorsTest, OrientationByteIsReadUnsigned) {
    kp_t d = matchtest::random_points(1, 51)[0];
    d.ori = -10;
    kp_t e = d;
    e.ori = 100;
    const pair_out o = pair(subtpl({at(1, 2, d)}), subtpl({at(3, 4, e)}));
    ASSERT_EQ(o.count, 1);
    EXPECT_FLOAT_EQ(o.t[0].orientation, 246 * 0.024639944f);  // 6.061 radians
    EXPECT_NEAR(o.t[0].orientation, 6.061, 1e-3);
    EXPECT_FLOAT_EQ(o.s[0].orientation, 100 * 0.024639944f);
    EXPECT_EQ(o.t[0].rot_bin, 0);
}

TEST_F(PairDescriptorsTest, DamagedCountsReadNoMoreThanTheAreaHolds) {
    const std::vector<kp_t> pts = matchtest::random_points(130, 61);
    jigsaw_t* stored = subtpl(pts);
    jigsaw_t* sample = subtpl(pts);
    stored->feat_num_max = 200;
    stored->feat_num_min = 200;
    sample->feat_num_max = 255;
    sample->feat_num_min = 255;
    const pair_out o = pair(stored, sample);
    EXPECT_GT(o.count, 100);
    EXPECT_LE(o.count, 130);
}

TEST_F(PairDescriptorsTest, FindBestDescriptorReportsThePositionOrLeavesTheIndex) {
    lcg_t r(3);
    const kp_t d = matchtest::random_points(1, 71)[0];
    jigsaw_t* stored =
        subtpl({at(1, 1, matchtest::random_points(1, 72)[0], 60), at(2, 2, matchtest::flipped(d, 4, r), 60)});
    jigsaw_t* probe = subtpl({at(5, 5, d, 60)});
    const uint8_t* group = jigsaw_features(stored);
    const uint8_t* p = jigsaw_features(probe);
    int32_t index = -7;
    EXPECT_EQ(find_best_descriptor(p, group, 2, &index), group + algo_param.feat_record_size);
    EXPECT_EQ(index, 1);
    index = -7;
    EXPECT_EQ(find_best_descriptor(p, group, 1, &index), nullptr);  // only the unrelated one
    EXPECT_EQ(index, -7);
    EXPECT_EQ(find_best_descriptor(p, group, 0, &index), nullptr);
    EXPECT_EQ(index, -7);
}

TEST_F(PairDescriptorsTest, UnionPairsOneWayThenGivesUnusedStoredPointsASecondPass) {
    lcg_t r(13);
    const kp_t q1 = matchtest::random_points(1, 81)[0];
    const kp_t q2 = matchtest::flipped(q1, 20, r);
    jigsaw_t* stored = subtpl({at(1, 1, q1, 60), at(2, 2, q2, 60)});
    jigsaw_t* sample = subtpl({at(9, 9, q1, 60)});
    pair_out u;
    pair_descriptors_union(stored, sample, u.t.data(), u.s.data(), &u.count);
    ASSERT_EQ(u.count, 2);
    EXPECT_EQ(u.t[0].x, 1);  // first pass: the sample point's best
    EXPECT_EQ(u.s[0].x, 9);
    EXPECT_EQ(u.t[1].x, 2);  // second pass: q2 was not used and finds the sample point
    EXPECT_EQ(u.s[1].x, 9);
    EXPECT_EQ(pair(stored, sample).count, 1);
}

// The rule written plainly: bit-loop similarity, scan in stored order.
int ref_scan(const kp_t& p, const std::vector<kp_t>& c, int bits, int bound) {
    auto key = [](const kp_t& k) { return k.key; };
    int best = 0, second = 0, winner = -1;
    for (size_t i = 0; i < c.size(); ++i) {
        if (key(c[i]) > key(p) + 20) break;
        if (key(c[i]) < key(p) - 20) continue;
        int s = 0;
        for (int b = 0; b < bits; ++b)
            s += ((p.desc[b / 32] >> (b % 32)) & 1u) == ((c[i].desc[b / 32] >> (b % 32)) & 1u);
        if (s >= best) {
            second = best;
            best = s;
            winner = int(i);
        } else {
            second = std::max(second, s);
        }
    }
    return best > bound && best > second ? winner : -1;
}

TEST_F(PairDescriptorsTest, MatchesABruteForceOfTheWindowRule) {
    for (const auto& size : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        init(size.first, size.second);
        const int bits = matchtest::desc_bits(), bound = algo_param.desc_min_similarity;
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            lcg_t r(seed * 101);
            std::vector<kp_t> tg[2], sg[2];
            for (int g = 0; g < 2; ++g) {
                const int n = 20 + int(r.next() % 40);
                tg[g] = matchtest::random_points(n, seed * 10 + g, int(size.first), int(size.second));
                for (const kp_t& k : tg[g]) {
                    // Planted matches (0 .. 40 bits off) mixed with unrelated points.
                    if (r.next() % 3 != 0)
                        sg[g].push_back(matchtest::flipped(k, int(r.next() % 41), r));
                    else
                        sg[g].push_back(matchtest::random_points(1, r.next())[0]);
                }
                for (auto* v : {&tg[g], &sg[g]}) {
                    for (kp_t& k : *v) {
                        int c = 0;
                        for (int w = 0; w < bits / 32; ++w) c += std::popcount(k.desc[w]);
                        k.key = c;
                    }
                    std::stable_sort(v->begin(), v->end(),
                                     [](const kp_t& a, const kp_t& b) { return a.key < b.key; });
                }
            }
            pair_out want;
            for (int g = 0; g < 2; ++g)
                for (size_t i = 0; i < sg[g].size(); ++i) {
                    const int q = ref_scan(sg[g][i], tg[g], bits, bound);
                    if (q < 0 || ref_scan(tg[g][q], sg[g], bits, bound) != int(i)) continue;
                    want.t[want.count].x = int16_t(tg[g][q].x);
                    want.s[want.count].x = int16_t(sg[g][i].x);
                    want.s[want.count++].y = int16_t(sg[g][i].y);
                }
            const pair_out got = pair(subtpl(tg[0], tg[1]), subtpl(sg[0], sg[1]));
            ASSERT_EQ(got.count, want.count) << size.first << "x" << size.second << " seed " << seed;
            EXPECT_GT(got.count, 10);
            for (int i = 0; i < got.count; ++i) {
                EXPECT_EQ(got.t[i].x, want.t[i].x) << i;
                EXPECT_EQ(got.s[i].x, want.s[i].x) << i;
                EXPECT_EQ(got.s[i].y, want.s[i].y) << i;
            }
        }
    }
}

}  // namespace

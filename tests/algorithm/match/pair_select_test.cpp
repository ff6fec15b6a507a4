// Pair lists and the consistent-pair search: the list record and its
// failures, the distance graph on both sides of 2 pixels after truncation,
// the stable degree order, the angle graph (5 degrees, the anchor's own
// position, a mirrored triangle whose cross products overflow 32 bits when
// multiplied), and select_consistent_pairs on exact rigid motions, the
// minimum pair count of the first anchor, the degree bound, and every
// allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "algorithm/match/feat_pair.h"
#include "tests/algorithm/match/match_test_support.h"

namespace {

using matchtest::alloc_failer;
using matchtest::MatchTest;

using PairSelectTest = MatchTest;

feat_point_t pt(int x, int y, float ori = 0.0f) {
    feat_point_t p{};
    p.x = int16_t(x);
    p.y = int16_t(y);
    p.orientation = ori;
    return p;
}

// n template points (multiples of 5) and their sample points under the exact
// rotation cos 0.8, sin 0.6 and a translation, so every distance and angle
// is preserved in integers.
void rigid_set(int n, std::vector<feat_point_t>* t, std::vector<feat_point_t>* s) {
    const int xs[] = {5, 40, 75, 20, 60, 10, 55, 35, 70, 25, 45, 15};
    const int ys[] = {10, 5, 30, 60, 85, 110, 50, 95, 120, 40, 20, 75};
    for (int i = 0; i < n; ++i) {
        const int x = xs[i % 12], y = ys[i % 12] + 5 * (i / 12);
        t->push_back(pt(x, y, 0.1f * float(i)));
        s->push_back(pt((4 * x - 3 * y) / 5 + 100, (3 * x + 4 * y) / 5 + 7, 0.2f * float(i)));
    }
}

TEST_F(PairSelectTest, InitFeatPairReleasesBothListsOnEitherFailure) {
    feat_pair_t p{};
    const arena_mark before;
    ASSERT_EQ(init_feat_pair(&p, 30), 0);
    EXPECT_NE(p.temp_pts, nullptr);
    EXPECT_NE(p.sample_pts, nullptr);
    EXPECT_EQ(p.pair_num, 0);
    free_feat_pair(&p);
    EXPECT_TRUE(before.same());
    const char* messages[] = {"-E-: memory alloc fail [feat_pair->temp_pts == NULL]!!",
                              "-E-: memory alloc fail [feat_pair->sample_pts == NULL]!!"};
    for (int k = 1; k <= 2; ++k) {
        algotest::lines().clear();
        alloc_failer::install(k);
        EXPECT_EQ(init_feat_pair(&p, 30), -1);
        alloc_failer::remove();
        EXPECT_EQ(p.temp_pts, nullptr);
        EXPECT_EQ(p.sample_pts, nullptr);
        EXPECT_TRUE(algotest::logged(messages[k - 1])) << k;
        EXPECT_TRUE(before.same());
    }
    EXPECT_EQ(init_feat_pair(nullptr, 3), -1);
}

TEST_F(PairSelectTest, DistancesAgreeWithinTwoPixelsAfterTruncation) {
    struct row {
        feat_point_t t1, s1;  // second pair; the first is (0, 0) / (0, 0)
        bool consistent;
    } rows[] = {
        {pt(10, 0), pt(12, 0), true},   // 10 and 12
        {pt(10, 0), pt(13, 0), false},  // 10 and 13
        {pt(10, 0), pt(9, 9), true},    // 10 and trunc(12.73) = 12, although 12.73 - 10 > 2
        {pt(7, 7), pt(0, 12), false},   // trunc(9.90) = 9 and 12, although 12 - 9.90 < 2.2
    };
    for (const row& c : rows) {
        const feat_point_t t[2] = {pt(0, 0), c.t1}, s[2] = {pt(0, 0), c.s1};
        uint8_t degree[2], graph[4];
        build_distance_graph(t, s, 2, degree, graph);
        EXPECT_EQ(graph[0], 1);
        EXPECT_EQ(graph[3], 1);
        EXPECT_EQ(graph[1], c.consistent ? 1 : 0) << c.s1.x << "," << c.s1.y;
        EXPECT_EQ(graph[2], graph[1]);
        EXPECT_EQ(degree[0], c.consistent ? 2 : 1);
    }
}

TEST_F(PairSelectTest, DegreeOrderIsDescendingAndStable) {
    const uint8_t degree[] = {3, 7, 7, 2};
    feat_confidence_t s[4];
    sort_confidence(degree, 4, s);
    const int want[4][2] = {{1, 7}, {2, 7}, {0, 3}, {3, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s[i].index, want[i][0]);
        EXPECT_EQ(s[i].degree, want[i][1]);
    }
    const uint8_t flat[] = {5, 5, 9, 5, 5, 9, 1};
    feat_confidence_t f[7];
    sort_confidence(flat, 7, f);
    const int order[] = {2, 5, 0, 1, 3, 4, 6};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i].index, order[i]);
    EXPECT_EQ(find_max_u8(flat, 7), 2);
    EXPECT_EQ(find_max_u8(flat, 0), 0);
    const uint8_t top[] = {255, 255};
    EXPECT_EQ(find_max_u8(top, 2), 0);
}

TEST_F(PairSelectTest, AnchorPositionIsConsistentWithLaterPositionsOnly) {
    std::vector<feat_point_t> t, s;
    rigid_set(6, &t, &s);
    const int32_t idx[] = {0, 1, 2, 3, 4, 5};
    for (int p = 0; p < 6; ++p) {
        uint8_t degree[6], graph[36];
        build_angle_graph(t.data(), s.data(), 6, 6, p, idx, degree, graph);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                const bool want = i == j || (i != p && j != p) || (i == p && j > p) || (j == p && i > p);
                EXPECT_EQ(graph[i * 6 + j], want ? 1 : 0) << "anchor " << p << " at " << i << "," << j;
            }
    }
}

TEST_F(PairSelectTest, TriangleAnglesAgreeWithinFiveDegrees) {
    // Anchor (50, 50), M = {pair 0, pair 1}; the angle compared is the one at
    // pair 0 between (pair 0 - pair 1) and (anchor - pair 0).
    auto angle = [](feat_point_t a, feat_point_t i, feat_point_t j) {
        const double dx = a.x - i.x, dy = a.y - i.y, vx = a.x - j.x, vy = a.y - j.y;
        const double wx = dx - vx, wy = dy - vy;
        return std::atan2(wx * vy - wy * vx, wx * vx + wy * vy);
    };
    const feat_point_t a = pt(50, 50), ti = pt(90, 50), tj = pt(50, 90);
    int tested[2] = {0, 0};
    for (int k = -12; k <= 12; ++k) {
        const feat_point_t sj = pt(50 + k, 90);
        const double diff = std::fabs(angle(a, ti, tj) - angle(a, ti, sj)) * 180.0 / M_PI;
        if (std::fabs(diff - 5.0) < 0.5) continue;  // leave the approximation's margin
        const feat_point_t t[3] = {tj, ti, a}, s[3] = {sj, ti, a};
        const int32_t idx[] = {0, 1};
        uint8_t degree[3], graph[9];
        build_angle_graph(t, s, 3, 2, 2, idx, degree, graph);
        EXPECT_EQ(graph[1 * 3 + 0], diff < 5.0 ? 1 : 0) << k << ": " << diff << " degrees";
        ++tested[diff < 5.0];
    }
    EXPECT_GT(tested[0], 0);
    EXPECT_GT(tested[1], 1);
}

TEST_F(PairSelectTest, MirroredThinTriangleIsNotConsistentAlthoughItsCrossProductsOverflow) {
    // Nearly collinear points far apart: the angles differ by about 1.1 degree
    // between the template and its mirror image, the cross products are 1e6
    // and -1e6, and their product wraps to a positive 32-bit value.
    const feat_point_t t[3] = {pt(10000, 100), pt(0, 0), pt(20000, 300)};
    const feat_point_t mirror[3] = {pt(10000, -100), pt(0, 0), pt(20000, -300)};
    const int32_t idx[] = {0, 1};
    uint8_t degree[3], graph[9];
    build_angle_graph(t, mirror, 3, 2, 2, idx, degree, graph);
    EXPECT_EQ(graph[3], 0);
    build_angle_graph(t, t, 3, 2, 2, idx, degree, graph);
    EXPECT_EQ(graph[3], 1);
}

TEST_F(PairSelectTest, TenPairsOfOneExactMotionAreAllKept) {
    std::vector<feat_point_t> t, s;
    rigid_set(10, &t, &s);
    feat_pair_t r{};
    ASSERT_EQ(init_feat_pair(&r, 10), 0);
    for (int i = 0; i < 10; ++i) r.temp_pts[i].rot_bin = r.sample_pts[i].rot_bin = 9;
    const arena_mark before;
    ASSERT_EQ(select_consistent_pairs(t.data(), s.data(), 10, &r), 0);
    EXPECT_TRUE(before.same());
    ASSERT_EQ(r.pair_num, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(r.temp_pts[i].x, t[i].x);
        EXPECT_EQ(r.temp_pts[i].y, t[i].y);
        EXPECT_EQ(r.sample_pts[i].x, s[i].x);
        EXPECT_EQ(r.sample_pts[i].y, s[i].y);
        EXPECT_EQ(r.sample_pts[i].orientation, s[i].orientation);
        EXPECT_EQ(r.temp_pts[i].rot_bin, 9);  // not copied
    }
    free_feat_pair(&r);
}

// The result record filled with a mark, to see that it stays untouched.
struct marked_result {
    feat_pair_t r{};
    explicit marked_result(uint8_t n) {
        EXPECT_EQ(init_feat_pair(&r, n), 0);
        std::memset(r.temp_pts, 0x5A, n * sizeof(feat_point_t));
        std::memset(r.sample_pts, 0x5A, n * sizeof(feat_point_t));
        r.pair_num = 77;
    }
    bool untouched(uint8_t n) const {
        for (size_t i = 0; i < n * sizeof(feat_point_t); ++i)
            if (reinterpret_cast<const uint8_t*>(r.temp_pts)[i] != 0x5A ||
                reinterpret_cast<const uint8_t*>(r.sample_pts)[i] != 0x5A)
                return false;
        return r.pair_num == 77;
    }
    ~marked_result() { free_feat_pair(&r); }
};

TEST_F(PairSelectTest, FirstAnchorNeedsMinPairsNeighboursOfDegreeFive) {
    struct row {
        int pairs;  // of one exact motion, plus two scattered outliers
        uint16_t min_pairs;
        int kept;  // 0: nothing found
    } rows[] = {
        {7, 7, 7}, {6, 7, 0},                        // min_pairs 7: one neighbour short
        {5, 5, 5}, {5, 6, 0}, {5, 3, 5}, {4, 3, 0},  // degree 4 is below 5: no neighbour at all
    };
    for (const row& c : rows) {
        std::vector<feat_point_t> t, s;
        rigid_set(c.pairs, &t, &s);
        t.push_back(pt(3, 126));
        s.push_back(pt(70, 2));
        t.push_back(pt(77, 64));
        s.push_back(pt(1, 1));
        const uint8_t n = uint8_t(t.size());
        algo_param.min_pairs = c.min_pairs;
        marked_result m(n);
        ASSERT_EQ(select_consistent_pairs(t.data(), s.data(), n, &m.r), 0);
        if (c.kept == 0) {
            EXPECT_TRUE(m.untouched(n)) << c.pairs << " pairs, min " << c.min_pairs;
        } else {
            ASSERT_EQ(m.r.pair_num, c.kept) << c.pairs << " pairs, min " << c.min_pairs;
            for (int i = 0; i < c.kept; ++i) EXPECT_EQ(m.r.temp_pts[i].x, t[i].x);
        }
    }
}

TEST_F(PairSelectTest, MirroredSetKeepsDistancesButFormsNoHypothesis) {
    // Every distance agrees (degrees 10, M all ten), but every triangle turns
    // the other way: only the anchor's own position collects angle marks, so
    // no position of angle degree 4 has three companions of degree 4 or more.
    std::vector<feat_point_t> t, s;
    rigid_set(10, &t, &s);
    for (int i = 0; i < 10; ++i) s[i] = pt(t[i].x, 200 - t[i].y);
    marked_result m(10);
    ASSERT_EQ(select_consistent_pairs(t.data(), s.data(), 10, &m.r), 0);
    EXPECT_TRUE(m.untouched(10));
    // The angle degrees behind it: the anchor (position 0) 10, the others 2.
    const int32_t idx[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t degree[10], graph[100];
    build_angle_graph(t.data(), s.data(), 10, 10, 0, idx, degree, graph);
    EXPECT_EQ(degree[0], 10);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(degree[i], 2) << i;
}

TEST_F(PairSelectTest, EveryAllocationFailureGivesMinusOneAndReleasesAll) {
    std::vector<feat_point_t> t, s;
    rigid_set(10, &t, &s);
    const char* tests[] = {"p_confidence == NULL",
                           "p_sort_confidence == NULL",
                           "p_graph_matrix == NULL",
                           "p_angle_confidence == NULL",
                           "p_angle_sort_confidence == NULL",
                           "p_angle_graph_matrix == NULL",
                           "p_match_idx == NULL",
                           "p_tmp_match_idx == NULL",
                           "p_angle_match_idx == NULL",
                           "init_feat_pair( &feat_tmp_pair, max_num ) < 0"};
    marked_result m(10);
    const arena_mark before;
    for (int k = 1;; ++k) {
        algotest::lines().clear();
        alloc_failer::install(k);
        const int32_t ret = select_consistent_pairs(t.data(), s.data(), 10, &m.r);
        const bool fired = alloc_failer::fired;
        alloc_failer::remove();
        EXPECT_TRUE(before.same()) << k;
        if (!fired) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(k, 12);  // nine buffers and the two hypothesis lists
            break;
        }
        EXPECT_EQ(ret, -1) << k;
        EXPECT_TRUE(m.untouched(10)) << k;
        const int message = k <= 9 ? k - 1 : 9;
        EXPECT_TRUE(algotest::logged(std::string("-E-: memory alloc fail [") + tests[message] + "]!!")) << k;
    }
}

}  // namespace

// The rules of the consistent-pair search that decide which subset a match
// keeps: four anchors, two hypotheses per anchor, the tie of equal inliers,
// the angle degree 4 of a hypothesis's positions, four positions at least,
// and min_pairs asked of the first anchor only. The sets are built from
// kinds of pairs whose graphs are known by construction:
// - a mirrored group (every distance kept, every triangle turned over): as an
//   anchor it yields no hypothesis;
// - rigid groups (a translation, or a rotation by the exact 3-4-5 angle about
//   the anchor): one angle-consistent clique each;
// - a copy of the anchor pair: zero vectors to the anchor, so it is angle
//   consistent with every position, like the anchor itself;
// - pairs 1 pixel off a motion near its other pairs: their distances agree,
//   their small triangles turn by more than 5 degrees.
// Groups sit apart so that no distance agrees across them (checked on the
// distance degrees before each search).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algorithm/match/feat_pair.h"
#include "tests/algorithm/match/match_test_support.h"

namespace {

using matchtest::MatchTest;

struct pairs_t {
    std::vector<feat_point_t> t, s;
    void add(int tx, int ty, int sx, int sy) {
        feat_point_t a{}, b{};
        a.x = int16_t(tx);
        a.y = int16_t(ty);
        b.x = int16_t(sx);
        b.y = int16_t(sy);
        t.push_back(a);
        s.push_back(b);
    }
    uint8_t n() const { return uint8_t(t.size()); }
    std::vector<uint8_t> degrees() const {
        std::vector<uint8_t> d(n()), g(size_t{n()} * n());
        build_distance_graph(t.data(), s.data(), n(), d.data(), g.data());
        return d;
    }
};

// Mirrored group around (200, 200): sample x = 600 - x, y - 100.
const int kMirror[][2] = {{0, 0}, {12, 3}, {5, 17}, {-9, 11}, {-14, -6}, {7, -13}};
void add_mirrored(pairs_t* p, int k) {
    const int x = 200 + kMirror[k][0], y = 200 + kMirror[k][1];
    p->add(x, y, 600 - x, y - 100);
}

// Rigid group by translation: template around (tx, ty), sample moved by (dx, dy).
const int kRigid[][2] = {{0, 0}, {15, 4}, {3, 21}, {-12, 9}, {8, -14}, {-6, -11}};
void add_moved(pairs_t* p, int k, int tx, int ty, int dx, int dy) {
    p->add(tx + kRigid[k][0], ty + kRigid[k][1], tx + kRigid[k][0] + dx, ty + kRigid[k][1] + dy);
}

// The anchor pair a: template (40, 60), sample (50, 70); groups rotated about
// it by +/- the angle of cos 4/5, sin 3/5 (offsets in multiples of 5, so the
// sample points are exact).
constexpr int kAx = 40, kAy = 60, kBx = 50, kBy = 70;
void add_rotated(pairs_t* p, int ox, int oy, int sign) {
    const int rx = (4 * ox - sign * 3 * oy) / 5, ry = (sign * 3 * ox + 4 * oy) / 5;
    p->add(kAx + ox, kAy + oy, kBx + rx, kBy + ry);
}
const int kPlus[][2] = {{20, 0}, {0, 25}, {-15, 20}, {25, 25}};
const int kMinus[][2] = {{-20, -5}, {5, -25}, {-25, 10}, {15, -10}};

class PairBudgetTest : public MatchTest {
  protected:
    void SetUp() override {
        MatchTest::SetUp();
        algo_param.min_pairs = 5;
    }
    // Searches p; pair_num 0 when the result stayed as it was.
    std::vector<int> search(const pairs_t& p) {
        feat_pair_t r{};
        EXPECT_EQ(init_feat_pair(&r, p.n()), 0);
        r.pair_num = 0;
        EXPECT_EQ(select_consistent_pairs(p.t.data(), p.s.data(), p.n(), &r), 0);
        // The kept pairs as indices into p (a copy of a pair as the next
        // index with the same points).
        std::vector<int> kept;
        std::vector<bool> used(p.n(), false);
        for (int i = 0; i < r.pair_num; ++i)
            for (int j = 0; j < p.n(); ++j)
                if (!used[j] && r.temp_pts[i].x == p.t[j].x && r.temp_pts[i].y == p.t[j].y &&
                    r.sample_pts[i].x == p.s[j].x && r.sample_pts[i].y == p.s[j].y) {
                    used[j] = true;
                    kept.push_back(j);
                    break;
                }
        free_feat_pair(&r);
        return kept;
    }
};

// Five mirrored pairs and five translated ones, all of distance degree 5:
// the anchors are the first four by index. With m mirrored pairs first, the
// translated group is reached by the fourth anchor (m = 3), not by a fifth
// (m = 4).
TEST_F(PairBudgetTest, FourAnchorsAreTried) {
    for (int first : {3, 4}) {
        pairs_t p;
        for (int k = 0; k < first; ++k) add_mirrored(&p, k);
        for (int k = 0; k < 5; ++k) add_moved(&p, k, 30, 40, 9, 5);
        for (int k = first; k < 5; ++k) add_mirrored(&p, k);
        ASSERT_EQ(p.degrees(), std::vector<uint8_t>(10, 5)) << first;
        const std::vector<int> kept = search(p);
        if (first == 3) {
            EXPECT_EQ(kept, (std::vector<int>{3, 4, 5, 6, 7}));
        } else {
            EXPECT_TRUE(kept.empty()) << kept.size();
        }
    }
}

// Anchor a (index 0), optionally its copy (index 1), six mirrored pairs that
// take anchors 2 and 3, then four pairs rotated one way about a and four the
// other way. Around a the angle graph holds two cliques, {a, copy} + plus and
// {a, copy} + minus; a and its copy are consistent with all. The positions in
// the order of their angle degree: a (and the copy) first, whose hypothesis
// is every position (the two rotations mixed, few inliers), then the plus
// clique. Without the copy the second hypothesis is the clean plus clique;
// with it the first two hypotheses are both the mixed set, and the clique
// would only be the third.
TEST_F(PairBudgetTest, TwoHypothesesPerAnchor) {
    for (bool copy : {false, true}) {
        pairs_t p;
        p.add(kAx, kAy, kBx, kBy);
        if (copy) p.add(kAx, kAy, kBx, kBy);
        for (int k = 0; k < 6; ++k) add_mirrored(&p, k);
        for (const auto& o : kPlus) add_rotated(&p, o[0], o[1], +1);
        for (const auto& o : kMinus) add_rotated(&p, o[0], o[1], -1);
        const int base = copy ? 2 : 1, plus = base + 6, universal = copy ? 2 : 1;
        // a (and its copy) meet every rotated pair; mirrored pairs only each
        // other; a rotated pair its own group and a (and the copy).
        std::vector<uint8_t> want(p.n(), uint8_t(4 + universal));
        for (int i = 0; i < universal; ++i) want[i] = uint8_t(8 + universal);
        for (int k = 0; k < 6; ++k) want[base + k] = 6;
        ASSERT_EQ(p.degrees(), want) << copy;
        std::vector<int> expect;
        if (copy) {
            expect = {0, 1};
            for (int k = 0; k < 8; ++k) expect.push_back(plus + k);
        } else {
            expect = {0};
            for (int k = 0; k < 4; ++k) expect.push_back(plus + k);
        }
        EXPECT_EQ(search(p), expect) << "copy " << copy;
    }
}

// Two translated groups of five, interleaved by index (0, 2, .. and 1, 3,
// ..): anchors 0 and 1 each yield their group, with five inliers each. The
// tie keeps the first.
TEST_F(PairBudgetTest, EqualInliersKeepTheFirstHypothesis) {
    pairs_t p;
    for (int k = 0; k < 5; ++k) {
        add_moved(&p, k, 30, 30, 7, 3);
        add_moved(&p, k, 40, 110, -40, 50);
    }
    ASSERT_EQ(p.degrees(), std::vector<uint8_t>(10, 5));
    EXPECT_EQ(search(p), (std::vector<int>{0, 2, 4, 6, 8}));
}

// The angle-degree bound of a hypothesis (4): the anchor a (index 0), three
// pairs of its translation (degree 4 in the angle graph: each other and a),
// then two pairs beside the one at (0, 12), moved 1 pixel off the motion:
// their distances still agree (so they are in M), but their triangles with
// the three turn by more than 5 degrees, which leaves them degree 3 (a and
// each other). The hypothesis is a and the three, and the pairs of degree 3 stay
// out of it although they would fit its motion.
TEST_F(PairBudgetTest, HypothesisTakesPositionsOfAngleDegreeFour) {
    pairs_t p;
    const int off[][2] = {{0, 0}, {12, 0}, {0, 12}, {12, 12}, {1, 11}, {3, 11}};
    const int nudge[][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {1, 1}};
    for (int k = 0; k < 6; ++k)
        p.add(kAx + off[k][0], kAy + off[k][1], kBx + off[k][0] + nudge[k][0], kBy + off[k][1] + nudge[k][1]);
    ASSERT_EQ(p.degrees(), std::vector<uint8_t>(6, 6));
    const int32_t idx[] = {0, 1, 2, 3, 4, 5};
    uint8_t degree[6], graph[36];
    build_angle_graph(p.t.data(), p.s.data(), 6, 6, 0, idx, degree, graph);
    ASSERT_EQ(std::vector<uint8_t>(degree, degree + 6), (std::vector<uint8_t>{6, 4, 4, 4, 3, 3}));
    EXPECT_EQ(search(p), (std::vector<int>{0, 1, 2, 3}));
}

// Only the first anchor must reach min_pairs (6 here). The first anchor A0
// (index 0) has eight neighbours: two groups of four mirrored about two
// different lines through it (each group keeps its distances and those to
// A0, but every triangle turns over: no hypothesis). Its neighbours have
// degree 5 and come after the translated group of five (indices 1 .. 5, also
// degree 5), so anchors 1 .. 3 are translated pairs: their five neighbours are
// fewer than min_pairs, and they still give the subset.
TEST_F(PairBudgetTest, OnlyTheFirstAnchorNeedsMinPairsNeighbours) {
    algo_param.min_pairs = 6;
    pairs_t p;
    p.add(200, 200, 400, 100);
    for (int k = 0; k < 5; ++k) add_moved(&p, k, 30, 40, 9, 5);
    const int first[][2] = {{12, 3}, {5, 17}, {-9, 11}, {-14, -6}};
    const int second[][2] = {{20, -8}, {-7, -19}, {16, 10}, {-18, 2}};
    for (const auto& o : first) p.add(200 + o[0], 200 + o[1], 400 + o[0], 100 - o[1]);
    for (const auto& o : second) p.add(200 + o[0], 200 + o[1], 400 - o[0], 100 + o[1]);
    std::vector<uint8_t> want(14, 5);
    want[0] = 9;
    ASSERT_EQ(p.degrees(), want);
    EXPECT_EQ(search(p), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A hypothesis needs four positions. The anchor a, two pairs of its
// translation at (15, 0) and (0, 15), and two pairs 1 pixel off it, each
// angle consistent with a and one of the two: the two have angle degree 4
// (themselves, a, each other and one pair off the motion), those off it 3.
// So every position's hypothesis around a holds at most a and the two:
// three, and nothing is found. Five mirrored pairs (indices 1 .. 5) take the
// other three anchors.
TEST_F(PairBudgetTest, HypothesisNeedsFourPositions) {
    pairs_t p;
    const int off[][2] = {{0, 0}, {15, 0}, {0, 15}, {-15, -1}, {-5, 21}};
    const int nudge[][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {-1, 0}};
    for (int k = 0; k < 5; ++k) {
        p.add(kAx + off[k][0], kAy + off[k][1], kBx + off[k][0] + nudge[k][0], kBy + off[k][1] + nudge[k][1]);
        if (k == 0)
            for (int d = 0; d < 5; ++d) add_mirrored(&p, d);
    }
    ASSERT_EQ(p.degrees(), std::vector<uint8_t>(10, 5));
    const int32_t idx[] = {0, 6, 7, 8, 9};
    uint8_t degree[10], graph[100];
    build_angle_graph(p.t.data(), p.s.data(), 10, 5, 0, idx, degree, graph);
    ASSERT_EQ(std::vector<uint8_t>(degree, degree + 5), (std::vector<uint8_t>{5, 4, 4, 3, 3}));
    EXPECT_TRUE(search(p).empty());
}

}  // namespace

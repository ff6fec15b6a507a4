// The pairing's two directions over one similarity matrix: the rows of
// XrDescriptorBestTwoKeep and the columns that XrDescriptorColumnsBestTwo
// reads back from what it kept, against reference loops of the rule, on the
// AVX2 lanes and on the plain loops; and a reverse verification that takes
// its pairing from the forward call (XrVerifyTwoTemplatePaired) against the
// plain reverse, at every sensor size, on synthetic fingers and on two-set
// templates whose sets differ in size.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_state.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

struct Top2 {
    int32_t best = -1, second = -1, idx = 0;
};

// The rule written out: the first similarity starts both; a higher one moves
// the best to second (its index kept), else a higher one than second replaces it.
void Push(Top2& t, int32_t sim, int32_t at) {
    if (at == 0) {
        t.best = t.second = sim;
    } else if (sim > t.best) {
        t.second = t.best;
        t.best = sim;
        t.idx = at;
    } else if (sim > t.second) {
        t.second = sim;
    }
}

int32_t Sim(const ST_Feature& a, const ST_Feature& b) {
    int32_t diff = 0;
    for (int w = 0; w < 8; ++w) diff += __builtin_popcount(a.descriptor[w] ^ b.descriptor[w]);
    return 256 - diff;
}

// Descriptors near one base give many equal similarities in rows and columns,
// so the strict comparisons and the sample order of the column updates show;
// counts around the blocks of sixteen samples and eight columns, up to 255.
alignas(32) int32_t gKept[2][kXrPairKeptInts];

TEST(XrDescriptorBestTwoKeep, RowsAndColumnsMatchTheRuleOnBothPaths) {
    std::mt19937 rng(71);
    const int32_t counts[][2] = {{1, 1},     {2, 1},   {1, 9},   {7, 3},   {8, 8},   {9, 16},
                                 {15, 17},   {16, 7},  {17, 1},  {31, 33}, {33, 80}, {50, 49},
                                 {255, 255}, {255, 3}, {3, 255}, {0, 5}};
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (const auto& c : counts) {
            for (const int flips : {0, 2, 40}) {
                const int32_t m = c[0], n = c[1];
                std::vector<ST_Feature> s, e;
                xrtest::RandomFeatureSets(rng, m, n, flips, s, e);
                std::vector<int32_t> best(m + 1), second(m + 1), idx(m + 1);
                std::vector<int32_t> cb(n, 7), cs(n, 7), ci(n, 7);
                std::memset(gKept[0], 0x5A, sizeof gKept[0]);
                const int32_t kept = XrDescriptorBestTwoKeep(s.data(), m, e.data(), n, best.data(),
                                                             second.data(), idx.data(), gKept[0]);
                const bool avx2 = wide && XrUseAvx2();
                ASSERT_EQ(kept, avx2 && m > 0 ? 1 : 0);
                // The plain column loop reads the same tables as the AVX2 one.
                for (const bool columnsWide : {true, false}) {
                    if (kept == 0) break;
                    g_xrAvx2Allowed = columnsWide;
                    XrDescriptorColumnsBestTwo(gKept[0], m, n, cb.data(), cs.data(), ci.data());
                    g_xrAvx2Allowed = wide;
                    for (int32_t k = 0; k < n; ++k) {
                        Top2 r;
                        for (int32_t i = 0; i < m; ++i) Push(r, Sim(e[k], s[i]), i);
                        ASSERT_EQ(cb[k], r.best)
                            << "columns wide " << columnsWide << " m " << m << " n " << n;
                        ASSERT_EQ(cs[k], r.second)
                            << "columns wide " << columnsWide << " m " << m << " n " << n;
                        ASSERT_EQ(ci[k], r.idx) << "columns wide " << columnsWide << " m " << m << " n " << n;
                    }
                }
                const auto where = [&] {
                    return ::testing::Message() << "wide " << wide << " m " << m << " n " << n;
                };
                for (int32_t i = 0; i < m; ++i) {
                    Top2 r;
                    for (int32_t k = 0; k < n; ++k) Push(r, Sim(s[i], e[k]), k);
                    ASSERT_EQ(best[i], r.best) << where() << " row " << i;
                    ASSERT_EQ(second[i], r.second) << where() << " row " << i;
                    ASSERT_EQ(idx[i], r.idx) << where() << " row " << i;
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
}

class VerifyPairingTest : public xrtest::MatcherTest {
  protected:
    void TearDown() override {
        g_flowMode = 0;
        g_xrAvx2Allowed = true;
        for (auto* t : made_) XrReleaseSubTemplate(t);
        made_.clear();
        xrtest::MatcherTest::TearDown();
    }
    ST_OrmelTemplate* Quick(int finger, int imp, int rows, int cols) {
        fingers::GreyImage g;
        ST_OrmelTemplate* t = xrtest::QuickTemplateOfImpression(finger, imp, rows, cols, &g);
        made_.push_back(t);
        return t;
    }
    ST_OrmelTemplate* Random(uint8_t n0, uint8_t n1, uint32_t seed) {
        ST_OrmelTemplate* t = XrCreateSubTemplate();
        made_.push_back(t);
        xrtest::FillSlot(t, n0, n1, seed);
        return t;
    }
    std::vector<ST_OrmelTemplate*> made_;
};

struct Outcome {
    uint16_t score;
    float H[kXrHMatrixLen];
    uint32_t maxMatch;
    ST_OrmelMachInfo record;
};

Outcome Plain(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b) {
    Outcome o{};
    std::memset(&gOrmelMachInfo, 0, sizeof gOrmelMachInfo);
    gMaxMatchNum = 0;
    o.score = XrVerifyTwoTemplate(a, b, o.H, 1);
    o.maxMatch = gMaxMatchNum;
    o.record = gOrmelMachInfo;
    return o;
}

Outcome Paired(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b, XrReversePairing* keep,
               const XrReversePairing* given) {
    Outcome o{};
    std::memset(&gOrmelMachInfo, 0, sizeof gOrmelMachInfo);
    gMaxMatchNum = 0;
    o.score = XrVerifyTwoTemplatePaired(a, b, o.H, 1, keep, given);
    o.maxMatch = gMaxMatchNum;
    o.record = gOrmelMachInfo;
    return o;
}

void ExpectSame(const Outcome& x, const Outcome& y, const char* what) {
    EXPECT_EQ(x.score, y.score) << what;
    EXPECT_EQ(x.maxMatch, y.maxMatch) << what;
    EXPECT_EQ(std::memcmp(x.H, y.H, sizeof x.H), 0) << what;
    EXPECT_EQ(std::memcmp(&x.record, &y.record, sizeof x.record), 0) << what;
}

// The forward call that keeps the reverse pairing, and the reverse call that
// takes it, give what the two plain calls give: score, transform, best
// registration count and the whole debug record.
TEST_F(VerifyPairingTest, ReverseFromTheForwardPairingEqualsThePlainReverse) {
    const int sizes[][2] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};
    int registered = 0, takenFromForward = 0;
    for (const auto& sz : sizes) {
        const int cols = sz[0], rows = sz[1];
        StartMatcher(cols, rows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_flowMode = 2;
        const std::pair<ST_OrmelTemplate*, ST_OrmelTemplate*> pairs[] = {
            {Quick(2, 0, rows, cols), Quick(2, 1, rows, cols)},  // genuine
            {Quick(4, 0, rows, cols), Quick(4, 3, rows, cols)},  // genuine
            {Quick(2, 0, rows, cols), Quick(5, 0, rows, cols)},  // impostor
            {Random(40, 30, 9), Random(25, 60, 10)},             // two sets each
            {Random(17, 0, 11), Random(0, 33, 12)},              // no set paired in one direction
            {Random(0, 20, 13), Random(12, 20, 14)},
        };
        for (const bool wide : {true, false}) {
            g_xrAvx2Allowed = wide;
            for (const auto& p : pairs) {
                const Outcome fwd = Plain(p.first, p.second);
                const Outcome rev = Plain(p.second, p.first);
                XrReversePairing keep{{7, 7}, {7, 7}, {gKept[0], gKept[1]}};
                const Outcome fwdKept = Paired(p.first, p.second, &keep, nullptr);
                const Outcome revGiven = Paired(p.second, p.first, nullptr, &keep);
                ExpectSame(fwd, fwdKept, "forward");
                ExpectSame(rev, revGiven, "reverse");
                if (rev.maxMatch > 0) ++registered;
                if (wide && XrUseAvx2() && keep.rows[0] > 0) ++takenFromForward;
            }
        }
    }
    EXPECT_GT(registered, 8);  // the comparison covers registrations, not only empty pairings
    if (XrUseAvx2()) {
        EXPECT_GT(takenFromForward, 8);
    }
}

// A call that fails before pairing leaves nothing for the reverse to take.
TEST_F(VerifyPairingTest, RefusedForwardLeavesNoPairing) {
    ST_OrmelTemplate* a = Random(10, 10, 21);
    XrReversePairing keep{{0, 0}, {0, 0}, {gKept[0], gKept[1]}};
    float H[kXrHMatrixLen];
    EXPECT_EQ(XrVerifyTwoTemplatePaired(a, nullptr, H, 1, &keep, nullptr), 0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(keep.rows[k], -1);
        EXPECT_EQ(keep.cols[k], -1);
    }
}

// Similarities kept for another pair are taken only where both counts of the
// set are this call's: a reverse given the forward pairing of a sample that
// lacks one feature of set 1 pairs that set for itself and gives the plain
// result (the missing twin would drop one accepted pair from the record);
// and the same for a forward whose enrolled template lacks one.
TEST_F(VerifyPairingTest, PairingOfOtherCountsIsNotTaken) {
    StartMatcher(80, 128);
    g_flowMode = 2;
    ST_OrmelTemplate* e = Random(30, 30, 31);
    ST_OrmelTemplate* s = Random(30, 30, 32);
    ST_OrmelTemplate* other = Random(30, 29, 33);
    for (int i = 0; i < 60; ++i) {  // s: e's features, two descriptor bits apart
        s->pTemplateFeature[i] = e->pTemplateFeature[i];
        s->pTemplateFeature[i].descriptor[i % 8] ^= 0x00010001u;
    }
    for (int i = 0; i < 59; ++i) other->pTemplateFeature[i] = s->pTemplateFeature[i < 58 ? i : 59];
    XrReversePairing keep{{-1, -1}, {-1, -1}, {gKept[0], gKept[1]}};
    const Outcome plain = Plain(e, s);
    ASSERT_GT(+plain.record.pointNum, 50u);  // by value: a packed field
    Paired(other, e, &keep, nullptr);
    if (XrUseAvx2()) {
        EXPECT_EQ(keep.rows[1], 30);
        EXPECT_EQ(keep.cols[1], 29);
    }
    ExpectSame(plain, Paired(e, s, nullptr, &keep), "other sample counts");
    // The same with the enrolled side short of one feature of set 1.
    ST_OrmelTemplate* otherE = Random(30, 29, 35);
    for (int i = 0; i < 59; ++i) otherE->pTemplateFeature[i] = e->pTemplateFeature[i < 58 ? i : 59];
    Paired(s, otherE, &keep, nullptr);
    if (XrUseAvx2()) {
        EXPECT_EQ(keep.rows[1], 29);
        EXPECT_EQ(keep.cols[1], 30);
    }
    ExpectSame(plain, Paired(e, s, nullptr, &keep), "other enrolled counts");
}

}  // namespace

// Tests of the template overlap check by contours on constructed finger
// records: bad input, no candidate, candidates covering too little (the 800
// bound itself), the first verification's count and the mask counts on
// their bounds, the second verification by pairs, match score and share,
// the share each band of joint cover needs, five pairs without (or with a
// sliver of) common region, narrow candidates, candidates without evidence
// (multinums), five pairs against the alignment followed by a confirming
// slot, the helpers (cross template margins on their bounds and the cap,
// cropping bounds, the mask count past 65536 pixels and for absurd
// transforms, the pair overlap of equal transforms), and allocation
// failures. Shares are (79 - shift) x 127 / (80 x 128) for a relative shift
// of whole columns on the 80 x 128 frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/features/xr_template_overlap.h"
#include "xr_features_test_support.h"

namespace {

constexpr int32_t kCols = 80, kRows = 128;

class TemplateOverlapTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        for (int i = 0; i < 96; ++i) order_[i] = static_cast<uint8_t>(i);
        sample_ = XrCreateSubTemplate();
        ASSERT_NE(sample_, nullptr);
    }
    void TearDown() override {
        XrReleaseSubTemplate(sample_);
        xrtest::MatcherTest::TearDown();
    }
    // n features spread over the frame with descriptors from seed; mask full.
    void Fill(ST_OrmelTemplate* t, int n, uint32_t seed, float dx = 0.0f) {
        std::mt19937 rng(seed);
        XR_SAFE_FREE(t->pTemplateFeature);
        t->pTemplateFeature = static_cast<ST_Feature*>(XrSafeAlloc(static_cast<uint32_t>(n + 1) * 44u));
        ST_Feature* f = t->pTemplateFeature;
        for (auto& w : f[0].descriptor) w = rng();  // a decoy first
        f[0].x = 1;
        f[0].y = 1;
        for (int i = 1; i <= n; ++i) {
            f[i].x = static_cast<float>(6 + (i * 37) % 68) + dx;
            f[i].y = static_cast<float>(8 + (i * 53) % 112);
            f[i].orientation = 0.4f;
            std::mt19937 d(1000 + i);
            for (auto& w : f[i].descriptor) w = d();
        }
        t->nFeatureNum[0] = static_cast<uint8_t>(n + 1);
        t->nFeatureNum[1] = 0;
        t->featureSetNum = 2;
        t->featBufSize = static_cast<uint32_t>(n + 1) * 44u;
        std::memset(t->templatePixValid, 0xFF, t->maskBufSize);
        for (uint32_t i = 0; i < t->binBufSize / 8; ++i) t->templateBinDiscr[i] = 0x0F0F0F0F0F0F0F0Full;
        t->templateQuality = 70;
    }
    ST_OrmelBestMatch Identity() {
        ST_OrmelBestMatch r{};
        const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
        std::memcpy(r.linkHMatrix, id, sizeof id);
        std::memcpy(r.matchHMatrix, id, sizeof id);
        r.linkIndex = 0;
        r.templateIndex = 0;
        r.matchScore = 9;
        return r;
    }
    void Slot(int k, uint16_t link, float dx) {
        ST_OrmelTemplate& s = Finger(0).subtemplates[k];
        Fill(&s, 16, 7);
        s.linkIndex = link;
        const float h[kXrHMatrixLen] = {1, 0, dx, 0, 1, 0, 0, 0, 1, 0};
        std::memcpy(s.H_matrix, h, sizeof h);
    }
    // Slot k linked to reference 0 by a shift of hdx columns, holding a decoy
    // and copies of the sample features idx moved fdx columns: those pairs
    // alone share descriptors with the sample.
    void SlotOf(int k, float hdx, std::initializer_list<int> idx, float fdx) {
        Slot(k, 0, hdx);
        ST_OrmelTemplate& t = Finger(0).subtemplates[k];
        ST_Feature* f = t.pTemplateFeature;
        std::mt19937 rng(77);
        for (auto& w : f[0].descriptor) w = rng();
        int n = 1;
        for (int i : idx) {
            f[n] = sample_->pTemplateFeature[i];
            f[n].x += fdx;
            ++n;
        }
        t.nFeatureNum[0] = static_cast<uint8_t>(n);
        t.featBufSize = static_cast<uint32_t>(n) * 44u;
    }
    ST_OrmelBestMatch MatchShiftedBy(float dx) {
        ST_OrmelBestMatch r = Identity();
        r.matchHMatrix[2] = dx;
        return r;
    }
    // Sample features 1.. moved to the given places (descriptors kept).
    void PlaceSample(std::initializer_list<std::pair<float, float>> at) {
        int i = 1;
        for (const auto& p : at) {
            sample_->pTemplateFeature[i].x = p.first;
            sample_->pTemplateFeature[i].y = p.second;
            ++i;
        }
    }
    // A 4 x 4 grid of sample features 1..16 from column x0 and row 12, 10
    // columns and 28 rows apart, each row of it shifted 2 columns.
    void GridSample(float x0) {
        for (int i = 0; i < 16; ++i) {
            sample_->pTemplateFeature[i + 1].x = x0 + static_cast<float>((i % 4) * 10 + (i / 4) * 2);
            sample_->pTemplateFeature[i + 1].y = static_cast<float>(12 + (i / 4) * 28 + (i % 4) * 3);
        }
    }
    // How many of one feature at (x, y) XrInitCrossTemplate keeps under t.
    int CrossKeeps(const float* t, float x, float y) {
        ST_OrmelTemplate* dst = XrSafeAllocTemplateForCopy();
        EXPECT_NE(dst, nullptr);
        if (dst == nullptr) return -1;
        Fill(sample_, 1, 3);
        sample_->pTemplateFeature[0].x = x;
        sample_->pTemplateFeature[0].y = y;
        sample_->nFeatureNum[0] = 1;
        const int kept = XrInitCrossTemplate(sample_, t, kCols, kRows, dst) == 0 ? dst->nFeatureNum[0] : -1;
        XrReleaseSubTemplate(dst);
        return kept;
    }
    uint8_t order_[96];
    ST_OrmelTemplate* sample_ = nullptr;
};

TEST_F(TemplateOverlapTest, BadInputAndNoCandidate) {
    xrtest::LogCapture log;
    EXPECT_EQ(XrTemplate2TemplateMatch(nullptr, &Finger(0), order_, kRows, kCols, Identity()), -1);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrTemplate2TemplateMatch...input err"));
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), nullptr, kRows, kCols, Identity()), -1);
    Fill(sample_, 16, 7);
    // Only the matched slot is linked to reference 0.
    Slot(0, 0, 0.0f);
    Slot(1, 1, 0.0f);
    Finger(0).currentSubtemplatesNum = 2;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, Identity()), 0);
}

// Slot 1 lies 100 columns to the side of its reference: it covers none of
// the sample (area <= 800), so it gives no evidence.
TEST_F(TemplateOverlapTest, CandidateCoveringTooLittleIsSkipped) {
    Fill(sample_, 16, 7);
    Slot(0, 0, 0.0f);
    Slot(1, 0, 100.0f);
    Finger(0).currentSubtemplatesNum = 2;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, Identity()), 0);
}

// Slot 1 is the sample itself, aligned to the reference by the identity: the
// cross templates match with 16 pairs (> 12) and the check confirms.
TEST_F(TemplateOverlapTest, FirstCandidateWithManyPairsConfirms) {
    Fill(sample_, 16, 7);
    Slot(0, 0, 0.0f);
    Slot(1, 0, 0.0f);
    Finger(0).currentSubtemplatesNum = 2;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, Identity()), 1);
    // Allocation failures: a clean -2 (cross templates) or a result, never a leak.
    xrtest::WalkAllocFailures(
        [&] { return XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, Identity()); },
        [](int32_t r) { return r == -2 || r == 0 || r == 1 || r == -1; }, [](int32_t) {});
}

// Slot 1 holds five sample features 24 columns to the right while its
// alignment says identity: its cross templates match with five pairs (no
// confirmation by count or area), and the second verification's shift of 24
// keeps (79 - 24) x 127 / (80 x 128) = 0.68 of the frame under the alignment,
// below 0.7: a contradiction that ends the loop before slot 2 (the sample
// itself, which would confirm) is looked at.
TEST_F(TemplateOverlapTest, SecondVerificationFarFromTheAlignmentContradictsAtOnce) {
    Fill(sample_, 16, 7);
    Slot(0, 0, 0.0f);
    SlotOf(1, 0.0f, {1, 2, 3, 4, 5}, 24.0f);
    Slot(2, 0, 0.0f);
    Finger(0).currentSubtemplatesNum = 3;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, Identity()), -1);
    std::swap(order_[1], order_[2]);  // slot 2 first: it confirms
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, Identity()), 1);
}

// Slot 1 covers the whole sample but shares no descriptor with it (m1 = 0).
// With the matched slot 48 columns off, the two cover the sample together
// for (31 x 127) / (79 x 127) = 0.39 of slot 1's part: a well-overlapping
// candidate without evidence, counted in multinums, so nothing confirmed
// gives -1. With the matched slot in place (ratio 1, above 0.7) it is not
// counted: 0.
TEST_F(TemplateOverlapTest, CandidatesWithoutEvidenceGiveMinusOne) {
    Fill(sample_, 16, 7);
    Slot(0, 0, 0.0f);
    SlotOf(1, 0.0f, {}, 0.0f);
    Finger(0).currentSubtemplatesNum = 2;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(48.0f)), -1);
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, Identity()), 0);
}

// m1 = 5 with no common region: the matched slot covers sample columns 0..29
// (shift 50), slot 1 columns 40..79 (aligned by a shift of 40), and slot 1's
// five pairs sit 10 columns left of the sample's, so its verification is 30
// columns from the alignment (share 0.61, below 0.7): the result becomes -1
// and the loop goes on; slot 2 (the sample itself) still confirms.
TEST_F(TemplateOverlapTest, FivePairsAgainstTheAlignmentGiveMinusOneUnlessALaterSlotConfirms) {
    Fill(sample_, 16, 7);
    Slot(0, 0, 0.0f);
    SlotOf(1, 40.0f, {1, 3, 10, 12, 14}, -10.0f);  // sample columns 36..49
    Finger(0).currentSubtemplatesNum = 2;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(50.0f)), -1);
    Slot(2, 0, 0.0f);
    Finger(0).currentSubtemplatesNum = 3;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(50.0f)), 1);
}

TEST_F(TemplateOverlapTest, CrossTemplateMarginsCapAndCrop) {
    ST_OrmelTemplate* x = XrSafeAllocTemplateForCopy();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->featBufSize, 11000u);
    // |a0| and |a1| at most 0.2: margins 5 both ways. x' = 0.1 x - 6.
    Fill(sample_, 3, 1);
    sample_->pTemplateFeature[1].x = 10;  // x' = -5: kept
    sample_->pTemplateFeature[2].x = 0;   // x' = -6: dropped
    sample_->pTemplateFeature[3].x = 20;  // x' = -4: kept
    for (int i = 0; i <= 3; ++i) sample_->pTemplateFeature[i].y = 0;
    sample_->pTemplateFeature[0].x = 0;  // decoy dropped too
    const float t[6] = {0.1f, 0.1f, -6.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(XrInitCrossTemplate(sample_, t, kCols, kRows, x), 0);
    EXPECT_EQ(x->nFeatureNum[0], 2);
    EXPECT_EQ(x->pTemplateFeature[0].x, 10.0f);  // coordinates stay in the source frame
    EXPECT_EQ(x->pTemplateFeature[1].x, 20.0f);
    EXPECT_EQ(XrInitCrossTemplate(nullptr, t, kCols, kRows, x), -1);
    // Cropping by a shift of 70: only x + 70 < 85 stays (x < 15).
    const float shift[6] = {1, 0, 70, 0, 1, 0};
    ASSERT_EQ(XrCropTemplateByTransform(x, kCols, kRows, shift), 0);
    EXPECT_EQ(x->nFeatureNum[0], 1);
    EXPECT_EQ(x->pTemplateFeature[0].x, 10.0f);
    // The cap: 260 features that all pass, 250 copied with a line for each other.
    ST_OrmelTemplate* big = XrSafeAllocTemplateForCopy();
    ASSERT_NE(big, nullptr);
    big->featureSetNum = 2;
    big->nFeatureNum[0] = 200;
    big->nFeatureNum[1] = 50;
    XrSafeFree(big->pTemplateFeature);
    big->pTemplateFeature = static_cast<ST_Feature*>(XrSafeAlloc(260 * 44));
    big->nFeatureNum[1] = 60;  // 260 in all
    {
        xrtest::LogCapture log;
        const float id[6] = {1, 0, 0, 0, 1, 0};
        ASSERT_EQ(XrInitCrossTemplate(big, id, kCols, kRows, x), 0);
        EXPECT_EQ(x->nFeatureNum[0] + x->nFeatureNum[1], 250);
        EXPECT_EQ(log.Count(), 10u);
        EXPECT_TRUE(log.Has("brenvolta-lib:XrInitCrossTemplate...leak out of range"));
    }
    XrReleaseSubTemplate(big);
    XrReleaseSubTemplate(x);
}

// The margins of the cross template from the first row of the transform:
// 5 / |a0| columns when |a0| is above 0.2 (0.2 itself gives 5), likewise
// 5 / |a1| rows; a feature is kept when -mx <= x' <= w + mx and
// -my <= y' < h + my. The feature sits at (0, 0), so x' = a2 and y' = a5.
TEST_F(TemplateOverlapTest, CrossTemplateMarginsSitOnTheirBounds) {
    struct Case {
        float a0, a1, a2, a5;
        int kept;
    };
    const Case cases[] = {
        {0.25f, 0, -20, 0, 1},   // mx = 20
        {0.25f, 0, -21, 0, 0},   //
        {-0.25f, 0, -20, 0, 1},  // |a0|
        {0.25f, 0, 100, 0, 1},   // x' = w + mx
        {0.25f, 0, 101, 0, 0},   //
        {0.2f, 0, -5, 0, 1},     // 0.2 is not above 0.2: mx = 5
        {0.2f, 0, -6, 0, 0},     //
        {0, 0.25f, 0, -20, 1},   // my = 20
        {0, 0.25f, 0, -21, 0},   //
        {0, 0.25f, 0, 147, 1},   // y' = h + my - 1
        {0, 0.25f, 0, 148, 0},   // y' = h + my: out
        {0, 0.2f, 0, -5, 1},     // my = 5
        {0, 0.2f, 0, -6, 0},     //
        {0, 0.1f, 0, 132, 1},    //
        {0, 0.1f, 0, 133, 0},    //
    };
    for (const Case& c : cases) {
        const float t[6] = {c.a0, c.a1, c.a2, 0, 0, c.a5};
        EXPECT_EQ(CrossKeeps(t, 0, 0), c.kept) << c.a0 << " " << c.a1 << " " << c.a2 << " " << c.a5;
    }
}

// Cropping keeps a feature strictly within 5 pixels of the frame.
TEST_F(TemplateOverlapTest, CropBoundsAreStrict) {
    struct Case {
        float x, y;
        int kept;
    };
    const Case cases[] = {{-5, 10, 0}, {-4.5f, 10, 1}, {85, 10, 0},  {84.5f, 10, 1},
                          {10, -5, 0}, {10, -4.5f, 1}, {10, 133, 0}, {10, 132.5f, 1}};
    const float id[6] = {1, 0, 0, 0, 1, 0};
    for (const Case& c : cases) {
        Fill(sample_, 1, 3);
        sample_->pTemplateFeature[0].x = c.x;
        sample_->pTemplateFeature[0].y = c.y;
        sample_->nFeatureNum[0] = 1;
        ASSERT_EQ(XrCropTemplateByTransform(sample_, kCols, kRows, id), 0);
        EXPECT_EQ(sample_->nFeatureNum[0], c.kept) << c.x << " " << c.y;
    }
}

// A candidate is looked at only when it covers more than 800 pixel units of
// the sample. Slot 1 sits 47 columns and dy rows off: it covers columns
// 47..79 and rows dy..127 of the sample, 32 x 25 = 800 for dy = 102 and
// 32 x 26 = 832 for dy = 101. It shares no descriptor with the sample
// (m1 = 0), and the matched slot (47 columns off the other way) covers 12
// of its 32 columns (ratio 0.375, short side above 15): a candidate without
// evidence, so -1 once it is looked at, 0 when it is skipped.
TEST_F(TemplateOverlapTest, CandidateCoveringExactly800IsSkipped) {
    Fill(sample_, 16, 7);
    Slot(0, 0, 0.0f);
    SlotOf(1, 47.0f, {}, 0.0f);
    Finger(0).currentSubtemplatesNum = 2;
    Finger(0).subtemplates[1].H_matrix[5] = 102.0f;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(20.0f)), 0);
    Finger(0).subtemplates[1].H_matrix[5] = 101.0f;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(20.0f)), -1);
}

// The first verification's count and the mask counts. Slot 1 covers
// sample columns 40..79 and the matched slot columns 0..29: no common
// region, so there is no second verification. Its n pairs sit where the
// alignment puts them. The counted mask pixels are those of slot columns
// 0..43 (mk) and of sample columns 37..79 (ms); a mask holding N of them
// (-1: full) sets them in row order. Fewer than 400 skip the candidate;
// more than 12 pairs confirm at once; otherwise a candidate whose counted
// mask pixels are fewer than a quarter of its 39 x 127 = 4953 (1238.25) is
// passed over, and one with more confirms by its six or more pairs.
TEST_F(TemplateOverlapTest, FirstPairsAndMaskCounts) {
    struct Case {
        int n, slotMask, sampleMask;
        int32_t result;
    };
    const Case cases[] = {
        {13, -1, 688, 1},   // 13 pairs
        {12, -1, 688, 0},   // below a quarter
        {12, -1, 1239, 1},  // above a quarter
        {12, 1239, -1, 1},  //
        {12, 1238, -1, 0},  //
        {13, 400, -1, 1},   // 400 counted
        {13, 399, -1, 0},   //
        {13, -1, 400, 1},   //
        {13, -1, 399, 0},   //
    };
    auto mask = [](ST_OrmelTemplate* t, int n, int c0, int c1) {
        if (n < 0) return std::memset(t->templatePixValid, 0xFF, t->maskBufSize), void();
        std::memset(t->templatePixValid, 0, t->maskBufSize);
        for (int p = 0; p < kCols * kRows && n > 0; ++p) {
            const int c = p % kCols;
            if (c < c0 || c > c1) continue;
            t->templatePixValid[p / 8] = static_cast<uint8_t>(t->templatePixValid[p / 8] | (1 << (p % 8)));
            --n;
        }
    };
    for (const Case& c : cases) {
        Fill(sample_, 16, 7);
        GridSample(42.0f);
        mask(sample_, c.sampleMask, 37, 79);
        Slot(0, 0, 0.0f);
        Slot(1, 0, 40.0f);
        ST_OrmelTemplate& t = Finger(0).subtemplates[1];
        for (int i = 0; i < c.n; ++i) {
            t.pTemplateFeature[i + 1] = sample_->pTemplateFeature[i + 1];
            t.pTemplateFeature[i + 1].x -= 40.0f;
        }
        t.nFeatureNum[0] = static_cast<uint8_t>(c.n + 1);
        mask(&t, c.slotMask, 0, 43);
        Finger(0).currentSubtemplatesNum = 2;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(50.0f)),
                  c.result)
            << c.n << " pairs, masks " << c.slotMask << " " << c.sampleMask;
    }
}

// The second verification on a candidate covering the whole sample, like
// the matched slot (ratio 1, coinArea1 = areaB = 79 x 127 = 10033): the slot
// holds n sample features `off` columns right of where its alignment puts
// them, so both verifications are that far from the alignment (share
// (79 - off) x 127 / 10240). Seven pairs confirm; so does a match score
// above 12 (the areas' rule reduces to score x coinArea1 > 12 x coinArea1);
// a share below 0.7 contradicts; a share above 0.95 confirms at this ratio.
// Otherwise a candidate covering more than 0.7 of its part jointly is
// passed over: 0.
TEST_F(TemplateOverlapTest, SecondVerificationByPairsScoreAndShare) {
    struct Case {
        int n;
        float off;
        uint32_t score;
        int32_t result;
    };
    const Case cases[] = {
        {7, 10, 9, 1},   // m2 = 7
        {6, 10, 9, 0},   // m2 = 6, share 0.86
        {6, 10, 12, 0},  // 12 x coinArea1 is not above 12 x coinArea1
        {6, 10, 13, 1},  //
        {6, 18, 9, 0},   // share 61 x 127 / 10240 = 0.757: at least 0.7
        {6, 4, 9, 0},    // share 0.930: not above 0.95
        {6, 0, 9, 1},    // share 0.980
    };
    for (const Case& c : cases) {
        Fill(sample_, 16, 7);
        Slot(0, 0, 0.0f);
        SlotOf(1, 0.0f, {}, 0.0f);
        ST_OrmelTemplate& t = Finger(0).subtemplates[1];
        for (int i = 0; i < c.n; ++i) {
            t.pTemplateFeature[i + 1] = sample_->pTemplateFeature[i + 1];
            t.pTemplateFeature[i + 1].x += c.off;
        }
        t.nFeatureNum[0] = static_cast<uint8_t>(c.n + 1);
        Finger(0).currentSubtemplatesNum = 2;
        ST_OrmelBestMatch r = Identity();
        r.matchScore = c.score;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, r), c.result)
            << c.n << " pairs, " << c.off << " off, score " << c.score;
    }
}

// The areas' second rule on its bound: with the matched slot 23 columns off
// (coinArea1 = coinArea = 56 x 127) and the candidate covering the whole
// sample, (coinArea1 - coinArea) x score + m1 x areaB > 12 x areaB needs m1
// above 12; twelve pairs sit on it and do not confirm. Six of them lie where
// the matched slot does not reach (columns 62 and up, cropped away), so the
// second verification has six pairs 10 columns from the alignment, and the
// candidate (ratio 0.71) is then passed over.
TEST_F(TemplateOverlapTest, TwelvePairsOverTheWholeCandidateAreaDoNotConfirm) {
    Fill(sample_, 16, 7);
    PlaceSample({{10, 10},
                 {20, 30},
                 {30, 50},
                 {40, 70},
                 {50, 90},
                 {45, 115},
                 {62, 12},
                 {64, 32},
                 {66, 52},
                 {68, 72},
                 {70, 92},
                 {72, 112}});
    Slot(0, 0, 0.0f);
    SlotOf(1, 0.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 10.0f);
    Finger(0).currentSubtemplatesNum = 2;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(23.0f)), 0);
}

// Five pairs on a candidate that shares nothing with the matched slot (the
// slot covers sample columns 0..29, the candidate 30..79: coinArea 0, ratio
// 0). No second verification runs without a common region, although the
// five sample features (columns 30..34) lie where cropping would keep them.
// With the pairs `off` columns from the alignment: 10 (share 0.86) is
// neither a confirmation nor a contradiction, counted in multinums: -1;
// 7 (share 0.89, above 0.85) confirms for a sample of quality below 55 only;
// 4 (share 0.93, above 0.9) confirms at any quality.
TEST_F(TemplateOverlapTest, FivePairsWithoutACommonRegion) {
    struct Case {
        float off;
        uint8_t quality;
        int32_t result;
    };
    for (const Case c : {Case{10, 70, -1}, Case{7, 55, -1}, Case{7, 54, 1}, Case{4, 70, 1}}) {
        Fill(sample_, 16, 7);
        PlaceSample({{30, 10}, {31, 35}, {32, 60}, {33, 85}, {34, 110}});
        sample_->templateQuality = c.quality;
        Slot(0, 0, 0.0f);
        SlotOf(1, 30.0f, {1, 2, 3, 4, 5}, c.off - 30.0f);
        Finger(0).currentSubtemplatesNum = 2;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(50.0f)),
                  c.result)
            << c.off << " off, quality " << int{c.quality};
    }
}

// A candidate whose part of the sample the matched slot covers for more
// than 0.7 is passed over; at 0.7 exactly it is weighed, and six pairs then
// confirm. Slot 1 is hdx columns off (its part 79 - hdx columns wide), the
// matched slot s columns off the other way: hdx 9, s 21 give 49 of 70
// columns (0.7), hdx 19, s 15 give 45 of 60 (0.75). The six pairs sit 8
// columns from the alignment (share 0.88: no contradiction, no confirmation
// by the share), inside the region both cover.
TEST_F(TemplateOverlapTest, JointCoverAboveSevenTenthsIsPassedOver) {
    struct Case {
        float hdx, s;
        int32_t result;
    };
    for (const Case c : {Case{9, 21, 1}, Case{19, 15, 0}}) {
        Fill(sample_, 16, 7);
        PlaceSample({{24, 10}, {36, 30}, {48, 50}, {56, 70}, {30, 90}, {44, 110}});
        Slot(0, 0, 0.0f);
        SlotOf(1, c.hdx, {1, 2, 3, 4, 5, 6}, 8.0f - c.hdx);
        Finger(0).currentSubtemplatesNum = 2;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(c.s)),
                  c.result)
            << c.hdx;
    }
}

// The share the second verification needs by the joint cover: above 0.8
// below a ratio of 0.23, above 0.87 up to 0.45, above 0.95 from there. Slot
// 1 covers sample columns hdx..79 and the matched slot columns 0..79 - s;
// five pairs inside the region both cover sit `off` columns from the
// alignment (share (79 - off) x 127 / 10240). Five pairs on a candidate
// with a common region and a long short side confirm by nothing else, so
// the share decides between 1 and -1 (multinums).
TEST_F(TemplateOverlapTest, SecondVerificationShareByJointCover) {
    struct Case {
        float hdx, s, off;
        int32_t result;
    };
    const Case cases[] = {
        {19, 48, 10, 1},   // ratio 12 / 60 = 0.2, share 0.856
        {19, 48, 17, -1},  // share 0.769
        {19, 45, 10, -1},  // ratio 15 / 60 = 0.25
        {19, 45, 8, 1},    // share 0.881
        {39, 21, 8, -1},   // ratio 19 / 40 = 0.475
        {39, 21, 4, -1},   // share 0.930
        {39, 21, 2, 1},    // share 0.955
    };
    for (const Case& c : cases) {
        Fill(sample_, 16, 7);
        // Five features in columns hdx + 1 .. hdx + 5: inside the joint region.
        const float x0 = c.hdx + 1.0f;
        PlaceSample({{x0, 10}, {x0 + 1, 35}, {x0 + 2, 60}, {x0 + 3, 85}, {x0 + 4, 110}});
        Slot(0, 0, 0.0f);
        SlotOf(1, c.hdx, {1, 2, 3, 4, 5}, c.off - c.hdx);
        Finger(0).currentSubtemplatesNum = 2;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(c.s)),
                  c.result)
            << c.hdx << " " << c.s << " " << c.off;
    }
}

// Five pairs where the alignment puts them (share 0.98) confirm on a
// candidate that shares no region with the matched slot, or a region below
// 0.1 pixel units; a sliver of 0.004 x 127 = 0.51 units already counts as a
// common region, and the candidate (short side 50) is then counted in
// multinums: -1. The sample features (columns 40..76) lie beyond the matched
// slot, so no second verification pairs them.
TEST_F(TemplateOverlapTest, FivePairsOnASliverOfCommonRegion) {
    for (const float hdx : {30.0f, 28.996f}) {
        Fill(sample_, 16, 7);
        PlaceSample({{40, 10}, {49, 35}, {58, 60}, {67, 85}, {76, 110}});
        Slot(0, 0, 0.0f);
        SlotOf(1, hdx, {1, 2, 3, 4, 5}, -hdx);
        Finger(0).currentSubtemplatesNum = 2;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(50.0f)),
                  hdx == 30.0f ? 1 : -1)
            << hdx;
    }
}

// The rule for samples of quality below 55 needs a joint cover below 0.2:
// slot 1 covers sample columns 39..79, the matched slot columns 0..49, so
// 10 of the candidate's 40 columns (0.25) are covered by both. Five pairs 4
// columns from the alignment (share 0.93) in columns 56..76, beyond what
// cropping keeps, confirm by nothing else: -1 (multinums).
TEST_F(TemplateOverlapTest, LowQualityRuleNeedsAJointCoverBelowOneFifth) {
    Fill(sample_, 16, 7);
    PlaceSample({{56, 10}, {61, 35}, {66, 60}, {71, 85}, {76, 110}});
    sample_->templateQuality = 50;
    Slot(0, 0, 0.0f);
    SlotOf(1, 39.0f, {1, 2, 3, 4, 5}, 4.0f - 39.0f);
    Finger(0).currentSubtemplatesNum = 2;
    EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(30.0f)), -1);
}

// A candidate whose counted mask pixels are fewer than a quarter of its
// part of the sample still confirms when the second verification found
// pairs and the common region is below 1 pixel unit. Slot 1 covers sample
// columns hdx..79, the matched slot columns 0..29: a sliver of (29 - hdx) x
// 127 units, 0.51 for hdx 28.996, 1.52 for hdx 28.988. Five pairs in
// columns 29.5..34 (kept by cropping) sit 18 columns from the alignment
// (share 0.76: neither a contradiction nor a confirmation), and the
// sample's mask holds 1000 counted pixels (below 6350 / 4).
TEST_F(TemplateOverlapTest, SecondPairsOnASliverBelowOneUnitConfirm) {
    for (const float hdx : {28.996f, 28.988f}) {
        Fill(sample_, 16, 7);
        PlaceSample({{29.5f, 10}, {30.5f, 35}, {31.5f, 60}, {32.5f, 85}, {34, 110}});
        std::memset(sample_->templatePixValid, 0, sample_->maskBufSize);
        int left = 1000;
        for (int p = 0; p < kCols * kRows && left > 0; ++p) {
            if (p % kCols < 26) continue;
            sample_->templatePixValid[p / 8] =
                static_cast<uint8_t>(sample_->templatePixValid[p / 8] | (1 << (p % 8)));
            --left;
        }
        Slot(0, 0, 0.0f);
        SlotOf(1, hdx, {1, 2, 3, 4, 5}, -18.0f - hdx);
        Finger(0).currentSubtemplatesNum = 2;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(50.0f)),
                  hdx == 28.996f ? 1 : 0)
            << hdx;
    }
}

// Narrow candidates: slot 1 covers sample columns hdx..79 (short side
// 79 - hdx), the matched slot columns 0..79 - s. The sample features
// (columns 76..79) lie outside what the matched slot reaches, so no second
// verification pairs them. Without pairs a candidate is counted in
// multinums only when its short side is above 15 (0 here). Five pairs with
// no common region and a share below 0.7 contradict (-1) before the rule
// for narrow candidates is reached. With a common region the last rule
// decides: a short side below 15 and a share above 0.8, or a short side up
// to 15 and a ratio below 0.3, confirm; anything else is -1 (multinums).
TEST_F(TemplateOverlapTest, NarrowCandidates) {
    struct Case {
        int pairs;
        float hdx, s, off;
        int32_t result;
    };
    const Case cases[] = {
        {0, 64, 50, 0, 0},      // short side 15
        {5, 64, 50, -26, -1},   // share 0.657
        {5, 64, 10, -10, -1},   // short side 15, ratio 5 / 15, share 0.856
        {5, 65, 9.5f, -12, 1},  // short side 14, ratio 4.5 / 14, share 0.831
        {5, 64, 12, -18, 1},    // short side 15, ratio 3 / 15, share 0.757
    };
    for (const Case& c : cases) {
        Fill(sample_, 16, 7);
        PlaceSample({{76, 10}, {77, 35}, {78, 60}, {79, 85}, {76.5f, 110}});
        Slot(0, 0, 0.0f);
        if (c.pairs == 0) {
            SlotOf(1, c.hdx, {}, 0.0f);
        } else {
            SlotOf(1, c.hdx, {1, 2, 3, 4, 5}, c.off - c.hdx);
        }
        Finger(0).currentSubtemplatesNum = 2;
        EXPECT_EQ(XrTemplate2TemplateMatch(sample_, &Finger(0), order_, kRows, kCols, MatchShiftedBy(c.s)),
                  c.result)
            << c.pairs << " " << c.hdx << " " << c.s << " " << c.off;
    }
}

TEST(XrTemplateOverlap, MaskCountAndPairOverlap) {
    // 300 x 300 = 90000 pixels, all set: a 16-bit count would wrap.
    std::vector<uint8_t> mask(300 * 300 / 8 + 1, 0xFF);
    const float id[6] = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrCountMaskOverlap(mask.data(), 300, 300, id), 90000);
    const float huge[6] = {1e9f, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrCountMaskOverlap(mask.data(), 300, 300, huge), 0);
    const float nan[6] = {NAN, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrCountMaskOverlap(mask.data(), 300, 300, nan), 0);
    EXPECT_EQ(XrCountMaskOverlap(nullptr, 300, 300, id), -1);
    // A shift of 50 columns on an 80 x 128 frame keeps the columns whose X = c + 50 is at most 83.
    std::vector<uint8_t> m2(80 * 128 / 8 + 1, 0xFF);
    const float s50[6] = {1, 0, 50, 0, 1, 0};
    EXPECT_EQ(XrCountMaskOverlap(m2.data(), 80, 128, s50), 34 * 128);  // c = 0..33
    const float A[kXrHMatrixLen] = {
        std::cos(0.3f), -std::sin(0.3f), 4, std::sin(0.3f), std::cos(0.3f), -2, 0, 0, 1, 0.3f};
    EXPECT_NEAR(XrCalcTransformPairOverlap(A, A, 128, 80), 79.0 * 127.0 / (80.0 * 128.0), 1e-5);
    EXPECT_EQ(XrCalcTransformPairOverlap(nullptr, A, 128, 80), -1.0f);
}

}  // namespace

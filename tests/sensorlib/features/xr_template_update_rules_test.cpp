// Template update, the decisions that need a hand-made overlap: a sample
// matched against a copy of itself (the transform is the identity), with the
// copy's valid mask holding exactly K of the sample's valid pixels, so the
// slot's overlap count is K. Relation 3 needs more than 80 % of the grid;
// replacement rule 1 (a slot of relation 3 with a smaller extend area) comes
// before rule 2 (a slot whose own flags hold a relation 3). The match levels
// at their thresholds use the top 16 rows of an impression, whose score with
// itself is small enough to sit on a chosen update threshold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_state.h"
#include "xr_features_test_support.h"
#include "xr_synthetic_templates.h"

namespace {

constexpr int kCols = 80, kRows = 128;
constexpr uint32_t kGrid = kCols * kRows;  // 10240; 80 % is 8192
// The sample keeps this many pixels, all at least 3 pixels inside the grid,
// so a near-identity transform maps each of them onto itself.
constexpr uint32_t kSampleValid = 9000;

void SetBit(uint8_t* bits, uint32_t i) {
    bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
}

// The first n interior pixels in row order.
std::vector<uint32_t> InteriorPixels(uint32_t n) {
    std::vector<uint32_t> px;
    for (int y = 3; y < kRows - 3 && px.size() < n; ++y)
        for (int x = 3; x < kCols - 3 && px.size() < n; ++x)
            px.push_back(static_cast<uint32_t>(y * kCols + x));
    return px;
}

void KeepMask(ST_OrmelTemplate* t, uint32_t n) {
    std::memset(t->templatePixValid, 0, t->maskBufSize);
    for (uint32_t i : InteriorPixels(n)) SetBit(t->templatePixValid, i);
}

class UpdateOverlapTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.adjust_match_en = 0;
        g_sensor_infor.update_far_level = 20;
        g_sensor_infor.alg_max_tpl_count = 48;
        fingers::GreyImage g;
        sample_ = xrtest::QuickTemplateOfImpression(0, 0, kRows, kCols, &g);
        impostor_ = xrtest::QuickTemplateOfImpression(12, 0, kRows, kCols, &g);
        ASSERT_NE(sample_, nullptr);
        ASSERT_NE(impostor_, nullptr);
        KeepMask(sample_, kSampleValid);
        sample_->templateArea = 60;
        impostor_->templateArea = 60;
    }
    void TearDown() override {
        XrReleaseSubTemplate(sample_);
        XrReleaseSubTemplate(impostor_);
        xrtest::MatcherTest::TearDown();
    }
    // Slot 0: the sample itself with K of its pixels valid; later slots as given.
    void Enrol(uint32_t overlap, std::initializer_list<const ST_OrmelTemplate*> more = {}) {
        ST_OrmelEnrollTemplate& f = Finger(0);
        ASSERT_EQ(XrSubTemplateCopy(&f.subtemplates[0], sample_), 0);
        KeepMask(&f.subtemplates[0], overlap);
        f.subtemplates[0].linkIndex = 0;
        uint16_t i = 1;
        for (const ST_OrmelTemplate* t : more) {
            ASSERT_EQ(XrSubTemplateCopy(&f.subtemplates[i], t), 0);
            f.subtemplates[i].linkIndex = i;
            ++i;
        }
        f.currentSubtemplatesNum = i;
        f.validFlg = 1;
    }
    void Keep() { KeepForUpdate(sample_); }
    ST_OrmelTemplate *sample_ = nullptr, *impostor_ = nullptr;
};

// The new slot's flag for slot 0 records the relation: 3 when the overlap
// count K gives K x 100 > 80 x grid, else 2. Its extend area is the
// sample's uncovered part, (9000 - K) x 100 / 10240 rounded.
TEST_F(UpdateOverlapTest, RelationThreeNeedsMoreThanEightyPercent) {
    struct Case {
        uint32_t overlap;
        uint8_t flag;
        uint16_t extend;  // (9000 - overlap) * 100 / 10240, rounded half away from zero
    } cases[] = {{8193, 3, 8}, {8192, 2, 8}, {8100, 2, 9}, {9000, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlap);
        Enrol(c.overlap);
        Keep();
        uint32_t fid = 99;
        ASSERT_EQ(XrTemplateUpdate(1, &fid), 0);
        ASSERT_EQ(Finger(0).currentSubtemplatesNum, 2);
        const ST_OrmelTemplate& added = Finger(0).subtemplates[1];
        EXPECT_EQ(XrGetMatchFlag(added.matchFlag, 0), c.flag);
        EXPECT_EQ(added.extendArea, c.extend);
        XrClearSubTemplate(&Finger(0).subtemplates[1]);
    }
}

// A full finger (M = 2): slot 0 holds relation 3 with the sample (K = 8193,
// new area 8) or relation 2 (K = 8192, new area 8), slot 1 is an impostor whose own flags hold a relation 3.
// Rule 1 takes slot 0 even when slot 1's extend area is smaller; only when
// slot 0's extend area is not below the new area does rule 2 take slot 1.
TEST_F(UpdateOverlapTest, RuleOneComesBeforeRuleTwo) {
    g_sensor_infor.alg_max_tpl_count = 2;
    struct Case {
        uint32_t overlap;
        uint16_t extend0, extend1;
        uint8_t ownFlag1;  // slot 1's own flag for slot 0
        uint32_t slot;
        uint8_t area1 = 100;  // slot 1's template area (the sample's is 60)
    } cases[] = {
        {8193, 7, 2, 3, 0},  // rule 1: 7 < 8, though slot 1 is smaller
        {8193, 8, 2, 3, 1},  // 8 is not below the new area: rule 2
        {8192, 7, 2, 3, 1},  // relation 2 only (new area 8 as well): rule 1 does not apply
        {8193, 7, 8, 3, 0},  // rule 1 alone
        {8193, 8, 8, 3, 255},   {8193, 8, 6, 3, 1},  // rule 2
        {8193, 8, 6, 2, 255},    // rule 2 needs an own relation 3; rule 3 needs 6 + 3 <= 8
        {8193, 8, 8, 0, 1, 50},  // rule 3's fallback: extend area 8 <= 8, template area 50 < 60
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.overlap << " " << c.extend0 << " " << c.extend1);
        Enrol(c.overlap, {impostor_});
        ST_OrmelTemplate* sub = Finger(0).subtemplates;
        sub[0].extendArea = c.extend0;
        sub[1].extendArea = c.extend1;
        XrSetMatchFlag(sub[1].matchFlag, 0, c.ownFlag1);
        // Rule 3 rescues no case but the last: no slot below 100 that the new
        // area beats by 3, no smaller template area but slot 1's there.
        sub[0].templateArea = 100;
        sub[1].templateArea = c.area1;
        Keep();
        uint32_t fid = 99;
        EXPECT_EQ(XrTemplateUpdate(1, &fid), c.slot == 255 ? -1 : 0);
        EXPECT_EQ(fid, 0u);
        EXPECT_EQ(gUpdateTemplateId, c.slot);
        EXPECT_EQ(Finger(0).currentSubtemplatesNum, 2);
    }
}

// Update level whose threshold T(L) is t (the table rises by one a level).
int32_t LevelWithThreshold(uint32_t t) {
    for (int32_t L = 0; L < static_cast<int32_t>(kXrFarLevelCount); ++L)
        if (gUpdateFarLevelScoreThr[L] == t && (L == 0 || gUpdateFarLevelScoreThr[L - 1] + 1u == t)) return L;
    return -1;
}

class UpdateLevelTest : public xrtest::MatcherTest {
  protected:
    void SetUp() override {
        xrtest::MatcherTest::SetUp();
        StartMatcher(kCols, kRows);
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;
        g_sensor_infor.adjust_match_en = 0;
        g_sensor_infor.alg_max_tpl_count = 48;
        fingers::ImpressionDesc d;
        d.rows = kRows;
        d.cols = kCols;
        d.maxRotationDeg = 8;
        d.maxShift = 8;
        d.seed = 3;
        d.distortion = 0.0;
        fingers::GreyImage g = fingers::Impression(0, 0, d);
        for (int i = 16 * kCols; i < kRows * kCols; ++i) g.pixels[i] = 255;
        sample_ = XrCreateSubTemplate();
        ASSERT_NE(sample_, nullptr);
        std::vector<uint8_t> work = g.pixels;
        ASSERT_EQ(XrGetQuickTemplate(work.data(), sample_), 0);
        std::memset(sample_->templatePixValid, 0, sample_->maskBufSize);
        for (int i = 0; i < 16 * kCols; ++i)
            if (g.contact[i]) SetBit(sample_->templatePixValid, static_cast<uint32_t>(i));
    }
    void TearDown() override {
        XrReleaseSubTemplate(sample_);
        xrtest::MatcherTest::TearDown();
    }
    void Enrol(uint16_t copies) { EnrolCopies(sample_, copies); }
    void Keep() { KeepForUpdate(sample_); }
    ST_OrmelTemplate* sample_ = nullptr;
};

// With score s against every copy (both directions): T(L) = s is a match
// (flag 2, the sample is added to one copy); T(L) = s + 1 leaves weak
// relations through T(L - 1) = s or, a level higher, through both scores at
// T(L - 2) = s; two weak relations add the sample, one does not; T(L - 2) =
// s + 1 leaves no relation.
TEST_F(UpdateLevelTest, LevelsAtTheirThresholds) {
    Enrol(1);
    float H[kXrHMatrixLen];
    const int32_t r = XrVerifySubTemplate(sample_, 0, 0, H, 0);
    ASSERT_GE(r, 6) << "fixture: the reverse match runs from 5";
    ASSERT_LE(r, 17);
    const uint32_t s = static_cast<uint32_t>(r);
    struct Case {
        uint32_t thrAboveScore;  // T(L) - s
        uint16_t copies;
        int32_t want;
        uint8_t flag;  // of slot 0 in the added slot
    } cases[] = {
        {0, 1, 0, 2}, {1, 2, 0, 0}, {1, 1, -2, 0}, {2, 2, 0, 0}, {2, 1, -2, 0}, {3, 2, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "T(L) = s + " << c.thrAboveScore << ", " << c.copies << " copies");
        const int32_t L = LevelWithThreshold(s + c.thrAboveScore);
        ASSERT_GT(L, 2);
        g_sensor_infor.update_far_level = static_cast<uint8_t>(L);
        Enrol(c.copies);
        Keep();
        uint32_t fid = 99;
        EXPECT_EQ(XrTemplateUpdate(1, &fid), c.want);
        EXPECT_EQ(fid, c.want == 0 ? 0u : 99u);
        if (c.want == 0) {
            ASSERT_EQ(Finger(0).currentSubtemplatesNum, c.copies + 1);
            EXPECT_EQ(XrGetMatchFlag(Finger(0).subtemplates[c.copies].matchFlag, 0), c.flag);
            XrClearSubTemplate(&Finger(0).subtemplates[c.copies]);
        } else {
            EXPECT_EQ(Finger(0).currentSubtemplatesNum, c.copies);
        }
    }
}

// Algorithm mode 2 with the automatic level on: a best score at most T(L) + 1
// needs no update unless an update run has begun or 3 matches succeeded in a
// row.
TEST_F(UpdateLevelTest, ModeTwoSkipsAnUpdateNearTheThreshold) {
    g_sensor_infor.algo_mode = 2;
    g_sensor_infor.adjust_match_en = 1;
    Enrol(1);
    float H[kXrHMatrixLen];
    const int32_t r = XrVerifySubTemplate(sample_, 0, 0, H, 0);
    ASSERT_GE(r, 6);
    ASSERT_LE(r, 17);
    const uint32_t s = static_cast<uint32_t>(r);
    struct Case {
        uint32_t scoreAboveThr;  // s - T(L)
        uint8_t updates, matches;
        int32_t want;
    } cases[] = {
        {1, 0, 0, -2}, {2, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 2, -2}, {1, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "s = T(L) + " << c.scoreAboveThr << ", " << int(c.updates) << " " << int(c.matches));
        const int32_t L = LevelWithThreshold(s - c.scoreAboveThr);
        ASSERT_GT(L, 2);
        g_sensor_infor.update_far_level = static_cast<uint8_t>(L);
        gAutoMatchLevel.continueSucessUpdateNum = c.updates;
        gAutoMatchLevel.continueSucessMatchNum = c.matches;
        Enrol(1);
        Keep();
        uint32_t fid = 99;
        EXPECT_EQ(XrTemplateUpdate(1, &fid), c.want);
        EXPECT_EQ(Finger(0).currentSubtemplatesNum, c.want == 0 ? 2 : 1);
        if (c.want == 0) XrClearSubTemplate(&Finger(0).subtemplates[1]);
    }
}

}  // namespace

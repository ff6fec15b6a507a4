// Tests of two-template verification on hand-placed templates: the ratio
// test's margins per algorithm mode (every reachable table entry on its
// bound) and the first-feature rule, sample features on the first column or
// row, duplicate pairs, the orientation bins (10 degrees, 17 and 18), the
// first of equal registrations, recall tolerances, the band in which the bit-image
// checks run, the foreign-body rule, XrBinCheck / XrBinCheckWeighted against
// hand-worked tables, the recall counters, the classifier rules (built-in
// table and a hand-written set) and their quality/overlap pre-rules, the
// model-10 rules (their bounds on agreement, width and rows), a vetoed match
// left out of the search's multi-area candidates, the transform product and
// inverse, the debug record's layout, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_state.h"
#include "xr_features_test_support.h"

namespace {

constexpr int32_t kCols = 80, kRows = 128;
constexpr float kPi = 3.14159265f;

// Shared settings a test changes, put back afterwards; flow 2 so that the
// debug record is written.
class VerifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_sensor_infor.sensor_cols = kCols;
        g_sensor_infor.sensor_rows = kRows;
        g_sensor_infor.algo_mode = 1;
        g_sensor_infor.far_level = 15;  // threshold 8
        g_sensor_infor.small_square_sensor = 0;
        g_sensor_infor.foreign_body_attack = 0;
        g_sensor_infor.classifier_on = 0;
        g_sensor_infor.bin_image_enhance = 0;
        g_sensorModelIndex = 2;
        g_flowMode = 2;
        gReverseMatchFlag = 0;
        std::memset(&gOrmelMachInfo, 0, sizeof gOrmelMachInfo);
    }
    void TearDown() override { g_flowMode = savedFlow; }
    xrtest::MatcherSettingsGuard guard;
    uint32_t savedFlow = g_flowMode;
};

// A descriptor with the first `diff` bits set: similarity to the zero
// descriptor is 256 - diff.
void DescriptorWithDiff(ST_Feature& f, int diff) {
    std::memset(f.descriptor, 0, sizeof f.descriptor);
    for (int k = 0; k < diff; ++k) f.descriptor[k / 32] |= 1u << (k % 32);
}

// A sub-template whose buffers live in the fixture.
struct Tpl {
    std::vector<ST_Feature> f;
    std::vector<uint64_t> bits;
    std::vector<uint8_t> mask;
    ST_OrmelTemplate t{};
    explicit Tpl(uint32_t px = kCols * kRows) {
        bits.assign(px / 64 + 1, 0);
        mask.assign(px / 8 + 1, 0xFF);
    }
    // Features of set 0 only (set 1 empty) unless n1 says otherwise.
    void Finish(uint8_t n0, uint8_t n1 = 0) {
        t.pTemplateFeature = f.data();
        t.templateBinDiscr = bits.data();
        t.templatePixValid = mask.data();
        t.nFeatureNum[0] = n0;
        t.nFeatureNum[1] = n1;
        t.featureSetNum = 2;
        t.binWordNum = static_cast<uint32_t>(bits.size());
        t.binBufSize = static_cast<uint32_t>(bits.size() * 8);
        t.maskBufSize = static_cast<uint32_t>(mask.size());
        t.templateQuality = 70;
    }
    // A stripe pattern in the bit image (bit i of word i / 64 for pixel i).
    void Stripes(bool inverted) {
        for (uint32_t i = 0; i < kCols * kRows; ++i) {
            const uint32_t x = i % kCols, y = i / kCols;
            const bool on = (((x + 2 * y) / 3) % 2 == 0) != inverted;
            if (on) bits[i / 64] |= uint64_t{1} << (i % 64);
        }
    }
};

// Random descriptor bits for pair i (independent descriptors agree on about
// 128 bits, far below every acceptance level).
void RandomDescriptor(ST_Feature& f, std::mt19937& rng) {
    for (auto& w : f.descriptor) w = rng();
}

// n sample features spread over the frame and their enrolled partners under
// the rigid motion (angle, dx, dy) with orientation difference dOri; each
// pair shares a descriptor. The enrolled set starts with a decoy (a pair's
// best at the first feature of a set is refused outside mode 4).
void MakePair(Tpl& sample, Tpl& enrolled, int n, float angle, float dx, float dy, float dOri,
              uint32_t seed = 1) {
    std::mt19937 rng(seed);
    ST_Feature decoy{};
    decoy.x = 40;
    decoy.y = 64;
    RandomDescriptor(decoy, rng);
    enrolled.f.push_back(decoy);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < n; ++i) {
        ST_Feature fs{};
        fs.x = static_cast<float>(8 + (i * 37) % 64);
        fs.y = static_cast<float>(10 + (i * 53) % 108);
        fs.orientation = 0.3f;
        RandomDescriptor(fs, rng);
        ST_Feature fe = fs;
        fe.x = c * fs.x - s * fs.y + dx;
        fe.y = s * fs.x + c * fs.y + dy;
        fe.orientation = 0.3f + dOri;
        sample.f.push_back(fs);
        enrolled.f.push_back(fe);
    }
    sample.Finish(static_cast<uint8_t>(n));
    enrolled.Finish(static_cast<uint8_t>(n + 1));
}

TEST_F(VerifyTest, MissingInputsScoreZero) {
    Tpl a, b;
    MakePair(a, b, 16, 0, 0, 0, 0);
    float H[kXrHMatrixLen];
    EXPECT_EQ(XrVerifyTwoTemplate(nullptr, &b.t, H, 1), 0);
    EXPECT_EQ(XrVerifyTwoTemplate(&a.t, nullptr, H, 1), 0);
    EXPECT_EQ(XrVerifyTwoTemplate(&a.t, &b.t, nullptr, 1), 0);
    a.t.pTemplateFeature = nullptr;
    EXPECT_EQ(XrVerifyTwoTemplate(&a.t, &b.t, H, 1), 0);
}

// One sample feature against three enrolled ones with chosen similarities
// (sample descriptor zero): whether the pair is accepted, by mode.
TEST_F(VerifyTest, RatioTestMarginsAndTheFirstFeatureRule) {
    const struct {
        uint8_t mode;
        int sim[3];
        bool accepted;
    } cases[] = {
        {0, {100, 200, 100}, true},   // second 100 < 200 - 3
        {0, {100, 200, 197}, false},  // margin 3 at 200 / 32 = 6: 197 < 197 fails
        {1, {100, 200, 197}, true},   // margin 2
        {1, {100, 200, 198}, false},
        {2, {100, 200, 197}, true},   // modes 2..4: margin 2
        {0, {100, 160, 100}, true},   // margin 6 at index 5
        {0, {100, 159, 100}, false},  // best must exceed 159
        {0, {150, 100, 100}, false},  // best below the level anyway
        {1, {100, 195, 193}, false},  // margin 2: 193 < 193 fails
        {4, {100, 195, 193}, true},   // mode 4: best > 189 and second < best - 1
        {4, {100, 189, 187}, false},  // 189 is not above 189, and 187 < 189 - 2 fails
        {1, {230, 100, 100}, false},  // best at the first feature: best = second = 230
        {4, {230, 100, 100}, true},   // ... passes only mode 4's rule above 220
        {4, {215, 100, 100}, false},
        // Each table at indexes 5 (160..191), 7 (224..255) and 8 (256), on
        // its margin and one below it.
        {0, {100, 170, 164}, false},
        {0, {100, 170, 163}, true},  // mode 0: 6 at index 5
        {0, {100, 240, 238}, false},
        {0, {100, 240, 237}, true},  // 2 at index 7
        {0, {100, 256, 255}, false},
        {0, {100, 256, 254}, true},  // 1 at index 8
        {1, {100, 170, 164}, false},
        {1, {100, 170, 163}, true},  // mode 1: 6, 2, 1
        {1, {100, 240, 238}, false},
        {1, {100, 240, 237}, true},  //
        {1, {100, 256, 255}, false},
        {1, {100, 256, 254}, true},  //
        {2, {100, 170, 168}, false},
        {2, {100, 170, 167}, true},   // modes 2..4: 2, 2, 1, 1
        {2, {100, 200, 198}, false},  //
        {3, {100, 240, 239}, false},
        {3, {100, 240, 238}, true},  //
        {2, {100, 256, 255}, false},
        {2, {100, 256, 254}, true},  //
        // Mode 4's own rules on their bounds: above 189 with second below best - 1, or above 220.
        {4, {100, 190, 188}, true},
        {4, {100, 221, 220}, true},
        {4, {100, 220, 219}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << int(c.mode) << " sims " << c.sim[0] << "," << c.sim[1] << "," << c.sim[2]);
        g_sensor_infor.algo_mode = c.mode;
        Tpl s, e;
        ST_Feature fs{};
        fs.x = 10;
        fs.y = 10;
        s.f.push_back(fs);
        for (int k = 0; k < 3; ++k) {
            ST_Feature fe{};
            fe.x = static_cast<float>(20 + k);
            fe.y = 30;
            DescriptorWithDiff(fe, 256 - c.sim[k]);
            e.f.push_back(fe);
        }
        s.Finish(1);
        e.Finish(3);
        float H[kXrHMatrixLen] = {};
        gOrmelMachInfo.pointNum = 99;
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), 0);
        EXPECT_EQ(+gOrmelMachInfo.pointNum, c.accepted ? 1u : 0u);
    }
}

// A sample feature on the frame's first column or row (x or y not above 0)
// is not paired, however well its descriptor matches.
TEST_F(VerifyTest, SampleFeaturesOnTheFirstColumnOrRowAreNotPaired) {
    const struct {
        float x, y;
        uint32_t pairs;
    } cases[] = {{0, 10, 0}, {0.5f, 10, 1}, {10, 0, 0}, {10, 0.5f, 1}};
    for (const auto& c : cases) {
        Tpl s, e;
        ST_Feature fs{};
        fs.x = c.x;
        fs.y = c.y;
        s.f.push_back(fs);
        ST_Feature decoy{}, fe{};
        DescriptorWithDiff(decoy, 156);  // similarity 100 (the first feature is no candidate)
        fe.x = 20;
        fe.y = 30;
        e.f.push_back(decoy);
        e.f.push_back(fe);  // similarity 256
        s.Finish(1);
        e.Finish(2);
        float H[kXrHMatrixLen] = {};
        gOrmelMachInfo.pointNum = 99;
        XrVerifyTwoTemplate(&s.t, &e.t, H, 1);
        EXPECT_EQ(+gOrmelMachInfo.pointNum, c.pairs) << c.x << " " << c.y;
    }
}

TEST_F(VerifyTest, DuplicatePairsCountOnce) {
    Tpl s, e;
    ST_Feature fs{};
    fs.x = 10;
    fs.y = 12;
    s.f = {fs, fs, fs};
    fs.x = 50;
    s.f.push_back(fs);  // same descriptor, another place: its own pair
    ST_Feature decoy{};
    DescriptorWithDiff(decoy, 200);
    ST_Feature fe{};
    fe.x = 30;
    fe.y = 31;
    e.f = {decoy, fe};
    s.Finish(4);
    e.Finish(2);
    float H[kXrHMatrixLen] = {};
    XrVerifyTwoTemplate(&s.t, &e.t, H, 1);
    EXPECT_EQ(+gOrmelMachInfo.pointNum, 2u);
}

// 16 pairs under one motion with one orientation difference: 3.0 rad lies in
// bin 17 (registered with bin 16), pi in bin 18, which no bin pair reaches.
TEST_F(VerifyTest, OrientationBins17And18) {
    const struct {
        float dOri;
        uint16_t score;
    } cases[] = {{0.0f, 16}, {1.0f, 16}, {3.0f, 16}, {kPi, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dOri);
        Tpl s, e;
        MakePair(s, e, 16, 0.2f, 3.0f, -2.0f, c.dOri);
        float H[kXrHMatrixLen];
        std::fill(H, H + kXrHMatrixLen, 7.0f);
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), c.score);
        if (c.score == 0) {
            EXPECT_EQ(H[0], 7.0f);  // no registration: H untouched
        } else {
            EXPECT_NEAR(H[9], 0.2, 1e-3);
            EXPECT_NEAR(H[2], 3.0, 1e-2);
            EXPECT_NEAR(H[5], -2.0, 1e-2);
        }
    }
}

// Orientation differences go to bins of 10 degrees (d x 18 / pi, truncated),
// and a registration takes the pairs of two neighbouring bins: six pairs
// 1.73 rad apart (bin 9) and six 1.95 rad apart (bin 11) under one motion
// are never registered together (6); 1.80 rad (bin 10) joins the second
// six (12).
TEST_F(VerifyTest, OrientationBinsOfTenDegrees) {
    for (const float first : {1.73f, 1.80f}) {
        Tpl s, e;
        MakePair(s, e, 12, 0.0f, 3.0f, -2.0f, 0.0f);
        for (int i = 0; i < 12; ++i)
            e.f[static_cast<size_t>(i) + 1].orientation = 0.3f + (i < 6 ? first : 1.95f);
        float H[kXrHMatrixLen] = {};
        XrVerifyTwoTemplate(&s.t, &e.t, H, 1);
        EXPECT_EQ(+gOrmelMachInfo.ransacScore, first == 1.73f ? 6u : 12u) << first;
    }
}

// Two registrations of equal count in bins that are not neighbours (dOri
// 0.4 rad: bin 2; 1.73 rad: bin 9) under different motions: the first one
// found (the lower bins) gives the transform.
TEST_F(VerifyTest, TheFirstOfEqualRegistrationsGivesTheTransform) {
    Tpl s, e;
    MakePair(s, e, 12, 0.0f, 3.0f, -2.0f, 0.4f);
    for (size_t i = 7; i <= 12; ++i) {
        e.f[i].x += 7.0f;
        e.f[i].y += 7.0f;
        e.f[i].orientation = 0.3f + 1.73f;
    }
    float H[kXrHMatrixLen] = {};
    XrVerifyTwoTemplate(&s.t, &e.t, H, 1);
    EXPECT_EQ(+gOrmelMachInfo.ransacScore, 6u);
    EXPECT_NEAR(H[2], 3.0, 1e-2);
    EXPECT_NEAR(H[5], -2.0, 1e-2);
}

// The band: below minCount (6) and from max(15, thr 8) on with recall asked,
// the registration count is the score; inside it the bit images decide.
TEST_F(VerifyTest, ChecksRunOnlyInTheirBand) {
    const struct {
        int pairs;
        uint8_t recallReq;
        bool agree;
        uint16_t score;
    } cases[] = {
        {5, 0, false, 5},    // below minCount: no check even without recall
        {16, 1, false, 16},  // at or above 15 with recall: no check
        {16, 0, false, 0},   // recall not asked: the bit images veto
        {16, 0, true, 16},  {10, 0, true, 10}, {10, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pairs << " pairs, recall " << int(c.recallReq));
        Tpl s, e;
        MakePair(s, e, c.pairs, 0.0f, 2.0f, 1.0f, 0.0f);
        s.Stripes(false);
        e.Stripes(!c.agree);
        // The shift moves the stripe phase: re-draw the enrolled bits as the
        // sample's under the motion (x + 2, y + 1).
        std::fill(e.bits.begin(), e.bits.end(), 0);
        for (int32_t y = 0; y < kRows; ++y)
            for (int32_t x = 0; x < kCols; ++x) {
                const int32_t sx = x - 2, sy = y - 1;
                bool on = sx >= 0 && sy >= 0 && (((sx + 2 * sy) / 3) % 2 == 0);
                if (!c.agree) on = !on;
                const uint32_t i = static_cast<uint32_t>(y * kCols + x);
                if (on) e.bits[i / 64] |= uint64_t{1} << (i % 64);
            }
        float H[kXrHMatrixLen] = {};
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, c.recallReq), c.score);
        if (c.pairs >= 6) {
            EXPECT_EQ(+gOrmelMachInfo.ransacScore, static_cast<uint32_t>(c.pairs));
        }
    }
}

// The square sensor (56 x 56) registers by Side whatever the mode. Twenty
// pairs under one shift, four of them moved 1.8 pixels along x in the
// enrolled set: Side's 1.2-per-axis rule drops the four, while SideL1 (the
// search of modes 2 to 4 on other sensors) keeps them (L1 error below 2.5).
// With recall asked and at least 15 pairs the count is the score.
TEST_F(VerifyTest, SquareSensorRegistersBySideInEveryMode) {
    g_sensor_infor.sensor_cols = 56;
    g_sensor_infor.sensor_rows = 56;
    g_sensor_infor.algo_mode = 2;
    struct Case {
        uint8_t square;
        uint16_t pairs;
    };
    for (const Case& k : {Case{1, 16}, Case{0, 20}}) {
        SCOPED_TRACE(int(k.square));
        g_sensor_infor.small_square_sensor = k.square;
        Tpl s, e;
        std::mt19937 rng(5);
        ST_Feature decoy{};
        decoy.x = 28;
        decoy.y = 28;
        RandomDescriptor(decoy, rng);
        e.f.push_back(decoy);
        for (int i = 0; i < 20; ++i) {
            ST_Feature fs{};
            fs.x = static_cast<float>(4 + (i * 37) % 48);
            fs.y = static_cast<float>(4 + (i * 23) % 48);
            fs.orientation = 0.3f;
            RandomDescriptor(fs, rng);
            ST_Feature fe = fs;
            fe.x = fs.x + 2.0f + (i % 4 == 1 && i > 4 ? 1.8f : 0.0f);  // pairs 5, 9, 13, 17
            fe.y = fs.y - 1.0f;
            s.f.push_back(fs);
            e.f.push_back(fe);
        }
        s.Finish(20);
        e.Finish(21);
        float H[kXrHMatrixLen] = {};
        gMaxMatchNum = 0;
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), k.pairs);
        EXPECT_EQ(gMaxMatchNum, k.pairs);
        if (k.square == 1) {  // the sixteen exact pairs give the exact shift
            EXPECT_NEAR(H[2], 2.0, 1e-4);
            EXPECT_NEAR(H[5], -1.0, 1e-4);
        }
    }
}

// Foreign body: a near-identity match (0.05 rad, (3, -2)) that covers almost
// the whole frame keeps m only when the bit images agree on 85 % of the
// overlap, and never recalls.
TEST_F(VerifyTest, ForeignBody) {
    g_sensor_infor.foreign_body_attack = 1;
    // 20 pairs, and 6: minCount itself is enough for the rule.
    for (const int pairs : {20, 6})
        for (const bool agree : {true, false}) {
            SCOPED_TRACE(::testing::Message() << pairs << " pairs, agree " << agree);
            Tpl s, e;
            MakePair(s, e, pairs, 0.05f, 3.0f, -2.0f, 0.05f);
            // Identical images everywhere (masks ignored in the second comparison):
            // agreement follows from a pattern that the small motion barely moves.
            for (uint32_t i = 0; i < kCols * kRows; ++i) {
                const uint32_t y = i / kCols;
                if ((y / 16) % 2 == 0) s.bits[i / 64] |= uint64_t{1} << (i % 64);
            }
            e.bits = s.bits;
            if (!agree)
                for (auto& w : e.bits) w = ~w;
            float H[kXrHMatrixLen] = {};
            gOrmelMachInfo.recallEn = 9;
            EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), agree ? pairs : 0);
            EXPECT_EQ(+gOrmelMachInfo.recallEn, 0);
        }
}

// Where the foreign-body rule applies, on 20 exact pairs (above the band of
// 15, so only the rule reaches the checks that clear recallEn): a shift of
// 7.5 rows (overlap 94 % of the frame) is near identity, 8.5 rows is not
// (|H[5]| < 8), though its overlap (93 %) is large enough. Under the
// identity the bit images must agree on 85 % of the 10240 overlapping
// pixels: 1536 differing pixels leave 8704 agreeing (on the bound, kept),
// 1537 one fewer (the score drops to 0). Vertical stripes agree under any
// row shift.
TEST_F(VerifyTest, ForeignBodyBounds) {
    g_sensor_infor.foreign_body_attack = 1;
    const struct {
        float dy;
        uint32_t differing;  // first pixels whose enrolled bit is flipped
        bool foreign;
        uint16_t score;
    } cases[] = {{0, 1536, true, 20}, {0, 1537, true, 0}, {7.5f, 0, true, 20}, {8.5f, 0, false, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dy " << c.dy << " differing " << c.differing);
        Tpl s, e;
        MakePair(s, e, 20, 0.0f, 0.0f, c.dy, 0.0f);
        for (uint32_t i = 0; i < kCols * kRows; ++i)
            if ((i % kCols / 16) % 2 == 0) s.bits[i / 64] |= uint64_t{1} << (i % 64);
        e.bits = s.bits;
        for (uint32_t i = 0; i < c.differing; ++i) e.bits[i / 64] ^= uint64_t{1} << (i % 64);
        float H[kXrHMatrixLen] = {};
        gOrmelMachInfo.recallEn = 9;
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), c.score);
        EXPECT_EQ(+gOrmelMachInfo.recallEn, c.foreign ? 0 : 9);
    }
}

// Vertical stripes of 16 columns in both bit images.
void ColumnStripes(Tpl& s, Tpl& e) {
    for (uint32_t i = 0; i < kCols * kRows; ++i)
        if ((i % kCols / 16) % 2 == 0) s.bits[i / 64] |= uint64_t{1} << (i % 64);
    e.bits = s.bits;
}

// The foreign-body rule needs a rotation below 0.08 rad: 20 exact pairs
// turned about the frame's centre by 0.07 rad are a foreign body (recallEn
// cleared by the checks), by 0.09 rad not (above the band, no checks run);
// both overlap about 95 % of the frame and shift less than 8 pixels.
TEST_F(VerifyTest, ForeignBodyRotationBound) {
    g_sensor_infor.foreign_body_attack = 1;
    for (const float a : {0.07f, 0.09f}) {
        SCOPED_TRACE(a);
        const float c = std::cos(a), sn = std::sin(a);
        Tpl s, e;
        MakePair(s, e, 20, a, 40.0f - (c * 40.0f - sn * 64.0f), 64.0f - (sn * 40.0f + c * 64.0f), a);
        ColumnStripes(s, e);
        float H[kXrHMatrixLen] = {};
        gOrmelMachInfo.recallEn = 9;
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), 20);
        EXPECT_NEAR(H[9], a, 1e-4);
        EXPECT_EQ(+gOrmelMachInfo.recallEn, a < 0.08f ? 0 : 9);
    }
}

// A foreign body's bit images are compared again without the masks only when
// both hold the same number of words. Under the identity the first 32 rows
// differ everywhere and are masked out of the sample: ignoring the masks
// leaves 7680 of 10240 pixels agreeing (75 %, below 85 %: score 0); with
// unequal word counts the masked comparison stands (all agree: score 20).
TEST_F(VerifyTest, ForeignBodyIgnoresMasksOnlyForEqualWordCounts) {
    g_sensor_infor.foreign_body_attack = 1;
    for (const bool sameWords : {true, false}) {
        SCOPED_TRACE(sameWords);
        Tpl s, e;
        MakePair(s, e, 20, 0.0f, 0.0f, 0.0f, 0.0f);
        ColumnStripes(s, e);
        for (uint32_t i = 0; i < 32u * kCols; ++i) {
            e.bits[i / 64] ^= uint64_t{1} << (i % 64);
            s.mask[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
        }
        if (!sameWords) e.t.binWordNum += 1;
        float H[kXrHMatrixLen] = {};
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), sameWords ? 0 : 20);
        EXPECT_EQ(+gOrmelMachInfo.recallEn, 0);
    }
}

// Hand-worked XrBinCheck cases on an 80 x 128 frame (A = 10240; areaStep x A
// = 3072, 4096, 5120, 6144, 7168, 8192, 9216, 10240).
TEST_F(VerifyTest, BinCheckTables) {
    const struct {
        uint32_t m;
        uint8_t recallReq;
        uint16_t uniform;
        uint16_t o[6];
        uint32_t score;
        uint16_t pass;
    } cases[] = {
        // k = 5 (9000 <= 9216 at i = 6); r = 8500 / 9001 = 0.944: score m, pass kept.
        {10, 1, 8500, {9000, 2125, 2125, 2125, 2125, 9000}, 10, 1},
        // r = 0.7777 < 0.82: score (int)(10 x 1.11 x 0.7777) = 8; thresholds 0.74 / 0.66 below r;
        // 9000 x 0.8 = 7200 < 4 x 1900.
        {10, 1, 7000, {9000, 1900, 1900, 1900, 1900, 9000}, 8, 1},
        // the same with quarters of 1750: 7200 > 4 x 1750 clears the pass flag.
        {10, 1, 7000, {9000, 1750, 1750, 1750, 1750, 9000}, 8, 0},
        // r = 0.5555: score 6, pass threshold 0.74 fails, 0.66 lowers by 1 and r < 0.6 again: 4.
        {10, 1, 5000, {9000, 1250, 1250, 1250, 1250, 9000}, 4, 0},
        // the same without recall: score 0.
        {10, 0, 5000, {9000, 1250, 1250, 1250, 1250, 9000}, 0, 0},
        // k = 0 (o5 = 1000): thresholds 0.85 / 0.78; r = 0.8 -> score (int)(10 x 1.11 x 0.8) = 8,
        // pass fails (0.85 > 0.8), 0.78 < 0.8 keeps the score.
        {10, 1, 800, {999, 200, 200, 200, 200, 1000}, 8, 0},
        // uneven quarters with r < 0.82: (3000 - 1000) x 4 > 765 clears the pass flag only.
        {10, 1, 7000, {9000, 3000, 1000, 2000, 2000, 9000}, 8, 0},
        // a failed comparison (0xFFFF) is no agreement, not 65535 agreeing pixels.
        {10, 0, 0xFFFF, {9000, 2125, 2125, 2125, 2125, 9000}, 0, 0},
        // k = 6 (9217 > 9216): r = 7350 / 10000 = 0.735 -> score (int)(14 x 1.11 x 0.735) = 11, and
        // the pass threshold 0.73 keeps the flag; at 9216 (not above 9216) k = 5 and 0.74 clears it.
        {14, 1, 7350, {9999, 2500, 2500, 2500, 2500, 9217}, 11, 1},
        {14, 1, 7350, {9999, 2500, 2500, 2500, 2500, 9216}, 11, 0},
        // k = 7 (10241): r = 0.71 is below the pass threshold 0.72 and above the score one 0.65.
        {14, 1, 7100, {9999, 2500, 2500, 2500, 2500, 10241}, 11, 0},
        // r = 0.62: (int)(14 x 1.11 x 0.62) = 9, lowered once by 0.65 (r is not below 0.6): 8.
        {14, 1, 6200, {9999, 2500, 2500, 2500, 2500, 10241}, 8, 0},
        // r = 0.83 is not below 0.82: the score stays m.
        {10, 1, 8300, {9999, 2500, 2500, 2500, 2500, 9217}, 10, 1},
        // Just below a threshold: r = 0.725 under the pass threshold 0.73 (k = 6) clears the flag
        // (score (int)(14 x 1.11 x 0.725) = 11); r = 0.645 under the score threshold 0.65 (k = 7)
        // lowers (int)(14 x 1.11 x 0.645) = 10 to 9.
        {14, 1, 7250, {9999, 2500, 2500, 2500, 2500, 9217}, 11, 0},
        {14, 1, 6450, {9999, 2500, 2500, 2500, 2500, 10241}, 9, 0},
        // Quarters apart by 212 and 225 at r = 0.78 (score (int)(14 x 1.11 x 0.78) = 12): 4 x 212 =
        // 848 is not above (int)(9999 x 0.085) = 849, 4 x 225 = 900 is and clears the flag.
        {14, 1, 7800, {9999, 2600, 2388, 2500, 2500, 9217}, 12, 1},
        {14, 1, 7800, {9999, 2612, 2387, 2500, 2500, 9217}, 12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "uniform " << c.uniform << " o0 " << c.o[0]);
        uint16_t pass = 77;
        uint32_t score = 77;
        ASSERT_EQ(XrBinCheck(c.m, c.recallReq, c.uniform, c.o, &pass, &score), 0);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(pass, c.pass);
        EXPECT_EQ(+gOrmelMachInfo.binScore, c.score);
    }
    {
        // With the bit-image enhancement the agreement counts 0.9875 times:
        // 0.83 x 0.9875 = 0.8196 is below 0.82, score (int)(10 x 1.11 x 0.8196) = 9.
        g_sensor_infor.bin_image_enhance = 1;
        const uint16_t o[6] = {9999, 2500, 2500, 2500, 2500, 9217};
        uint16_t pass = 77;
        uint32_t score = 77;
        ASSERT_EQ(XrBinCheck(10, 1, 8300, o, &pass, &score), 0);
        EXPECT_EQ(score, 9u);
        EXPECT_EQ(pass, 1);
        g_sensor_infor.bin_image_enhance = 0;
    }
    uint16_t pass;
    uint32_t score;
    EXPECT_EQ(XrBinCheck(10, 1, 0, nullptr, &pass, &score), -1);
}

TEST_F(VerifyTest, BinCheckWeighted) {
    // o0 = 9000: k = 5 by o0; r = 8500 / 9000; weight = 9000 / 10240 - 0.25.
    const uint16_t o[6] = {9000, 2125, 2125, 2125, 2125, 0};
    uint16_t pass = 0;
    uint32_t score = 0;
    float w = 0;
    ASSERT_EQ(XrBinCheckWeighted(10, 1, 8500, o, &pass, &score, &w), 0);
    EXPECT_EQ(score, 10u);
    EXPECT_EQ(pass, 1);
    EXPECT_FLOAT_EQ(w, 9000.0f / 10240.0f - 0.25f);
    // An empty overlap: ratio 0 (not NaN into an int), weight 0, score 0 without recall.
    const uint16_t empty[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_EQ(XrBinCheckWeighted(10, 0, 0, empty, &pass, &score, &w), 0);
    EXPECT_EQ(score, 0u);
    EXPECT_EQ(pass, 0);
    EXPECT_EQ(w, 0.0f);
    // With recall asked: 10 x 1.11 x 0 = 0.
    ASSERT_EQ(XrBinCheckWeighted(10, 1, 0, empty, &pass, &score, &w), 0);
    EXPECT_EQ(score, 0u);
}

// The weighted check leaves uniformSize, overlapsize and its own ratio
// (uniformSize / overlap, no + 1) in the debug record in flows 2, 4 and 5, as
// the plain check does, and leaves them alone in enrolment.
TEST_F(VerifyTest, BinCheckWeightedWritesAgreementToRecord) {
    const uint16_t o[6] = {8000, 1800, 1800, 1800, 1800, 0};
    uint16_t pass = 0;
    uint32_t score = 0;
    float w = 0;
    for (uint32_t flow : {2u, 4u, 5u}) {
        SCOPED_TRACE(flow);
        g_flowMode = flow;
        gOrmelMachInfo.uniformSize = 1;
        gOrmelMachInfo.overlapsize = 1;
        gOrmelMachInfo.ration = -1.0f;
        ASSERT_EQ(XrBinCheckWeighted(10, 1, 6000, o, &pass, &score, &w), 0);
        EXPECT_EQ(+gOrmelMachInfo.uniformSize, 6000u);
        EXPECT_EQ(+gOrmelMachInfo.overlapsize, 8000u);
        EXPECT_FLOAT_EQ(+gOrmelMachInfo.ration, 0.75f);
    }
    g_flowMode = 1;
    gOrmelMachInfo.uniformSize = 1;
    gOrmelMachInfo.overlapsize = 1;
    gOrmelMachInfo.ration = -1.0f;
    ASSERT_EQ(XrBinCheckWeighted(10, 1, 6000, o, &pass, &score, &w), 0);
    EXPECT_EQ(+gOrmelMachInfo.uniformSize, 1u);
    EXPECT_EQ(+gOrmelMachInfo.overlapsize, 1u);
    EXPECT_FLOAT_EQ(+gOrmelMachInfo.ration, -1.0f);
}

TEST_F(VerifyTest, UniformSizeStat) {
    const uint16_t o[6] = {999, 100, 300, 200, 250, 0};
    ASSERT_EQ(XrUniformSizeStat(o), 0);
    EXPECT_EQ(+gOrmelMachInfo.uniformSizeMaxValue, 300u);
    EXPECT_EQ(+gOrmelMachInfo.uniformSizeMinValue, 100u);
    EXPECT_FLOAT_EQ(+gOrmelMachInfo.minMaxRatio, 1.2f);
    g_flowMode = 1;  // enrolment: cleared, not written
    ASSERT_EQ(XrUniformSizeStat(o), 0);
    EXPECT_EQ(+gOrmelMachInfo.uniformSizeMaxValue, 0u);
    EXPECT_EQ(XrUniformSizeStat(nullptr), -1);
}

// 300 sample features, each on an enrolled one: 16-bit counters give 300
// found of 300 inside (8-bit ones gave 44 of 44).
TEST_F(VerifyTest, RecallCountsPastTwoHundredFiftyFive) {
    Tpl s, e;
    for (int i = 0; i < 300; ++i) {
        ST_Feature f{};
        f.x = static_cast<float>(i % 75);
        f.y = static_cast<float>(i / 75 * 20 + 5);
        s.f.push_back(f);
        e.f.push_back(f);
    }
    s.Finish(150, 150);
    e.Finish(150, 150);
    const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint8_t pct = 0;
    EXPECT_EQ(XrCalRecallRatio(&s.t, &e.t, id, &pct, kRows, kCols), 300);
    EXPECT_EQ(pct, 99);  // 300 x 100 / 301
    xrtest::LogCapture log;
    EXPECT_EQ(XrCalRecallRatio(&s.t, &e.t, nullptr, &pct, kRows, kCols), 0);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetUniformRegSizeAll...input error"));
}

// The recall ratio's bounds under the identity: a mapped feature is inside
// up to the last column and row (79, 127) and not beyond, and is found when
// an enrolled one lies less than 1 away on both axes (exactly 1 is not).
// Inside 4, found 3: 3 x 100 / (4 + 1) = 60 %.
TEST_F(VerifyTest, RecallRatioBounds) {
    Tpl s, e;
    const float in[][2] = {{10, 10}, {20, 20}, {79, 30}, {40, 127}, {79.5f, 40}, {-0.5f, 50}, {30, 127.5f}};
    const float on[][2] = {{10.5f, 10}, {21, 20},    {79, 30},    {40, 127},
                           {79.5f, 40}, {-0.5f, 50}, {30, 127.5f}};
    for (const auto& p : in) {
        ST_Feature f{};
        f.x = p[0];
        f.y = p[1];
        s.f.push_back(f);
    }
    for (const auto& p : on) {
        ST_Feature f{};
        f.x = p[0];
        f.y = p[1];
        e.f.push_back(f);
    }
    s.Finish(7);
    e.Finish(7);
    const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint8_t pct = 0;
    EXPECT_EQ(XrCalRecallRatio(&s.t, &e.t, id, &pct, kRows, kCols), 3);
    EXPECT_EQ(pct, 60);
}

TEST_F(VerifyTest, ClassifierRules) {
    // A hand-written set: the second rule holds for this feature vector.
    const int32_t rules[12] = {5, 0, 50, 50, 50, 50, 10, 100, 40, 30, 90, 12};
    const int32_t index[6] = {15, 10, 11, 12, 13, 17};
    const int32_t sign[6] = {1, -1, 1, 1, 1, 1};
    int32_t feature[kXrClassifierFeatures] = {};
    feature[15] = 9;    // ransacScore <= 10 (not <= 5)
    feature[10] = 120;  // mismatchArea >= 100
    feature[11] = 40;   // recallPercent <= 40
    feature[12] = 30;
    feature[13] = 90;
    feature[17] = 12;
    int32_t result = 0;
    XrClassifierRuleCheck(2, rules, index, sign, feature, &result);
    EXPECT_EQ(result, -11);
    result = 3;
    feature[10] = 99;  // mismatch too small now
    XrClassifierRuleCheck(2, rules, index, sign, feature, &result);
    EXPECT_EQ(result, 3);
    XrClassifierRuleCheck(0, rules, index, sign, feature, &result);
    EXPECT_EQ(result, 3);

    // Built-in sets: sizes, first and last rows; placeholders never hold.
    const struct {
        uint16_t model;
        uint8_t mode;
        int32_t n;
        int32_t first[6], last[6];
    } sets[] = {
        {9, 0, 380, {6, 0, 26, 24, 88, 13}, {14, 1047, 19, 72, 61, 8}},
        {10, 3, 523, {6, 0, 30, 33, 88, 14}, {14, 1047, 19, 72, 61, 8}},
        {11, 1, 245, {5, 0, 31, 62, 89, 19}, {13, 149, 41, 51, 66, 8}},
        {8, 2, 363, {6, 0, 13, 34, 90, 12}, {14, 575, 18, 80, 71, 11}},
        {8, 1, 174, {6, 9, 26, 37, 87, 12}, {20, 0, 0, 72, 83, 20}},
    };
    for (const auto& s : sets) {
        int32_t n = 0;
        const int32_t* r = XrClassifierRules(s.model, s.mode, &n);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(n, s.n);
        EXPECT_TRUE(std::equal(s.first, s.first + 6, r));
        EXPECT_TRUE(std::equal(s.last, s.last + 6, r + 6 * (n - 1)));
        for (int32_t k = 1; k + 1 < n; ++k) EXPECT_EQ(r[6 * k], -1) << k;
    }
    int32_t n = 5;
    EXPECT_EQ(XrClassifierRules(8, 0, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(XrClassifierRules(2, 1, &n), nullptr);
}

// Model 10, both qualities above 80, overlap above 0.6 of the frame: a
// match of 8 pairs (matchScore < 9) scores 0; on another model it keeps 8.
TEST_F(VerifyTest, ModelTenRule) {
    for (const uint16_t model : {10, 2}) {
        SCOPED_TRACE(model);
        g_sensorModelIndex = model;
        Tpl s, e;
        MakePair(s, e, 8, 0.0f, 0.0f, 0.0f, 0.0f);
        s.Stripes(false);
        e.Stripes(false);
        s.t.templateQuality = 90;
        e.t.templateQuality = 90;
        float H[kXrHMatrixLen] = {};
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 0), model == 10 ? 0 : 8);
        EXPECT_GT(+gOrmelMachInfo.overlapsize, 0.6 * kCols * kRows);
    }
}

// The classifier vetoes a weak match that falls inside a rule of model 10
// (its first rule: ransacScore <= 6, recallPercent <= 30, overlapPercent <=
// 33, uniformPercent <= 88, finalScore <= 14). A shift of 56 columns leaves
// 24 of 80 columns overlapping (30 %); six descriptor pairs register; six
// more sample features sit on enrolled features of other descriptors, so the
// recall raises the score to 12; thirty sample features in the overlap have
// no partner (recall 12 x 100 / 43 = 27 %); the bit images agree on 7 of 8
// pixels of the overlap (87 %). The score drops to 1.
TEST_F(VerifyTest, ClassifierVetoOnModelTen) {
    g_sensorModelIndex = 10;
    g_sensor_infor.classifier_on = 1;
    std::mt19937 rng(5);
    Tpl s, e;
    ST_Feature decoy{};
    RandomDescriptor(decoy, rng);
    e.f.push_back(decoy);
    auto add = [&](float x, float y, bool paired, bool partner) {
        ST_Feature fs{};
        fs.x = x;
        fs.y = y;
        fs.orientation = 0.3f;
        RandomDescriptor(fs, rng);
        s.f.push_back(fs);
        if (!partner) return;
        ST_Feature fe = fs;
        fe.x = x + 56.0f;
        if (!paired) RandomDescriptor(fe, rng);
        e.f.push_back(fe);
    };
    for (int i = 0; i < 6; ++i)
        add(static_cast<float>(2 + 4 * i), static_cast<float>(5 + 23 * i), true, true);
    for (int i = 0; i < 6; ++i)
        add(static_cast<float>(3 + 3 * i), static_cast<float>(15 + 20 * i), false, true);
    for (int i = 0; i < 30; ++i)
        add(static_cast<float>(1 + (i % 6) * 4), static_cast<float>(9 + (i / 6) * 24 + (i % 2) * 6), false,
            false);
    s.Finish(static_cast<uint8_t>(s.f.size()));
    e.Finish(static_cast<uint8_t>(e.f.size()));
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < kCols; ++x) {
            const bool on = ((x / 3 + y / 2) % 2) == 0;
            const uint32_t i = static_cast<uint32_t>(y * kCols + x);
            if (on) s.bits[i / 64] |= uint64_t{1} << (i % 64);
            if (x + 56 < kCols) {
                const uint32_t j = static_cast<uint32_t>(y * kCols + x + 56);
                if (on != ((x + y) % 8 == 0)) e.bits[j / 64] |= uint64_t{1} << (j % 64);
            }
        }
    float H[kXrHMatrixLen] = {};
    const uint16_t score = XrVerifyTwoTemplate(&s.t, &e.t, H, 1);
    const ST_OrmelMachInfo& mi = gOrmelMachInfo;
    EXPECT_EQ(+mi.ransacScore, 6u);
    EXPECT_EQ(+mi.finalScore, 12);
    EXPECT_LE(+mi.overlapPercent, 33);
    EXPECT_LE(+mi.uniformPercent, 88);
    EXPECT_LE(+mi.recallPercent, 30);
    EXPECT_EQ(+mi.classifierRet, -11);
    EXPECT_EQ(score, 1);
    // Without the classifier the same match scores 12.
    g_sensor_infor.classifier_on = 0;
    EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), 12);
}

// A weak match for the classifier, as above but with the overlap set by hand:
// the enrolled frame is the sample's moved by 80 - width columns, and only its
// first validRows rows are valid, so the overlap is width x validRows pixels.
// Six descriptor pairs register, six more sample features sit on enrolled
// features of other descriptors (the recall raises the score to 12), and 36
// sample features have no partner (recall 12 x 100 / 49 = 24 %). The bit
// images differ on every eighth pixel of the overlap (agreement 87 %), on
// its first `extra` pixels (row by row), and on a block x block square at
// (1, 60) of the sample frame.
struct WeakMatch {
    Tpl s, e;
    WeakMatch(int32_t width, int32_t validRows, uint8_t quality, int32_t block = 0, int32_t extra = 0,
              int32_t cols = kCols)
        : s(static_cast<uint32_t>(cols * kRows)), e(static_cast<uint32_t>(cols * kRows)) {
        const float dx = static_cast<float>(cols - width);
        std::mt19937 rng(7);
        ST_Feature decoy{};
        decoy.x = 40;
        decoy.y = 64;
        RandomDescriptor(decoy, rng);
        e.f.push_back(decoy);
        auto add = [&](float x, float y, bool paired, bool partner) {
            ST_Feature fs{};
            fs.x = x;
            fs.y = y;
            fs.orientation = 0.3f;
            RandomDescriptor(fs, rng);
            s.f.push_back(fs);
            if (!partner) return;
            ST_Feature fe = fs;
            fe.x = x + dx;
            if (!paired) RandomDescriptor(fe, rng);
            e.f.push_back(fe);
        };
        for (int i = 0; i < 6; ++i)
            add(static_cast<float>(2 + 2 * i), static_cast<float>(5 + 18 * i), true, true);
        for (int i = 0; i < 6; ++i)
            add(static_cast<float>(3 + 2 * i), static_cast<float>(14 + 18 * i), false, true);
        for (int i = 0; i < 36; ++i)
            add(static_cast<float>(i % 3 == 0   ? 1
                                   : i % 3 == 1 ? 7
                                                : 14),
                static_cast<float>(9 + 9 * (i / 3)), false, false);
        s.Finish(static_cast<uint8_t>(s.f.size()));
        e.Finish(static_cast<uint8_t>(e.f.size()));
        s.t.templateQuality = quality;
        e.t.templateQuality = quality;
        const int32_t shift = cols - width;
        for (int32_t y = 0; y < kRows; ++y)
            for (int32_t x = 0; x < cols; ++x) {
                const bool on = ((x / 3 + y / 2) % 2) == 0;
                const uint32_t i = static_cast<uint32_t>(y * cols + x);
                if (on) s.bits[i / 64] |= uint64_t{1} << (i % 64);
                if (x + shift < cols) {
                    const bool flip = (((x + y) % 8 == 0) || y * width + x < extra) !=
                                      (x >= 1 && x < 1 + block && y >= 60 && y < 60 + block);
                    const uint32_t j = static_cast<uint32_t>(y * cols + x + shift);
                    if (on != flip) e.bits[j / 64] |= uint64_t{1} << (j % 64);
                }
                if (y >= validRows) e.mask[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
            }
    }
    uint16_t Verify() {
        float H[kXrHMatrixLen] = {};
        return XrVerifyTwoTemplate(&s.t, &e.t, H, 1);
    }
};

// Before the rules, a weak quality (the lower of the two at most 60) with an
// overlap of at least 20 % ends the classifier without a veto: on model 8
// always, on other models when the lower quality is at most 50 or the overlap
// at least 26 %. Widths 21, 17 and 17 with 128, 121 and 120 valid rows give
// overlaps of 2688, 2057 and 2040 pixels: 26, 20 and 19 % of 10241. The first
// rules of models 10 and 9 (overlap at most 33 and 24 %) veto each case the
// pre-rules let through (score 1); a stop keeps the score of 12. Model 8's
// first rule (in mode 1) also needs a mismatch area of 9: a 5 x 5 block of
// further differing pixels gives one.
TEST_F(VerifyTest, ClassifierPreRulesOnQualityAndOverlap) {
    g_sensor_infor.classifier_on = 1;
    const struct {
        uint16_t model;
        int32_t width, validRows;
        uint8_t quality;
        uint16_t score;
    } cases[] = {
        {10, 21, 128, 60, 12}, {10, 21, 128, 61, 1},  // 26 %: quality 60 is weak
        {9, 17, 121, 50, 12},  {9, 17, 121, 51, 1},   // 20 %: needs quality 50
        {9, 17, 120, 50, 1},                          // 19 %
        {8, 17, 121, 60, 12},  {8, 17, 121, 61, 1},   // model 8: 20 % is enough
        {8, 17, 120, 60, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " width " << c.width << " rows "
                                          << c.validRows << " quality " << int(c.quality));
        g_sensorModelIndex = c.model;
        WeakMatch w(c.width, c.validRows, c.quality, c.model == 8 ? 5 : 0);
        EXPECT_EQ(w.Verify(), c.score);
        EXPECT_EQ(+gOrmelMachInfo.finalScore, 12);
    }
}

// Model 10 lifts a veto when the bit images agree on more than 80 % of an
// overlap of at least 20 % that spans more than 90 rows and is narrower than
// 18 columns on average: 2057 pixels over 120 rows (17.1) is lifted; 2304
// over 127 rows (18.1) and 2040 pixels (19 %) are not.
TEST_F(VerifyTest, ModelTenLiftsTheVetoOnNarrowTallOverlaps) {
    g_sensor_infor.classifier_on = 1;
    g_sensorModelIndex = 10;
    const struct {
        int32_t width, validRows;
        uint16_t score;
    } cases[] = {{17, 121, 12}, {18, 128, 1}, {17, 120, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " rows " << c.validRows);
        WeakMatch w(c.width, c.validRows, 70);
        EXPECT_EQ(w.Verify(), c.score);
        EXPECT_EQ(+gOrmelMachInfo.finalScore, 12);
    }
}

// The row bound of the same rule, on a 56-column frame (7168 pixels) where a
// 17-column overlap of 92 or 91 valid rows (1564 or 1547 pixels) is still
// 21 % of the frame; as above, the overlap spans one row fewer than the
// valid rows (91 or 90). More than 90 rows lift the veto, 90 do not.
TEST_F(VerifyTest, ModelTenLiftsTheVetoAboveNinetyRows) {
    g_sensor_infor.classifier_on = 1;
    g_sensorModelIndex = 10;
    g_sensor_infor.sensor_cols = 56;
    for (const int32_t validRows : {92, 91}) {
        SCOPED_TRACE(validRows);
        WeakMatch w(17, validRows, 70, 0, 0, 56);
        const uint16_t score = w.Verify();
        EXPECT_EQ(+gOrmelMachInfo.overlapRows, validRows - 1);
        EXPECT_EQ(+gOrmelMachInfo.overlapsize, 17 * validRows);
        EXPECT_EQ(+gOrmelMachInfo.overlapPercent, 21);
        EXPECT_EQ(+gOrmelMachInfo.finalScore, 12);
        EXPECT_EQ(score, validRows - 1 > 90 ? 12 : 1);
    }
}

// The agreement bound of the same rule: 144 or 152 more differing pixels of
// the 2057-pixel overlap leave 81 or 80 % agreeing. The bit-image check then
// lowers the score to 5 (6 x 1.11 x 0.81) without recall, which far level 0's
// threshold still sends to the classifier; 81 % lifts the veto (5), 80 % not.
TEST_F(VerifyTest, ModelTenLiftsTheVetoAboveEightyPercentAgreement) {
    g_sensor_infor.classifier_on = 1;
    g_sensor_infor.far_level = 0;
    g_sensorModelIndex = 10;
    for (const int32_t extra : {144, 152}) {
        SCOPED_TRACE(extra);
        int32_t agree = 0;  // the overlap's agreeing pixels, counted from the scene's rule
        for (int32_t y = 0; y < 121; ++y)
            for (int32_t x = 0; x < 17; ++x) agree += ((x + y) % 8 == 0 || y * 17 + x < extra) ? 0 : 1;
        const int32_t percent = agree * 100 / 2058;
        ASSERT_EQ(percent, extra == 144 ? 81 : 80);
        WeakMatch w(17, 121, 70, 0, extra);
        EXPECT_EQ(w.Verify(), percent > 80 ? 5 : 1);
        EXPECT_EQ(+gOrmelMachInfo.uniformPercent, percent);
    }
}

// The search keeps a weak match's pairs for the multi-area stage only when
// its score is above 1: a classifier veto leaves score 1 with its six
// registered pairs (agreement 87 %), and that match is no candidate.
TEST_F(VerifyTest, AVetoedMatchIsNoMultiAreaCandidate) {
    const int64_t live = XrSafeAllocLiveBlocks();
    ASSERT_EQ(XrInitAlgorithm(), 0);
    g_sensor_infor.algo_mode = 1;
    g_sensor_infor.far_level = 15;  // threshold 8
    g_sensor_infor.adjust_match_en = 0;
    g_sensor_infor.mul_template_cross_check_en = 0;
    g_sensor_infor.multi_area_match_en = 1;
    g_sensor_infor.classifier_on = 1;
    g_sensorModelIndex = 10;
    WeakMatch w(18, 128, 70);
    ASSERT_EQ(w.Verify(), 1) << "fixture: the classifier vetoes the match";
    ASSERT_EQ(+XrMatchWork()->scratch.pairCount, 6u) << "fixture: the vetoed match keeps its pairs";
    w.e.t.featBufSize = static_cast<uint32_t>(w.e.f.size()) * kXrFeatureBytes;
    ST_OrmelEnrollTemplate& f = *gEnrolledTemplate[0];
    ASSERT_EQ(XrSubTemplateCopy(&f.subtemplates[0], &w.e.t), 0);
    f.subtemplates[0].linkIndex = 0;
    f.currentSubtemplatesNum = 1;
    f.validFlg = 1;
    gOrmelPriorityInited = 0;
    uint16_t fid = 0, upd = 0;
    float H[kXrHMatrixLen] = {};
    EXPECT_EQ(XrVerifyByTemplate(&w.s.t, &fid, &upd, H), -1);
    EXPECT_EQ(+XrMatchWork()->scratch.entryCount, 0u);
    XrReleaseAlgorithm();
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

// Enrolled bits drawn as the sample's stripes under the shift (dx, dy), so
// the two bit images agree (or disagree everywhere) inside the overlap.
void MovedStripes(Tpl& e, int32_t dx, int32_t dy, bool agree) {
    std::fill(e.bits.begin(), e.bits.end(), 0);
    for (int32_t y = 0; y < kRows; ++y) {
        for (int32_t x = 0; x < kCols; ++x) {
            const int32_t sx = x - dx, sy = y - dy;
            bool on = sx >= 0 && sy >= 0 && (((sx + 2 * sy) / 3) % 2 == 0);
            if (!agree) on = !on;
            const uint32_t i = static_cast<uint32_t>(y * kCols + x);
            if (on) e.bits[i / 64] |= uint64_t{1} << (i % 64);
        }
    }
}

// Recall after a passing bit-image check: every sample feature whose
// mapped place lies in the frame (0 <= x' < cols) within 1.5 pixels (each
// axis, strictly) of an enrolled feature whose orientation differs by at
// most 0.2 rad. Eight pairs under a shift of (3, -2) recall themselves; one
// more sample feature (orientation 0, its own descriptor) has an enrolled
// feature at its mapped place moved by (ox, oy) with orientation ori.
TEST_F(VerifyTest, RecallTolerances) {
    const struct {
        float x, ox, oy, ori;
        uint16_t score;
    } cases[] = {
        {40, 1.4f, 0, 0, 9}, {40, 1.6f, 0, 0, 8},   // x within 1.5
        {40, 0, 1.4f, 0, 9}, {40, 0, 1.6f, 0, 8},   // y within 1.5
        {40, 0, 0, 0.2f, 9}, {40, 0, 0, 0.25f, 8},  // orientation at most 0.2
        {-3, 0, 0, 0, 9},    {77, -0.1f, 0, 0, 8},  // mapped to x' = 0 (in), x' = 80 (out)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << " " << c.ox << " " << c.oy << " " << c.ori);
        Tpl s, e;
        MakePair(s, e, 8, 0.0f, 3.0f, -2.0f, 0.0f);
        s.Stripes(false);
        MovedStripes(e, 3, -2, true);
        std::mt19937 rng(99);
        ST_Feature fs{}, fe{};
        fs.x = c.x;
        fs.y = 63;
        fs.orientation = 0.0f;
        RandomDescriptor(fs, rng);
        fe.x = c.x + 3.0f + c.ox;
        fe.y = 61.0f + c.oy;
        fe.orientation = c.ori;
        RandomDescriptor(fe, rng);
        s.f.push_back(fs);
        e.f.push_back(fe);
        s.Finish(9);
        e.Finish(10);
        float H[kXrHMatrixLen] = {};
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 1), c.score);
        EXPECT_EQ(H[9], 0.0f);
    }
}

// The band edges: the checks run for minCount <= m < max(15, thr). Bit
// images that disagree everywhere give the bit check a ratio near 0, so a
// checked match scores (int)(m x 1.11 x r) = 0 and never reaches the recall;
// an unchecked one keeps m.
TEST_F(VerifyTest, ChecksBandEdgesAtFifteenTheThresholdAndMinCount) {
    const struct {
        uint8_t farLevel;  // threshold 8 at 15, 17 at 25, 5 at 12
        int pairs;
        uint8_t recallReq;
        uint16_t score;
    } cases[] = {
        {15, 14, 1, 0}, {15, 15, 1, 15},  // upper = max(15, 8) = 15
        {25, 16, 1, 0}, {25, 17, 1, 17},  // upper = max(15, 17) = 17
        {15, 6, 0, 0},  {15, 5, 0, 5},    // minCount 6 on an 80 x 128 sensor
        {12, 5, 0, 0},                    // minCount = min(6, threshold 5)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "far " << int(c.farLevel) << ", " << c.pairs << " pairs, recall "
                                          << int(c.recallReq));
        g_sensor_infor.far_level = c.farLevel;
        Tpl s, e;
        MakePair(s, e, c.pairs, 0.0f, 2.0f, 1.0f, 0.0f);
        s.Stripes(false);
        MovedStripes(e, 2, 1, false);
        float H[kXrHMatrixLen] = {};
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, c.recallReq), c.score);
        EXPECT_EQ(+gOrmelMachInfo.ransacScore, static_cast<uint32_t>(c.pairs));
    }
    // A 56 x 56 sensor needs five pairs only: five run the checks, which
    // without recall bring the score to 0.
    g_sensor_infor.far_level = 15;
    g_sensor_infor.sensor_cols = 56;
    g_sensor_infor.sensor_rows = 56;
    Tpl s, e;
    MakePair(s, e, 5, 0.0f, 2.0f, 1.0f, 0.0f);
    float H[kXrHMatrixLen] = {};
    EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 0), 0);
    EXPECT_EQ(+gOrmelMachInfo.ransacScore, 5u);
}

// Model 10 with both qualities above 80: score 0 when the overlap is above
// 60 % of the sensor and the count below 9, or above 50 % and below 8.
TEST_F(VerifyTest, ModelTenLimitsNineAndEight) {
    g_sensorModelIndex = 10;
    const struct {
        int32_t dy;  // 0: full overlap; 58: (128 - 58) / 128 = 55 %
        int pairs;
        uint8_t quality;
        uint16_t score;
    } cases[] = {
        {0, 8, 90, 0}, {0, 9, 90, 9}, {58, 7, 90, 0}, {58, 8, 90, 8}, {0, 8, 80, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "dy " << c.dy << ", " << c.pairs << " pairs, quality " << int(c.quality));
        Tpl s, e;
        MakePair(s, e, c.pairs, 0.0f, 0.0f, static_cast<float>(c.dy), 0.0f);
        s.Stripes(false);
        MovedStripes(e, 0, c.dy, true);
        s.t.templateQuality = 90;
        e.t.templateQuality = c.quality;
        float H[kXrHMatrixLen] = {};
        EXPECT_EQ(XrVerifyTwoTemplate(&s.t, &e.t, H, 0), c.score);
        const double overlap = gOrmelMachInfo.overlapsize, area = kCols * kRows;
        if (c.dy == 0) {
            EXPECT_GT(overlap, 0.6 * area);
        } else {
            EXPECT_GT(overlap, 0.5 * area);
            EXPECT_LE(overlap, 0.6 * area);
        }
    }
}

TEST(XrVerifyTransforms, ProductAndInverse) {
    auto rigid = [](float a, float dx, float dy, float* h) {
        const float v[kXrHMatrixLen] = {
            std::cos(a), -std::sin(a), dx, std::sin(a), std::cos(a), dy, 0, 0, 1, a};
        std::memcpy(h, v, sizeof v);
    };
    float a[kXrHMatrixLen], b[kXrHMatrixLen], out[kXrHMatrixLen];
    rigid(2.0f, 3.0f, -1.0f, a);
    rigid(2.0f, -5.0f, 4.0f, b);
    XrMulHMatrix(out, a, b);
    EXPECT_NEAR(out[9], 4.0 - 2 * 3.14159265358979, 1e-6);
    EXPECT_NEAR(out[0], std::cos(4.0), 1e-5);
    EXPECT_NEAR(out[3], std::sin(4.0), 1e-5);
    // Apply a, then b, to a point by hand.
    const float x = 7, y = 2;
    const float ax = a[0] * x + a[1] * y + a[2], ay = a[3] * x + a[4] * y + a[5];
    EXPECT_NEAR(out[0] * x + out[1] * y + out[2], b[0] * ax + b[1] * ay + b[2], 1e-4);
    EXPECT_NEAR(out[3] * x + out[4] * y + out[5], b[3] * ax + b[4] * ay + b[5], 1e-4);
    float inv[kXrHMatrixLen];
    XrInverseHMatrix(inv, a);
    XrMulHMatrix(out, a, inv);
    const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int k = 0; k < kXrHMatrixLen; ++k) EXPECT_NEAR(out[k], id[k], 1e-5) << k;
    out[0] = 42;
    XrMulHMatrix(out, nullptr, a);
    XrInverseHMatrix(nullptr, a);
    EXPECT_EQ(out[0], 42);
}

TEST(XrVerifyLayout, DebugRecordOffsets) {
    const struct {
        size_t got, want;
    } fields[] = {
        {offsetof(ST_OrmelMachInfo, fingerId), 3},
        {offsetof(ST_OrmelMachInfo, pointNum), 15},
        {offsetof(ST_OrmelMachInfo, matchScore), 31},
        {offsetof(ST_OrmelMachInfo, matchScoreThr), 35},
        {offsetof(ST_OrmelMachInfo, uniformSizeMaxValue), 37},
        {offsetof(ST_OrmelMachInfo, ration), 57},
        {offsetof(ST_OrmelMachInfo, H_matrix), 61},
        {offsetof(ST_OrmelMachInfo, subTempIndex), 101},
        {offsetof(ST_OrmelMachInfo, subTempNum), 581},
        {offsetof(ST_OrmelMachInfo, buffUpdateIndex), 585},
        {offsetof(ST_OrmelMachInfo, tplQuality), 607},
        {offsetof(ST_OrmelMachInfo, mismatchArea), 614},
        {offsetof(ST_OrmelMachInfo, ransacPercent), 616},
        {offsetof(ST_OrmelMachInfo, reverseFlag), 624},
        {sizeof(ST_OrmelMachInfo), 661},
    };
    for (const auto& f : fields) EXPECT_EQ(f.got, f.want);
    EXPECT_LE(sizeof(XrMatchWorkBuf), 6256u);
}

TEST_F(VerifyTest, MaskOverlapArea) {
    Tpl s, e;
    s.Finish(0);
    e.Finish(0);
    // The enrolled mask covers the left half only; a shift of 10 columns.
    std::fill(e.mask.begin(), e.mask.end(), 0);
    for (uint32_t i = 0; i < kCols * kRows; ++i)
        if (i % kCols < 40) e.mask[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    const float H[kXrHMatrixLen] = {1, 0, 10, 0, 1, 0, 0, 0, 1, 0};
    std::vector<uint8_t> cover(kCols * kRows, 0);
    uint32_t fresh = 0, overlap = 0;
    XrCalMaskOverlapArea(&e.t, &s.t, H, cover.data(), &fresh, &overlap);
    EXPECT_EQ(overlap, 30u * kRows);  // sample columns 0..29 land on enrolled 10..39
    EXPECT_EQ(fresh, 30u * kRows);
    XrCalMaskOverlapArea(&e.t, &s.t, H, cover.data(), &fresh, &overlap);
    EXPECT_EQ(fresh, 30u * kRows);  // nothing new the second time
    EXPECT_EQ(overlap, 30u * kRows);
    // A non-finite transform counts nothing.
    const float bad[kXrHMatrixLen] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    XrCalMaskOverlapArea(&e.t, &s.t, bad, cover.data(), nullptr, &overlap);
    EXPECT_EQ(overlap, 0u);
}

TEST_F(VerifyTest, ImageOverlap) {
    const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrCalImageOverlap(id), 100);
    EXPECT_EQ(XrCalImageOverlap_v1(id), 100);
    const float half[kXrHMatrixLen] = {1, 0, 40, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrCalImageOverlap(half), 50);
    const float away[kXrHMatrixLen] = {1, 0, 500, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrCalImageOverlap(away), 0);
    // The stepped form counts x in [0, cols) exactly; the rounded one counts
    // x down to -0.5 (exclusive of -1 after truncation): a shift of -0.4.
    const float nudge[kXrHMatrixLen] = {1, 0, -0.4f, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrSteppedOverlapCount(nudge, kCols, kRows), static_cast<uint32_t>((kCols - 1) * kRows));
    EXPECT_EQ(XrCalImageOverlap_v1(nudge), 100);
    // Decisions on a matching pair (identity, 16 pairs).
    Tpl s, e;
    MakePair(s, e, 16, 0.0f, 0.0f, 0.0f, 0.0f);
    s.Stripes(false);
    e.Stripes(false);
    EXPECT_EQ(XrIsGetRequiredImage(&e.t, &s.t, 100), 0);
    EXPECT_EQ(XrGetImageOverlap(&e.t, &s.t), 100);
    EXPECT_EQ(XrIsGetRequiredImage(nullptr, &s.t, 10), -1);
    Tpl other, lone;
    MakePair(other, lone, 16, 0.0f, 0.0f, 0.0f, 0.0f, 99);  // descriptors unrelated to s
    EXPECT_EQ(XrIsGetRequiredImage(&lone.t, &s.t, 10), 2);
    EXPECT_EQ(XrGetImageOverlap(&lone.t, &s.t), 0);
}

TEST_F(VerifyTest, AllocationFailuresLeakNothing) {
    g_sensor_infor.classifier_on = 1;
    g_sensorModelIndex = 10;
    Tpl s, e;
    MakePair(s, e, 10, 0.0f, 0.0f, 0.0f, 0.0f);
    s.Stripes(false);
    e.Stripes(false);
    float H[kXrHMatrixLen] = {};
    const uint16_t full = XrVerifyTwoTemplate(&s.t, &e.t, H, 0);
    ASSERT_GT(full, 0);
    // Allocation failures before the registration give 0; a failure inside a
    // registration or the classifier gives a lower or equal score.
    const int n = xrtest::WalkAllocFailures([&] { return XrVerifyTwoTemplate(&s.t, &e.t, H, 0); },
                                            [&](uint16_t r) { return r <= full; }, [](uint16_t) {});
    EXPECT_GT(n, 6);
}

}  // namespace

// The pairing's similarity search against a reference loop of the rule (a
// higher similarity moves the best to second, else a higher one than second
// replaces it; the first best keeps its index), on the AVX2 lanes and on the
// plain loop. Descriptors near one base give many equal similarities, so the
// strict comparisons and the order of the updates show; counts around the
// block of sixteen, up to the largest set of 255.
TEST(XrDescriptorBestTwo, BothPathsMatchTheRuleBitForBit) {
    std::mt19937 rng(44);
    const int32_t counts[][2] = {{1, 1},  {1, 2},   {7, 3},   {8, 5},   {9, 16},    {15, 17}, {16, 4},
                                 {17, 1}, {33, 80}, {50, 50}, {80, 80}, {255, 255}, {3, 255}};
    for (const bool wide : {true, false}) {
        g_xrAvx2Allowed = wide;
        for (const auto& c : counts) {
            for (const int flips : {0, 2, 40}) {
                const int32_t m = c[0], n = c[1];
                std::vector<ST_Feature> s, e;
                xrtest::RandomFeatureSets(rng, m, n, flips, s, e);
                std::vector<int32_t> best(m), second(m), idx(m);
                XrDescriptorBestTwo(s.data(), m, e.data(), n, best.data(), second.data(), idx.data());
                for (int32_t i = 0; i < m; ++i) {
                    int32_t rb = -1, rs = -1, ri = 0;
                    for (int32_t k = 0; k < n; ++k) {
                        int32_t diff = 0;
                        for (int w = 0; w < 8; ++w)
                            diff += __builtin_popcount(s[i].descriptor[w] ^ e[k].descriptor[w]);
                        const int32_t sim = 256 - diff;
                        if (k == 0) {
                            rb = rs = sim;
                        } else if (sim > rb) {
                            rs = rb;
                            rb = sim;
                            ri = k;
                        } else if (sim > rs) {
                            rs = sim;
                        }
                    }
                    ASSERT_EQ(best[i], rb) << "wide " << wide << " m " << m << " n " << n << " i " << i;
                    ASSERT_EQ(second[i], rs) << "wide " << wide << " m " << m << " n " << n << " i " << i;
                    ASSERT_EQ(idx[i], ri) << "wide " << wide << " m " << m << " n " << n << " i " << i;
                }
            }
        }
    }
    g_xrAvx2Allowed = true;
    int32_t b = 0, s2 = 0, i2 = 7;
    const ST_Feature one{};
    XrDescriptorBestTwo(&one, 1, &one, 0, &b, &s2, &i2);  // no enrolled features
    EXPECT_EQ(b, -1);
    EXPECT_EQ(s2, -1);
    EXPECT_EQ(i2, 0);
}

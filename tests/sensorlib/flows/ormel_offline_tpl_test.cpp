// Offline evaluation on stored sub-templates: the template written for the
// host (capacity contract), the two-template comparison with its reverse
// match, the transform overlap (worked by hand), and enrolment and
// identification from stored bytes, on the synthetic fingers at 80 x 128.
#include <cmath>
#include <cstring>
#include <limits>

#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/flows/ormel_offline_eval.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

class OfflineTplTest : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        Start(80, 128);
    }
    std::vector<uint8_t> Image(int finger, int impression) const {
        fingers::ImpressionDesc d;
        d.rows = 128;
        d.cols = 80;
        d.seed = 27;
        d.maxRotationDeg = 10;
        d.maxShift = 10;
        return fingers::Impression(finger, impression, d).pixels;
    }
    // The stored bytes of an impression's sub-template.
    std::vector<uint8_t> Tpl(int finger, int impression) const {
        std::vector<uint8_t> img = Image(finger, impression);
        std::vector<uint8_t> out(65536);
        uint32_t size = static_cast<uint32_t>(out.size());
        EXPECT_EQ(ormel_GetImageTemplate(img.data(), &size, out.data()), 0);
        out.resize(size);
        return out;
    }
    // The stored bytes of a template record without features.
    static std::vector<uint8_t> EmptyTpl() {
        ST_OrmelTemplate* t = XrCreateSubTemplate();
        std::vector<uint8_t> out(XrGetSubTplDataSize(t));
        uint32_t offset = 0;
        EXPECT_EQ(XrGetSubTplData(out.data(), &offset, t, static_cast<uint32_t>(out.size())), 0);
        XrReleaseSubTemplate(t);
        return out;
    }
    static int32_t Verify(const std::vector<uint8_t>& s, const std::vector<uint8_t>& t, uint32_t thr,
                          float* H) {
        return ormel_VerifyTwoTemplate(static_cast<uint16_t>(s.size()), s.data(),
                                       static_cast<uint16_t>(t.size()), t.data(), thr, H);
    }
    static uint16_t Count(uint8_t finger) { return gEnrolledTemplate[finger]->currentSubtemplatesNum; }
    // The matcher's scores and transforms of a stored pair in both directions,
    // on the loaded records, as the one-to-one verification's two matches see them.
    static void BothWays(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t* fwd,
                         float* fwdH, uint32_t* rev, float* revH) {
        ST_OrmelTemplate* ta = XrCreateSubTemplate();
        ST_OrmelTemplate* tb = XrCreateSubTemplate();
        const bool loaded = XrDataToOrmelTemplate(a.data(), static_cast<uint16_t>(a.size()), ta) == 0 &&
                            XrDataToOrmelTemplate(b.data(), static_cast<uint16_t>(b.size()), tb) == 0;
        if (loaded) {
            g_flowMode = 2;
            *fwd = XrVerifyTwoTemplate(ta, tb, fwdH, 1);
            *rev = XrVerifyTwoTemplate(tb, ta, revH, 1);
            g_flowMode = 0;
        }
        XrReleaseSubTemplate(ta);
        XrReleaseSubTemplate(tb);
        ASSERT_TRUE(loaded) << "both records load";
    }
};

TEST_F(OfflineTplTest, ImageTemplateHonoursTheCapacityTheHostGives) {
    std::vector<uint8_t> img = Image(1, 0);
    const std::vector<uint8_t> before = img;
    std::vector<uint8_t> out(65536, 0xAB);
    uint32_t size = static_cast<uint32_t>(out.size());
    ASSERT_EQ(ormel_GetImageTemplate(img.data(), &size, out.data()), 0);
    EXPECT_EQ(img, before);  // built on a copy
    const uint32_t need = size;
    // The written size is the stored form's: the header size word 485 first.
    EXPECT_EQ(out[0] | out[1] << 8, 485);
    EXPECT_EQ(out[need], 0xAB);
    // One byte short: refused, nothing written, the size left as given.
    std::vector<uint8_t> small(need - 1, 0xCD);
    uint32_t capacity = need - 1;
    EXPECT_EQ(ormel_GetImageTemplate(img.data(), &capacity, small.data()), -1);
    EXPECT_EQ(capacity, need - 1);
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xCD), static_cast<long>(need - 1));
    // Exactly enough: the same bytes.
    std::vector<uint8_t> exact(need);
    capacity = need;
    ASSERT_EQ(ormel_GetImageTemplate(img.data(), &capacity, exact.data()), 0);
    EXPECT_EQ(capacity, need);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), out.begin()));
}

TEST_F(OfflineTplTest, ImageTemplateRefusesNullsAFlatImageAndDisagreeingSizes) {
    std::vector<uint8_t> img = Image(1, 0), out(65536);
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(ormel_GetImageTemplate(nullptr, &size, out.data()), -1);
    EXPECT_EQ(ormel_GetImageTemplate(img.data(), nullptr, out.data()), -1);
    EXPECT_EQ(ormel_GetImageTemplate(img.data(), &size, nullptr), -1);
    std::vector<uint8_t> flat(img.size(), 128);
    EXPECT_EQ(ormel_GetImageTemplate(flat.data(), &size, out.data()), -3);
    // The record says 80 x 64 while the buffers and the matcher hold 80 x 128.
    g_ormelConfigInfo->rows = 64;
    EXPECT_EQ(ormel_GetImageTemplate(img.data(), &size, out.data()), -1);
}

TEST_F(OfflineTplTest, ThresholdZeroAcceptsAScoreOfZeroWithoutTheReverseMatch) {
    const std::vector<uint8_t> empty = EmptyTpl(), real = Tpl(1, 0);
    gOfflineMode = 0;
    gReverseMatchFlag = 0;
    EXPECT_EQ(Verify(empty, real, 0, nullptr), 0);  // score 0 >= 0
    EXPECT_EQ(gReverseMatchFlag, 0);                // a first score of 0 is not retried
    EXPECT_EQ(gOfflineMode, 1);
    EXPECT_EQ(g_flowMode, 0u);
    EXPECT_EQ(Verify(empty, real, 1, nullptr), -2);
    EXPECT_EQ(gReverseMatchFlag, 0);
}

TEST_F(OfflineTplTest, AWeakFirstScoreIsRetriedInReverseAndTheBetterOneKept) {
    const std::vector<uint8_t> a = Tpl(1, 0), b = Tpl(1, 1);
    // The two directions as the matcher gives them, on the loaded records.
    float fwdH[kXrHMatrixLen] = {}, revH[kXrHMatrixLen] = {};
    uint32_t fwd = 0, rev = 0;
    ASSERT_NO_FATAL_FAILURE(BothWays(a, b, &fwd, fwdH, &rev, revH));
    ASSERT_GT(fwd, 0u) << "two impressions of one finger share features";
    // At the forward score the first match decides; no reverse match.
    float H[kXrHMatrixLen] = {};
    gReverseMatchFlag = 0;
    EXPECT_EQ(Verify(a, b, fwd, H), 0);
    EXPECT_EQ(gReverseMatchFlag, 0);
    for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_EQ(H[i], fwdH[i]) << i;
    // One above it: the reverse match runs and decides.
    EXPECT_EQ(Verify(a, b, fwd + 1, H), rev >= fwd + 1 ? 0 : -2);
    EXPECT_EQ(gReverseMatchFlag, 1);
    float expectH[kXrHMatrixLen];
    if (rev > fwd) {
        XrInverseHMatrix(expectH, revH);
    } else {
        std::copy(fwdH, fwdH + kXrHMatrixLen, expectH);
    }
    for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_EQ(H[i], expectH[i]) << i;
}

// The reverse match replaces the forward score only when higher: a pair
// scoring the same in both directions, with transforms that differ, keeps
// the forward transform. The fixture is the first such pair of impressions
// 0 to 4 of finger 1 (the sample's rows below 32 or 24 made blank, the
// enrolled one's below 32, when not whole).
TEST_F(OfflineTplTest, AnEqualReverseScoreKeepsTheForwardTransform) {
    auto tplOf = [&](int imp, int keep) {
        std::vector<uint8_t> img = Image(1, imp);
        for (size_t i = static_cast<size_t>(keep) * 80; i < img.size(); ++i) img[i] = 255;
        std::vector<uint8_t> out(65536);
        uint32_t size = static_cast<uint32_t>(out.size());
        if (ormel_GetImageTemplate(img.data(), &size, out.data()) != 0) return std::vector<uint8_t>{};
        out.resize(size);
        return out;
    };
    bool tie = false;
    for (int keep : {128, 32, 24}) {
        for (int i = 0; i < 5 && !tie; ++i) {
            for (int j = 0; j < 5 && !tie; ++j) {
                if (i == j) continue;
                const std::vector<uint8_t> a = tplOf(i, keep), b = tplOf(j, keep == 128 ? 128 : 32);
                if (a.empty() || b.empty()) continue;
                ST_OrmelTemplate* ta = XrCreateSubTemplate();
                ST_OrmelTemplate* tb = XrCreateSubTemplate();
                ASSERT_EQ(XrDataToOrmelTemplate(a.data(), static_cast<uint16_t>(a.size()), ta), 0);
                ASSERT_EQ(XrDataToOrmelTemplate(b.data(), static_cast<uint16_t>(b.size()), tb), 0);
                float fH[kXrHMatrixLen] = {}, rH[kXrHMatrixLen] = {}, inv[kXrHMatrixLen];
                g_flowMode = 2;
                const uint32_t fwd = XrVerifyTwoTemplate(ta, tb, fH, 1);
                const uint32_t rev = XrVerifyTwoTemplate(tb, ta, rH, 1);
                g_flowMode = 0;
                XrReleaseSubTemplate(ta);
                XrReleaseSubTemplate(tb);
                XrInverseHMatrix(inv, rH);
                if (fwd == 0 || fwd != rev || std::memcmp(fH, inv, sizeof fH) == 0) continue;
                tie = true;
                SCOPED_TRACE(::testing::Message() << i << " " << j << " " << keep);
                float H[kXrHMatrixLen] = {};
                EXPECT_EQ(Verify(a, b, fwd + 1, H), -2);
                EXPECT_EQ(gReverseMatchFlag, 1);
                for (int k = 0; k < kXrHMatrixLen; ++k) EXPECT_EQ(H[k], fH[k]) << k;
            }
        }
    }
    EXPECT_TRUE(tie) << "fixture: a pair scoring the same both ways";
}

// A forward score of exactly 1 is retried in reverse like any other weak
// score. Hand-made pair: the sample's features 0..15 re-appear in the
// enrolled template 12 columns to the left, and eight more enrolled features
// repeat the descriptors of sample features 8..15 but for one bit. Forward,
// those eight sample features have two enrolled candidates one bit apart
// and are not paired: at most 8 pairs, and a bit image agreeing on about a quarter
// of the overlap brings the score down to 1. Reverse, each of the 16
// enrolled copies has one clear candidate: 15 or 16 pairs, at or above 15,
// kept as the score without the bit-image check.
TEST_F(OfflineTplTest, AForwardScoreOfOneIsRetriedInReverse) {
    auto stored = [](const std::vector<ST_Feature>& f, bool allOnes) {
        ST_OrmelTemplate* t = XrCreateSubTemplate();
        t->featureSetNum = 2;
        t->nFeatureNum[0] = static_cast<uint8_t>(f.size());
        t->nFeatureNum[1] = 0;
        t->featBufSize = static_cast<uint32_t>(f.size() * sizeof(ST_Feature));
        t->pTemplateFeature = static_cast<ST_Feature*>(XrSafeAlloc(t->featBufSize));
        std::memcpy(t->pTemplateFeature, f.data(), t->featBufSize);
        std::memset(t->templatePixValid, 0xFF, t->maskBufSize);
        // Ones everywhere, or ones in the top quarter only.
        uint8_t* bits = reinterpret_cast<uint8_t*>(t->templateBinDiscr);
        for (uint32_t i = 0; i < t->binBufSize; ++i) bits[i] = allOnes || i < t->binBufSize / 4 ? 0xFF : 0x00;
        t->templateQuality = 60;
        std::vector<uint8_t> out(XrGetSubTplDataSize(t));
        uint32_t offset = 0;
        EXPECT_EQ(XrGetSubTplData(out.data(), &offset, t, static_cast<uint32_t>(out.size())), 0);
        XrReleaseSubTemplate(t);
        return out;
    };
    std::vector<ST_Feature> sampleF(16), enrolledF;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int i = 0; i < 16; ++i) {
        ST_Feature& f = sampleF[static_cast<size_t>(i)];
        f.x = static_cast<float>(16 + (i % 4) * 16);
        f.y = static_cast<float>(10 + (i / 4) * 30 + (i % 4) * 3);
        f.orientation = 0.5f;
        for (uint32_t& w : f.descriptor) w = next();
        ST_Feature e = f;
        e.x -= 12.0f;
        enrolledF.push_back(e);
    }
    for (int i = 8; i < 16; ++i) {
        ST_Feature d = enrolledF[static_cast<size_t>(i)];
        d.descriptor[0] ^= 1u;
        d.x = static_cast<float>(70 - i * 3);
        d.y = static_cast<float>(120 - i * 2);
        enrolledF.push_back(d);
    }
    const std::vector<uint8_t> a = stored(sampleF, true), b = stored(enrolledF, false);
    float fwdH[kXrHMatrixLen] = {}, revH[kXrHMatrixLen] = {};
    uint32_t fwd = 0, rev = 0;
    ASSERT_NO_FATAL_FAILURE(BothWays(a, b, &fwd, fwdH, &rev, revH));
    ASSERT_EQ(fwd, 1u) << "fixture: a forward score of exactly 1";
    ASSERT_GE(rev, 15u) << "fixture: a reverse score of at least 15";
    // At threshold 1 the forward score decides; at 10 the reverse one does,
    // with its transform turned back into the sample's direction.
    float H[kXrHMatrixLen] = {};
    gReverseMatchFlag = 0;
    EXPECT_EQ(Verify(a, b, 1, H), 0);
    EXPECT_EQ(gReverseMatchFlag, 0);
    EXPECT_EQ(Verify(a, b, 10, H), 0);
    EXPECT_EQ(gReverseMatchFlag, 1);
    float expectH[kXrHMatrixLen];
    XrInverseHMatrix(expectH, revH);
    for (int i = 0; i < kXrHMatrixLen; ++i) EXPECT_EQ(H[i], expectH[i]) << i;
}

TEST_F(OfflineTplTest, UnreadableDataIsNamedBySide) {
    const std::vector<uint8_t> real = Tpl(1, 0);
    std::vector<uint8_t> bad = real;
    bad[0] = 0xE4;  // header size word 484
    std::vector<uint8_t> cut(real.begin(), real.end() - 1);
    EXPECT_EQ(Verify(bad, real, 0, nullptr), -3);
    EXPECT_EQ(Verify(real, bad, 0, nullptr), -4);
    EXPECT_EQ(Verify(cut, real, 0, nullptr), -3);  // the size given bounds the read
    EXPECT_EQ(Verify(real, cut, 0, nullptr), -4);
    // A feature orientation far outside -pi .. pi, and a NaN position: the
    // matcher would turn them into integers, so the data are unreadable.
    for (const float v : {-6.47e34f, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<uint8_t> odd = real;
        std::memcpy(odd.data() + 489 + (std::isnan(v) ? 0 : 8), &v, 4);
        EXPECT_EQ(Verify(odd, real, 0, nullptr), -3);
        EXPECT_EQ(Verify(real, odd, 0, nullptr), -4);
        uint8_t finger = 0, update = 0;
        EXPECT_EQ(ormel_IdentifyFrrFarByTpl(&finger, &update, static_cast<uint16_t>(odd.size()), odd.data()),
                  -1);
        EXPECT_EQ(ormel_EnrollFrrFarByTpl(0, 0, odd.data(), static_cast<uint16_t>(odd.size())), -1);
    }
    EXPECT_EQ(ormel_VerifyTwoTemplate(10, nullptr, 10, real.data(), 0, nullptr), -1);
    EXPECT_EQ(ormel_VerifyTwoTemplate(10, real.data(), 10, nullptr, 0, nullptr), -1);
}

TEST(TransformOverlap, HandWorkedGrids) {
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    const float halfWidth[6] = {1, 0, 40, 0, 1, 0};
    const float roundsDown[6] = {1, 0, 0.49f, 0, 1, 0};  // x + 0.99 truncates to x
    const float roundsUp[6] = {1, 0, 0.5f, 0, 1, 0};     // x + 1: the last column leaves
    const float allOut[6] = {1, 0, 0, 0, 1, -128};       // every row above the grid
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float notFinite[6] = {nan, 0, 0, 0, 1, 0};
    struct Case {
        uint16_t rows, cols;
        const float* M;
        uint32_t percent;
    };
    const Case cases[] = {
        {128, 80, identity, 100}, {128, 80, halfWidth, 50}, {2, 4, roundsDown, 100}, {2, 4, roundsUp, 75},
        {128, 80, allOut, 0},     {0, 80, identity, 0},     {128, 0, identity, 0},   {128, 80, nullptr, 0},
        {3, 3, notFinite, 0},     {1, 3, halfWidth, 0},  // x' = x + 40: every point leaves a 3-wide grid
    };
    for (const Case& c : cases)
        EXPECT_EQ(ormel_GetTransformOverlap(c.rows, c.cols, c.M), c.percent) << c.rows << "x" << c.cols;
    const float transpose[6] = {0, 1, 0, 1, 0, 0};
    EXPECT_EQ(ormel_GetTransformOverlap(3, 3, transpose), 100u);
    const float shiftOne[6] = {1, 0, 2, 0, 1, 0};               // 1 x 3: only x = 0 stays (x' = 2)
    EXPECT_EQ(ormel_GetTransformOverlap(1, 3, shiftOne), 33u);  // 100 / 3 in integer division
}

// Truncation toward zero takes a point that lands between -1 and 0 to 0, so
// it counts; one that lands on -1 does not. Shifts of -1.4 and -1.5 put
// x = 0 (or y = 0) at -0.9 and -1.0; every other point stays inside.
TEST(TransformOverlap, PointsBetweenMinusOneAndZeroCount) {
    const float leftIn[6] = {1, 0, -1.4f, 0, 1, 0};
    const float leftOut[6] = {1, 0, -1.5f, 0, 1, 0};
    const float upIn[6] = {1, 0, 0, 0, 1, -1.4f};
    const float upOut[6] = {1, 0, 0, 0, 1, -1.5f};
    struct Case {
        uint16_t rows, cols;
        const float* M;
        uint32_t percent;
    } cases[] = {
        {1, 4, leftIn, 100}, {1, 4, leftOut, 75}, {4, 1, upIn, 100},
        {4, 1, upOut, 75},   {2, 2, leftIn, 100}, {2, 2, upOut, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ormel_GetTransformOverlap(c.rows, c.cols, c.M), c.percent) << c.rows << "x" << c.cols;
}

TEST_F(OfflineTplTest, EnrolFromStoredBytesByCause) {
    g_ormelConfigInfo->enroll_tips_en = 0;
    g_ormelConfigInfo->duplicate_check_en = 0;
    const std::vector<uint8_t> t0 = Tpl(1, 0), t1 = Tpl(1, 1);
    gOfflineMode = 0;
    ASSERT_EQ(ormel_EnrollFrrFarByTpl(1, 0, t0.data(), static_cast<uint16_t>(t0.size())), 0);
    EXPECT_EQ(Count(1), 1);
    EXPECT_EQ(gOfflineMode, 1);
    EXPECT_EQ(g_flowMode, 0u);
    // Unreadable data: -1, the finger as it was.
    std::vector<uint8_t> bad = t1;
    bad[0] = 0xE4;
    EXPECT_EQ(ormel_EnrollFrrFarByTpl(1, 1, bad.data(), static_cast<uint16_t>(bad.size())), -1);
    EXPECT_EQ(ormel_EnrollFrrFarByTpl(1, 1, nullptr, 100), -1);
    EXPECT_EQ(ormel_EnrollFrrFarByTpl(1, 1, t1.data(), static_cast<uint16_t>(t1.size() - 1)), -1);
    EXPECT_EQ(Count(1), 1);
    // An index other than the finger's count: the enrolment refuses it.
    EXPECT_EQ(ormel_EnrollFrrFarByTpl(1, 5, t1.data(), static_cast<uint16_t>(t1.size())), -2);
    EXPECT_EQ(Count(1), 1);
    // The same template again as the next touch adds nothing: the tips check refuses.
    g_ormelConfigInfo->enroll_tips_en = 1;
    EXPECT_EQ(ormel_EnrollFrrFarByTpl(1, 1, t0.data(), static_cast<uint16_t>(t0.size())), -6);
    EXPECT_EQ(Count(1), 1);
    // With the duplicate check, the same finger enrolled as finger 2 matches
    // finger 1 once that is marked valid.
    ASSERT_EQ(XrSetTplValidFlag(1), 0);
    g_ormelConfigInfo->enroll_tips_en = 0;
    g_ormelConfigInfo->duplicate_check_en = 1;
    EXPECT_EQ(ormel_EnrollFrrFarByTpl(2, 0, t0.data(), static_cast<uint16_t>(t0.size())), -7);
    EXPECT_EQ(Count(2), 0);
}

TEST_F(OfflineTplTest, IdentifyFromStoredBytesByCause) {
    g_ormelConfigInfo->enroll_tips_en = 0;
    const std::vector<uint8_t> t0 = Tpl(1, 0);
    ASSERT_EQ(ormel_EnrollFrrFarByTpl(3, 0, t0.data(), static_cast<uint16_t>(t0.size())), 0);
    ASSERT_EQ(XrSetTplValidFlag(3), 0);
    uint8_t finger = 0, update = 9;
    // The enrolled bytes themselves match finger 3.
    EXPECT_EQ(ormel_IdentifyFrrFarByTpl(&finger, &update, static_cast<uint16_t>(t0.size()), t0.data()), 0);
    EXPECT_EQ(finger, 3);
    // A header size word other than 485: -1, the finger id left at 255.
    std::vector<uint8_t> bad = t0;
    bad[0] = 0xE6;  // 486
    finger = 7;
    EXPECT_EQ(ormel_IdentifyFrrFarByTpl(&finger, &update, static_cast<uint16_t>(bad.size()), bad.data()), -1);
    EXPECT_EQ(finger, 255);
    EXPECT_EQ(update, 0);
    // Another finger: no match, 255.
    const std::vector<uint8_t> other = Tpl(6, 0);
    EXPECT_EQ(ormel_IdentifyFrrFarByTpl(&finger, &update, static_cast<uint16_t>(other.size()), other.data()),
              -2);
    EXPECT_EQ(finger, 255);
    EXPECT_EQ(g_flowMode, 0u);
    EXPECT_EQ(ormel_IdentifyFrrFarByTpl(nullptr, &update, 10, t0.data()), -1);
    EXPECT_EQ(ormel_IdentifyFrrFarByTpl(&finger, nullptr, 10, t0.data()), -1);
    EXPECT_EQ(ormel_IdentifyFrrFarByTpl(&finger, &update, 10, nullptr), -1);
}

}  // namespace
}  // namespace xrtest

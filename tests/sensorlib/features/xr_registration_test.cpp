// Tests of point-pair registration: the four searches on hand-made pair sets
// (too few pairs, identity, a quarter turn with a shift, the second seed, a
// seed dropped by its own inlier rule, collinear points), random rigid motions
// with outliers against the motion that made them, the least-squares estimate
// and the polynomial arctangent, and allocation failures walked through every
// search; the AVX2 stages of the float searches against their plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/features/xr_registration.h"
#include "sensorlib/imagecore/xr_simd.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using FloatSearch = uint16_t (*)(const XrMatchPoint*, const XrMatchPoint*, uint16_t, float*, uint16_t*);

struct FloatSearchCase {
    const char* name;
    FloatSearch fn;
};

const FloatSearchCase kFloatSearches[] = {
    {"XrRansacNewAngle", &XrRansacNewAngle},
    {"XrRansacNewSide", &XrRansacNewSide},
    {"XrRansacNewSideL1", &XrRansacNewSideL1},
};

XrMatchPoint MP(float x, float y) { return XrMatchPoint{x, y, 0.0f, 0}; }

// Eight points spread over an 80 x 128 frame.
const float kSpread[8][2] = {{5, 7}, {70, 10}, {40, 60}, {12, 110}, {66, 120}, {30, 30}, {55, 85}, {20, 75}};

// Reference = test turned by a quarter (x, y -> -y, x), then shifted by (10, -4).
XrMatchPoint QuarterTurn(const XrMatchPoint& t) { return MP(-t.y + 10.0f, t.x - 4.0f); }

TEST(XrRegistration, TooFewPairsOrMissingSetsFindNothing) {
    xrtest::LogCapture log;
    XrPoint16 r[3] = {{0, 0}, {10, 0}, {0, 10}};
    float h[kXrHMatrixLen] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    uint16_t idx[3] = {9, 9, 9};
    EXPECT_EQ(XrRansacNew(r, r, 2, h, idx), 0);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrRansacNew...setLength < 3"));
    // Three pairs agree perfectly but a success needs five supporters.
    EXPECT_EQ(XrRansacNew(r, r, 3, h, idx), 0);
    EXPECT_EQ(XrRansacNew(nullptr, r, 3, h, idx), 0);
    EXPECT_TRUE(log.Has("XrRansacNew...(refSet == NULL) || (testSet == NULL)"));
    EXPECT_EQ(h[0], 7.0f);
    EXPECT_EQ(idx[0], 9);
    XrMatchPoint m[3] = {MP(0, 0), MP(10, 0), MP(0, 10)};
    for (const auto& c : kFloatSearches) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(m, m, 2, nullptr, idx), 0);
        EXPECT_EQ(c.fn(m, m, 3, nullptr, idx), 0);
        EXPECT_EQ(c.fn(m, nullptr, 3, nullptr, idx), 0);
    }
}

TEST(XrRegistration, IdentitySetsGiveTheIdentityWithEveryPair) {
    XrPoint16 p[8];
    XrMatchPoint m[8];
    for (int i = 0; i < 8; ++i) {
        p[i] = {static_cast<int16_t>(kSpread[i][0]), static_cast<int16_t>(kSpread[i][1])};
        m[i] = MP(kSpread[i][0], kSpread[i][1]);
    }
    float h[kXrHMatrixLen] = {};
    uint16_t idx[8] = {};
    ASSERT_EQ(XrRansacNew(p, p, 8, h, idx), 8);
    const float id[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int k = 0; k < kXrHMatrixLen; ++k) EXPECT_NEAR(h[k], id[k], 1e-5) << k;
    // Every importance is 8: the first pair is the seed and comes last.
    const uint16_t order[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_TRUE(std::equal(idx, idx + 8, order));
    for (const auto& c : kFloatSearches) {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(gRansacHMatrix), std::end(gRansacHMatrix), 5.0f);
        std::fill(idx, idx + 8, 0);
        ASSERT_EQ(c.fn(m, m, 8, nullptr, idx), 8);
        for (int k = 0; k < kXrHMatrixLen; ++k) EXPECT_NEAR(gRansacHMatrix[k], id[k], 1e-5) << k;
        EXPECT_TRUE(std::equal(idx, idx + 8, order));
    }
}

TEST(XrRegistration, QuarterTurnWithShift) {
    XrPoint16 rt[8], tt[8];
    XrMatchPoint rm[8], tm[8];
    for (int i = 0; i < 8; ++i) {
        tm[i] = MP(kSpread[i][0], kSpread[i][1]);
        rm[i] = QuarterTurn(tm[i]);
        tt[i] = {static_cast<int16_t>(tm[i].x), static_cast<int16_t>(tm[i].y)};
        rt[i] = {static_cast<int16_t>(rm[i].x), static_cast<int16_t>(rm[i].y)};
    }
    float h[kXrHMatrixLen] = {};
    ASSERT_EQ(XrRansacNew(rt, tt, 8, h, nullptr), 8);
    EXPECT_NEAR(h[9], kPi / 2, 1e-4);
    EXPECT_NEAR(h[2], 10.0, 0.05);
    EXPECT_NEAR(h[5], -4.0, 0.05);
    EXPECT_NEAR(h[0], 0.0, 1e-4);
    EXPECT_NEAR(h[1], -1.0, 1e-4);
    EXPECT_NEAR(h[3], 1.0, 1e-4);
    for (const auto& c : kFloatSearches) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.fn(rm, tm, 8, nullptr, nullptr), 8);
        EXPECT_NEAR(gRansacHMatrix[9], kPi / 2, 1e-4);
        EXPECT_NEAR(gRansacHMatrix[2], 10.0, 0.05);
        EXPECT_NEAR(gRansacHMatrix[5], -4.0, 0.05);
    }
}

// Pair 0 agrees in distance with seven ring pairs whose partners are
// scrambled around it, so it has the highest importance but no candidate of
// importance above 4; six shifted pairs far away form the second seed's list.
TEST(XrRegistration, SecondSeedGivesTheResultWhenTheBestFails) {
    std::vector<XrMatchPoint> ref, test;
    ref.push_back(MP(40, 60));
    test.push_back(MP(40, 60));
    for (int i = 0; i < 7; ++i) {
        const double ar = 2 * kPi * i / 7, at = 2 * kPi * ((3 * i) % 7) / 7;
        ref.push_back(
            MP(static_cast<float>(40 + 20 * std::cos(ar)), static_cast<float>(60 + 20 * std::sin(ar))));
        test.push_back(
            MP(static_cast<float>(40 + 20 * std::cos(at)), static_cast<float>(60 + 20 * std::sin(at))));
    }
    const float far[6][2] = {{100, 10}, {130, 15}, {110, 40}, {140, 45}, {120, 70}, {150, 5}};
    for (const auto& f : far) {
        test.push_back(MP(f[0], f[1]));
        ref.push_back(MP(f[0] + 25.0f, f[1]));
    }
    const uint16_t n = static_cast<uint16_t>(ref.size());
    std::vector<XrPoint16> ri, ti;
    for (uint16_t i = 0; i < n; ++i) {
        ri.push_back(
            {static_cast<int16_t>(std::lround(ref[i].x)), static_cast<int16_t>(std::lround(ref[i].y))});
        ti.push_back(
            {static_cast<int16_t>(std::lround(test[i].x)), static_cast<int16_t>(std::lround(test[i].y))});
    }
    const uint16_t expect[6] = {9, 10, 11, 12, 13, 8};  // the far group, its first pair as seed last
    uint16_t idx[32] = {};
    float h[kXrHMatrixLen] = {};
    ASSERT_EQ(XrRansacNew(ri.data(), ti.data(), n, h, idx), 6);
    EXPECT_TRUE(std::equal(expect, expect + 6, idx));
    EXPECT_NEAR(h[2], 25.0, 0.05);
    for (const auto& c : kFloatSearches) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.fn(ref.data(), test.data(), n, nullptr, idx), 6);
        EXPECT_TRUE(std::equal(expect, expect + 6, idx));
        EXPECT_NEAR(gRansacHMatrix[2], 25.0, 1e-3);
        EXPECT_NEAR(gRansacHMatrix[9], 0.0, 1e-5);
    }
}

// The first pair (the best seed, all importances being equal) is 1.5 pixels
// off: close enough for every distance test, too far for the inlier rules of
// the Side search. Its own consensus keeps the seven others, but the seed is
// dropped, so that seed fails and the second seed's result (without pair 0,
// pair 1 last) is returned.
TEST(XrRegistration, SeedDroppedByItsInlierRuleFailsTheSeed) {
    XrMatchPoint ref[8], test[8];
    for (int i = 0; i < 8; ++i) {
        test[i] = MP(kSpread[i][0], kSpread[i][1]);
        ref[i] = QuarterTurn(test[i]);
    }
    ref[0].x += 1.5f;
    uint16_t idx[8] = {};
    ASSERT_EQ(XrRansacNewSide(ref, test, 8, nullptr, idx), 7);
    const uint16_t expect[7] = {2, 3, 4, 5, 6, 7, 1};
    EXPECT_TRUE(std::equal(expect, expect + 7, idx));
}

TEST(XrRegistration, CollinearPointsAreAngleConsistent) {
    EXPECT_EQ(XrVertexAngle({0, 0}, {-5, 0}, {7, 0}), 180.0f);
    EXPECT_EQ(XrVertexAngle({0, 0}, {5, 0}, {7, 0}), 0.0f);
    EXPECT_EQ(XrVertexAngle({0, 0}, {0, 0}, {7, 0}), 90.0f);  // zero vector: denominator 1, cosine 0
    XrMatchPoint ref[7], test[7];
    for (int i = 0; i < 7; ++i) {
        test[i] = MP(static_cast<float>(10 + 9 * i), static_cast<float>(20 + 6 * i));
        ref[i] = MP(test[i].x + 3.0f, test[i].y - 2.0f);
    }
    uint16_t idx[7] = {};
    EXPECT_EQ(XrRansacNewAngle(ref, test, 7, nullptr, idx), 7);
    EXPECT_NEAR(gRansacHMatrix[2], 3.0, 1e-3);
    EXPECT_NEAR(gRansacHMatrix[5], -2.0, 1e-3);
}

// Random rigid motions of 24 inliers (small noise) among 12 outliers, test
// points at least 10 pixels apart (so that the noise moves no angle at a seed
// by 3 degrees), each outlier agreeing in distance with no other pair (an
// outlier that agrees with several inliers can lawfully join a consensus and
// bend its first estimate): the motion comes back within 0.01 rad and 0.5
// pixel and the index list is exactly the inliers.
TEST(XrRegistration, RandomRigidMotionsWithOutliers) {
    std::mt19937 rng(20261227);
    std::uniform_real_distribution<float> ux(0.0f, 80.0f), uy(0.0f, 128.0f), ua(-0.6f, 0.6f),
        ut(-15.0f, 15.0f), noise(-0.1f, 0.1f);
    for (int trial = 0; trial < 60; ++trial) {
        const float th = ua(rng), tx = ut(rng), ty = ut(rng);
        const float c = std::cos(th), s = std::sin(th);
        const int n36 = 36;
        std::vector<XrMatchPoint> ref, test;
        std::vector<XrPoint16> ri, ti;
        std::vector<bool> inlier;
        for (int i = 0; i < n36; ++i) {
            XrMatchPoint t;
            bool spaced = false;
            while (!spaced) {
                t = MP(std::round(ux(rng)), std::round(uy(rng)));
                spaced = std::all_of(test.begin(), test.end(), [&](const XrMatchPoint& q) {
                    return std::hypot(q.x - t.x, q.y - t.y) >= 10.0f;
                });
            }
            test.push_back(t);
            inlier.push_back(i % 3 != 2);
            ref.push_back(MP(c * t.x - s * t.y + tx + noise(rng), s * t.x + c * t.y + ty + noise(rng)));
        }
        for (int i = 0; i < n36; ++i) {
            if (inlier[i]) continue;
            bool agrees = true;
            while (agrees) {
                ref[i] = MP(std::round(ux(rng)), std::round(uy(rng)));
                agrees = false;
                for (int j = 0; j < n36 && !agrees; ++j) {
                    if (j == i || (!inlier[j] && j > i)) continue;
                    const float dr = std::hypot(ref[i].x - ref[j].x, ref[i].y - ref[j].y);
                    const float dt = std::hypot(test[i].x - test[j].x, test[i].y - test[j].y);
                    agrees = std::fabs(dr - dt) < 2.5f;
                }
            }
        }
        for (int i = 0; i < n36; ++i) {
            ri.push_back(
                {static_cast<int16_t>(std::lround(ref[i].x)), static_cast<int16_t>(std::lround(ref[i].y))});
            ti.push_back({static_cast<int16_t>(test[i].x), static_cast<int16_t>(test[i].y)});
        }
        std::set<uint16_t> want;
        for (uint16_t i = 0; i < inlier.size(); ++i)
            if (inlier[i]) want.insert(i);
        const uint16_t n = static_cast<uint16_t>(ref.size());
        std::vector<uint16_t> idx(n);
        for (const auto& cs : kFloatSearches) {
            SCOPED_TRACE(::testing::Message() << cs.name << " trial " << trial);
            const uint16_t m = cs.fn(ref.data(), test.data(), n, nullptr, idx.data());
            ASSERT_EQ(m, want.size());
            EXPECT_EQ(std::set<uint16_t>(idx.begin(), idx.begin() + m), want);
            EXPECT_NEAR(gRansacHMatrix[9], th, 0.01);
            EXPECT_NEAR(gRansacHMatrix[2], tx, 0.5);
            EXPECT_NEAR(gRansacHMatrix[5], ty, 0.5);
        }
        // Integer pairs carry up to 0.7 pixel of rounding besides the noise:
        // every pair found supports the motion, and the motion holds.
        float h[kXrHMatrixLen] = {};
        SCOPED_TRACE(::testing::Message() << "XrRansacNew trial " << trial);
        const uint16_t m = XrRansacNew(ri.data(), ti.data(), n, h, idx.data());
        ASSERT_GE(m, 5);
        for (uint16_t k = 0; k < m; ++k) EXPECT_TRUE(want.count(idx[k])) << idx[k];
        EXPECT_NEAR(h[9], th, 0.01);
        EXPECT_NEAR(h[2], tx, 0.5);
        EXPECT_NEAR(h[5], ty, 0.5);
    }
}

// The inlier rule near its bound: forty pairs in place on a grid and one pair
// at the grid's centre moved by d along one axis. The fitted motion moves by
// at most d / 41, so the moved pair misses it by between 0.975 d and d.
// Angle and Side keep a pair within 1.2 on each axis, SideL1 within 2.5 in
// the sum of both.
TEST(XrRegistration, InlierToleranceNearItsBound) {
    struct Case {
        const char* name;
        FloatSearch fn;
        bool alongY;
        float d;
        uint16_t want;
    } cases[] = {
        {"Angle x 1.17", &XrRansacNewAngle, false, 1.17f, 41},
        {"Angle x 1.26", &XrRansacNewAngle, false, 1.26f, 40},
        {"Angle y 1.17", &XrRansacNewAngle, true, 1.17f, 41},
        {"Angle y 1.26", &XrRansacNewAngle, true, 1.26f, 40},
        {"Side x 1.17", &XrRansacNewSide, false, 1.17f, 41},
        {"Side x 1.26", &XrRansacNewSide, false, 1.26f, 40},
        {"Side y 1.17", &XrRansacNewSide, true, 1.17f, 41},
        {"Side y 1.26", &XrRansacNewSide, true, 1.26f, 40},
        {"L1 x 2.43", &XrRansacNewSideL1, false, 2.43f, 41},
        {"L1 x 2.58", &XrRansacNewSideL1, false, 2.58f, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<XrMatchPoint> ref, test;
        for (int gy = 0; gy < 8; ++gy) {
            for (int gx = 0; gx < 5; ++gx) {
                const XrMatchPoint p = MP(8.0f + 16.0f * gx, 8.0f + 16.0f * gy + (gx % 2) * 3.0f);
                ref.push_back(p);
                test.push_back(p);
            }
        }
        ref.push_back(MP(40, 67));
        test.push_back(c.alongY ? MP(40, 67 + c.d) : MP(40 + c.d, 67));
        std::vector<uint16_t> idx(ref.size());
        EXPECT_EQ(c.fn(ref.data(), test.data(), static_cast<uint16_t>(ref.size()), nullptr, idx.data()),
                  c.want);
    }
}

TEST(XrRegistration, EstimateChecksItsArgumentsAndWritesNothingOnFailure) {
    xrtest::LogCapture log;
    const XrPoint16 r[2] = {{1, 2}, {3, 4}};
    const uint16_t idx[2] = {0, 1};
    float dx = 9, dy = 9, th = 9;
    XrEstimateRotParms(&dx, nullptr, &th, r, r, idx, 2);
    EXPECT_TRUE(log.Has("XrEstimateRotParms...(dx == NULL) || (dy == NULL) || (dtheta == NULL)"));
    XrEstimateRotParms(&dx, &dy, &th, r, r, idx, 0);
    EXPECT_TRUE(log.Has("(consensusSetIndex == NULL) || (consensusSetNums == 0)"));
    XrEstimateRotParms(&dx, &dy, &th, r, nullptr, idx, 2);
    EXPECT_TRUE(log.Has("XrEstimateRotParms...(refSet == NULL) || (testSet == NULL)"));
    EXPECT_EQ(dx, 9);
    EXPECT_EQ(dy, 9);
    EXPECT_EQ(th, 9);
    // A pure shift of two pairs: theta 0 and the mean offset.
    const XrPoint16 t[2] = {{0, 0}, {2, 2}};
    XrEstimateRotParms(&dx, &dy, &th, r, t, idx, 2);
    EXPECT_EQ(th, 0.0f);
    EXPECT_FLOAT_EQ(dx, 1.0f);
    EXPECT_FLOAT_EQ(dy, 2.0f);
}

// Three hundred pairs on a 128-pixel frame: n times the sum of products passes
// 2^31, which a 32-bit sum would wrap.
TEST(XrRegistration, EstimateOfManyLargeIntegerPairs) {
    std::vector<XrPoint16> r, t;
    std::vector<uint16_t> idx;
    for (int i = 0; i < 300; ++i) {
        const int16_t x = static_cast<int16_t>(100 + i % 28), y = static_cast<int16_t>(100 + (i * 7) % 28);
        t.push_back({x, y});
        r.push_back({static_cast<int16_t>(-y + 250), static_cast<int16_t>(x - 3)});  // quarter turn
        idx.push_back(static_cast<uint16_t>(i));
    }
    float dx = 0, dy = 0, th = 0;
    XrEstimateRotParms(&dx, &dy, &th, r.data(), t.data(), idx.data(), 300);
    EXPECT_NEAR(th, kPi / 2, 1e-5);
    EXPECT_NEAR(dx, 250.0, 0.01);
    EXPECT_NEAR(dy, -3.0, 0.01);
}

TEST(XrRegistration, FastAtan2) {
    EXPECT_EQ(XrFastAtan2(1.0f, 1.0f), static_cast<float>(kPi / 4));
    EXPECT_EQ(XrFastAtan2(-1.0f, 0.0f), -static_cast<float>(kPi));
    EXPECT_EQ(XrFastAtan2(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(XrFastAtan2(1e-11f, -1e-11f), 0.0f);
    EXPECT_EQ(XrFastAtan2(2.0f, -2.0f), -static_cast<float>(kPi / 4));
    EXPECT_EQ(XrFastAtan2(-3.0f, 3.0f), static_cast<float>(3 * kPi / 4));
    EXPECT_EQ(XrFastAtan2(-3.0f, -3.0f), -static_cast<float>(3 * kPi / 4));
    EXPECT_EQ(XrFastAtan2(5.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(XrFastAtan2(0.0f, 5.0f), static_cast<float>(kPi / 2));
    // The degree-9 polynomial stays within 0.0051 rad of the true angle.
    for (int i = 0; i < 720; ++i) {
        const double a = -kPi + (i + 0.5) * kPi / 360;
        const float x = static_cast<float>(std::cos(a)), y = static_cast<float>(std::sin(a));
        EXPECT_NEAR(XrFastAtan2(x, y), std::atan2(y, x), 0.0051) << a;
    }
}

TEST(XrRegistration, SmallHelpers) {
    const struct {
        float v;
        int32_t floor, ceil;
    } rounding[] = {{2.5f, 2, 3}, {-2.5f, -3, -2}, {2.0f, 2, 2}, {-0.2f, -1, 0}, {0.7f, 0, 1}};
    for (const auto& c : rounding) {
        EXPECT_EQ(XrFloorToInt(c.v), c.floor) << c.v;
        EXPECT_EQ(XrCeilToInt(c.v), c.ceil) << c.v;
    }
    EXPECT_EQ(XrSinSign(0.0f), 1);
    EXPECT_EQ(XrSinSign(4.0f), -1);
    EXPECT_EQ(XrSinSign(-1.0f), -1);
    EXPECT_EQ(XrCosSign(2.0f), -1);
    EXPECT_EQ(XrCosSign(-0.5f), 1);
    EXPECT_EQ(XrPointDistSq({1, 2}, {4, 6}), 25);
    EXPECT_EQ(XrPointDist({1, 2}, {4, 6}), 5.0f);
    const float u1[2] = {10, 0}, v1[2] = {0, 10}, u2[2] = {10, 0}, v2[2] = {0, 11.5f}, m2[2] = {0, -10};
    EXPECT_EQ(XrSideCheck2(u1, v1, u2, v2), 1);  // third side 14.14 vs 15.21
    EXPECT_EQ(XrSideCheck1(u1, v1, u2, v2), 0);
    EXPECT_EQ(XrSideCheck2(u1, v1, u2, m2), 0);  // mirrored: opposite turning sense
}

TEST(XrRegistration, ScaleBiasCheckFindsOneSetConsistentlyLarger) {
    // Anchor (50, 50) at list position 1; six partners 12 to 40 pixels away.
    // Scaling the test set about the anchor by 1.05 (or 0.95) keeps every
    // angle and moves each distance by at most 2: every pair counts, all on
    // one side, so the list is biased (0). Identical sets tally nothing on
    // either side (1).
    const int16_t px[] = {62, 50, 30, 80, 50, 20, 70};
    const int16_t py[] = {50, 50, 60, 70, 12, 30, 20};
    const uint16_t list[] = {0, 1, 2, 3, 4, 5, 6};
    const uint8_t none[7] = {};
    struct Case {
        const char* what;
        float scale;
        int16_t expected;
    };
    for (const Case& k : {Case{"larger", 1.05f, 0}, Case{"smaller", 0.95f, 0}, Case{"same", 1.0f, 1}}) {
        SCOPED_TRACE(k.what);
        std::vector<XrPoint16> ref, test;
        std::vector<XrMatchPoint> refF, testF;
        for (int i = 0; i < 7; ++i) {
            const float tx = 50.0f + (px[i] - 50) * k.scale, ty = 50.0f + (py[i] - 50) * k.scale;
            ref.push_back({px[i], py[i]});
            test.push_back({static_cast<int16_t>(std::lround(tx)), static_cast<int16_t>(std::lround(ty))});
            refF.push_back({static_cast<float>(px[i]), static_cast<float>(py[i]), 0.0f, 0});
            testF.push_back({tx, ty, 0.0f, 0});
        }
        EXPECT_EQ(XrScaleBiasCheck(ref.data(), test.data(), list, 7, 0, none, 6), 1) << "anchor 0 clears";
        EXPECT_EQ(XrScaleBiasCheck(ref.data(), test.data(), list, 7, 1, none, 6), k.expected);
        EXPECT_EQ(XrScaleBiasCheckF(refF.data(), testF.data(), list, 7, 0, none, 6), 1);
        EXPECT_EQ(XrScaleBiasCheckF(refF.data(), testF.data(), list, 7, 1, none, 6), k.expected);
        // With every partner marked nothing is counted.
        const uint8_t all[7] = {1, 0, 1, 1, 1, 1, 1};
        EXPECT_EQ(XrScaleBiasCheckF(refF.data(), testF.data(), list, 7, 0, none, 6), 1);
        EXPECT_EQ(XrScaleBiasCheckF(refF.data(), testF.data(), list, 7, 1, all, 6), 1);
        // Too few pairs for a count of 20 (at least 10 needed).
        EXPECT_EQ(XrScaleBiasCheckF(refF.data(), testF.data(), list, 7, 1, none, 20), 1);
    }
    EXPECT_EQ(XrScaleBiasCheck(nullptr, nullptr, list, 7, 1, none, 6), 1);
}

TEST(XrRegistration, AllocationFailuresLeakNothing) {
    XrPoint16 p[8];
    XrMatchPoint m[8];
    for (int i = 0; i < 8; ++i) {
        p[i] = {static_cast<int16_t>(kSpread[i][0]), static_cast<int16_t>(kSpread[i][1])};
        m[i] = MP(kSpread[i][0], kSpread[i][1]);
    }
    auto failed = [](uint16_t r) { return r == 0; };
    auto none = [](uint16_t) {};
    EXPECT_GT(xrtest::WalkAllocFailures([&] { return XrRansacNew(p, p, 8, nullptr, nullptr); }, failed, none),
              0);
    for (const auto& c : kFloatSearches) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(xrtest::WalkAllocFailures([&] { return c.fn(m, m, 8, nullptr, nullptr); }, failed, none),
                  0);
    }
}

// The row-pointer table of every search is logged when it cannot be had; a
// single row is named only by the integer search, the float ones return quietly.
TEST(XrRegistration, ConsistencyMatrixFailuresAreLoggedByEverySearch) {
    XrPoint16 p[8];
    XrMatchPoint m[8];
    for (int i = 0; i < 8; ++i) {
        p[i] = {static_cast<int16_t>(kSpread[i][0]), static_cast<int16_t>(kSpread[i][1])};
        m[i] = MP(kSpread[i][0], kSpread[i][1]);
    }
    for (const auto& c : kFloatSearches) {
        SCOPED_TRACE(c.name);
        {
            xrtest::LogCapture log;
            XrSafeAllocFailAt(1);
            EXPECT_EQ(c.fn(m, m, 8, nullptr, nullptr), 0);
            XrSafeAllocFailAt(0);
            EXPECT_TRUE(log.Has(std::string("brenvolta-lib:") + c.name + "...pDArray == NULL"));
        }
        {
            xrtest::LogCapture log;
            XrSafeAllocFailAt(2);
            EXPECT_EQ(c.fn(m, m, 8, nullptr, nullptr), 0);
            XrSafeAllocFailAt(0);
            EXPECT_FALSE(log.Has("pDArray"));
        }
    }
    xrtest::LogCapture log;
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrRansacNew(p, p, 8, nullptr, nullptr), 0);
    XrSafeAllocFailAt(2);
    EXPECT_EQ(XrRansacNew(p, p, 8, nullptr, nullptr), 0);
    XrSafeAllocFailAt(0);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrRansacNew...pDArray == NULL"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrRansacNew...pDArray[0] == NULL"));
}

}  // namespace

namespace {

// The older registration: a quarter turn with a shift among two outliers is
// found with every inlier; too few pairs still write the identity.
TEST(XrRegistrationOld, TwoPointHypotheses) {
    XrPoint16 r[10], t[10];
    for (int i = 0; i < 8; ++i) {
        t[i] = {static_cast<int16_t>(kSpread[i][0]), static_cast<int16_t>(kSpread[i][1])};
        r[i] = {static_cast<int16_t>(-t[i].y + 10), static_cast<int16_t>(t[i].x - 4)};
    }
    t[8] = {3, 3};
    r[8] = {77, 9};
    t[9] = {60, 40};
    r[9] = {-5, 100};
    float h[kXrHMatrixLen] = {};
    uint16_t idx[10] = {};
    EXPECT_EQ(XrRansac(r, t, 10, h, idx), 8);
    EXPECT_NEAR(h[9], kPi / 2, 1e-4);
    EXPECT_NEAR(h[2], 10.0, 0.05);
    EXPECT_NEAR(h[5], -4.0, 0.05);
    EXPECT_EQ(std::set<uint16_t>(idx, idx + 8), (std::set<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    std::fill(h, h + kXrHMatrixLen, 5.0f);
    EXPECT_EQ(XrRansac(r, t, 2, h, nullptr), 0);
    EXPECT_EQ(h[0], 1.0f);
    EXPECT_EQ(h[1], 0.0f);
    auto failed = [](uint16_t m) { return m == 0; };
    xrtest::WalkAllocFailures([&] { return XrRansac(r, t, 10, nullptr, nullptr); }, failed, [](uint16_t) {});
}

}  // namespace

namespace {

// The angle test as the rule states it: both cosines to degrees by the
// arccosine (clamped at +-1), then a difference below 3.0.
bool AnglesAgreeByArccosine(float cr, float ct) {
    auto deg = [](float c) {
        if (c >= 1.0f) return 0.0f;
        if (c <= -1.0f) return 180.0f;
        return std::acos(c) * 57.2957763671875f;
    };
    return std::fabs(deg(cr) - deg(ct)) < 3.0f;
}

}  // namespace

// The cosine bound decides like the arccosines on random cosines, on pairs
// built to differ by 3 degrees give or take a few float steps (where the
// rounding of the float angles decides), and at the edges: +-1 and beyond,
// 0, the last floats before 1 and -1, NaN.
TEST(XrRegistration, CosineBoundDecidesTheAngleTestLikeTheArccosine) {
    std::mt19937 rng(105);
    std::uniform_real_distribution<float> u(-1.1f, 1.1f), angle(0.0f, 180.0f);
    int checked = 0, onEdge = 0;
    auto check = [&](float cr, float ct) {
        const bool plain = AnglesAgreeByArccosine(cr, ct);
        ASSERT_EQ(XrCosinesWithin3Degrees(cr, ct), plain) << cr << " " << ct;
        ++checked;
    };
    for (int i = 0; i < 200000; ++i) check(u(rng), u(rng));
    for (int i = 0; i < 20000; ++i) {
        const float a = angle(rng);
        const float cr = std::cos(a / 57.2957763671875f);
        for (const float side : {3.0f, -3.0f}) {
            float ct = std::cos((a + side) / 57.2957763671875f);
            for (int k = 0; k < 12; ++k) ct = std::nextafter(ct, -2.0f);
            for (int k = 0; k < 24; ++k) {
                const bool plain = AnglesAgreeByArccosine(cr, ct);
                if (plain != AnglesAgreeByArccosine(cr, std::nextafter(ct, 2.0f))) ++onEdge;
                check(cr, ct);
                ct = std::nextafter(ct, 2.0f);
            }
        }
    }
    const float nan = std::nanf("");
    const float edges[] = {1.0f,
                           -1.0f,
                           1.5f,
                           -1.5f,
                           0.0f,
                           -0.0f,
                           std::nextafter(1.0f, 0.0f),
                           std::nextafter(-1.0f, 0.0f),
                           std::cos(3.0f / 57.2957763671875f),
                           std::cos(177.0f / 57.2957763671875f),
                           nan};
    for (const float a : edges)
        for (const float b : edges) check(a, b);
    EXPECT_FALSE(XrCosinesWithin3Degrees(nan, 1.0f));
    EXPECT_TRUE(XrCosinesWithin3Degrees(1.0f, 1.5f));  // both clamp to 0 degrees
    EXPECT_GT(onEdge, 1000);                           // the built pairs do cross the decision
    EXPECT_GT(checked, 1000000);
}

namespace {

// One search on both paths: the count, the index list and every bit of the
// transform (a sentinel shows a failure leaving it untouched).
void ExpectWideMatchesPlain(const FloatSearchCase& cs, const std::vector<XrMatchPoint>& ref,
                            const std::vector<XrMatchPoint>& test, int* found) {
    const uint16_t n = static_cast<uint16_t>(ref.size());
    uint16_t m[2];
    std::vector<uint16_t> idx[2];
    float h[2][kXrHMatrixLen];
    for (int wide = 0; wide < 2; ++wide) {
        g_xrAvx2Allowed = wide == 1;
        idx[wide].assign(n + 1u, 0xABCD);
        std::fill(std::begin(gRansacHMatrix), std::end(gRansacHMatrix), -7.0f);
        m[wide] = cs.fn(ref.data(), test.data(), n, nullptr, idx[wide].data());
        std::copy(std::begin(gRansacHMatrix), std::end(gRansacHMatrix), h[wide]);
    }
    g_xrAvx2Allowed = true;
    ASSERT_EQ(m[1], m[0]);
    EXPECT_EQ(idx[1], idx[0]);
    for (int k = 0; k < kXrHMatrixLen; ++k) EXPECT_EQ(std::memcmp(&h[1][k], &h[0][k], sizeof(float)), 0) << k;
    if (m[0] > 0) ++*found;
}

}  // namespace

// The float searches' AVX2 stages (distance consistency, the seed's angle
// or side test) give the plain loops' results at every sensor size: random
// rigid motions among outliers with no, small and large noise, whole-pixel
// points (distances that differ by exactly 2, repeated points whose vectors
// are zero, small patches where many distances differ by exactly 2), set
// sizes around the register width, and partners turned by 3
// degrees about the first pair, where the angle test is decided by the
// arccosines.
TEST(XrRegistration, WideStagesGiveThePlainResults) {
    const int sizes[4][2] = {{80, 128}, {64, 80}, {40, 196}, {36, 176}};
    const uint16_t counts[] = {3, 5, 6, 7, 8, 9, 12, 15, 16, 17, 24, 33, 40, 64, 97};
    std::mt19937 rng(4242);
    int found = 0, cases = 0;
    for (const auto& sz : sizes) {
        std::uniform_real_distribution<float> ux(0.0f, static_cast<float>(sz[0])),
            uy(0.0f, static_cast<float>(sz[1])), ua(-0.6f, 0.6f), ut(-15.0f, 15.0f), u01(0.0f, 1.0f);
        for (const uint16_t n : counts) {
            for (int variant = 0; variant < 10; ++variant) {
                if (variant >= 8) {
                    // Whole pixels on a 7 x 7 patch and its shift: distances
                    // that differ by exactly 2 (5 and 3, 4 and 2, ...).
                    std::uniform_int_distribution<int> cell(0, 6), coin(0, 3);
                    std::vector<XrMatchPoint> ref, test;
                    for (uint16_t i = 0; i < n; ++i) {
                        const XrMatchPoint t =
                            MP(static_cast<float>(10 + cell(rng)), static_cast<float>(20 + cell(rng)));
                        ref.push_back(coin(rng) == 0 ? MP(static_cast<float>(30 + cell(rng)),
                                                          static_cast<float>(5 + cell(rng)))
                                                     : MP(t.x + 20.0f, t.y - 15.0f));
                        test.push_back(t);
                    }
                    for (const auto& cs : kFloatSearches) {
                        SCOPED_TRACE(::testing::Message() << cs.name << " patch n " << n);
                        ExpectWideMatchesPlain(cs, ref, test, &found);
                        ++cases;
                    }
                    continue;
                }
                const float noise = variant % 4 == 0 ? 0.0f : variant % 4 == 1 ? 0.1f : 0.6f;
                const bool whole = variant % 4 == 3;
                const bool turned = variant >= 4;
                const float th = turned ? 0.0f : ua(rng), tx = ut(rng), ty = ut(rng);
                const float c = std::cos(th), sn = std::sin(th);
                std::uniform_real_distribution<float> un(-noise, noise);
                std::vector<XrMatchPoint> ref, test;
                for (uint16_t i = 0; i < n; ++i) {
                    XrMatchPoint t = MP(ux(rng), uy(rng));
                    if (whole) t = MP(std::round(t.x), std::round(t.y));
                    XrMatchPoint r = MP(c * t.x - sn * t.y + tx + un(rng), sn * t.x + c * t.y + ty + un(rng));
                    if (turned && i > 0 && u01(rng) < 0.5f) {
                        // Turned by +-3 degrees about the first pair.
                        const float a = (u01(rng) < 0.5f ? 3.0f : -3.0f) / 57.2957763671875f;
                        const float dx = t.x - test[0].x, dy = t.y - test[0].y;
                        r = MP(ref[0].x + std::cos(a) * dx - std::sin(a) * dy,
                               ref[0].y + std::sin(a) * dx + std::cos(a) * dy);
                    }
                    if (u01(rng) < 0.3f) r = MP(ux(rng), uy(rng));  // an outlier
                    if (whole) r = MP(std::round(r.x), std::round(r.y));
                    if (i > 2 && u01(rng) < 0.08f) {  // a repeated pair
                        t = test[i - 2];
                        r = ref[i - 2];
                    }
                    ref.push_back(r);
                    test.push_back(t);
                }
                for (const auto& cs : kFloatSearches) {
                    SCOPED_TRACE(::testing::Message() << cs.name << " size " << sz[0] << "x" << sz[1] << " n "
                                                      << n << " variant " << variant);
                    ExpectWideMatchesPlain(cs, ref, test, &found);
                    ++cases;
                }
            }
        }
    }
    EXPECT_GT(found, cases / 2);  // most sets do register: both stages run to the end
}

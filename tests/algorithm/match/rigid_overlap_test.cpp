// Rigid transform and overlap area: the translation fit and a least-squares
// reference in double, the strict 2.3-pixel inlier bound, the overlap's worked
// examples and a plain polygon clipping of the two frames, transforms whose
// corners are not finite or leave 16 bits, the crossing tolerance, and the
// small helpers (point in polygon, angular order, pair angles, vector angle).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "algorithm/match/rigid_transform.h"
#include "tests/algorithm/match/match_test_support.h"

namespace {

using matchtest::lcg_t;
using matchtest::MatchTest;

using RigidOverlapTest = MatchTest;

feat_point_t pt(int x, int y) {
    feat_point_t p{};
    p.x = int16_t(x);
    p.y = int16_t(y);
    return p;
}

void rigid(float theta, float tx, float ty, float* H) {
    const float c = std::cos(theta), s = std::sin(theta);
    const float h[10] = {c, -s, tx, s, c, ty, 0, 0, 1, theta};
    for (int i = 0; i < 10; ++i) H[i] = h[i];
}

TEST_F(RigidOverlapTest, PureTranslationFitsExactly) {
    std::vector<feat_point_t> a, b;
    const int pts[][2] = {{10, 20}, {40, 25}, {70, 100}, {15, 90}, {33, 61}};
    for (const auto& p : pts) {
        b.push_back(pt(p[0], p[1]));
        a.push_back(pt(p[0] + 5, p[1] - 3));
    }
    float H[10];
    for (float& h : H) h = 99.0f;
    estimate_rigid_transform(a.data(), b.data(), uint8_t(a.size()), H);
    const float want[10] = {1, -0.0f, 5, 0, 1, -3, 0, 0, 1, 0};
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(H[i], want[i]) << i;
    EXPECT_EQ(count_inliers(a.data(), b.data(), uint8_t(a.size()), H), 5);
    // No pairs: H untouched.
    estimate_rigid_transform(a.data(), b.data(), 0, H);
    H[9] = 99.0f;
    estimate_rigid_transform(a.data(), b.data(), 0, H);
    EXPECT_EQ(H[9], 99.0f);
}

TEST_F(RigidOverlapTest, RotationFitAgreesWithLeastSquaresInDouble) {
    lcg_t r(17);
    for (int trial = 0; trial < 40; ++trial) {
        const double theta = (double(r.next() % 2001) / 1000.0 - 1.0) * 0.6;  // up to about 34 degrees
        const double tx = double(r.next() % 41) - 20.0, ty = double(r.next() % 41) - 20.0;
        const int n = 4 + int(r.next() % 60);
        std::vector<feat_point_t> a, b;
        for (int i = 0; i < n; ++i) {
            const int x = 10 + int(r.next() % 60), y = 10 + int(r.next() % 108);
            const double u = std::cos(theta) * x - std::sin(theta) * y + tx + (double(r.next() % 3) - 1.0);
            const double v = std::sin(theta) * x + std::cos(theta) * y + ty + (double(r.next() % 3) - 1.0);
            b.push_back(pt(x, y));
            a.push_back(pt(int(std::lround(u)), int(std::lround(v))));
        }
        // Least squares without scale: the angle of the summed centred products.
        double max = 0, may = 0, mbx = 0, mby = 0;
        for (int i = 0; i < n; ++i) {
            max += a[i].x, may += a[i].y, mbx += b[i].x, mby += b[i].y;
        }
        max /= n, may /= n, mbx /= n, mby /= n;
        double sdot = 0, scross = 0;
        for (int i = 0; i < n; ++i) {
            const double ax = a[i].x - max, ay = a[i].y - may, bx = b[i].x - mbx, by = b[i].y - mby;
            sdot += ax * bx + ay * by;
            scross += bx * ay - by * ax;
        }
        const double want = std::atan2(scross, sdot);
        const double want_tx = max - (std::cos(want) * mbx - std::sin(want) * mby);
        const double want_ty = may - (std::sin(want) * mbx + std::cos(want) * mby);
        float H[10];
        estimate_rigid_transform(a.data(), b.data(), uint8_t(n), H);
        EXPECT_NEAR(H[9], want, 5e-3) << trial;
        EXPECT_NEAR(H[0], std::cos(H[9]), 1e-6);
        EXPECT_NEAR(H[3], std::sin(H[9]), 1e-6);
        EXPECT_EQ(H[1], -H[3]);
        EXPECT_EQ(H[4], H[0]);
        EXPECT_NEAR(H[2], want_tx, 0.7) << trial;  // 5e-3 rad over 128 px
        EXPECT_NEAR(H[5], want_ty, 0.7) << trial;
    }
}

TEST_F(RigidOverlapTest, InliersLieStrictlyWithinTwoPointThreePixels) {
    struct row {
        float ex, ey;
        int inlier;
    } rows[] = {{2.29f, -2.29f, 1}, {2.3f, 0, 0}, {0, 2.3f, 0}, {-2.3f, 0, 0}, {0, -2.3f, 0}, {0, 0, 1}};
    const feat_point_t origin = pt(0, 0);
    for (const row& c : rows) {
        const float H[10] = {1, 0, c.ex, 0, 1, c.ey, 0, 0, 1, 0};
        EXPECT_EQ(count_inliers(&origin, &origin, 1, H), c.inlier) << c.ex << ", " << c.ey;
    }
    const float H[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(count_inliers(&origin, &origin, 0, H), 0);
}

TEST_F(RigidOverlapTest, OverlapOfTheWorkedExamples) {
    struct row {
        float tx, ty;
        float area;
    } rows[] = {
        {0, 0, 10240},          // the frame itself
        {10, 0, 70 * 128},      // 8960
        {100, 0, 0},            // wholly outside
        {-10, -20, 70 * 108},   // corners (-9, -19) .. (70, 108) after rounding half up
        {-10.6f, 0, 69 * 128},  // -10.1 cuts to -10: corners at x = -10 and 69
    };
    for (const row& c : rows) {
        float H[10];
        rigid(0, c.tx, c.ty, H);
        EXPECT_FLOAT_EQ(calc_overlap_area(128, 80, H), c.area) << c.tx << ", " << c.ty;
    }
    EXPECT_EQ(algotest::count_logged("cnt_intersect_size"), 0);
}

// Area of the frame clipped against the convex quadrilateral q (Sutherland-
// Hodgman in double).
double clipped_area(int rows, int cols, const double q[4][2]) {
    std::vector<std::pair<double, double>> poly = {
        {0, 0}, {double(cols), 0}, {double(cols), double(rows)}, {0, double(rows)}};
    double orient = 0;
    for (int k = 0; k < 4; ++k) orient += q[k][0] * q[(k + 1) % 4][1] - q[(k + 1) % 4][0] * q[k][1];
    for (int k = 0; k < 4 && !poly.empty(); ++k) {
        const double ax = q[k][0], ay = q[k][1], bx = q[(k + 1) % 4][0], by = q[(k + 1) % 4][1];
        auto side = [&](std::pair<double, double> p) {
            return ((bx - ax) * (p.second - ay) - (by - ay) * (p.first - ax)) * (orient > 0 ? 1 : -1);
        };
        std::vector<std::pair<double, double>> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto p = poly[i], n = poly[(i + 1) % poly.size()];
            const double sp = side(p), sn = side(n);
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sn >= 0)) {
                const double t = sp / (sp - sn);
                out.push_back({p.first + t * (n.first - p.first), p.second + t * (n.second - p.second)});
            }
        }
        poly = out;
    }
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const auto p = poly[i], n = poly[(i + 1) % poly.size()];
        area += p.first * n.second - n.first * p.second;
    }
    return std::fabs(area) / 2;
}

TEST_F(RigidOverlapTest, OverlapAgreesWithAPlainClippingOfTheTwoFrames) {
    lcg_t r(23);
    for (const auto& size : {std::pair<int, int>{128, 80}, {80, 64}}) {
        for (int trial = 0; trial < 200; ++trial) {
            const float theta = (float(r.next() % 2001) / 1000.0f - 1.0f) * 0.7f;
            const float tx = float(int(r.next() % 121) - 60) + 0.25f,
                        ty = float(int(r.next() % 161) - 80) + 0.25f;
            float H[10];
            rigid(theta, tx, ty, H);
            // The mapped corners as the rule rounds them (half up, then toward zero).
            double q[4][2];
            const int F[4][2] = {{0, 0}, {size.second, 0}, {size.second, size.first}, {0, size.first}};
            for (int k = 0; k < 4; ++k) {
                q[k][0] = std::trunc(double(H[0] * float(F[k][0]) + H[1] * float(F[k][1]) + H[2] + 0.5f));
                q[k][1] = std::trunc(double(H[3] * float(F[k][0]) + H[4] * float(F[k][1]) + H[5] + 0.5f));
            }
            const double want = clipped_area(size.first, size.second, q);
            const float got = calc_overlap_area(int16_t(size.first), int16_t(size.second), H);
            // Crossings are cut toward zero to whole pixels: each moves its corner
            // of the overlap by less than a pixel along the frame, which changes
            // the area by at most a few dozen px^2 (the outline itself is never
            // wrong: a twice-wound outline would be off by thousands).
            EXPECT_NEAR(got, want, double(size.first + size.second))
                << trial << " theta " << theta << " t " << tx << ", " << ty;
            EXPECT_GE(got, 0.0f);
        }
    }
}

TEST_F(RigidOverlapTest, OverlapOutlineIsWoundOnce) {
    // Corners (23, -42), (96, -8), (42, 107), (-29, 73): the six outline
    // points arrive as (4, 0), (80, 26), (0, 86), (0, 8), (80, 0), (42, 107).
    // Ordered by the cross product about (34, 37) alone, with the last
    // comparison wrapping to the first, no pass swaps anything and the outline
    // goes round twice (area 7238); once round it is 6582 by clipping.
    float H[10];
    rigid(0.4333f, 23.25f, -42.75f, H);
    const double q[4][2] = {{23, -42}, {96, -8}, {42, 107}, {-29, 73}};
    const double want = clipped_area(128, 80, q);
    EXPECT_NEAR(want, 6582.27, 0.01);
    EXPECT_NEAR(calc_overlap_area(128, 80, H), want, 60.0);
}

TEST_F(RigidOverlapTest, CornersThatAreNotFiniteOrLeaveSixteenBitsGiveNoArea) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][6] = {
        {1, 0, nan, 0, 1, 0},    {1, 0, 0, 0, 1, inf}, {inf, 0, 0, 0, 1, 0}, {1, 0, 40000, 0, 1, 0},
        {1, 0, -32800, 0, 1, 0}, {400, 0, 0, 0, 1, 0},  // 400 x 80 = 32000 fits, shown below
    };
    for (int i = 0; i < 5; ++i) {
        float H[10] = {};
        for (int k = 0; k < 6; ++k) H[k] = cases[i][k];
        EXPECT_EQ(calc_overlap_area(128, 80, H), 0.0f) << i;
    }
    // A scale that keeps the corners in 16 bits is measured as usual: the
    // frame stretched 400 times covers the whole frame.
    float H[10] = {};
    for (int k = 0; k < 6; ++k) H[k] = cases[5][k];
    EXPECT_FLOAT_EQ(calc_overlap_area(128, 80, H), 10240.0f);
    H[0] = 410.0f;  // 410 x 80 = 32800 leaves 16 bits
    EXPECT_EQ(calc_overlap_area(128, 80, H), 0.0f);
}

TEST_F(RigidOverlapTest, CrossingCountsWithinTheParameterTolerance) {
    // p: (0, 0) -> (L, 0); q: (-1, -9) -> (0, 1) meets the line y = 0 at
    // x = -0.1, that is t = -0.1 / L, and q at u = 0.9.
    struct row {
        int length;
        int crosses;
    } rows[] = {{20000, 1}, {1000, 0}};  // t = -0.000005 and -0.0001
    const feat_point_t p0 = pt(0, 0), q0 = pt(-1, -9), q1 = pt(0, 1);
    for (const row& c : rows) {
        const feat_point_t p1 = pt(c.length, 0);
        float x = 7, y = 7;
        EXPECT_EQ(segment_intersect(&p0, &p1, &q0, &q1, &x, &y), c.crosses) << c.length;
        if (c.crosses) {
            EXPECT_NEAR(x, -0.1f, 1e-6f);  // not rounded
            EXPECT_EQ(y, 0.0f);
        }
    }
    // The same segments swapped: now u is the small one.
    const feat_point_t p1 = pt(20000, 0);
    float x, y;
    EXPECT_EQ(segment_intersect(&q0, &q1, &p0, &p1, &x, &y), 1);
    // Parallel segments never cross.
    const feat_point_t r0 = pt(0, 5), r1 = pt(10, 5);
    EXPECT_EQ(segment_intersect(&p0, &p1, &r0, &r1, &x, &y), 0);
}

TEST_F(RigidOverlapTest, PointInConvexPolygonIsStrict) {
    const feat_point_t square[4] = {pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10)};
    const feat_point_t inside = pt(5, 5), border = pt(10, 5), corner = pt(0, 0), outside = pt(11, 5);
    EXPECT_EQ(point_in_convex_polygon(square, 4, &inside), 1);
    EXPECT_EQ(point_in_convex_polygon(square, 4, &border), 0);
    EXPECT_EQ(point_in_convex_polygon(square, 4, &corner), 0);
    EXPECT_EQ(point_in_convex_polygon(square, 4, &outside), 0);
    EXPECT_EQ(point_in_convex_polygon(square, 0, &outside), 1);
    const feat_point_t reversed[4] = {pt(0, 10), pt(10, 10), pt(10, 0), pt(0, 0)};
    EXPECT_EQ(point_in_convex_polygon(reversed, 4, &inside), 1);
}

TEST_F(RigidOverlapTest, AngularOrderAboutAPackedCentre) {
    auto pack = [](int x, int y) {
        return uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16;
    };
    const feat_point_t a = pt(3, 0), b = pt(-1, 0);
    for (uint32_t c : {pack(0, 0), pack(50, -7), pack(-20, 30)}) EXPECT_EQ(polygon_point_after(&a, &b, c), 1);
    // Relative to the centre (10, 10): d < 0 comes after, d > 0 before.
    const feat_point_t p = pt(20, 10), q = pt(10, 20);  // (10, 0) x (0, 10) = 100 > 0
    EXPECT_EQ(polygon_point_after(&p, &q, pack(10, 10)), 0);
    EXPECT_EQ(polygon_point_after(&q, &p, pack(10, 10)), 1);
    // Collinear with the centre: the farther one comes after.
    const feat_point_t near = pt(12, 10), far = pt(30, 10);
    EXPECT_EQ(polygon_point_after(&far, &near, pack(10, 10)), 1);
    EXPECT_EQ(polygon_point_after(&near, &far, pack(10, 10)), 0);
    // A negative centre unpacks with its sign: relative to (-10, -10), the
    // points (0, -10) and (-10, 0) are (10, 0) and (0, 10).
    const feat_point_t e = pt(0, -10), f = pt(-10, 0);
    EXPECT_EQ(polygon_point_after(&e, &f, pack(-10, -10)), 1);  // e.x >= 0 and f.x < 0
    EXPECT_EQ(polygon_point_after(&f, &e, pack(-10, -10)), 1);  // (0, 10) x (10, 0) < 0
}

TEST_F(RigidOverlapTest, PairAnglesAndVectorAngles) {
    // q = p rotated by 90 degrees: consistent; its mirror image is not.
    const feat_point_t p1 = pt(30, 5), p2 = pt(10, 20);
    EXPECT_EQ(check_pair_angle(p1, p2, pt(-5, 30), pt(-20, 10)), 1);
    EXPECT_EQ(check_pair_angle(p1, p2, pt(30, -5), pt(10, -20)), 0);
    // A mirrored thin pair far out: the angles differ by about 1.1 degree and
    // the two cross products (1e6, -1e6) multiply beyond 32 bits.
    EXPECT_EQ(check_pair_angle(pt(20000, 300), pt(10000, 100), pt(20000, -300), pt(10000, -100)), 0);
    EXPECT_EQ(check_pair_angle(pt(20000, 300), pt(10000, 100), pt(20000, 300), pt(10000, 100)), 1);

    EXPECT_NEAR(vector_angle_deg(pt(0, 1), pt(1, 0)), 90.0f, 1e-3f);
    EXPECT_NEAR(vector_angle_deg(pt(1, 0), pt(0, 1)), -90.0f, 1e-3f);
    EXPECT_NEAR(vector_angle_deg(pt(1, 1), pt(1, 0)), 45.0f, 1e-3f);
    EXPECT_EQ(vector_angle_deg(pt(4, 7), pt(4, 7)), 0.0f);
}

// The angles of the pair (10, 10)-(10, 0) and of (11, 10)-(10, 0) differ by
// 90 - 84.29 = 5.71 degrees: not consistent; (11, 13)-(10, 0) by 4.40
// degrees: consistent.
TEST_F(RigidOverlapTest, PairAnglesAgreeWithinFiveDegrees) {
    const feat_point_t p1 = pt(10, 10), p2 = pt(10, 0);
    EXPECT_EQ(check_pair_angle(p1, p2, pt(11, 10), pt(10, 0)), 0);
    EXPECT_EQ(check_pair_angle(p1, p2, pt(11, 13), pt(10, 0)), 1);
}

}  // namespace

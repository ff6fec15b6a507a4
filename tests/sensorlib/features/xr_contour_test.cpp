// Tests of contour geometry: the frame against its transformed copy (same
// frame, far away, touching at a corner, near-duplicate crossings reduced to
// 8), winding, the convex intersection and its capacity, point in polygon,
// the equivalent rectangle, the inner distance, and 1000 random rigid
// transforms against a plain polygon clipper written here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/features/xr_contour.h"

namespace {

// Checks the contour library on small hand-worked shapes, then on random transforms whose expected
// areas come from a reference clipper written here. Motion builds a transform, Moved carries the
// corners from Frame through it, Clip intersects polygons and Area measures the result. Library
// results arrive in XrContour buffers that mostly live in Owned, which must release them. Several
// tests preset outputs to odd values, so that an output left unwritten, or one wrongly written on
// refusal, shows up.
constexpr int32_t kW = 80, kH = 128;

struct Rigid {
    // A 2 x 3 matrix row by row: x' = t[0] x + t[1] y + t[2] and y' = t[3] x + t[4] y + t[5].
    float t[6];
};

// A turn by th about the origin (0, 0), not the frame's centre, followed by the shift. Sine and
// cosine are taken in double and then rounded to float.
Rigid Motion(double th, double dx, double dy) {
    const float c = static_cast<float>(std::cos(th)), s = static_cast<float>(std::sin(th));
    return Rigid{{c, -s, static_cast<float>(dx), s, c, static_cast<float>(dy)}};
}

// A contour owned by the test.
struct Owned {
    XrContour c;
    explicit Owned(int32_t cap) : c(XrInitContours(cap)) {}
    // cap 0 sizes the buffer to the list. A positive cap must be at least pts.size(), because the
    // loop writes without a bounds check.
    Owned(std::initializer_list<std::pair<float, float>> pts, int32_t cap = 0)
        : c(XrInitContours(cap > 0 ? cap : static_cast<int32_t>(pts.size()))) {
        for (const auto& p : pts) {
            // Points are stored as x, y pairs, so vertex i sits at 2i and 2i + 1. The writes start
            // at the count that XrInitContours leaves.
            c.points[2 * c.count] = p.first;
            c.points[2 * c.count + 1] = p.second;
            ++c.count;
        }
    }
    ~Owned() { XrReleaseContours(&c); }
    // A copy would share the points buffer, and both destructors would release it.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// ---- Reference: Sutherland-Hodgman clipping of a polygon by a convex one, in double.
using Poly = std::vector<std::pair<double, double>>;

// Half the sum of cross products of neighbouring vertices, the first one paired with the last. The
// sign gives the winding: (0,0), (10,0), (10,10), (0,10) sums to 200 and returns 100, the reverse
// order -100. An empty polygon returns 0, as the loop and its modulo never run.
double Area(const Poly& p) {
    double s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const auto& a = p[(i + p.size() - 1) % p.size()];
        const auto& b = p[i];
        s += a.first * b.second - b.first * a.second;
    }
    return 0.5 * s;
}

// Cuts the subject by one clip edge after another, feeding the output of each cut into the next.
// The clip must be convex; it is taken by value so that it can be reversed. A clip with no
// vertices cuts nothing and returns the whole subject, so callers must rule that out first.
Poly Clip(const Poly& subject, Poly clip) {
    // Positive winding puts the inside where side() >= 0; with a negative one the test below would
    // keep the outside.
    if (Area(clip) < 0) clip = Poly(clip.rbegin(), clip.rend());
    Poly out = subject;
    for (size_t i = 0; i < clip.size() && !out.empty(); ++i) {
        const auto a = clip[i], b = clip[(i + 1) % clip.size()];
        auto side = [&](const std::pair<double, double>& p) {
            return (b.first - a.first) * (p.second - a.second) - (b.second - a.second) * (p.first - a.first);
        };
        Poly in = out;
        out.clear();
        for (size_t k = 0; k < in.size(); ++k) {
            const auto p = in[k], q = in[(k + 1) % in.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                // The signs differ here, so sp - sq cannot be 0. With sp = 3 and sq = -1, t is
                // 0.75, three quarters of the way to q. When p lies on the edge and q outside, t
                // is 0 and p is stored twice, which adds no area.
                const double t = sp / (sp - sq);
                out.push_back({p.first + t * (q.first - p.first), p.second + t * (q.second - p.second)});
            }
        }
    }
    return out;
}

// The corners are the first and last pixel positions, so the sides are 79 and 127 rather than 80
// and 128. The order has positive winding.
Poly Frame() { return {{0, 0}, {kW - 1.0, 0}, {kW - 1.0, kH - 1.0}, {0, kH - 1.0}}; }

// Transforms the corners in float and only then widens them to double. A rigid motion keeps the
// winding positive.
Poly Moved(const Rigid& r) {
    Poly out;
    for (const auto& p : Frame()) {
        const float x = static_cast<float>(p.first), y = static_cast<float>(p.second);
        out.push_back({r.t[0] * x + r.t[1] * y + r.t[2], r.t[3] * x + r.t[4] * y + r.t[5]});
    }
    return out;
}

TEST(XrContour, FrameAgainstItselfIsTheFrame) {
    Owned c(8);
    const Rigid id = Motion(0, 0, 0);
    ASSERT_EQ(XrCalcInterSectionContour(id.t, kW, kH, &c.c), 0);
    ASSERT_EQ(c.c.count, 4);
    // Exact comparison works because 79 x 127 = 10033 is a whole number that float holds exactly.
    EXPECT_EQ(XrCalcContourArea(c.c), 79.0f * 127.0f);
    EXPECT_EQ(XrCalcTransformOverlapArea(id.t, kW, kH), 79.0f * 127.0f);
    // The corners are searched for in any position, since the test does not fix which vertex comes
    // first.
    for (const auto& p : Frame()) {
        bool found = false;
        for (int i = 0; i < 4; ++i)
            found |= c.c.points[2 * i] == p.first && c.c.points[2 * i + 1] == p.second;
        EXPECT_TRUE(found) << p.first << "," << p.second;
    }
}

TEST(XrContour, FrameMovedAwayOrTouchingAtACorner) {
    Owned c(8);
    // The copy's leftmost corner lies near x = 500 - 127 sin 0.3, about 462, far right of 79.
    const Rigid away = Motion(0.3, 500, 0);
    EXPECT_EQ(XrCalcInterSectionContour(away.t, kW, kH, &c.c), 0);
    EXPECT_EQ(c.c.count, 0);
    EXPECT_EQ(XrCalcTransformOverlapArea(away.t, kW, kH), 0.0f);
    // The copy's top-left corner on the frame's bottom-right corner: the
    // crossings there collapse to one point.
    const Rigid corner = Motion(0, kW - 1, kH - 1);
    // The return value alone does not tell how many points were found: 0 comes with no points
    // above and with two points below, so count has to be read as well.
    EXPECT_EQ(XrCalcInterSectionContour(corner.t, kW, kH, &c.c), 1);
    EXPECT_EQ(c.c.count, 1);
    EXPECT_EQ(XrCalcTransformOverlapArea(corner.t, kW, kH), 0.0f);
    // A flat quadrilateral (a segment traced there and back) inside a square
    // crosses no edge: its two ends are collected, and the result is 0.
    const float sq[8] = {0, 0, 10, 0, 10, 10, 0, 10};
    const float flat[8] = {2, 2, 8, 2, 8, 2, 2, 2};
    EXPECT_EQ(XrQuadIntersectContour(sq, flat, &c.c), 0);
    EXPECT_EQ(c.c.count, 2);
}

TEST(XrContour, NearDuplicateCrossingsAreReducedToEight) {
    // A turn of 1e-4 rad about the centre puts two crossings close to every
    // corner besides the contained corners: more than 8 distinct candidates.
    const double th = 1e-4, cx = (kW - 1) / 2.0, cy = (kH - 1) / 2.0;
    const double c = std::cos(th), s = std::sin(th);
    // Turning about (cx, cy) equals turning about the origin and then shifting by the centre minus
    // its turned position. Here the corner (0, 0) moves to about (0.00635, -0.00395).
    const Rigid r = Motion(th, cx - c * cx + s * cy, cy - s * cx - c * cy);
    Owned out(8);
    ASSERT_EQ(XrCalcInterSectionContour(r.t, kW, kH, &out.c), 0);
    EXPECT_EQ(out.c.count, 8);
    const double want = Area(Clip(Frame(), Moved(r)));
    // The reduction may drop corners a few thousandths apart, so the area is compared within 0.1
    // percent, not exactly.
    EXPECT_NEAR(XrCalcContourArea(out.c), want, want * 1e-3);
}

TEST(XrContour, QuadIntersectionRefusesWhatItCannotHold) {
    const float q[8] = {0, 0, 10, 0, 10, 10, 0, 10};
    // Capacity 4 is refused even though q against itself has only four corners. The preset count
    // of 3 must survive the refusal.
    Owned small(4);
    small.c.count = 3;
    EXPECT_EQ(XrQuadIntersectContour(q, q, &small.c), -1);
    EXPECT_EQ(small.c.count, 3);
    Owned ok(8);
    EXPECT_EQ(XrQuadIntersectContour(nullptr, q, &ok.c), -1);
    EXPECT_EQ(XrQuadIntersectContour(q, q, nullptr), -1);
    XrContour none = XrInitContours(0);
    EXPECT_EQ(none.points, nullptr);
    EXPECT_EQ(XrCalcInterSectionContour(Motion(0, 0, 0).t, kW, kH, &none), -1);
    EXPECT_EQ(XrCalcInterSectionContour(nullptr, kW, kH, &ok.c), -1);
}

TEST(XrContour, WindingIsMadePositive) {
    Owned cw({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    ASSERT_EQ(XrContourOrient(&cw.c), 0);
    // The whole order is reversed, so the old last vertex (10, 0) comes first; the starting vertex
    // is not kept.
    const float want[8] = {10, 0, 10, 10, 0, 10, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cw.c.points[i], want[i]) << i;
    // Points on one line have area 0 and no winding, and must stay in order. A reversal would put
    // 2 in points[2] and 0 in points[6].
    Owned line({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    ASSERT_EQ(XrContourOrient(&line.c), 0);
    EXPECT_EQ(line.c.points[2], 1.0f);
    EXPECT_EQ(line.c.points[6], 3.0f);
    Owned two({{0, 0}, {1, 0}});
    EXPECT_EQ(XrContourOrient(&two.c), -1);
    EXPECT_EQ(XrContourOrient(nullptr), -1);
    EXPECT_EQ(XrCalcContourArea(cw.c), 100.0f);
}

TEST(XrContour, ConvexIntersection) {
    Owned p({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    Owned q({{5, 5}, {15, 5}, {15, 15}, {5, 15}});
    Owned out(33);
    float area = -1;
    const int32_t r = XrIntersectContours(&out.c, &area, p.c, q.c);
    // The result is one more than the vertex count, here 5 for the square from (5, 5) to (10, 10).
    EXPECT_EQ(r, out.c.count + 1);
    EXPECT_EQ(out.c.count, 4);
    EXPECT_FLOAT_EQ(area, 25.0f);
    // Fewer than 3 vertices: area 0, result 0, out untouched.
    Owned seg({{0, 0}, {10, 10}});
    // Neither value is real: the 7 must survive the call, while the 5 must be overwritten with 0.
    out.c.count = 7;
    area = 5;
    EXPECT_EQ(XrIntersectContours(&out.c, &area, p.c, seg.c), 0);
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(out.c.count, 7);
    // Missing buffers.
    XrContour empty = XrInitContours(0);
    area = 5;
    EXPECT_EQ(XrIntersectContoursCore(&empty, &area, p.c, q.c), -1);
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(XrIntersectContoursCore(&out.c, nullptr, p.c, q.c), -1);
}

// An octagon against its turned copy gives 16 vertices; an out contour of
// capacity 6 gets 6 entries (marker included) and nothing past them.
TEST(XrContour, ConvexIntersectionStopsAtTheOutCapacity) {
    auto octagon = [](double phase) {
        // Owned can be neither copied nor moved, so the lambda hands out a pointer that the test
        // deletes. The checks in between are EXPECT, which does not return early and skip the
        // deletes.
        Owned* o = new Owned(8);
        for (int i = 0; i < 8; ++i) {
            const double a = phase + i * 3.14159265358979 / 4;
            o->c.points[2 * i] = static_cast<float>(50 + 20 * std::cos(a));
            o->c.points[2 * i + 1] = static_cast<float>(50 + 20 * std::sin(a));
        }
        o->c.count = 8;
        return o;
    };
    Owned* a = octagon(0.0);
    // 0.39 is close to pi / 8, half the step between vertices, so the corners of one octagon stick
    // out through the edges of the other and yield 16 crossings.
    Owned* b = octagon(0.39);
    Owned full(33), small(6);
    float areaFull = 0, areaSmall = 0;
    const int32_t rf = XrIntersectContoursCore(&full.c, &areaFull, a->c, b->c);
    EXPECT_EQ(full.c.count, 16);
    EXPECT_EQ(rf, 17);
    const int32_t rs = XrIntersectContoursCore(&small.c, &areaSmall, a->c, b->c);
    // One of the 6 entries goes to the marker, which leaves room for at most 5 vertices.
    EXPECT_LE(small.c.count, 5);
    EXPECT_EQ(rs, small.c.count + 1);
    delete a;
    delete b;
}

TEST(XrContour, PointInContour) {
    Owned sq({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const struct {
        float x, y;
        // 1 means inside, 0 on an edge or corner, -1 outside.
        int32_t want;
    } cases[] = {{5, 5, 1}, {15, 5, -1}, {-1, 5, -1}, {0, 0, 0}, {10, 10, 0},
                 {5, 0, 0}, {5, 10, 0},  {0, 5, 0},   {10, 4, 0}};
    for (const auto& c : cases) EXPECT_EQ(XrPointInContour(sq.c, c.x, c.y), c.want) << c.x << "," << c.y;
    Owned seg({{0, 0}, {10, 0}});
    // (5, 0) lies on the segment, yet two vertices do not make a contour, so the answer is outside
    // and not 0.
    EXPECT_EQ(XrPointInContour(seg.c, 5, 0), -1);
    Owned inner({{2, 2}, {8, 2}, {8, 8}});
    Owned apart({{20, 20}, {30, 20}, {30, 30}});
    EXPECT_EQ(XrContourNested(sq.c, inner.c), 1);
    // Nesting is reported whichever contour is passed first.
    EXPECT_EQ(XrContourNested(inner.c, sq.c), 1);
    EXPECT_EQ(XrContourNested(sq.c, apart.c), 0);
}

TEST(XrContour, EquivalentRectangle) {
    float area = -1, shortSide = -1, longSide = -1;
    Owned rect({{0, 0}, {10, 0}, {10, 4}, {0, 4}});
    // The sides have the contour's half-perimeter as sum and its area as product: sum 14 and
    // product 40 give (14 - 6) / 2 = 4 and (14 + 6) / 2 = 10.
    EXPECT_EQ(XrContourRectSides(&area, &shortSide, rect.c, &longSide), 0);
    EXPECT_FLOAT_EQ(area, 40.0f);
    EXPECT_FLOAT_EQ(shortSide, 4.0f);
    EXPECT_FLOAT_EQ(longSide, 10.0f);
    // A regular octagon: half-perimeter squared 16 s^2 < 4 x area 19.3 s^2.
    Owned oct(8);
    for (int i = 0; i < 8; ++i) {
        oct.c.points[2 * i] = static_cast<float>(10 * std::cos(i * 0.785398163));
        oct.c.points[2 * i + 1] = static_cast<float>(10 * std::sin(i * 0.785398163));
    }
    oct.c.count = 8;
    EXPECT_EQ(XrContourRectSides(&area, &shortSide, oct.c, &longSide), -1);
    // The area is still delivered when no rectangle fits; only the sides are set to 0.
    EXPECT_NEAR(area, 282.84, 0.01);
    EXPECT_EQ(shortSide, 0.0f);
    EXPECT_EQ(longSide, 0.0f);
    Owned none(4);
    EXPECT_EQ(XrContourRectSides(&area, &shortSide, none.c, &longSide), -1);
    EXPECT_EQ(area, 0.0f);
    EXPECT_EQ(XrContourRectSides(nullptr, &shortSide, rect.c, &longSide), -1);
}

TEST(XrContour, InnerDistanceSkipsRepeatedVertices) {
    float d = 1;
    // The repeated (10, 0) makes an edge of length 0, which has no direction to measure from. It
    // still counts in the mean: x is 30 / 5 = 6 and y is 20 / 5 = 4, where four distinct corners
    // would give (5, 5) and a distance of -5.
    Owned sq({{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}});
    ASSERT_EQ(XrContourInnerDist(&d, sq.c), 0);
    // Mean (6, 4): the edges of this winding give signed distances -4, -6, -4... the
    // smallest is to the edge x = 10 seen from the mean: -(10 - 6) = -4, and to
    // y = 10: -(10 - 4) = -6.
    ASSERT_TRUE(std::isfinite(d));
    EXPECT_FLOAT_EQ(d, -6.0f);
    Owned none(4);
    EXPECT_EQ(XrContourInnerDist(&d, none.c), -1);
    EXPECT_EQ(d, 0.0f);
}

TEST(XrContour, ReleaseAndReinit) {
    XrContour c = XrInitContours(4);
    EXPECT_EQ(c.capacity, 4);
    EXPECT_EQ(XrInitContours2(&c, 9), 0);
    EXPECT_EQ(c.capacity, 9);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(XrReleaseContours(&c), 0);
    EXPECT_EQ(c.points, nullptr);
    EXPECT_EQ(XrReleaseContours(nullptr), -1);
    xrtest::LogCapture log;
    // Makes the next allocation fail, so no other allocation may come between this and the
    // XrInitContours call. The log capture has to exist already to catch the message.
    XrSafeAllocFailAt(1);
    XrContour f = XrInitContours(8);
    EXPECT_EQ(f.points, nullptr);
    EXPECT_EQ(f.capacity, 0);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrInitContours... XrSafeAlloc() == null"));
}

// 1000 random pairs of rigid transforms: the two frame overlaps and their
// common area against the clipper, within 1e-3 relative.
TEST(XrContour, RandomRigidOverlapsAgainstAClipper) {
    // The fixed seed repeats the same trials on each run of a build.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ua(-3.14159, 3.14159), ut(-60.0, 60.0), small(-0.3, 0.3);
    for (int trial = 0; trial < 1000; ++trial) {
        // Half the transforms small (heavy overlap, shared frame edges), half anything.
        const bool near = trial % 2 == 0;
        const Rigid t1 =
            near ? Motion(small(rng), ut(rng) / 4, ut(rng) / 4) : Motion(ua(rng), ut(rng), ut(rng));
        const Rigid t2 =
            near ? Motion(small(rng), ut(rng) / 4, ut(rng) / 4) : Motion(ua(rng), ut(rng), ut(rng));
        // No area can be -1, so an output that is never written fails the comparisons below.
        float a1 = -1, a2 = -1, common = -1;
        ASSERT_EQ(XrCalcOverlapAreas(t1.t, t2.t, kW, kH, &a1, &a2, &common), 0);
        const Poly p1 = Clip(Frame(), Moved(t1)), p2 = Clip(Frame(), Moved(t2));
        const double w1 = p1.size() >= 3 ? std::fabs(Area(p1)) : 0.0;
        const double w2 = p2.size() >= 3 ? std::fabs(Area(p2)) : 0.0;
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        // The relative part allows about 10 on a full overlap of 10033. The fixed 1e-2 is what
        // remains when the overlap is empty and the relative part becomes 0.
        EXPECT_NEAR(a1, w1, 1e-3 * w1 + 1e-2);
        EXPECT_NEAR(a2, w2, 1e-3 * w2 + 1e-2);
        // Both overlaps are intersections of convex shapes and so convex, which lets p2 serve as
        // the clip. The size check is essential: an empty p2 would cut nothing, and the common
        // area would come out as all of p1.
        const Poly pc = (p1.size() >= 3 && p2.size() >= 3) ? Clip(p1, p2) : Poly{};
        const double wc = pc.size() >= 3 ? std::fabs(Area(pc)) : 0.0;
        EXPECT_NEAR(common, wc, 1e-3 * wc + 1e-2);
    }
}

}  // namespace

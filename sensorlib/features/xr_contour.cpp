// Contour geometry (see xr_contour.h).
//
// The quadrilateral intersection collects edge crossings and contained
// vertices (at most 24, in a local array), removes exact duplicates, reduces
// to 8 points by dropping the closer member of the closest pair, and orders
// the points by a selection on the turning sense. The convex intersection is
// the classic advancing-edge walk over two convex polygons; its output starts
// with a marker point (FLT_MAX, FLT_MAX) that is dropped at the end.
#include "sensorlib/features/xr_contour.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"

namespace {

// Geometry runs on copies of this value pair; contour buffers stay flat float arrays, with point i
// at elements 2i and 2i + 1. Get and Set do no range check, so the index must lie within the
// buffer.
struct Pt {
    float x, y;
};

inline Pt Get(const float* pts, int32_t i) { return Pt{pts[2 * i], pts[2 * i + 1]}; }
inline void Set(float* pts, int32_t i, Pt p) {
    pts[2 * i] = p.x;
    pts[2 * i + 1] = p.y;
}
inline Pt Sub(Pt a, Pt b) { return Pt{a.x - b.x, a.y - b.y}; }
inline bool Same(Pt a, Pt b) { return a.x == b.x && a.y == b.y; }

// Sign of the turn a -> b -> c, in double on single-precision differences.
int OrientSign(Pt a, Pt b, Pt c) {
    const double s = static_cast<double>(b.x - a.x) * static_cast<double>(c.y - a.y) -
                     static_cast<double>(c.x - a.x) * static_cast<double>(b.y - a.y);
    // The bound is absolute, not scaled by edge length: a cross product of at most 1e-5 either way
    // counts as straight on, so very short edges can read as collinear even where they turn.
    if (s > 1e-5) return 1;
    if (s < -1e-5) return -1;
    return 0;
}

// Assumes c is already known to lie on the line ab. One axis then settles it: x, or y when ab is
// vertical and x cannot tell the points apart. Both ends count as between.
bool IsBetween(Pt a, Pt b, Pt c) {
    if (a.x != b.x) return (a.x <= c.x && c.x <= b.x) || (a.x >= c.x && c.x >= b.x);
    return (a.y <= c.y && c.y <= b.y) || (a.y >= c.y && c.y >= b.y);
}

// Called for parallel segments, so testing c alone against line ab also settles d. Returns 2 with
// the ends of the shared stretch in p and q; for (0,0)-(4,0) and (2,0)-(6,0) the third case holds
// and gives (2,0) and (4,0). Segments that only touch end to end also return 2, with p equal to q.
int CollinearOverlap(Pt a, Pt b, Pt c, Pt d, Pt* p, Pt* q) {
    if (OrientSign(a, b, c) != 0) return 0;
    const struct {
        bool hold;
        Pt p, q;
    } cases[] = {
        {IsBetween(a, b, c) && IsBetween(a, b, d), c, d}, {IsBetween(c, d, a) && IsBetween(c, d, b), a, b},
        {IsBetween(a, b, c) && IsBetween(c, d, b), c, b}, {IsBetween(a, b, c) && IsBetween(c, d, a), c, a},
        {IsBetween(a, b, d) && IsBetween(c, d, b), d, b}, {IsBetween(a, b, d) && IsBetween(c, d, a), d, a},
    };
    // The first case that holds wins, so the order matters: full containment of one segment in the
    // other comes before the four partial overlaps, whose tests can hold at the same time.
    for (const auto& k : cases) {
        if (k.hold) {
            *p = k.p;
            *q = k.q;
            return 2;
        }
    }
    return 0;
}

// Segments ab and cd: 0 none, 1 proper crossing, 2 collinear overlap, 3 a
// crossing at an end of either segment.
int SegmentIntersect(Pt a, Pt b, Pt c, Pt d, Pt* p, Pt* q) {
    const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y, dx = d.x, dy = d.y;
    // denom is the negated cross product of the two directions, zero exactly when they are
    // parallel. For (0,0)-(4,0) and (1,-1)-(1,3) it is -16, both numerators are -4, so s = t =
    // 0.25 and the crossing is (1,0).
    const double denom = ax * (dy - cy) + bx * (cy - dy) + dx * (by - ay) + cx * (ay - by);
    if (denom == 0.0) return CollinearOverlap(a, b, c, d, p, q);
    const float numS = static_cast<float>(ax * (dy - cy) + cx * (ay - dy) + dx * (cy - ay));
    const float numT = static_cast<float>(-(ax * (cy - by) + bx * (ay - cy) + cx * (by - ay)));
    const float s = static_cast<float>(numS / denom);
    const float t = static_cast<float>(numT / denom);
    p->x = a.x + s * (b.x - a.x);
    p->y = a.y + s * (b.y - a.y);
    *q = *p;
    // p and q are already written here, with the crossing of the extended lines, so a caller may
    // use them only when the result is not 0.
    if (s < 0.0f || s > 1.0f || t < 0.0f || t > 1.0f) return 0;
    // s and t were rounded to float, so a crossing within that rounding of an end compares equal
    // to 0 or 1 and is reported as an end crossing.
    if (s == 0.0f || s == 1.0f || t == 0.0f || t == 1.0f) return 3;
    return 1;
}

}  // namespace

// The record is returned by value and copies share one buffer, so release exactly one of them.
// capacity is set only once the buffer exists, which lets later code rely on capacity 0 meaning no
// room.
XrContour XrInitContours(int32_t n) {
    XrContour c = {0, 0, nullptr};
    if (n >= 1) {
        c.points = static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n) * 8u));
        if (c.points == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s... XrSafeAlloc() == null\n", "XrInitContours");
        } else {
            c.capacity = n;
        }
    }
    return c;
}

// The old pointer is freed first, so the record must have been initialised before. Old points are
// not carried over, and 0 comes back even when the allocation fails: check capacity or points
// instead.
int32_t XrInitContours2(XrContour* contour, int32_t n) {
    if (contour == nullptr) return 0;
    XR_SAFE_FREE(contour->points);
    contour->count = 0;
    contour->capacity = 0;
    if (n >= 1) {
        contour->points = static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n) * 8u));
        if (contour->points == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s... XrSafeAlloc() == null\n", "XrInitContours2");
        } else {
            contour->capacity = n;
        }
    }
    return 0;
}

int32_t XrReleaseContours(XrContour* contour) {
    if (contour == nullptr) return -1;
    XR_SAFE_FREE(contour->points);
    contour->count = 0;
    contour->capacity = 0;
    return 0;
}

// Sums the cross products of successive vertices, starting from the last one so that the closing
// edge is included. The 4 x 3 rectangle (0,0), (4,0), (4,3), (0,3) gives 0 + 0 + 12 + 12 = 24,
// halved to 12. The absolute value makes the winding irrelevant; one or two vertices give 0.
float XrCalcContourArea(XrContour contour) {
    if (contour.count <= 0 || contour.points == nullptr) return 0.0f;
    float sum = 0.0f;
    Pt prev = Get(contour.points, contour.count - 1);
    for (int32_t i = 0; i < contour.count; ++i) {
        const Pt cur = Get(contour.points, i);
        sum += prev.x * cur.y - cur.x * prev.y;
        prev = cur;
    }
    return static_cast<float>(std::fabs(static_cast<double>(sum) * 0.5));
}

// Compares the edge entering vertex 0 with each later edge until one is not parallel to it; that
// single sign stands for the whole outline, which holds for convex contours. (0,0), (0,3), (4,3),
// (4,0) gives (-4,0) x (0,3) = -12 and is reversed in place. If all the edges are parallel the
// order is left alone.
int32_t XrContourOrient(XrContour* contour) {
    if (contour == nullptr || contour->points == nullptr || contour->count < 3) return -1;
    float* p = contour->points;
    const int32_t n = contour->count;
    const Pt e0 = Sub(Get(p, 0), Get(p, n - 1));
    for (int32_t k = 1; k < n; ++k) {
        const Pt ek = Sub(Get(p, k), Get(p, k - 1));
        const float s = e0.x * ek.y - e0.y * ek.x;
        if (s == 0.0f) continue;
        if (s < 0.0f) {
            for (int32_t i = 0; i < n / 2; ++i) {
                const Pt t = Get(p, i);
                Set(p, i, Get(p, n - 1 - i));
                Set(p, n - 1 - i, t);
            }
        }
        break;
    }
    return 0;
}

int32_t XrQuadIntersectContour(const float* r1, const float* r2, XrContour* out) {
    if (out == nullptr || r1 == nullptr || r2 == nullptr || out->points == nullptr) return -1;
    // The result can hold 8 points: a smaller buffer is refused before anything is written.
    if (out->capacity < 8) return -1;
    Pt a[4], b[4], ea[4], eb[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = Get(r1, i);
        b[i] = Get(r2, i);
    }
    for (int i = 0; i < 4; ++i) {
        ea[i] = Sub(a[(i + 1) % 4], a[i]);
        eb[i] = Sub(b[(i + 1) % 4], b[i]);
    }
    // Sixteen edge pairs give at most 16 crossings and the two quadrilaterals add at most 8
    // vertices, so the appends below need no bounds check. Convex quadrilaterals share at most 8
    // distinct corners; a common corner can be collected several times.
    Pt pts[24];
    int32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const float det = ea[i].y * eb[j].x - ea[i].x * eb[j].y;
            // Parallel edges have no single crossing and would divide by almost zero. Where such
            // edges overlap, the ends of the overlap are left to the other edge pairs and the
            // vertex test.
            if (std::fabs(static_cast<double>(det)) < 1e-6) continue;
            const float dx = b[j].x - a[i].x, dy = b[j].y - a[i].y;
            const float t1 = (eb[j].x * dy - eb[j].y * dx) / det;
            const float t2 = (ea[i].x * dy - ea[i].y * dx) / det;
            if (t1 >= 0.0f && t1 <= 1.0f && t2 >= 0.0f && t2 <= 1.0f) {
                pts[n++] = Pt{a[i].x + t1 * ea[i].x, a[i].y + t1 * ea[i].y};
            }
        }
    }
    // Taken before contained vertices are added, because a result of fewer than three points
    // reports whether an edge crossing was found.
    const bool crossed = n > 0;
    for (int pass = 0; pass < 2; ++pass) {
        const Pt* v = pass == 0 ? a : b;
        const Pt* q = pass == 0 ? b : a;
        const Pt* e = pass == 0 ? eb : ea;
        for (int i = 0; i < 4; ++i) {
            int pos = 0, neg = 0;
            for (int j = 0; j < 4; ++j) {
                const float ka = -e[j].y, kb = e[j].x;
                const float kc = -(ka * q[j].x + kb * q[j].y);
                // s is the cross product of edge j with the vector from its start to the vertex,
                // so its sign tells the side. Requiring four equal signs admits a vertex strictly
                // inside whichever way the quadrilateral is wound; s = 0 counts as positive.
                const float s = ka * v[i].x + kb * v[i].y + kc;
                if (s >= 0.0f)
                    ++pos;
                else
                    ++neg;
            }
            if (pos == 4 || neg == 4) pts[n++] = v[i];
        }
    }
    if (n == 0) {
        out->count = 0;
        return 0;
    }
    int32_t result = 0;
    // The row stride of the distance table is fixed here because n shrinks below; indexing with
    // the current n would address the wrong entries.
    const int32_t rowLen = n;
    float* dist = static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n * n) * 4u));
    int32_t* index = static_cast<int32_t*>(XrSafeAlloc(static_cast<uint32_t>(n) * 4u));
    if (dist == nullptr || index == nullptr) {
        out->count = 0;
        result = -1;
        goto cleanup;
    }
    for (int32_t i = 0; i < n; ++i) {
        index[i] = i;
        int32_t j = i + 1;
        while (j < n) {
            const float ddx = pts[i].x - pts[j].x, ddy = pts[i].y - pts[j].y;
            const float d = ddx * ddx + ddy * ddy;
            // d is a squared distance, so the bound means 1e-8 pixels. The last point moves into
            // the freed slot and j stays put, so that the moved point is compared with point i as
            // well.
            if (static_cast<double>(d) <= 1e-16) {
                --n;
                if (j < n) pts[j] = pts[n];
            } else {
                dist[i * rowLen + j] = d;
                ++j;
            }
        }
    }
    while (n > 8) {
        int32_t bi = 0, bj = 1;
        float best = dist[index[0] * rowLen + index[1]];
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = i + 1; j < n; ++j) {
                const float d = dist[index[i] * rowLen + index[j]];
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        }
        (void)bi;
        if (bj < n - 1) {
            pts[bj] = pts[n - 1];
            index[bj] = index[n - 1];
        }
        --n;
    }
    // For each position, picks as next point the one with no remaining point on its negative side,
    // which walks the outline in positive order if the points are in convex position. From (0,0),
    // (4,3), (4,0), (0,3): (4,3) x (4,0) = -12, so (4,0) is swapped forward, giving (0,0), (4,0),
    // (4,3), (0,3).
    for (int32_t i = 0; i + 1 < n; ++i) {
        Pt e = Sub(pts[i + 1], pts[i]);
        for (int32_t j = i + 2; j < n; ++j) {
            const Pt f = Sub(pts[j], pts[i]);
            if (e.x * f.y - e.y * f.x < 0.0f) {
                const Pt t = pts[i + 1];
                pts[i + 1] = pts[j];
                pts[j] = t;
                e = f;
            }
        }
    }
    out->count = n;
    for (int32_t i = 0; i < n; ++i) Set(out->points, i, pts[i]);
    if (n >= 3) {
        result = XrContourOrient(out);
    } else {
        result = crossed ? 1 : 0;
    }
// Also reached when only one of the two allocations succeeded, so both pointers go through the
// free.
cleanup:
    XR_SAFE_FREE(dist);
    XR_SAFE_FREE(index);
    return result;
}

namespace {
// The corners are pixel centres, hence the minus 1: an 80 x 64 image spans (0,0) to (79,63), an
// area of 4977. The order gives positive winding for sizes above 1.
void FrameQuad(int32_t w, int32_t h, float* q) {
    const float fw = static_cast<float>(w) - 1.0f, fh = static_cast<float>(h) - 1.0f;
    const float v[8] = {0.0f, 0.0f, fw, 0.0f, fw, fh, 0.0f, fh};
    std::memcpy(q, v, sizeof v);
}
}  // namespace

// The transform is two rows of three, with the shifts in elements 2 and 5. A pure shift of 10
// columns on an 80 x 64 frame leaves x from 10 to 79, an overlap of 69 x 63 = 4347.
int32_t XrCalcInterSectionContour(const float* transform, int32_t w, int32_t h, XrContour* out) {
    if (transform == nullptr || out == nullptr || out->points == nullptr) return -1;
    float r1[8], r2[8];
    FrameQuad(w, h, r1);
    for (int i = 0; i < 4; ++i) {
        const float x = r1[2 * i], y = r1[2 * i + 1];
        r2[2 * i] = transform[0] * x + transform[1] * y + transform[2];
        r2[2 * i + 1] = transform[3] * x + transform[4] * y + transform[5];
    }
    return XrQuadIntersectContour(r1, r2, out);
}

float XrCalcTransformOverlapArea(const float* transform, int32_t w, int32_t h) {
    XrContour c = XrInitContours(8);
    float area = 0.0f;
    if (XrCalcInterSectionContour(transform, w, h, &c) >= 0 && c.count >= 3) area = XrCalcContourArea(c);
    XrReleaseContours(&c);
    return area;
}

namespace {

// Output of the convex walk: appends stop at the contour's capacity.
struct Out {
    XrContour* c;
    bool full = false;
    void Append(Pt p) {
        if (c->count >= c->capacity) {
            full = true;
            return;
        }
        Set(c->points, c->count++, p);
    }
    // Reads the last point, so the contour must not be empty; the marker appended before the walk
    // guarantees that. Only a repeat of the immediately preceding point is suppressed.
    void AppendNew(Pt p) {
        if (!Same(p, Get(c->points, c->count - 1))) Append(p);
    }
};

// Which polygon's boundary currently runs inside the other. Only that one's vertices are output as
// the walk advances; kUnknown, before a crossing settles it, outputs none.
enum class InFlag { kUnknown, kP, kQ };

}  // namespace

// Both inputs must be convex and positively wound, since the half-plane tests take the positive
// side of an edge as inside. out must not share a buffer with P or Q: it is written while they are
// still being read. The marker uses one place of out's capacity.
int32_t XrIntersectContoursCore(XrContour* out, float* area, XrContour P, XrContour Q) {
    if (out == nullptr || area == nullptr) return -1;
    if (out->points == nullptr || P.points == nullptr || Q.points == nullptr || out->capacity < 1 ||
        P.count < 1 || Q.count < 1) {
        *area = 0.0f;
        return -1;
    }
    *area = 0.0f;
    const int32_t n = P.count, m = Q.count;
    Out o{out};
    out->count = 0;
    o.Append(Pt{FLT_MAX, FLT_MAX});
    int32_t a = 0, b = 0, aa = 0, ba = 0;
    InFlag flag = InFlag::kUnknown;
    bool first = true, early = false;
    // Each step looks at one edge of each polygon and advances one of them. The walk ends once
    // both have gone round, counted from the first crossing, or when either has gone round twice,
    // which bounds it for boundaries that never cross.
    do {
        const int32_t a1 = (a + n - 1) % n, b1 = (b + m - 1) % m;
        const Pt pa = Get(P.points, a), pa1 = Get(P.points, a1);
        const Pt qb = Get(Q.points, b), qb1 = Get(Q.points, b1);
        const Pt A = Sub(pa, pa1), B = Sub(qb, qb1);
        const int cross = OrientSign(Pt{0.0f, 0.0f}, A, B);
        // aHB is positive when the head of P's edge lies on the inner side of Q's edge; bHA is the
        // same test for Q's head against P's edge.
        const int aHB = OrientSign(qb1, qb, pa);
        const int bHA = OrientSign(pa1, pa, qb);
        Pt p{}, q{};
        const int code = SegmentIntersect(pa1, pa, qb1, qb, &p, &q);
        if (code == 1 || code == 3) {
            // Restarting the counters at the first crossing makes the walk cover a full circuit
            // from there. The AppendNew that follows then finds the same point and adds nothing.
            if (flag == InFlag::kUnknown && first) {
                o.Append(p);
                aa = ba = 0;
                first = false;
            }
            o.AppendNew(p);
            if (aHB > 0)
                flag = InFlag::kP;
            else if (bHA > 0)
                flag = InFlag::kQ;
        }
        bool advP;
        // Overlapping edges running in opposite directions have the two interiors on opposite
        // sides, so the polygons share only this stretch. Its ends are output and the area stays
        // 0.
        if (code == 2 && static_cast<double>(A.x) * B.x + static_cast<double>(A.y) * B.y < 0.0) {
            o.AppendNew(p);
            o.AppendNew(q);
            early = true;
            break;
        }
        // Parallel edges, each on the outer side of the other, prove that the polygons are
        // disjoint, so the walk can stop.
        if (cross == 0 && aHB < 0 && bHA < 0) {
            early = true;
            break;
        }
        // Collinear edges with both heads on the common line: step past one without output, the
        // outer polygon if the flag knows it. The continue still evaluates the loop condition, so
        // the counters keep bounding the walk.
        if (cross == 0 && aHB == 0 && bHA == 0) {
            if (flag == InFlag::kP) {
                ++ba;
                b = (b + 1) % m;
            } else {
                ++aa;
                a = (a + 1) % n;
            }
            if (o.full) break;
            continue;
        }
        // Moves the edge that may still be heading for a crossing. With a positive or zero turn
        // from P's edge to Q's, P advances if Q's head is on its inner side, otherwise Q; with a
        // negative turn, Q advances if P's head is on its inner side, otherwise P.
        if (cross >= 0)
            advP = bHA > 0;
        else
            advP = !(aHB > 0);
        if (advP) {
            if (flag == InFlag::kP) o.AppendNew(pa);
            ++aa;
            a = (a + 1) % n;
        } else {
            if (flag == InFlag::kQ) o.AppendNew(qb);
            ++ba;
            b = (b + 1) % m;
        }
        if (o.full) break;
    } while ((aa < n || ba < m) && aa < 2 * n && ba < 2 * m);

    // Drop the marker.
    int32_t k = out->count - 1;
    // The ranges overlap by all but one point, so this has to be memmove. k is at least 0 because
    // the marker always found room.
    std::memmove(out->points, out->points + 2, sizeof(float) * 2 * static_cast<size_t>(k));
    if (!early && k > 0) {
        float sum = 0.0f;
        Pt prev = Get(out->points, k - 1);
        for (int32_t i = 0; i < k; ++i) {
            const Pt cur = Get(out->points, i);
            sum = static_cast<float>(static_cast<double>(sum) + (static_cast<double>(prev.x) * cur.y -
                                                                 static_cast<double>(prev.y) * cur.x));
            prev = cur;
        }
        *area = std::fabs(0.5f * sum);
        // The walk can end on the point it began with. Dropping that copy after the sum is
        // harmless, as a zero-length edge adds no area. A lone point is its own first and last, so
        // it is dropped too.
        if (Same(Get(out->points, k - 1), Get(out->points, 0))) --k;
    }
    out->count = k;
    return k + 1;
}

int32_t XrIntersectContours(XrContour* out, float* area, XrContour p, XrContour q) {
    if (p.count < 3 || q.count < 3) {
        if (area != nullptr) *area = 0.0f;
        return 0;
    }
    return XrIntersectContoursCore(out, area, p, q);
}

// Solves shortSide + longSide = half the perimeter and shortSide * longSide = area as a quadratic.
// For a 3 x 4 rectangle half is 7, disc is 49 - 48 = 1, and the sides are (7 - 1) / 2 = 3 and (7 +
// 1) / 2 = 4.
int32_t XrContourRectSides(float* area, float* shortSide, XrContour contour, float* longSide) {
    if (area == nullptr || shortSide == nullptr || longSide == nullptr) return -1;
    *area = *shortSide = *longSide = 0.0f;
    if (contour.count <= 0 || contour.points == nullptr) return -1;
    const float ar = XrCalcContourArea(contour);
    *area = ar;
    double perim = 0.0;
    Pt prev = Get(contour.points, contour.count - 1);
    for (int32_t i = 0; i < contour.count; ++i) {
        const Pt cur = Get(contour.points, i);
        const float dx = cur.x - prev.x, dy = cur.y - prev.y;
        perim += std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
        prev = cur;
    }
    const double half = perim / 2.0;
    const double disc = half * half - static_cast<double>(4.0f * ar);
    // Shapes more compact than a square have no such rectangle: a regular hexagon of side 1 gives
    // 9 - 10.39, below 0.
    if (disc < 0.0) return -1;
    *shortSide = static_cast<float>((half - std::sqrt(disc)) / 2.0);
    *longSide = static_cast<float>((half + std::sqrt(disc)) / 2.0);
    return 0;
}

// Counts the edges crossed by a ray towards growing x; an odd count means inside, convex or not.
// For (1,1) in the rectangle (0,0), (4,0), (4,3), (0,3) only the edge x = 4 counts, with s = 9.
int32_t XrPointInContour(XrContour contour, float x, float y) {
    if (contour.count < 3 || contour.points == nullptr) return -1;
    int32_t crossings = 0;
    Pt prev = Get(contour.points, contour.count - 1);
    for (int32_t i = 0; i < contour.count; ++i) {
        const Pt cur = Get(contour.points, i);
        // A vertex exactly at height y counts as below, so a ray through a shared vertex is
        // counted for one edge or for both sides of a peak consistently. Skipped edges can still
        // hold the point, on a horizontal edge or at a vertex, hence the test inside.
        const bool skip =
            (prev.y <= y && cur.y <= y) || (prev.y > y && cur.y > y) || (prev.x < x && cur.x < x);
        if (skip) {
            if (y == cur.y && (x == cur.x || (y == prev.y && ((prev.x <= x && x <= cur.x) ||
                                                              (cur.x <= x && x <= prev.x))))) {
                return 0;
            }
        } else {
            float s = (y - prev.y) * (cur.x - prev.x) - (x - prev.x) * (cur.y - prev.y);
            if (s == 0.0f) return 0;
            // Flips the sign for falling edges so that s > 0 means the crossing lies to the right
            // of the point whichever way the edge runs.
            if (cur.y < prev.y) s = -s;
            if (s > 0.0f) ++crossings;
        }
        prev = cur;
    }
    return (crossings % 2) == 1 ? 1 : -1;
}

// Testing vertices alone is enough only when the containing polygon is convex. An empty contour
// counts as nested, since no vertex of it fails the test.
int32_t XrContourNested(XrContour p, XrContour q) {
    if (p.count >= 3) {
        bool all = true;
        for (int32_t i = 0; i < q.count && all; ++i) {
            all = XrPointInContour(p, q.points[2 * i], q.points[2 * i + 1]) >= 0;
        }
        if (all) return 1;
    }
    for (int32_t i = 0; i < p.count; ++i) {
        if (XrPointInContour(q, p.points[2 * i], p.points[2 * i + 1]) < 0) return 0;
    }
    return 1;
}

int32_t XrContourInnerDist(float* out, XrContour contour) {
    if (out == nullptr) return -1;
    if (contour.count <= 0 || contour.points == nullptr) {
        *out = 0.0f;
        return -1;
    }
    float cx = 0.0f, cy = 0.0f;
    for (int32_t i = 0; i < contour.count; ++i) {
        cx += contour.points[2 * i];
        cy += contour.points[2 * i + 1];
    }
    cx /= static_cast<float>(contour.count);
    cy /= static_cast<float>(contour.count);
    // This start value is what comes back when no edge has any length, as for a single vertex.
    float best = 1e34f;
    Pt prev = Get(contour.points, contour.count - 1);
    for (int32_t i = 0; i < contour.count; ++i) {
        const Pt cur = Get(contour.points, i);
        const float ex = cur.x - prev.x, ey = cur.y - prev.y;
        const double len = std::sqrt(static_cast<double>(ex) * ex + static_cast<double>(ey) * ey);
        // A repeated vertex has no edge to measure (its distance would be 0/0).
        if (len > 0.0) {
            // The sign depends on the winding: d is positive for a mean inside a negatively wound
            // contour and negative inside a positively wound one.
            const float d = static_cast<float>(((cx - prev.x) * ey - (cy - prev.y) * ex) / len);
            if (d < best) best = d;
        }
        prev = cur;
    }
    *out = best;
    return 0;
}

int32_t XrCalcOverlapAreas(const float* t1, const float* t2, int32_t w, int32_t h, float* area1, float* area2,
                           float* commonArea) {
    if (area1 != nullptr) *area1 = 0.0f;
    if (area2 != nullptr) *area2 = 0.0f;
    if (commonArea != nullptr) *commonArea = 0.0f;
    // Two convex polygons of at most 8 vertices each meet in at most 16 corners, and the walk's
    // marker takes one more place in c.
    XrContour a = XrInitContours(8), b = XrInitContours(8), c = XrInitContours(33);
    const int32_t ra = XrCalcInterSectionContour(t1, w, h, &a);
    const int32_t rb = XrCalcInterSectionContour(t2, w, h, &b);
    if (ra >= 0 && a.count >= 3 && area1 != nullptr) *area1 = XrCalcContourArea(a);
    if (rb >= 0 && b.count >= 3 && area2 != nullptr) *area2 = XrCalcContourArea(b);
    // The outlines come from the quadrilateral intersection already positively wound, as the walk
    // needs. The core is called directly because both counts are checked here.
    if (ra >= 0 && rb >= 0 && a.count > 2 && b.count > 2 && commonArea != nullptr) {
        XrIntersectContoursCore(&c, commonArea, a, b);
    }
    XrReleaseContours(&a);
    XrReleaseContours(&b);
    XrReleaseContours(&c);
    return 0;
}

// Contour geometry: the matcher's small library of convex polygons in pixel
// coordinates (x column, y row). It answers what part of the image frame a
// sample shares with a sub-template under a rigid transform, and how large the
// region is that two such overlaps have in common.
//
// Callers: the template overlap check by contours (frame intersection, convex
// intersection, area, equivalent rectangle); the rest completes the library.
//
// What always holds:
// - An XrContour owns its point buffer (capacity points of two f32, from
//   XrSafeAlloc, zero-filled); count <= capacity; XrReleaseContours frees it.
// - No operation writes past a contour's capacity: the quadrilateral
//   intersection refuses a contour that holds fewer than 8 points, the convex
//   intersection stops at the capacity.
// - Arithmetic is single precision except where a rule says double (then the
//   differences are f32 and only products and sums double).
#pragma once

#include <cstdint>

struct XrContour {
    int32_t count;     // vertices in use
    int32_t capacity;  // points the buffer holds
    float* points;     // capacity (x, y) pairs
};

// A new contour with room for n points (no buffer when n < 1); count 0. On an
// allocation failure the contour has no buffer and capacity 0 (logged).
XrContour XrInitContours(int32_t n);
// Frees the contour's buffer, then gives it room for n points; always 0.
int32_t XrInitContours2(XrContour* contour, int32_t n);
// Frees the buffer and zeroes the record; -1 for null.
int32_t XrReleaseContours(XrContour* contour);

// Area of the polygon (never negative); 0 without vertices or buffer.
float XrCalcContourArea(XrContour contour);
// Makes the winding positive (x·y cross of the first non-collinear turn);
// -1 for null or fewer than 3 vertices.
int32_t XrContourOrient(XrContour* contour);

// Intersection of two quadrilaterals (4 points of x, y each) into out, at
// most 8 vertices, wound positively when 3 or more. Result: 0 (a polygon, or
// nothing collected), 1 (one or two points and an edge crossing among them),
// -1 for missing arguments, a contour that holds fewer than 8 points, or no
// memory (count 0).
int32_t XrQuadIntersectContour(const float* r1, const float* r2, XrContour* out);
// The w x h image frame against its copy under the transform (6 f32).
int32_t XrCalcInterSectionContour(const float* transform, int32_t w, int32_t h, XrContour* out);
// Area the frame shares with its transformed copy; 0 on any failure.
float XrCalcTransformOverlapArea(const float* transform, int32_t w, int32_t h);

// Intersection of two convex polygons wound the same way into out, its area in
// *area. Result: vertex count + 1; -1 for missing arguments or buffers (area
// 0 when area is given). XrIntersectContours gives area 0 and result 0,
// leaving out untouched, when P or Q has fewer than 3 vertices.
int32_t XrIntersectContours(XrContour* out, float* area, XrContour p, XrContour q);
int32_t XrIntersectContoursCore(XrContour* out, float* area, XrContour p, XrContour q);

// Sides of the rectangle of the contour's area and perimeter: 0, or -1 for a
// missing output, an empty contour or no such rectangle (area written, sides 0).
int32_t XrContourRectSides(float* area, float* shortSide, XrContour contour, float* longSide);
// 1 inside, -1 outside (or fewer than 3 vertices), 0 on the boundary.
int32_t XrPointInContour(XrContour contour, float x, float y);
// 1 when Q lies inside or on P, or P inside or on Q; else 0.
int32_t XrContourNested(XrContour p, XrContour q);
// Smallest signed distance of the vertex mean to the edges (zero-length edges
// skipped); 0, or -1 for an empty contour (out 0).
int32_t XrContourInnerDist(float* out, XrContour contour);
// Areas of the frame intersections of T1 and T2 and of their common part; 0.
int32_t XrCalcOverlapAreas(const float* t1, const float* t2, int32_t w, int32_t h, float* area1, float* area2,
                           float* commonArea);

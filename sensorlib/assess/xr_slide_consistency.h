// Two-image consistency check of slide enrolment: two consecutive captures
// are consistent when the non-finger network judges them alike, their valid
// areas are close, and the cheapest pair of their strongest local gradient
// peaks lies at nearly the same place.
//
// Callers: the slide-enrolment flow (1 and 2 mean the finger moved too fast)
// and the identify-result explanation; the configuration interface's
// ormel_EnrollSpeedFastJustify forwards to it.
//
// What always holds: images are dense u8 buffers of the same width x height
// (used as 16-bit values); every block (point lists, cost matrix, patches,
// pairs) comes from XrSafeAlloc and is released on every exit; nothing is
// logged beyond the allocator's own line.
#pragma once

#include <cstdint>

// Up to 50 points, each x (column) then y (row), in a 200-byte block.
struct ST_PeakPointList {
    int32_t count;
    uint16_t* list;
};

struct ST_PeakPointPair {
    float cost;
    uint16_t ax, ay;  // point of the first image
    uint16_t bx, by;  // point of the second image
};
static_assert(sizeof(ST_PeakPointPair) == 12, "pairs are 12 bytes");

inline constexpr int32_t kXrPeakPointMax = 50;
inline constexpr uint32_t kXrPeakListBytes = 200;

extern float g_xrSpeedAreaThr;  // valid-area difference, percent (20.0)
extern float g_xrSpeedDistThr;  // distance of the best pair, pixels (15.0)
extern float g_xrSpeedCostThr;  // cost above which the best pair is no match (30.0)

// 0 consistent; 1 best pair closer than 3 pixels but areas differ by more
// than the area threshold; 2 inconsistent; -1 null image, no memory or a
// failed peak search.
int32_t XrEnrollSpeedFastJustify(const uint8_t* imageA, const uint8_t* imageB, uint32_t width,
                                 uint32_t height);
int32_t XrEnrollSpeedFastJustify2(const uint8_t* imageA, const uint8_t* imageB, uint32_t width,
                                  uint32_t height);

// Local maxima (>= 2.0, none larger within 10 pixels) of the Sobel magnitude
// of the 5 x 5 mean, rows then columns from 7 to size - 8, at most 50. Writes
// count 0 first. 0; -1 null image or list; -2 / -3 no memory; -4 the mean
// filter failed (a side below 3).
int32_t XrFindPeakPoints(const uint8_t* image, uint16_t height, uint16_t width, ST_PeakPointList* list);
// Sobel magnitude per pixel, the border copied from its inner neighbour
// (an image smaller than 3 x 3 gives zeros). Always 0.
int32_t XrSobelMagnitude_u8(const uint8_t* image, int32_t height, int32_t width, float* out);
// The 15 x 15 neighbourhood of point (x low 16 bits, y high) in row order, -1
// outside the image.
void XrExtractPatch15(const uint8_t* image, int32_t height, int32_t width, uint32_t point, int16_t* patch);
// Spread of the differences over the positions both patches hold; the largest
// float when they share none.
float XrPatchDiffCost(const int16_t* patchA, const int16_t* patchB);
// Smallest cost (first in row order): position[0] its column, position[1] its
// row; that row and column become the largest float.
float XrTakeMinPair(float* cost, int32_t rows, int32_t cols, int16_t* position);
// min(countA, countB) pairs, the cheapest first. 0; -2 no memory.
int32_t XrPairPeakPoints(const uint8_t* imageA, const uint8_t* imageB, int32_t height, int32_t width,
                         int32_t countA, const uint16_t* listA, int32_t countB, const uint16_t* listB,
                         ST_PeakPointPair* pairs);
// The decision from the pairs (cheapest first), the finger verdicts and areas.
int32_t XrSpeedDecide(const ST_PeakPointPair* pairs, int32_t count, uint8_t okA, int32_t areaA, uint8_t okB,
                      int32_t areaB);

void XrSetSpeedAreaThr(float v);
void XrSetSpeedDistThr(float v);
void XrSetSpeedCostThr(float v);
// A 200-byte block for the list (-1 null record, -2 no memory, 0).
int32_t XrPointListAlloc(ST_PeakPointList* list);
// Releases the block and clears the pointer (-1 null record, else 0).
int32_t XrPointListFree(ST_PeakPointList* list);
// A block of min(a, b) pairs, or null when that is not positive.
ST_PeakPointPair* XrPairArrayAlloc(int32_t a, int32_t b);
// *flag = -1, then 0 when the patch of the image at point costs less than the
// largest float against the reference patch. Nothing for a null argument.
void XrPatchCostValid(const uint8_t* image, int32_t height, int32_t width, const int16_t* reference,
                      uint32_t point, int32_t* flag);

// Point-pair registration: the rigid motion (rotation and translation, no
// scale, no mirror) that explains the largest group of descriptor pairs.
// Reference point i pairs with test point i; the motion maps test points onto
// reference points: reference ~ R(theta) * test + (dx, dy).
//
// Callers: two-template verification (the three float searches, whose result
// goes to gRansacHMatrix) and matching against the enrolled fingers
// (XrRansacNew, i16 pairs, result in the caller's H_matrix).
//
// What always holds:
// - The searches are deterministic: the same pairs always give the same count,
//   transform and index list. Nothing is drawn at random despite the names.
// - A search that finds no registration returns 0 and leaves its transform and
//   index outputs untouched (XrRansac, without callers, always writes its
//   transform).
// - Every work buffer comes from XrSafeAlloc and is freed on every exit.
// - Pair importances count in 16 bits (sets reach 300 pairs; the same results
//   as an 8-bit count while counts stay below 256).
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

// One end of a descriptor pair. Registration reads x and y only.
struct XrMatchPoint {
    float x;            // column
    float y;            // row
    float orientation;  // radians
    uint16_t angleBin;  // orientation difference of the pair in 10-degree steps, 0..18
};

// An integer point of a pair set.
struct XrPoint16 {
    int16_t x;
    int16_t y;
};

// The transform of the last successful float search.
extern H_matrix gRansacHMatrix;

// Integer pairs; supporting pairs must land within 1 pixel after rounding.
// transform and index may be null. Result: number of supporting pairs, 0 for
// none. On success index holds the supporting pairs in candidate order with
// the seed last.
uint16_t XrRansacNew(const XrPoint16* refSet, const XrPoint16* testSet, uint16_t setLength, float* transform,
                     uint16_t* index);

// Float pairs; transform is not used, the result goes to gRansacHMatrix.
// Angle: second test on the angle at the seed (3 degrees), tolerance 1.2 per axis.
// Side: same turning sense and third side within 1.0, tolerance 1.2 per axis.
// SideL1: same turning sense and third side within 2.0, L1 error below 2.5.
uint16_t XrRansacNewAngle(const XrMatchPoint* refSet, const XrMatchPoint* testSet, uint16_t setLength,
                          float* transform, uint16_t* index);
uint16_t XrRansacNewSide(const XrMatchPoint* refSet, const XrMatchPoint* testSet, uint16_t setLength,
                         float* transform, uint16_t* index);
uint16_t XrRansacNewSideL1(const XrMatchPoint* refSet, const XrMatchPoint* testSet, uint16_t setLength,
                           float* transform, uint16_t* index);

// The angle test of XrRansacNew and XrRansacNewAngle on the two cosines at
// the seed: whether the angles XrAngleOfCosine(cr) and XrAngleOfCosine(ct)
// differ by less than 3.0, with the same answer for every input; the
// arccosines run only where the cosine of the difference lies within a
// narrow band around cos 3 degrees.
bool XrCosinesWithin3Degrees(float cr, float ct);
// Angle in degrees (x 57.2957763671875) of a cosine; 1 or more gives 0, -1
// or less 180.
float XrAngleOfCosine(float c);

// Closed-form least-squares rigid motion of the listed pairs. Nothing is
// written (a level-5 line) when an output, the list, n or a set is missing.
void XrEstimateRotParms(float* dx, float* dy, float* dtheta, const XrPoint16* refSet,
                        const XrPoint16* testSet, const uint16_t* consensusSetIndex,
                        uint16_t consensusSetNums);
void XrEstimateRotParmsF(float* dx, float* dy, float* dtheta, const XrMatchPoint* refSet,
                         const XrMatchPoint* testSet, const uint16_t* consensusSetIndex,
                         uint16_t consensusSetNums);

// Angle of the vector (x, y) in [-pi, pi] by an odd polynomial; x first.
// Exactly pi/4 (and its quadrant twins) for equal magnitudes, 0 near (0, 0).
float XrFastAtan2(float x, float y);

// Older iterative registration on two-point hypotheses (no caller). Always
// writes the transform when it is not null (identity when nothing was
// estimated); returns the best inlier count. index (room for N, may be null)
// holds the inliers of the last hypothesis tried.
uint16_t XrRansac(const XrPoint16* refSet, const XrPoint16* testSet, uint16_t setLength, float* transform,
                  uint16_t* index);

// Small geometric helpers without callers.
int32_t XrFloorToInt(float v);
int32_t XrCeilToInt(float v);
int32_t XrSinSign(float angle);  // 1 on [0, pi] after wrapping into [0, 2 pi)
int32_t XrCosSign(float angle);  // -1 on (pi/2, 3 pi/2]
float XrPointDist(XrPoint16 a, XrPoint16 b);
int32_t XrPointDistSq(XrPoint16 a, XrPoint16 b);
// Angle in degrees at vertex between a and b, as the searches' angle test forms it.
float XrVertexAngle(XrPoint16 vertex, XrPoint16 a, XrPoint16 b);
float XrVertexAngleF(const XrMatchPoint* vertex, const XrMatchPoint* a, const XrMatchPoint* b);
// The Side tests for reference vectors (u1, v1) and test vectors (u2, v2):
// 1 when the turning senses do not oppose and |u - v| agrees within 1.0 / 2.0.
int32_t XrSideCheck1(const float* u1, const float* v1, const float* u2, const float* v2);
int32_t XrSideCheck2(const float* u1, const float* v1, const float* u2, const float* v2);
// Scale bias of a consensus list (n positions indexing both sets) around the
// entry at position anchor, entries with mark[position] == 1 skipped: 0 when
// one set's distances to the anchor are consistently the larger (at least
// max(2, count / 2) pairs agreeing on distance within 5 and on the angle at
// the anchor within 5 degrees, and the two tallies differing by at least half
// the larger); this also sets the function's flag, after which each entry is
// paired with the nearest earlier unmarked entry instead of the next one.
// Anchor 0 clears the flag; 1 otherwise (also for a null argument or an
// anchor outside the list).
int16_t XrScaleBiasCheck(const XrPoint16* refSet, const XrPoint16* testSet, const uint16_t* list, uint16_t n,
                         uint16_t anchor, const uint8_t* mark, uint16_t count);
int16_t XrScaleBiasCheckF(const XrMatchPoint* refSet, const XrMatchPoint* testSet, const uint16_t* list,
                          uint16_t n, uint16_t anchor, const uint8_t* mark, uint16_t count);

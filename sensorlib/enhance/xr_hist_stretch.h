// Histogram valley masks of 8-bit fingerprint images.
//
// XrHistStretch smooths the image with a 3 x 3 mean and cuts the smoothed
// 256-bin histogram of its offset values (x - minimum) at two valleys: the
// above-cut mask marks pixels at or above a cut found scanning up from the
// dark end, the below-cut mask pixels at or below a cut found scanning down
// from the bright end; each mask is then cleaned by two 5 x 5 majority passes
// decided on an unchanged copy. Template building and the image assessment
// count the pixels of the masks. Images and masks are packed rows x cols
// bytes; masks hold 0 and 1. Cut bins: the low cut 0 (none) or 10..200, the
// high cut 50..240 or 250 (none). Nothing logs; scratch is released on every
// path.
#pragma once

#include <cstdint>

// 0; -1 null buffer or rows / cols below 1 or above 65535; -2 no memory; a
// failing step's own code (the masks then stand as far as the steps got).
int XrHistStretch(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* aboveMask, uint8_t* belowMask);

// Mask of the pixels whose offset reaches the low cut's threshold, and of
// those at or below the high cut's threshold. 0; -1 bad argument; -2 no memory.
int XrHistAboveCutMask(const uint8_t* img, int32_t rows, int32_t cols, uint8_t* mask);
int XrHistBelowCutMask(const uint8_t* img, int32_t rows, int32_t cols, uint8_t* mask);

// 256 bins of trunc((v - lo) * 255 / (hi - lo + 1e-6)) (low 8 bits) over n
// values. 0; -1 null argument or n below 1.
int XrRangeHistogram256(const uint8_t* values, int32_t n, float* hist);

// In place: each bin the mean of the bins within 2 of it (clipped). 0; -1
// null h or n below 0; -2 no memory (only above 256 bins, which need a
// scratch block).
int XrHistSmooth5(float* h, int32_t n);

// Sum of h[lo..hi], both ends included, in order.
float XrHistBinSum(const float* h, int32_t lo, int32_t hi);

// Cut bins of a 250-bin window (smoothed three more times in place): the low
// cut 0 or 10..200, the high cut 50..240 or 250. -1 when h250 is null.
int32_t XrHistLowCut(float* h250);
int32_t XrHistHighCut(float* h250);

// The far side of the first valley of more than five 7-bin window sums below
// level, scanning up from start + 10 (down from start - 10); 0 (250) when no
// cut is found or it lies on the wrong side of the peak or beyond 200 (below 50).
int32_t XrHistScanUp(const float* h250, int32_t start, float level);
int32_t XrHistScanDown(const float* h250, int32_t start, float level);

// Two majority passes over the clipped 5 x 5 window fraction f: above mask
// 0 -> 1 for f >= 0.5, then 1 -> 0 for f < 0.4; below mask 1 -> 0 for f <=
// 0.6, then 0 -> 1 for f > 0.5. 0; -1 bad argument; -2 no memory.
int XrCleanAboveMask(uint8_t* mask, int32_t rows, int32_t cols);
int XrCleanBelowMask(uint8_t* mask, int32_t rows, int32_t cols);

// Mean of the mask over rows y0..y1, columns x0..x1 (inclusive); 0 for an
// empty range (the range is clipped to the image); -1.0 for a null mask or
// rows / cols below 1.
float XrMaskWindowFraction(const uint8_t* mask, int32_t rows, int32_t cols, int32_t y0, int32_t y1,
                           int32_t x0, int32_t x1);

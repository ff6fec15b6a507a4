// Guided non-local-means ridge enhancement of 8-bit fingerprint images.
//
// XrRidgeEnhanceBlend (template building, fourth mode) enhances in place:
// one half-size round of XrRidgeEnhance_16u (local normalisation as guide,
// non-local means over the 88 offsets of Chebyshev distance 4..7, one of each
// pair +/- d, 11 x 11 patch distances from one integral image per offset,
// centre weight 3), stretched, brought back to full size and blended 35 %
// enhanced / 65 % input. Weights come from XrNlmWeightTable. Half images
// below 5 rows or columns cannot be padded by 5 and are refused. Images are
// packed rows x cols; nothing is logged.
#pragma once

#include <cstdint>

// 1024 weights: round(256 exp(-i / 256)), entry 1023 = 0.
extern const uint32_t* const XrNlmWeightTable;

// 0; -1 null image; -2 no memory; -3 the enhancement failed (img unchanged).
int XrRidgeEnhanceBlend(uint8_t* img, int32_t rows, int32_t cols);

// 0; -1 null pointer, a size below 1 or a half image below 5 x 5; -2 no
// memory; -4 local normalisation, -5 non-local means failed. dst may be src.
int XrRidgeEnhance_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Weighted means x 256 into out. 0; -1 null pointer or rows / cols below 5;
// -2 no memory.
int XrGuidedNlMeans_16u(const uint16_t* img, const uint16_t* guide, int32_t rows, int32_t cols,
                        uint16_t* out);

// The variant with search radius R, padding 7 and 15 x 15 patches (no caller).
// 0; -1 null pointer, rows / cols below 7 or R outside 0..7; -2 no memory.
int XrGuidedNlMeans15_16u(const uint16_t* img, const uint16_t* guide, int32_t rows, int32_t cols, int32_t R,
                          uint16_t* out);

// Working images of the two ridge enhancements (this one and the envelope
// iteration): full-size work, guide and up, half-size half, halfGuide and
// halfOut (rows / 2 x cols / 2), allocated in that order.
struct XrRidgeWork {
    uint16_t* work = nullptr;
    uint16_t* guide = nullptr;
    uint16_t* up = nullptr;
    uint16_t* half = nullptr;
    uint16_t* halfGuide = nullptr;
    uint16_t* halfOut = nullptr;
};
// 0, or -2 when memory runs out (then nothing is held).
int XrRidgeWorkAlloc(int32_t rows, int32_t cols, XrRidgeWork* w);
void XrRidgeWorkFree(XrRidgeWork* w);
// One half-resolution round: work and guide halved, XrGuidedNlMeans_16u,
// stretched onto 0..255 and doubled back into up. 0; -2 no memory; -5 the
// non-local means failed.
int XrRidgeHalfRound(XrRidgeWork* w, int32_t rows, int32_t cols);

// Linear stretch of min..max onto 0..255 (zeros when flat); dst may be src.
void XrMinMaxTo255_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst);

// Mirrored padding repeating the edge sample; nothing is done unless
// 0 <= py <= rows and 0 <= px <= cols.
void XrPadMirror_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t py, int32_t px, uint16_t* dst);

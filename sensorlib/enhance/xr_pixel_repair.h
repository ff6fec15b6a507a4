// Masked-pixel repair and histogram equalisation of 8-bit images.
//
// The assessment's bad-pixel repair marks saturated pixels (mask 255) and
// replaces each by the mean of the unmarked pixels in the smallest square
// window of a size list whose unmarked part exceeds a ratio. A size s is a
// window side: half-size h = s / 2, rows r - h .. r + h and columns c - h ..
// c + h clipped to the image; at most the first 15 sizes are tried and a size
// with h = 0 ends the list (3, 5, .., 33 then 0 tries up to 31 x 31). Images
// and masks are packed rows x cols; S (mask integral), W (chosen sizes) and
// out are caller work buffers of rows x cols entries. Nothing here
// allocates, logs or keeps state; a null buffer or an empty size has no effect.
#pragma once

#include <cstdint>

// Repairs img in place (mask and excluded value 255). out must be all 0 on
// entry; a repaired value of 0 is indistinguishable from "not repaired" and
// is not copied back (the pixel stays as it was).
void XrMaskedPixelRepair(uint8_t* img, const uint8_t* mask, uint32_t* S, uint32_t* W, uint8_t* out,
                         const uint32_t* sizes, int32_t rows, int32_t cols, float ratio);

// S[r][c] = count of mask pixels equal to value in rows 0..r, columns 0..c.
void XrMaskIntegral(const uint8_t* mask, uint8_t value, int32_t rows, int32_t cols, uint32_t* S);
// W = the first size whose window's unmarked fraction exceeds ratio for every
// marked pixel, 0 when none qualifies or the pixel is unmarked.
void XrRepairWindowSizes(const uint8_t* mask, uint8_t value, const uint32_t* S, uint32_t* W,
                         const uint32_t* sizes, int32_t rows, int32_t cols, float ratio);
// out = trunc(mean of the window's pixels other than excluded) where W > 0
// and the window has any; out elsewhere unchanged.
void XrRepairByWindowMean(const uint8_t* img, uint8_t* out, const uint32_t* W, int32_t rows, int32_t cols,
                          uint8_t excluded);

// Variants: the window means written straight into img in row order; and
// rings of 3 x 3 means from the outside of a damaged area inward (one pass
// per ring, W reduced by 2 a pass; even sizes are never repaired).
void XrMaskedPixelRepairInPlace(uint8_t* img, const uint8_t* mask, uint32_t* S, uint32_t* W,
                                const uint32_t* sizes, int32_t rows, int32_t cols, uint8_t value,
                                uint8_t excluded, float ratio);
void XrMaskedPixelRepairIterative(uint8_t* img, const uint8_t* mask, uint32_t* S, uint32_t* W,
                                  const uint32_t* sizes, int32_t rows, int32_t cols, uint8_t value,
                                  uint8_t excluded, float ratio);

// Small helpers of the same family.
uint32_t XrIntegralAt(const uint32_t* table, int32_t rows, int32_t cols, int32_t r, int32_t c);  // 0 outside
int32_t XrPixelAt(const uint8_t* img, int32_t rows, int32_t cols, int32_t r, int32_t c);         // -1 outside
void XrIntegralWindowSum(const uint32_t* S, int32_t h, int32_t rows, int32_t cols, int32_t r, int32_t c,
                         uint32_t* count, uint32_t* area);
uint32_t XrRepairWindowSize(const uint32_t* S, const uint32_t* sizes, int32_t rows, int32_t cols, int32_t r,
                            int32_t c, float ratio);
void XrWindowMeanExcluding(const uint8_t* img, int32_t rows, int32_t cols, int32_t r, int32_t c, int32_t h,
                           uint8_t excluded, float* sum, float* count);
void XrMaskFromValue(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, uint8_t value);
void XrReplaceValue(uint8_t* dst, const uint8_t* src, int32_t rows, int32_t cols, uint8_t a, uint8_t b);
void XrCopyNonZero(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols);

// dst = lut[src] with lut[i] = K[i] * 255 / n (K the cumulative histogram of
// the n = a x b pixels; only the product matters). No effect without pixels.
void XrHistEqualize_u8(const uint8_t* src, int32_t a, int32_t b, uint8_t* dst);

// Contrast-limited adaptive histogram equalisation of 8-bit images.
//
// The image (xRes columns x yRes rows, packed, in place) is cut into nX x nY
// tiles; each tile's histogram is smoothed over three bins, clipped at a
// limit with its excess spread back over the bins, and turned into a grey
// mapping; every pixel is then interpolated bilinearly between the mappings
// of its four nearest tiles. Callers: the raw-image flattening (12 x 12
// tiles) and the assessment's padded equalisation. All checks happen before
// any pixel changes; one block (the tile maps) is allocated and released.
#pragma once

#include <cstdint>

// 0; -1 null image, a size of 0 or not a multiple of its tile count, a tile
// count below 2, min above max, bins other than 0 and 256 (0 means 256), a
// clip outside 0 <= clip < 1; -2 no memory.
int XrClahe(uint8_t* img, uint32_t xRes, uint32_t yRes, uint8_t min, uint8_t max, uint32_t nX, uint32_t nY,
            uint32_t bins, float clip);

// The steps, exposed for the tests and the assessment's variant.
// lut[i] = ((i - min) * (bins / (max - min + 1))) held in 8 bits for i in
// min..max; levels below min take lut[min], above max lut[max].
void XrClaheMakeLut(uint8_t* lut, uint8_t min, uint8_t max, uint32_t bins);
// Counts lut[pixel] over a tile of xSize x ySize pixels (row length xRes).
void XrClaheHistogram(const uint8_t* tile, uint32_t xRes, uint32_t xSize, uint32_t ySize, uint32_t* hist,
                      uint32_t bins, const uint8_t* lut);
// Bins 1..254 become round((h[i-1] + h[i] + h[i+1]) * 0.33333334).
void XrClaheSmoothHist(uint32_t* hist);
// Clips at limit and spreads the excess; stops when no bin can take more.
void XrClaheClipHistogram(uint32_t* hist, uint32_t bins, uint32_t limit);
// map[i] = min(round(S_i * (max - min) / pixels + min), max), S_i the running sum.
void XrClaheMapHistogram(uint32_t* hist, uint8_t min, uint8_t max, uint32_t bins, uint32_t pixels);
// Bilinear mapping of one sub-block of w x h pixels (row length xRes).
void XrClaheInterpolate(uint8_t* block, uint32_t xRes, const uint32_t* lu, const uint32_t* ru,
                        const uint32_t* lb, const uint32_t* rb, uint32_t w, uint32_t h, const uint8_t* lut);

// Conditioning of 8-bit sensor images before they are assessed, matched or
// retried: the local-mean enhancement, the non-linear stretch (8- and 16-bit
// input), the smoothing, the padded CLAHE, the local contrast normalisation,
// the SPA mask fill and the frequency filter entry.
//
// Callers: template building runs XrNonLinearStretch_U8 in place when the
// image-stretch setting is on; the identification flows run XrFilterEnhance;
// the sensor interface forwards ormel_ImageClahe to XrImageClahe. The others
// have no caller inside the library.
//
// What always holds: images are packed row-major without row padding; each
// function says whether it takes (height, width) or (width, height). Work
// buffers come from XrSafeAlloc and are released on every exit path; on a
// failure the image and out stand as the steps before it left them.
#pragma once

#include <cstdint>

// out = trunc((f - min(f)) * (254 / (max(f) - min(f)))) with f the image
// minus its 7 x 7 mean clipped to the image (XrLocalMeanRemove, k = 3); all 0
// when the range of f is at most 1e-5. out may be image. 0; -1 null out; -2
// no memory; -3 the local-mean step failed (null image, a side of 3 or less
// or above 32767, no memory).
int32_t XrFilterEnhance(const uint8_t* image, uint32_t width, uint32_t height, uint8_t* out);

// Non-linear stretch: the difference of the 3 x 3 and 5 x 5 box means
// normalised to 0..250, locally equalised (3 x 55 window), blurred, and 254
// wherever the input pixel is above 250. The saturation mask is taken before
// out is written, so out may be image. 9 on success; -1 null image or out, or
// a side below 1; -2 no memory, also when the local equalisation is refused;
// -3 / -4 the 3 x 3 / 5 x 5 box filter failed (a side of 3 / 5 or less); -5
// the blur failed (out then holds the equalised image). The three work
// buffers are zeroed before release.
int32_t XrNonLinearStretch_U8(const uint8_t* image, int32_t height, int32_t width, uint8_t* out);

// The same for a 16-bit image: the mask marks the pixels whose min-max
// normalised value (XrNormalize_16u8u) is below 2, and the result is inverted
// before the mask is applied: out = 250 - blurred value, at least 0; 254 at
// the masked pixels. Statuses as XrNonLinearStretch_U8.
int32_t XrNonLinearStretch(const uint16_t* image, int32_t height, int32_t width, uint8_t* out);

// The SPA filter over the image in place (XrSpaFilter: the configured size,
// radius 5, weight 0), then the 3 x 3 mean of the filtered image stretched
// over its 15 x 15 windows into out (XrLocalQuati_u8: out keeps its value
// where a window spans one grey level or none). The image must have the
// configured size (g_sensor_infor.sensor_rows x sensor_cols). 0; -1 null
// image or out, a side not above 0 or a size other than the configured one
// (nothing done); -2 the SPA filter failed; -3 no memory; -4 the mean failed;
// -5 the local stretch failed. Logs each failure (level 5) and, after -1, the
// outcome (level 3).
int32_t XrImageSmooth(uint8_t* image, int32_t height, int32_t width, uint8_t* out);

// CLAHE in place (XrClahe) with at least 8 tiles each way. A size that is not
// a multiple of its tile count is mirror-padded (edge repeated) to the
// smallest multiple whose tile size is even, the padding split evenly (the
// odd one at the right or bottom), and only the image's own pixels are copied
// back; when a side's padding would exceed the image's side the image is left
// as it is. max above 255 is taken as 255. 0, also when the equalisation
// refuses its arguments; -1 null image; -2 no memory for the padded copy.
int32_t XrImageClahe(uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint32_t max,
                     uint32_t tilesX, uint32_t tilesY, int32_t bins, float clip);

// In place: d = image - (11 x 11 mean) + 128 modulo 256, stretched to 0..254
// rounding half up; the whole image 0 when d is flat. 0; -1 null image; -2 no
// memory; -3 the mean filter failed (a side of 5 or less). Another operation
// than the four-argument XrLocalContrastNorm_u8 of the image core.
int32_t XrLocalContrastNorm_u8(uint8_t* image, uint16_t width, uint16_t height);

// Only while g_sensor_infor.spa_en is 1 and the image has the configured size:
// the SPA filter in place (radius 5, weight 0), then, when the valid-pixel
// count q of the quality computation and the count pr of pixels set in both
// histogram-valley masks satisfy (q >= 90 % or pr >= 90 %), |q - pr| <= 20 %
// and fewer than 90 % of the pixels in the below-cut mask, every pixel outside
// either mask is set to 0 (g_sensor_infor.bin_image_enhance 1) or 128. Does
// nothing when a step before the filter fails (no memory).
void XrSpaMaskFill(uint8_t* image, uint32_t width, uint32_t height);

// FFTFilter (image, code, rows, cols, ratio, dst) with the same arguments and
// result.
int32_t XrQstFilter2(uint8_t* image, uint8_t code, uint16_t rows, uint16_t cols, float ratio, uint8_t* dst);

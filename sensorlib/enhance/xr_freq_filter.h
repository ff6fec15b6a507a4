// Frequency-domain filters of 8-bit images and their spectra.
//
// FFTFilter is the filter entry of the assessment and the flows: a code whose
// high nibble is 1 runs an elliptical low-pass on the image's spectrum (the
// image is replaced by the filtered one), and any non-zero code then runs the
// small spatial filter XrFilterDispatch into dst. The masks keep or clear the
// samples of an ellipse around the zero frequency, with the offsets taken in
// centred order (rows / 2, cols / 2 the centre) while the spectra stay in
// transform order (ST_ComplexBuf, xr_dft.h). Sizes are 16-bit, rows first,
// except the functions named ...WH and those marked "columns first".
// XrLocalMeanRemove prepares images for the assessment's frequency-domain
// enhancement. Only FFTFilter logs (two info lines). Scratch memory is
// released on every path.
#pragma once

#include <cstdint>

#include "sensorlib/enhance/xr_dft.h"

// 0; -1 null image or dst (code not 0) or the spectrum refused; -2 a
// transform of the frequency path failed (the spatial step still runs);
// otherwise the spatial step's failing status. code 0 does nothing.
int FFTFilter(uint8_t* img, uint8_t code, uint16_t rows, uint16_t cols, float ratio, uint8_t* dst);

// Elliptical masks, semi-axes (rows / 2, cols / 2) * ratio for ratio below 1,
// the inscribed ellipse for 1..1.4; above 1.4 (and NaN) nothing changes; a
// negative ratio counts as 0. Low-pass clears what lies outside, high-pass
// what lies on or inside the ellipse. 0; -1 null buffer.
int XrFreqLowPass(ST_Complex* buf, uint16_t rows, uint16_t cols, float ratio);
int XrFreqLowPassWH(ST_Complex* buf, uint16_t cols, uint16_t rows, float ratio);
int XrFreqHighPassWH(ST_Complex* buf, uint16_t cols, uint16_t rows, float ratio);
// XrFreqLowPassWH with ratioLow, then XrFreqHighPassWH with ratioHigh. 0; -1 null buffer.
int XrFreqBandPass(ST_Complex* buf, uint16_t cols, uint16_t rows, float ratioLow, float ratioHigh);

// Clears the samples whose magnitude is below k times the mean magnitude of
// the a x b samples. 0; -1 null buffer or no memory.
int XrFreqMagnitudeThreshold(ST_Complex* buf, uint16_t a, uint16_t b, float k);

// Mean of the (2k + 1)^2 window clipped to the image. 0; -1 null buffer or k
// not below rows and cols; -2 no memory.
int XrLocalMean_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t k, float* dst);

// dst = pixel - XrLocalMean_u8 (k = 0: the pixel as a float). 0; -1 null
// buffer or rows / cols not positive; -2 no memory; -3 the local mean failed.
int XrLocalMeanRemove(const uint8_t* src, int16_t rows, int16_t cols, uint16_t k, float* dst);

// Picture of the centred spectrum magnitudes, columns first: (m - min) x 255
// / s, at most 255, where s starts at n = cols x rows and doubles while the
// magnitude sum / d > d, d starting at n and squared each round, as long as
// squaring still grows d (a single sample keeps s = 1). 0; -1 null buffer or
// no memory.
int XrSpectrumImage(const ST_Complex* buf, uint16_t cols, uint16_t rows, uint8_t* dst);

// Clears the outermost ring of the spectrum except its four corners, columns
// first. 0; -1 null buffer.
int XrFreqClearBorder(ST_Complex* buf, uint16_t cols, uint16_t rows);

// Forward transform, XrFreqClearBorder, inverse into dst, columns first. 0;
// -1 null buffer or the spectrum refused; -2 a transform failed.
int XrFreqBorderFilter(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t* dst);

// dst = src * (L / M)^gamma with L = log(1 + |z|) and M the largest L; an
// all-zero spectrum is copied. src may be dst. 0; -1 null buffer; -2 no memory.
int XrSpectrumLogCompress(const ST_Complex* src, uint16_t rows, uint16_t cols, ST_Complex* dst, float gamma);

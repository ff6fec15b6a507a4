// Grey-level morphology of dense 8-bit buffers and the reflect-101 border rule.
//
// XrReflect101Index is the border rule of the windowed filters (morphology,
// box, Gaussian and Laplacian): a position outside 0..len-1 mirrors about the
// edge pixel without repeating it, bouncing as often as needed. XrDilate_u8
// and XrErode_u8 take the maximum / minimum of every kw x kh window (columns
// x - kw/2 .. x - kw/2 + kw - 1, rows likewise) by a row pass into an
// intermediate image and a column pass out of it (running extremes for
// windows longer than 32 pixels, direct extremes up to that), so every source
// row is read before any destination row is written and src may be dst. Buffers are rows x cols bytes with the row stride equal to cols.
// Callers: the quality variants of the assessment subsystem and the texture
// mask of the enhancement subsystem. Work memory is allocated per call and
// released on every path.
#pragma once

#include <cstdint>

// Position p mapped into 0..len-1 by reflect-101 (len 5: -1 -> 1, 5 -> 3,
// -9 -> 1). len 1 maps everything to 0; len below 1 gives 0.
int32_t XrReflect101Index(int32_t p, int32_t len);

// Structuring mask of rows x cols bytes (0 or 1): shape 0 rectangle, 1 cross,
// 2 ellipse; any other shape clears the mask. Writes nothing when cols or rows
// is below 2 or mask is null. Always 0.
int XrGetStructElement(uint8_t* mask, int32_t cols, int32_t rows, int32_t shape);

// Grey dilation / erosion over kw x kh windows, reflect-101 borders (also for
// windows larger than the image). 0 success; -1 null buffer, rows, cols, kw or
// kh below 1; -2 no memory (dst not written).
int XrDilate_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst);
int XrErode_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst);

// Running extreme along a row: out[i] = max (min) of padded[i .. i + k - 1]
// for i = 0 .. count - 1; padded holds count + k - 1 bytes. On a tie the later
// position is kept, so the extreme lives as long as possible.
void XrRowMax_u8(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out);
void XrRowMin_u8(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out);

// Running extreme down the columns, one output row per call: top is the first
// of k rows of width bytes. colExtreme (width bytes) and colAge (width
// entries, the shifts the current extreme stays in the window) carry the state
// from one output row to the next; both start at zero, and the calls run in
// row order with the same arrays. The result is written to out and colExtreme.
void XrColMax_u8(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* colExtreme,
                 uint32_t* colAge);
void XrColMin_u8(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* colExtreme,
                 uint32_t* colAge);

// Pair-model input preparation and float image helpers (see xr_pair_input.h).
//
// Sums and products are taken in the order the comments state, in single
// precision unless noted. Work images come from XrSafeAlloc and are released
// on the one exit path of each preparation.
#include "sensorlib/predict/xr_pair_input.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"

namespace {

// Brings a live image into the frame of an enrolled one and turns the pair into model inputs. Both
// preparations follow the same path: invert the alignment, clear the live image's saturated bands,
// warp it while recording a mask of sampled pixels, then fill the enrolled image where that mask
// is zero. The first form resizes both images to the model size and scales them; the windowed form
// cuts one 40-row window out of both and z-scores it. The mask links the steps, so it must be
// complete before the fill or the window search reads it. Work buffers belong to the call that
// allocates them.
constexpr float kSaturated = 245.0f;  // above: saturated; 1..245: valid
// Values below 1.0 are neither saturated nor valid, so blank pixels neither start nor end a band.
constexpr int32_t kMinValid = 5;      // a row with more valid values ends a band
constexpr int32_t kWindowRows = 40;

// The limit keeps the byte count inside the 32-bit argument: 2^30 floats are 2^32 bytes, which the
// cast would turn into 0.
float* AllocFloats(int64_t n) {
    if (n < 0 || n * 4 > 0xFFFFFF00LL) return nullptr;
    return static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n * 4)));
}

// Source index and weights of one destination coordinate, half-pixel centres;
// i1 is the second neighbour (i0 itself for a source of length 1).
void ResizeCoord(int32_t i, float scale, int32_t src_len, int32_t* i0, int32_t* i1, float* w0, float* w1) {
    // With 80 source rows and 160 destination rows the scale is 0.5. Row 1 gives s = 0.25, so
    // source rows 0 and 1 get the weights 0.75 and 0.25.
    const float s = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
    int32_t p = static_cast<int32_t>(std::floor(s));
    float b = s - static_cast<float>(p);
    float a = 1.0f - b;
    // Before the first centre the first sample is used alone: in the same example row 0 gives s =
    // -0.25, floor -1, and becomes index 0 with weight 1.
    if (p < 0) {
        p = 0;
        a = 1.0f;
        b = 0.0f;
    } else if (p > src_len - 2) {
        // A source of length 1 keeps its one index for both neighbours.
        p = src_len >= 2 ? src_len - 2 : 0;
        // All weight goes to the second neighbour, which is the last sample. In the example row
        // 159 gives s = 79.25, so the pair becomes 78 and 79 with weights 0 and 1, and i1 never
        // passes the end.
        a = 0.0f;
        b = 1.0f;
    }
    *i0 = p;
    *i1 = src_len >= 2 ? p + 1 : p;
    *w0 = a;
    *w1 = b;
}

}  // namespace

// Walks rows from one edge inwards. The first row with a saturated value opens the band and the
// next row with enough valid values closes it; the outputs are then put in ascending order,
// whichever way the scan ran.
int32_t XrScanSaturatedRows(const float* image, int32_t cols, int32_t start, int32_t limit, int32_t step,
                            int32_t* first, int32_t* last) {
    bool seen = false;
    for (int32_t row = start; step > 0 ? row <= limit : row >= limit; row += step) {
        const float* p = image + static_cast<int64_t>(row) * cols;
        int32_t saturated = 0;
        int32_t valid = 0;
        for (int32_t x = 0; x < cols; ++x) {
            if (p[x] > kSaturated) {
                ++saturated;
            } else if (p[x] >= 1.0f) {
                ++valid;
            }
        }
        // This test comes before the one for saturation, so a row with both saturated values and
        // more than 5 valid ones closes a band and cannot open one. If no band is open yet, the
        // scan ends with both outputs at their preset -1.
        if (valid > kMinValid) {
            if (seen) *last = row;
            break;
        }
        if (saturated > 0 && !seen) {
            *first = row;
            seen = true;
        }
    }
    // An upward scan from row 159 that closes at row 150 gives 159 and 150, stored as 150 and 159.
    // A band opened at row 3 but never closed has last = -1, so the swap leaves first = -1, which
    // callers read as no band.
    if (*first > *last) {
        const int32_t t = *first;
        *first = *last;
        *last = t;
    }
    return 0;
}

void XrFindSaturatedBands(const float* image, int32_t rows, int32_t cols, int32_t* top_first,
                          int32_t* top_last, int32_t* bottom_first, int32_t* bottom_last) {
    XrScanSaturatedRows(image, cols, 0, rows - 1, 1, top_first, top_last);
    XrScanSaturatedRows(image, cols, rows - 1, 0, -1, bottom_first, bottom_last);
}

void XrZeroRows_32f(float* image, int32_t cols, int32_t first, int32_t last) {
    for (int32_t r = first; r <= last; ++r) {
        float* p = image + static_cast<int64_t>(r) * cols;
        for (int32_t x = 0; x < cols; ++x) p[x] = 0.0f;
    }
}

// Both bands are located before either is cleared, so the second scan still sees the original
// values.
void XrClearSaturatedBands(float* image, int32_t rows, int32_t cols) {
    int32_t tf = -1, tl = -1, bf = -1, bl = -1;
    XrFindSaturatedBands(image, rows, cols, &tf, &tl, &bf, &bl);
    // Testing first is enough, because an unclosed band also has -1 there after the swap.
    if (tf != -1) XrZeroRows_32f(image, cols, tf, tl);
    if (bf != -1) XrZeroRows_32f(image, cols, bf, bl);
}

// Inverts the 2 x 2 part by its determinant, then derives the translation from it. The shift {1,
// 0, 5, 0, 1, -3} becomes {1, 0, -5, 0, 1, 3}.
void XrInvertAffine(const float* m, float* inv) {
    const float det = m[0] * m[4] - m[1] * m[3];
    // A factor of 0 makes the whole inverse zero for finite input. Each pixel then maps to (0, 0),
    // which the warp treats as outside, so the mask stays empty.
    const float f =
        det != 0.0f ? static_cast<float>(1.0 / static_cast<double>(det)) : 0.0f;  // NaN counts as not 0
    inv[0] = m[4] * f;
    inv[1] = -(m[1] * f);
    inv[3] = -(m[3] * f);
    inv[4] = m[0] * f;
    // Uses inv[0], inv[1], inv[3] and inv[4], so these two lines must follow the four above.
    inv[2] = -(inv[0] * m[2]) - inv[1] * m[5];
    inv[5] = -(inv[3] * m[2]) - inv[4] * m[5];
}

// Loops over destination pixels and looks up where each came from, so the result has no holes as a
// forward mapping could leave. Unsampled pixels are skipped, not cleared, so destination and mask
// must start at zero if they are to read as empty.
int32_t XrWarpAffineInverse_32f(const float* source, float* destination, float* mask, const float* inv,
                                int32_t rows, int32_t cols) {
    const float last_row = static_cast<float>(rows - 1);
    const float last_col = static_cast<float>(cols - 1);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const float fc = static_cast<float>(c);
            const float fr = static_cast<float>(r);
            const float x = inv[0] * fc + inv[1] * fr + inv[2];
            const float y = inv[3] * fc + inv[4] * fr + inv[5];
            // A coordinate of exactly 0 counts as outside; NaN fails every test.
            if (!(y > 0.0f && x > 0.0f && y <= last_row && x <= last_col)) continue;
            const int32_t y0 = static_cast<int32_t>(y);
            const int32_t x0 = static_cast<int32_t>(x);
            // For y = 2.25 and x = 3.5 the fractions are 0.25 and 0.5: the two pixels of row 2
            // weigh 0.375 each, the two of row 3 weigh 0.125 each.
            const float fy = y - static_cast<float>(y0);
            const float fx = x - static_cast<float>(x0);
            const float* s0 = source + static_cast<int64_t>(y0) * cols;
            const bool right = x0 + 1 < cols;  // a neighbour past the edge has weight 0 and is not read
            const bool below = y0 + 1 < rows;
            float v = 0.0f;
            if (right) v = fx * (1.0f - fy) * s0[x0 + 1];
            v += (1.0f - fx) * (1.0f - fy) * s0[x0];
            if (below) v += (1.0f - fx) * fy * s0[cols + x0];
            if (below && right) v += fx * fy * s0[cols + x0 + 1];
            const int64_t k = static_cast<int64_t>(r) * cols + c;
            destination[k] = v;
            // Rows cleared as saturated give 0.0 and so stay out of the mask, just like pixels
            // outside the source.
            if (v != 0.0f) mask[k] = 1.0f;
        }
    }
    return 0;
}

void XrMaskedFill_32f(float* image, const float* mask, int32_t rows, int32_t cols, float value) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t k = 0; k < n; ++k) {
        if (mask[k] == 0.0f) image[k] = value;
    }
}

void XrMaskPaint_32f(const float* mask, float* image, int32_t rows, int32_t cols) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t k = 0; k < n; ++k) {
        if (mask[k] == 1.0f) image[k] = 255.0f;
    }
}

// Computes row weights once per destination row and column weights per pixel. The scales are
// source over destination, so the same code enlarges and shrinks.
void XrResizeBilinear_32f(const float* src, int32_t src_rows, int32_t src_cols, float* dst, int32_t dst_rows,
                          int32_t dst_cols) {
    if (src_rows < 1 || src_cols < 1 || dst_rows < 1 || dst_cols < 1) return;
    const float scale_y = static_cast<float>(src_rows) / static_cast<float>(dst_rows);
    const float scale_x = static_cast<float>(src_cols) / static_cast<float>(dst_cols);
    for (int32_t r = 0; r < dst_rows; ++r) {
        int32_t y0, y1;
        float wy0, wy1;
        ResizeCoord(r, scale_y, src_rows, &y0, &y1, &wy0, &wy1);
        const float* r0 = src + static_cast<int64_t>(y0) * src_cols;
        const float* r1 = src + static_cast<int64_t>(y1) * src_cols;
        float* d = dst + static_cast<int64_t>(r) * dst_cols;
        for (int32_t c = 0; c < dst_cols; ++c) {
            int32_t x0, x1;
            float wx0, wx1;
            ResizeCoord(c, scale_x, src_cols, &x0, &x1, &wx0, &wx1);
            d[c] = r0[x0] * wx0 * wy0 + r1[x0] * wx0 * wy1 + r0[x1] * wx1 * wy0 + r1[x1] * wx1 * wy1;
        }
    }
}

// Inputs and work buffers are checked before anything is written, so on -1 the two caller images
// are unchanged too.
int32_t XrPrepFakeFingerPairInput(float* enrolled, float* live, float* out_a, float* out_b,
                                  const float* alignment, int32_t rows, int32_t cols, int32_t model_rows,
                                  int32_t model_cols) {
    if (enrolled == nullptr || live == nullptr || out_a == nullptr || out_b == nullptr ||
        alignment == nullptr || rows < 1 || cols < 1 || model_rows < 1 || model_cols < 1) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const int64_t m = static_cast<int64_t>(model_rows) * model_cols;
    int32_t ret = 0;
    float* warped = AllocFloats(n);
    float* mask = AllocFloats(n);
    float* spare = AllocFloats(m);  // the original's third work image; kept for the same allocation pattern
    do {
        if (warped == nullptr || mask == nullptr || spare == nullptr) {
            ret = -1;
            break;
        }
        float inv[6];
        XrInvertAffine(alignment, inv);
        // Must precede the warp: the cleared rows become zero samples, leave the mask at 0 and so
        // blank the matching pixels of the enrolled image.
        XrClearSaturatedBands(live, rows, cols);
        XrWarpAffineInverse_32f(live, warped, mask, inv, rows, cols);
        XrMaskedFill_32f(enrolled, mask, rows, cols, 0.0f);
        // The live image feeds out_b and the enrolled one out_a.
        XrResizeBilinear_32f(warped, rows, cols, out_b, model_rows, model_cols);
        XrResizeBilinear_32f(enrolled, rows, cols, out_a, model_rows, model_cols);
        for (int64_t k = 0; k < m; ++k) {
            out_a[k] = static_cast<float>(static_cast<double>(out_a[k]) / 255.0);
            out_b[k] = static_cast<float>(static_cast<double>(out_b[k]) / 255.0);
        }
    } while (false);
    XrSafeFree(spare);
    XrSafeFree(mask);
    XrSafeFree(warped);
    return ret;
}

// ---- windowed preparation ----

int32_t XrBestRowWindow_32f(const float* mask, int32_t rows, int32_t cols, ST_CnnWindow* window) {
    if (rows < kWindowRows) return -1;
    auto row_sum = [&](int32_t r) {
        const float* p = mask + static_cast<int64_t>(r) * cols;
        float s = 0.0f;
        for (int32_t x = 0; x < cols; ++x) s += p[x];
        return s;
    };
    float sum = 0.0f;
    for (int32_t r = 0; r < kWindowRows; ++r) sum += row_sum(r);
    float best = sum;
    int32_t best_start = 0;
    // Every start up to rows - 40, so the last window is a candidate too.
    for (int32_t start = 1; start <= rows - kWindowRows; ++start) {
        sum = sum - row_sum(start - 1) + row_sum(start + kWindowRows - 1);
        // The strict comparison keeps the earliest of equal windows.
        if (sum > best) {
            best = sum;
            best_start = start;
        }
    }
    window->count = static_cast<int32_t>(best);
    // Flat indexes: a window from row 12 with 40 columns runs from 480 to 2080.
    window->start = best_start * cols;
    window->end = (best_start + kWindowRows) * cols;
    // Adds to the buffer, so it must be zero beforehand if it is to hold a plain copy of the mask.
    for (int32_t k = window->start; k < window->end; ++k) window->buffer[k - window->start] += mask[k];
    return 0;
}

void XrBestBand_32f(const float* mask, int32_t cols, int32_t rows, ST_CnnWindow* window) {
    static const int32_t kBands[5][2] = {{0, 40}, {40, 80}, {80, 120}, {120, 160}, {156, 196}};
    // Preset so that an early return leaves an empty range, for which XrCropWindowSum_32f copies
    // nothing and returns a sum of 0.
    window->count = -1;
    window->start = -1;
    window->end = -1;
    int32_t best = -1;
    int32_t best_band = -1;
    for (int32_t b = 0; b < 5; ++b) {
        if (kBands[b][1] > rows) continue;  // a band past the image is never read
        int32_t n = 0;
        for (int64_t k = static_cast<int64_t>(kBands[b][0]) * cols;
             k < static_cast<int64_t>(kBands[b][1]) * cols; ++k) {
            if (mask[k] == 1.0f) ++n;
        }
        if (n > best) {
            best = n;
            best_band = b;
        }
    }
    // For 80 x 40 the threshold is 1065, so a band needs at least 1066 of its 1600 values.
    if (best_band < 0 || best <= static_cast<int32_t>(static_cast<float>(rows * cols) * 0.333f)) return;
    window->count = best;
    window->start = kBands[best_band][0] * cols;
    window->end = kBands[best_band][1] * cols;
    for (int32_t k = window->start; k < window->end; ++k) window->buffer[k - window->start] = mask[k];
}

// The crop is written from index 0, while the byte copy keeps the position in the full image.
void XrCropWindowSum_32f(const float* image, uint8_t* bytes, const ST_CnnWindow* window, float* sum,
                         float* destination) {
    float s = 0.0f;
    for (int32_t k = window->start; k < window->end; ++k) {
        destination[k - window->start] = image[k];
        s += image[k];
        if (bytes != nullptr) bytes[k] = static_cast<uint8_t>(static_cast<int32_t>(image[k]));
    }
    *sum = s;
}

// Values 10 and 14 with count 2 and sum 24 become -2 and 2; the deviation is 2.828, the divisor
// 2.928, and the results about -0.683 and 0.683.
void XrMaskedZScore_32f(float* data, int32_t n, const ST_CnnWindow* window, const float* sum) {
    const float mean = *sum / static_cast<float>(window->count);
    float acc = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        if (window->buffer[i] != 1.0f) continue;
        data[i] -= mean;
        acc += data[i] * data[i];
    }
    // One value has no spread: treat it as 0 rather than divide by zero.
    const double sd = window->count > 1 ? std::sqrt(static_cast<double>(acc) / (window->count - 1)) : 0.0;
    // The added 0.1 keeps the divisor above zero for a flat region.
    const float div = static_cast<float>(sd + 0.1);
    for (int32_t i = 0; i < n; ++i) {
        if (window->buffer[i] == 1.0f) data[i] /= div;
    }
}

int32_t XrPrepFakeFingerPairInputWindow(float* enrolled, float* live, uint8_t* bytes_a, uint8_t* bytes_b,
                                        float* out_a, float* out_b, const float* alignment, int32_t rows,
                                        int32_t cols, int32_t model_rows, int32_t model_cols) {
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const int64_t m = static_cast<int64_t>(model_rows) * model_cols;
    // The window mask and the outputs hold model_rows x model_cols floats, so 40 full image rows
    // must fit. This check also means the window search below has enough rows.
    if (rows < kWindowRows || static_cast<int64_t>(kWindowRows) * cols > m) return -1;
    int32_t ret = 0;
    float* warped = AllocFloats(n);
    float* mask = AllocFloats(n);
    float* window_mask = AllocFloats(m);
    do {
        if (warped == nullptr || mask == nullptr || window_mask == nullptr) {
            ret = -1;
            break;
        }
        float inv[6];
        XrInvertAffine(alignment, inv);
        XrClearSaturatedBands(live, rows, cols);
        XrWarpAffineInverse_32f(live, warped, mask, inv, rows, cols);
        XrMaskedFill_32f(enrolled, mask, rows, cols, 255.0f);
        ST_CnnWindow window{window_mask, -1, -1, -1};
        XrBestRowWindow_32f(mask, rows, cols, &window);
        float sum = 0.0f;
        XrCropWindowSum_32f(enrolled, bytes_a, &window, &sum, out_a);
        // Runs over all m positions, but those past the window have a mask value of 0 and are left
        // alone.
        XrMaskedZScore_32f(out_a, static_cast<int32_t>(m), &window, &sum);
        XrCropWindowSum_32f(warped, bytes_b, &window, &sum, out_b);
        XrMaskedZScore_32f(out_b, static_cast<int32_t>(m), &window, &sum);
    } while (false);
    XrSafeFree(window_mask);
    XrSafeFree(mask);
    XrSafeFree(warped);
    return ret;
}

// Bit images, Gaussian smoothing and local quantisation (see xr_bit_image.h).
//
// The convolution adds symmetric pairs before multiplying, tap h first, in
// single precision (each pixel in that order, the row's pixels side by side);
// float work images that are written whole take no zero fill. The local
// quantisation takes the column extremes of each row's window rows, then the
// window extremes of the whole row by doubling runs; a row whose column
// extremes hold a NaN (where the order of comparisons shows) keeps the
// incremental scan instead, which rescans the column
// extremes only when the column that left held the extreme. Both give the
// exact window extremes, so the same bits.
#include "sensorlib/enhance/xr_bit_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int32_t kQuantiBorder = 5;

template <typename T>
T* Row(const XrImage* img, int32_t y) {
    return reinterpret_cast<T*>(img->imageData + static_cast<int64_t>(y) * img->widthStep);
}

// The image made, or null (and released) where it lacks pixels or the size asked.
XrImage* OfSize(XrImage* img, int32_t rows, int32_t cols) {
    if (img != nullptr && (img->imageData == nullptr || img->width != cols || img->height != rows)) {
        XrReleaseImage(&img);
    }
    return img;
}

XrImage* NewImage(int32_t rows, int32_t cols, uint32_t depth) {
    const XrSize size{rows, cols};
    return OfSize(XrCreateImage(&size, depth), rows, cols);
}

// A float image whose every pixel its caller writes before any is read
// (float rows have no padding, so that is every byte): no zero fill.
XrImage* NewImageUncleared(int32_t rows, int32_t cols, uint32_t depth) {
    const XrSize size{rows, cols};
    return OfSize(XrCreateImageUncleared(&size, depth), rows, cols);
}

bool HasSize(const XrImage* img, int32_t rows, int32_t cols, uint32_t depth) {
    return img->depth == depth && img->width == cols && img->height == rows && img->imageData != nullptr;
}

// Symmetric fill: rows first (interior columns), then the columns of every row.
template <typename T>
void SymmetricFill(const XrImage* src, int32_t p, int32_t q, XrImage* dst) {
    const int32_t H = src->height, W = src->width;
    for (int32_t y = 0; y < H; ++y) {
        const T* s = Row<T>(src, y);
        std::copy(s, s + W, Row<T>(dst, p + y) + q);
    }
    for (int32_t k = 0; k < p; ++k) {
        const T* top = Row<T>(dst, p + k) + q;
        const T* bottom = Row<T>(dst, p + H - 1 - k) + q;
        std::copy(top, top + W, Row<T>(dst, p - 1 - k) + q);
        std::copy(bottom, bottom + W, Row<T>(dst, p + H + k) + q);
    }
    for (int32_t y = 0; y < H + 2 * p; ++y) {
        T* d = Row<T>(dst, y);
        for (int32_t k = 0; k < q; ++k) {
            d[q - 1 - k] = d[q + k];
            d[q + W + k] = d[q + W - 1 - k];
        }
    }
}

// One output pixel from its window's extremes; a flat window as the variant says.
inline float QuantisedPixel(float v, float wMax, float wMin, XrFlatWindow flat, const char* kName, int32_t y,
                            int32_t x) {
    const float r = wMax - wMin;
    if (flat == XrFlatWindow::Zero) {
        return r != 0.0f ? (v - wMin) / r : 0.0f;
    }
    if (std::fabs(static_cast<double>(r)) > 1e-6) {
        return (v - wMin) / r;
    }
    // The line numbers name the one place the warnings come from.
    if (y == 0) {
        if (x == 0) {
            XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s-%d:currMax = currMin,  1\n", kName, __LINE__);
        } else {
            XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s-%d:currMax = currMin,  2\n", kName, __LINE__);
        }
    } else if (x == 0) {
        XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s-%d:currMax = currMin,  3\n", kName, __LINE__);
    } else {
        XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s-%d:currMax = currMin,  4\n", kName, __LINE__);
    }
    return v;
}

// True when neither column-extreme row holds a NaN. Then every comparison is
// a total order and both scans give each window's leftmost extreme (std::max
// and std::min keep the left one of equals, as max_element and min_element
// do), so the same bits even where a zero and a negative zero tie.
bool OrderFreeExtremes(const float* colMax, const float* colMin, int32_t n) {
    uint32_t nan = 0;
    for (int32_t c = 0; c < n; ++c) {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, colMax + c, sizeof a);
        std::memcpy(&b, colMin + c, sizeof b);
        // NaN: magnitude bits above infinity's.
        nan |= static_cast<uint32_t>((a & 0x7fffffffu) > 0x7f800000u) |
               static_cast<uint32_t>((b & 0x7fffffffu) > 0x7f800000u);
    }
    return nan == 0;
}

// True when no pixel of the image is a NaN: its column extremes then hold
// none either, and every comparison is a total order.
bool NoNaN(const XrImage* img) {
    for (int32_t y = 0; y < img->height; ++y) {
        const float* r = Row<float>(img, y);
        if (!OrderFreeExtremes(r, r, img->width)) return false;
    }
    return true;
}

// Column runs of the bordered image for windows of k rows, in place: runs of
// 2, 4, .. p rows (p the largest power of two not above k) by doubling, each
// pass a whole-image loop. Row y's column extremes are then the runs at y and
// at y + the returned tail (they overlap). Without NaN this gives the bits of
// the row-by-row scan even where a zero and a negative zero tie: both keep
// the topmost of equal extremes (the run at y holds it when it lies there,
// else the run at y + tail is strictly greater and holds it).
int32_t ColumnRuns(const XrImage* b, int32_t k, float* runMax, float* runMin) {
    const int32_t BW = b->width;
    for (int32_t y = 0; y < b->height; ++y) {
        const float* r = Row<float>(b, y);
        std::copy(r, r + BW, runMax + static_cast<int64_t>(y) * BW);
        std::copy(r, r + BW, runMin + static_cast<int64_t>(y) * BW);
    }
    int32_t p = 1;
    int64_t n = static_cast<int64_t>(b->height) * BW;  // entries still holding a whole run of p
    while (2 * p <= k) {
        const int64_t step = static_cast<int64_t>(p) * BW;
        n -= step;
        for (int64_t i = 0; i < n; ++i) {
            runMax[i] = std::max(runMax[i], runMax[i + step]);
            runMin[i] = std::min(runMin[i], runMin[i + step]);
        }
        p *= 2;
    }
    return k - p;
}

// A row of windows of k columns from the column extremes (overwritten): the
// extremes of 2, 4, .. p columns (p the largest power of two not above k) by
// doubling, each pass a whole-row loop, then a window is the p columns at its
// start and the p columns ending at its end (they overlap; for an extreme
// that does not matter).
void QuantiseRowWhole(float* colMax, float* colMin, int32_t k, int32_t W, const float* s, XrFlatWindow flat,
                      const char* kName, int32_t y, float* d) {
    int32_t p = 1;
    int32_t n = W + k - 1;  // columns still holding a whole run of p
    while (2 * p <= k) {
        n -= p;
        for (int32_t c = 0; c < n; ++c) {
            colMax[c] = std::max(colMax[c], colMax[c + p]);
            colMin[c] = std::min(colMin[c], colMin[c + p]);
        }
        p *= 2;
    }
    const int32_t tail = k - p;
    int32_t x = 0;
#ifdef __SSE2__
    // Four pixels at a time: max(b, a) and min(b, a) in SSE2 are std::max(a,
    // b) and std::min(a, b) (the left one of equals), the quotient the same
    // float. |r| > 1e-6 in double is |r| > kFlatBelow in float (the largest
    // float not above 1e-6), and r is never below zero (a window's largest
    // is at least its smallest; the zero of either sign compares as 0). A
    // block with a flat window (or a NaN r) in the logged mode goes pixel by
    // pixel, so its lines come in order. Which of two tied zeros wMax is
    // changes no r.
    constexpr float kFlatBelow = 1e-6f;
    static_assert(static_cast<double>(kFlatBelow) <= 1e-6, "kFlatBelow lies above 1e-6");
    for (; x + 4 <= W; x += 4) {
        const __m128 wMax = _mm_max_ps(_mm_loadu_ps(colMax + x + tail), _mm_loadu_ps(colMax + x));
        const __m128 wMin = _mm_min_ps(_mm_loadu_ps(colMin + x + tail), _mm_loadu_ps(colMin + x));
        const __m128 r = _mm_sub_ps(wMax, wMin);
        const __m128 q = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(s + x), wMin), r);
        if (flat == XrFlatWindow::Zero) {
            _mm_storeu_ps(d + x, _mm_and_ps(_mm_cmpneq_ps(r, _mm_setzero_ps()), q));
            continue;
        }
        if (_mm_movemask_ps(_mm_cmpgt_ps(r, _mm_set1_ps(kFlatBelow))) == 0xF) {
            _mm_storeu_ps(d + x, q);
            continue;
        }
        for (int32_t j = x; j < x + 4; ++j) {
            d[j] = QuantisedPixel(s[j], std::max(colMax[j], colMax[j + tail]),
                                  std::min(colMin[j], colMin[j + tail]), flat, kName, y, j);
        }
    }
#endif
    for (; x < W; ++x) {
        const float wMax = std::max(colMax[x], colMax[x + tail]);
        const float wMin = std::min(colMin[x], colMin[x + tail]);
        d[x] = QuantisedPixel(s[x], wMax, wMin, flat, kName, y, x);
    }
}

}  // namespace

int16_t XrGetBitValue(const uint64_t* pArr, uint16_t index, uint16_t arrLen, uint8_t* value) {
    if (pArr == nullptr || value == nullptr || index / 64 >= arrLen) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetBitValue...!pArr || index >= arrLen\n");
        return -1;
    }
    *value = static_cast<uint8_t>((pArr[index / 64] >> (index % 64)) & 1u);
    return 0;
}

int16_t XrSetBitValue(uint64_t* pArr, uint16_t index, uint16_t arrLen, uint8_t value) {
    if (pArr == nullptr || index / 64 >= arrLen) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSetBitValue...!pArr || index >= arrLen\n");
        return -1;
    }
    const uint64_t bit = uint64_t{1} << (index % 64);
    if (value != 0) {
        pArr[index / 64] |= bit;
    } else {
        pArr[index / 64] &= ~bit;
    }
    return 0;
}

int16_t XrBitsAboveHalf(const XrImage* q, int32_t width, uint64_t* words, uint16_t wordCount) {
    // Where every bit index lies inside the words (and inside the 16 bits
    // the index is kept in), no pixel can fail: the same bits are set and
    // cleared in the same order without the per-pixel check.
    const int64_t last = static_cast<int64_t>(q->height - 1) * width + (q->width - 1);
    if (words != nullptr && width >= 0 && q->height > 0 && q->width > 0 && last <= UINT16_MAX &&
        last / 64 < wordCount) {
        // A row's indices rise, so its bits gather word by word and each
        // word is merged once (rows may overlap when width < the image's:
        // a later row is merged after an earlier one, as pixel by pixel).
        for (int32_t y = 0; y < q->height; ++y) {
            const float* row = Row<float>(q, y);
            const uint32_t base = static_cast<uint32_t>(y * width);
            for (int32_t x = 0; x < q->width;) {
                // The pixels of one word: cnt bits from bit b0 of word wi.
                const uint32_t i = base + static_cast<uint32_t>(x);
                const uint32_t b0 = i % 64;
                const int32_t cnt = std::min<int32_t>(static_cast<int32_t>(64 - b0), q->width - x);
                const float* p = row + x;
                uint64_t g = 0;
                int32_t j = 0;
#ifdef __SSE2__
                // An ordered compare, false for NaN, as the scalar one.
                const __m128 half = _mm_set1_ps(0.5f);
                for (; j + 4 <= cnt; j += 4) {
                    const uint32_t m =
                        static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(p + j), half)));
                    g |= static_cast<uint64_t>(m) << j;
                }
#endif
                for (; j < cnt; ++j) g |= static_cast<uint64_t>(p[j] > 0.5f ? 1u : 0u) << j;
                const uint64_t touched = (cnt == 64 ? ~uint64_t{0} : (uint64_t{1} << cnt) - 1u) << b0;
                words[i / 64] = (words[i / 64] & ~touched) | (g << b0);
                x += cnt;
            }
        }
        return 0;
    }
    for (int32_t y = 0; y < q->height; ++y) {
        const float* row = Row<float>(q, y);
        for (int32_t x = 0; x < q->width; ++x) {
            const uint16_t i = static_cast<uint16_t>(y * width + x);
            if (XrSetBitValue(words, i, wordCount, row[x] > 0.5f ? 1 : 0) != 0) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...XrSetBitValue != 0\n");
                return -1;
            }
        }
    }
    return 0;
}

int16_t XrGenConvMask(const float* sigma, uint16_t* size, float** mask) {
    // 6 sigma must give a length the 16-bit size can hold.
    if (sigma == nullptr || size == nullptr || mask == nullptr || !(*sigma * 6.0f < 65535.0f)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenConvMask...input error\n");
        return -1;
    }
    const float s = *sigma;
    const int32_t len = (s > 0.0f ? static_cast<int32_t>(std::round(6.0f * s)) : 0) | 1;
    const int32_t c = len / 2;
    if (*mask != nullptr) {
        XrSafeFree(*mask);
        *mask = nullptr;
    }
    float* m = XrAllocTyped<float>(len);
    if (m == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenConvMask...pTemp == NULL\n");
        return -1;
    }
    m[c] = 1.0f;
    float sum = 1.0f;
    if (len > 1) {
        const float k = -1.0f / (2.0f * s * s);
        for (int32_t i = c + 1; i < len; ++i) {
            const float d = static_cast<float>(i - c);
            m[i] = std::exp(d * k * d);
            sum += 2.0f * m[i];
        }
    }
    const float inv = 1.0f / sum;
    m[c] *= inv;
    for (int32_t i = c + 1; i < len; ++i) m[i] = m[2 * c - i] = m[i] * inv;
    *size = static_cast<uint16_t>(len);
    *mask = m;
    return 0;
}

int16_t XrImgBoundFill_8u(const XrImage* src, uint16_t winRows, uint16_t winCols, XrImage** dst) {
    if (src == nullptr || dst == nullptr || src->imageData == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_8u...input error\n");
        return -1;
    }
    if (src->depth != DEPTH_8U) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_8u...DEPTH_8U != pSrc->depth\n");
        return -1;
    }
    const int32_t p = winRows / 2, q = winCols / 2;
    const int32_t rows = src->height + 2 * p, cols = src->width + 2 * q;
    // The reflection reaches at most the image's own extent.
    if (p > src->height || q > src->width || (*dst != nullptr && !HasSize(*dst, rows, cols, DEPTH_8U))) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_8u...input error\n");
        return -1;
    }
    XrImage* out = *dst != nullptr ? *dst : NewImage(rows, cols, DEPTH_8U);
    if (out == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_8u...NULL == pRet\n");
        return -1;
    }
    SymmetricFill<uint8_t>(src, p, q, out);
    *dst = out;
    return 0;
}

int16_t XrSymmetricBorder_32f(const XrImage* src, int32_t border, XrImage** dst) {
    if (src == nullptr || dst == nullptr || src->imageData == nullptr || border < 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_32f...input error\n");
        return -1;
    }
    if (src->depth != DEPTH_32F) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_32f...DEPTH_32F != pSrc->depth\n");
        return -1;
    }
    const int32_t b = border;
    const int32_t rows = src->height + 2 * b, cols = src->width + 2 * b;
    if (b > src->height || b > src->width || (*dst != nullptr && !HasSize(*dst, rows, cols, DEPTH_32F))) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_32f...input error\n");
        return -1;
    }
    XrImage* out = *dst != nullptr ? *dst : NewImageUncleared(rows, cols, DEPTH_32F);
    if (out == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrImgBoundFill_32f...pRet == NULL\n");
        return -1;
    }
    SymmetricFill<float>(src, b, b, out);
    *dst = out;
    return 0;
}

int16_t XrImgBoundFill_32f(const XrImage* src, XrImage** dst) {
    return XrSymmetricBorder_32f(src, kQuantiBorder, dst);
}

int16_t XrGenConvImg(const XrImage* src, const uint16_t* size, const float* mask, XrImage** dst) {
    if (src == nullptr || size == nullptr || mask == nullptr || dst == nullptr || src->imageData == nullptr ||
        src->depth != DEPTH_8U) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenConvImg...input error\n");
        return -1;
    }
    const int32_t h = *size / 2;
    const int32_t H = src->height, W = src->width, outRows = H - 2 * h, outCols = W - 2 * h;
    if (outRows < 1 || outCols < 1 || (*dst != nullptr && !HasSize(*dst, outRows, outCols, DEPTH_32F))) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenConvImg...input error\n");
        return -1;
    }
    XrImage* created = nullptr;
    XrImage* out = *dst;
    if (out == nullptr) {
        out = created = NewImageUncleared(outRows, outCols, DEPTH_32F);
        if (out == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenConvImg...pDstTemp == NULL\n");
            return -1;
        }
    }
    XrImage* t = NewImageUncleared(H, outCols, DEPTH_32F);  // float rows have no padding; all written
    if (t == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenConvImg...pSrcTemp == NULL\n");
        XrReleaseImage(&created);
        return -1;
    }
    // Tap by tap across the row: each pixel takes its products in the same
    // order (centre, then tap 0, 1, ..), so the loop vectorises across pixels.
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* __restrict s = Row<uint8_t>(src, y);
        float* __restrict d = Row<float>(t, y);
        for (int32_t x = 0; x < outCols; ++x) d[x] = static_cast<float>(s[x + h]) * mask[h];
        for (int32_t j = 0; j < h; ++j) {
            const float m = mask[j];
            const uint8_t* __restrict a = s + j;
            const uint8_t* __restrict b = s + 2 * h - j;
            for (int32_t x = 0; x < outCols; ++x) d[x] += static_cast<float>(a[x] + b[x]) * m;
        }
    }
    for (int32_t y = 0; y < outRows; ++y) {
        float* d = Row<float>(out, y);
        const float* mid = Row<float>(t, y + h);
        for (int32_t x = 0; x < outCols; ++x) d[x] = mid[x] * mask[h];
        for (int32_t j = 0; j < h; ++j) {
            const float* a = Row<float>(t, y + j);
            const float* b = Row<float>(t, y + 2 * h - j);
            for (int32_t x = 0; x < outCols; ++x) d[x] += (a[x] + b[x]) * mask[j];
        }
    }
    XrReleaseImage(&t);
    *dst = out;
    return 0;
}

int16_t XrGaussImg(const XrImage* src, XrImage** dst, float sigma) {
    if (src == nullptr || dst == nullptr || *dst != nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGaussImg...input error\n");
        return -1;
    }
    int16_t ret = 0;
    float* mask = nullptr;
    XrImage* bordered = nullptr;
    uint16_t size = 0;
    do {
        if (XrGenConvMask(&sigma, &size, &mask) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGaussImg...XrGenConvMask != 0\n");
            ret = -1;
            break;
        }
        const uint16_t win = static_cast<uint16_t>(size & ~1u);
        if (XrImgBoundFill_8u(src, win, win, &bordered) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGaussImg...XrImgBoundFill_8u != 0\n");
            ret = -1;
            break;
        }
        if (XrGenConvImg(bordered, &size, mask, dst) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGaussImg...XrGenConvImg != 0\n");
            ret = -1;
            break;
        }
    } while (false);
    XrReleaseImage(&bordered);
    XrSafeFree(mask);
    return ret;
}

int16_t XrLocalQuantise_32f(const XrImage* src, int32_t border, XrFlatWindow flat, const char* kName,
                            XrImage** dst) {
    if (src == nullptr || dst == nullptr || kName == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", kName);
        return -1;
    }
    int16_t ret = 0;
    XrImage* bordered = nullptr;
    XrImage* created = nullptr;
    float* colMax = nullptr;
    float* colMin = nullptr;
    const int32_t kQuantiWin = 2 * border + 1;
    do {
        if (XrSymmetricBorder_32f(src, border, &bordered) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrImgBoundFill_32f != 0\n", kName);
            ret = -1;
            break;
        }
        const int32_t H = src->height, W = src->width, BW = bordered->width, BH = bordered->height;
        // A row's column extremes (rewritten for every row), then the column
        // runs of the whole bordered image when its rows take them at once.
        const int64_t runs = static_cast<int64_t>(BH) * BW;
        colMax = XrAllocTypedUncleared<float>(BW + runs);
        if (colMax == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pBuffMax == NULL\n", kName);
            ret = -1;
            break;
        }
        colMin = XrAllocTypedUncleared<float>(BW + runs);
        if (colMin == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pBuffMin == NULL\n", kName);
            ret = -1;
            break;
        }
        XrImage* out = *dst;
        if (out != nullptr && !HasSize(out, H, W, DEPTH_32F)) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error\n", kName);
            ret = -1;
            break;
        }
        if (out == nullptr) {
            out = created = NewImageUncleared(H, W, DEPTH_32F);
            if (out == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pDst == NULL\n", kName);
                ret = -1;
                break;
            }
        }
        const bool wholeImage = g_xrQuantiseWholeRowsAllowed && NoNaN(src);
        float* runMax = colMax + BW;
        float* runMin = colMin + BW;
        int32_t runTail = 0;
        if (wholeImage) runTail = ColumnRuns(bordered, kQuantiWin, runMax, runMin);
        for (int32_t y = 0; y < H; ++y) {
            if (wholeImage) {
                const float* aMax = runMax + static_cast<int64_t>(y) * BW;
                const float* aMin = runMin + static_cast<int64_t>(y) * BW;
                const float* bMax = aMax + static_cast<int64_t>(runTail) * BW;
                const float* bMin = aMin + static_cast<int64_t>(runTail) * BW;
                for (int32_t c = 0; c < BW; ++c) {
                    colMax[c] = std::max(aMax[c], bMax[c]);
                    colMin[c] = std::min(aMin[c], bMin[c]);
                }
            } else {
                const float* first = Row<float>(bordered, y);
                for (int32_t c = 0; c < BW; ++c) colMax[c] = colMin[c] = first[c];
                for (int32_t k = 1; k < kQuantiWin; ++k) {
                    const float* b = Row<float>(bordered, y + k);
                    for (int32_t c = 0; c < BW; ++c) {
                        colMax[c] = std::max(colMax[c], b[c]);
                        colMin[c] = std::min(colMin[c], b[c]);
                    }
                }
            }
            const float* s = Row<float>(src, y);
            float* d = Row<float>(out, y);
            if (wholeImage || (g_xrQuantiseWholeRowsAllowed && OrderFreeExtremes(colMax, colMin, BW))) {
                QuantiseRowWhole(colMax, colMin, kQuantiWin, W, s, flat, kName, y, d);
                continue;
            }
            float wMax = *std::max_element(colMax, colMax + kQuantiWin);
            float wMin = *std::min_element(colMin, colMin + kQuantiWin);
            for (int32_t x = 0; x < W; ++x) {
                if (x > 0) {
                    if (colMax[x + kQuantiWin - 1] > wMax) {
                        wMax = colMax[x + kQuantiWin - 1];
                    } else if (colMax[x - 1] >= wMax) {
                        wMax = *std::max_element(colMax + x, colMax + x + kQuantiWin);
                    }
                    if (colMin[x + kQuantiWin - 1] < wMin) {
                        wMin = colMin[x + kQuantiWin - 1];
                    } else if (colMin[x - 1] <= wMin) {
                        wMin = *std::min_element(colMin + x, colMin + x + kQuantiWin);
                    }
                }
                d[x] = QuantisedPixel(s[x], wMax, wMin, flat, kName, y, x);
            }
        }
        *dst = out;
        created = nullptr;
    } while (false);
    XrReleaseImage(&created);
    XrSafeFree(colMin);
    XrSafeFree(colMax);
    XrReleaseImage(&bordered);
    return ret;
}

int16_t XrQuantiImg(const XrImage* src, XrImage** dst) {
    return XrLocalQuantise_32f(src, kQuantiBorder, XrFlatWindow::KeepSourceLogged, "XrQuantiImg", dst);
}

// Grey-level morphology and the reflect-101 border rule (see xr_morphology.h).
//
// Dilation and erosion share one template over a comparison policy: the
// maximum twin takes a new extreme when the entering pixel is strictly larger
// and, in a rescan, when a pixel is larger or equal (the later tie wins); the
// minimum twin mirrors both comparisons. Those running-extreme passes are
// the library's public passes. The filters themselves take the extremes by
// whole rows, pmaxub / pminub on 16 pixels at a time: windows of up to 8 in
// one pass that combines the shifted rows in registers, longer ones by
// doubling windows (the extreme of 2w values is the extreme of two
// neighbouring windows of w, so a window of k costs about log2(k) + 1
// passes), along the rows and again down the columns; the values are the
// same as a scan of every window. Columns of up to 8 rows keep only a ring of
// intermediate rows and give two output rows at a time, which share all but
// one of their rows; longer ones keep the whole intermediate image. The
// border rows of the intermediate
// image are reached through the reflect-101 rule itself rather than by fixed
// row offsets, so a vertical radius of rows or more still reads inside the
// image. All work buffers come from one allocation step and leave through one
// cleanup path.
#include "sensorlib/imagecore/xr_morphology.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

struct MaxPolicy {
    // The entering pixel replaces the current extreme.
    static bool Enters(uint8_t v, uint8_t m) { return v > m; }
    // During a rescan the pixel replaces the running extreme (ties: later wins).
    static bool Rescan(uint8_t v, uint8_t m) { return v >= m; }
    static uint8_t Pick(uint8_t a, uint8_t b) { return a > b ? a : b; }
#if XR_SIMD_SSE2
    static __m128i PickV(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
#endif
};

struct MinPolicy {
    static bool Enters(uint8_t v, uint8_t m) { return v < m; }
    static bool Rescan(uint8_t v, uint8_t m) { return v <= m; }
    static uint8_t Pick(uint8_t a, uint8_t b) { return a < b ? a : b; }
#if XR_SIMD_SSE2
    static __m128i PickV(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
#endif
};

// d[i] = extreme of a[i] and b[i] for i < n, in SSE2 blocks of 16. d may be
// a when b lies ahead of it in the same buffer: every block loads both
// operands before it stores, and no later block reads what an earlier one
// stored.
template <typename P>
void PickRun(uint8_t* d, const uint8_t* a, const uint8_t* b, int32_t n) {
    int32_t i = 0;
#if XR_SIMD_SSE2
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), P::PickV(va, vb));
    }
#endif
    for (; i < n; ++i) {
        d[i] = P::Pick(a[i], b[i]);
    }
}

// Windows of up to kFused values take their extreme in one pass: the k
// operands of each block of 16 are loaded and combined in registers, one
// store a block.
constexpr int32_t kFused = 8;

// d[i] = extreme of rows[0][i] .. rows[K - 1][i].
template <typename P, int K>
void PickRunK(uint8_t* d, const uint8_t* const* rowsIn, int32_t n) {
    // The row pointers in locals: a store through d may alias the caller's
    // array, which would reload every pointer at every block.
    const uint8_t* rows[K];
    for (int j = 0; j < K; ++j) {
        rows[j] = rowsIn[j];
    }
    int32_t i = 0;
#if XR_SIMD_SSE2
    for (; i + 16 <= n; i += 16) {
        // Two chains (even and odd rows), so that the extremes do not wait
        // on each other one by one.
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i));
        __m128i m2 = K > 1 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[K > 1 ? 1 : 0] + i)) : m;
        for (int j = 2; j < K; j += 2) {
            m = P::PickV(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i)));
            if (j + 1 < K) {
                m2 = P::PickV(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + i)));
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), P::PickV(m, m2));
    }
#endif
    for (; i < n; ++i) {
        uint8_t m = rows[0][i];
        for (int j = 1; j < K; ++j) {
            m = P::Pick(m, rows[j][i]);
        }
        d[i] = m;
    }
}

// The same for a window of k <= kFused known only at run time.
template <typename P>
void PickRunK(uint8_t* d, const uint8_t* const* rows, int32_t k, int32_t n) {
    switch (k) {
        case 1:
            std::memcpy(d, rows[0], static_cast<size_t>(n));
            break;
        case 2:
            PickRunK<P, 2>(d, rows, n);
            break;
        case 3:
            PickRunK<P, 3>(d, rows, n);
            break;
        case 4:
            PickRunK<P, 4>(d, rows, n);
            break;
        case 5:
            PickRunK<P, 5>(d, rows, n);
            break;
        case 6:
            PickRunK<P, 6>(d, rows, n);
            break;
        case 7:
            PickRunK<P, 7>(d, rows, n);
            break;
        default:
            PickRunK<P, kFused>(d, rows, n);
            break;
    }
}

// Two output rows of windows of K rows that overlap in K - 1 of them:
// d0[i] = extreme of rows[0 .. K - 1][i], d1[i] = extreme of rows[1 .. K][i].
// The K - 1 shared rows are combined once for both.
template <typename P, int K>
void PickRunPair(uint8_t* d0, uint8_t* d1, const uint8_t* const* rowsIn, int32_t n) {
    static_assert(K >= 2, "a pair shares at least one row");
    const uint8_t* rows[K + 1];
    for (int j = 0; j <= K; ++j) {
        rows[j] = rowsIn[j];
    }
    int32_t i = 0;
#if XR_SIMD_SSE2
    for (; i + 16 <= n; i += 16) {
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + i));
        __m128i m2 = m;
        for (int j = 2; j < K; j += 2) {
            m = P::PickV(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i)));
            if (j + 1 < K) {
                m2 = P::PickV(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + i)));
            }
        }
        m = P::PickV(m, m2);
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[K] + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + i), P::PickV(m, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + i), P::PickV(m, last));
    }
#endif
    for (; i < n; ++i) {
        uint8_t m = rows[1][i];
        for (int j = 2; j < K; ++j) {
            m = P::Pick(m, rows[j][i]);
        }
        d0[i] = P::Pick(m, rows[0][i]);
        d1[i] = P::Pick(m, rows[K][i]);
    }
}

// The pair for 2 <= k <= kFused known only at run time.
template <typename P>
void PickRunPair(uint8_t* d0, uint8_t* d1, const uint8_t* const* rows, int32_t k, int32_t n) {
    switch (k) {
        case 2:
            PickRunPair<P, 2>(d0, d1, rows, n);
            break;
        case 3:
            PickRunPair<P, 3>(d0, d1, rows, n);
            break;
        case 4:
            PickRunPair<P, 4>(d0, d1, rows, n);
            break;
        case 5:
            PickRunPair<P, 5>(d0, d1, rows, n);
            break;
        case 6:
            PickRunPair<P, 6>(d0, d1, rows, n);
            break;
        case 7:
            PickRunPair<P, 7>(d0, d1, rows, n);
            break;
        default:
            PickRunPair<P, kFused>(d0, d1, rows, n);
            break;
    }
}

// Extremes of windows of k over a run of n values, in place: after the call
// run[x] holds the extreme of the w values from x (x <= n - w), w being the
// largest power of two not above k. Each step doubles the window:
// extreme(x, 2w) = extreme of extreme(x, w) and extreme(x + w, w). The
// window of k then is the extreme of the windows of w at x and x + k - w,
// which overlap (k - w <= w): the same value as a scan of all k.
template <typename P>
int32_t DoubleWindows(uint8_t* run, int32_t n, int32_t k) {
    int32_t w = 1;
    for (; 2 * w <= k; w *= 2) {
        PickRun<P>(run, run, run + w, n - 2 * w + 1);
    }
    return w;
}

// out[i] = extreme of padded[i .. i + k - 1]; padded (count + k - 1 values)
// is used as work space.
template <typename P>
void RowDirect(uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    if (k <= kFused) {
        const uint8_t* shifted[kFused];
        for (int32_t j = 0; j < k; ++j) {
            shifted[j] = padded + j;
        }
        PickRunK<P>(out, shifted, k, count);
        return;
    }
    const int32_t w = DoubleWindows<P>(padded, count + k - 1, k);
    PickRun<P>(out, padded, padded + (k - w), count);
}

template <typename P>
void RowExtreme(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    uint8_t m = 0;
    int32_t c = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (c > 0) {
            const uint8_t v = padded[i + k - 1];
            --c;
            if (P::Enters(v, m)) {
                m = v;
                c = k - 1;
            }
        } else {
            m = padded[i];
            c = 0;
            for (int32_t j = 1; j < k; ++j) {
                if (P::Rescan(padded[i + j], m)) {
                    m = padded[i + j];
                    c = j;
                }
            }
        }
        out[i] = m;
    }
}

template <typename P>
void ColExtreme(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* ext, uint32_t* age) {
    const uint8_t* entering = top + static_cast<int64_t>(k - 1) * width;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t c = age[x];
        uint8_t m = ext[x];
        if (c > 0) {
            const uint8_t v = entering[x];
            --c;
            if (P::Enters(v, m)) {
                m = v;
                c = static_cast<uint32_t>(k - 1);
            }
        } else {
            m = top[x];
            c = 0;
            const uint8_t* p = top + x;
            for (int32_t j = 1; j < k; ++j) {
                p += width;
                if (P::Rescan(*p, m)) {
                    m = *p;
                    c = static_cast<uint32_t>(j);
                }
            }
        }
        out[x] = m;
        ext[x] = m;
        age[x] = c;
    }
}

// One row of the horizontal pass: row padded by its reflect-101 columns
// (border holds the 2 rx source columns of the margins), then the extremes of
// its windows of kw into out.
template <typename P>
void RowPass(const uint8_t* row, int32_t cols, int32_t kw, const int32_t* border, uint8_t* padded,
             uint8_t* out) {
    const int32_t rx = kw / 2;
    for (int32_t i = 0; i < rx; ++i) {
        padded[i] = row[border[i]];
        padded[rx + cols + i] = row[border[rx + i]];
    }
    std::memcpy(padded + rx, row, static_cast<size_t>(cols));
    RowDirect<P>(padded, cols, kw, out);
}

template <typename P>
int Morph(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || kw < 1 || kh < 1) {
        return -1;
    }
    const int32_t rx = kw / 2;
    const int32_t ry = kh / 2;
    const int64_t paddedCols = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(rx);
    const int64_t interRows = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(ry);
    // Short columns keep only the rows one output row needs (a ring of kh
    // rows, plus the ry rows below the image, see below); long ones hold the
    // whole intermediate image for the doubling passes.
    const bool ring = kh <= kFused;
    const int32_t slots = kh + 1;
    const int64_t interAlloc = ring ? (static_cast<int64_t>(slots) + ry) * cols : interRows * cols;

    int ret = 0;
    int32_t* border = XrAllocTyped<int32_t>(2 * static_cast<int64_t>(rx));
    uint32_t* colAge = XrAllocTyped<uint32_t>(cols);
    uint8_t* padded = XrAllocTyped<uint8_t>(paddedCols);
    uint8_t* inter = XrAllocTyped<uint8_t>(interAlloc);
    uint8_t* colExt = XrAllocTyped<uint8_t>(cols);
    if (border == nullptr || colAge == nullptr || padded == nullptr || inter == nullptr ||
        colExt == nullptr) {
        ret = -2;
        goto cleanup;
    }

    for (int32_t i = 0; i < rx; ++i) {
        border[i] = XrReflect101Index(i - rx, cols);
        border[rx + i] = XrReflect101Index(cols + i, cols);
    }

    if (ring) {
        // Intermediate row j is the horizontal pass of image row
        // reflect-101(j - ry). Output rows go by pairs (y, y + 1), which
        // share kh - 1 rows. Rows j < rows + ry go round a ring of kh + 1
        // slots, each computed when the first output pair that needs it comes
        // (slot j % (kh + 1) is free again once output row j - kh is
        // written); the ry rows below the image are computed first, into the
        // rows after the ring. So every image row is read before its output
        // row is written, and dst may be src: interior row j = ry + r is
        // computed for an output pair from r + ry - kh < r, and the rows below
        // the image, which read rows near its end, before any output.
        uint8_t* tail = inter + static_cast<int64_t>(slots) * cols;
        const int64_t below = static_cast<int64_t>(rows) + ry;
        for (int64_t j = below; j < interRows; ++j) {
            const int32_t r = XrReflect101Index(static_cast<int32_t>(j - ry), rows);
            RowPass<P>(src + static_cast<int64_t>(r) * cols, cols, kw, border, padded,
                       tail + (j - below) * cols);
        }
        // Slot of row j, by counting instead of a division per row.
        const auto interRow = [&](int64_t j, int32_t slot) {
            return j >= below ? tail + (j - below) * cols : inter + static_cast<int64_t>(slot) * cols;
        };
        const auto step = [slots](int32_t slot) { return slot + 1 == slots ? 0 : slot + 1; };
        int64_t next = 0;
        int32_t nextSlot = 0;   // next % slots
        int32_t firstSlot = 0;  // y % slots
        for (int32_t y = 0; y < rows; y += 2) {
            const int32_t count = y + 1 < rows ? 2 : 1;
            const int64_t last = static_cast<int64_t>(y) + kh + count - 1;
            for (; next < last && next < below; ++next) {
                const int32_t r = XrReflect101Index(static_cast<int32_t>(next - ry), rows);
                RowPass<P>(src + static_cast<int64_t>(r) * cols, cols, kw, border, padded,
                           interRow(next, nextSlot));
                nextSlot = step(nextSlot);
            }
            const uint8_t* window[kFused + 1];
            for (int32_t j = 0, slot = firstSlot; j < kh + count - 1; ++j) {
                window[j] = interRow(static_cast<int64_t>(y) + j, slot);
                slot = step(slot);
            }
            firstSlot = step(step(firstSlot));
            uint8_t* out = dst + static_cast<int64_t>(y) * cols;
            if (count == 2 && kh >= 2) {
                PickRunPair<P>(out, out + cols, window, kh, cols);
            } else {
                PickRunK<P>(out, window, kh, cols);
                if (count == 2) {
                    PickRunK<P>(out + cols, window + 1, kh, cols);
                }
            }
        }
        goto cleanup;
    }

    for (int32_t y = 0; y < rows; ++y) {
        RowPass<P>(src + static_cast<int64_t>(y) * cols, cols, kw, border, padded,
                   inter + (static_cast<int64_t>(ry) + y) * cols);
    }

    // Border rows by whole-row copies of the reflect-101 image rows.
    for (int32_t i = 0; i < ry; ++i) {
        const int32_t above = XrReflect101Index(i - ry, rows);
        const int32_t below = XrReflect101Index(rows + i, rows);
        std::memcpy(inter + static_cast<int64_t>(i) * cols, inter + (static_cast<int64_t>(ry) + above) * cols,
                    static_cast<size_t>(cols));
        std::memcpy(inter + (static_cast<int64_t>(ry) + rows + i) * cols,
                    inter + (static_cast<int64_t>(ry) + below) * cols, static_cast<size_t>(cols));
    }

    // Down the columns the same doubling, whole rows at a time: intermediate
    // row j becomes the extreme of the w rows from j, in place (row j + w
    // is read before it is rewritten), then dst row y the extreme of the
    // windows at y and y + kh - w.
    {
        int32_t w = 1;
        for (; 2 * w <= kh; w *= 2) {
            for (int64_t j = 0; j + 2 * w <= interRows; ++j) {
                uint8_t* row = inter + j * cols;
                PickRun<P>(row, row, row + static_cast<int64_t>(w) * cols, cols);
            }
        }
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* top = inter + static_cast<int64_t>(y) * cols;
            PickRun<P>(dst + static_cast<int64_t>(y) * cols, top, top + static_cast<int64_t>(kh - w) * cols,
                       cols);
        }
    }

cleanup:
    XR_SAFE_FREE(colExt);
    XR_SAFE_FREE(inter);
    XR_SAFE_FREE(padded);
    XR_SAFE_FREE(colAge);
    XR_SAFE_FREE(border);
    return ret;
}

}  // namespace

int32_t XrReflect101Index(int32_t p, int32_t len) {
    if (p >= 0 && p < len) {
        return p;
    }
    if (len <= 1) {
        return 0;
    }
    // Reflect-101 is periodic with period 2 (len - 1); folding by the period
    // gives the same index as bouncing step by step, in constant time.
    const int64_t period = 2 * (static_cast<int64_t>(len) - 1);
    int64_t q = static_cast<int64_t>(p) % period;
    if (q < 0) {
        q += period;
    }
    if (q >= len) {
        q = period - q;
    }
    return static_cast<int32_t>(q);
}

int XrGetStructElement(uint8_t* mask, int32_t cols, int32_t rows, int32_t shape) {
    if (mask == nullptr || cols < 2 || rows < 2) {
        return 0;
    }
    const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (shape == 0) {
        std::memset(mask, 1, total);
        return 0;
    }
    std::memset(mask, 0, total);
    if (shape == 1) {
        for (int32_t k = 0; k < rows; ++k) {
            mask[static_cast<size_t>(k) * cols + cols / 2] = 1;
        }
        std::memset(mask + static_cast<size_t>(rows / 2) * cols, 1, static_cast<size_t>(cols));
    } else if (shape == 2) {
        const int32_t r = rows / 2;
        const int32_t c = cols / 2;
        const double inv = 1.0 / (static_cast<double>(r) * r);
        for (int32_t k = 0; k < rows; ++k) {
            const int32_t i = k - r;
            if (i > r || i < -r) {
                continue;
            }
            const float t =
                static_cast<float>((static_cast<double>(r) * r - static_cast<double>(i) * i) * inv);
            const float s = static_cast<float>(std::sqrt(static_cast<double>(t)));
            const int32_t dx = static_cast<int32_t>(s * static_cast<float>(c));
            const int32_t from = c - dx > 0 ? c - dx : 0;
            const int32_t to = c + dx + 1 < cols ? c + dx + 1 : cols;
            for (int32_t x = from; x < to; ++x) {
                mask[static_cast<size_t>(k) * cols + x] = 1;
            }
        }
    }
    return 0;
}

int XrDilate_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
    return Morph<MaxPolicy>(src, rows, cols, kw, kh, dst);
}

int XrErode_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
    return Morph<MinPolicy>(src, rows, cols, kw, kh, dst);
}

void XrRowMax_u8(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    RowExtreme<MaxPolicy>(padded, count, k, out);
}

void XrRowMin_u8(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    RowExtreme<MinPolicy>(padded, count, k, out);
}

void XrColMax_u8(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* colExtreme,
                 uint32_t* colAge) {
    ColExtreme<MaxPolicy>(top, width, k, out, colExtreme, colAge);
}

void XrColMin_u8(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* colExtreme,
                 uint32_t* colAge) {
    ColExtreme<MinPolicy>(top, width, k, out, colExtreme, colAge);
}

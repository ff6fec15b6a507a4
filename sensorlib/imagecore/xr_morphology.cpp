// Grey-level morphology and the reflect-101 border rule (see xr_morphology.h).
//
// Dilation and erosion share one template over a comparison policy: the
// maximum twin takes a new extreme when the entering pixel is strictly larger
// and, in a rescan, when a pixel is larger or equal (the later tie wins); the
// minimum twin mirrors both comparisons. Those running-extreme passes are
// the library's public passes. The filters themselves take the extremes by
// whole rows, pmaxub / pminub on 16 pixels at a time (32 with AVX2, chosen at
// run time): windows of up to 8 in one pass that combines the shifted rows in
// registers (with AVX2 the row's shifted copies are made in registers from
// one load a block), longer ones by doubling windows (the extreme of 2w
// values is the extreme of two neighbouring windows of w, so a window of k
// costs about log2(k) + 1 passes), along the rows and again down the
// columns; the values are the same as a scan of every window. Columns of up
// to 8 rows keep only a ring of intermediate rows, made two rows ahead, and
// give two output rows at a time, which share all but one of their rows;
// longer ones keep the whole intermediate image. The border rows of the
// intermediate image are reached through the reflect-101 rule itself rather
// than by fixed row offsets, so a vertical radius of rows or more still reads
// inside the image. All work buffers come from one allocation step and leave
// through one cleanup path.
#include "sensorlib/imagecore/xr_morphology.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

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
#if XR_SIMD_AVX2
    XR_TARGET_AVX2 static __m256i PickV(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
#endif
};

struct MinPolicy {
    static bool Enters(uint8_t v, uint8_t m) { return v < m; }
    static bool Rescan(uint8_t v, uint8_t m) { return v <= m; }
    static uint8_t Pick(uint8_t a, uint8_t b) { return a < b ? a : b; }
#if XR_SIMD_SSE2
    static __m128i PickV(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
#endif
#if XR_SIMD_AVX2
    XR_TARGET_AVX2 static __m256i PickV(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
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

// Bytes past the end of a padded row that its row kernel may load.
constexpr int32_t kPadSlack = 32;

// Rows of the horizontal pass made ahead of the output pair that first reads
// them.
constexpr int32_t kAhead = 2;

// Calls f(std::integral_constant<int, k>{}) for a window of 2 <= k <= kFused
// known only at run time (a larger k is taken as kFused).
template <typename F>
void WithWindow(int32_t k, F&& f) {
    const int32_t w = k > kFused ? kFused : k;
    [&]<int... J>(std::integer_sequence<int, J...>) {
        static_cast<void>(((w == J + 2 ? (f(std::integral_constant<int, J + 2>{}), true) : false) || ...));
    }
    (std::make_integer_sequence<int, kFused - 1>{});
}

#if XR_SIMD_AVX2
// The AVX2 twins of the 16-pixel loops below, 32 pixels a block, for runs of
// 32 or more.
XR_TARGET_AVX2 inline __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

XR_TARGET_AVX2 inline void Store32(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <typename P, int K>
XR_TARGET_AVX2 void PickBlocksKAvx2(uint8_t* d, const uint8_t* const* rowsIn, int32_t n) {
    static_assert(K >= 2, "a window of one row is a copy");
    // Locals again: the stores would otherwise reload every pointer.
    const uint8_t* rows[K];
    for (int j = 0; j < K; ++j) {
        rows[j] = rowsIn[j];
    }
    XrBlocksOf<32>(n, [&](int32_t i) XR_TARGET_AVX2 {
        __m256i m = Load32(rows[0] + i);
        __m256i m2 = Load32(rows[1] + i);
        for (int j = 2; j < K; j += 2) {
            m = P::PickV(m, Load32(rows[j] + i));
            if (j + 1 < K) {
                m2 = P::PickV(m2, Load32(rows[j + 1] + i));
            }
        }
        Store32(d + i, P::PickV(m, m2));
    });
}

template <typename P, int K>
XR_TARGET_AVX2 void PickBlocksPairAvx2(uint8_t* d0, uint8_t* d1, const uint8_t* const* rowsIn, int32_t n) {
    const uint8_t* rows[K + 1];
    for (int j = 0; j <= K; ++j) {
        rows[j] = rowsIn[j];
    }
    XrBlocksOf<32>(n, [&](int32_t i) XR_TARGET_AVX2 {
        __m256i m = Load32(rows[1] + i);
        __m256i m2 = m;
        for (int j = 2; j < K; j += 2) {
            m = P::PickV(m, Load32(rows[j] + i));
            if (j + 1 < K) {
                m2 = P::PickV(m2, Load32(rows[j + 1] + i));
            }
        }
        m = P::PickV(m, m2);
        Store32(d0 + i, P::PickV(m, Load32(rows[0] + i)));
        Store32(d1 + i, P::PickV(m, Load32(rows[K] + i)));
    });
}

// out[x] = extreme of padded[x .. x + K - 1] for x < count (count >= 32),
// padded readable for count + 31 bytes. Each block of 32 takes its K - 1
// shifted copies from registers, the block and the next 32 bytes (vpalignr
// on the pair of 16-byte halves that straddle each lane), so the row is
// loaded once instead of K times.
template <typename P, int K>
XR_TARGET_AVX2 void RowShiftAvx2(const uint8_t* padded, int32_t count, uint8_t* out) {
    const auto block = [&](int32_t x, __m256i a, __m256i b) XR_TARGET_AVX2 {
        const __m256i straddle = _mm256_permute2x128_si256(a, b, 0x21);
        __m256i m = a;
        [&]<int... J>(std::integer_sequence<int, J...>) XR_TARGET_AVX2 {
            ((m = P::PickV(m, _mm256_alignr_epi8(straddle, a, J + 1))), ...);
        }
        (std::make_integer_sequence<int, K - 1>{});
        Store32(out + x, m);
    };
    int32_t x = 0;
    __m256i a = Load32(padded);
    for (; x + 32 <= count; x += 32) {
        const __m256i b = Load32(padded + x + 32);
        block(x, a, b);
        a = b;
    }
    if (x < count) {
        x = count - 32;
        block(x, Load32(padded + x), Load32(padded + x + 32));
    }
}

// The same for 2 <= k <= kFused known only at run time.
template <typename P>
void RowShiftAvx2(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    WithWindow(k, [&](auto w) { RowShiftAvx2<P, decltype(w)::value>(padded, count, out); });
}
#endif

// d[i] = extreme of rows[0][i] .. rows[K - 1][i]. d must not overlap the
// rows: a run of 16 or more ends with a block that ends at its end and
// writes a few outputs a second time, with the same values.
template <typename P, int K>
void PickRunK(uint8_t* d, const uint8_t* const* rowsIn, int32_t n) {
    static_assert(K >= 2, "a window of one row is a copy");
    // The row pointers in locals: a store through d may alias the caller's
    // array, which would reload every pointer at every block.
    const uint8_t* rows[K];
    for (int j = 0; j < K; ++j) {
        rows[j] = rowsIn[j];
    }
#if XR_SIMD_AVX2
    if (n >= 32 && XrUseAvx2()) {
        PickBlocksKAvx2<P, K>(d, rows, n);
        return;
    }
#endif
#if XR_SIMD_SSE2
    if (n >= 16) {
        const auto block = [&](int32_t i) {
            // Two chains (even and odd rows), so that the extremes do not
            // wait on each other one by one.
            __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i));
            __m128i m2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + i));
            for (int j = 2; j < K; j += 2) {
                m = P::PickV(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + i)));
                if (j + 1 < K) {
                    m2 = P::PickV(m2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + i)));
                }
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), P::PickV(m, m2));
        };
        XrBlocksOf<16>(n, block);
        return;
    }
#endif
    for (int32_t i = 0; i < n; ++i) {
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
    if (k == 1) {
        std::memcpy(d, rows[0], static_cast<size_t>(n));
        return;
    }
    WithWindow(k, [&](auto w) { PickRunK<P, decltype(w)::value>(d, rows, n); });
}

// Two output rows of windows of K rows that overlap in K - 1 of them:
// d0[i] = extreme of rows[0 .. K - 1][i], d1[i] = extreme of rows[1 .. K][i].
// The K - 1 shared rows are combined once for both. d0 and d1 must not
// overlap the rows (the last block ends at the end of the run, as above).
template <typename P, int K>
void PickRunPair(uint8_t* d0, uint8_t* d1, const uint8_t* const* rowsIn, int32_t n) {
    static_assert(K >= 2, "a pair shares at least one row");
    const uint8_t* rows[K + 1];
    for (int j = 0; j <= K; ++j) {
        rows[j] = rowsIn[j];
    }
#if XR_SIMD_AVX2
    if (n >= 32 && XrUseAvx2()) {
        PickBlocksPairAvx2<P, K>(d0, d1, rows, n);
        return;
    }
#endif
#if XR_SIMD_SSE2
    if (n >= 16) {
        const auto block = [&](int32_t i) {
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
        };
        XrBlocksOf<16>(n, block);
        return;
    }
#endif
    for (int32_t i = 0; i < n; ++i) {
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
    WithWindow(k, [&](auto w) { PickRunPair<P, decltype(w)::value>(d0, d1, rows, n); });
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

// out[i] = extreme of padded[i .. i + k - 1]; padded (count + k - 1 values,
// readable for kPadSlack bytes more) is used as work space.
template <typename P>
void RowDirect(uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
#if XR_SIMD_AVX2
    if (k >= 2 && k <= kFused && count >= 32 && XrUseAvx2()) {
        RowShiftAvx2<P>(padded, count, k, out);
        return;
    }
#endif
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

// The row padded by its reflect-101 columns (border holds the 2 rx source
// columns of the margins).
void PadRow(const uint8_t* row, int32_t cols, int32_t rx, const int32_t* border, uint8_t* padded) {
    for (int32_t i = 0; i < rx; ++i) {
        padded[i] = row[border[i]];
        padded[rx + cols + i] = row[border[rx + i]];
    }
    std::memcpy(padded + rx, row, static_cast<size_t>(cols));
}

// One row of the horizontal pass: the padded row, then the extremes of its
// windows of kw into out.
template <typename P>
void RowPass(const uint8_t* row, int32_t cols, int32_t kw, const int32_t* border, uint8_t* padded,
             uint8_t* out) {
    PadRow(row, cols, kw / 2, border, padded);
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
    // Short columns keep only the rows one output pair needs and the next
    // pair's new rows (a ring of kh + 3 rows, plus the ry rows below the
    // image, see below); long ones hold the whole intermediate image for the
    // doubling passes.
    const bool ring = kh <= kFused;
    const int32_t slots = kh + 1 + kAhead;
    const int64_t interAlloc = ring ? (static_cast<int64_t>(slots) + ry) * cols : interRows * cols;

    int ret = 0;
    int32_t* border = XrAllocTyped<int32_t>(2 * static_cast<int64_t>(rx));
    uint32_t* colAge = XrAllocTyped<uint32_t>(cols);
    // A padded row has kPadSlack bytes more, which the AVX2 row kernel may
    // load (never use) past the row's end; the ring takes turns between two.
    const int64_t paddedStride = paddedCols + kPadSlack;
    uint8_t* padded = XrAllocTyped<uint8_t>(ring ? 2 * paddedStride : paddedStride);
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
        // share kh - 1 rows. Rows j < rows + ry go round a ring of kh + 3
        // slots, each computed one pair before the first output pair that
        // needs it (so its stores have reached the cache when the column
        // loads read it; slot j % (kh + 3) is free again once output row
        // j - kh - 2 is written); the ry rows below the image are computed
        // first, into the rows after the ring. So every image row is read
        // before its output row is written, and dst may be src: interior row
        // j = ry + r is computed for an output pair from r + ry - kh - 2 < r
        // on, and the rows below the image, which read rows near its end,
        // before any output.
        uint8_t* tail = inter + static_cast<int64_t>(slots) * cols;
        const int64_t below = static_cast<int64_t>(rows) + ry;
        const auto imageRow = [&](int64_t j) {
            return src + static_cast<int64_t>(XrReflect101Index(static_cast<int32_t>(j - ry), rows)) * cols;
        };
        for (int64_t j = below; j < interRows; ++j) {
            RowPass<P>(imageRow(j), cols, kw, border, padded, tail + (j - below) * cols);
        }
        const auto paddedOf = [&](int64_t j) { return padded + (j & 1) * paddedStride; };
        PadRow(imageRow(0), cols, rx, border, paddedOf(0));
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
            const int64_t last = static_cast<int64_t>(y) + kh + count - 1 + kAhead;
            for (; next < last && next < below; ++next) {
                // Each padded row is made one row before its horizontal
                // pass reads it, in the other of two buffers: loads that
                // straddle the copy's stores wait until those stores reach
                // the cache, which by then they have.
                if (next + 1 < below) {
                    PadRow(imageRow(next + 1), cols, rx, border, paddedOf(next + 1));
                }
                RowDirect<P>(paddedOf(next), cols, kw, interRow(next, nextSlot));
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

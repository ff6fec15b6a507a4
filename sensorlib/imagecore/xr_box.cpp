// Box filters (see xr_box.h).
//
// Two cores. The running-sum core serves the float and 32-bit filters and
// keeps their exact order of operations: each row sum starts from 0 and adds
// the window left to right, then moves by (entering - leaving) + sum; the
// column accumulator adds the first 2r row sums in order and moves the same
// way. The 32-bit filters compute in unsigned arithmetic, so a sum that
// overflows wraps instead of being undefined. The fixed-size integer core (9 x
// 9 on 16 bits, 11 x 11 on 8 bits) gives the running sums' integers by other
// means: row windows summed directly, or for the 8-bit filter running sums
// eight lanes at a time in SSE2 and the division by a high multiply; its row
// sums are made just before the column pass first reads them.
// Both cores allocate the column and row index tables, one padded row, the
// column accumulator and the row-sum image, and release them on one path.
#include "sensorlib/imagecore/xr_box.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Work buffers of one separable box filter.
template <typename A>
struct BoxWork {
    int32_t* colTab;
    int32_t* rowTab;
    A* padded;
    A* acc;
    A* rowSum;
};

template <typename A>
bool AllocWork(int32_t rows, int32_t cols, int32_t r, BoxWork<A>* w) {
    w->colTab = XrAllocTyped<int32_t>(static_cast<int64_t>(cols) + 2 * r);
    w->rowTab = XrAllocTyped<int32_t>(static_cast<int64_t>(rows) + 2 * r);
    w->padded = XrAllocTyped<A>(static_cast<int64_t>(cols) + 2 * r);
    w->acc = XrAllocTyped<A>(cols);
    w->rowSum = XrAllocTyped<A>(static_cast<int64_t>(rows) * cols);
    if (w->colTab == nullptr || w->rowTab == nullptr || w->padded == nullptr || w->acc == nullptr ||
        w->rowSum == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < cols + 2 * r; ++i) {
        w->colTab[i] = XrReflect101Index(i - r, cols);
    }
    for (int32_t j = 0; j < rows + 2 * r; ++j) {
        w->rowTab[j] = XrReflect101Index(j - r, rows);
    }
    return true;
}

template <typename A>
void FreeWork(BoxWork<A>* w) {
    XR_SAFE_FREE(w->rowSum);
    XR_SAFE_FREE(w->acc);
    XR_SAFE_FREE(w->padded);
    XR_SAFE_FREE(w->rowTab);
    XR_SAFE_FREE(w->colTab);
}

// Builds the reflect-101 padded row of image row y, widened to A.
template <typename P, typename A>
void PadRow(const P* src, int32_t cols, int32_t r, int32_t y, const int32_t* colTab, A* padded) {
    const P* row = src + static_cast<int64_t>(y) * cols;
    for (int32_t i = 0; i < r; ++i) {
        padded[i] = static_cast<A>(row[colTab[i]]);
        padded[r + cols + i] = static_cast<A>(row[colTab[r + cols + i]]);
    }
    for (int32_t x = 0; x < cols; ++x) {
        padded[r + x] = static_cast<A>(row[x]);
    }
}

// Running-sum core: A is float, or uint32_t for wrapping 32-bit sums. out(y,
// x, sum) writes one destination pixel from the window sum.
template <typename P, typename A, typename Out>
int RunningBox(const P* src, int32_t rows, int32_t cols, int32_t r, Out out) {
    BoxWork<A> w{};
    if (!AllocWork(rows, cols, r, &w)) {
        FreeWork(&w);
        return -2;
    }
    const int32_t n = 2 * r + 1;
    for (int32_t y = 0; y < rows; ++y) {
        PadRow(src, cols, r, y, w.colTab, w.padded);
        A* rs = w.rowSum + static_cast<int64_t>(y) * cols;
        A s = 0;
        for (int32_t k = 0; k < n; ++k) {
            s = s + w.padded[k];
        }
        rs[0] = s;
        for (int32_t x = 1; x < cols; ++x) {
            s = (w.padded[x + 2 * r] - w.padded[x - 1]) + s;
            rs[x] = s;
        }
    }
    for (int32_t x = 0; x < cols; ++x) {
        w.acc[x] = 0;
    }
    for (int32_t j = 0; j < 2 * r; ++j) {
        const A* rs = w.rowSum + static_cast<int64_t>(w.rowTab[j]) * cols;
        for (int32_t x = 0; x < cols; ++x) {
            w.acc[x] = w.acc[x] + rs[x];
        }
    }
    for (int32_t y = 0; y < rows; ++y) {
        const A* rNew = w.rowSum + static_cast<int64_t>(w.rowTab[y + 2 * r]) * cols;
        const A* rOld = w.rowSum + static_cast<int64_t>(w.rowTab[y]) * cols;
        for (int32_t x = 0; x < cols; ++x) {
            const A nw = rNew[x];
            out(y, x, w.acc[x] + nw);
            w.acc[x] = (nw - rOld[x]) + w.acc[x];
        }
    }
    FreeWork(&w);
    return 0;
}

// Fixed-size integer core: window 2R + 1, result (sum + half) / n squared.
// A holds the sums: 32 bits, or 16 bits where every window sum fits them
// (121 x 255 for the 8-bit filter), which vectorises twice as wide and gives
// the same sums. Row sums are made as the column pass first needs them, so
// each is read back while it is still in the first-level cache; a source row
// is read when output row y - R comes, before output row y is written, so
// src may still be dst.
template <int R, typename A>
void FixedRowSums(const A* p, int32_t cols, A* rs) {
    constexpr int32_t kN = 2 * R + 1;
    int32_t x = 0;
#if XR_SIMD_SSE2
    if constexpr (sizeof(A) == 2) {
        // The running sum eight at a time: the steps p[x + 2R] - p[x - 1] of
        // a block, their prefix sums by three shifted adds, plus the sum
        // before the block in every lane. 16-bit arithmetic wraps, and every
        // true window sum fits 16 bits, so each lane is the window's sum.
        A first = 0;
        for (int32_t k = 0; k < kN; ++k) {
            first = static_cast<A>(first + p[k]);
        }
        rs[0] = first;
        __m128i carry = _mm_set1_epi16(static_cast<int16_t>(first));
        for (x = 1; x + 8 <= cols; x += 8) {
            __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 2 * R)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x - 1)));
            d = _mm_add_epi16(d, _mm_slli_si128(d, 2));
            d = _mm_add_epi16(d, _mm_slli_si128(d, 4));
            d = _mm_add_epi16(d, _mm_slli_si128(d, 8));
            const __m128i sums = _mm_add_epi16(d, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rs + x), sums);
            const __m128i top = _mm_shufflehi_epi16(sums, 0xFF);
            carry = _mm_unpackhi_epi64(top, top);
        }
    }
#endif
    for (; x < cols; ++x) {
        A s = 0;
        for (int32_t k = 0; k < kN; ++k) {
            s = static_cast<A>(s + p[x + k]);
        }
        rs[x] = s;
    }
}

// (sum + 60) / 121 for every 8-bit window sum (at most 121 x 255) by a 16-bit
// high multiply: floor(v x 34664 / 2^22) is floor(v / 121) for every v up to
// 121 x 255 + 60, which the check below walks.
constexpr uint32_t kDiv121Mul = 34664;
constexpr int kDiv121Shift = 6;
constexpr bool Div121Exact() {
    for (uint32_t v = 0; v <= 121u * 255u + 60u; ++v) {
        if (((v * kDiv121Mul) >> (16 + kDiv121Shift)) != v / 121u) {
            return false;
        }
    }
    return true;
}
static_assert(Div121Exact(), "the multiply must divide every 8-bit window sum exactly");

// One output row: d = (acc + new + half) / area, then acc = acc + new - old.
template <int R, typename P, typename A>
void FixedColumnStep(A* acc, const A* rNew, const A* rOld, int32_t cols, P* d) {
    constexpr uint32_t kArea = (2 * R + 1) * (2 * R + 1);
    constexpr uint32_t kHalf = kArea / 2;
    int32_t x = 0;
#if XR_SIMD_SSE2
    if constexpr (sizeof(P) == 1 && sizeof(A) == 2 && kArea == 121) {
        const __m128i half = _mm_set1_epi16(static_cast<int16_t>(kHalf));
        const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(kDiv121Mul));
        const auto quotient = [&](__m128i sum) {
            return _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(sum, half), mul), kDiv121Shift);
        };
        for (; x + 16 <= cols; x += 16) {
            const auto at = [x](const A* b, int32_t o) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + o));
            };
            const __m128i s0 = _mm_add_epi16(at(acc, 0), at(rNew, 0));
            const __m128i s1 = _mm_add_epi16(at(acc, 8), at(rNew, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(quotient(s0), quotient(s1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + x), _mm_sub_epi16(s0, at(rOld, 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + x + 8), _mm_sub_epi16(s1, at(rOld, 8)));
        }
    }
#endif
    for (; x < cols; ++x) {
        const A sum = static_cast<A>(acc[x] + rNew[x]);
        d[x] = static_cast<P>((static_cast<uint32_t>(sum) + kHalf) / kArea);
        acc[x] = static_cast<A>(sum - rOld[x]);
    }
}

template <int R, typename P, typename A = uint32_t>
int FixedBox(const P* src, int32_t rows, int32_t cols, P* dst) {
    constexpr int32_t kN = 2 * R + 1;
    constexpr uint64_t kArea = kN * kN;
    static_assert(sizeof(A) >= 4 || kArea * ((uint64_t{1} << (8 * sizeof(P))) - 1) + kArea / 2 <= 65535,
                  "window sums must fit the accumulator");
    BoxWork<A> w{};
    if (!AllocWork(rows, cols, R, &w)) {
        FreeWork(&w);
        return -2;
    }
    // Row sums of image rows 0 .. made - 1 exist.
    int32_t made = 0;
    const auto rowSums = [&](int32_t y) {
        for (; made <= y; ++made) {
            PadRow(src, cols, R, made, w.colTab, w.padded);
            FixedRowSums<R>(w.padded, cols, w.rowSum + static_cast<int64_t>(made) * cols);
        }
        return w.rowSum + static_cast<int64_t>(y) * cols;
    };
    A* acc = w.acc;  // zeroed by the allocation
    for (int32_t j = 0; j < 2 * R; ++j) {
        const A* rs = rowSums(w.rowTab[j]);
        for (int32_t x = 0; x < cols; ++x) {
            acc[x] = static_cast<A>(acc[x] + rs[x]);
        }
    }
    for (int32_t y = 0; y < rows; ++y) {
        const A* rNew = rowSums(w.rowTab[y + 2 * R]);
        const A* rOld = rowSums(w.rowTab[y]);
        FixedColumnStep<R>(acc, rNew, rOld, cols, dst + static_cast<int64_t>(y) * cols);
    }
    FreeWork(&w);
    return 0;
}

bool SeparableArgsOk(const void* src, const void* dst, int32_t rows, int32_t cols, int32_t ksize) {
    return src != nullptr && dst != nullptr && rows > 0 && cols > 0 && ksize > 0 && ksize < cols &&
           ksize < rows;
}

int FloatMean(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst) {
    const int32_t r = ksize / 2;
    const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
    return RunningBox<float, float>(src, rows, cols, r, [=](int32_t y, int32_t x, float sum) {
        dst[static_cast<int64_t>(y) * cols + x] = sum / area;
    });
}

}  // namespace

int XrBoxFilter_32f(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst) {
    if (!SeparableArgsOk(src, dst, rows, cols, ksize)) {
        return -1;
    }
    if (ksize == 1) {
        std::memmove(dst, src, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(float));
        return 0;
    }
    return FloatMean(src, rows, cols, ksize, dst);
}

int XrImgBoxFilter(const float* src, int32_t rows, int32_t cols, int32_t ksize, float* dst) {
    if (!SeparableArgsOk(src, dst, rows, cols, ksize)) {
        return -1;
    }
    const int ret = FloatMean(src, rows, cols, ksize, dst);
    if (ret == -2) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' malloc memory fail, ret = %d\n", "XrImgBoxFilter", ret);
    }
    return ret;
}

int XrBoxFilter_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst,
                    uint8_t normalize) {
    if (!SeparableArgsOk(src, dst, rows, cols, ksize)) {
        return -1;
    }
    if (ksize == 1) {
        std::memmove(dst, src, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(int32_t));
        return 0;
    }
    const int32_t r = ksize / 2;
    const int32_t area = (2 * r + 1) * (2 * r + 1);
    return RunningBox<int32_t, uint32_t>(src, rows, cols, r, [=](int32_t y, int32_t x, uint32_t sum) {
        const int32_t s = static_cast<int32_t>(sum);
        dst[static_cast<int64_t>(y) * cols + x] = normalize != 0 ? s / area : s;
    });
}

void XrCopyToPadded_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t top, int32_t left,
                        int32_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || top < 0 || left < 0) {
        return;
    }
    const int64_t stride = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(left);
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dst + (static_cast<int64_t>(top) + y) * stride + left,
                    src + static_cast<int64_t>(y) * cols, static_cast<size_t>(cols) * sizeof(int32_t));
    }
}

int XrBoxSum_32s(const int32_t* src, int32_t rows, int32_t cols, int32_t ksize, int32_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || ksize < 0) {
        return -1;
    }
    const int32_t r = ksize / 2;
    const int64_t pw = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(r);
    const int64_t ph = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(r);
    int32_t* padded = XrAllocTyped<int32_t>(pw * ph);
    uint32_t* rowSums = XrAllocTyped<uint32_t>(pw * ph);
    int ret = 0;
    if (padded == nullptr || rowSums == nullptr) {
        ret = -2;
    } else {
        XrCopyToPadded_32s(src, rows, cols, r, r, padded);
        for (int32_t y = 0; y < rows; ++y) {
            const int32_t* p = padded + (static_cast<int64_t>(r) + y) * pw;
            uint32_t* rs = rowSums + (static_cast<int64_t>(r) + y) * pw;
            uint32_t s = 0;
            for (int32_t k = 0; k <= 2 * r; ++k) {
                s += static_cast<uint32_t>(p[k]);
            }
            rs[r] = s;
            for (int32_t x = 1; x < cols; ++x) {
                s = s + static_cast<uint32_t>(p[x + 2 * r]) - static_cast<uint32_t>(p[x - 1]);
                rs[r + x] = s;
            }
        }
        if (rows > 0) {
            for (int32_t x = 0; x < cols; ++x) {
                uint32_t s = 0;
                for (int32_t j = 0; j <= 2 * r; ++j) {
                    s += rowSums[static_cast<int64_t>(j) * pw + r + x];
                }
                dst[x] = static_cast<int32_t>(s);
            }
        }
        for (int32_t y = 1; y < rows; ++y) {
            const uint32_t* leaving = rowSums + (static_cast<int64_t>(y) - 1) * pw + r;
            const uint32_t* entering = rowSums + (static_cast<int64_t>(y) + 2 * r) * pw + r;
            const int32_t* prev = dst + (static_cast<int64_t>(y) - 1) * cols;
            int32_t* d = dst + static_cast<int64_t>(y) * cols;
            for (int32_t x = 0; x < cols; ++x) {
                d[x] = static_cast<int32_t>(static_cast<uint32_t>(prev[x]) - leaving[x] + entering[x]);
            }
        }
    }
    XR_SAFE_FREE(rowSums);
    XR_SAFE_FREE(padded);
    return ret;
}

int XrBoxFilter9_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 10 || cols < 10) {
        return -1;
    }
    return FixedBox<4>(src, rows, cols, dst);
}

int XrBoxFilter11_8u(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 12 || cols < 12) {
        return -1;
    }
    return FixedBox<5, uint8_t, uint16_t>(src, rows, cols, dst);
}

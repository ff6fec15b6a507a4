// Fixed-point Gaussian blur, padding and resampling (see xr_gauss_q16.h).
//
// The passes accumulate in unsigned 32-bit arithmetic: with truncated Q16
// taps (sum at most 65536) a 16-bit sample times the taps stays below 2^32,
// so the order of the additions does not change a result, and the loops run
// tap by tap over whole rows so they vectorise.
#include "sensorlib/enhance/xr_gauss_q16.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Blurs, pads and resamples 16-bit images in integer arithmetic, and turns a vector into angle and
// length by shifts and adds. The blur builds a float kernel, cuts it to Q16 taps, filters each
// mirrored row into a 32-bit work image, mirrors whole rows of that image above and below, and
// then filters down the columns into the destination. The row pass must finish for the whole image
// before the column pass starts. The resamplers and the CORDIC stand apart from the blur and share
// no state with it.
constexpr int32_t kMaxTaps = 100;

// The passes are integer code, so a copy for AVX2 (eight 32-bit products a
// step) gives the same results as the baseline one; the loader picks it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define XR_PASS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define XR_PASS_CLONES
#endif
// atan(2^-i) in Q12 radians: atan(1) = 0.7854 gives 3217 and atan(1/2) = 0.4636 gives 1899. On
// this scale 12868 is pi and 6434 is pi / 2.
constexpr int16_t kCordicAngles[13] = {3217, 1899, 1003, 509, 256, 128, 64, 32, 16, 8, 4, 2, 1};

}  // namespace

int32_t XrBorderReflect101(int32_t p, int32_t n) { return XrReflect101Index(p, n); }

int XrGaussKernel_32f(int32_t n, float* w, float sigma) {
    if (w == nullptr || n < 1) return 0;
    double s = sigma;
    // Without a positive sigma the width follows the tap count: n = 7 gives (3 - 1) * 0.3 + 0.8 =
    // 1.4.
    if (sigma <= 0) s = ((n - 1) * 0.5 - 1) * 0.3 + 0.8;
    const double c = (n - 1) * 0.5, k = -0.5 / (s * s);
    double sum = 0;
    double tmp[kMaxTaps + 1];
    // Bounds the writes to tmp and w: at most 101 weights are produced and normalised, whatever n
    // is.
    const int32_t m = std::min(n, kMaxTaps + 1);
    for (int32_t i = 0; i < m; ++i) {
        tmp[i] = std::exp((i - c) * (i - c) * k);
        w[i] = static_cast<float>(tmp[i]);
        sum += tmp[i];
    }
    const double inv = 1 / sum;
    for (int32_t i = 0; i < m; ++i) w[i] = static_cast<float>(static_cast<double>(w[i]) * inv);
    return 0;
}

// Output j sums row[j] to row[j + k - 1], so row needs n + k - 1 samples with the padding in
// front. The pass covers m columns, n rounded down to a multiple of 4 (n = 10 gives 8), and leaves
// later elements of out alone. Taps 16384, 32768, 16384 over 10, 20, 30 sum to 1310720, and >> 16
// gives 20.
XR_PASS_CLONES int XrGaussRowPass_Q16(const uint16_t* row, int32_t n, const uint32_t* wq, int32_t k,
                                      uint32_t* out) {
    if (row == nullptr || wq == nullptr || out == nullptr || n < 1 || k < 1) return -1;
    const int32_t m = n & ~3;
    std::fill(out, out + m, 0u);
    for (int32_t t = 0; t < k; ++t) {
        const uint32_t w = wq[t];
        const uint16_t* r = row + t;
        for (int32_t j = 0; j < m; ++j) out[j] += r[j] * w;
    }
    for (int32_t j = 0; j < m; ++j) out[j] >>= 16;
    return 0;
}

// rows points at the first of k consecutive rows of length n, and the result belongs to the middle
// one. Only the taps from the centre upward are read, each applied to the rows d above and d
// below, so the kernel must be symmetric and k odd.
XR_PASS_CLONES int XrGaussColPass_Q16(const uint32_t* rows, int32_t n, const uint32_t* wq, int32_t k,
                                      uint16_t* out) {
    if (rows == nullptr || wq == nullptr || out == nullptr || n < 1 || k < 1) return -1;
    const int32_t m = n & ~3, half = k / 2;
    const uint32_t* centre = rows + static_cast<int64_t>(half) * n;
    // Columns are handled in stack blocks of 256, so the accumulator needs no allocation and stays
    // small for wide images.
    uint32_t acc[256];
    for (int32_t j0 = 0; j0 < m; j0 += 256) {
        const int32_t len = std::min(256, m - j0);
        const uint32_t wc = wq[half];
        for (int32_t j = 0; j < len; ++j) acc[j] = centre[j0 + j] * wc;
        for (int32_t d = 1; d <= half; ++d) {
            const uint32_t w = wq[half + d];
            const uint32_t* a = centre + static_cast<int64_t>(d) * n + j0;
            const uint32_t* b = centre - static_cast<int64_t>(d) * n + j0;
            for (int32_t j = 0; j < len; ++j) acc[j] += (a[j] + b[j]) * w;
        }
        for (int32_t j = 0; j < len; ++j) out[j0 + j] = static_cast<uint16_t>(acc[j] >> 16);
    }
    return 0;
}

int XrGaussBlurQ16_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t sigmaQ16, int32_t ksize,
                       uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    // An even size would read a tap past the kernel, one above 100 past the
    // table, and rows not above r cannot be reflected.
    const int32_t r = ksize >> 1;
    if (ksize < 1 || ksize > kMaxTaps || (ksize & 1) == 0 || rows <= r) return -1;
    int ret = 0;
    const int64_t pw = static_cast<int64_t>(cols) + 2 * r;
    // The extra element keeps the request non-zero when ksize is 1 and r is 0.
    int32_t* index = XrAllocTyped<int32_t>(2 * static_cast<int64_t>(r) + 1);
    uint16_t* padded = XrAllocTyped<uint16_t>(pw);
    uint32_t* work = XrAllocTyped<uint32_t>((static_cast<int64_t>(rows) + 2 * r) * cols);
    do {
        if (index == nullptr || padded == nullptr || work == nullptr) {
            ret = -3;
            break;
        }
        // sigmaQ16 = 98304 means 1.5. Zero or a negative value lets the kernel derive its width
        // from ksize.
        const float sigma = static_cast<float>(sigmaQ16 * (1.0 / 65536));
        float w[kMaxTaps + 1];
        uint32_t wq[kMaxTaps + 1];
        XrGaussKernel_32f(ksize, w, sigma);
        // The conversion drops fractions, so the taps may sum to slightly less than 65536. With a
        // sum of 65534 a flat 1000 gives 65534000 >> 16 = 999 in one pass.
        for (int32_t i = 0; i < ksize; ++i)
            wq[i] = static_cast<uint32_t>(static_cast<double>(w[i]) * 65536.0);
        int32_t* left = index;
        int32_t* right = index + r;
        for (int32_t i = 0; i < r; ++i) {
            left[i] = XrBorderReflect101(i - r, cols);
            right[i] = XrBorderReflect101(cols + i, cols);
        }
        // Image row y goes to work row r + y, leaving r rows free at each end. src is read in this
        // loop only, before the first write to dst, so blurring in place works.
        for (int32_t y = 0; y < rows; ++y) {
            const uint16_t* s = src + static_cast<int64_t>(y) * cols;
            for (int32_t i = 0; i < r; ++i) padded[i] = s[left[i]];
            std::memcpy(padded + r, s, static_cast<size_t>(cols) * sizeof(uint16_t));
            for (int32_t i = 0; i < r; ++i) padded[r + cols + i] = s[right[i]];
            if (XrGaussRowPass_Q16(padded, cols, wq, ksize, work + (static_cast<int64_t>(r) + y) * cols) !=
                0) {
                ret = -5;
                break;
            }
        }
        if (ret != 0) break;
        const size_t rowBytes = static_cast<size_t>(cols) * sizeof(uint32_t);
        // Mirrors without repeating the edge: work row r - 1 takes image row 1, and the first row
        // past the end takes image row rows - 2. The farthest copies reach image rows r and rows -
        // 1 - r, hence the demand that rows exceed r.
        for (int32_t i = 0; i < r; ++i) {
            std::memcpy(work + static_cast<int64_t>(i) * cols,
                        work + (2 * static_cast<int64_t>(r) - i) * cols, rowBytes);
            std::memcpy(work + (static_cast<int64_t>(rows) + 2 * r - 1 - i) * cols,
                        work + (static_cast<int64_t>(rows) - 1 + i) * cols, rowBytes);
        }
        for (int32_t y = 0; y < rows; ++y) {
            // Starting at work row y, the ksize rows end at y + 2r and are centred on r + y, the
            // place of image row y.
            if (XrGaussColPass_Q16(work + static_cast<int64_t>(y) * cols, cols, wq, ksize,
                                   dst + static_cast<int64_t>(y) * cols) != 0) {
                ret = -6;
                break;
            }
        }
    } while (false);
    // Every exit after the allocations arrives here, including a partly failed allocation, so the
    // three buffers are released in one place.
    XR_SAFE_FREE(work);
    XR_SAFE_FREE(padded);
    XR_SAFE_FREE(index);
    return ret;
}

// This mirror repeats the edge pixel, unlike the blur's own padding: 1 2 3 with px = 2 becomes 2 1
// 1 2 3 3 2. That is why px may equal cols and py may equal rows. dst must hold (rows + 2 py) x
// (cols + 2 px) samples.
int XrPadReflect_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t py, int32_t px, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || py < 0 || px < 0 || py > rows ||
        px > cols) {
        return -1;
    }
    const int64_t pw = static_cast<int64_t>(cols) + 2 * px;
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* s = src + static_cast<int64_t>(y) * cols;
        uint16_t* d = dst + (static_cast<int64_t>(py) + y) * pw;
        std::memcpy(d + px, s, static_cast<size_t>(cols) * sizeof(uint16_t));
        for (int32_t k = 0; k < px; ++k) {
            d[px - 1 - k] = s[k];
            d[px + cols + k] = s[cols - 1 - k];
        }
    }
    const size_t rowBytes = static_cast<size_t>(pw) * sizeof(uint16_t);
    // Runs after the side columns are filled, because it copies whole padded rows; that is how the
    // corners become mirrored in both directions.
    for (int32_t k = 0; k < py; ++k) {
        std::memcpy(dst + k * pw, dst + (2 * static_cast<int64_t>(py) - 1 - k) * pw, rowBytes);
        std::memcpy(dst + (static_cast<int64_t>(rows) + 2 * py - 1 - k) * pw,
                    dst + (static_cast<int64_t>(rows) + k) * pw, rowBytes);
    }
    return 0;
}

// stride is the row length of both inputs, whereas dst is packed at cols, so a window inside a
// larger image can be compared.
void XrSquaredDiff_16u(const uint16_t* a, const uint16_t* b, int32_t rows, int32_t cols, int32_t stride,
                       uint32_t* dst) {
    if (a == nullptr || b == nullptr || dst == nullptr) return;
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* pa = a + static_cast<int64_t>(y) * stride;
        const uint16_t* pb = b + static_cast<int64_t>(y) * stride;
        uint32_t* d = dst + static_cast<int64_t>(y) * cols;
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t v = static_cast<int32_t>(pa[x]) - pb[x];
            d[x] = static_cast<uint32_t>(v * v);
        }
    }
}

namespace {

// Q12 source position of output i: integer part and fraction, clamped.
inline void ResizeCoord(int64_t i, int32_t n, int32_t on, int32_t* idx, int32_t* frac) {
    // Aligns pixel centres: (i + 1/2) n / on - 1/2 in Q12. For n = 4, on = 8, output 1 gives 3072
    // - 2048 = 1024, a quarter of the way from pixel 0 to 1; output 0 gives -1024 and is clamped
    // to pixel 0.
    const int64_t p = ((2 * i + 1) * n * 2048) / on - 2048;
    int32_t ip = static_cast<int32_t>(p >> 12), f = static_cast<int32_t>(p & 4095);
    if (ip < 0) {
        ip = 0;
        f = 0;
    } else if (ip > n - 2) {
        // Index n - 2 with full weight on its neighbour yields the last pixel while idx + 1 stays
        // inside the image. This needs n of at least 2, which the caller checks.
        ip = n - 2;
        f = 4096;
    }
    *idx = ip;
    *frac = f;
}

}  // namespace

int XrResizeQ12_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t orows, int32_t ocols,
                    uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 2 || cols < 2 || orows < 1 || ocols < 1) return -1;
    if (rows == 2 * orows && cols == 2 * ocols) {
        // Exact halving: every position is 2i + 1/2, so fx = fy = 2048 and
        // (2^22 (p00 + p01 + p10 + p11) + 2^23) >> 24 = (sum + 2) >> 2.
        for (int32_t y = 0; y < orows; ++y) {
            const uint16_t* r0 = src + static_cast<int64_t>(2 * y) * cols;
            const uint16_t* r1 = r0 + cols;
            uint16_t* d = dst + static_cast<int64_t>(y) * ocols;
            for (int32_t x = 0; x < ocols; ++x) {
                d[x] = static_cast<uint16_t>(
                    (uint32_t{r0[2 * x]} + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
            }
        }
        return 0;
    }
    // Column positions are resolved once per block of 256 output columns (no
    // allocation), then every output row of the block is interpolated.
    constexpr int32_t kBlock = 256;
    int32_t ix[kBlock], fxs[kBlock];
    for (int32_t x0 = 0; x0 < ocols; x0 += kBlock) {
        const int32_t len = std::min(kBlock, ocols - x0);
        for (int32_t j = 0; j < len; ++j) ResizeCoord(x0 + j, cols, ocols, &ix[j], &fxs[j]);
        for (int32_t y = 0; y < orows; ++y) {
            int32_t iy, fy;
            ResizeCoord(y, rows, orows, &iy, &fy);
            const uint16_t* r0 = src + static_cast<int64_t>(iy) * cols;
            const uint16_t* r1 = r0 + cols;
            uint16_t* d = dst + static_cast<int64_t>(y) * ocols + x0;
            const int64_t wy0 = 4096 - fy, wy1 = fy;
            for (int32_t j = 0; j < len; ++j) {
                const int32_t xi = ix[j];
                const int64_t fx = fxs[j];
                // (4096 - fy)(4096 - fx) p00 + ... regrouped exactly in 64 bits.
                const int64_t top = (4096 - fx) * r0[xi] + fx * r0[xi + 1];
                const int64_t bot = (4096 - fx) * r1[xi] + fx * r1[xi + 1];
                // The four weights sum to 4096 * 4096 = 2^24, so adding 2^23 before the shift
                // rounds to nearest and the result cannot exceed the largest input.
                d[j] = static_cast<uint16_t>((wy0 * top + wy1 * bot + (1 << 23)) >> 24);
            }
        }
    }
    return 0;
}

int XrUpsample2x_16u(const uint16_t* small, int32_t rows, int32_t cols, int32_t orows, int32_t ocols,
                     uint16_t* dst) {
    if (small == nullptr || dst == nullptr || rows < 1 || cols < 1 || orows < 1 || ocols < 1 ||
        orows > 2 * static_cast<int64_t>(rows) || ocols > 2 * static_cast<int64_t>(cols)) {
        return -1;
    }
    // Even outputs copy a small pixel and odd ones average their neighbours, rounding down; past
    // the last pixel the edge is reused. A row 10, 20 becomes 10, 15, 20, 20. The size limit
    // checked above keeps y / 2 and x / 2 inside the small image.
    for (int32_t y = 0; y < orows; ++y) {
        const uint16_t* a = small + static_cast<int64_t>(y / 2) * cols;
        const uint16_t* b = a;
        if (y & 1) {
            a = small + static_cast<int64_t>((y - 1) / 2) * cols;
            b = small + static_cast<int64_t>(std::min((y + 1) / 2, rows - 1)) * cols;
        }
        uint16_t* d = dst + static_cast<int64_t>(y) * ocols;
        for (int32_t x = 0; x < ocols; ++x) {
            if ((x & 1) == 0) {
                const int32_t c = x / 2;
                d[x] = (y & 1) ? static_cast<uint16_t>((b[c] + a[c]) >> 1) : a[c];
            } else {
                const int32_t c0 = (x - 1) / 2, c1 = std::min((x + 1) / 2, cols - 1);
                d[x] = (y & 1) ? static_cast<uint16_t>((a[c1] + a[c0] + b[c1] + b[c0]) >> 2)
                               : static_cast<uint16_t>((a[c1] + a[c0]) >> 1);
            }
        }
    }
    return 0;
}

// Returns the angle in Q12 radians and overwrites *x with the vector length, so a caller that
// still needs x must copy it first. The vector (0, 0) yields 12868 with length 0.
int16_t XrCordicAtan2_Q12(const int32_t* y, int32_t* x) {
    if (y == nullptr || x == nullptr) return 0;
    const int64_t yi = *y, xi = *x;
    if (yi == 0) {
        *x = static_cast<int32_t>(std::min<int64_t>(std::llabs(xi), INT32_MAX));
        return xi <= 0 ? 12868 : 0;
    }
    if (xi == 0) {
        *x = static_cast<int32_t>(std::min<int64_t>(std::llabs(yi), INT32_MAX));
        return yi <= 0 ? -6434 : 6434;
    }
    int64_t X = std::llabs(xi), Y = std::llabs(yi);
    int16_t a = 0;
    bool frozen = false;
    // Rotates the vector, folded into the first quadrant, towards Y = 0. Once Y is exactly 0 the
    // angle is frozen, but the steps go on so that X collects the full gain expected by the final
    // scaling. For x = y = 1000 the angle stops at 3217 after one step, while X grows from 2000 to
    // 2313.
    for (int i = 0; i < 4; ++i) {
        const int64_t dx = Y >> i, dy = X >> i;
        const bool justFrozen = Y == 0;
        if (justFrozen) frozen = true;
        if (Y > 0 || justFrozen) {
            X += dx;
            Y -= dy;
            if (!frozen) a = static_cast<int16_t>(a + kCordicAngles[i]);
        } else {
            X -= dx;
            Y += dy;
            if (!frozen) a = static_cast<int16_t>(a - kCordicAngles[i]);
        }
    }
    int32_t q;
    if (xi > 0) {
        q = yi >= 0 ? a : -a;
    } else {
        // Unfolds the left half-plane: y = 1000, x = -1000 gives 12868 - 3217 = 9651, or 135
        // degrees, and the opposite sign of y gives -9651.
        q = yi > 0 ? 12868 - a : a - 12868;
    }
    // X * 39898 passes 32 bits for magnitudes above 107000: 64-bit.
    *x = static_cast<int32_t>(std::min<int64_t>((X * 39898 + 32768) >> 16, INT32_MAX));
    return static_cast<int16_t>(q);
}

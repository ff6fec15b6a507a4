// Gaussian kernels and blurs (see xr_gaussian.h).
//
// One separable driver serves every blur: it allocates the column border
// table, one padded row, the row pointer table and the intermediate image,
// runs the row pass over every padded row and the column pass over every
// window of row pointers, and releases the buffers on its one exit. The
// element types and the two passes are its parameters. Kernels live in fixed
// arrays of 100 taps, so a 16-bit blur refuses a ksize above 99. The passes
// loop taps outside and pixels inside, which keeps each pixel's order of
// additions and lets the compiler vectorise across pixels.
#include "sensorlib/imagecore/xr_gaussian.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Bounds the local arrays of the 16-bit blur. ksize 98 and 99 both give r = 49 and 99 taps, so the
// longest accepted kernel leaves one element spare.
constexpr int32_t kMaxTaps = 100;
constexpr int32_t kChunk = 64;  // pixels per accumulator block of the 16-bit passes

// Sums in double and scales in place. The sum must not be 0; in an odd-length Gaussian the centre
// sample alone contributes 1.
void Normalise(float* k, int32_t n) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sum += static_cast<double>(k[i]);
    }
    const double inv = 1.0 / sum;
    for (int32_t i = 0; i < n; ++i) {
        k[i] = static_cast<float>(static_cast<double>(k[i]) * inv);
    }
}

// Rounds each tap to 16.16 on its own, halves away from zero, so the total can miss 65536: three
// taps of 1/3 become 21845 each and add up to 65535.
void ToQ16(const float* k, int32_t n, int32_t* q) {
    for (int32_t i = 0; i < n; ++i) {
        const float p = k[i] * 65536.0f;
        q[i] = static_cast<int32_t>(p >= 0.0f ? p + 0.5f : p - 0.5f);
    }
}

// Separable driver. Pix: pixel type; Mid: intermediate element; row(padded,
// count, out) and col(rowPtrs, count, out) are the two passes.
template <typename Pix, typename Mid, typename RowPass, typename ColPass>
int Separable(const Pix* src, int32_t rows, int32_t cols, int32_t r, Pix* dst, RowPass row, ColPass col) {
    // dst is first written after the last read of src, because the column pass reads only the
    // intermediate image. Source and destination may therefore be the same buffer, and a failed
    // allocation leaves dst untouched.
    int ret = 0;
    int32_t* border = XrAllocTyped<int32_t>(2 * static_cast<int64_t>(r));
    Pix* padded = XrAllocTyped<Pix>(static_cast<int64_t>(cols) + 2 * r);
    const Mid** rowPtrs = XrAllocTyped<const Mid*>(static_cast<int64_t>(rows) + 2 * r);
    Mid* inter = XrAllocTyped<Mid>(static_cast<int64_t>(rows) * cols);
    if (border == nullptr || padded == nullptr || rowPtrs == nullptr || inter == nullptr) {
        ret = -2;
    } else {
        // The first r entries serve the left border, the next r the right one. Under reflect-101
        // mirroring, which does not repeat the edge pixel, r = 2 and cols = 5 give columns 2, 1 on
        // the left and 3, 2 on the right.
        for (int32_t i = 0; i < r; ++i) {
            border[i] = XrReflect101Index(i - r, cols);
            border[r + i] = XrReflect101Index(cols + i, cols);
        }
        // Entry j stands for image row j - r. Border entries point at the intermediate rows they
        // mirror, so no row is filtered twice; only addresses are taken here, the contents follow
        // in the row pass.
        for (int32_t j = 0; j < rows + 2 * r; ++j) {
            rowPtrs[j] = inter + static_cast<int64_t>(XrReflect101Index(j - r, rows)) * cols;
        }
        // The padded row is reused for each y, so the row pass must finish with it before
        // returning. Output x reads padded[x] to padded[x + 2r], whose centre padded[x + r] is
        // source pixel x.
        for (int32_t y = 0; y < rows; ++y) {
            const Pix* s = src + static_cast<int64_t>(y) * cols;
            for (int32_t i = 0; i < r; ++i) {
                padded[i] = s[border[i]];
                padded[r + cols + i] = s[border[r + i]];
            }
            std::memcpy(padded + r, s, static_cast<size_t>(cols) * sizeof(Pix));
            row(padded, cols, inter + static_cast<int64_t>(y) * cols);
        }
        // Must start only after every row is filtered, since a window reaches r rows below y.
        // rowPtrs + y makes tap 0 weigh row y - r and tap 2r weigh row y + r.
        for (int32_t y = 0; y < rows; ++y) {
            col(rowPtrs + y, cols, dst + static_cast<int64_t>(y) * cols);
        }
    }
    XR_SAFE_FREE(inter);
    XR_SAFE_FREE(rowPtrs);
    XR_SAFE_FREE(padded);
    XR_SAFE_FREE(border);
    return ret;
}

bool BlurArgsOk(const void* src, const void* dst, int32_t rows, int32_t cols) {
    return src != nullptr && dst != nullptr && rows >= 1 && cols >= 1;
}

int Blur3_u8(const uint8_t* src, int32_t rows, int32_t cols, const float* taps, uint8_t* dst) {
    int32_t q[3];
    ToQ16(taps, 3, q);
    if (q[0] == 16384 && q[1] == 32768 && q[2] == 16384) {
        // The binomial taps of sigma 0 or less: q * v >> 16 is (v0 + 2 v1 +
        // v2) >> 2 in each pass, and every row result fits 8 bits, so both
        // passes run on 16-bit values (loops the compiler vectorises).
        return Separable<uint8_t, uint16_t>(
            src, rows, cols, 1, dst,
            [](const uint8_t* p, int32_t n, uint16_t* out) {
                for (int32_t x = 0; x < n; ++x) {
                    // Neighbours 10, 20, 41 give 91 >> 2 = 22, the same as 91 * 16384 >> 16. The
                    // largest sum is 4 * 255 = 1020, which shifts back to 255.
                    out[x] = static_cast<uint16_t>((p[x] + 2 * p[x + 1] + p[x + 2]) >> 2);
                }
            },
            [](const uint16_t* const* rp, int32_t n, uint8_t* out) {
                const uint16_t* a = rp[0];
                const uint16_t* b = rp[1];
                const uint16_t* c = rp[2];
                for (int32_t x = 0; x < n; ++x) {
                    out[x] = static_cast<uint8_t>((a[x] + 2 * b[x] + c[x]) >> 2);
                }
            });
    }
    // The lambdas hold q by reference. That works because Separable runs both passes before it
    // returns, while the local array still exists.
    return Separable<uint8_t, uint32_t>(
        src, rows, cols, 1, dst,
        [&](const uint8_t* p, int32_t n, uint32_t* out) { XrFilterRow3_q16(p, n, q, out); },
        [&](const uint32_t* const* rp, int32_t n, uint8_t* out) { XrFilterCol3_q16(rp, n, q, out); });
}

// out[x] = (sum over k of q[k] * tap(k)[x]) >> 16 in 64 bits, limited to
// 0..limit; tap(k) is the element run that tap k weighs.
template <typename In, typename Out, typename Tap>
void AccumulateQ16(int32_t count, const int32_t* q, int32_t n, Tap tap, int64_t limit, Out* out) {
    // A fixed block of accumulators allows the taps-outside loop without a heap buffer per row. A
    // count of 150 is handled as blocks of 64, 64 and 22.
    int64_t acc[kChunk];
    for (int32_t x0 = 0; x0 < count; x0 += kChunk) {
        const int32_t m = count - x0 < kChunk ? count - x0 : kChunk;
        for (int32_t i = 0; i < m; ++i) {
            acc[i] = 0;
        }
        for (int32_t k = 0; k < n; ++k) {
            const int64_t w = q[k];
            // The tap's run is shifted by x0 so that acc[i] and p[i] belong to the same output
            // pixel, x0 + i.
            const In* p = tap(k) + x0;
            for (int32_t i = 0; i < m; ++i) {
                acc[i] += w * p[i];
            }
        }
        for (int32_t i = 0; i < m; ++i) {
            // Negative sums become 0 before the shift, so a negative value is never shifted. The
            // upper limit is applied afterwards, on the integer result.
            const int64_t v = acc[i] < 0 ? 0 : acc[i] >> 16;
            out[x0 + i] = static_cast<Out>(v > limit ? limit : v);
        }
    }
}

// The same sum in unsigned 32 bits, for kernels whose taps are not negative
// and add up to at most 65536: then no sum of 16-bit values exceeds
// 65535 * 65536, every result fits 16 bits and the limits of the 64-bit form
// never apply, so the results are the same.
template <typename In, typename Out, typename Tap>
void AccumulateQ16Narrow(int32_t count, const int32_t* q, int32_t n, Tap tap, Out* out) {
    // The bound must hold in both passes. The column pass reads 32-bit elements, but they are row
    // results of the same kernel and so at most 65535.
    uint32_t acc[kChunk];
    for (int32_t x0 = 0; x0 < count; x0 += kChunk) {
        const int32_t m = count - x0 < kChunk ? count - x0 : kChunk;
        for (int32_t i = 0; i < m; ++i) {
            acc[i] = 0;
        }
        for (int32_t k = 0; k < n; ++k) {
            const uint32_t w = static_cast<uint32_t>(q[k]);
            const In* p = tap(k) + x0;
            for (int32_t i = 0; i < m; ++i) {
                acc[i] += w * static_cast<uint32_t>(p[i]);
            }
        }
        for (int32_t i = 0; i < m; ++i) {
            out[x0 + i] = static_cast<Out>(acc[i] >> 16);
        }
    }
}

// Decides whether the 32-bit accumulators may be used. The sum is 64-bit so that large taps in a
// caller's kernel cannot wrap it into the accepted range.
bool NarrowKernel(const int32_t* q, int32_t n) {
    int64_t sum = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (q[k] < 0) {
            return false;
        }
        sum += q[k];
    }
    return sum <= 65536;
}

}  // namespace

// Splits x into whole part m and fraction f, both with the sign of x, and returns e^m * e^f. For x
// = -2.5, m = -2 and f = -0.5: about 0.135335 * 0.606531 = 0.082085. The constant is e cut to six
// decimals, so results differ slightly from std::exp and replacing it can change kernel taps.
double XrFastExp(double x) {
    const double m = std::trunc(x);
    const double f = x - m;
    double power = 1.0;
    // Kept as a double, so a huge exponent needs no conversion to an integer type that could not
    // hold it.
    const double steps = std::fabs(m);
    // Once the product is infinite further factors change nothing.
    for (double k = 0.0; k < steps && std::isfinite(power); k += 1.0) {
        power *= 2.718281;
    }
    // The loop multiplies by |m| factors, and a negative exponent takes the reciprocal here. For x
    // = -1000 the product has reached infinity and the reciprocal is 0, so a far tail weight
    // becomes 0.
    if (m < 0.0) {
        power = 1.0 / power;
    }
    const double f2 = f * f;
    const double f3 = f2 * f;
    const double f4 = f3 * f;
    const double f5 = f4 * f;
    const double f6 = f5 * f;
    const double f7 = f6 * f;
    const double f8 = f7 * f;
    const double f9 = f8 * f;
    // Taylor series up to f^9. As |f| < 1, the first omitted term, f^10 / 10!, stays below about
    // 2.8e-7.
    const double series = 1.0 + f + f2 * 0.5 + f3 / 6.0 + f4 / 24.0 + f5 / 120.0 + f6 / 720.0 + f7 / 5040.0 +
                          f8 / 40320.0 + f9 / 362880.0;
    return series * power;
}

void XrGaussKernel3(float* kernel, double sigma) {
    if (kernel == nullptr) {
        return;
    }
    if (sigma <= 0.0) {
        kernel[0] = 0.25f;
        kernel[1] = 0.5f;
        kernel[2] = 0.25f;
    } else {
        const double c = -0.5 / (sigma * sigma);
        for (int32_t k = 0; k < 3; ++k) {
            const double x = k - 1;
            kernel[k] = static_cast<float>(XrFastExp((x * c) * x));
        }
    }
    Normalise(kernel, 3);
}

void XrGetGaussianKernel(float* kernel, int32_t n, double sigma) {
    static const float kTable[4][7] = {
        {1.0f},
        {0.25f, 0.5f, 0.25f},
        {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
        {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
    };
    if (kernel == nullptr || n < 1) {
        return;
    }
    // Fixed taps apply only to odd lengths up to 7 without a positive sigma. n / 2 picks the row:
    // 1, 3, 5, 7 map to 0, 1, 2, 3.
    if ((n & 1) == 1 && n <= 7 && sigma <= 0.0) {
        std::memcpy(kernel, kTable[n / 2], static_cast<size_t>(n) * sizeof(float));
    } else {
        if (sigma <= 0.0) {
            // Derives sigma from the length. Only even n or n above 7 gets here, so the result is
            // positive: n = 2 gives 0.65 and n = 9 gives 1.7.
            sigma = ((n - 1) * 0.5 - 1.0) * 0.3 + 0.8;
        }
        const double c = -0.5 / (sigma * sigma);
        for (int32_t k = 0; k < n; ++k) {
            // Distance from the kernel's middle, which lies between two taps when n is even: n = 4
            // samples -1.5, -0.5, 0.5, 1.5.
            const double x = k - (n - 1) * 0.5;
            kernel[k] = static_cast<float>(std::exp((x * c) * x));
        }
    }
    Normalise(kernel, n);
}

// padded must hold count + 2 pixels; out[x] is centred on padded[x + 1]. The arithmetic is
// unsigned, so taps must not be negative, and the shift truncates rather than rounds.
void XrFilterRow3_q16(const uint8_t* padded, int32_t count, const int32_t* q, uint32_t* out) {
    const uint32_t q0 = static_cast<uint32_t>(q[0]);
    const uint32_t q1 = static_cast<uint32_t>(q[1]);
    const uint32_t q2 = static_cast<uint32_t>(q[2]);
    for (int32_t x = 0; x < count; ++x) {
        out[x] = (q0 * padded[x] + q1 * padded[x + 1] + q2 * padded[x + 2]) >> 16;
    }
}

// Narrows to 8 bits without a clamp, relying on taps that add up to about 65536: a flat area of
// 255 gives 255 * 65536 >> 16 = 255.
void XrFilterCol3_q16(const uint32_t* const* rowPtrs, int32_t count, const int32_t* q, uint8_t* out) {
    const uint32_t q0 = static_cast<uint32_t>(q[0]);
    const uint32_t q1 = static_cast<uint32_t>(q[1]);
    const uint32_t q2 = static_cast<uint32_t>(q[2]);
    const uint32_t* a = rowPtrs[0];
    const uint32_t* b = rowPtrs[1];
    const uint32_t* c = rowPtrs[2];
    for (int32_t x = 0; x < count; ++x) {
        out[x] = static_cast<uint8_t>((q0 * a[x] + q1 * b[x] + q2 * c[x]) >> 16);
    }
}

// Row results may exceed 16 bits when the taps add up to more than 65536: a kernel totalling
// 131072 turns a flat 40000 into 80000. The excess is kept here and limited to 65535 only in the
// column pass. Negative sums, however, already become 0 in this pass.
void XrFilterRow_16u(const uint16_t* padded, int32_t count, const int32_t* q, int32_t n, uint32_t* out) {
    AccumulateQ16<uint16_t>(
        count, q, n, [padded](int32_t k) { return padded + k; }, UINT32_MAX, out);
}

void XrFilterCol_16u(const uint32_t* const* rowPtrs, int32_t count, const int32_t* q, int32_t n,
                     uint16_t* out) {
    AccumulateQ16<uint32_t>(
        count, q, n, [rowPtrs](int32_t k) { return rowPtrs[k]; }, 65535, out);
}

// padded must hold count + 8 values. out is zeroed first and then built up over nine sweeps, so it
// must not overlap padded.
void XrFilterRow9_32f(const float* padded, int32_t count, const float* taps, float* out) {
    for (int32_t x = 0; x < count; ++x) {
        out[x] = 0.0f;
    }
    for (int32_t k = 0; k < 9; ++k) {
        const float t = taps[k];
        const float* p = padded + k;
        for (int32_t x = 0; x < count; ++x) {
            out[x] = out[x] + p[x] * t;
        }
    }
}

// out must not be one of the window rows, since it is cleared before they are read. Separable
// meets this by keeping its rows in the intermediate image.
void XrFilterCol9_32f(const float* const* rowPtrs, int32_t count, const float* taps, float* out) {
    for (int32_t x = 0; x < count; ++x) {
        out[x] = 0.0f;
    }
    for (int32_t k = 0; k < 9; ++k) {
        const float t = taps[k];
        const float* p = rowPtrs[k];
        for (int32_t x = 0; x < count; ++x) {
            out[x] = out[x] + p[x] * t;
        }
    }
}

// Takes its taps from XrGaussKernel3, hence from XrFastExp, whereas XrGaussianBlur_8u uses
// std::exp; a positive sigma can therefore give slightly different taps. Only the memory failure
// is logged, not rejected arguments.
int XrImgGaussianblur(const uint8_t* src, int32_t rows, int32_t cols, float sigma, uint8_t* dst) {
    if (!BlurArgsOk(src, dst, rows, cols)) {
        return -1;
    }
    float taps[3];
    XrGaussKernel3(taps, sigma);
    const int ret = Blur3_u8(src, rows, cols, taps, dst);
    if (ret == -2) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' malloc memory fail, ret = %d\n", "XrImgGaussianblur", ret);
    }
    return ret;
}

// For sigma 0 or less the length-3 table row equals the binomial taps of XrGaussKernel3, so both
// 8-bit blurs then give the same image.
int XrGaussianBlur_8u(const uint8_t* src, int32_t rows, int32_t cols, float sigma, uint8_t* dst) {
    if (!BlurArgsOk(src, dst, rows, cols)) {
        return -1;
    }
    float taps[3];
    XrGetGaussianKernel(taps, 3, sigma);
    return Blur3_u8(src, rows, cols, taps, dst);
}

int XrGaussianBlur_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t ksize, float sigma,
                       const int32_t* kernelQ16, uint16_t* dst) {
    // ksize 0 and 1 both give r = 0, a one-tap blur.
    if (!BlurArgsOk(src, dst, rows, cols) || ksize < 0 || ksize >= kMaxTaps) {
        return -1;
    }
    const int32_t r = ksize / 2;
    // An even ksize acts as the next odd one: 4 gives r = 2 and five taps.
    const int32_t n = 2 * r + 1;
    int32_t q[kMaxTaps];
    // A supplied kernel must hold n entries, not ksize, and makes sigma irrelevant. It is used as
    // given, without normalisation.
    if (kernelQ16 != nullptr) {
        std::memcpy(q, kernelQ16, static_cast<size_t>(n) * sizeof(int32_t));
    } else {
        float taps[kMaxTaps];
        XrGetGaussianKernel(taps, n, sigma);
        ToQ16(taps, n, q);
    }
    // A kernel such as -16384, 98304, -16384 adds up to 65536 but has negative taps, so it takes
    // the 64-bit passes below, which clamp.
    if (NarrowKernel(q, n)) {
        return Separable<uint16_t, uint32_t>(
            src, rows, cols, r, dst,
            [&](const uint16_t* p, int32_t c, uint32_t* out) {
                AccumulateQ16Narrow<uint16_t>(
                    c, q, n, [p](int32_t k) { return p + k; }, out);
            },
            [&](const uint32_t* const* rp, int32_t c, uint16_t* out) {
                AccumulateQ16Narrow<uint32_t>(
                    c, q, n, [rp](int32_t k) { return rp[k]; }, out);
            });
    }
    return Separable<uint16_t, uint32_t>(
        src, rows, cols, r, dst,
        [&](const uint16_t* p, int32_t c, uint32_t* out) { XrFilterRow_16u(p, c, q, n, out); },
        [&](const uint32_t* const* rp, int32_t c, uint16_t* out) { XrFilterCol_16u(rp, c, q, n, out); });
}

// Fixed nine-tap blur, r = 4; a sigma of 0 or less becomes 1.7 in XrGetGaussianKernel. Results are
// neither rounded nor clamped.
int XrGaussianBlur_32f(const float* src, int32_t rows, int32_t cols, float sigma, float* dst) {
    if (!BlurArgsOk(src, dst, rows, cols)) {
        return -1;
    }
    float* taps = XrAllocTyped<float>(9);
    if (taps == nullptr) {
        return -2;
    }
    XrGetGaussianKernel(taps, 9, sigma);
    const int ret = Separable<float, float>(
        src, rows, cols, 4, dst,
        [&](const float* p, int32_t c, float* out) { XrFilterRow9_32f(p, c, taps, out); },
        [&](const float* const* rp, int32_t c, float* out) { XrFilterCol9_32f(rp, c, taps, out); });
    // The taps are released only now because both passes read them by reference during Separable.
    XR_SAFE_FREE(taps);
    return ret;
}

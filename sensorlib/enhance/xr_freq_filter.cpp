// Frequency-domain filters (see xr_freq_filter.h).
//
// The masks never move the spectrum: the centred position of transform
// sample (r, c) is ((r + rows / 2) mod rows, (c + cols / 2) mod cols), the
// place XrFftShift would move it to, so testing each sample there equals
// shift, mask and shift back, without the scratch copy the shifts need.
// The ellipse test is dc^2 ar^2 + dr^2 ac^2 > ar^2 ac^2 in 64 bits.
#include "sensorlib/enhance/xr_freq_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Clears or rescales parts of an image's spectrum, and provides local-mean helpers that work on
// the pixels directly. One elliptical mask routine serves the low-pass, high-pass and band-pass
// calls, which differ in argument order and in the side of the ellipse they clear. The paths that
// start from pixels run a forward transform into a scratch spectrum, edit it in place and
// transform back. The transforms take rows first even where the public call takes columns first,
// and no state is kept between calls.
enum class Pass { Low, High };

// Both directions share one inside test, so for the same ratio (up to 1.4) low-pass and high-pass
// clear complementary sets: each sample is cleared by exactly one of them. A null buffer is the
// only failure.
int EllipseMask(ST_Complex* buf, uint16_t rows, uint16_t cols, float ratio, Pass pass) {
    if (buf == nullptr) {
        return -1;
    }
    // NaN compares false with 1.4f, so it needs its own test; it must not reach the
    // float-to-integer conversion below, which is undefined for it.
    if (ratio > 1.4f || std::isnan(ratio)) {
        return 0;
    }
    if (ratio < 0.0f) ratio = 0.0f;
    const int32_t hr = rows / 2, hc = cols / 2;
    int64_t ar = hr, ac = hc;
    // The semi-axes are cut to whole samples: 256 rows at ratio 0.3 give 128 * 0.3 = 38.4, so ar =
    // 38. From ratio 1 on they stay at half the size.
    if (ratio < 1.0f) {
        ar = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(hr) * ratio));
        ac = static_cast<uint16_t>(static_cast<int32_t>(static_cast<float>(hc) * ratio));
    }
    const int64_t ar2 = ar * ar, ac2 = ac * ac, lim = ar2 * ac2;
    for (int32_t r = 0; r < rows; ++r) {
        // Signed distance from the zero frequency. With 8 rows, r = 0, 3, 4, 7 give dr = 0, 3, -4,
        // -1, so the wrapped upper half counts as negative frequencies.
        const int64_t dr = (r + hr) % rows - hr;
        const bool rowIn = dr >= -ar && dr <= ar;
        ST_Complex* row = buf + static_cast<int64_t>(r) * cols;
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t dc = (c + hc) % cols - hc;
            // The band test matters when a semi-axis is 0, because the ellipse inequality then
            // degenerates. At ratio 0 both sides of it are 0 and outside is false everywhere; only
            // the bands narrow the inside to the single zero-frequency sample.
            const bool inBands = rowIn && dc >= -ac && dc <= ac;
            const bool outside = dc * dc * ar2 + dr * dr * ac2 > lim;
            const bool clear = pass == Pass::Low ? (!inBands || outside) : (inBands && !outside);
            if (clear) row[c] = ST_Complex{0.0f, 0.0f};
        }
    }
    return 0;
}

}  // namespace

int XrFreqLowPass(ST_Complex* buf, uint16_t rows, uint16_t cols, float ratio) {
    return EllipseMask(buf, rows, cols, ratio, Pass::Low);
}

int XrFreqLowPassWH(ST_Complex* buf, uint16_t cols, uint16_t rows, float ratio) {
    return EllipseMask(buf, rows, cols, ratio, Pass::Low);
}

int XrFreqHighPassWH(ST_Complex* buf, uint16_t cols, uint16_t rows, float ratio) {
    return EllipseMask(buf, rows, cols, ratio, Pass::High);
}

// What survives is the ring outside the ratioHigh ellipse and within the ratioLow one, so
// ratioHigh has to be the smaller. Both masks only clear, so their order does not affect the
// result. Their status can be dropped because null was ruled out above.
int XrFreqBandPass(ST_Complex* buf, uint16_t cols, uint16_t rows, float ratioLow, float ratioHigh) {
    if (buf == nullptr) {
        return -1;
    }
    XrFreqLowPassWH(buf, cols, rows, ratioLow);
    XrFreqHighPassWH(buf, cols, rows, ratioHigh);
    return 0;
}

int FFTFilter(uint8_t* img, uint8_t code, uint16_t rows, uint16_t cols, float ratio, uint8_t* dst) {
    static const char* const kName = "FFTFilter";
    // Tested before the pointers, so code 0 succeeds even with null arguments and leaves dst as it
    // was.
    if (code == 0) {
        return 0;
    }
    if (img == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    if ((code & 0xF0) == 0x10) {
        ST_Complex* spectrum = XrAllocTyped<ST_Complex>(n);
        if (spectrum == nullptr) {
            return -1;
        }
        // The chain stops at the first failing step. The inverse writes into img, so the spatial
        // step further down starts from the low-passed picture rather than the caller's pixels.
        if (XrDftForwardU8(img, rows, cols, spectrum) != 0 ||
            XrFreqLowPass(spectrum, rows, cols, ratio) != 0 ||
            XrDftInverseU8(spectrum, rows, cols, img) != 0) {
            ret = -2;
        } else {
            std::memcpy(dst, img, static_cast<size_t>(n));
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s..image fft filter finish! filter = %d\n", kName, code);
        }
        XrSafeFree(spectrum);
    }
    const int spatial = XrFilterDispatch(img, rows, cols, code, dst);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s..image filter enhance finish! filter = %d\n", kName, code);
    // A transform failure takes precedence: -2 is returned even if the spatial step succeeded or
    // failed with its own code.
    if (ret == 0) ret = spatial;
    return ret;
}

int XrFreqMagnitudeThreshold(ST_Complex* buf, uint16_t a, uint16_t b, float k) {
    if (buf == nullptr) {
        return -1;
    }
    // The count in 32 bits: 16 bits would wrap for images above 65535 samples.
    const int64_t n = static_cast<int64_t>(a) * b;
    if (n == 0) {
        return 0;
    }
    float* mag = XrAllocTyped<float>(n);
    if (mag == nullptr) {
        return -1;
    }
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const float sq = buf[i].re * buf[i].re + buf[i].im * buf[i].im;
        mag[i] = static_cast<float>(std::sqrt(static_cast<double>(sq)));
        sum += mag[i];
    }
    // The mean needs all magnitudes before any sample is cleared, hence two passes. Magnitudes 1,
    // 1, 10 have mean 4; with k = 0.5 the limit is 2 and the two ones are cleared. The comparison
    // is strict, so a sample exactly at the limit stays.
    const double mean = sum / static_cast<double>(n);
    for (int64_t i = 0; i < n; ++i) {
        if (mean * k > mag[i]) buf[i] = ST_Complex{0.0f, 0.0f};
    }
    XrSafeFree(mag);
    return 0;
}

int XrLocalMean_u8(const uint8_t* src, uint16_t rows, uint16_t cols, uint16_t k, float* dst) {
    if (src == nullptr || dst == nullptr || k >= rows || k >= cols) {
        return -1;
    }
    const int32_t R = rows, C = cols, K = k;
    const int64_t n = static_cast<int64_t>(R) * C;
    if (K == 0) {
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
        return 0;
    }
    const int32_t maxCount = (2 * K + 1) * (2 * K + 1);
    // One block holds the C column sums followed by maxCount + 1 reciprocals. The sums are added
    // to without being set first, so this memory has to arrive zeroed.
    float* colSum = XrAllocTyped<float>(static_cast<int64_t>(C) + maxCount + 1);
    if (colSum == nullptr) {
        return -2;
    }
    float* recip = colSum + C;  // recip[i] = 1 / i for the window counts
    // The smallest clipped window is a corner one with (K + 1)^2 pixels, guaranteed by k < rows
    // and k < cols, so smaller counts need no reciprocal.
    for (int32_t i = (K + 1) * (K + 1) - 1; i <= maxCount; ++i) recip[i] = 1.0f / static_cast<float>(i);
    // Preloads rows 0..K, the window of row 0. Each later row adds row r + K while it exists and
    // subtracts row r - K - 1 once it has left the window.
    for (int32_t y = 0; y <= K; ++y) {
        const uint8_t* p = src + static_cast<int64_t>(y) * C;
        for (int32_t c = 0; c < C; ++c) colSum[c] += static_cast<float>(p[c]);
    }
    for (int32_t r = 0; r < R; ++r) {
        if (r > 0) {
            if (r + K < R) {
                const uint8_t* p = src + static_cast<int64_t>(r + K) * C;
                for (int32_t c = 0; c < C; ++c) colSum[c] += static_cast<float>(p[c]);
            }
            if (r > K) {
                const uint8_t* p = src + static_cast<int64_t>(r - K - 1) * C;
                for (int32_t c = 0; c < C; ++c) colSum[c] -= static_cast<float>(p[c]);
            }
        }
        const int32_t wr = std::min(r + K, R - 1) - std::max(r - K, 0) + 1;
        // The horizontal sum restarts on every row from columns 0..K, then slides. For K = 1 a
        // corner divides by 2 * 2 = 4 and an inner pixel by 3 * 3 = 9.
        float s = 0.0f;
        for (int32_t c = 0; c <= K; ++c) s += colSum[c];
        float* out = dst + static_cast<int64_t>(r) * C;
        for (int32_t c = 0; c < C; ++c) {
            if (c > 0) {
                if (c + K < C) s += colSum[c + K];
                if (c > K) s -= colSum[c - K - 1];
            }
            const int32_t wc = std::min(c + K, C - 1) - std::max(c - K, 0) + 1;
            out[c] = s * recip[wr * wc];
        }
    }
    XrSafeFree(colSum);
    return 0;
}

int XrLocalMeanRemove(const uint8_t* src, int16_t rows, int16_t cols, uint16_t k, float* dst) {
    if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    if (k == 0) {
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
        return 0;
    }
    float* mean = XrAllocTyped<float>(n);
    if (mean == nullptr) {
        return -2;
    }
    int ret = 0;
    // -2 is this call's own memory; whatever stops the local mean (its sizes
    // or its memory) is -3.
    if (XrLocalMean_u8(src, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), k, mean) != 0) {
        ret = -3;
    } else {
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) - mean[i];
    }
    XrSafeFree(mean);
    return ret;
}

int XrSpectrumImage(const ST_Complex* buf, uint16_t cols, uint16_t rows, uint8_t* dst) {
    if (buf == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(cols) * rows;
    if (n == 0) {
        return 0;
    }
    double* mag = XrAllocTyped<double>(n);
    if (mag == nullptr) {
        return -1;
    }
    const int32_t hr = rows / 2, hc = cols / 2;
    double mn = 0.0, sum = 0.0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const ST_Complex z = buf[static_cast<int64_t>(r) * cols + c];
            const double m = std::sqrt(static_cast<double>(z.re) * z.re + static_cast<double>(z.im) * z.im);
            // Moves the zero frequency to (hr, hc): in an 8 x 8 spectrum sample (0, 0) lands on
            // (4, 4) and (7, 7) on (3, 3).
            const int64_t centred = static_cast<int64_t>((r + hr) % rows) * cols + (c + hc) % cols;
            mag[centred] = m;
            sum += m;
            mn = (r == 0 && c == 0) ? m : std::min(mn, m);
        }
    }
    // Each round squares d; a 1 x 1 spectrum has d = 1, which squaring never
    // grows, so the rounds stop there (and at infinity) instead of running on.
    double s = static_cast<double>(n), d = static_cast<double>(n);
    // Example: n = 4 and sum = 1000. 250 > 4 gives s = 8, d = 16; 62.5 > 16 gives s = 16, d = 256;
    // 3.9 > 256 fails, so the divisor is 16.
    while (sum / d > d && d * d > d) {
        s *= 2.0;
        d *= d;
    }
    for (int64_t i = 0; i < n; ++i) {
        const double v = (mag[i] - mn) * 255.0 / s;
        dst[i] = static_cast<uint8_t>(std::min(v, 255.0));
    }
    XrSafeFree(mag);
    return 0;
}

int XrFreqClearBorder(ST_Complex* buf, uint16_t cols, uint16_t rows) {
    if (buf == nullptr) {
        return -1;
    }
    if (rows == 0 || cols == 0) {
        return 0;
    }
    const ST_Complex zero{0.0f, 0.0f};
    // Both loops skip the first and last index, so the corners survive, among them buf[0], the
    // zero frequency that carries the image mean. In transform order this ring holds the
    // zero-frequency row and column and their wrapped neighbours, not the highest frequencies.
    for (int32_t c = 1; c + 1 < cols; ++c) {
        buf[c] = zero;
        buf[static_cast<int64_t>(rows - 1) * cols + c] = zero;
    }
    for (int32_t r = 1; r + 1 < rows; ++r) {
        buf[static_cast<int64_t>(r) * cols] = zero;
        buf[static_cast<int64_t>(r) * cols + cols - 1] = zero;
    }
    return 0;
}

int XrFreqBorderFilter(const uint8_t* src, uint16_t cols, uint16_t rows, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    ST_Complex* spectrum = XrAllocTyped<ST_Complex>(static_cast<int64_t>(rows) * cols);
    if (spectrum == nullptr) {
        return -1;
    }
    int ret = 0;
    if (XrDftForwardU8(src, rows, cols, spectrum) != 0) {
        ret = -2;
    } else {
        // Columns first here, rows first in the transforms around it; all sizes are uint16_t, so a
        // swapped pair would compile silently.
        XrFreqClearBorder(spectrum, cols, rows);
        if (XrDftInverseU8(spectrum, rows, cols, dst) != 0) ret = -2;
    }
    XrSafeFree(spectrum);
    return ret;
}

int XrSpectrumLogCompress(const ST_Complex* src, uint16_t rows, uint16_t cols, ST_Complex* dst, float gamma) {
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    float* l = XrAllocTyped<float>(n);
    if (l == nullptr) {
        return -2;
    }
    float m = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        const float mag = static_cast<float>(std::sqrt(static_cast<double>(src[i].re) * src[i].re +
                                                       static_cast<double>(src[i].im) * src[i].im));
        l[i] = static_cast<float>(std::log(static_cast<double>(1.0f + mag)));
        m = std::max(m, l[i]);
    }
    // Scaling waits for the largest log m. Magnitudes 99 and 9 have logs 4.605 and 2.303; with
    // gamma 2 the factors are 1 and 0.25, so 9 becomes 2.25 while 99 stays. The factor is real, so
    // the phase is kept, and each sample reads only itself, which permits src == dst.
    for (int64_t i = 0; i < n; ++i) {
        // An all-zero spectrum (m = 0) has nothing to compress: copied.
        const float f =
            m > 0.0f ? static_cast<float>(std::pow(static_cast<double>(l[i] / m), static_cast<double>(gamma)))
                     : 1.0f;
        dst[i] = ST_Complex{src[i].re * f, src[i].im * f};
    }
    XrSafeFree(l);
    return 0;
}

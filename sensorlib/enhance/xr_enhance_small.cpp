// Small-image enhancement chain (see xr_enhance_small.h). Every function that
// allocates leaves through one release block.
#include "sensorlib/enhance/xr_enhance_small.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/enhance/xr_gauss_q16.h"
#include "sensorlib/enhance/xr_line_offsets.h"
#include "sensorlib/enhance/xr_masked_stats16.h"
#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/imagecore/xr_border_integral.h"
#include "sensorlib/imagecore/xr_extrema_angle.h"
#include "sensorlib/imagecore/xr_gauss_gabor.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Brings out line patterns in a 16-bit image of grey levels by evening local contrast, refiltering
// along the line direction and rescaling between local envelopes. XrImageEnhanceSmall drives the
// chain, and each stage hands a plain rows x cols array to the next. The Gabor stage narrows its
// input to bytes, so the local quantisation has to come before it. Some stages are run with the
// same array as source and target and therefore must read what they need before overwriting it.
// Two orientation estimators serve the chain, one on the halved 8-bit image for the Gabor filters
// and one at full size for the envelopes.
const char* const kName = "XrImageEnhanceSmall";
// The eight outer weights add up to 0.5 and the centre is 0.5, so the filter keeps the mean level.
const float kSmooth3x3[9] = {1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 0.5f,
                             1 / 16.0f, 1 / 16.0f, 1 / 16.0f, 1 / 16.0f};

// Takes the largest of seven samples: the pixel and three steps to either side along its angle, or
// across it when perp is set. dst must not be src, because later pixels still read their
// neighbours from src.
int OrientMaxAt(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst,
                bool perp) {
    if (src == nullptr || ori == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    // Linear offsets of the three steps per angle; pixels at least 3 from
    // every edge read all six neighbours without tests.
    int64_t lin[180][3];
    for (int32_t t = 0; t < 180; ++t) {
        // Adds a quarter turn modulo 180: 30 becomes 120 and 120 becomes 30.
        const int32_t a = perp ? (t < 90 ? t + 90 : t - 90) : t;
        for (int32_t k = 0; k < 3; ++k) {
            lin[t][k] = static_cast<int64_t>(XrLineOffsetY[a * kXrLineSteps + k]) * cols +
                        XrLineOffsetX[a * kXrLineSteps + k];
        }
    }
    for (int32_t y = 0; y < rows; ++y) {
        // cols > 6 guarantees at least one inner column. Without it the jump to cols - 4 in the
        // edge loop would go back to a column before 3, and the loop would never end.
        const bool interiorRow = y >= 3 && y + 3 < rows && cols > 6;
        if (interiorRow) {
            const int64_t base = static_cast<int64_t>(y) * cols;
            for (int32_t x = 3; x + 3 < cols; ++x) {
                const int64_t i = base + x;
                // The angle is unsigned, so reducing it modulo 180 always gives a valid index; the
                // division is skipped for angles already in range.
                const int64_t* o = lin[ori[i] < 180 ? ori[i] : ori[i] % 180];
                const uint16_t a = std::max(src[i + o[0]], src[i - o[0]]);
                const uint16_t b = std::max(src[i + o[1]], src[i - o[1]]);
                const uint16_t c = std::max(src[i + o[2]], src[i - o[2]]);
                dst[i] = std::max(std::max(src[i], a), std::max(b, c));
            }
        }
        for (int32_t x = 0; x < cols; ++x) {
            if (interiorRow && x == 3) {
                x = cols - 4;  // columns 3 .. cols - 4 are done above
                continue;
            }
            const int64_t i = static_cast<int64_t>(y) * cols + x;
            const int32_t t0 = ori[i] % 180;
            uint16_t m = src[i];
            const int32_t t = perp ? (t0 < 90 ? t0 + 90 : t0 - 90) : t0;
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t dx = XrLineOffsetX[t * kXrLineSteps + k - 1];
                const int32_t dy = XrLineOffsetY[t * kXrLineSteps + k - 1];
                // Each side is tested by itself, so near an edge the step that leaves the image is
                // ignored while its opposite still counts.
                if (x + dx >= 0 && x + dx < cols && y + dy >= 0 && y + dy < rows) {
                    m = std::max(m, src[i + static_cast<int64_t>(dy) * cols + dx]);
                }
                if (x - dx >= 0 && x - dx < cols && y - dy >= 0 && y - dy < rows) {
                    m = std::max(m, src[i - static_cast<int64_t>(dy) * cols - dx]);
                }
            }
            dst[i] = m;
        }
    }
    return 0;
}

}  // namespace

int XrOrientMax_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst) {
    return OrientMaxAt(src, ori, rows, cols, dst, false);
}

// Takes the same angle field as XrOrientMax_16u; the quarter turn is applied inside, so callers
// must not turn the angles themselves.
int XrOrientMaxPerp_16u(const uint16_t* src, const uint16_t* ori, int32_t rows, int32_t cols, uint16_t* dst) {
    return OrientMaxAt(src, ori, rows, cols, dst, true);
}

// Replaces each pixel by its distance from the local mean in units of the local deviation, then
// has the whole field normalised. dst is written only after the last read of src, so both may be
// the same array.
int XrWhiteStrech(const uint16_t* src, int32_t rows, int32_t cols, int32_t r, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint8_t* mask = XrAllocTyped<uint8_t>(n);
    uint32_t* mean = XrAllocTyped<uint32_t>(n);
    uint32_t* dev = XrAllocTyped<uint32_t>(n);
    int32_t* t = XrAllocTyped<int32_t>(n);
    do {
        if (mask == nullptr || mean == nullptr || dev == nullptr || t == nullptr) {
            ret = -2;
            break;
        }
        // Only levels 1..254 enter the statistics; black and anything from 255 up would otherwise
        // pull the local mean and deviation.
        for (int64_t i = 0; i < n; ++i) mask[i] = (src[i] > 0 && src[i] < 255) ? 255 : 0;
        const int st = XrMaskedLocalMeanStd_16u(src, mask, rows, cols, r, mean, dev);
        if (st != 0) {
            ret = st == -2 ? -2 : -3;
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            // Q12 z-score; 64-bit, as white areas (dev 1) reach 2.7e8.
            const int64_t num = ((static_cast<int64_t>(src[i]) << 8) - mean[i]) * 4096 + dev[i] / 2;
            // dev must not be zero here. With src 150, mean 25600 (100 * 256) and dev 5120 (20 *
            // 256) the quotient is 10240, which is 2.5 in Q12.
            const int64_t z = num / dev[i];
            t[i] = static_cast<int32_t>(std::clamp<int64_t>(z, INT32_MIN, INT32_MAX));
        }
        if (XrMaskedNormalize_32s(t, mask, rows, cols) != 0) {
            ret = -4;
            break;
        }
        for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(t[i]);
    } while (false);
    XR_SAFE_FREE(t);
    XR_SAFE_FREE(dev);
    XR_SAFE_FREE(mean);
    XR_SAFE_FREE(mask);
    return ret;
}

// Rescales each pixel by the smallest and largest value of its neighbourhood. Both extremes are
// computed for the whole image before dst is touched, which is why callers may pass the same array
// twice.
int XrPreQuantiy(const uint16_t* src, int32_t rows, int32_t cols, int32_t r, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || r < 0) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint16_t* mn = XrAllocTyped<uint16_t>(n);
    uint16_t* mx = XrAllocTyped<uint16_t>(n);
    int ret = 0;
    if (mn == nullptr || mx == nullptr) {
        ret = -1;
    } else if (XrLocalMinMax_16u(src, rows, cols, r, mn, mx) != 0) {
        // It fails only for memory; unwritten extremes would give all 255.
        ret = -1;
    } else {
        for (int64_t i = 0; i < n; ++i) {
            // Where the neighbourhood is flat there is no range to scale by, and the pixel becomes
            // 255.
            if (mx[i] > mn[i]) {
                const uint32_t d = static_cast<uint32_t>(mx[i] - mn[i]) + 1;
                // d is the range plus 1, and d / 2 rounds. With extremes 10 and 73, d is 64 and a
                // source of 42 gives (32 * 256 + 32) / 64 = 128. A range of 255 gives d = 256 and
                // leaves src - mn as it is.
                const int64_t v = (static_cast<int64_t>(src[i]) - mn[i]) * 256 + d / 2;
                dst[i] = static_cast<uint16_t>(v / d);
            } else {
                dst[i] = 255;
            }
        }
    }
    XR_SAFE_FREE(mx);
    XR_SAFE_FREE(mn);
    return ret;
}

// Maps the smallest level to 0 and the largest to 255, rounding down: in an image of 40..190 the
// level 115 becomes 75 * 255 / 150 = 127. A flat image is left unchanged.
void XrMinMaxStretch_8u(uint8_t* img, int32_t rows, int32_t cols) {
    if (img == nullptr || rows < 1 || cols < 1) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const auto [lo, hi] = std::minmax_element(img, img + n);
    // Copies the two values, because the iterators point into the image that the loop overwrites.
    const uint32_t l = *lo, h = *hi;
    if (h <= l) return;
    for (int64_t i = 0; i < n; ++i) img[i] = static_cast<uint8_t>((img[i] - l) * 255u / (h - l));
}

// Estimates one line angle, 0..179, per pixel of the half image and writes it to the matching 2 x
// 2 block of ori. ori therefore needs at least 2 * hrows rows, and cols must be at least 2 *
// hcols. Without memory for the sums ori is left unchanged.
void XrBlockOrient_8u(const uint8_t* half, int32_t hrows, int32_t hcols, uint8_t* ori, int32_t cols) {
    if (half == nullptr || ori == nullptr || hrows < 1 || hcols < 1) return;
    // Integral images of the Sobel terms over the interior 1..h-2 x 1..w-2
    // (zero elsewhere): each 27 x 27 clipped window sum is exact, the same as
    // adding the 729 terms.
    const int64_t iw = static_cast<int64_t>(hcols) + 1;
    int64_t* id = XrAllocTyped<int64_t>(iw * (hrows + 1));
    int64_t* ixy = XrAllocTyped<int64_t>(iw * (hrows + 1));
    if (id != nullptr && ixy != nullptr) {
        auto H = [&](int32_t q, int32_t p) -> int32_t { return half[static_cast<int64_t>(q) * hcols + p]; };
        for (int32_t q = 0; q < hrows; ++q) {
            int64_t rd = 0, rxy = 0;
            for (int32_t p = 0; p < hcols; ++p) {
                // The Sobel terms need all eight neighbours. Border pixels add nothing but still
                // pass the running sums on, so the integral images have no gaps.
                if (q >= 1 && q <= hrows - 2 && p >= 1 && p <= hcols - 2) {
                    const int32_t gx = (H(q - 1, p + 1) + 2 * H(q, p + 1) + H(q + 1, p + 1)) -
                                       (H(q - 1, p - 1) + 2 * H(q, p - 1) + H(q + 1, p - 1));
                    const int32_t gy = (H(q + 1, p - 1) + 2 * H(q + 1, p) + H(q + 1, p + 1)) -
                                       (H(q - 1, p - 1) + 2 * H(q - 1, p) + H(q - 1, p + 1));
                    // These are the gradient's components at twice its angle, so opposite
                    // gradients on the two flanks of a line add up instead of cancelling: gx = 3
                    // and gx = -3 both give 9 and 0.
                    rd += gx * gx - gy * gy;
                    rxy += 2 * gx * gy;
                }
                // Row sum so far plus the entry above. Row 0 and column 0 of both integral images
                // are never written here and must be zero for the window sums to hold.
                id[(q + 1) * iw + p + 1] = id[q * iw + p + 1] + rd;
                ixy[(q + 1) * iw + p + 1] = ixy[q * iw + p + 1] + rxy;
            }
        }
        for (int32_t y = 0; y < hrows; ++y) {
            // The upper bound is exclusive, so a full window spans y - 13 to y + 13, 27 rows; near
            // an edge it is cut short.
            const int32_t y0 = std::max(0, y - 13), y1 = std::min(hrows, y + 14);
            for (int32_t x = 0; x < hcols; ++x) {
                const int32_t x0 = std::max(0, x - 13), x1 = std::min(hcols, x + 14);
                auto box = [&](const int64_t* I) {
                    return I[y1 * iw + x1] - I[y0 * iw + x1] - I[y1 * iw + x0] + I[y0 * iw + x0];
                };
                // Fits 32 bits: a Sobel term is at most 1020, so even 2 * 1020 * 1020 over 729
                // pixels stays near 1.52e9.
                const int32_t sd = static_cast<int32_t>(box(id)), sxy = static_cast<int32_t>(box(ixy));
                // The difference term goes in as the first argument, so the result is 90 degrees
                // minus twice the gradient angle; the steps below undo that. Vertical lines give
                // th = 90 degrees, deg = 45, d = -90 + 180 = 90 and v = 90. Horizontal lines give
                // th = 270 degrees, deg = 135, d = 180 and v = 0.
                double th = std::atan2(static_cast<double>(sd), static_cast<double>(sxy));
                if (th < 0) th += 6.2831854820251465;
                const int32_t deg = static_cast<int32_t>(th * 57.29578 * 0.5 + 0.5);
                int32_t d = deg - 135;
                // Keeps d in 1..180, so that v stays in 0..179. A window without any gradient has
                // deg = 0 and ends up at 135.
                if (d <= 0) d += 180;
                const uint8_t v = static_cast<uint8_t>(180 - d);
                uint8_t* o = ori + static_cast<int64_t>(2 * y) * cols + 2 * x;
                o[0] = o[1] = v;
                o[cols] = o[cols + 1] = v;
            }
        }
    }
    XR_SAFE_FREE(ixy);
    XR_SAFE_FREE(id);
}

// Stretches a copy of src, measures the angles on its halved version and filters the full-size
// copy with them. A size of 1 would halve to 0, and sizes above 65535 would not survive the
// narrowing in the filter call, so both are refused.
int XrGaborRepair_8u(const uint8_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 2 || cols < 2 || rows > 65535 || cols > 65535) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const int32_t hr = rows / 2, hc = cols / 2;
    int ret = 0;
    uint8_t* w = XrAllocTyped<uint8_t>(n);
    uint8_t* half = XrAllocTyped<uint8_t>(static_cast<int64_t>(hr) * hc);
    uint8_t* ori = XrAllocTyped<uint8_t>(n);
    if (w == nullptr || half == nullptr || ori == nullptr) {
        ret = -2;
    } else {
        std::memcpy(w, src, static_cast<size_t>(n));
        XrMinMaxStretch_8u(w, rows, cols);
        XrHalveBinomial_8u(w, rows, cols, hr, hc, half);
        XrBlockOrient_8u(half, hr, hc, ori, cols);
        XrGaborFilterBank(w, ori, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), 1.0f, 1.9f, dst);
    }
    XR_SAFE_FREE(ori);
    XR_SAFE_FREE(half);
    XR_SAFE_FREE(w);
    return ret;
}

// Runs the Gabor repair on a byte copy, then smooths and locally quantises the result in place in
// dst. Any failure of the repair comes back as -3, including its lack of memory.
int XrGaborTextureRepair(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint8_t* b8 = XrAllocTyped<uint8_t>(n);
    if (b8 == nullptr) return -1;
    int ret = 0;
    // Only the low 8 bits go on, so src should hold levels up to 255: 300 would continue as 44.
    for (int64_t i = 0; i < n; ++i) b8[i] = static_cast<uint8_t>(src[i]);
    if (XrGaborRepair_8u(b8, rows, cols, dst) != 0) {
        // The smoothing takes the width before the height, unlike the calls around it.
        ret = -3;
    } else if (XrOrientSmooth_16u(dst, cols, rows, 3, 0.1f, dst, 1.2f) != 0) {
        ret = -2;
    } else {
        XrPreQuantiy(dst, rows, cols, 9, dst);
    }
    XrSafeFree(b8);
    return ret;
}

// Finds the line angle of each pixel at full size: gradient products are formed per pixel, blurred
// over the neighbourhood, and turned into half the angle of the blurred sums.
int XrRidgeOrient_16u(const uint16_t* src, int32_t rows, int32_t cols, int16_t* ori) {
    if (src == nullptr || ori == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    uint16_t* xx = XrAllocTyped<uint16_t>(n);
    uint16_t* yy = XrAllocTyped<uint16_t>(n);
    uint16_t* xy = XrAllocTyped<uint16_t>(n);
    uint16_t* bx = XrAllocTyped<uint16_t>(n);
    uint16_t* by = XrAllocTyped<uint16_t>(n);
    uint16_t* bxy = XrAllocTyped<uint16_t>(n);
    do {
        if (xx == nullptr || yy == nullptr || xy == nullptr || bx == nullptr || by == nullptr ||
            bxy == nullptr) {
            ret = -2;
            break;
        }
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < cols; ++x) {
                const int64_t i = static_cast<int64_t>(y) * cols + x;
                int32_t gx = 0, gy = 0;
                // Edge pixels lack a neighbour for the central difference and count as having no
                // gradient.
                if (y >= 1 && y <= rows - 2 && x >= 1 && x <= cols - 2) {
                    gx = static_cast<int16_t>(src[i + 1] - src[i - 1]);
                    gy = static_cast<int16_t>(src[i + cols] - src[i - cols]);
                }
                // With levels up to 255 a difference is at most 255 and its square 65025, which
                // just fits 16 bits; larger levels would wrap.
                xx[i] = static_cast<uint16_t>(gx * gx);
                yy[i] = static_cast<uint16_t>(gy * gy);
                // The product can be negative, so it is shifted and halved to fit an unsigned
                // sample: -65025 becomes 0, zero becomes 32513 and 65025 becomes 65025.
                xy[i] = static_cast<uint16_t>((gx * gy + 65026) >> 1);
            }
        }
        int st = XrGaussBlurQ16_16u(xx, rows, cols, 0x40000, 25, bx);
        if (st == 0) st = XrGaussBlurQ16_16u(yy, rows, cols, 0x40000, 25, by);
        if (st == 0) st = XrGaussBlurQ16_16u(xy, rows, cols, 0x40000, 25, bxy);
        if (st != 0) {
            ret = st == -3 ? -2 : -3;  // the blur's -3 is lacking memory
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            const int32_t Y = (static_cast<int32_t>(bx[i]) - by[i]) * 256;
            // Takes the offset out again: 33292800 is 32512.5 * 1024. As the stored product was
            // halved, the factor 1024 gives about 512 times gx * gy, which is twice the product at
            // the scale of 256 used for Y.
            int32_t X = static_cast<int32_t>(bxy[i]) * 1024 - 33292800;
            const int32_t a = XrCordicAtan2_Q12(&Y, &X);
            // 12868 is pi * 4096 rounded and 6434 is its half, for rounding. Multiplying by 90
            // instead of 180 halves the doubled angle; a = 12868 gives 90 + 90 = 180, which is
            // folded to 0 below.
            float deg = static_cast<float>((a * 90 + 6434) / 12868 + 90);
            if (deg < 0) deg += 180;
            if (deg > 179) deg -= 180;
            ori[i] = static_cast<int16_t>(deg);
        }
    } while (false);
    XR_SAFE_FREE(bxy);
    XR_SAFE_FREE(by);
    XR_SAFE_FREE(bx);
    XR_SAFE_FREE(xy);
    XR_SAFE_FREE(yy);
    XR_SAFE_FREE(xx);
    return ret;
}

// Places each pixel between a smoothed lower and upper envelope on a scale of 0..255. The
// envelopes are maxima taken first along the line and then across it. src is last read at index i
// just before dst is written there, so the stretch can run in place.
int XrEnvelopeStretch_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    int16_t* p = XrAllocTyped<int16_t>(n);
    uint16_t* t = XrAllocTyped<uint16_t>(n);
    uint16_t* u = XrAllocTyped<uint16_t>(n);
    uint16_t* l = XrAllocTyped<uint16_t>(n);
    uint16_t* work = XrAllocTyped<uint16_t>(n);
    do {
        if (p == nullptr || t == nullptr || u == nullptr || l == nullptr || work == nullptr) {
            ret = -2;
            break;
        }
        const int st = XrRidgeOrient_16u(src, rows, cols, p);
        if (st != 0) {
            ret = st == -2 ? -2 : -3;
            break;
        }
        // The angles have been folded into 0..179, so reading them as unsigned values changes
        // nothing.
        const uint16_t* pu = reinterpret_cast<const uint16_t*>(p);
        if (XrOrientMax_16u(src, pu, rows, cols, t) != 0) {
            ret = -5;
            break;
        }
        if (XrOrientMaxPerp_16u(t, pu, rows, cols, u) != 0) {
            ret = -6;
            break;
        }
        // Inverting turns the maximum filter into a minimum filter: 65535 minus the largest
        // inverted value is the smallest original one. The result is inverted back after both
        // passes.
        for (int64_t i = 0; i < n; ++i) l[i] = static_cast<uint16_t>(65535 - src[i]);
        if (XrOrientMax_16u(l, pu, rows, cols, t) != 0) {
            ret = -5;
            break;
        }
        if (XrOrientMaxPerp_16u(t, pu, rows, cols, l) != 0) {
            ret = -6;
            break;
        }
        for (int64_t i = 0; i < n; ++i) l[i] = static_cast<uint16_t>(65535 - l[i]);
        // Both blurs share the work image: columns beyond the last group of
        // four keep what it held (zero).
        int bs = XrGaussBlurQ16_16u(u, rows, cols, 65535, 5, work);
        if (bs == 0) {
            // The upper envelope must be saved before the second blur writes over the work image.
            std::memcpy(u, work, static_cast<size_t>(n) * sizeof(uint16_t));
            bs = XrGaussBlurQ16_16u(l, rows, cols, 65535, 5, work);
        }
        if (bs != 0) {
            ret = bs == -3 ? -2 : -7;
            break;
        }
        std::memcpy(l, work, static_cast<size_t>(n) * sizeof(uint16_t));
        for (int64_t i = 0; i < n; ++i) {
            // Where the envelopes meet or cross there is no range to divide by, and the pixel
            // becomes 0.
            if (u[i] > l[i]) {
                const int32_t d = u[i] - l[i];
                // Blurring can move an envelope past the pixel itself, so the distance is limited
                // to 0..d. With src 150, l 100 and u 200 the result is (50 * 255 + 50) / 100 =
                // 128.
                const int32_t v = std::min(std::max(static_cast<int32_t>(src[i]) - l[i], 0), d);
                dst[i] = static_cast<uint16_t>((v * 255 + d / 2) / d);
            } else {
                dst[i] = 0;
            }
        }
    } while (false);
    XR_SAFE_FREE(work);
    XR_SAFE_FREE(l);
    XR_SAFE_FREE(u);
    XR_SAFE_FREE(t);
    XR_SAFE_FREE(p);
    return ret;
}

// Runs on a copy of src and first writes dst at the 3 x 3 smoothing, so failures before that leave
// dst alone. If the envelope stretch fails, dst holds the smoothed intermediate image.
int XrImageEnhanceSmall(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    const int32_t total = XrTimeNow();
    int ret = 0;
    uint16_t* a = XrAllocTyped<uint16_t>(n);
    uint16_t* b = XrAllocTyped<uint16_t>(n);
    uint16_t* g = XrAllocTyped<uint16_t>(n);
    do {
        if (a == nullptr || b == nullptr || g == nullptr) {
            ret = -2;
            break;
        }
        std::memcpy(a, src, static_cast<size_t>(n) * sizeof(uint16_t));
        int32_t t0 = XrTimeNow();
        int st = XrWhiteStrech(a, rows, cols, 9, b);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrWhiteStrech x%d cost time = %d ms\n", kName,
                         1);
        if (st != 0) {
            ret = -4;
            break;
        }
        t0 = XrTimeNow();
        // From here on b is both source and target: the stretched image is quantised and smoothed
        // in place before the Gabor stage reads it.
        st = XrPreQuantiy(b, rows, cols, 4, b);
        XrOrientSmooth_16u(b, cols, rows, 5, 0.1f, b, 1.2f);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrPreQuantiy x%d cost time = %d ms\n", kName,
                         1);
        if (st != 0) {
            ret = -5;
            break;
        }
        t0 = XrTimeNow();
        st = XrGaborTextureRepair(b, rows, cols, g);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrGaborTextureRepair x%d cost time = %d ms\n",
                         kName, 1);
        if (st != 0) {
            ret = -7;
            break;
        }
        XrFilter3x3_16u(g, cols, rows, kSmooth3x3, dst);
        if (XrEnvelopeStretch_16u(dst, rows, cols, dst) != 0) {
            ret = -8;
            break;
        }
        XR_LOG_STEP_TIME(total, XrTimeNow(), "brenvolta-lib:%s...XrImageEnhance cost time = %d ms\n", kName);
    } while (false);
    XR_SAFE_FREE(g);
    XR_SAFE_FREE(b);
    XR_SAFE_FREE(a);
    return ret;
}

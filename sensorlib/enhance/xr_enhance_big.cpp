// Large-image enhancement and texture repair (see xr_enhance_big.h). Every
// function that allocates leaves through one release block.
#include "sensorlib/enhance/xr_enhance_big.h"

#include <algorithm>
#include <cstring>

#include "sensorlib/enhance/xr_enhance_small.h"
#include "sensorlib/enhance/xr_gauss_q16.h"
#include "sensorlib/enhance/xr_masked_stats16.h"
#include "sensorlib/enhance/xr_ridge_nlm.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Repairs line texture by averaging pixels whose surroundings look alike, and wraps that repair in
// a two-pass enhancement at half size. XrImageEnhanceBig prepares a half-size image and a guide,
// hands both to XrTextureRepair, and brings the result back to full size. The first pass's result
// is mixed into the working image that the second pass starts from. The pad of 7 is also the patch
// half width, so a patch has 2 * 7 + 1 = 15 samples a side, and the two must change together.
constexpr int32_t kPad = 7;

// Accepts 10 x 41 shifts for rows 11..20 and 10 x 20 for rows 1..10, 610 in all. dy is positive in
// each of them, so a shift and its opposite are never both taken; the caller relies on this when
// it updates both partners and when it bounds only the bottom row.
bool InShiftSet(int32_t dy, int32_t dx) {
    const int32_t ax = dx < 0 ? -dx : dx;
    if (dy >= 11 && dy <= 20) return ax <= 20;
    return dy >= 1 && dy <= 10 && ax >= 11 && ax <= 20;
}

}  // namespace

int XrTextureRepair(const uint16_t* img, const uint16_t* guide, int32_t rows, int32_t cols, uint16_t* dst) {
    if (img == nullptr || guide == nullptr || dst == nullptr || rows < kPad || cols < kPad) return -1;
    const int64_t PW = static_cast<int64_t>(cols) + 2 * kPad, PH = static_cast<int64_t>(rows) + 2 * kPad;
    const int64_t NP = PW * PH;
    const uint32_t* table = XrNlmWeightTable;
    int ret = 0;
    uint16_t* ip = XrAllocTyped<uint16_t>(NP);
    uint16_t* gp = XrAllocTyped<uint16_t>(NP);
    uint32_t* wsum = XrAllocTyped<uint32_t>(NP);
    uint32_t* acc = XrAllocTyped<uint32_t>(NP);
    uint32_t* q = XrAllocTyped<uint32_t>(NP);
    uint32_t* integral = XrAllocTyped<uint32_t>((PW + 1) * (PH + 1));
    do {
        if (ip == nullptr || gp == nullptr || wsum == nullptr || acc == nullptr || q == nullptr ||
            integral == nullptr) {
            ret = -1;
            break;
        }
        if (XrPadReflect_16u(img, rows, cols, kPad, kPad, ip) != 0 ||
            XrPadReflect_16u(guide, rows, cols, kPad, kPad, gp) != 0) {
            ret = -2;
            break;
        }
        // The starting weight of 3 keeps every wsum above zero, so a pixel without any similar
        // partner comes out as its own value times 256.
        for (int64_t p = 0; p < NP; ++p) {
            wsum[p] = 3;
            acc[p] = 3u * ip[p];
        }
        for (int32_t dy = -20; dy <= 20; ++dy) {
            for (int32_t dx = -20; dx <= 20; ++dx) {
                if (!InShiftSet(dy, dx)) continue;
                // Limits the pixels so that both they and their partners lie in the unpadded area.
                // With cols = 100 and dx = -15, x runs 22..106 and the partner 7..91.
                const int32_t top = kPad, bottom = rows + kPad - 1 - dy;
                const int32_t left = std::max(kPad, kPad - dx),
                              right = std::min(cols + kPad - 1, cols + kPad - 1 - dx);
                // In an image smaller than the shift no pair is left.
                if (top > bottom || left > right) continue;
                const int64_t s = static_cast<int64_t>(dy) * PW + dx;
                // The block starts one patch half width up and left of the first pixel, so it
                // covers the whole patch of every pixel in the range.
                const int64_t corner = static_cast<int64_t>(top - kPad) * PW + (left - kPad);
                if (gp[corner] == 0 || gp[corner + s] == 0) continue;
                const int32_t bh = bottom - top + 1 + 2 * kPad, bw = right - left + 1 + 2 * kPad;
                XrSquaredDiff_16u(gp + corner, gp + corner + s, bh, bw, static_cast<int32_t>(PW), q);
                if (XrIntegralImage_32u(q, bh, bw, integral) != 0) {
                    ret = -3;
                    break;
                }
                if (ip[static_cast<int64_t>(top) * PW + left + s] == 0) continue;
                // A row of the integral image has one entry more than the block is wide, hence bw
                // + 1.
                const int64_t iw = bw + 1, side = 2 * kPad + 1;
                for (int32_t y = top; y <= bottom; ++y) {
                    const uint32_t* it = integral + static_cast<int64_t>(y - top) * iw;
                    const uint32_t* ib = it + side * iw;
                    const int64_t row = static_cast<int64_t>(y) * PW;
                    for (int32_t x = left; x <= right; ++x) {
                        const int64_t c = x - left;
                        // Unsigned differences stay right even if the integral image has wrapped
                        // past 32 bits, as long as the patch sum itself fits. A sum of 2^31 or
                        // more turns negative and is dropped by the test on d.
                        const int32_t box = static_cast<int32_t>(ib[c + side] - it[c + side] - ib[c] + it[c]);
                        // Mean squared difference over the 15 x 15 = 225 samples, rounded by
                        // adding half the divisor.
                        const int32_t d = (box + 112) / 225;
                        if (d < 0 || d >= 3200) continue;
                        // Rounds d * 256 / 1600 to a table index: d = 100 gives 16, and the
                        // largest d let through, 3199, gives 512, so the table needs at least 513
                        // entries.
                        const uint32_t w = table[(d * 256 + 800) / 1600];
                        if (w == 0) continue;
                        // Both partners of the pair; the sums commute.
                        const int64_t p = row + x;
                        wsum[p] += w;
                        acc[p] += w * ip[p + s];
                        wsum[p + s] += w;
                        acc[p + s] += w * ip[p];
                    }
                }
            }
            // The break after a failed integral image leaves only the dx loop; this test and the
            // one after the loops carry the failure out.
            if (ret != 0) break;
        }
        if (ret != 0) break;
        // Both branches give the weighted mean times 256. Small weights scale acc up; large ones
        // scale W down instead, because acc << 8 could overflow. For grey levels up to 255 the
        // shift still fits at W = 65536. Example: W = 1003 and acc = 200600 give 51200, which is
        // 200 * 256.
        for (int64_t p = 0; p < NP; ++p) {
            uint32_t W = wsum[p];
            if (W > 65536) {
                W >>= 8;
                acc[p] = (acc[p] + W / 2) / W;
            } else if (W > 0) {
                acc[p] = ((acc[p] << 8) + W / 2) / W;
            }
        }
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < cols; ++x) {
                dst[static_cast<int64_t>(y) * cols + x] =
                    static_cast<uint16_t>(acc[(static_cast<int64_t>(y) + kPad) * PW + x + kPad]);
            }
        }
    } while (false);
    XR_SAFE_FREE(integral);
    XR_SAFE_FREE(q);
    XR_SAFE_FREE(acc);
    XR_SAFE_FREE(wsum);
    XR_SAFE_FREE(gp);
    XR_SAFE_FREE(ip);
    return ret;
}

// Works on a copy of src and writes dst only in the last stretch, so a failure in an earlier stage
// leaves dst as it was.
int XrImageEnhanceBig(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    // Halves are rounded up (5 gives 3), and the 64-bit sum keeps the largest 32-bit size from
    // overflowing.
    const int32_t hr = static_cast<int32_t>((int64_t{rows} + 1) / 2),
                  hc = static_cast<int32_t>((int64_t{cols} + 1) / 2);
    const int64_t n = static_cast<int64_t>(rows) * cols, hn = static_cast<int64_t>(hr) * hc;
    int ret = 0;
    uint16_t* a = XrAllocTyped<uint16_t>(n);
    uint16_t* b = XrAllocTyped<uint16_t>(n);
    uint16_t* e = XrAllocTyped<uint16_t>(n);
    uint16_t* h = XrAllocTyped<uint16_t>(hn);
    uint16_t* d = XrAllocTyped<uint16_t>(hn);
    uint16_t* f = XrAllocTyped<uint16_t>(hn);
    do {
        if (a == nullptr || b == nullptr || e == nullptr || h == nullptr || d == nullptr || f == nullptr) {
            ret = -2;
            break;
        }
        std::memcpy(a, src, static_cast<size_t>(n) * sizeof(uint16_t));
        for (int pass = 0; pass < 2 && ret == 0; ++pass) {
            if (XrWhiteStrech(a, rows, cols, 15, b) != 0) {
                ret = -3;
                break;
            }
            if (XrResizeQ12_16u(a, rows, cols, hr, hc, h) != 0 ||
                XrResizeQ12_16u(b, rows, cols, hr, hc, d) != 0) {
                ret = -4;
                break;
            }
            const int32_t t0 = XrTimeNow();
            if (XrTextureRepair(h, d, hr, hc, f) != 0) {
                ret = -5;
                break;
            }
            XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrTextureRepair cost time = %d ms\n",
                             "XrImageEnhanceBig");
            // The repair returns means times 256 rather than grey levels, so its result goes
            // through this stretch before it is enlarged.
            if (XrMinMaxStretch_16u(f, hr, hc, f) != 0) {
                ret = -6;
                break;
            }
            // The full size is passed along because twice the half size is one too many for an odd
            // size.
            if (XrUpsample2x_16u(f, hr, hc, rows, cols, e) != 0) {
                ret = -7;
                break;
            }
            // Only the first pass feeds back into a; the second leaves its result in e for the
            // final stretch.
            if (pass == 0) {
                if (XrEnvelopeStretch_16u(e, rows, cols, e) != 0) {
                    ret = -8;
                    break;
                }
                if (XrBlend6535_16u(a, e, rows, cols, a) != 0) {
                    ret = -9;
                    break;
                }
            }
        }
        if (ret != 0) break;
        if (XrMinMaxStretch_16u(e, rows, cols, dst) != 0) ret = -6;
    } while (false);
    XR_SAFE_FREE(f);
    XR_SAFE_FREE(d);
    XR_SAFE_FREE(h);
    XR_SAFE_FREE(e);
    XR_SAFE_FREE(b);
    XR_SAFE_FREE(a);
    return ret;
}

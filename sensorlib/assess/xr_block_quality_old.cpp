// The earlier block-unit quality variants and their helpers (see
// xr_block_quality_old.h).
#include "sensorlib/assess/xr_block_quality_old.h"

#include <cmath>
#include <cstdlib>

#include "sensorlib/assess/xr_block_quality.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_region_filter.h"

namespace {

// Widening to 32 bits before the multiplication keeps two 16-bit sides from overflowing int. 256 x
// 255 = 65280 passes, 256 x 256 = 65536 is refused. The pixel counters of 16 bits further down
// rely on this limit.
bool SizeOk(uint16_t w, uint16_t h) { return w != 0 && h != 0 && static_cast<uint32_t>(w) * h < 65536u; }

// Bits run from the lowest upward within each byte, so pixel 10 sets bit 2 of byte 1. The OR
// leaves earlier bits set, and a mask needs one bit for each pixel, rounded up to whole bytes.
void OrMask(uint8_t* mask, uint32_t i) {
    mask[i >> 3] = static_cast<uint8_t>(mask[i >> 3] | (1u << (i & 7)));
}

// Shared body of both variance variants, which differ in the bin bounds they pass. One pass over
// the image gives area and brightness, a second over whole blocks gives cond. The mask is optional
// and marks each pixel of at most 250, whatever its block scored.
int32_t Var16(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* cond,
              uint8_t* brightness, uint8_t* mask, const float (&bounds)[10]) {
    if (image == nullptr || area == nullptr || cond == nullptr || brightness == nullptr) return -1;
    if (!SizeOk(width, height)) return -1;
    static const uint8_t kWeight[10] = {1, 2, 3, 4, 6, 8, 10, 8, 6, 5};
    const int32_t w = width, h = height;
    const uint32_t n = static_cast<uint32_t>(w * h);
    uint32_t valid = 0, sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (image[i] <= 250) {
            ++valid;
            sum += image[i];
        }
    }
    // Truncated, so an image with under 1 % valid pixels gets area 0, and then the block pass is
    // skipped and cond stays 0.
    const uint8_t areaValue = static_cast<uint8_t>(static_cast<int32_t>(valid * 100.0 / n));
    uint8_t bright = 0;
    if (valid != 0) {
        const double mean = static_cast<double>(sum) / valid;
        // Brightness peaks at 100 for a mean of 128 and falls off evenly on both sides: a mean of
        // 64 gives 50, a mean of 0 gives 0. With no valid pixel it stays 0, which also avoids the
        // division by zero.
        bright = static_cast<uint8_t>(static_cast<int32_t>((1.0 - std::fabs(128.0 - mean) / 128.0) * 100.0));
    }
    uint8_t condValue = 0;
    if (areaValue != 0) {
        // Only whole blocks are used, centred in the image. A width of 100 gives cw = 96 and x0 =
        // 2, so 2 columns are left out on either side. A side below 16 yields no block and cond 0.
        const int32_t cw = (w / 16) * 16, ch = (h / 16) * 16;
        const int32_t x0 = (w - cw) / 2, y0 = (h - ch) / 2;
        uint32_t blocks = 0, weighted = 0;
        for (int32_t by = y0; by + 16 <= y0 + ch; by += 16) {
            for (int32_t bx = x0; bx + 16 <= x0 + cw; bx += 16) {
                uint32_t cnt = 0, s = 0, q = 0;
                for (int32_t y = by; y < by + 16; ++y) {
                    for (int32_t x = bx; x < bx + 16; ++x) {
                        const uint32_t g = image[y * w + x];
                        if (g > 250) continue;
                        ++cnt;
                        s += g;
                        q += g * g;
                    }
                }
                // A block needs three quarters of its 256 pixels valid, or it is left out of the
                // average altogether.
                if (cnt < 192) continue;
                ++blocks;
                // Variance as (cnt * q - s * s) / cnt^2, with the numerator kept in integers. Both
                // products fit 32 unsigned bits because g is at most 250: 256 * 256 * 62500 =
                // 4096000000. Raising the grey limit or the block size would break that.
                const float v = static_cast<float>(cnt * q - s * s) / static_cast<float>(cnt * cnt);
                // A block that is too flat has already been counted in blocks, so it pulls cond
                // down instead of being ignored.
                if (v < bounds[0]) continue;
                int b = 0;
                while (b < 9 && v >= bounds[b + 1]) ++b;
                weighted += kWeight[b];
            }
        }
        // The largest weight is 10, so cond stays within 100. Four blocks with weights 10, 10, 6
        // and one too flat give 26 * 10 / 4 = 65.
        if (blocks != 0) condValue = static_cast<uint8_t>(weighted * 10u / blocks);
    }
    *area = areaValue;
    *cond = condValue;
    *brightness = bright;
    if (mask != nullptr) {
        for (uint32_t i = 0; i < n; ++i) {
            if (image[i] <= 250) OrMask(mask, i);
        }
    }
    return 0;
}

// The corner-response map of the earlier variants: tensor, response with
// k = 0.01, thresholded above thr and dilated 8 x 8, as 0/1 bytes.
int32_t ResponseMap(const uint8_t* image, int32_t h, int32_t w, int32_t thr, uint8_t* out) {
    const uint32_t n = static_cast<uint32_t>(w * h);
    int32_t ret = 0;
    int32_t* ixx = static_cast<int32_t*>(XrSafeAlloc(n * 4u));
    int32_t* iyy = static_cast<int32_t*>(XrSafeAlloc(n * 4u));
    int32_t* ixy = static_cast<int32_t*>(XrSafeAlloc(n * 4u));
    do {
        if (ixx == nullptr || iyy == nullptr || ixy == nullptr) {
            ret = -2;
            break;
        }
        // out must hold zeros on entry, because XrCalResponse skips entries whose response is 0
        // and the threshold below reads them all.
        if (XrGradTensor_u8(image, h, w, ixx, iyy, ixy) != 0 ||
            XrCalResponse(ixx, iyy, ixy, out, h, w, 0.01f) != 0) {
            ret = -3;
            break;
        }
        // The comparison is strict and the response already truncated, so with thr 5 a response of
        // 5.76 counts as 5 and is dropped, while 6.25 is kept.
        for (uint32_t i = 0; i < n; ++i) out[i] = out[i] > thr ? 1 : 0;
        if (XrDilate_u8(out, h, w, 8, 8, out) != 0) ret = -3;
    } while (false);
    XrSafeFree(ixy);
    XrSafeFree(iyy);
    XrSafeFree(ixx);
    return ret;
}

// Shared body of the two ridge-region variants. With v1 set, ridges come from the 3 x 3 threshold
// and the quality denominator has no floor; otherwise they come from the 11 x 11 mean, the outer
// rows are dropped and the floor applies. Both then restrict the counts to pixels that are valid
// and lie near a strong response.
int32_t BlockEarlier(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area, uint8_t* quality,
                     uint8_t* contrast, uint8_t* mask, bool v1) {
    if (image == nullptr || area == nullptr || quality == nullptr || contrast == nullptr) return -1;
    if (!SizeOk(width, height)) return -1;
    const int32_t w = width, h = height;
    const uint32_t n = static_cast<uint32_t>(w * h);
    int32_t ret = 0;
    uint8_t* v = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* r = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* s = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* rf = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* resp = static_cast<uint8_t*>(XrSafeAlloc(n));
    do {
        if (v == nullptr || r == nullptr || s == nullptr || rf == nullptr || resp == nullptr) {
            ret = -2;
            break;
        }
        uint32_t nValid = 0;
        for (uint32_t i = 0; i < n; ++i) {
            v[i] = image[i] <= 250 ? 1 : 0;
            // Counted before any row is dropped or the map is reshaped; the floor of the quality
            // denominator uses this full count.
            nValid += v[i];
        }
        // 16 bits are enough because SizeOk keeps the pixel count below 65536.
        uint16_t nR = 0, nS = 0;
        if (v1) {
            // Ridge maps of the 3 x 3 dynamic threshold; contrast over the whole maps.
            if (XrDynThreshold(image, r, w, h, 3, 5, 1) != 0 ||
                XrDynThreshold(image, s, w, h, 3, 25, 1) != 0) {
                ret = -3;
                break;
            }
            for (uint32_t i = 0; i < n; ++i) {
                nR = static_cast<uint16_t>(nR + r[i]);
                nS = static_cast<uint16_t>(nS + s[i]);
            }
        } else {
            for (int32_t y = 0; y < h; ++y) {
                // Clears the six top and six bottom rows of the valid map; the columns at the
                // sides stay.
                if (y < 6 || y >= h - 6) {
                    for (int32_t x = 0; x < w; ++x) v[y * w + x] = 0;
                }
            }
            if (XrLocalBrightMask_u8(image, h, w, 5, r) != 0 ||
                XrLocalBrightMask_u8(image, h, w, 25, s) != 0) {
                ret = -3;
                break;
            }
            for (uint32_t i = 0; i < n; ++i) {
                // Ridge pixels outside the valid map must go before counting, so that both
                // contrast counts cover the same pixels.
                if (v[i] == 0) r[i] = s[i] = 0;
                nR = static_cast<uint16_t>(nR + r[i]);
                nS = static_cast<uint16_t>(nS + s[i]);
            }
        }
        // The offset 25 map is a subset of the offset 5 map, so the share cannot pass 100. No
        // ridge pixels at all gives 0.
        const uint8_t contrastValue =
            nR == 0 ? 0 : static_cast<uint8_t>(static_cast<uint32_t>(nS) * 100u / nR);
        // The dilation closes small gaps in the valid map before the larger erosion pulls it back
        // from invalid areas; in the other order the erosion would widen those gaps first.
        if (XrDilate_u8(v, h, w, 2, 2, v) != 0 || XrErode_u8(v, h, w, 5, 5, v) != 0) {
            ret = -3;
            break;
        }
        // The filter works in place, so it gets a copy: r stays unfiltered and supplies the
        // denominator of quality.
        for (uint32_t i = 0; i < n; ++i) rf[i] = r[i];
        uint16_t next = 0;
        if (v1) {
            if (XrConnectedAreaFilter_v1(rf, h, w, &next) != 0) ret = -3;
        } else if (XrConnectedAreaFilter_v2(rf, h, w, &next) != 0) {
            ret = -3;
        } else if (next >= 256 && XrConnectedAreaFilter_v2(rf, h, w, &next) != 0) {
            // The 8-bit labels ran out (labels 2 to 255 given, next 256): the
            // regions past the 254th passed unfiltered, so the filter runs again
            // on its own output, whose kept regions it keeps.
            ret = -3;
        }
        if (ret != 0) break;
        ret = ResponseMap(image, h, w, 5, resp);
        if (ret != 0) break;
        uint32_t nVA = 0, nVAR = 0, nVARf = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (v[i] == 0 || resp[i] == 0) continue;
            ++nVA;
            nVAR += r[i] != 0;
            nVARf += rf[i] != 0;
        }
        uint32_t denom = nVAR;
        if (!v1) {
            // At least 35 % of the valid pixels go into the denominator, so a few surviving ridges
            // on a nearly empty image cannot score high. With nValid 10000, nVAR 3000 and nVARf
            // 2400, this variant gives 240000 / 3501 = 68, and v1 gives 240000 / 3001 = 79.
            const uint32_t floor = static_cast<uint32_t>(0.35f * static_cast<float>(nValid));
            if (floor > denom) denom = floor;
        }
        *area = static_cast<uint8_t>(nVA * 100u / n);
        *quality = static_cast<uint8_t>(nVARf * 100u / (denom + 1u));
        *contrast = contrastValue;
        if (mask != nullptr) {
            for (uint32_t i = 0; i < n; ++i) {
                if (v[i] != 0 && resp[i] != 0) OrMask(mask, i);
            }
        }
    } while (false);
    XrSafeFree(resp);
    XrSafeFree(rf);
    XrSafeFree(s);
    XrSafeFree(r);
    XrSafeFree(v);
    return ret;
}

}  // namespace

// Each entry holds the sum of all pixels above and to the left of it: the running sum of the
// current row plus the entry one row up. The table needs (width + 1) * (height + 1) entries,
// supplied by the caller.
void XrIntegral_u8(const uint8_t* image, int32_t width, int32_t height, uint32_t* table) {
    if (image == nullptr || table == nullptr || width < 0 || height < 0) return;
    const int32_t tw = width + 1;
    for (int32_t x = 0; x < tw; ++x) table[x] = 0;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t row = 0;
        table[(y + 1) * tw] = 0;
        for (int32_t x = 0; x < width; ++x) {
            row += image[y * width + x];
            table[(y + 1) * tw + x + 1] = table[y * tw + x + 1] + row;
        }
    }
}

// The summed table makes the cost per pixel independent of the window. It is complete before the
// first write and each pixel is read before its own result is stored, so out may be the same
// buffer as image.
int32_t XrDynThreshold(const uint8_t* image, uint8_t* out, int32_t width, int32_t height, int32_t window,
                       int32_t offset, int32_t mode) {
    if (image == nullptr || out == nullptr || width < 1 || height < 1 || window < 0) return -1;
    const int32_t tw = width + 1;
    uint32_t* table = static_cast<uint32_t*>(XrSafeAlloc(static_cast<uint32_t>(tw * (height + 1)) * 4u));
    if (table == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc error, ret = -1\n", "XrDynThreshold");
        return -2;
    }
    XrIntegral_u8(image, width, height, table);
    // Integer halving makes windows 4 and 5 act alike, both spanning 5 x 5.
    const int32_t half = window / 2;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t y0 = y - half < 0 ? 0 : y - half, y1 = y + half >= height ? height - 1 : y + half;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t x0 = x - half < 0 ? 0 : x - half, x1 = x + half >= width ? width - 1 : x + half;
            // Four lookups give the window sum; the zero first row and column let windows touching
            // the top or left edge use the same formula.
            const uint32_t sum = table[(y1 + 1) * tw + x1 + 1] - table[y0 * tw + x1 + 1] -
                                 table[(y1 + 1) * tw + x0] + table[y0 * tw + x0];
            // Divides by the clipped window size, so a corner with window 3 averages 4 pixels. The
            // mean is truncated: a pixel of 20 among eight of 10 has sum 100, mean 11 and d = 9,
            // which passes offset 5 but not 25.
            const int32_t mean =
                static_cast<int32_t>(sum / static_cast<uint32_t>((y1 - y0 + 1) * (x1 - x0 + 1)));
            const int32_t d = image[y * width + x] - mean;
            out[y * width + x] = (mode == 1 ? d >= offset : d < offset) ? 1 : 0;
        }
    }
    XrSafeFree(table);
    return 0;
}

int32_t XrGradTensor_u8(const uint8_t* image, int32_t height, int32_t width, int32_t* ixx, int32_t* iyy,
                        int32_t* ixy) {
    if (image == nullptr || ixx == nullptr || iyy == nullptr || ixy == nullptr || height < 1 || width < 1)
        return -1;
    auto p = [&](int32_t y, int32_t x) { return static_cast<int32_t>(image[y * width + x]); };
    // Border pixels lack a full 3 x 3 neighbourhood and are skipped, so a caller that reads the
    // whole arrays finds there whatever they held before.
    for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
            const int32_t gx = (p(y - 1, x + 1) + 2 * p(y, x + 1) + p(y + 1, x + 1)) -
                               (p(y - 1, x - 1) + 2 * p(y, x - 1) + p(y + 1, x - 1));
            const int32_t gy = (p(y + 1, x - 1) + 2 * p(y + 1, x) + p(y + 1, x + 1)) -
                               (p(y - 1, x - 1) + 2 * p(y - 1, x) + p(y - 1, x + 1));
            const int32_t i = y * width + x;
            ixx[i] = (gx * gx) >> 8;
            iyy[i] = (gy * gy) >> 8;
            // The sign may go because XrCalResponse only squares this value; taking it before the
            // shift rounds both signs alike.
            ixy[i] = std::abs(gx * gy) >> 8;
        }
    }
    return 0;
}

int32_t XrCalResponse(const int32_t* ixx, const int32_t* iyy, const int32_t* ixy, uint8_t* out,
                      int32_t height, int32_t width, float k) {
    if (ixx == nullptr || iyy == nullptr || ixy == nullptr || out == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = %d\n", "XrCalResponse", -1);
        return -1;
    }
    for (int32_t i = 0; i < height * width; ++i) {
        const float a = static_cast<float>(ixx[i]), b = static_cast<float>(iyy[i]),
                    c = static_cast<float>(ixy[i]);
        const float t = a + b;
        // Without smoothing between pixels, a * b and c * c nearly cancel, so the result mostly
        // follows k * t^2, that is, gradient strength. For gx = 160 and gy = 0, a = 100 and the
        // others are 0, giving 0.01 * 10000 = 100.
        const float resp = std::fabs(std::fabs(a * b - c * c) - k * (t * t));
        const int32_t v = resp >= 255.0f ? 255 : static_cast<int32_t>(resp);
        if (v != 0) out[i] = static_cast<uint8_t>(v);
    }
    return 0;
}

int32_t XrImgQuality_Var16(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                           uint8_t* cond, uint8_t* brightness, uint8_t* zero, uint8_t* mask) {
    static const float kBounds[10] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
    // Checked here because the shared body does not know this output.
    if (zero == nullptr) return -1;
    const int32_t ret = Var16(image, width, height, area, cond, brightness, mask, kBounds);
    if (ret == 0) *zero = 0;
    return ret;
}

int32_t XrImgQuality_Var16_v2(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                              uint8_t* cond, uint8_t* brightness, uint8_t* mask) {
    static const float kBounds[10] = {50, 100, 200, 400, 600, 1200, 2400, 4000, 6000, 8000};
    return Var16(image, width, height, area, cond, brightness, mask, kBounds);
}

int32_t XrImgValidMask_Block(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* mask) {
    if (image == nullptr || mask == nullptr || !SizeOk(width, height)) return -1;
    const int32_t w = width, h = height;
    const uint32_t n = static_cast<uint32_t>(w * h);
    int32_t ret = 0;
    uint8_t* v = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* resp = static_cast<uint8_t*>(XrSafeAlloc(n));
    do {
        if (v == nullptr || resp == nullptr) {
            ret = -2;
            break;
        }
        for (uint32_t i = 0; i < n; ++i) v[i] = image[i] <= 250 ? 1 : 0;
        // In place and without a dilation first, so even a single invalid pixel removes its
        // neighbourhood.
        if (XrErode_u8(v, h, w, 5, 5, v) != 0) {
            ret = -3;
            break;
        }
        // Threshold 20, against 5 in the ridge variants, demands a clearly stronger gradient. The
        // mask is touched only after this succeeds.
        ret = ResponseMap(image, h, w, 20, resp);
        if (ret != 0) break;
        for (uint32_t i = 0; i < n; ++i) {
            if (v[i] != 0 && resp[i] != 0) OrMask(mask, i);
        }
    } while (false);
    XrSafeFree(resp);
    XrSafeFree(v);
    return ret;
}

int32_t XrImgQuality_Block_v2(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                              uint8_t* quality, uint8_t* contrast, uint8_t* mask) {
    return BlockEarlier(image, width, height, area, quality, contrast, mask, false);
}

int32_t XrImgQuality_Block_v1(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                              uint8_t* quality, uint8_t* contrast, uint8_t* mask) {
    return BlockEarlier(image, width, height, area, quality, contrast, mask, true);
}

// Block image quality (see xr_block_quality.h). The steps keep their counts
// in 16 bits where they enter a division; every map is a 0/1 byte per pixel.
#include "sensorlib/assess/xr_block_quality.h"

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_morphology.h"
#include "sensorlib/imagecore/xr_region_filter.h"
#include "sensorlib/imagecore/xr_state.h"

// Rates an image by area, quality, contrast and cond. XrImgQuality_Block marks pixels of at most
// 250, drops the borders, uses this function to mark pixels standing above their local mean by 5
// and by 25, and passes the first map through a region filter chosen by g_chipId. Ratios of the
// resulting counts give the raw values, and XrBlockQualityAdjust turns raw quality into the final
// one. The bright maps must be masked before the valid map is reshaped, because contrast uses the
// unshaped map. XrValidAreaPercent offers the area share on its own.
int32_t XrLocalBrightMask_u8(const uint8_t* image, int32_t height, int32_t width, int32_t offset,
                             uint8_t* out) {
    if (image == nullptr || out == nullptr || height < 0 || width < 0) return -1;
    const uint64_t n = static_cast<uint64_t>(height) * static_cast<uint64_t>(width);
    if (n > 0xFFFFFFFFu) return -2;
    uint8_t* mean = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(n == 0 ? 1 : n)));
    if (mean == nullptr) return -2;
    int32_t ret = 0;
    if (XrBoxFilter11_8u(image, height, width, mean) != 0) {
        ret = -3;
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            out[i] = static_cast<int32_t>(image[i]) >= static_cast<int32_t>(mean[i]) + offset ? 1 : 0;
        }
    }
    XrSafeFree(mean);
    return ret;
}

int32_t XrValidAreaPercent(const uint8_t* image, uint16_t width, uint16_t height) {
    if (image == nullptr || width == 0 || height == 0) return -1;
    const uint32_t n = static_cast<uint32_t>(width) * height;
    uint32_t valid = 0;
    for (uint32_t i = 0; i < n; ++i) valid += image[i] <= 250 ? 1u : 0u;
    // Integer division truncates: 2 valid pixels of 3 give 66.
    return static_cast<int32_t>(valid * 100u / n);
}

// Chip 8 corrects q by k alone and ignores contrast and cond; other chips do the opposite and
// ignore k. On chip 8, a k above 14 leaves q unchanged.
uint8_t XrBlockQualityAdjust(uint8_t q, uint16_t chip, uint16_t k, uint8_t contrast, uint8_t cond) {
    if (chip == 8) {
        if (k >= 8 && k <= 14) {
            // The deduction runs from 3 at k = 8 to 21 at k = 14, so a q of 71 drops to 50 at the
            // lowest.
            if (q > 70) q = static_cast<uint8_t>(q - 3 * (k - 7));
        } else if (k == 7) {
            if (q > 60) {
                // Folds q into 45 to 49, for example 63 into 48; the branches below fold into 40
                // to 44 and 30 to 39 in the same way.
                q = static_cast<uint8_t>(q % 5 + 45);
            } else if (q > 50) {
                q = static_cast<uint8_t>(q % 5 + 40);
            }
        } else if (k >= 4 && k <= 6) {
            if (q > 50) q = static_cast<uint8_t>(q % 5 + 40);
        } else if (k < 4) {
            if (q > 40) q = static_cast<uint8_t>(q % 10 + 30);
        }
        return q;
    }
    // Mean of contrast and q, exact while their sum is at most 255.
    uint8_t m = static_cast<uint8_t>(static_cast<uint8_t>(contrast + q) / 2);
    // With q 60 and contrast 30 the mean 45 is raised to 60; with q 40 and contrast 70 the mean 55
    // is lowered to 50.
    if (q > 50 && m >= 36 && m <= 49) {
        m = static_cast<uint8_t>(m + 15);
    } else if (q < 50 && m > 50) {
        m = static_cast<uint8_t>(m - 5);
    }
    // A low cond overrides everything above: 12 gives 17 whatever the mean was.
    if (cond < 30) return static_cast<uint8_t>(cond + 5);
    return m;
}

int32_t XrImgQuality_Block(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                           uint8_t* quality, uint8_t* contrast, uint8_t* cond, uint8_t* mask) {
    if (image == nullptr || area == nullptr || quality == nullptr || contrast == nullptr || cond == nullptr)
        return -1;
    const int32_t w = width;
    const int32_t h = height;
    const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    // The pixel count is a 16-bit value of the computation.
    if (n >= 65536u) return -1;

    int32_t ret = 0;
    // One byte more than needed, so an image without pixels still asks for a non-empty block.
    uint8_t* v = static_cast<uint8_t*>(XrSafeAlloc(n + 1));
    uint8_t* r = static_cast<uint8_t*>(XrSafeAlloc(n + 1));
    uint8_t* s = static_cast<uint8_t*>(XrSafeAlloc(n + 1));
    uint8_t* p = static_cast<uint8_t*>(XrSafeAlloc(n + 1));
    uint8_t* t = static_cast<uint8_t*>(XrSafeAlloc(n + 1));
    // Runs once; each break leads to the shared frees at the end.
    do {
        if (v == nullptr || r == nullptr || s == nullptr || p == nullptr || t == nullptr) {
            ret = -2;
            break;
        }
        uint32_t nValid = 0;
        for (uint32_t i = 0; i < n; ++i) {
            v[i] = image[i] <= 250 ? 1 : 0;
            nValid += v[i];
        }
        // The 6 first and last rows and the 2 first and last columns never
        // count for quality and cond (they do for area).
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (y < 6 || y >= h - 6 || x < 2 || x >= w - 2) v[y * w + x] = 0;
            }
        }
        // A pixel in the 25 map is also in the 5 map, so nS cannot exceed nR and contrast stays
        // within 100.
        if (XrLocalBrightMask_u8(image, h, w, 5, r) != 0 || XrLocalBrightMask_u8(image, h, w, 25, s) != 0) {
            ret = -3;
            break;
        }
        uint16_t nR = 0;
        uint16_t nS = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (v[i] == 0) {
                r[i] = 0;
                s[i] = 0;
            }
            nR = static_cast<uint16_t>(nR + r[i]);
            nS = static_cast<uint16_t>(nS + s[i]);
        }
        const uint8_t contrastValue =
            nR == 0 ? 0 : static_cast<uint8_t>(static_cast<uint32_t>(nS) * 100u / nR);

        // Works in place: dilation closes small gaps before erosion trims the outline. From here
        // on v decides which pixels the final counts and the mask include.
        if (XrDilate_u8(v, h, w, 2, 2, v) != 0 || XrErode_u8(v, h, w, 5, 5, v) != 0) {
            ret = -3;
            break;
        }
        uint16_t k = 0;
        int region = 0;
        if (g_chipId == 9 || g_chipId == 10) {
            region = XrConnectedAreaFilter_v3(r, h, w, 50, 20, 30, p, t);
        } else if (g_chipId == 11) {
            region = XrConnectedAreaFilter_v3(r, h, w, 40, 10, 25, p, t);
        } else if (g_chipId == 8) {
            region = XrConnectedAreaFilter_v4(r, h, w, p, t, &k);
        }
        if (region != 0) {
            ret = -3;
            break;
        }
        uint16_t nVR = 0, nP = 0, nT = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (v[i] == 0) continue;
            nVR = static_cast<uint16_t>(nVR + (r[i] != 0));
            nP = static_cast<uint16_t>(nP + (p[i] != 0));
            nT = static_cast<uint16_t>(nT + (t[i] != 0));
        }
        // Sets a minimum divisor of 35 percent of the valid pixels, so a few bright ones cannot
        // score high. With 10000 valid, nVR 1200 becomes 3500, and nP 1000 gives 28 instead of 83.
        const float floor = 0.35f * static_cast<float>(nValid);
        if (floor > static_cast<float>(nVR)) nVR = static_cast<uint16_t>(floor);
        uint8_t q = 0;
        uint8_t condValue = 0;
        if (nVR != 0) {
            q = static_cast<uint8_t>(static_cast<uint32_t>(nP) * 100u / (static_cast<uint32_t>(nVR) + 1u));
            condValue =
                static_cast<uint8_t>(static_cast<uint32_t>(nT) * 100u / (static_cast<uint32_t>(nVR) + 1u));
        }
        const uint8_t areaValue = n == 0 ? 0 : static_cast<uint8_t>(nValid * 100u / n);
        // The outputs are written after this point, so a failure leaves them and the mask
        // untouched.
        const uint8_t qualityValue = XrBlockQualityAdjust(q, g_chipId, k, contrastValue, condValue);

        *area = areaValue;
        *cond = condValue;
        *contrast = contrastValue;
        *quality = qualityValue;
        if (mask != nullptr) {
            for (uint32_t i = 0; i < n; ++i) {
                // Bits are only added, so the caller must clear the mask beforehand. Pixel 10 sets
                // bit 2 of byte 1.
                if (v[i] != 0) mask[i >> 3] = static_cast<uint8_t>(mask[i >> 3] | (1u << (i & 7)));
            }
        }
    } while (false);
    XrSafeFree(t);
    XrSafeFree(p);
    XrSafeFree(s);
    XrSafeFree(r);
    XrSafeFree(v);
    return ret;
}

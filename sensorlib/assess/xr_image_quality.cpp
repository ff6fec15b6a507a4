// Quality record and the windowed-variance quality variant (see
// xr_image_quality.h).
//
// XrImgQuality_Other keeps its sums in 32-bit integers: the squares 81 x x
// (computed where a row enters or leaves the window, which vectorises),
// column sums over 9 padded rows that slide down by one row (add the entering
// row, subtract the leaving one), and window sums along a row as differences
// of 9 column sums taken by doubling (the same integers as sliding). Every window
// measure D = 81 * sum(x^2) - sum(x)^2 is at most 426,629,025, so nothing
// overflows. Float work follows the stated order of operations (single
// precision unless a step says double).
#include "sensorlib/assess/xr_image_quality.h"

#include <cmath>
#include <cstring>

#include "sensorlib/assess/xr_block_quality.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"

namespace {

constexpr uint32_t kValidMeasure = 648000;   // 81 * 80 * 100: sample variance above 100
constexpr float kInvDivisor = 0.000154321f;  // nearest float to 1 / 6480

// Padding of one side: 6 for a multiple of 4, 5 for 2 mod 4.
int32_t PadOf(int32_t n) {
    const int32_t e = (n % 4 == 0) ? 4 : 4 - n % 4;
    return 4 + e / 2;
}

// Bin of a block variance (V >= 30), weights of the ten bins.
constexpr float kBinUpper[9] = {100.0f, 200.0f, 400.0f, 600.0f, 800.0f, 1200.0f, 2000.0f, 3200.0f, 5000.0f};
constexpr uint16_t kBinWeight[10] = {1, 2, 3, 4, 4, 5, 5, 8, 8, 10};

int BinOf(float v) {
    for (int b = 0; b < 9; ++b) {
        if (v < kBinUpper[b]) return b;
    }
    return 9;
}

}  // namespace

int32_t XrGetImageQuality(const uint8_t* image, ST_FpSensorImageInfo* info) {
    if (image == nullptr || info == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = -1\n", "XrGetImageQuality");
        return -1;
    }
    return XrGetImageQualityInter(image, nullptr, info);
}

int32_t XrGetImageQualityInter(const uint8_t* image, uint8_t* mask, ST_FpSensorImageInfo* info) {
    if (image == nullptr || info == nullptr) {
        XR_LOG(
            XR_LOG_ERROR,
            "brenvolta-lib:XrGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)\n");
        return -1;
    }
    // The variants write their outputs only on success; a copy keeps the
    // caller's contrast for the variant that does not rate it.
    ST_FpSensorImageInfo r = *info;
    const int32_t ret = XrImgQualityDispatch(image, static_cast<uint16_t>(g_sensor_infor.sensor_cols),
                                             static_cast<uint16_t>(g_sensor_infor.sensor_rows), &r.area,
                                             &r.quality, &r.cond, &r.contrast, mask);
    if (ret == 0) *info = r;
    return ret;
}

int32_t XrImgQualityDispatch(const uint8_t* image, uint32_t width, uint16_t height, uint8_t* area,
                             uint8_t* quality, uint8_t* cond, uint8_t* contrast, uint8_t* mask) {
    const uint16_t w = static_cast<uint16_t>(width);
    if (g_chipId >= 8 && g_chipId <= 11) {
        return XrImgQuality_Block(image, w, height, area, quality, contrast, cond, mask);
    }
    return XrImgQuality_Other(image, w, height, area, quality, cond, mask);
}

int32_t XrWindowMeasure9_u8(const uint8_t* image, uint16_t width, uint16_t height, uint32_t* measures) {
    if (image == nullptr || measures == nullptr) return -1;
    const int32_t w = width;
    const int32_t h = height;
    const int32_t padCols = PadOf(w);
    const int32_t padRows = PadOf(h);
    const int32_t pw = w + 2 * padCols;
    const int32_t ph = h + 2 * padRows;
    if (static_cast<uint32_t>(pw) * static_cast<uint32_t>(ph) >= 65536u) return -1;

    int32_t ret = 0;
    uint8_t* padded = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(pw * ph)));
    // Column sums of grey values and squares, then their pair and quad sums along the row.
    uint32_t* colSums = static_cast<uint32_t*>(XrSafeAlloc(static_cast<uint32_t>(pw) * 16u + 8u));
    do {
        if (padded == nullptr || colSums == nullptr) {
            ret = -2;
            break;
        }
        ret = XrMirrorFill_u8(image, h, w, padRows, padCols, padded);
        if (ret != 0) break;
        uint32_t* colS = colSums;
        uint32_t* colQ = colSums + pw;
        uint32_t* runS = colSums + 2 * pw;
        uint32_t* runQ = colSums + 3 * pw + 1;
        for (int32_t c = 0; c < pw; ++c) {
            for (int32_t r = 0; r < 9; ++r) {
                colS[c] += padded[r * pw + c];
                const uint32_t x = padded[r * pw + c];
                colQ[c] += 81u * x * x;
            }
        }
        for (int32_t r = 0; r < h; ++r) {
            if (r > 0) {
                const uint8_t* leaving = padded + (r - 1) * pw;
                const uint8_t* entering = padded + (r + 8) * pw;
                for (int32_t c = 0; c < pw; ++c) {
                    colS[c] = colS[c] + entering[c] - leaving[c];
                    const uint32_t e = entering[c], l = leaving[c];
                    colQ[c] = colQ[c] + 81u * e * e - 81u * l * l;
                }
            }
            // Window sums along the row by doubling: sums of 2, 4 and 8
            // column sums, then the ninth; exact integers (no partial sum
            // overflows), so the same as any other order, and each pass is a
            // whole-row loop with no carried chain.
            const int32_t n2 = pw - 1, n4 = pw - 3;
            for (int32_t c = 0; c < n2; ++c) {
                runS[c] = colS[c] + colS[c + 1];
                runQ[c] = colQ[c] + colQ[c + 1];
            }
            for (int32_t c = 0; c < n4; ++c) {
                runS[c] = runS[c] + runS[c + 2];
                runQ[c] = runQ[c] + runQ[c + 2];
            }
            uint32_t* out = measures + r * w;
            for (int32_t c = 0; c < w; ++c) {
                const uint32_t s = runS[c] + runS[c + 4] + colS[c + 8];
                const uint32_t q = runQ[c] + runQ[c + 4] + colQ[c + 8];
                out[c] = q - s * s;
            }
        }
    } while (false);
    XrSafeFree(colSums);
    XrSafeFree(padded);
    return ret;
}

int32_t XrImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* area,
                           uint8_t* quality, uint8_t* cond, uint8_t* mask) {
    static const char kName[] = "XrImgQuality_Other";
    if (image == nullptr || area == nullptr || quality == nullptr || cond == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = -1\n", kName);
        return -1;
    }
    const int32_t w = width;
    const int32_t h = height;
    const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    // Counts are 16-bit: the padded size must stay below 65536.
    if (static_cast<uint32_t>(w + 2 * PadOf(w)) * static_cast<uint32_t>(h + 2 * PadOf(h)) >= 65536u) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input error, ret = -1\n", kName);
        return -1;
    }

    int32_t ret = 0;
    uint8_t* ownMask = nullptr;
    uint32_t* measures = nullptr;
    do {
        if (mask == nullptr) {
            ownMask = static_cast<uint8_t*>(XrSafeAlloc(n / 8 + 1));
            if (ownMask == nullptr) {
                ret = -1;
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc error, ret = -1\n", kName);
                break;
            }
            mask = ownMask;
        }
        // Every measure is written before it is read (none on a failure).
        measures = static_cast<uint32_t*>(XrSafeAllocUncleared(n * 4u + 4u));
        ret = measures == nullptr ? -2 : XrWindowMeasure9_u8(image, width, height, measures);
        if (ret == -2) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc error, ret = %d\n", kName, ret);
            break;
        }
        if (ret != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrMirrorFill_u8 error, ret = %d\n", kName, ret);
            break;
        }

        // Validity by the window measure and the running sums of the sample
        // variances, in raster order.
        uint16_t validCount = 0;
        float sv = 0.0f;
        float svv = 0.0f;
        // Branch-free: an invalid pixel adds 0.0f, which leaves both sums
        // exactly as they were.
        // The bits of one mask byte gather in a register, written once.
        for (uint32_t k0 = 0; k0 < n; k0 += 8) {
            const uint32_t end = n - k0 < 8 ? n : k0 + 8;
            uint32_t bits = 0;
            for (uint32_t k = k0; k < end; ++k) {
                const uint32_t valid = measures[k] > kValidMeasure ? 1u : 0u;
                const float v = static_cast<float>(measures[k]) * kInvDivisor;
                const float add = valid != 0 ? v : 0.0f;
                sv += add;
                svv += add * add;
                validCount = static_cast<uint16_t>(validCount + valid);
                bits |= valid << (k - k0);
            }
            mask[k0 >> 3] = static_cast<uint8_t>(mask[k0 >> 3] | bits);
        }

        const uint8_t areaValue = static_cast<uint8_t>((static_cast<uint32_t>(validCount) * 100u) / n);
        uint8_t condValue = 0;
        uint8_t qualityValue = 0;
        if (areaValue != 0) {
            // Spread of the local variances over the whole image's pixel count.
            const float nf = static_cast<float>(n);
            float x = ((nf * svv - sv * sv) * nf) / ((nf - 1.0f) * sv * sv);
            // Rounding can leave x a hair below 0 for nearly equal variances.
            if (!(x > 0.0f)) x = 0.0f;
            const float cv = static_cast<float>(std::sqrt(static_cast<double>(x)));
            const uint8_t qv = static_cast<uint8_t>(static_cast<int32_t>(100.0f / (cv + 1.0f)));

            uint16_t bins[10] = {};
            const int32_t bx = w / 8;
            const int32_t by = h / 8;
            for (int32_t j = 0; j < by; ++j) {
                for (int32_t i = 0; i < bx; ++i) {
                    uint32_t cnt = 0, bs = 0, bq = 0;
                    // The block counts the pixels its mask marks: the valid
                    // pixels just set and any bit a caller's mask already held.
                    for (int32_t y = j * 8; y < j * 8 + 8; ++y) {
                        for (int32_t xx = i * 8; xx < i * 8 + 8; ++xx) {
                            const uint32_t k = static_cast<uint32_t>(y * w + xx);
                            const uint32_t valid = (mask[k >> 3] >> (k & 7u)) & 1u;
                            const uint32_t g = image[k] * valid;
                            cnt += valid;
                            bs += g;
                            bq += g * g;
                        }
                    }
                    if (cnt == 0) continue;
                    const float v = static_cast<float>(cnt * bq - bs * bs) / static_cast<float>(cnt * cnt);
                    if (v < 30.0f) continue;
                    ++bins[BinOf(v)];
                }
            }
            const uint32_t blocks = static_cast<uint32_t>(bx * by);
            if (blocks != 0) {
                uint32_t weighted = 0;
                for (int b = 0; b < 10; ++b) weighted += static_cast<uint32_t>(bins[b]) * kBinWeight[b];
                const uint32_t t = (blocks * 100u) / areaValue;
                float c = (static_cast<float>(weighted) * 10.0f) / static_cast<float>(t);
                // Few blocks and a truncated divisor can push cond past 100.
                if (c > 100.0f) c = 100.0f;
                condValue = static_cast<uint8_t>(static_cast<int32_t>(c));
            }
            const int32_t folded = condValue <= 50 ? condValue : 100 - condValue;
            qualityValue = static_cast<uint8_t>(static_cast<int32_t>(0.1 * (2 * folded) + 0.9 * qv));
        }
        *area = areaValue;
        *quality = qualityValue;
        *cond = condValue;
    } while (false);
    XrSafeFree(measures);
    XrSafeFree(ownMask);
    return ret;
}

int32_t XrGrayHist_u8(const uint8_t* image, uint32_t width, uint32_t height, uint32_t* hist) {
    if (image == nullptr || hist == nullptr) return -1;
    const uint64_t n = static_cast<uint64_t>(width) * height;
    for (uint64_t i = 0; i < n; ++i) ++hist[image[i]];
    return 0;
}

int32_t XrMinMaxStretch_u8(const uint8_t* image, uint32_t height, uint32_t width, uint8_t* out) {
    if (image == nullptr || out == nullptr) return -1;
    uint32_t* hist = static_cast<uint32_t*>(XrSafeAlloc(256 * sizeof(uint32_t)));
    if (hist == nullptr) return -2;
    XrGrayHist_u8(image, width, height, hist);
    const uint64_t total = static_cast<uint64_t>(width) * height;
    const uint32_t t = static_cast<uint32_t>(std::lround(0.1f * static_cast<float>(total)));
    uint32_t lo = 0;
    uint64_t run = 0;
    for (uint32_t level = 0; level <= 250; ++level) {
        if (run >= t) {
            lo = level;
            break;
        }
        run += hist[level];
    }
    uint32_t hi = 250;
    run = 0;
    for (int32_t level = 250; level >= 0; --level) {
        if (run >= t) {
            hi = static_cast<uint32_t>(level);
            break;
        }
        run += hist[level];
    }
    XrSafeFree(hist);
    if (!(static_cast<int32_t>(lo) < 2 * (250 - static_cast<int32_t>(hi)) && height > 40 && width > 0))
        return 0;
    // Both extremes start at the first pixel scanned, so a value above the
    // running maximum never needs comparing with the minimum.
    int32_t minimum = image[static_cast<uint64_t>(20) * width];
    int32_t maximum = minimum;
    for (uint32_t y = 20; y <= height - 21; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t v = image[static_cast<uint64_t>(y) * width + x];
            // A new maximum is not compared with the minimum.
            if (v > maximum) {
                maximum = v;
            } else if (v < minimum) {
                minimum = v;
            }
        }
    }
    if (maximum <= minimum) return 0;
    const float scale = 251.0f / static_cast<float>(maximum - minimum);
    for (uint64_t i = 0; i < total; ++i) {
        const float p = (static_cast<float>(image[i] - minimum) + 0.00001f) * scale;
        if (p > 250.0f) {
            out[i] = 255;
        } else if (p < 0.0f) {
            out[i] = 0;
        } else {
            out[i] = static_cast<uint8_t>(static_cast<int32_t>(p + 0.5f));
        }
    }
    return 0;
}

// Smoothing, stretch and enhancement (see xr_stretch_enhance.h). The two
// non-linear stretches share one body; the padded CLAHE pads with its own
// helper because the padding may differ by one between the two sides, which a
// symmetric fill cannot give.
#include "sensorlib/assess/xr_stretch_enhance.h"

#include <algorithm>
#include <cstring>

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/enhance/xr_clahe.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/enhance/xr_hist_stretch.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_box.h"
#include "sensorlib/imagecore/xr_gaussian.h"
#include "sensorlib/imagecore/xr_histeq.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Saturation mask of the 8-bit stretch: the input pixels above 250.
void SaturationMask(const uint8_t* image, int64_t n, uint8_t* mask) {
    for (int64_t i = 0; i < n; ++i) mask[i] = image[i] > 250 ? 1 : 0;
}

// Dark mask of the 16-bit stretch: normalised value (min..max to 0..255) below 2.
void DarkMask(const uint16_t* image, int32_t rows, int32_t cols, uint8_t* mask) {
    // The mask buffer first holds the normalised grey values and is then thresholded in place, so
    // no extra buffer is needed. Values 0 and 1 become 1, and all others become 0.
    XrNormalize_16u8u(image, rows, cols, mask);
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i) mask[i] = mask[i] < 2 ? 1 : 0;
}

// The input is copied to float twice, and the 5 x 5 mean is subtracted from the 3 x 3 mean. This
// removes slow shading and keeps fine detail. The difference is scaled to bytes, equalised under
// the mask, blurred and overlaid with the mask. T selects the mask rule and whether the result is
// inverted, so a change to the shared steps affects both public stretches.
template <typename T>
int32_t NonLinearStretch(const char* name, const T* image, int32_t height, int32_t width, uint8_t* out) {
    if (image == nullptr || out == nullptr || height < 1 || width < 1) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' input error, ret = -1\n", name);
        return -1;
    }
    const int64_t n = static_cast<int64_t>(height) * width;
    float* a = XrAllocTyped<float>(n);
    float* b = XrAllocTyped<float>(n);
    uint8_t* bytes = XrAllocTyped<uint8_t>(2 * n);  // G, then the mask M
    // The success value is set up front. Each failing step overwrites it before leaving the block,
    // so callers must compare with 9 and not with 0.
    int32_t ret = 9;
    do {
        if (a == nullptr || b == nullptr || bytes == nullptr) {
            ret = -2;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' malloc memory fail, ret = %d\n", name, ret);
            break;
        }
        uint8_t* g = bytes;
        uint8_t* m = bytes + n;
        // The mask comes from the input before out is written (out may be the image).
        if constexpr (sizeof(T) == 1) {
            SaturationMask(image, n, m);
        } else {
            DarkMask(image, height, width, m);
        }
        // Two copies are needed because both box filters run in place with different windows on
        // the same input. The image is not read after this line, which also allows out to alias
        // it.
        for (int64_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(image[i]);
        if (XrImgBoxFilter(a, height, width, 3, a) != 0) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrImgBoxFilter() error, ret = %d\n", name, ret);
            break;
        }
        if (XrImgBoxFilter(b, height, width, 5, b) != 0) {
            ret = -4;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrImgBoxFilter() error, ret = %d\n", name, ret);
            break;
        }
        for (int64_t i = 0; i < n; ++i) a[i] -= b[i];
        // The difference is signed, so it is mapped to bytes here before the equalisation, which
        // works on 8-bit data.
        XrNormalize_32f8u(a, height, width, 0.0f, 250.0f, g);
        if (curved_surface_img_localequalizehist_v2(g, m, height, width, out) != 0) {
            // Its only failure for valid sizes is memory; out is then unwritten.
            ret = -2;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' malloc memory fail, ret = %d\n", name, ret);
            break;
        }
        if (XrImgGaussianblur(out, height, width, -1.0f, out) != 0) {
            ret = -5;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrImgGaussianblur() error, ret = %d\n", name, ret);
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            uint8_t v = out[i];
            // For example, a blurred value of 30 becomes 220 and 253 becomes 0. A plain
            // subtraction would turn 253 into -3, which is stored as 253.
            if constexpr (sizeof(T) != 1)
                v = v > 250 ? 0 : static_cast<uint8_t>(250 - v);  // no wrap to 251..255
            // The mask is applied after the inversion. Applied before it, the marker 254 would
            // itself be inverted to 0 in the 16-bit case.
            out[i] = m[i] != 0 ? 254 : v;
        }
    } while (false);
    // This point is also reached when only some of the allocations succeeded, so each buffer has
    // its own null check before it is cleared.
    if (a != nullptr) std::memset(a, 0, static_cast<size_t>(n) * sizeof(float));
    if (b != nullptr) std::memset(b, 0, static_cast<size_t>(n) * sizeof(float));
    if (bytes != nullptr) std::memset(bytes, 0, static_cast<size_t>(2 * n));
    XrSafeFree(bytes);
    XrSafeFree(b);
    XrSafeFree(a);
    return ret;
}

// Smallest multiple of tiles at least size whose tile size is even (64-bit:
// tile counts are the caller's).
uint64_t PaddedSide(uint32_t size, uint32_t tiles) {
    // The division rounds up and an odd tile size is raised by one. For size 100 and 8 tiles, k is
    // 107 / 8 = 13, then 14, giving 112. A side that already divides can still grow: 72 with 8
    // tiles has k = 9 and becomes 80. tiles must not be 0, which the caller ensures by its minimum
    // of 8.
    uint64_t k = (static_cast<uint64_t>(size) + tiles - 1) / tiles;
    if (k % 2 != 0) ++k;
    return k * tiles;
}

// Symmetric border (edge repeated) for a pad of at most n on each side.
inline int32_t MirrorIndex(int32_t p, int32_t n) {
    // With n = 5, positions -1 and -2 map to 0 and 1, and positions 5 and 6 map to 4 and 3. The
    // result is a valid index only for p from -n to 2n - 1, because there is just one reflection.
    if (p < 0) return -p - 1;
    if (p >= n) return 2 * n - 1 - p;
    return p;
}

}  // namespace

int32_t XrFilterEnhance(const uint8_t* image, uint32_t width, uint32_t height, uint8_t* out) {
    // This check comes first, so a call with both pointers null returns -1 and not -3.
    if (out == nullptr) return -1;
    // The local-mean step takes 16-bit signed sizes and needs both above k = 3.
    if (image == nullptr || width <= 3 || height <= 3 || width > 32767 || height > 32767) return -3;
    const int64_t n = static_cast<int64_t>(width) * height;
    float* f = XrAllocTyped<float>(n);
    if (f == nullptr) return -2;
    int32_t ret = 0;
    // The casts to 16 bits cannot lose anything because of the range check above. The result goes
    // to a separate buffer and the image is not read again, so writing out later cannot disturb
    // the input.
    if (XrLocalMeanRemove(image, static_cast<int16_t>(height), static_cast<int16_t>(width), 3, f) != 0) {
        ret = -3;
    } else {
        // Both extremes start at the first value. A value above hi therefore cannot also be below
        // lo, and the else-if misses nothing.
        float lo = f[0], hi = f[0];
        for (int64_t i = 1; i < n; ++i) {
            if (f[i] > hi) {
                hi = f[i];
            } else if (f[i] < lo) {
                lo = f[i];
            }
        }
        // A nearly flat result would make the scale below enormous or divide by zero, so it is
        // written as black instead.
        if (static_cast<double>(hi - lo) <= 1e-5) {
            std::memset(out, 0, static_cast<size_t>(n));
        } else {
            // With lo = -20 and hi = 30 the scale is 5.08, so a value of 0 gives 101.6 and is
            // stored as 101.
            const float s = 254.0f / (hi - lo);
            for (int64_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(static_cast<int32_t>((f[i] - lo) * s));
        }
    }
    XrSafeFree(f);
    return ret;
}

int32_t XrNonLinearStretch_U8(const uint8_t* image, int32_t height, int32_t width, uint8_t* out) {
    return NonLinearStretch("XrNonLinearStretch_U8", image, height, width, out);
}

int32_t XrNonLinearStretch(const uint16_t* image, int32_t height, int32_t width, uint8_t* out) {
    return NonLinearStretch("XrNonLinearStretch", image, height, width, out);
}

int32_t XrImageSmooth(uint8_t* image, int32_t height, int32_t width, uint8_t* out) {
    static const char kName[] = "XrImageSmooth";
    // The SPA filter works at the configured size: an image of another size
    // would be read and written past its end.
    if (image == nullptr || out == nullptr || height <= 0 || width <= 0 ||
        height != g_sensor_infor.sensor_rows || width != g_sensor_infor.sensor_cols) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' input error, ret = -1\n", kName);
        return -1;
    }
    int32_t ret = 0;
    uint8_t* mean = nullptr;
    do {
        // The filter overwrites the caller's image, and a failure in a later step does not restore
        // it.
        if (XrSpaFilter(image) != 0) {
            ret = -2;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrSpaFilter error, ret = %d\n", kName, ret);
            break;
        }
        mean = XrAllocTyped<uint8_t>(static_cast<int64_t>(height) * width);
        if (mean == nullptr) {
            ret = -3;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrSafeAlloc error, ret = %d\n", kName, ret);
            break;
        }
        // Sizes fit 16 bits: the SPA filter accepted them.
        const uint16_t rows = static_cast<uint16_t>(height), cols = static_cast<uint16_t>(width);
        if (XrMeanImage(image, rows, cols, 1, mean) != 0) {
            ret = -4;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrMeanImage error, ret = %d\n", kName, ret);
            break;
        }
        // Flat windows leave out untouched, so a caller that needs defined values everywhere must
        // fill out before the call. out is first written here, so earlier failures leave it
        // unchanged.
        if (XrLocalQuati_u8(mean, rows, cols, 0, out) != 0) {
            ret = -5;
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:'%s' XrLocalQuati_u8 error, ret = %d\n", kName, ret);
        }
    } while (false);
    XrSafeFree(mean);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:'%s' , ret = %d\n", kName, ret);
    return ret;
}

int32_t XrImageClahe(uint8_t* image, uint32_t width, uint32_t height, uint8_t min, uint32_t max,
                     uint32_t tilesX, uint32_t tilesY, int32_t bins, float clip) {
    if (image == nullptr) return -1;
    // The minimum also turns a tile count of 0 into 8, which keeps the remainder and the divisions
    // below from dividing by zero.
    const uint32_t tx = std::max<uint32_t>(tilesX, 8), ty = std::max<uint32_t>(tilesY, 8);
    const uint8_t hi = static_cast<uint8_t>(std::min<uint32_t>(max, 255));
    const uint32_t nbins = static_cast<uint32_t>(bins);
    // When both sides divide evenly, the image is equalised directly without a copy. The even tile
    // size is enforced only on the padded path, so 72 pixels with 8 tiles runs here with tiles of
    // 9.
    if (width % tx == 0 && height % ty == 0) {
        XrClahe(image, width, height, min, hi, tx, ty, nbins, clip);
        return 0;
    }
    const uint64_t pw = PaddedSide(width, tx), ph = PaddedSide(height, ty);
    // For width 101 and 8 tiles, the padded width is 112, with 5 columns on the left and 6 on the
    // right.
    const uint64_t left = (pw - width) / 2, top = (ph - height) / 2;
    const uint64_t right = pw - width - left, bottom = ph - height - top;
    // The border mirrors the image once; a wider border has no pixels to show.
    if (right > width || bottom > height) return 0;
    uint8_t* padded = XrAllocTyped<uint8_t>(static_cast<int64_t>(pw * ph));
    if (padded == nullptr) return -2;
    const int32_t W = static_cast<int32_t>(width), H = static_cast<int32_t>(height);
    const int32_t PW = static_cast<int32_t>(pw), PH = static_cast<int32_t>(ph);
    const int32_t L = static_cast<int32_t>(left), T = static_cast<int32_t>(top);
    for (int32_t y = 0; y < PH; ++y) {
        // The source row is mirrored first and its columns afterwards, so the corners are
        // reflected in both directions.
        const uint8_t* src = image + static_cast<int64_t>(MirrorIndex(y - T, H)) * W;
        uint8_t* dst = padded + static_cast<int64_t>(y) * PW;
        for (int32_t x = 0; x < L; ++x) dst[x] = src[MirrorIndex(x - L, W)];
        std::memcpy(dst + L, src, static_cast<size_t>(W));
        for (int32_t x = L + W; x < PW; ++x) dst[x] = src[MirrorIndex(x - L, W)];
    }
    XrClahe(padded, static_cast<uint32_t>(PW), static_cast<uint32_t>(PH), min, hi, tx, ty, nbins, clip);
    // The padded copy has its own row length, so the image is cut out row by row, starting T rows
    // down and L columns in.
    for (int32_t y = 0; y < H; ++y) {
        std::memcpy(image + static_cast<int64_t>(y) * W, padded + static_cast<int64_t>(y + T) * PW + L,
                    static_cast<size_t>(W));
    }
    XrSafeFree(padded);
    return 0;
}

int32_t XrLocalContrastNorm_u8(uint8_t* image, uint16_t width, uint16_t height) {
    if (image == nullptr) return -1;
    // The cast comes before the product because two 16-bit sides multiply as signed int, and 65535
    // x 65535 would overflow it. The product fits in 32 unsigned bits.
    const uint32_t n = static_cast<uint32_t>(width) * height;
    uint8_t* d = XrAllocTyped<uint8_t>(n);  // the mean, then the offset difference
    if (d == nullptr) return -2;
    int32_t ret = 0;
    if (XrMeanFilter_u8(image, width, height, 5, d) != 0) {
        ret = -3;
    } else {
        // The offset puts a pixel equal to its local mean at 128. For example, pixel 100 with mean
        // 110 gives 118. Values wrap when the difference lies outside -128 to 127. Each mean is
        // read before its slot is overwritten, so one buffer serves both.
        for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(image[i] - d[i] + 128);  // modulo 256
        uint8_t lo = d[0], hi = d[0];
        for (uint32_t i = 1; i < n; ++i) {
            if (d[i] > hi) {
                hi = d[i];
            } else if (d[i] < lo) {
                lo = d[i];
            }
        }
        // The values are whole numbers, so this test passes as soon as two grey levels differ, and
        // the division below is then by at least 1.
        if (static_cast<float>(hi - lo) > 0.01f) {
            // With lo = 118 and hi = 138 the scale is 12.7, so a value of 119 gives 12.7 + 0.5 and
            // is stored as 13.
            const float s = static_cast<float>(254.0 / (hi - lo));
            for (uint32_t i = 0; i < n; ++i) {
                image[i] =
                    static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(d[i] - lo) * s + 0.5f));
            }
        } else {
            std::memset(image, 0, n);
        }
    }
    XrSafeFree(d);
    return ret;
}

void XrSpaMaskFill(uint8_t* image, uint32_t width, uint32_t height) {
    if (g_sensor_infor.spa_en != 1 || image == nullptr) return;
    // The quality computation and the valley masks work at the configured
    // size, the buffers here at the argument size.
    if (width == 0 || height == 0 || static_cast<int64_t>(width) != g_sensor_infor.sensor_cols ||
        static_cast<int64_t>(height) != g_sensor_infor.sensor_rows || width > 65535 || height > 65535) {
        return;
    }
    const uint32_t n = width * height;
    const uint8_t fill = g_sensor_infor.bin_image_enhance == 1 ? 0 : 128;
    // This holds one bit per pixel. The extra byte covers a remainder: 10 pixels need 2 bytes.
    uint8_t* bits = XrAllocTyped<uint8_t>(static_cast<int64_t>(n) / 8 + 1);
    uint8_t* p = XrAllocTyped<uint8_t>(n);
    uint8_t* r = XrAllocTyped<uint8_t>(n);
    do {
        if (bits == nullptr || p == nullptr || r == nullptr) break;
        ST_FpSensorImageInfo info{};
        // The quality bits and both histogram masks must be taken before the filter below rewrites
        // the image, since they describe the unfiltered pixels.
        if (XrGetImageQualityInter(image, bits, &info) != 0) break;
        uint32_t q = 0;
        // Pixel i is bit i % 8 of byte i / 8, counted from the lowest bit.
        for (uint32_t i = 0; i < n; ++i) q += (bits[i / 8] >> (i % 8)) & 1u;
        if (XrHistStretch(image, static_cast<int32_t>(height), static_cast<int32_t>(width), p, r) != 0) break;
        uint32_t rc = 0, pr = 0;
        for (uint32_t i = 0; i < n; ++i) {
            rc += r[i] != 0 ? 1u : 0u;
            pr += (p[i] != 0 && r[i] != 0) ? 1u : 0u;
        }
        // The filter core receives only the image, so size, radius and weight must be set before
        // it runs. The filtering happens even if the fill condition below is not met.
        XrSpaSetSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        XrSpaSetRadius(5);
        XrSpaSetWeight(0.0f);
        XrSpaFilterCore(image);
        // For 160 x 160 pixels, n is 25600, t9 is 23040 and t2 is 5120. With q = 24000, pr = 20000
        // and rc = 21000 the difference is 4000, so the fill is applied.
        const uint32_t t9 = static_cast<uint32_t>(0.9 * n), t2 = static_cast<uint32_t>(0.2 * n);
        // The counts are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
        const uint32_t diff = q > pr ? q - pr : pr - q;
        if ((q >= t9 || pr >= t9) && diff <= t2 && rc < t9) {
            for (uint32_t i = 0; i < n; ++i) {
                if (p[i] == 0 || r[i] == 0) image[i] = fill;
            }
        }
    } while (false);
    XrSafeFree(r);
    XrSafeFree(p);
    XrSafeFree(bits);
}

int32_t XrQstFilter2(uint8_t* image, uint8_t code, uint16_t rows, uint16_t cols, float ratio, uint8_t* dst) {
    return FFTFilter(image, code, rows, cols, ratio, dst);
}

// Directional enhancement and rotation by splatting (see xr_directional.h).
// Every function that allocates leaves through one release block.
#include "sensorlib/enhance/xr_directional.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/enhance/xr_dft.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/enhance/xr_orient_smooth.h"
#include "sensorlib/imagecore/xr_border_integral.h"
#include "sensorlib/imagecore/xr_convert.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Evens out and sharpens ridge-like lines in an 8-bit picture, and separately turns a packed image
// by an angle. In the enhancer the rows are packed into one block and go through a spectrum round
// trip that yields plane D. D then feeds both the orientation map and the four line filters, and
// is overwritten twice in place before being copied to the output rows, so the order of the steps
// matters. The rotation shares no state with the enhancer.
constexpr int32_t kSide = 7;

// The four line kernels scaled by -1/14 with 1 added at the centre.
struct Kernels {
    // Each raw kernel sums to zero (50 on two outer lines against -50 on the middle one), so
    // adding 1 at the centre makes each scaled kernel sum to about 1 and flat areas keep their
    // level. The centre itself becomes -14 * -1/14 + 1 = 2.
    float k[4][kSide * kSide];
    Kernels() : k{} {
        const int line[7] = {1, 3, 5, 7, 5, 3, 1};
        int d1[7][7] = {}, d3[7][7] = {};
        for (int c = 0; c < 7; ++c) {
            d1[0][c] = d1[6][c] = line[c];
            d1[3][c] = -2 * line[c];
            d3[c][c] = -2 * line[c];
        }
        for (int i = 0; i < 4; ++i) {
            d3[i][3 + i] = 7 - 2 * i;
            d3[3 + i][i] = 1 + 2 * i;
        }
        // The two corners of 9 complete the off-diagonal weights: 16 + 16 + 9 + 9 = 50, which
        // balances the -50 on the diagonal.
        d3[0][6] = d3[6][0] = 9;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 7; ++c) {
                // Index order used later: 0 horizontal line, 1 vertical, 2 the diagonal falling to
                // the right, 3 its mirror image.
                const int raw[4] = {d1[r][c], d1[c][r], d3[r][c], d3[r][6 - c]};
                for (int j = 0; j < 4; ++j) {
                    k[j][r * 7 + c] =
                        static_cast<float>(raw[j]) * -0.071428575f + (r == 3 && c == 3 ? 1.0f : 0.0f);
                }
            }
        }
    }
};

// The limit of 65535 lets the sizes be narrowed to uint16_t later without loss, and widthStep >=
// width keeps each row copy inside its own row.
bool Usable8u(const XrImage* img) {
    return img != nullptr && img->imageData != nullptr && img->depth == DEPTH_8U && img->width > 0 &&
           img->height > 0 && img->width <= 65535 && img->height <= 65535 && img->widthStep >= img->width;
}

}  // namespace

int XrDirectionalEnhance_u8(const XrImage* src, XrImage** dst) {
    if (!Usable8u(src) || dst == nullptr) return -1;
    const int32_t w = src->width, h = src->height;
    if (*dst != nullptr && (!Usable8u(*dst) || (*dst)->width != w || (*dst)->height != h)) return -1;
    static const Kernels kernels;
    const int64_t n = static_cast<int64_t>(w) * h;
    int ret = 0;
    // Holds a newly made image until success. It is cleared once *dst has taken the image over, so
    // the common release frees it only on failure.
    XrImage* created = nullptr;
    uint8_t* bytes = XrAllocTyped<uint8_t>(8 * n);  // source, D, P, R1..R4, orientation
    uint16_t* d16 = XrAllocTyped<uint16_t>(n);
    ST_Complex* spectrum = XrAllocTyped<ST_Complex>(n);
    uint8_t* box = XrAllocTyped<uint8_t>(4 * n);
    do {
        if (bytes == nullptr || d16 == nullptr || spectrum == nullptr || box == nullptr) {
            ret = -1;
            break;
        }
        XrImage* out = *dst;
        if (out == nullptr) {
            const XrSize size{h, w};
            out = created = XrCreateImage(&size, DEPTH_8U);
            if (out == nullptr || out->imageData == nullptr) {
                ret = -1;
                break;
            }
        }
        uint8_t* s = bytes;
        uint8_t* D = s + n;
        uint8_t* P = D + n;
        uint8_t* R[4] = {P + n, P + 2 * n, P + 3 * n, P + 4 * n};
        uint8_t* ori = P + 5 * n;
        for (int32_t y = 0; y < h; ++y) {
            std::memcpy(s + static_cast<int64_t>(y) * w,
                        src->imageData + static_cast<int64_t>(y) * src->widthStep, w);
        }
        const uint16_t uw = static_cast<uint16_t>(w), uh = static_cast<uint16_t>(h);
        // The transforms take rows first while the two frequency filters take the width first;
        // swapping them would go unnoticed on square images only.
        XrDftForwardU8(s, uh, uw, spectrum);
        XrFreqMagnitudeThreshold(spectrum, uw, uh, 0.5f);
        XrFreqLowPassWH(spectrum, uw, uh, 0.8f);
        XrDftInverseU8(spectrum, uh, uw, D);
        XrHistPercentStretch_u8(D, uw, uh, D, 0.01f);
        for (int64_t i = 0; i < n; ++i) d16[i] = static_cast<uint16_t>(D[i] << 8);
        XrOrientField_16u(d16, h, w, 3, ori);
        std::memcpy(P, D, static_cast<size_t>(n));
        for (int k = 0; k < 4; ++k) {
            XrConvole(P, w, h, kernels.k[k], kSide, kSide, R[k]);
            XrMeanFilter_u8(R[k], uw, uh, 1, R[k]);
        }
        // The diagonal pair serves 30..60 and 120..150: o = 45 gives R[3] - R[2], o = 135 the
        // opposite sign.
        for (int64_t i = 0; i < n; ++i) {
            const int32_t o = ori[i];
            int32_t diff;
            if (o < 30 || o > 150) {
                diff = R[0][i] - R[1][i];
            } else if (o >= 61 && o <= 119) {
                diff = R[1][i] - R[0][i];
            } else if (o <= 60) {
                diff = R[3][i] - R[2][i];
            } else {
                diff = R[2][i] - R[3][i];
            }
            // Truncates before limiting: D = 100 with diff = -25 gives 92.5, stored as 92.
            const double v = std::trunc(diff * 0.3 + D[i]);
            D[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
        uint8_t* B[4] = {box, box + n, box + 2 * n, box + 3 * n};
        // All four means must be taken before the next loop, which overwrites D.
        for (int k = 0; k < 4; ++k) XrIntegralBoxMean_8u(D, w, h, k + 2, k + 2, B[k]);
        for (int64_t i = 0; i < n; ++i) {
            // The weights 1 + 1 + 2 - 2 - 1 add up to 1, so a flat area is unchanged. With D 120
            // and means 118, 112, 108, 105 the result is 120 + 118 + 14 - 108 = 144.
            const int32_t v = D[i] + B[0][i] + 2 * (B[1][i] - B[3][i]) - B[2][i];
            D[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        for (int32_t y = 0; y < h; ++y) {
            std::memcpy(out->imageData + static_cast<int64_t>(y) * out->widthStep,
                        D + static_cast<int64_t>(y) * w, w);
        }
        *dst = out;
        created = nullptr;
    } while (false);
    XrReleaseImage(&created);
    XR_SAFE_FREE(box);
    XR_SAFE_FREE(spectrum);
    XR_SAFE_FREE(d16);
    XR_SAFE_FREE(bytes);
    return ret;
}

// Sends each source pixel to its turned position and shares it among the four pixels around it.
// The sums are complete before dst is first written, so src and dst may be the same buffer.
int XrRotateSplat_u8(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst, float angle) {
    if (src == nullptr || dst == nullptr || width < 1 || height < 1 || !std::isfinite(angle)) return -1;
    const int64_t n = static_cast<int64_t>(width) * height;
    int32_t* acc = XrAllocTyped<int32_t>(n);
    if (acc == nullptr) return -1;
    const float c = std::cos(angle), s = std::sin(angle);
    const int32_t hh = height / 2, hw = width / 2;
    auto add = [&](int64_t y, int64_t x, float wgt) {
        if (y >= 0 && y < height && x >= 0 && x < width) acc[y * width + x] += static_cast<int32_t>(wgt);
    };
    for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < width; ++j) {
            const float ip = static_cast<float>(i - hh), jp = static_cast<float>(j - hw);
            // The angle is in radians, and a positive one turns right towards down: in a 5 x 5
            // image a quarter turn takes row 2, column 4 to about row 4, column 2.
            const float Y = jp * s + ip * c + static_cast<float>(hh);
            const float X = jp * c - ip * s + static_cast<float>(hw);
            // Floor, not a plain cast, keeps the fractions in 0..1 left of and above the image:
            // -0.25 gives cell -1 and fraction 0.75.
            const float fyl = std::floor(Y), fxl = std::floor(X);
            const int64_t iy = static_cast<int64_t>(fyl), ix = static_cast<int64_t>(fxl);
            const float fy = Y - fyl, fx = X - fxl;
            const float v = src[static_cast<int64_t>(i) * width + j];
            add(iy, ix, (1 - fy) * (1 - fx) * 1024 * v);
            add(iy, ix + 1, (1 - fy) * fx * 1024 * v);
            add(iy + 1, ix, fy * (1 - fx) * 1024 * v);
            add(iy + 1, ix + 1, fy * fx * 1024 * v);
        }
    }
    // Adding 512 rounds the 1/1024 units. Several source pixels can pile up on one target, hence
    // the limit of 255.
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(std::min(255, (acc[i] + 512) >> 10));
    XrSafeFree(acc);
    return 0;
}

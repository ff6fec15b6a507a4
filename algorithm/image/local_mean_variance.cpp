// Local mean, variance and Sauvola threshold (see local_mean_variance.h).
//
// Working data, all from the arena and released on every path: the two
// column-sum arrays (32-bit, padded width), the padded image (tensor_pad_border,
// whose 16-bit elements then hold q^2) and ext_nl_img, one byte of q per
// padded pixel.
#include "algorithm/image/local_mean_variance.h"

#include <cmath>
#include <cstddef>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/region2d.h"
#include "algorithm/image/image_plane.h"
#include "algorithm/image/pixel_arith.h"

namespace {

using pixel_arith::trunc_i32;

inline uint16_t to_u16(int32_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

}  // namespace

int32_t local_mean_variance(const tensor_t* image, uint16_t* mean, uint16_t* var, int32_t r) {
    image_plane_t plane;
    if (!image_plane_u16(image, &plane) || mean == nullptr || var == nullptr || r < 1) return -1;
    if (uint32_t(r) >= plane.width || uint32_t(r) >= plane.height) return -1;
    const uint32_t pw = plane.width + 2u * uint32_t(r), ph = plane.height + 2u * uint32_t(r);
    const uint64_t padded_pixels = uint64_t{pw} * ph;
    if (padded_pixels * 2u > UINT32_MAX) return -1;
    uint32_t* mean_buf = static_cast<uint32_t*>(algo_malloc(4u * pw));
    uint32_t* vari_buf = static_cast<uint32_t*>(algo_malloc(4u * pw));
    tensor_t* padded = tensor_pad_border(image, uint32_t(r), uint32_t(r), uint32_t(r), uint32_t(r));
    uint8_t* ext_nl_img = static_cast<uint8_t*>(algo_malloc(static_cast<uint32_t>(padded_pixels)));
    int32_t result = -1;
    do {
        if (mean_buf == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "mean_buf == NULL");
            break;
        }
        if (vari_buf == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "vari_buf == NULL");
            break;
        }
        if (ext_nl_img == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "ext_nl_img == NULL");
            break;
        }
        if (padded == nullptr) break;  // the padded image has no message of its own

        const uint32_t side = 2u * uint32_t(r) + 1u;
        const float area = static_cast<float>(side * side);
        const float inv_area = 1.0f / area;
        const float inv_var = 1.0f / ((area - 1.0f) * area);

        // q and q^2 for every padded element, q^2 in place of the element.
        uint16_t* sq = static_cast<uint16_t*>(padded->data);
        for (uint64_t i = 0; i < padded_pixels; ++i) {
            const uint16_t q = static_cast<uint16_t>(255u - (sq[i] >> 7));
            ext_nl_img[i] = static_cast<uint8_t>(q);
            sq[i] = static_cast<uint16_t>(uint32_t{q} * q);
        }
        for (uint32_t j = 0; j < pw; ++j) mean_buf[j] = vari_buf[j] = 0;
        for (uint32_t y = 0; y < side; ++y) {
            const uint8_t* qrow = ext_nl_img + uint64_t{y} * pw;
            const uint16_t* q2row = sq + uint64_t{y} * pw;
            for (uint32_t j = 0; j < pw; ++j) {
                mean_buf[j] += qrow[j];
                vari_buf[j] += q2row[j];
            }
        }

        // Up to r = 7 every partial sum of q and of q^2 (at most 225 x 65535)
        // is an integer below 2^24, so the single-precision running sums are
        // exact and equal the integer window sums: those are formed in integers
        // and the mean and variance of a block of columns computed at once.
        // Larger windows keep the running sums in single precision, in order.
        const bool exact = side * side * 65535u < (1u << 24);
        for (uint32_t y = 0; y < plane.height; ++y) {
            uint16_t* mrow = mean + uint64_t{y} * plane.width;
            uint16_t* vrow = var + uint64_t{y} * plane.width;
            if (exact) {
                uint32_t si = 0, ti = 0;
                for (uint32_t j = 0; j < side; ++j) {
                    si += mean_buf[j];
                    ti += vari_buf[j];
                }
                constexpr uint32_t kBlock = 256;
                uint32_t sw[kBlock], tw[kBlock];
                for (uint32_t x0 = 0; x0 < plane.width; x0 += kBlock) {
                    const uint32_t count = plane.width - x0 < kBlock ? plane.width - x0 : kBlock;
                    for (uint32_t i = 0; i < count; ++i) {
                        const uint32_t x = x0 + i;
                        if (x > 0) {
                            si = si - mean_buf[x - 1] + mean_buf[x + side - 1];
                            ti = ti - vari_buf[x - 1] + vari_buf[x + side - 1];
                        }
                        sw[i] = si;
                        tw[i] = ti;
                    }
                    // Bounded: the mean lies in 0 .. 255, the variance's magnitude
                    // below 2^24. The two maps are distinct arrays.
                    uint16_t* __restrict mo = mrow + x0;
                    uint16_t* __restrict vo = vrow + x0;
                    for (uint32_t i = 0; i < count; ++i) {
                        const float s = static_cast<float>(static_cast<int32_t>(sw[i]));
                        const float t = static_cast<float>(static_cast<int32_t>(tw[i]));
                        const int32_t m = pixel_arith::trunc_i32_bounded(s * inv_area);
                        const int32_t v = pixel_arith::trunc_i32_bounded((area * t - s * s) * inv_var);
                        mo[i] = static_cast<uint16_t>(m);
                        vo[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
                    }
                }
            } else {
                float s = 0.0f, t = 0.0f;
                for (uint32_t j = 0; j < side; ++j) {
                    s += static_cast<float>(mean_buf[j]);
                    t += static_cast<float>(vari_buf[j]);
                }
                for (uint32_t x = 0; x < plane.width; ++x) {
                    if (x > 0) {
                        s = s - static_cast<float>(mean_buf[x - 1]) +
                            static_cast<float>(mean_buf[x + side - 1]);
                        t = t - static_cast<float>(vari_buf[x - 1]) +
                            static_cast<float>(vari_buf[x + side - 1]);
                    }
                    mrow[x] = to_u16(trunc_i32(s * inv_area));
                    vrow[x] = to_u16(trunc_i32((area * t - s * s) * inv_var));
                }
            }
            if (y + 1 < plane.height) {
                const uint8_t* qin = ext_nl_img + uint64_t{y + side} * pw;
                const uint8_t* qout = ext_nl_img + uint64_t{y} * pw;
                const uint16_t* q2in = sq + uint64_t{y + side} * pw;
                const uint16_t* q2out = sq + uint64_t{y} * pw;
                for (uint32_t j = 0; j < pw; ++j) {
                    mean_buf[j] += uint32_t{qin[j]} - qout[j];
                    vari_buf[j] += uint32_t{q2in[j]} - q2out[j];
                }
            }
        }
        result = 0;
    } while (false);
    algo_free(ext_nl_img);
    tensor_free(padded);
    algo_free(vari_buf);
    algo_free(mean_buf);
    return result;
}

void sauvola_threshold(const tensor_t* image, const uint16_t* mean, const uint16_t* var, uint8_t* out,
                       float k) {
    image_plane_t plane;
    if (!image_plane_u16(image, &plane) || mean == nullptr || var == nullptr || out == nullptr) return;
    const uint16_t* px = static_cast<const uint16_t*>(image->data);
    const float k128 = k * 0.0078125f;
    const float keep = 1.0f - k;
    for (uint32_t i = 0; i < plane.pixels; ++i) {
        const float m = static_cast<float>(mean[i]);
        const float d = static_cast<float>(std::sqrt(static_cast<double>(var[i])));
        const float t = keep * m + (m * k128) * d;
        out[i] = t > static_cast<float>(px[i] >> 7) ? 255 : 0;
    }
}

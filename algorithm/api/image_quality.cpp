// Block statistics and the quality formula (see image_quality.h). The
// arithmetic follows the stored form of the library exactly: block sums in
// integers, the block mean and variance truncated through single precision,
// the spread of the variances in wrapping 32-bit unsigned arithmetic of which
// 16 bits remain, the ratio in double precision. An all-black image (M and V
// both 0) has quality 0.
#include "algorithm/api/image_quality.h"

#include <cmath>
#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/image/mean_filter.h"

namespace {

// The value is cut to 16 bits before it is limited, so 150 gives 100 but 40000 would turn negative
// and give 0. Both callers stay far inside that range: quality is at most 200 and area about 100.
uint8_t clamp_percent(int32_t v) {
    const int16_t low16 = static_cast<int16_t>(v);
    return static_cast<uint8_t>(low16 < 0 ? 0 : low16 > 100 ? 100 : low16);
}

}  // namespace

// Rates the image by its 8x8 blocks. tpl_pix_valid has one bit per pixel, width / 8 bytes per row;
// only bits of valid blocks are set and none are cleared, so a caller who reads the map must zero
// it first. The outputs are written only on success.
int32_t calc_image_quality(const uint8_t* src, uint8_t* tpl_pix_valid, uint8_t* quality_score,
                           uint8_t* valid_area) {
    if (src == nullptr) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "src == NULL");
        return -1;
    }
    if (tpl_pix_valid == nullptr) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "tpl_pix_valid == NULL");
        return -1;
    }
    if (quality_score == nullptr) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "quality_score == NULL");
        return -1;
    }
    if (valid_area == nullptr) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "valid_area == NULL");
        return -1;
    }
    const uint32_t width = algo_param.width, height = algo_param.height;
    // Rows and columns beyond the last full block are ignored: a width of 100 gives 12 blocks and
    // leaves out 4 columns.
    const uint32_t block_rows = height >> 3, block_cols = width >> 3;
    const uint32_t nb = block_rows * block_cols;
    // The block counts are 8-bit: a grid without a block would divide by zero
    // and one of more than 255 would wrap its count.
    if (nb == 0 || nb > QUALITY_MAX_BLOCKS) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "block_num == 0 || block_num > 255");
        return -1;
    }
    // Never less than nb, since the full blocks fit inside the image: 100 x 100 gives 156 places
    // for 144 blocks. The 16-bit cast loses nothing for a grid that passed the check above.
    const uint32_t scratch_blocks = static_cast<uint16_t>(height * width) >> 6;
    uint8_t* mean_buf = static_cast<uint8_t*>(algo_calloc(scratch_blocks, sizeof(uint8_t)));
    uint16_t* vari_buf = static_cast<uint16_t*>(algo_calloc(scratch_blocks, sizeof(uint16_t)));
    int32_t ret = -1;
    // The loop runs once; break leads to the two frees behind it, so a failed allocation still
    // releases the other buffer.
    do {
        if (mean_buf == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "mean_buf == NULL");
            break;
        }
        if (vari_buf == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "vari_buf == NULL");
            break;
        }
        const uint32_t valid_stride = width / 8;
        uint32_t valid_blocks = 0;
        for (uint32_t r = 0; r < block_rows; ++r) {
            for (uint32_t c = 0; c < block_cols; ++c) {
                uint32_t s = 0, q = 0;
                for (uint32_t y = 8 * r; y < 8 * r + 8; ++y) {
                    const uint8_t* row = src + size_t{y} * width + 8 * c;
                    for (uint32_t x = 0; x < 8; ++x) {
                        s += row[x];
                        q += uint32_t{row[x]} * row[x];
                    }
                }
                const uint32_t b = r * block_cols + c;
                mean_buf[b] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(s) * 0.015625f));
                // This is 4096 times the block variance and cannot go below 0. For a block half 0
                // and half 255, s is 8160 and q is 2080800, so spread is 66585600 and the variance
                // 16256. That is the largest possible, so it fits the 16-bit buffer.
                const uint32_t spread = 64u * q - s * s;
                const float var_f = static_cast<float>(static_cast<double>(spread)) * 0.00024414063f;
                vari_buf[b] = static_cast<uint16_t>(static_cast<int32_t>(var_f));
                if (vari_buf[b] >= QUALITY_VALID_VARIANCE) {
                    // One byte covers the 8 pixels of a block row, so a block takes 8 bytes, one
                    // in each of its rows.
                    for (uint32_t y = 8 * r; y < 8 * r + 8; ++y)
                        tpl_pix_valid[size_t{y} * valid_stride + c] = 0xFF;
                    ++valid_blocks;
                }
            }
        }
        uint32_t sv = 0, sv2 = 0;
        // 16 bits are enough: 255 blocks with a mean of 255 add up to 65025.
        uint16_t sm = 0;
        for (uint32_t b = 0; b < nb; ++b) {
            sv += vari_buf[b];
            sv2 += uint32_t{vari_buf[b]} * vari_buf[b];
            sm = static_cast<uint16_t>(sm + mean_buf[b]);
        }
        const float inv_nb = 1.0f / static_cast<float>(nb);
        const uint8_t m = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(sm) * inv_nb));
        // Distance of the mean from mid-grey: 0 at 128, 0.5 at 64 and 1 at 0, so a darker or
        // brighter image scores lower.
        const float a = std::fabs((static_cast<float>(m) - 128.0f) * 0.0078125f);
        // Wider types would change the score wherever the products wrap. Without wrapping,
        // variances 100 and 300 give (100000 * 2 - 400 * 400) / 4 = 10000.
        const uint16_t v = static_cast<uint16_t>((sv2 * nb - sv * sv) / (nb * nb));
        const double denominator = std::sqrt(static_cast<double>(v)) + static_cast<double>(m);
        const float ratio =
            denominator > 0.0 ? static_cast<float>(static_cast<double>(m) / denominator) : 0.0f;
        // With m = 64 and v = 10000, a is 0.5 and ratio is 64 / 164, so q is 39. With m = 128 it
        // would be 112, which is limited to 100.
        const int32_t q = static_cast<int32_t>((1.0f - a) * ratio * 200.0f);
        // Adding 0.5 rounds to the nearest percent: 2 valid blocks of 3 give 67.
        const int32_t area = static_cast<int32_t>(inv_nb * static_cast<float>(valid_blocks * 100u) + 0.5f);
        *quality_score = clamp_percent(q);
        *valid_area = clamp_percent(area);
        // Kept for verify_by_template, which copies both into the debug record. A failed call
        // leaves the earlier values.
        last_quality = *quality_score;
        last_valid_area = *valid_area;
        ret = 0;
    } while (false);
    algo_free(vari_buf);
    algo_free(mean_buf);
    return ret;
}

// The validity map is needed only as working space here and is dropped; its contents are never
// read, so it is not cleared.
int32_t ormel_algo_get_quality(const uint8_t* image, uint8_t* quality, uint8_t* valid_area) {
    const uint64_t bytes = uint64_t{algo_param.height} * algo_param.width / 8 + 1;
    // Before init the hooks refuse every request, so this fails with -1.
    uint8_t* tpl_pix_valid =
        bytes <= UINT32_MAX ? static_cast<uint8_t*>(algo_malloc(static_cast<uint32_t>(bytes))) : nullptr;
    int32_t ret = -1;
    if (tpl_pix_valid == nullptr)
        ALGO_LOG_E("memory alloc fail [%s]!!", "tpl_pix_valid == NULL");
    else
        ret = calc_image_quality(image, tpl_pix_valid, quality, valid_area);
    algo_free(tpl_pix_valid);
    return ret;
}

int32_t check_image_variance(const uint8_t* image) {
    const uint64_t pixels = uint64_t{algo_param.height} * algo_param.width;
    // The 64-bit product lets the size of the 16-bit buffer be checked before it is narrowed to 32
    // bits.
    if (image == nullptr || pixels == 0 || pixels * 2 > UINT32_MAX) return -1;
    const uint32_t n = static_cast<uint32_t>(pixels);
    uint16_t* buf = static_cast<uint16_t*>(algo_malloc(n * 2u));
    if (buf == nullptr) return -1;
    // The factor 128 gives the filters 7 fraction bits to work with; 255 becomes 32640, which
    // still fits. The shift by 7 below takes them off again.
    for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint16_t>(image[i] * 128u);
    mean_filter_u16(buf, algo_param.height, algo_param.width, 1);
    mean_filter_u16(buf, algo_param.height, algo_param.width, 2);
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        buf[i] = static_cast<uint16_t>(buf[i] >> 7);
        sum += static_cast<float>(buf[i]);
    }
    const float count = static_cast<float>(n);
    const float mean = sum / count;
    float squares = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float d = static_cast<float>(buf[i]) - mean;
        squares += d * d;
    }
    algo_free(buf);
    // The variance of the smoothed image decides, so fine noise counts for little. The limit of
    // 575 is a standard deviation of about 24 grey levels; below it the result is -3, while -1
    // means bad input or no memory.
    return squares / count >= 575.0f ? 0 : -3;
}

// The mask here has one byte per pixel, unlike the bit map of calc_image_quality. Pixels with mask
// 0 become mid-grey 128 in place; any other mask value keeps the pixel.
int32_t fill_masked_pixels(uint8_t* image, const uint8_t* mask) {
    if (image == nullptr || mask == nullptr) return -1;
    const size_t n = size_t{algo_param.height} * algo_param.width;
    for (size_t i = 0; i < n; ++i)
        if (mask[i] == 0) image[i] = 128;
    return 0;
}

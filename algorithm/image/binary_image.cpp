// Bit images and ramp thresholds (see binary_image.h).
//
// Every ramp takes the local means from the mean filter into a buffer of its
// own, then rewrites the image in one pass; that buffer is the only working
// memory besides the filter's column sums. build_binary_image works on an
// 8-bit copy of its 16-bit input and swaps it into the tensor only once the
// threshold has run, so a failure leaves the tensor exactly as it came.
#include "algorithm/image/binary_image.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/image/image_plane.h"
#include "algorithm/image/mean_filter.h"
#include "algorithm/image/pixel_arith.h"

#define ALGO_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define ALGO_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)

namespace {

using pixel_arith::trunc_i32;
using pixel_arith::trunc_i64;

// The local mean's radius must be one the mean filter serves, and a ramp
// needs a width: width 0 would divide 0 by 0 for a pixel equal to its mean.
bool ramp_arguments(int32_t radius, int32_t width) {
    return width >= 1 && radius >= 0 && radius <= MEAN_FILTER_MAX_RADIUS;
}

// 8 bytes of 0xFF / 0x00 for each byte value, bit k giving byte k.
struct unpack_table_t {
    uint64_t entry[256];
    constexpr unpack_table_t() : entry() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint64_t e = 0;
            for (uint32_t k = 0; k < 8; ++k)
                if (v & (1u << k)) e |= uint64_t{0xFF} << (8 * k);
            entry[v] = e;
        }
    }
};
constexpr unpack_table_t kUnpack;

// Packs count bytes (non-zero = set) into bits, which holds at least
// (count + 7) / 8 bytes. Eight pixels at a time as one 64-bit word (pixel
// 8j + k in byte k, little-endian): each byte's top bit is set when the byte
// is non-zero, and one multiplication gathers the eight top bits into the
// top byte, byte k's bit at bit 56 + k.
static_assert(std::endian::native == std::endian::little, "pixel k of a word is its byte k");

inline uint8_t pack8(const uint8_t* p) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
    uint64_t v;
    std::memcpy(&v, p, 8);
    const uint64_t nonzero = (((v & low7) + low7) | v) & high;
    return static_cast<uint8_t>((nonzero * 0x0002040810204081ull) >> 56);
}

void pack_bits(const uint8_t* pixels, uint8_t* bits, uint32_t count) {
    const uint32_t whole = count / 8;
    for (uint32_t j = 0; j < whole; ++j) bits[j] = pack8(pixels + size_t{j} * 8);
    if (count % 8 != 0) {
        uint8_t last[8] = {};
        std::memcpy(last, pixels + size_t{whole} * 8, count % 8);
        bits[whole] = pack8(last);
    }
}

// The ramp of the 8-bit member for pixel p and local mean m. Width 1 (half
// 0) reduces to p > m ? 255 : 0, since p = m gives trunc(0 / 1 x 255) = 0.
inline uint8_t ramp_u8(int64_t p, int64_t m, float w, int64_t half) {
    if (m - half > p) return 0;
    if (m + half < p) return 255;
    return static_cast<uint8_t>(trunc_i32(static_cast<float>(p - (m - half)) / w * 255.0f));
}

// The mean-relative threshold of an 8-bit image: out[i] from pixel p[i] and
// mean m[i] (out may be m).
void ramp_pixels_u8(const uint8_t* p, const uint8_t* m, uint8_t* out, uint32_t n, int32_t width) {
    if (width == 1) {
        for (uint32_t i = 0; i < n; ++i) out[i] = p[i] > m[i] ? 255 : 0;
        return;
    }
    const float w = static_cast<float>(width);
    const int64_t half = trunc_i64(w * 0.5f);
    for (uint32_t i = 0; i < n; ++i) out[i] = ramp_u8(p[i], m[i], w, half);
}

}  // namespace

int32_t pack_binary_image(const uint8_t* pixels, uint8_t* out, uint16_t size, uint32_t count) {
    if (out == nullptr || (pixels == nullptr && count != 0)) return -1;
    if (uint32_t{size} * 8u < count) {
        ALGO_LOG_E("binary range error!");
        return -2;
    }
    std::memset(out, 0, size);
    pack_bits(pixels, out, count);
    return 0;
}

int32_t unpack_binary_image(const uint8_t* bits, uint8_t* out, uint32_t count) {
    if (count == 0) return 0;
    if (bits == nullptr || out == nullptr) return -1;
    const uint32_t bytes = (count - 1) / 8 + 1;
    for (uint32_t j = 0; j < bytes; ++j) std::memcpy(out + size_t{j} * 8, &kUnpack.entry[bits[j]], 8);
    return 0;
}

int32_t ramp_threshold_u8(tensor_t* image, int32_t radius, int32_t width) {
    image_plane_t plane;
    if (!image_plane_u8(image, &plane) || !ramp_arguments(radius, width)) return -1;
    if (plane.pixels == 0) return 0;
    uint8_t* px = static_cast<uint8_t*>(image->data);
    uint8_t* mean = static_cast<uint8_t*>(algo_malloc(plane.pixels));
    int32_t result = -1;
    do {
        if (mean == nullptr) break;
        if (mean_filter_u8_to(px, mean, plane.height, plane.width, radius) != 0) break;
        ramp_pixels_u8(px, mean, px, plane.pixels, width);
        result = 0;
    } while (false);
    algo_free(mean);
    return result;
}

int32_t ramp_threshold_u16(tensor_t* image, int32_t radius, int32_t width) {
    image_plane_t plane;
    if (!image_plane_u16(image, &plane) || !ramp_arguments(radius, width)) return -1;
    if (plane.pixels == 0) return 0;
    int16_t* px = static_cast<int16_t*>(image->data);
    uint16_t* mean =
        plane.pixels <= UINT32_MAX / 2 ? static_cast<uint16_t*>(algo_malloc(plane.pixels * 2u)) : nullptr;
    int32_t result = -1;
    do {
        if (mean == nullptr) break;
        if (mean_filter_u16_to(reinterpret_cast<const uint16_t*>(px), mean, plane.height, plane.width,
                               radius) != 0)
            break;
        // The width is taken x 128 (seven fractional bits) before it becomes a
        // float; in 64 bits, so that no width overflows.
        const float w = static_cast<float>(int64_t{width} << 7);
        const int64_t half = trunc_i64(w / 2.0f);
        for (uint32_t i = 0; i < plane.pixels; ++i) {
            const int64_t p = px[i];
            const int64_t m = static_cast<int16_t>(mean[i]);
            int16_t v;
            if (m - half > p)
                v = 0;
            else if (m + half < p)
                v = 32640;
            else
                v = static_cast<int16_t>(trunc_i32(static_cast<float>(p - (m - half)) / w * 32640.0f));
            px[i] = v;
        }
        result = 0;
    } while (false);
    algo_free(mean);
    return result;
}

int32_t ramp_threshold_floor_u8(tensor_t* image, int32_t radius, int32_t width) {
    image_plane_t plane;
    if (!image_plane_u8(image, &plane) || !ramp_arguments(radius, width)) return -1;
    if (plane.pixels == 0) return 0;
    uint8_t* px = static_cast<uint8_t*>(image->data);
    uint8_t* mean = static_cast<uint8_t*>(algo_malloc(plane.pixels));
    int32_t result = -1;
    do {
        if (mean == nullptr) break;
        if (mean_filter_u8_to(px, mean, plane.height, plane.width, radius) != 0) break;
        const int64_t half = width / 2;
        const float w = static_cast<float>(width);
        for (uint32_t i = 0; i < plane.pixels; ++i) {
            const int64_t p = px[i];
            int64_t m = mean[i];
            // A pixel far above its mean pulls the mean half-way towards it.
            if (p - m > width) m = trunc_i64(static_cast<float>(m) + static_cast<float>(p - m) * 0.5f);
            int64_t hi = (m > half ? m : half) + half;
            if (hi > 255) hi = 255;
            int64_t lo = hi - width;
            if (lo < 0) lo = 0;
            uint8_t v;
            if (p < lo)
                v = 0;
            else if (p > hi)
                v = 255;
            else
                v = static_cast<uint8_t>(trunc_i32(static_cast<float>(p - lo) / w * 255.0f));
            px[i] = v;
        }
        result = 0;
    } while (false);
    algo_free(mean);
    return result;
}

int32_t build_binary_image(tensor_t* image, uint8_t* out) {
    ALGO_ENTER("build_binary_image");
    image_plane_t plane;
    const bool wide = image_plane_u16(image, &plane);
    if (out == nullptr || (!wide && !image_plane_u8(image, &plane))) {
        ALGO_LOG_E("memory alloc fail [%s]!!", out == nullptr     ? "out == NULL"
                                               : image == nullptr ? "image == NULL"
                                                                  : "image is not a 16-bit image");
        ALGO_EXIT("build_binary_image");
        return -1;
    }
    const uint32_t n = plane.pixels;
    const uint16_t size = static_cast<uint16_t>(algo_param.binary_size);
    // bin: the 8-bit image (the low byte of each 16-bit value, as the
    // conversion to unsigned char keeps it); mean: its local means of radius 10.
    uint8_t* bin = wide ? static_cast<uint8_t*>(algo_malloc(n)) : static_cast<uint8_t*>(image->data);
    uint8_t* mean = static_cast<uint8_t*>(algo_malloc(n));
    int32_t result = -1;
    do {
        if (bin == nullptr || mean == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", bin == nullptr ? "bin == NULL" : "mean == NULL");
            break;
        }
        if (wide) {
            const uint16_t* src = static_cast<const uint16_t*>(image->data);
            for (uint32_t i = 0; i < n; ++i) bin[i] = static_cast<uint8_t>(src[i]);
        }
        if (mean_filter_u8_to(bin, mean, plane.height, plane.width, 10) != 0) break;
        // Ramp of width 1 against the means: 255 above the mean, 0 otherwise.
        ramp_pixels_u8(bin, mean, bin, n, 1);
        if (wide) {
            // The tensor takes the 8-bit data as the conversion would: its own
            // 16-bit data are released unless it is a view of its caller's.
            if (image->elem_size != 0) algo_free(image->data);
            image->data = bin;
            image->elem_size = 1;
            image->volume = n;
        }
        bin = nullptr;
        image->type = ELEM_UCHAR;
        if (uint32_t{size} * 8u < n) {
            ALGO_LOG_E("binary range error!");
            result = -2;
            break;
        }
        std::memset(out, 0, size);
        pack_bits(static_cast<const uint8_t*>(image->data), out, n);
        result = 0;
    } while (false);
    if (wide) algo_free(bin);
    algo_free(mean);
    ALGO_EXIT("build_binary_image");
    return result;
}

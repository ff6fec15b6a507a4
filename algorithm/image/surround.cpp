// Surround subtraction and local contrast (see surround.h).
//
// Working data: the padded image, one row of column sums over the padded
// width, one row of tent sums, and the float results of the whole image (the
// shift needs the minimum of all of them before any pixel is written).
#include "algorithm/image/surround.h"

#include <bit>
#include <cstddef>

#include "algorithm/core/memory.h"
#include "algorithm/core/region2d.h"
#include "algorithm/image/histogram_cuts.h"
#include "algorithm/image/image_plane.h"
#include "algorithm/image/pixel_arith.h"

namespace {

// T the pixel type, A the accumulator: the narrowest of 16, 32 and 64 bits
// that holds the whole tent of the largest pixel ((r + 1)^4 x max), so that
// no sum wraps and the narrow ones vectorise (16 bits: 8-bit images up to
// r = 3).
template <typename T, typename A>
int32_t subtract_surround(tensor_t* image, const image_plane_t& plane, float k, uint32_t r) {
    const uint32_t side = 2u * r + 1u;
    const uint32_t pw = plane.width + 2u * r;
    tensor_t* padded = tensor_pad_border(image, r, r, r, r);
    A* column = static_cast<A*>(algo_malloc(pw * uint32_t{sizeof(A)}));
    A* tent = static_cast<A*>(algo_malloc(plane.width * uint32_t{sizeof(A)}));
    float* result = static_cast<float*>(algo_malloc(plane.pixels * 4u));
    int32_t status = -1;
    do {
        if (padded == nullptr || column == nullptr || tent == nullptr || result == nullptr) break;
        const auto weight = [side](uint32_t d) -> A {
            return static_cast<A>(d + 1 < side - d ? d + 1 : side - d);
        };
        const A centre = static_cast<A>((r + 1) * (r + 1));
        const T* pad = static_cast<const T*>(padded->data);
        const T* px = static_cast<const T*>(image->data);
        float minimum = 102400.0f;
        for (uint32_t y = 0; y < plane.height; ++y) {
            // Vertical pass: V(y, j) over rows y .. y + 2r of the padded image.
            for (uint32_t j = 0; j < pw; ++j) column[j] = 0;
            for (uint32_t d = 0; d < side; ++d) {
                const T* row = pad + uint64_t{y + d} * pw;
                const A wd = weight(d);
                for (uint32_t j = 0; j < pw; ++j) column[j] = static_cast<A>(column[j] + wd * row[j]);
            }
            // Horizontal pass: T(x) over columns x .. x + 2r of V.
            for (uint32_t x = 0; x < plane.width; ++x) tent[x] = 0;
            for (uint32_t d = 0; d < side; ++d) {
                const A wd = weight(d);
                const A* c = column + d;
                for (uint32_t x = 0; x < plane.width; ++x) tent[x] = static_cast<A>(tent[x] + wd * c[x]);
            }
            const T* in = px + uint64_t{y} * plane.width;
            float* out = result + uint64_t{y} * plane.width;
            for (uint32_t x = 0; x < plane.width; ++x) {
                // The centre's own share is part of the tent, so s never wraps.
                const A s = static_cast<A>(tent[x] - centre * in[x]);
                out[x] = static_cast<float>(in[x]) - static_cast<float>(s) * k;
            }
            // Four running minima break the chain of dependent compares; the
            // smallest of them is the same value in any order.
            float lane[4] = {minimum, minimum, minimum, minimum};
            uint32_t x = 0;
            for (; x + 4 <= plane.width; x += 4)
                for (uint32_t j = 0; j < 4; ++j) lane[j] = out[x + j] < lane[j] ? out[x + j] : lane[j];
            for (; x < plane.width; ++x) lane[0] = out[x] < lane[0] ? out[x] : lane[0];
            for (uint32_t j = 0; j < 4; ++j) minimum = lane[j] < minimum ? lane[j] : minimum;
        }
        // Write-back: d = v - minimum in 0 .. 255 becomes trunc(d + 0.5), any
        // other d (above 255, NaN) keeps the pixel. The test runs on the bit
        // pattern (+ 0.0 turns -0.0 into +0.0; non-negative floats order as their
        // bits, 255.0 is 0x437F0000, negatives and NaN lie above), so the loop
        // has no float compare and vectorises; only tested values are converted.
        T* __restrict dst = static_cast<T*>(image->data);
        const float* __restrict values = result;
        for (uint32_t i = 0; i < plane.pixels; ++i) {
            const float d = (values[i] - minimum) + 0.0f;
            const uint32_t bits = std::bit_cast<uint32_t>(d);
            const uint32_t keep = bits <= 0x437F0000u ? 0xFFFFFFFFu : 0u;
            const float safe = std::bit_cast<float>(bits & keep);
            const uint32_t rounded = static_cast<uint32_t>(pixel_arith::trunc_i32_bounded(safe + 0.5f));
            const uint32_t old = dst[i];
            dst[i] = static_cast<T>((rounded & keep) | (old & ~keep));
        }
        status = 0;
    } while (false);
    algo_free(result);
    algo_free(tent);
    algo_free(column);
    tensor_free(padded);
    return status;
}

template <typename T>
int32_t subtract_surround_any(tensor_t* image, float k, int32_t r) {
    image_plane_t plane;
    const bool typed = sizeof(T) == 1 ? image_plane_u8(image, &plane) : image_plane_u16(image, &plane);
    if (!typed || r < 1 || uint32_t(r) >= plane.width || uint32_t(r) >= plane.height) return -1;
    const uint64_t ru = uint32_t(r);
    const uint64_t pw = plane.width + 2u * ru;
    if (uint64_t{plane.pixels} * 8u > UINT32_MAX || pw * (plane.height + 2u * ru) * sizeof(T) > UINT32_MAX)
        return -1;
    const uint64_t tent = (ru + 1) * (ru + 1);
    const uint64_t largest = sizeof(T) == 1 ? 255u : 65535u;
    if (tent * tent * largest <= UINT16_MAX)
        return subtract_surround<T, uint16_t>(image, plane, k, uint32_t(r));
    if (tent * tent * largest <= UINT32_MAX)
        return subtract_surround<T, uint32_t>(image, plane, k, uint32_t(r));
    return subtract_surround<T, uint64_t>(image, plane, k, uint32_t(r));
}

}  // namespace

int32_t subtract_surround_u8(tensor_t* image, float k, int32_t r) {
    return subtract_surround_any<uint8_t>(image, k, r);
}

int32_t subtract_surround_u16(tensor_t* image, float k, int32_t r) {
    return subtract_surround_any<uint16_t>(image, k, r);
}

int32_t enhance_local_contrast(tensor_t* image, int32_t r, float ratio, uint32_t strength) {
    if (r < 1) return -1;
    // The denominator in unsigned 32-bit integers: 16 for r = 1, 96 for r = 2.
    const uint32_t side = 2u * uint32_t(r) + 1u;
    const uint32_t denominator = (side * side - 1u) * (2u * uint32_t(r));
    const float k = static_cast<float>(strength) * 0.04f / static_cast<float>(denominator);
    if (subtract_surround_u8(image, k, r) != 0) return -1;
    stretch_histogram_cuts(image, ratio);
    return -1;
}

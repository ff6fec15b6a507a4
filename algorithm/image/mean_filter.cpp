// The local mean filter family (see mean_filter.h): column sums primed over
// rows 0..r, then per row one add and one subtract per column; along the row
// each window sum is a difference of prefix sums of the column sums (the
// same integers as a running sum), and full windows share one pixel count.
// One block holds the column and prefix sums; the in-place members add an
// output buffer and copy it over the image.
#include "algorithm/image/mean_filter.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"

// 1/n with six decimals (0.007812 for n = 128: the exact half rounds to even).
const float mean_reciprocal_table[MEAN_RECIPROCAL_COUNT] = {
    0.0f,      1.0f,      0.5f,      0.333333f, 0.25f,     0.2f,      0.166667f, 0.142857f, 0.125f,
    0.111111f, 0.1f,      0.090909f, 0.083333f, 0.076923f, 0.071429f, 0.066667f, 0.0625f,   0.058824f,
    0.055556f, 0.052632f, 0.05f,     0.047619f, 0.045455f, 0.043478f, 0.041667f, 0.04f,     0.038462f,
    0.037037f, 0.035714f, 0.034483f, 0.033333f, 0.032258f, 0.03125f,  0.030303f, 0.029412f, 0.028571f,
    0.027778f, 0.027027f, 0.026316f, 0.025641f, 0.025f,    0.02439f,  0.02381f,  0.023256f, 0.022727f,
    0.022222f, 0.021739f, 0.021277f, 0.020833f, 0.020408f, 0.02f,     0.019608f, 0.019231f, 0.018868f,
    0.018519f, 0.018182f, 0.017857f, 0.017544f, 0.017241f, 0.016949f, 0.016667f, 0.016393f, 0.016129f,
    0.015873f, 0.015625f, 0.015385f, 0.015152f, 0.014925f, 0.014706f, 0.014493f, 0.014286f, 0.014085f,
    0.013889f, 0.013699f, 0.013514f, 0.013333f, 0.013158f, 0.012987f, 0.012821f, 0.012658f, 0.0125f,
    0.012346f, 0.012195f, 0.012048f, 0.011905f, 0.011765f, 0.011628f, 0.011494f, 0.011364f, 0.011236f,
    0.011111f, 0.010989f, 0.01087f,  0.010753f, 0.010638f, 0.010526f, 0.010417f, 0.010309f, 0.010204f,
    0.010101f, 0.01f,     0.009901f, 0.009804f, 0.009709f, 0.009615f, 0.009524f, 0.009434f, 0.009346f,
    0.009259f, 0.009174f, 0.009091f, 0.009009f, 0.008929f, 0.00885f,  0.008772f, 0.008696f, 0.008621f,
    0.008547f, 0.008475f, 0.008403f, 0.008333f, 0.008264f, 0.008197f, 0.00813f,  0.008065f, 0.008f,
    0.007937f, 0.007874f, 0.007812f, 0.007752f, 0.007692f, 0.007634f, 0.007576f, 0.007519f, 0.007463f,
    0.007407f, 0.007353f, 0.007299f, 0.007246f, 0.007194f, 0.007143f, 0.007092f, 0.007042f, 0.006993f,
    0.006944f, 0.006897f, 0.006849f, 0.006803f, 0.006757f, 0.006711f, 0.006667f, 0.006623f, 0.006579f,
    0.006536f, 0.006494f, 0.006452f, 0.00641f,  0.006369f, 0.006329f, 0.006289f, 0.00625f,  0.006211f,
    0.006173f, 0.006135f, 0.006098f, 0.006061f, 0.006024f, 0.005988f, 0.005952f, 0.005917f, 0.005882f,
    0.005848f, 0.005814f, 0.00578f,  0.005747f, 0.005714f, 0.005682f, 0.00565f,  0.005618f, 0.005587f,
    0.005556f, 0.005525f, 0.005495f, 0.005464f, 0.005435f, 0.005405f, 0.005376f, 0.005348f, 0.005319f,
    0.005291f, 0.005263f, 0.005236f, 0.005208f, 0.005181f, 0.005155f, 0.005128f, 0.005102f, 0.005076f,
    0.005051f, 0.005025f, 0.005f,    0.004975f, 0.00495f,  0.004926f, 0.004902f, 0.004878f, 0.004854f,
    0.004831f, 0.004808f, 0.004785f, 0.004762f, 0.004739f, 0.004717f, 0.004695f, 0.004673f, 0.004651f,
    0.00463f,  0.004608f, 0.004587f, 0.004566f, 0.004545f, 0.004525f, 0.004505f, 0.004484f, 0.004464f,
    0.004444f, 0.004425f, 0.004405f, 0.004386f, 0.004367f, 0.004348f, 0.004329f, 0.00431f,  0.004292f,
    0.004274f, 0.004255f, 0.004237f, 0.004219f, 0.004202f, 0.004184f, 0.004167f, 0.004149f, 0.004132f,
    0.004115f, 0.004098f, 0.004082f, 0.004065f, 0.004049f, 0.004032f, 0.004016f, 0.004f,    0.003984f,
    0.003968f, 0.003953f, 0.003937f, 0.003922f, 0.003906f, 0.003891f, 0.003876f, 0.003861f, 0.003846f,
    0.003831f, 0.003817f, 0.003802f, 0.003788f, 0.003774f, 0.003759f, 0.003745f, 0.003731f, 0.003717f,
    0.003704f, 0.00369f,  0.003676f, 0.003663f, 0.00365f,  0.003636f, 0.003623f, 0.00361f,  0.003597f,
    0.003584f, 0.003571f, 0.003559f, 0.003546f, 0.003534f, 0.003521f, 0.003509f, 0.003497f, 0.003484f,
    0.003472f, 0.00346f,  0.003448f, 0.003436f, 0.003425f, 0.003413f, 0.003401f, 0.00339f,  0.003378f,
    0.003367f, 0.003356f, 0.003344f, 0.003333f, 0.003322f, 0.003311f, 0.0033f,   0.003289f, 0.003279f,
    0.003268f, 0.003257f, 0.003247f, 0.003236f, 0.003226f, 0.003215f, 0.003205f, 0.003195f, 0.003185f,
    0.003175f, 0.003165f, 0.003155f, 0.003145f, 0.003135f, 0.003125f, 0.003115f, 0.003106f, 0.003096f,
    0.003086f, 0.003077f, 0.003067f, 0.003058f, 0.003049f, 0.00304f,  0.00303f,  0.003021f, 0.003012f,
    0.003003f, 0.002994f, 0.002985f, 0.002976f, 0.002967f, 0.002959f, 0.00295f,  0.002941f, 0.002933f,
    0.002924f, 0.002915f, 0.002907f, 0.002899f, 0.00289f,  0.002882f, 0.002874f, 0.002865f, 0.002857f,
    0.002849f, 0.002841f, 0.002833f, 0.002825f, 0.002817f, 0.002809f, 0.002801f, 0.002793f, 0.002786f,
    0.002778f, 0.00277f,  0.002762f, 0.002755f, 0.002747f, 0.00274f,  0.002732f, 0.002725f, 0.002717f,
    0.00271f,  0.002703f, 0.002695f, 0.002688f, 0.002681f, 0.002674f, 0.002667f, 0.00266f,  0.002653f,
    0.002646f, 0.002639f, 0.002632f, 0.002625f, 0.002618f, 0.002611f, 0.002604f, 0.002597f, 0.002591f,
    0.002584f, 0.002577f, 0.002571f, 0.002564f, 0.002558f, 0.002551f, 0.002545f, 0.002538f, 0.002532f,
    0.002525f, 0.002519f, 0.002513f, 0.002506f, 0.0025f,   0.002494f, 0.002488f, 0.002481f, 0.002475f,
    0.002469f, 0.002463f, 0.002457f, 0.002451f, 0.002445f, 0.002439f, 0.002433f, 0.002427f, 0.002421f,
    0.002415f, 0.00241f,  0.002404f, 0.002398f, 0.002392f, 0.002387f, 0.002381f, 0.002375f, 0.00237f,
    0.002364f, 0.002358f, 0.002353f, 0.002347f, 0.002342f, 0.002336f, 0.002331f, 0.002326f, 0.00232f,
    0.002315f, 0.002309f, 0.002304f, 0.002299f, 0.002294f, 0.002288f, 0.002283f, 0.002278f, 0.002273f,
    0.002268f,
};

namespace {

// Source path of the allocation messages of the 16-bit member.
constexpr const char* kImageProcessingSource = "algorithm\\alg\\src\\image_processing";

// The filter of src into dst (separate buffers) with the zeroed work block
// colsum of 2 x width + 1 sums; nothing is checked here.
template <typename T>
void mean_rows(const T* __restrict src, T* __restrict dst, uint32_t height, uint32_t width, uint32_t r,
               uint32_t* __restrict colsum) {
    // The first width entries of the block are the column sums, the remaining width + 1 the prefix
    // sums.
    uint32_t* prefix = colsum + width;
    const uint32_t last_row = height - 1, last_col = width - 1;
    // Row 0 sees rows 0 .. r, cut at the last row when the image is shorter than that. The sums
    // are added onto the block's zeros, so a block that was not cleared would spoil every row.
    const uint32_t prime_rows = r < last_row ? r : last_row;
    for (uint32_t y = 0; y <= prime_rows; ++y) {
        const T* row = src + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) colsum[x] += row[x];
    }
    constexpr uint32_t max_value = std::numeric_limits<T>::max();
    // From here to the end of each pass colsum[x] holds the sum of column x over rows y - r .. y +
    // r, clipped to the image. The update at the top of the loop moves it from the previous row's
    // window to this one; row 0 is already primed.
    for (uint32_t y = 0; y < height; ++y) {
        if (y >= 1) {
            // Near the bottom no new row enters, and near the top none leaves. The bounds are
            // tested as y + r and r + 1 because y - r - 1 in unsigned arithmetic would wrap for
            // small y.
            if (y + r <= last_row) {
                const T* add = src + size_t{y + r} * width;
                for (uint32_t x = 0; x < width; ++x) colsum[x] += add[x];
            }
            if (y >= r + 1) {
                const T* sub = src + size_t{y - r - 1} * width;
                for (uint32_t x = 0; x < width; ++x) colsum[x] -= sub[x];
            }
        }
        const uint32_t top = y >= r ? y - r : 0;
        const uint32_t bottom = y + r <= last_row ? y + r : last_row;
        // Clipped windows are divided by the pixels they really hold, not by the full area. With
        // 10 rows and r = 2, row 0 has 3 rows in its window, row 1 has 4 and row 5 has 5.
        const uint32_t rows_in = bottom - top + 1;
        // The running sum along the row as differences of prefix sums of the
        // column sums: the same integers, so the same results, and the middle
        // of the row (full windows, one pixel count) has no dependency from
        // pixel to pixel.
        uint32_t running = 0;
        // prefix[x] is the sum of the columns before x, so columns lo .. hi add up to prefix[hi +
        // 1] - prefix[lo]. On a wide, bright 16-bit image the prefix itself can pass 32 bits and
        // wrap; the unsigned difference is still right, because the window sum fits.
        prefix[0] = 0;
        for (uint32_t x = 0; x < width; ++x) {
            running += colsum[x];
            prefix[x + 1] = running;
        }
        T* out = dst + size_t{y} * width;
        // Handles a column whose window may stick out of the row. For r = 1 at x = 0 the window is
        // columns 0 .. 1; on row 0 that makes 2 x 2 pixels, so the factor is 0.25.
        const auto edge = [&](uint32_t x) {
            const uint32_t lo = x >= r ? x - r : 0;
            const uint32_t hi = x + r <= last_col ? x + r : last_col;
            const uint32_t sum = prefix[hi + 1] - prefix[lo];
            // The six-decimal factor and the truncation are part of the result: nine pixels of 100
            // sum to 900, and 900 x 0.111111 = 99.9999 is stored as 99. An exact division would
            // change the output.
            const uint32_t v = static_cast<uint32_t>(static_cast<float>(sum) *
                                                     mean_reciprocal_table[rows_in * (hi - lo + 1)]);
            // A factor rounded up can carry a bright mean past the element's range: 441 pixels of
            // 65535 times 0.002268 come to about 65547. Without the limit the cast would wrap that
            // to a small value.
            out[x] = static_cast<T>(v < max_value ? v : max_value);
        };
        // The three column ranges cover each column once. Width 5 with r = 2 gives edge columns 0
        // and 1, the full window at 2, and edge columns 3 and 4. When width is at most 2r no
        // window is full, and right_begin continues at left_end so that the edge code takes the
        // whole row.
        const uint32_t left_end = r < width ? r : width;
        const uint32_t right_begin = width > 2 * r ? width - r : left_end;
        for (uint32_t x = 0; x < left_end; ++x) edge(x);
        if (width > 2 * r) {
            // Sums stay below 2^31 (at most 441 x 65535), so the signed
            // conversions are exact and vectorise.
            const float reciprocal = mean_reciprocal_table[rows_in * (2 * r + 1)];
            // plus[x - r] is prefix[x + r + 1], the end of the window, while prefix[x - r] is its
            // start; both advance in step with x.
            const uint32_t* plus = prefix + 2 * r + 1;
            for (uint32_t x = r; x < width - r; ++x) {
                const int32_t sum = static_cast<int32_t>(plus[x - r] - prefix[x - r]);
                // Must stay the same arithmetic as in edge, float product then truncation then
                // limit, or full and clipped windows would round differently.
                const int32_t v = static_cast<int32_t>(static_cast<float>(sum) * reciprocal);
                out[x] =
                    static_cast<T>(v < static_cast<int32_t>(max_value) ? v : static_cast<int32_t>(max_value));
            }
        }
        for (uint32_t x = right_begin; x < width; ++x) edge(x);
    }
}

// The block of column and prefix sums, or null.
uint32_t* sum_block(uint32_t width) {
    // Counted in 64 bits, and refused when four bytes per sum would not fit a 32-bit size. The
    // callers treat that refusal like a failed allocation.
    const uint64_t sums = uint64_t{width} * 2 + 1;
    return sums <= UINT32_MAX / 4 ? static_cast<uint32_t*>(algo_calloc(static_cast<uint32_t>(sums), 4))
                                  : nullptr;
}

// 0 when the image was filtered (or has no pixels), -1 when it was left as it
// was for want of memory or for a radius above the table.
template <typename T>
int32_t mean_filter(T* image, uint32_t height, uint32_t width, uint32_t r, bool log_failures) {
    // The radius limit guards the reciprocal table, which is indexed by the number of pixels in
    // the window.
    if (image == nullptr || r > MEAN_FILTER_MAX_RADIUS) return -1;
    // An empty image must leave here, since height - 1 and width - 1 in mean_rows would wrap to
    // huge values.
    if (height == 0 || width == 0) return 0;
    const uint64_t pixels = uint64_t{height} * width;
    if (pixels * sizeof(T) > UINT32_MAX) return -1;
    int32_t result = -1;
    T* dst = static_cast<T*>(algo_calloc(static_cast<uint32_t>(pixels), sizeof(T)));
    // Column sums, then width + 1 prefix sums of them (one block).
    uint32_t* colsum = sum_block(width);
    // Both allocations are made before this block, so each way out of it reaches the same two
    // releases.
    do {
        if (dst == nullptr) {
            if (log_failures)
                ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kImageProcessingSource, __LINE__,
                             "memory alloc fail [%s]!!", "dst == NULL");
            break;
        }
        if (colsum == nullptr) {
            if (log_failures)
                ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kImageProcessingSource, __LINE__,
                             "memory alloc fail [%s]!!", "buf == NULL");
            break;
        }
        // The result cannot be written over the image directly: rows up to r + 1 above the current
        // one are still read, unfiltered, when they leave the column sums. Copying back only after
        // the whole pass also means that a failure leaves the image as it was.
        mean_rows(image, dst, height, width, r, colsum);
        std::memcpy(image, dst, static_cast<size_t>(pixels) * sizeof(T));
        result = 0;
    } while (false);
    algo_free(colsum);
    algo_free(dst);
    return result;
}

}  // namespace

// The cast to 16 bits makes a negative radius large (-1 becomes 65535), which the radius limit
// then refuses. Radius 0 is a window of one pixel with factor 1 and changes nothing. The status is
// dropped, so the caller cannot tell a filtered image from one left alone.
void mean_filter_u8(uint8_t* image, uint32_t height, uint32_t width, int32_t radius) {
    mean_filter(image, height, width, static_cast<uint16_t>(radius), false);
}

// Same filter for callers that must know whether it ran; a failed allocation is reported by the
// return value only, without a log message.
int32_t mean_filter_u8_status(uint8_t* image, uint32_t height, uint32_t width, int32_t radius) {
    return mean_filter(image, height, width, static_cast<uint16_t>(radius), false);
}

// Unlike the 8-bit members this one also logs a failed allocation. A refused radius or a null
// image returns -1 without a message.
int32_t mean_filter_u16_status(uint16_t* image, uint32_t height, uint32_t width, int32_t radius) {
    return mean_filter(image, height, width, static_cast<uint16_t>(radius), true);
}

void mean_filter_u16(uint16_t* image, uint32_t height, uint32_t width, int32_t radius) {
    mean_filter(image, height, width, static_cast<uint16_t>(radius), true);
}

// Takes the side of the window instead of the radius. Sizes 3 and 5 give radius 1 and 2; an even
// size widens to the next odd one, so 4 also gives radius 2 and a 5 x 5 window.
void mean_filter_u16_ksize(uint16_t* image, uint32_t height, uint32_t width, int32_t size) {
    mean_filter(image, height, width, static_cast<uint16_t>(size) / 2u, false);
}

namespace {

// Filters from one buffer into another and so needs only the block of sums, not an output image.
// Equal pointers are refused because mean_rows still reads source rows after writing the output
// rows at the same positions. Buffers that partly overlap are not detected and must not be passed.
template <typename T>
int32_t mean_filter_to(const T* src, T* dst, uint32_t height, uint32_t width, uint32_t r, bool log_failures) {
    if (src == nullptr || dst == nullptr || src == dst || r > MEAN_FILTER_MAX_RADIUS) return -1;
    if (height == 0 || width == 0) return 0;
    uint32_t* colsum = sum_block(width);
    if (colsum == nullptr) {
        if (log_failures)
            ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kImageProcessingSource, __LINE__,
                         "memory alloc fail [%s]!!", "buf == NULL");
        // Nothing has been written to dst at this point, so its old contents are intact.
        return -1;
    }
    mean_rows(src, dst, height, width, r, colsum);
    algo_free(colsum);
    return 0;
}

}  // namespace

int32_t mean_filter_u8_to(const uint8_t* src, uint8_t* dst, uint32_t height, uint32_t width, int32_t radius) {
    return mean_filter_to(src, dst, height, width, static_cast<uint16_t>(radius), false);
}

// image_enhance chains three of these calls by swapping its two buffers, each output being the
// next call's source. Every call allocates and releases its own sums, so a later pass can fail
// after an earlier one succeeded and each status has to be checked.
int32_t mean_filter_u16_to(const uint16_t* src, uint16_t* dst, uint32_t height, uint32_t width,
                           int32_t radius) {
    return mean_filter_to(src, dst, height, width, static_cast<uint16_t>(radius), true);
}

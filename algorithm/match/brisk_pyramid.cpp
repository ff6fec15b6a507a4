// Difference-of-smoothing detector and maximum filter (see brisk_pyramid.h).
#include "algorithm/match/brisk_pyramid.h"

#include <cstddef>
#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/image/mean_filter.h"
#include "algorithm/match/brisk_detect.h"

namespace {

constexpr const char* kBriskSource = "algorithm\\alg\\src\\brisk";
constexpr int kLevels = 6;

#define BRISK_FAIL(what) \
    ALGO_LOG_AT_(ALGO_LOG_ERROR, "-E-: ", kBriskSource, __LINE__, "memory alloc fail [%s]!!", what)

// Sign of v against all 26 neighbours: 1 strictly above all, -1 strictly
// below all, 0 otherwise.
int strict_extremum(const int16_t* below, const int16_t* mid, const int16_t* above, size_t at, int32_t w) {
    const int16_t v = mid[at];
    bool above_all = true, below_all = true;
    const int16_t* layers[3] = {below, mid, above};
    for (const int16_t* layer : layers)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (layer == mid && dy == 0 && dx == 0) continue;
                const int16_t u = layer[static_cast<ptrdiff_t>(at) + dy * w + dx];
                above_all &= v > u;
                below_all &= v < u;
                if (!above_all && !below_all) return 0;
            }
    return above_all ? 1 : -1;
}

}  // namespace

int32_t calc_pyramid_feat(const tensor_t* image, brisk_point_t* feats, int32_t* count) {
    ALGO_LOG_V("-> %s [%d]: enter.", "calc_pyramid_feat", __LINE__);
    int32_t result = 0;
    uint32_t n = 0;
    int16_t* level[kLevels] = {};
    do {
        if (image == nullptr || image->data == nullptr || image->dims < 2 ||
            (image->type != ELEM_USHORT && image->type != ELEM_SHORT) || feats == nullptr) {
            result = -1;
            break;
        }
        const int32_t w = static_cast<int32_t>(image->shape[0]), h = static_cast<int32_t>(image->shape[1]);
        const uint64_t bytes = uint64_t(w) * uint64_t(h) * 2;
        if (bytes == 0 || bytes > UINT32_MAX) {
            result = -1;
            break;
        }
        for (int k = 0; k < kLevels && result == 0; ++k) {
            level[k] = static_cast<int16_t*>(algo_malloc(static_cast<uint32_t>(bytes)));
            if (level[k] == nullptr) {
                BRISK_FAIL("p_layer == NULL");
                result = -1;
            }
        }
        if (result != 0) break;
        std::memcpy(level[0], image->data, static_cast<size_t>(bytes));
        const size_t pixels = static_cast<size_t>(w) * h;
        for (int k = 1; k < kLevels; ++k) {
            std::memcpy(level[k], level[k - 1], static_cast<size_t>(bytes));
            uint16_t* g = reinterpret_cast<uint16_t*>(level[k]);
            for (int t = 0; t < 3; ++t)
                mean_filter_u16(g, static_cast<uint32_t>(h), static_cast<uint32_t>(w), 1);
            for (size_t i = 0; i < pixels; ++i)
                level[k - 1][i] = static_cast<int16_t>(static_cast<uint16_t>(level[k][i]) -
                                                       static_cast<uint16_t>(level[k - 1][i]));
        }
        // Border 0 would read outside: the 3 x 3 squares need one pixel round.
        const int64_t r = algo_param.extrema_border < 1 ? 1 : algo_param.extrema_border;
        const uint32_t limit = brisk_candidate_limit();
        for (int s = 1; s <= 3 && n < limit; ++s)
            for (int64_t y = r; y < h - r && n < limit; ++y)
                for (int64_t x = r; x < w - r && n < limit; ++x) {
                    const int kind = strict_extremum(level[s - 1], level[s], level[s + 1],
                                                     static_cast<size_t>(y * w + x), w);
                    if (kind == 0) continue;
                    feats[n++] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, 0.0f,
                                  kind > 0 ? 1u : 0u};
                }
    } while (false);
    if (count != nullptr) *count = result == 0 ? static_cast<int32_t>(n) : 0;
    for (int k = kLevels - 1; k >= 0; --k) algo_free(level[k]);
    ALGO_LOG_V("<- %s [%d]: exit.", "calc_pyramid_feat", __LINE__);
    return result;
}

void sliding_max_s16(const int16_t* values, uint16_t* queue, int16_t* out, uint8_t w, uint16_t n) {
    if (values == nullptr || queue == nullptr || out == nullptr || n == 0) return;
    if (n < 2 * w) {
        // Shorter than two half-widths: every window is clipped; the queue's
        // phases would read past the end.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t lo = k - w < 0 ? 0 : k - w, hi = k + w > n - 1 ? n - 1 : k + w;
            int16_t m = values[lo];
            for (int32_t i = lo + 1; i <= hi; ++i)
                if (values[i] > m) m = values[i];
            out[k] = m;
        }
        return;
    }
    int32_t head = 0, tail = 0;  // queue[head .. tail - 1], values decreasing
    auto push = [&](int32_t i) {
        while (tail > head && values[queue[tail - 1]] < values[i]) --tail;
        queue[tail++] = static_cast<uint16_t>(i);
    };
    for (int32_t i = 0; i < w; ++i) push(i);
    for (int32_t i = w; i < 2 * w; ++i) {
        push(i);
        out[i - w] = values[queue[head]];
    }
    for (int32_t i = 2 * w; i < n; ++i) {
        push(i);
        out[i - w] = values[queue[head]];
        if (queue[head] == i - 2 * w) ++head;
    }
    for (int32_t k = n - w; k < n; ++k) {
        out[k] = values[queue[head]];
        if (queue[head] == k - w) ++head;
    }
}

void transpose_s16(const int16_t* in, int16_t* out, uint16_t rows, uint16_t cols) {
    if (in == nullptr || out == nullptr) return;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) out[size_t{c} * rows + r] = in[size_t{r} * cols + c];
}

void max_filter_s16(int16_t* image, uint8_t w, uint16_t rows, uint16_t cols) {
    if (image == nullptr || rows == 0 || cols == 0) return;
    const uint32_t longer = rows > cols ? rows : cols;
    uint16_t* queue = static_cast<uint16_t*>(algo_malloc(longer * 2));
    int16_t* scratch = static_cast<int16_t*>(algo_malloc(uint32_t{rows} * cols * 2));
    do {
        if (queue == nullptr) {
            BRISK_FAIL("queue == NULL");
            break;
        }
        if (scratch == nullptr) {
            BRISK_FAIL("buf == NULL");
            break;
        }
        for (uint32_t r = 0; r < rows; ++r)
            sliding_max_s16(image + size_t{r} * cols, queue, scratch + size_t{r} * cols, w, cols);
        transpose_s16(scratch, image, rows, cols);
        for (uint32_t c = 0; c < cols; ++c)
            sliding_max_s16(image + size_t{c} * rows, queue, scratch + size_t{c} * rows, w, rows);
        transpose_s16(scratch, image, cols, rows);
    } while (false);
    algo_free(scratch);
    algo_free(queue);
}

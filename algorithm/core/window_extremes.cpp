// Sliding-window extremes (see window_extremes.h). The extreme is kept with
// its position; a step takes the entering value when the extreme is still
// inside the window and the entering value is at least as extreme (ties move
// the position to the later element), and rescans the whole window otherwise.
// Each step costs one comparison when the extreme enters and up to 2r + 1
// otherwise; the outputs are the exact window extremes either way.
#include "algorithm/core/window_extremes.h"

namespace {

// better(a, b): a replaces the current extreme b (ties included).
template <typename Better>
void running_extreme(tensor_t* dst, const tensor_t* src, uint32_t r, Better better) {
    const uint64_t n = src->shape[0];
    const uint64_t k = 2 * uint64_t{r} + 1;
    if (n < k) return;
    const float* s = static_cast<const float*>(src->data);
    float* d = static_cast<float*>(dst->data);
    const auto scan = [&](uint64_t first, float* extreme, uint64_t* at) {
        *extreme = s[first];
        *at = first;
        for (uint64_t q = first + 1; q < first + k; ++q)
            if (better(s[q], *extreme)) *extreme = s[q], *at = q;
    };
    float extreme;
    uint64_t at;
    scan(0, &extreme, &at);
    d[0] = extreme;
    for (uint64_t p = k; p < n; ++p) {
        const uint64_t j = p - 2 * uint64_t{r};
        if (at >= j && better(s[p], extreme)) {
            extreme = s[p];
            at = p;
        } else {
            scan(j, &extreme, &at);
        }
        d[j] = extreme;
    }
}

}  // namespace

void running_min(tensor_t* dst, const tensor_t* src, uint32_t r) {
    running_extreme(dst, src, r, [](float a, float b) { return a <= b; });
}

void running_max(tensor_t* dst, const tensor_t* src, uint32_t r) {
    running_extreme(dst, src, r, [](float a, float b) { return a >= b; });
}

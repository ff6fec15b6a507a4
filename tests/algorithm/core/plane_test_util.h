// Plane helpers of the float-filter tests: images held in doubles, the
// deterministic grey-level images the tests filter, a reflect-101 window
// reference in double precision, and the comparison of a float tensor with
// such an image; and the all-or-nothing check of a filter whose
// temporaries run out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "tests/algorithm/core/kernel_test_util.h"

namespace pt {

struct image {
    uint32_t w = 0, h = 0;
    std::vector<double> v;
    double at(int64_t x, int64_t y) const { return v[static_cast<size_t>(y) * w + static_cast<size_t>(x)]; }
};

// Whole grey levels 0 .. 255 from a small linear congruential sequence.
inline image grey_values(uint32_t w, uint32_t h, uint32_t seed) {
    image im{w, h, {}};
    uint32_t s = seed * 2654435761u + 12345u;
    for (uint32_t i = 0; i < w * h; ++i) {
        s = s * 1103515245u + 12345u;
        im.v.push_back((s >> 16) & 0xFF);
    }
    return im;
}

inline tensor_t* tensor_of(const image& im) { return kt::plane(im.w, im.h, im.v); }
inline tensor_t* grey(uint32_t w, uint32_t h, uint32_t seed) { return tensor_of(grey_values(w, h, seed)); }
inline tensor_t* constant(uint32_t w, uint32_t h, float value) {
    return kt::plane(w, h, std::vector<double>(static_cast<size_t>(w) * h, value));
}

inline double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

// Reflect-101: -1 is 1, n is n - 2.
inline int64_t reflect(int64_t i, int64_t n) {
    if (i < 0) return -i;
    if (i >= n) return 2 * n - 2 - i;
    return i;
}

enum stat_t { stat_mean, stat_variance, stat_min, stat_max };

inline image window_stat(const image& im, uint32_t r, stat_t stat) {
    image out = im;
    const int64_t ri = r;
    for (int64_t y = 0; y < im.h; ++y)
        for (int64_t x = 0; x < im.w; ++x) {
            double s = 0, s2 = 0, lo = 1e300, hi = -1e300;
            for (int64_t dy = -ri; dy <= ri; ++dy)
                for (int64_t dx = -ri; dx <= ri; ++dx) {
                    const double v = im.at(reflect(x + dx, im.w), reflect(y + dy, im.h));
                    s += v;
                    s2 += v * v;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            const double n = static_cast<double>((2 * ri + 1) * (2 * ri + 1));
            double value = 0;
            switch (stat) {
                case stat_mean:
                    value = s / n;
                    break;
                case stat_variance:
                    value = s2 / n - (s / n) * (s / n);
                    break;
                case stat_min:
                    value = lo;
                    break;
                case stat_max:
                    value = hi;
                    break;
            }
            out.v[static_cast<size_t>(y) * im.w + static_cast<size_t>(x)] = value;
        }
    return out;
}

template <typename F>
image map(const image& im, F f) {
    image out = im;
    for (double& v : out.v) v = f(v);
    return out;
}

inline image minus(const image& a, const image& b) {
    image out = a;
    for (size_t i = 0; i < out.v.size(); ++i) out.v[i] = a.v[i] - b.v[i];
    return out;
}

inline void expect_image(const tensor_t* t, const image& expected, double tolerance, const char* what) {
    ASSERT_GE(t->num, expected.v.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < expected.v.size() && reported < 5; ++i) {
        const double got = kt::load(t, static_cast<uint32_t>(i));
        if (!(std::fabs(got - expected.v[i]) <= tolerance)) {
            ADD_FAILURE() << what << " at (" << i % expected.w << ", " << i / expected.w << "): " << got
                          << " expected " << expected.v[i];
            ++reported;
        }
    }
}

// Runs `run` on a fresh image from `make` with the arena (of arena_size
// bytes) short by a growing amount, up to `span` bytes of room in `step`s:
// every run either leaves the image and the arena exactly as they were or
// gives the full result, and at least one run fails.
template <typename Make, typename Run>
void expect_all_or_nothing(Make make, Run run, uint32_t arena_size, uint32_t step, uint32_t span) {
    tensor_t* ref = make();
    run(ref);
    const std::vector<double> expected = kt::values(ref);
    tensor_free(ref);
    int failed = 0;
    for (uint32_t room = 0; room < span; room += step) {
        tensor_t* t = make();
        const std::vector<double> before = kt::values(t);
        const uint32_t count = gm.count, used = gm.used;
        tensor_t* fill = tensor_create(ELEM_UCHAR, 1, arena_size - used - 64u - room);
        ASSERT_NE(fill, nullptr);
        run(t);
        tensor_free(fill);
        EXPECT_EQ(gm.count, count) << room;
        EXPECT_EQ(gm.used, used) << room;
        const std::vector<double> after = kt::values(t);
        if (after == before)
            ++failed;
        else
            EXPECT_EQ(after, expected) << room;
        tensor_free(t);
    }
    EXPECT_GT(failed, 0);
}

}  // namespace pt

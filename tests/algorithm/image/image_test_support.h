// Shared fixture of the image-operation tests: a 4 MB arena behind the
// library's hooks, the log capture and the allocation hook that refuses the
// n-th request (both from the interface tests), tensors made from vectors,
// seeded images, and the allocation-failure walk with its arena check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "algorithm/core/tensor.h"
#include "tests/algorithm/api/api_test_support.h"

namespace imgtest {

class ImageTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kArena = 4u << 20;
    void SetUp() override {
        arena_.assign(kArena / 8, 0);
        mem_init(arena_.data(), kArena);
        algotest::lines().clear();
        log_set_callback(algotest::capture);
        log_set_level(0);
    }
    void TearDown() override {
        algotest::alloc_failer::remove();
        log_set_level(6);
        algo_log = nullptr;
    }

  private:
    std::vector<uint64_t> arena_;
};

// A [cols, rows] tensor of the given element type (of T's size) holding
// values, which must be rows x cols of them.
template <typename T>
tensor_t* make_image(int32_t type, uint32_t rows, uint32_t cols, const std::vector<T>& values) {
    EXPECT_EQ(values.size(), size_t{rows} * cols);
    tensor_t* t = tensor_create(type, 2, cols, rows);
    if (t != nullptr && values.size() == t->num)
        std::memcpy(t->data, values.data(), values.size() * sizeof(T));
    return t;
}

template <typename T>
std::vector<T> pixels_of(const tensor_t* t) {
    const T* p = static_cast<const T*>(t->data);
    return std::vector<T>(p, p + t->num);
}

// Seeded pixels in 0 .. limit - 1 from the raw generator output (no library
// distribution, so the same values everywhere).
template <typename T>
std::vector<T> random_pixels(size_t n, uint32_t limit, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(rng() % limit);
    return v;
}

// Runs op with request 1, 2, 3 ... refused until a run refuses nothing.
// After every refused run check() is called, and the arena must hold exactly
// the blocks and bytes it held before the run. Returns the number of refused
// runs.
inline int walk_alloc_failures(const std::function<void()>& op, const std::function<void()>& check) {
    int refused = 0;
    for (int n = 1; n < 200; ++n) {
        const uint32_t count = gm.count, used = gm.used;
        algotest::alloc_failer::install(n);
        op();
        const bool fired = algotest::alloc_failer::fired;
        algotest::alloc_failer::remove();
        if (!fired) break;
        ++refused;
        EXPECT_EQ(gm.count, count) << "request " << n;
        EXPECT_EQ(gm.used, used) << "request " << n;
        check();
    }
    return refused;
}

}  // namespace imgtest

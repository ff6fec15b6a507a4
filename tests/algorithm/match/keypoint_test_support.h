// Shared fixture of the keypoint tests: an arena of the library's own
// allocator over a test-owned buffer (optionally pre-filled), the profile of
// a sensor size applied to algo_param, the log capture and allocation hook of
// the interface tests, 16-bit image tensors, and a check that the arena holds
// no block (every buffer of a call released).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/sensor_profile.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "tests/algorithm/api/api_test_support.h"

namespace kptest {

using algotest::alloc_failer;

class KeypointTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kArena = 1u << 20;

    void SetUp() override { start(128, 80, 0x00); }
    void TearDown() override {
        alloc_failer::remove();
        log_set_level(6);
        algo_log = nullptr;
    }

    // Profile of rows x cols, an arena whose bytes are all `fill`, logging at
    // every level into the capture.
    void start(uint32_t rows, uint32_t cols, uint8_t fill) {
        algotest::lines().clear();
        arena_.assign(kArena / 8, 0);
        std::memset(arena_.data(), fill, kArena);
        mem_init(arena_.data(), kArena);
        ASSERT_EQ(select_sensor_profile(rows, cols), 0);
        log_set_callback(algotest::capture);
        log_set_level(0);
    }

    // A 16-bit image tensor in the arena holding `pixels` (rows x cols).
    tensor_t* image(const std::vector<uint16_t>& pixels, uint32_t rows, uint32_t cols) {
        tensor_t* t = tensor_create(ELEM_USHORT, 2, cols, rows);
        EXPECT_NE(t, nullptr);
        if (t != nullptr) std::memcpy(t->data, pixels.data(), pixels.size() * 2);
        return t;
    }

    // The arena's table as it stands: a call that releases everything leaves
    // the same blocks and used count behind.
    struct arena_mark {
        uint32_t count = gm.count, used = gm.used;
        bool same() const { return gm.count == count && gm.used == used; }
    };

  private:
    std::vector<uint64_t> arena_;
};

// A flat image of `base` with Gaussian blobs of height `height` (negative:
// pits) and deviation 2 at the given (x, y) centres.
struct blob_t {
    int x, y;
};
inline std::vector<uint16_t> blobs(uint32_t rows, uint32_t cols, const std::vector<blob_t>& at,
                                   int height = 20000, int base = 25000) {
    std::vector<uint16_t> v(size_t{rows} * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            double sum = base;
            for (const blob_t& b : at) {
                const double dx = double(c) - b.x, dy = double(r) - b.y;
                sum += height * std::exp(-(dx * dx + dy * dy) / 8.0);
            }
            v[size_t{r} * cols + c] = static_cast<uint16_t>(sum);
        }
    return v;
}

}  // namespace kptest

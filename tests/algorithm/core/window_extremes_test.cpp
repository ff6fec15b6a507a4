// Sliding-window extremes against a brute-force window scan over random rows
// with many ties, plus the fixtures of the fast and the rescanning paths.
#include <algorithm>
#include <random>
#include <vector>

#include "algorithm/core/window_extremes.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

// Compares running_min and running_max with a direct scan of each window on random rows, then with
// short fixed rows. A window of radius r spans 2r + 1 elements, and the result is stored at the
// index of its left end, so the last 2r outputs must stay untouched.
class WindowTest : public CoreTest {};

// The fill of -99 lies outside the test values and reveals slots f did not write. The tensors are
// views, so dst survives their release.
std::vector<float> run(void (*f)(tensor_t*, const tensor_t*, uint32_t), const std::vector<float>& in,
                       uint32_t r) {
    std::vector<float> src = in, dst(in.size(), -99.0f);
    tensor_t* s = tensor_wrap(src.data(), ELEM_FLOAT, 1, uint32_t(src.size()));
    tensor_t* d = tensor_wrap(dst.data(), ELEM_FLOAT, 1, uint32_t(dst.size()));
    f(d, s, r);
    tensor_free(d);
    tensor_free(s);
    return dst;
}

TEST_F(WindowTest, MatchesBruteForce) {
    std::mt19937 rng(11);
    for (uint32_t r : {0u, 1u, 2u, 5u}) {
        for (int round = 0; round < 20; ++round) {
            // At least one full window: for r = 2, n runs from 5 to 34.
            const size_t n = 2 * r + 1 + rng() % 30;
            std::vector<float> in(n);
            // Only the seven values -3 to 3, so ties are frequent.
            for (float& v : in) v = float(int(rng() % 7) - 3);
            const std::vector<float> mins = run(running_min, in, r), maxs = run(running_max, in, r);
            for (size_t j = 0; j + 2 * r < n; ++j) {
                EXPECT_EQ(mins[j], *std::min_element(in.begin() + j, in.begin() + j + 2 * r + 1))
                    << r << " " << j;
                EXPECT_EQ(maxs[j], *std::max_element(in.begin() + j, in.begin() + j + 2 * r + 1))
                    << r << " " << j;
            }
            for (size_t j = n - 2 * r; j < n; ++j) EXPECT_EQ(mins[j], -99.0f);  // only n - 2r outputs
        }
    }
}

TEST_F(WindowTest, Fixtures) {
    const std::vector<float> up = {1, 2, 3, 4, 5, 6}, down = {6, 5, 4, 3, 2, 1};
    // Radius 1 gives windows of three, and a rising row has its minimum at the left end each time.
    EXPECT_EQ(run(running_min, up, 1), (std::vector<float>{1, 2, 3, 4, -99, -99}));
    EXPECT_EQ(run(running_min, down, 1), (std::vector<float>{4, 3, 2, 1, -99, -99}));
    EXPECT_EQ(run(running_max, up, 0), up);
    EXPECT_EQ(run(running_max, {3, 9, 1}, 1), (std::vector<float>{9, -99, -99}));
    EXPECT_EQ(run(running_min, {3, 9}, 1), (std::vector<float>{-99, -99}));  // shorter than a window
}

}  // namespace

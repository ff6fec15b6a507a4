// Helpers of the filter tests: deterministic pseudo-random images and an
// allocation-failure walk for status-returning filters that also checks that
// a refused run left the destination as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace xrtest {

// rows * cols values in 0..maxValue from a fixed linear congruential sequence.
template <typename T>
std::vector<T> RandomImage(int64_t count, uint32_t seed, uint32_t maxValue) {
    std::vector<T> v(static_cast<size_t>(count));
    uint32_t s = seed * 2654435761u + 1u;
    for (auto& e : v) {
        s = s * 1664525u + 1013904223u;
        e = static_cast<T>((s >> 8) % (maxValue + 1u));
    }
    return v;
}

// Walks every allocation of run() (which returns the status and writes dst):
// each refused run must return one of the failure codes and leave dst equal to
// its sentinel content; the full run must return 0. Returns the allocation count.
template <typename T, typename Run>
int WalkStatusFailures(std::vector<T>& dst, T sentinel, Run run, std::initializer_list<int> failureCodes) {
    return WalkAllocFailures(
        [&]() {
            std::fill(dst.begin(), dst.end(), sentinel);
            return run();
        },
        [&](int r) {
            bool known = false;
            for (int c : failureCodes) known = known || r == c;
            bool untouched = true;
            for (const T& e : dst) untouched = untouched && e == sentinel;
            EXPECT_TRUE(untouched) << "destination written although the call failed";
            return known;
        },
        [](int) {});
}

}  // namespace xrtest

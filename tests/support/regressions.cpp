// The regression inputs (see regressions.h).
#include "tests/support/regressions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

// Builds paths under FP_REGRESSION_DIR and reads whole files from there in binary mode.
std::string RegressionPath(const std::string& relative) {
    return std::string(FP_REGRESSION_DIR) + "/" + relative;
}

std::string RegressionBytes(const std::string& relative) {
    std::ifstream in(RegressionPath(relative), std::ios::binary);
    // EXPECT_TRUE records the failure without returning, so the read below still runs.
    EXPECT_TRUE(in.good()) << "missing regression input " << relative;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The match decision on its threshold: a probability exactly equal to the
// threshold is a match (p >= threshold). The cases were found by a search
// over a plain reference of the similarity and the logistic score: bit images
// set on the raster runs of pixels [1, 1 + ka) and [1, 1 + kb) under the
// identity give a similarity s, and for a pair count n the area A makes the
// probability round to the threshold itself; A + 1 falls just below it.
#include <gtest/gtest.h>

#include <cstring>

#include "algorithm/match/match_template.h"
#include "tests/algorithm/match/match_test_support.h"

namespace {

using matchtest::MatchTest;

using DecisionThresholdTest = MatchTest;

constexpr float kIdentity[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};

// Pixels 1 .. k (raster order, least significant bit first) set.
void set_run(jigsaw_t* j, int k) {
    uint8_t* b = jigsaw_binary(j);
    std::memset(b, 0, static_cast<size_t>(algo_param.binary_size));
    for (int i = 1; i <= k; ++i) b[i / 8] = static_cast<uint8_t>(b[i / 8] | (1u << (i % 8)));
}

TEST_F(DecisionThresholdTest, ProbabilityExactlyAtTheThresholdIsAMatch) {
    struct case_t {
        uint32_t rows, cols;
        bool fixed;
        float threshold;
        int ka, kb, pairs, area;
        float s;  // the similarity of the two runs, from the reference
    } const cases[] = {
        {128, 80, true, 0.62f, 112, 128, 6, 6268, 0x1.deedd4p-1f},
        {80, 64, false, 0.2f, 152, 176, 8, 11556, 0x1.dbcd9p-1f},
    };
    for (const case_t& c : cases) {
        init(c.rows, c.cols);
        ASSERT_EQ(c.fixed ? 0.62f : algo_param.logistic_threshold, c.threshold);
        jigsaw_t* a = subtpl({});
        jigsaw_t* b = subtpl({});
        set_run(a, c.ka);
        set_run(b, c.kb);
        for (int step : {0, 1}) {
            float s = -9, p = -9;
            const int32_t ret = c.fixed
                                    ? match_decision_fixed(a, b, c.pairs, c.area + step, &s, &p, kIdentity)
                                    : match_decision(a, b, c.pairs, c.area + step, &s, &p, kIdentity);
            EXPECT_EQ(s, c.s) << c.rows;
            if (step == 0) {
                EXPECT_EQ(p, c.threshold) << c.rows;
                EXPECT_EQ(ret, 0) << c.rows;
            } else {
                EXPECT_LT(p, c.threshold) << c.rows;
                EXPECT_EQ(ret, -2) << c.rows;
            }
        }
    }
}

}  // namespace

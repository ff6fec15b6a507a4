// Shared fixture of the matching tests: the library initialised for one
// sensor size through ormel_algo_init with the test library's record (so
// records, stores and the arena are the real ones), hand-made keypoint records
// in arena sub-templates, and a check that a call left the arena as it found
// it. Keys (bit counts) of hand-made records are set apart from their
// descriptors where a test needs the window rule on its own.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/subtpl_record.h"
#include "algorithm/core/memory.h"
#include "algorithm/match/brisk_types.h"
#include "algorithm/match/feat_pair.h"
#include "tests/algorithm/api/api_test_support.h"

namespace matchtest {

using algotest::alloc_failer;

// One hand-made keypoint: position, signed orientation code, descriptor
// words and a key (-1: the descriptor's bit count).
struct kp_t {
    int x, y;
    int ori = 0;
    uint32_t desc[4] = {0, 0, 0, 0};
    int key = -1;
};

// A deterministic word stream.
struct lcg_t {
    uint64_t s;
    explicit lcg_t(uint64_t seed) : s(seed * 2862933555777941757ull + 3037000493ull) {}
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 32);
    }
};

inline int desc_bits() { return 32 * algo_param.desc_words; }

// Descriptor of b with `flips` distinct bits (0 .. bits-1, from the stream)
// inverted.
inline kp_t flipped(kp_t b, int flips, lcg_t& r) {
    std::vector<int> order(desc_bits());
    for (int i = 0; i < desc_bits(); ++i) order[i] = i;
    for (int i = 0; i < flips; ++i) {
        const int j = i + static_cast<int>(r.next() % uint32_t(desc_bits() - i));
        std::swap(order[i], order[j]);
        b.desc[order[i] / 32] ^= 1u << (order[i] % 32);
    }
    return b;
}

class MatchTest : public algotest::AlgoTest {
  protected:
    void SetUp() override {
        AlgoTest::SetUp();
        init(128, 80);
    }
    void TearDown() override {
        for (jigsaw_t* j : made_) free_jigsaw_t(j);
        made_.clear();
        AlgoTest::TearDown();
    }

    void init(uint32_t rows, uint32_t cols) {
        for (jigsaw_t* j : made_) free_jigsaw_t(j);
        made_.clear();
        ASSERT_EQ(ormel_algo_init(record(rows, cols)), 0);
    }

    // A sub-template in the arena holding group 0 (maxima) then group 1
    // (minima), records written as the profile lays them out.
    jigsaw_t* subtpl(const std::vector<kp_t>& g0, const std::vector<kp_t>& g1 = {}) {
        jigsaw_t* j = nullptr;
        EXPECT_EQ(init_jigsaw_t(&j, algo_param.feat_max_num), 0);
        if (j == nullptr) return nullptr;
        made_.push_back(j);
        uint8_t* f = jigsaw_features(j);
        size_t i = 0;
        for (const auto* g : {&g0, &g1})
            for (const kp_t& k : *g) write(f + i++ * algo_param.feat_record_size, k);
        j->feat_num_max = static_cast<uint8_t>(g0.size());
        j->feat_num_min = static_cast<uint8_t>(g1.size());
        return j;
    }

    static void write(uint8_t* r, const kp_t& k) {
        r[0] = static_cast<uint8_t>(k.x);
        r[1] = static_cast<uint8_t>(k.y);
        r[2] = static_cast<uint8_t>(static_cast<int8_t>(k.ori));
        int bits = 0;
        for (uint32_t w = 0; w < algo_param.desc_words; ++w) bits += std::popcount(k.desc[w]);
        r[3] = static_cast<uint8_t>(k.key >= 0 ? k.key : bits);
        std::memcpy(r + BRISK_FEAT_HEADER, k.desc, 4u * algo_param.desc_words);
    }

    // Blocks and used bytes of the arena as they stand.
    struct arena_mark {
        uint32_t count = gm.count, used = gm.used;
        bool same() const { return gm.count == count && gm.used == used; }
    };

  private:
    std::vector<jigsaw_t*> made_;
};

// Distinct random descriptors (pairwise far apart) for n keypoints.
inline std::vector<kp_t> random_points(int n, uint64_t seed, int rows = 128, int cols = 80) {
    lcg_t r(seed);
    std::vector<kp_t> v(n);
    for (kp_t& k : v) {
        k.x = 1 + static_cast<int>(r.next() % uint32_t(cols - 2));
        k.y = 1 + static_cast<int>(r.next() % uint32_t(rows - 2));
        k.ori = static_cast<int>(r.next() % 255u) - 127;
        for (uint32_t& w : k.desc) w = r.next();
    }
    return v;
}

}  // namespace matchtest

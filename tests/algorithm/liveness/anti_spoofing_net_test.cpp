// The anti-spoofing network: the cut and centring of resampled values, the
// input's scratch area, equal and NaN scores, the forward pass against the
// plain reference of as_reference.h with seeded random weights at both
// sensor sizes, other element types, refused inputs, and work tensors that
// cannot be created (every request refused in turn).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algorithm/core/tensor.h"
#include "algorithm/liveness/anti_spoofing_net.h"
#include "tests/algorithm/liveness/as_reference.h"

namespace {

using astest::ArenaTest;

// A float tensor [cols, rows, 1] holding values (rows x cols of them).
tensor_t* frame_tensor(uint32_t rows, uint32_t cols, const std::vector<float>& values) {
    tensor_t* t = tensor_create(ELEM_FLOAT, 3, cols, rows, 1u);
    if (t != nullptr) std::memcpy(t->data, values.data(), values.size() * sizeof(float));
    return t;
}

std::vector<float> floats_of(const tensor_t* t) {
    const float* p = static_cast<const float*>(t->data);
    return std::vector<float>(p, p + t->num);
}

std::vector<uint16_t> random_raw(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> raw(n);
    for (uint16_t& v : raw) v = static_cast<uint16_t>(rng() % 4096);
    return raw;
}

class AntiSpoofingNetTest : public ArenaTest {};

// A uniform frame resamples to itself; the level weights make score[1] the
// centred value and score[0] its negation, so the Part's values show exactly.
TEST_F(AntiSpoofingNetTest, ResampledValuesAreCutTowardZeroThenCentred) {
    struct {
        float level;
        float centred;
    } cases[] = {
        {254.7f, 0.98828125f},   // 254: (254 - 127.5) / 128
        {0.4f, -0.99609375f},    // 0
        {127.9f, -0.00390625f},  // 127, not 128
        {255.0f, 0.99609375f},
    };
    const as_weights_t w = astest::level_weights();
    for (const auto& c : cases) {
        const std::vector<float> values(128 * 80, c.level);
        tensor_t* t = frame_tensor(128, 80, values);
        ASSERT_NE(t, nullptr);
        float score[2] = {};
        int32_t live = -1;
        ASSERT_EQ(anti_spoofing_net_run(t, &w, &live, score), AS_NET_RAN);
        EXPECT_EQ(score[1], c.centred) << c.level;
        EXPECT_EQ(score[0], -c.centred) << c.level;
        EXPECT_EQ(live, c.centred > 0.0f ? 1 : 0) << c.level;
        // Only the first 1600 elements serve as scratch.
        const std::vector<float> after = floats_of(t);
        EXPECT_EQ(std::vector<float>(after.begin() + 1600, after.end()),
                  std::vector<float>(values.begin() + 1600, values.end()));
        EXPECT_NE(std::vector<float>(after.begin(), after.begin() + 1600),
                  std::vector<float>(values.begin(), values.begin() + 1600));
        tensor_free(t);
    }
}

TEST_F(AntiSpoofingNetTest, ScoresAreLoggedAtVerboseLevel) {
    const as_weights_t w = astest::level_weights();
    tensor_t* t = frame_tensor(128, 80, std::vector<float>(128 * 80, 254.7f));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(anti_spoofing_net(t, w), 1);
    char expected[96];
    std::snprintf(expected, sizeof expected, "-V-: anti-spoofing score: [ %f , %f ]", -0.98828125,
                  0.98828125);
    EXPECT_TRUE(algotest::logged(expected)) << expected;
    tensor_free(t);
}

// Equal scores (the all-zero placeholder among them) and scores that do not
// compare are the imitation class.
TEST_F(AntiSpoofingNetTest, EqualOrNanScoresGiveZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        float bias0, bias1;
        int32_t live;
    } cases[] = {{0, 0, 0}, {0.5f, 0.5f, 0}, {0, nan, 0}, {nan, 0, 0}, {0, 1e-30f, 1}, {1e-30f, 0, 0}};
    for (const auto& c : cases) {
        as_weights_t w;
        std::memset(&w, 0, sizeof w);
        w.fc_bias[0] = c.bias0;
        w.fc_bias[1] = c.bias1;
        tensor_t* t = frame_tensor(80, 64, astest::transformed_raw(random_raw(80 * 64, 3), false));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(anti_spoofing_net(t, w), c.live) << c.bias0 << " " << c.bias1;
        tensor_free(t);
    }
}

// The pass against the plain reference: both sensor sizes, seeded random
// weights and frames, scores identical to the bit.
TEST_F(AntiSpoofingNetTest, MatchesThePlainReferenceBitForBit) {
    struct {
        uint32_t rows, cols;
        bool profile_128x80;
    } sizes[] = {{128, 80, true}, {80, 64, false}};
    for (const auto& s : sizes) {
        int live_count = 0;
        constexpr int kSeeds = 16;
        for (int seed = 1; seed <= kSeeds; ++seed) {
            const as_weights_t w = astest::random_weights(static_cast<uint32_t>(seed * 7 + s.rows));
            const std::vector<float> frame = astest::transformed_raw(
                random_raw(size_t{s.rows} * s.cols, static_cast<uint32_t>(seed)), s.profile_128x80);
            float expected[2];
            const int32_t expected_class = astest::reference_net(frame, s.rows, s.cols, w, expected);
            tensor_t* t = frame_tensor(s.rows, s.cols, frame);
            ASSERT_NE(t, nullptr);
            float score[2] = {};
            int32_t live = -1;
            ASSERT_EQ(anti_spoofing_net_run(t, &w, &live, score), AS_NET_RAN);
            EXPECT_EQ(std::bit_cast<uint32_t>(score[0]), std::bit_cast<uint32_t>(expected[0]))
                << s.rows << " seed " << seed << ": " << score[0] << " vs " << expected[0];
            EXPECT_EQ(std::bit_cast<uint32_t>(score[1]), std::bit_cast<uint32_t>(expected[1]))
                << s.rows << " seed " << seed << ": " << score[1] << " vs " << expected[1];
            EXPECT_EQ(live, expected_class);
            live_count += live;
            tensor_free(t);
        }
        // Both classes occur, so equal classes say something.
        EXPECT_GT(live_count, 0) << s.rows;
        EXPECT_LT(live_count, kSeeds) << s.rows;
    }
}

// A frame of another element type is converted to float first and scores as
// the float frame does.
TEST_F(AntiSpoofingNetTest, OtherElementTypesAreConvertedFirst) {
    const as_weights_t w = astest::random_weights(11);
    std::vector<uint8_t> bytes(64 * 48);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37) % 251);
    tensor_t* t = tensor_create(ELEM_UCHAR, 2, 64u, 48u);
    ASSERT_NE(t, nullptr);
    std::memcpy(t->data, bytes.data(), bytes.size());
    float score[2];
    int32_t live = -1;
    ASSERT_EQ(anti_spoofing_net_run(t, &w, &live, score), AS_NET_RAN);
    EXPECT_EQ(t->type, ELEM_FLOAT);
    std::vector<float> frame(bytes.begin(), bytes.end());
    float expected[2];
    EXPECT_EQ(live, astest::reference_net(frame, 48, 64, w, expected));
    EXPECT_EQ(std::bit_cast<uint32_t>(score[0]), std::bit_cast<uint32_t>(expected[0]));
    EXPECT_EQ(std::bit_cast<uint32_t>(score[1]), std::bit_cast<uint32_t>(expected[1]));
    tensor_free(t);
}

// Inputs that would be written past their end, or that have no conversion,
// are refused with both work tensors released and nothing written.
TEST_F(AntiSpoofingNetTest, RefusedInputsWriteNothing) {
    const as_weights_t w = astest::level_weights();
    const uint32_t count = gm.count, used = gm.used;
    int32_t live = -1;
    EXPECT_EQ(anti_spoofing_net_run(nullptr, &w, &live, nullptr), AS_NET_REFUSED);
    EXPECT_EQ(live, 0);
    tensor_t* ok = frame_tensor(40, 40, std::vector<float>(1600, 200.0f));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(anti_spoofing_net_run(ok, nullptr, &live, nullptr), AS_NET_REFUSED);
    EXPECT_EQ(floats_of(ok), std::vector<float>(1600, 200.0f));
    tensor_free(ok);
    struct {
        int32_t type;
        uint32_t cols, rows;
    } cases[] = {{ELEM_FLOAT, 40, 39}, {ELEM_FLOAT, 1599, 1}, {ELEM_UCHAR, 39, 40}, {ELEM_PTR, 40, 40}};
    for (const auto& c : cases) {
        tensor_t* t = tensor_create(c.type, 3, c.cols, c.rows, 1u);
        ASSERT_NE(t, nullptr);
        std::memset(t->data, 0x41, t->volume);
        const std::vector<uint8_t> before(static_cast<uint8_t*>(t->data),
                                          static_cast<uint8_t*>(t->data) + t->volume);
        const uint32_t count_with_input = gm.count, used_with_input = gm.used;
        float score[2] = {7, 7};
        live = -1;
        EXPECT_EQ(anti_spoofing_net_run(t, &w, &live, score), AS_NET_REFUSED) << c.type;
        EXPECT_EQ(live, 0);
        EXPECT_EQ(score[0], 7.0f);
        if (c.type == ELEM_FLOAT) {
            EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(t->data),
                                           static_cast<uint8_t*>(t->data) + t->volume),
                      before);
            EXPECT_EQ(gm.count, count_with_input);
            EXPECT_EQ(gm.used, used_with_input);
        }
        EXPECT_EQ(anti_spoofing_net(t, w), 0);
        tensor_free(t);
    }
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
}

// Runs op with request 1, 2, 3 ... refused until a run refuses nothing;
// after each refused run the arena holds what it held before and check()
// runs. Returns the number of refused runs.
int walk_alloc_failures(const std::function<void()>& op, const std::function<void()>& check) {
    int refused = 0;
    for (int n = 1; n < 100; ++n) {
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

TEST_F(AntiSpoofingNetTest, MissingWorkTensorsReportNoMemoryAndReleaseEverything) {
    const as_weights_t w = astest::level_weights();
    const std::vector<float> values(128 * 80, 254.7f);
    tensor_t* t = frame_tensor(128, 80, values);
    ASSERT_NE(t, nullptr);
    as_net_status_t status = AS_NET_RAN;
    int32_t live = -1;
    float score[2] = {7, 7};
    const int refused = walk_alloc_failures(
        [&] {
            live = -1;
            status = anti_spoofing_net_run(t, &w, &live, score);
        },
        [&] {
            EXPECT_EQ(status, AS_NET_NO_MEMORY);
            EXPECT_EQ(live, 0);
            EXPECT_EQ(score[0], 7.0f);
            EXPECT_EQ(floats_of(t), values);
        });
    EXPECT_GE(refused, 2);  // at least one request of each work tensor
    EXPECT_EQ(status, AS_NET_RAN);
    EXPECT_EQ(live, 1);
    // The plain form gives 0 then, the imitation class.
    tensor_t* fresh = frame_tensor(128, 80, values);
    algotest::alloc_failer::install(1);
    EXPECT_EQ(anti_spoofing_net(fresh, w), 0);
    algotest::alloc_failer::remove();
    EXPECT_EQ(floats_of(fresh), values);
    tensor_free(fresh);

    // A run takes exactly the two work tensors: as many requests as creating
    // them, none for reshapes or conversions of the float input.
    algotest::alloc_failer::install(0);
    tensor_t* a = tensor_create(ELEM_FLOAT, 3, 40u, 40u, 4u);
    tensor_t* b = tensor_create(ELEM_FLOAT, 3, 20u, 20u, 16u);
    const int creating = algotest::alloc_failer::calls;
    tensor_free(b);
    tensor_free(a);
    tensor_t* again = frame_tensor(128, 80, values);
    algotest::alloc_failer::install(0);
    EXPECT_EQ(anti_spoofing_net(again, w), 1);
    EXPECT_EQ(algotest::alloc_failer::calls, creating);
    algotest::alloc_failer::remove();
    tensor_free(again);
    tensor_free(t);
}

// An 8-bit frame needs new data for its conversion: when that is refused the
// frame stays 8-bit and is refused like a missing one.
TEST_F(AntiSpoofingNetTest, FailedConversionIsRefused) {
    const as_weights_t w = astest::level_weights();
    tensor_t* t = tensor_create(ELEM_UCHAR, 2, 40u, 40u);
    ASSERT_NE(t, nullptr);
    std::memset(t->data, 200, 1600);
    as_net_status_t status = AS_NET_RAN;
    std::vector<as_net_status_t> seen;
    walk_alloc_failures([&] { status = anti_spoofing_net_run(t, &w, nullptr, nullptr); },
                        [&] {
                            seen.push_back(status);
                            EXPECT_EQ(t->type, ELEM_UCHAR);
                            EXPECT_EQ(static_cast<uint8_t*>(t->data)[1599], 200);
                        });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), AS_NET_REFUSED);  // the conversion is the last request
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], AS_NET_NO_MEMORY) << i;
    EXPECT_EQ(status, AS_NET_RAN);
    EXPECT_EQ(t->type, ELEM_FLOAT);
    tensor_free(t);
}

}  // namespace

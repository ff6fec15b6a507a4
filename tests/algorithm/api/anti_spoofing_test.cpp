// ormel_algo_anti_spoofing: the whole road from raw_buf with weights designed
// so that the class follows the frame's level, the signed 16-bit reading of
// the raw values, clamped frames reaching the network as constants, seeded
// random weights against the plain reference of both profiles, repeated
// calls, the shipped placeholder weights, and the three causes of -1 (no
// successful init or no profile, no raw frame, memory refused at each request).
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/as_weight_file.h"
#include "algorithm/api/sensor_profile.h"
#include "tests/algorithm/api/api_test_support.h"
#include "tests/algorithm/liveness/as_reference.h"

namespace {

using algotest::AlgoTest;

struct profile_case_t {
    uint32_t rows, cols;
    sensor_profile_id_t id;
    const char* name;
};
const profile_case_t kProfiles[] = {{128, 80, SENSOR_PROFILE_128X80, "profile_128x80"},
                                    {80, 64, SENSOR_PROFILE_80X64, "profile_80x64"}};

class AntiSpoofingTest : public AlgoTest {
  protected:
    void TearDown() override {
        ormel_algo_set_data_dir(nullptr);
        for (const std::string& d : dirs_) std::filesystem::remove_all(d);
        AlgoTest::TearDown();
    }

    // Writes w as the profile's weight file into a fresh folder (weights are
    // read once per folder) and initialises the library from it.
    void init_with(const as_weights_t& w, const profile_case_t& p) {
        const std::string dir = (std::filesystem::temp_directory_path() /
                                 ("algo_as_" + std::to_string(::getpid()) + "_" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                  std::to_string(dirs_.size())))
                                    .string();
        std::filesystem::create_directories(dir);
        dirs_.push_back(dir);
        ASSERT_EQ(
            as_weight_file_write((dir + "/" + sensor_profile_weight_file(p.id)).c_str(), p.name, &w, false),
            0);
        ASSERT_EQ(ormel_algo_set_data_dir(dir.c_str()), 0);
        ASSERT_EQ(ormel_algo_init(record(p.rows, p.cols)), 0);
        ASSERT_EQ(sensor_profile_weights_state(p.id), AS_WEIGHTS_TRAINED);
    }

    void fill_raw(const profile_case_t& p, const std::vector<uint16_t>& values) {
        ASSERT_EQ(values.size(), size_t{p.rows} * p.cols);
        std::memcpy(raw(), values.data(), values.size() * sizeof(uint16_t));
    }
    void fill_raw(const profile_case_t& p, uint16_t value) {
        fill_raw(p, std::vector<uint16_t>(size_t{p.rows} * p.cols, value));
    }

    static std::string finger_type() { return g_verify_info->finger_type; }
    static void set_finger_type(const char* text) {
        std::snprintf(g_verify_info->finger_type, sizeof g_verify_info->finger_type, "%s", text);
    }
    static std::string score_line(double s0, double s1) {
        char text[96];
        std::snprintf(text, sizeof text, "-V-: anti-spoofing score: [ %f , %f ]", s0, s1);
        return text;
    }

  private:
    std::vector<std::string> dirs_;
};

std::vector<uint16_t> random_raw(size_t n, uint32_t lo, uint32_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> raw(n);
    for (uint16_t& v : raw) v = static_cast<uint16_t>(lo + rng() % (hi - lo + 1));
    return raw;
}

// Level weights: a bright frame (raw near 500) is the live class, a dark one
// (raw near 3500) is not. Raw values are negated in 16 bits and read as
// signed: 65535 reads as +1 and clamps to the bright end, 32768 as -32768
// and clamps to the dark end.
TEST_F(AntiSpoofingTest, ClassFollowsTheFrameLevelFromRawBuf) {
    struct {
        uint16_t raw;
        int32_t result;
        const char* type;
    } frames[] = {{500, 0, "real"},   {3500, -2, "fake"},  {0, 0, "real"},
                  {65535, 0, "real"}, {32768, -2, "fake"}, {4095, -2, "fake"}};
    for (const profile_case_t& p : kProfiles) {
        init_with(astest::level_weights(), p);
        for (const auto& f : frames) {
            fill_raw(p, f.raw);
            algotest::lines().clear();
            set_finger_type("none");
            EXPECT_EQ(ormel_algo_anti_spoofing(), f.result) << p.name << " raw " << f.raw;
            EXPECT_EQ(finger_type(), f.type) << p.name << " raw " << f.raw;
            EXPECT_TRUE(algotest::logged("-D-: Anti-Spoofing finish. ret = " + std::to_string(f.result)));
            EXPECT_EQ(algotest::count_logged("-> ormel_algo_anti_spoofing ["), 1);
            EXPECT_EQ(algotest::count_logged("<- ormel_algo_anti_spoofing ["), 1);
        }
    }
}

// 128 x 80: every raw value below 500 clamps to 255 and every one above 3500
// to 0, so the network sees a constant plane and the level weights score
// exactly -+(127.5 / 128) whatever the values were.
TEST_F(AntiSpoofingTest, ClampedFramesReachTheNetworkAsConstants) {
    const profile_case_t& p = kProfiles[0];
    init_with(astest::level_weights(), p);
    const double v = 127.5 / 128.0;
    fill_raw(p, random_raw(128 * 80, 0, 499, 1));
    algotest::lines().clear();
    EXPECT_EQ(ormel_algo_anti_spoofing(), 0);
    EXPECT_TRUE(algotest::logged(score_line(-v, v)));
    fill_raw(p, random_raw(128 * 80, 3501, 4095, 2));
    algotest::lines().clear();
    EXPECT_EQ(ormel_algo_anti_spoofing(), -2);
    EXPECT_TRUE(algotest::logged(score_line(v, -v)));
}

// Seeded random weights and frames of both profiles against the plain
// reference (its own negation, transform and pass): the same result, and the
// same logged scores.
TEST_F(AntiSpoofingTest, RandomWeightsGiveTheReferenceResult) {
    for (const profile_case_t& p : kProfiles) {
        int live = 0;
        constexpr int kSeeds = 8;
        for (int seed = 1; seed <= kSeeds; ++seed) {
            const as_weights_t w = astest::random_weights(static_cast<uint32_t>(100 + seed * 3 + p.rows));
            init_with(w, p);
            const std::vector<uint16_t> frame =
                random_raw(size_t{p.rows} * p.cols, 0, 4095, static_cast<uint32_t>(seed));
            fill_raw(p, frame);
            float score[2];
            const int32_t expected = astest::reference_net(
                astest::transformed_raw(frame, p.id == SENSOR_PROFILE_128X80), p.rows, p.cols, w, score);
            algotest::lines().clear();
            EXPECT_EQ(ormel_algo_anti_spoofing(), expected == 1 ? 0 : -2) << p.name << " seed " << seed;
            EXPECT_EQ(finger_type(), expected == 1 ? "real" : "fake");
            EXPECT_TRUE(algotest::logged(score_line(score[0], score[1]))) << score_line(score[0], score[1]);
            live += expected;
        }
        EXPECT_GT(live, 0) << p.name;
        EXPECT_LT(live, kSeeds) << p.name;
    }
}

// No state passes between calls: a frame gives the same result and scores
// after another frame, and each call leaves the arena as it found it.
TEST_F(AntiSpoofingTest, SameFrameTwiceGivesTheSameResult) {
    const profile_case_t& p = kProfiles[1];
    init_with(astest::random_weights(5), p);
    const std::vector<uint16_t> first = random_raw(80 * 64, 0, 4095, 21),
                                other = random_raw(80 * 64, 0, 4095, 22);
    std::vector<int32_t> results;
    std::vector<std::string> scores;
    for (const auto* frame : {&first, &other, &first}) {
        fill_raw(p, *frame);
        const uint32_t count = gm.count, used = gm.used;
        algotest::lines().clear();
        results.push_back(ormel_algo_anti_spoofing());
        EXPECT_EQ(gm.count, count);
        EXPECT_EQ(gm.used, used);
        for (const algotest::line_t& l : algotest::lines())
            if (l.text.find("anti-spoofing score") != std::string::npos) scores.push_back(l.text);
    }
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(scores[0], scores[2]);
    EXPECT_NE(scores[0], scores[1]);
}

// The shipped files: both scores 0, every frame "fake"; the placeholder is
// what init reported, not a liveness result.
TEST_F(AntiSpoofingTest, PlaceholderWeightsGiveEqualScores) {
    ASSERT_EQ(ormel_algo_set_data_dir(nullptr), 0);
    for (const profile_case_t& p : kProfiles) {
        ASSERT_EQ(ormel_algo_init(record(p.rows, p.cols)), 0);
        ASSERT_EQ(sensor_profile_weights_state(p.id), AS_WEIGHTS_PLACEHOLDER);
        for (uint16_t level : {500, 3500}) {
            fill_raw(p, level);
            algotest::lines().clear();
            EXPECT_EQ(ormel_algo_anti_spoofing(), -2) << p.name;
            EXPECT_EQ(finger_type(), "fake");
            EXPECT_TRUE(algotest::logged(score_line(0.0, 0.0)));
        }
    }
}

TEST_F(AntiSpoofingTest, NoRawFrameIsAnErrorWithoutATensor) {
    init_with(astest::level_weights(), kProfiles[0]);
    fill_raw(kProfiles[0], 500);
    ASSERT_EQ(ormel_algo_set_buffers(nullptr, isp_buf, algo_buf), 0);
    set_finger_type("real");
    const uint32_t count = gm.count, used = gm.used;
    algotest::alloc_failer::install(0);  // counts the requests
    algotest::lines().clear();
    EXPECT_EQ(ormel_algo_anti_spoofing(), -1);
    EXPECT_EQ(algotest::alloc_failer::calls, 0);
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
    EXPECT_EQ(finger_type(), "fake");
    // No error line: the result and the finger type tell it.
    EXPECT_EQ(algotest::count_logged("-E-:"), 0);
    EXPECT_EQ(algotest::count_logged("Anti-Spoofing finish"), 0);
    EXPECT_EQ(algotest::count_logged("-> ormel_algo_anti_spoofing ["), 1);
    EXPECT_EQ(algotest::count_logged("<- ormel_algo_anti_spoofing ["), 1);
}

int transform_calls = 0, load_calls = 0;
void counting_transform(tensor_t*) { ++transform_calls; }
as_weights_t* counting_load(as_weights_t* w) {
    ++load_calls;
    return w;
}

// Before a successful init, or with no profile in the slots, nothing is
// called: -1 and "fake".
TEST_F(AntiSpoofingTest, WithoutASuccessfulInitOrProfileNothingIsCalled) {
    init_with(astest::level_weights(), kProfiles[0]);
    fill_raw(kProfiles[0], 500);
    ASSERT_EQ(ormel_algo_anti_spoofing(), 0);
    // A refused size keeps the old profile's slots, which do not fit it.
    ASSERT_EQ(ormel_algo_init(record(100, 100)), -3);
    as_transform = counting_transform;
    as_load_weights = counting_load;
    transform_calls = load_calls = 0;
    set_finger_type("real");
    const uint32_t count = gm.count, used = gm.used;
    algotest::lines().clear();
    EXPECT_EQ(ormel_algo_anti_spoofing(), -1);
    EXPECT_EQ(finger_type(), "fake");
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
    EXPECT_EQ(algotest::count_logged("-E-:"), 0);  // no error line
    // Ready, but a slot empty (as at process start).
    init_with(astest::level_weights(), kProfiles[0]);
    as_transform = nullptr;
    as_load_weights = counting_load;
    set_finger_type("real");
    EXPECT_EQ(ormel_algo_anti_spoofing(), -1);
    EXPECT_EQ(finger_type(), "fake");
    as_transform = counting_transform;
    as_load_weights = nullptr;
    EXPECT_EQ(ormel_algo_anti_spoofing(), -1);
    EXPECT_EQ(transform_calls, 0);
    EXPECT_EQ(load_calls, 0);
    // The next init applies the profile again.
    ASSERT_EQ(ormel_algo_init(record(128, 80)), 0);
    EXPECT_EQ(as_transform, &profile_128x80_as_transform);
}

// Every request refused in turn (the frame tensor, then the network's work
// tensors): -1, "fake", the arena as it was; the frame gives its verdict once
// nothing is refused.
TEST_F(AntiSpoofingTest, RefusedMemoryIsAnErrorNotAVerdict) {
    init_with(astest::level_weights(), kProfiles[0]);
    fill_raw(kProfiles[0], 500);
    int refused = 0;
    int32_t result = 0;
    for (int n = 1; n < 100; ++n) {
        const uint32_t count = gm.count, used = gm.used;
        set_finger_type("real");
        algotest::lines().clear();
        algotest::alloc_failer::install(n);
        result = ormel_algo_anti_spoofing();
        const bool fired = algotest::alloc_failer::fired;
        algotest::alloc_failer::remove();
        if (!fired) break;
        ++refused;
        EXPECT_EQ(result, -1) << "request " << n;
        EXPECT_EQ(finger_type(), "fake") << "request " << n;
        EXPECT_EQ(gm.count, count) << "request " << n;
        EXPECT_EQ(gm.used, used) << "request " << n;
        EXPECT_EQ(algotest::count_logged("Anti-Spoofing finish"), 0) << "request " << n;
    }
    EXPECT_GE(refused, 3);  // the frame tensor and both work tensors
    EXPECT_EQ(result, 0);
    EXPECT_EQ(finger_type(), "real");
}

}  // namespace

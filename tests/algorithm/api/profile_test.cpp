// Sensor profiles: the parameters each writes, the refusal of other sizes,
// the descriptor pair tables, the anti-spoofing input transform, and the
// weight files (the shipped placeholders, a trained file, refused files).
#include <unistd.h>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "algorithm/api/as_weight_file.h"
#include "algorithm/api/sensor_profile.h"
#include "algorithm/core/tensor.h"
#include "algorithm/match/brisk_pairs.h"
#include "tests/algorithm/api/api_test_support.h"

namespace {

using algotest::AlgoTest;

// Fixture for tests that may need weight files on disk. A test that calls weight_dir() gets a
// folder, and TearDown removes it together with the data directory setting, so no later test loads
// weights from it.
class ProfileTest : public AlgoTest {
  protected:
    void TearDown() override {
        // The data directory is global to the process, so it goes back to the default before the
        // folder it may name is deleted.
        ormel_algo_set_data_dir(nullptr);
        // dir_ stays empty in tests that never asked for a folder, and then there is nothing to
        // delete.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        AlgoTest::TearDown();
    }
    // A fresh folder for weight files of a test.
    std::string weight_dir() {
        if (dir_.empty()) {
            // Process id and test name together keep apart test processes running at the same time
            // and tests within one process.
            dir_ = (std::filesystem::temp_directory_path() /
                    ("algo_weights_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                       .string();
            std::filesystem::create_directories(dir_);
        }
        return dir_;
    }

  private:
    std::string dir_;
};

// Compares floats by their exact bit pattern, so a constant off by one unit in the last place
// fails where a tolerance would hide it.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

TEST_F(ProfileTest, EachProfileWritesItsColumn) {
    // One row per profile. The bit patterns are 0.95f and 0.3f for 128x80, 0.92f and 0.2f for
    // 80x64. binary_size is one bit per pixel: 128 x 80 / 8 = 1280 and 80 x 64 / 8 = 640.
    struct {
        uint32_t height, width;
        uint32_t min_pairs_base, min_pairs_strict, fail_run_limit, min_pairs;
        uint32_t relation_strong_bits, logistic_bits;
        uint32_t desc_words, feat_limit, ori_radius, extrema_border, desc_min_similarity;
        float feat_scale;
        uint32_t record_size, binary_size;
        const uint8_t* pairs;
    } const cases[] = {
        {128, 80, 7, 10, 3, 7, 0x3F733333, 0x3E99999A, 4, 130, 11, 4, 79, 1.0f, 20, 1280, brisk_pairs_128},
        {80, 64, 3, 10, 5, 3, 0x3F6B851F, 0x3E4CCCCD, 3, 100, 14, 1, 40, 2.0f, 16, 640, brisk_pairs_96},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ormel_algo_init(record(c.height, c.width)), 0);
        const algo_param_t& a = algo_param;
        EXPECT_EQ(a.min_pairs_base, c.min_pairs_base);
        EXPECT_EQ(a.min_pairs_strict, c.min_pairs_strict);
        EXPECT_EQ(a.fail_run_limit, c.fail_run_limit);
        // This value and the next are the same in both profiles, so they are literals here and not
        // columns of the table.
        EXPECT_EQ(a.update_min_matches, 5u);
        EXPECT_EQ(a.similar_reject_limit, 4u);
        EXPECT_EQ(a.min_pairs, c.min_pairs);
        EXPECT_EQ(bits(a.relation_strong), c.relation_strong_bits);
        EXPECT_EQ(bits(a.logistic_threshold), c.logistic_bits);
        EXPECT_EQ(a.desc_words, c.desc_words);
        EXPECT_EQ(a.feat_candidate_limit, c.feat_limit);
        EXPECT_EQ(a.feat_max_num, c.feat_limit);
        EXPECT_EQ(a.ori_radius, c.ori_radius);
        EXPECT_EQ(a.feat_scale, c.feat_scale);
        EXPECT_EQ(a.extrema_border, c.extrema_border);
        EXPECT_EQ(a.desc_min_similarity, c.desc_min_similarity);
        EXPECT_EQ(a.feat_record_size, c.record_size);
        EXPECT_EQ(a.binary_size, static_cast<int32_t>(c.binary_size));
        EXPECT_EQ(a.desc_pair_table, c.pairs);
        // The size follows from two columns: 20 x 130 = 2600 bytes for 128x80 and 16 x 100 = 1600
        // for 80x64.
        EXPECT_EQ(feature_size, c.record_size * c.feat_limit);
        // Init defaults beside the profile.
        EXPECT_EQ(a.strong_pairs, 11);
        EXPECT_EQ(a.min_quality, 30);
        EXPECT_EQ(a.min_valid_area, 40);
        EXPECT_EQ(a.quality_gate, 0);  // from the record
        EXPECT_EQ(a.max_subtemplates, 12);
    }
}

TEST_F(ProfileTest, OtherSizesChangeNothing) {
    ASSERT_EQ(ormel_algo_init(record()), 0);
    // Snapshot taken after a successful init, so the loop can show that a refused size leaves the
    // selected profile fully in force.
    const algo_param_t before = algo_param;
    const as_transform_fn transform = as_transform;
    // Swapped height and width, a height of one profile with the width of the other, zero, and a
    // size that belongs to neither: both dimensions must match, in order.
    for (auto [h, w] : {std::pair{80u, 128u}, {64u, 80u}, {128u, 64u}, {0u, 0u}, {196u, 40u}}) {
        EXPECT_EQ(select_sensor_profile(h, w), -3) << h << "x" << w;
        // Comparing the whole struct catches a partial write to a field that no single check
        // names.
        EXPECT_EQ(std::memcmp(&before, &algo_param, sizeof before), 0) << h << "x" << w;
        EXPECT_EQ(as_transform, transform);
        EXPECT_EQ(current_sensor_profile(), SENSOR_PROFILE_128X80);
    }
}

TEST(BriskPairs, TablesAreOrderedPointPairsAndNinetySixIsASubsequence) {
    // The 32 pairs that the 96-pair table leaves out: 128 - 32 = 96. A listed pair that did not
    // occur in the large table would leave too many in kept and fail the size check.
    const std::vector<std::pair<int, int>> removed = {
        {0, 31},  {0, 41},  {1, 31},  {1, 36},  {3, 40},  {4, 31},  {4, 34},  {5, 13},
        {5, 31},  {6, 13},  {6, 22},  {7, 30},  {9, 13},  {9, 22},  {12, 23}, {12, 27},
        {13, 35}, {14, 22}, {14, 40}, {15, 36}, {15, 44}, {17, 27}, {18, 32}, {20, 25},
        {20, 41}, {22, 39}, {23, 38}, {25, 31}, {26, 37}, {29, 31}, {31, 36}, {32, 38}};
    std::set<std::pair<int, int>> seen;
    std::vector<std::pair<int, int>> kept;
    for (int b = 0; b < BRISK_PAIRS_128; ++b) {
        const std::pair<int, int> pr{brisk_pairs_128[2 * b], brisk_pairs_128[2 * b + 1]};
        // The smaller index comes first, so a pair cannot appear a second time in reversed order
        // and slip past the duplicate check.
        EXPECT_LT(pr.first, pr.second) << b;
        EXPECT_LT(pr.second, 45) << b;
        // insert reports false in second when the pair is already in the set.
        EXPECT_TRUE(seen.insert(pr).second) << b;
        bool dropped = false;
        for (const auto& r : removed) dropped = dropped || r == pr;
        // Survivors keep their table order, so the index-by-index comparison below proves a
        // subsequence and not merely the same set of pairs.
        if (!dropped) kept.push_back(pr);
    }
    // Must stop the test on failure, since the next loop indexes kept up to BRISK_PAIRS_96.
    ASSERT_EQ(kept.size(), size_t{BRISK_PAIRS_96});
    for (int b = 0; b < BRISK_PAIRS_96; ++b) {
        EXPECT_EQ(brisk_pairs_96[2 * b], kept[b].first) << b;
        EXPECT_EQ(brisk_pairs_96[2 * b + 1], kept[b].second) << b;
    }
    // First and last pairs as listed.
    EXPECT_EQ(brisk_pairs_128[0], 0);
    EXPECT_EQ(brisk_pairs_128[1], 5);
    EXPECT_EQ(brisk_pairs_128[254], 42);
    EXPECT_EQ(brisk_pairs_128[255], 43);
}

// The map is linear, falling and clamped at both ends. For 128x80, 3500 gives 0 and 500 gives 255,
// so 2000 gives (3500 - 2000) / 3000 x 255 = 127.5. For 80x64 the ends are 2500 and 200.
TEST_F(ProfileTest, InputTransformMapsTheRawRangeOntoGreyLevels) {
    struct {
        uint32_t height, width;
        float raw, expected;
    } const cases[] = {
        {128, 80, 3500, 0.0f}, {128, 80, 500, 255.0f},  {128, 80, 0, 255.0f},
        {128, 80, 4000, 0.0f}, {128, 80, 2000, 127.5f}, {80, 64, 2500, 0.0f},
        {80, 64, 200, 255.0f}, {80, 64, 0, 255.0f},     {80, 64, 3000, 0.0f},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ormel_algo_init(record(c.height, c.width)), 0);
        tensor_t* t = tensor_create(ELEM_FLOAT, 3, 4u, 2u, 1u);
        ASSERT_NE(t, nullptr);
        float* v = static_cast<float*>(t->data);
        for (uint32_t i = 0; i < t->num; ++i) v[i] = -c.raw;  // the frame arrives negated
        // Works in place through the function pointer that the init above selected, so each case
        // needs its own init first.
        as_transform(t);
        for (uint32_t i = 0; i < t->num; ++i)
            EXPECT_NEAR(v[i], c.expected, 0.02f) << c.height << "x" << c.width << " raw " << c.raw;
        tensor_free(t);
    }
}

TEST_F(ProfileTest, ShippedWeightsAreLabelledPlaceholders) {
    for (auto [h, w, p] :
         {std::tuple{128u, 80u, SENSOR_PROFILE_128X80}, std::tuple{80u, 64u, SENSOR_PROFILE_80X64}}) {
        algotest::lines().clear();
        ASSERT_EQ(ormel_algo_init(record(h, w)), 0);
        EXPECT_EQ(sensor_profile_weights_state(p), AS_WEIGHTS_PLACEHOLDER);
        as_weights_t first, second;
        // Two different fill patterns: a byte the loader failed to write would differ between the
        // structs and fail the memcmp.
        std::memset(&first, 0x7F, sizeof first);
        std::memset(&second, 0x11, sizeof second);
        EXPECT_EQ(as_load_weights(&first), &first);
        EXPECT_EQ(as_load_weights(&second), &second);
        EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
        // The file is also read directly, to check the placeholder flag stored in it as well as
        // the state the profile reports.
        const std::string path = std::string(as_weight_dir()) + "/" + sensor_profile_weight_file(p);
        bool placeholder = false;
        const char* why = nullptr;
        ASSERT_EQ(
            as_weight_file_read(path.c_str(), p == SENSOR_PROFILE_128X80 ? "profile_128x80" : "profile_80x64",
                                &first, &placeholder, &why),
            0)
            << why;
        EXPECT_TRUE(placeholder);
    }
}

// A trained file read once: the loader copies every float, a second init
// does not read or log again, another folder is read anew.
TEST_F(ProfileTest, TrainedFileIsReadOnceAndCopiedWhole) {
    as_weights_t w;
    // Views the weights as one flat run of AS_WEIGHT_COUNT floats, so the test can number them in
    // storage order.
    float* f = reinterpret_cast<float*>(&w);
    // Each float gets a different value, exact in binary, from -100 at index 0 to 452.5 at index
    // 1105, so a shifted or swapped block shows up.
    for (int i = 0; i < AS_WEIGHT_COUNT; ++i) f[i] = static_cast<float>(i) * 0.5f - 100.0f;
    const std::string dir = weight_dir();
    ASSERT_EQ(as_weight_file_write((dir + "/as_weights_80x64.bin").c_str(), "profile_80x64", &w, false), 0);
    // 1106 floats of 4 bytes make 4424, and the other 64 bytes bring the file to 4488.
    ASSERT_EQ(std::filesystem::file_size(dir + "/as_weights_80x64.bin"), uintmax_t{AS_WEIGHT_FILE_SIZE});
    // Passed with a trailing slash, which the loader has to accept.
    ASSERT_EQ(ormel_algo_set_data_dir((dir + "/").c_str()), 0);
    ASSERT_EQ(ormel_algo_init(record(80, 64)), 0);
    EXPECT_EQ(sensor_profile_weights_state(SENSOR_PROFILE_80X64), AS_WEIGHTS_TRAINED);
    as_weights_t got;
    std::memset(&got, 0, sizeof got);
    as_load_weights(&got);
    EXPECT_EQ(std::memcmp(&got, &w, sizeof w), 0);
    // Pins two positions in the layout: fc_bias starts at float 1072, and bn5_shift[15] is the
    // last one, 1105.
    EXPECT_EQ(got.fc_bias[0], 1072 * 0.5f - 100.0f);
    EXPECT_EQ(got.bn5_shift[15], 1105 * 0.5f - 100.0f);

    // Replaced on disk: the record already read stays.
    std::filesystem::remove(dir + "/as_weights_80x64.bin");
    // With the file gone, a second read would report the weights as missing, so a state that is
    // still trained proves that init did not read again.
    ASSERT_EQ(ormel_algo_init(record(80, 64)), 0);
    EXPECT_EQ(sensor_profile_weights_state(SENSOR_PROFILE_80X64), AS_WEIGHTS_TRAINED);

    // The placeholder of the other profile is logged once per read.
    ASSERT_EQ(ormel_algo_set_data_dir(nullptr), 0);
    // Cleared before both inits, so the count of 1 below covers the pair: the first reads and
    // logs, the second does neither.
    algotest::lines().clear();
    ASSERT_EQ(ormel_algo_init(record(80, 64)), 0);
    ASSERT_EQ(ormel_algo_init(record(80, 64)), 0);
    EXPECT_EQ(algotest::count_logged("anti-spoofing weights of profile_80x64 are placeholders"), 1);
    EXPECT_EQ(sensor_profile_weights_state(SENSOR_PROFILE_80X64), AS_WEIGHTS_PLACEHOLDER);
}

TEST_F(ProfileTest, RefusedFilesLeaveZeroWeights) {
    as_weights_t w;
    float* f = reinterpret_cast<float*>(&w);
    // Ones, so that any value leaking from a refused file differs from the zeros expected at the
    // end.
    for (int i = 0; i < AS_WEIGHT_COUNT; ++i) f[i] = 1.0f;
    const std::string dir = weight_dir();
    const std::string path = dir + "/as_weights_128x80.bin";
    ASSERT_EQ(as_weight_file_write(path.c_str(), "profile_128x80", &w, false), 0);
    // Bytes of a valid file, the base from which each case makes its damaged copy.
    std::vector<uint8_t> good(AS_WEIGHT_FILE_SIZE);
    {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(good.data(), 1, good.size(), in), good.size());
        std::fclose(in);
    }
    // A null damage means no file is written. Otherwise one property is broken: byte 0 is in the
    // magic, byte 8 in the version, byte 12 is the low byte of the count (1106 is 0x452, so 0x51
    // makes it 1105), and the profile name starts at 16. Its 15 copied bytes cover the longer name
    // "profile_128x80" with its terminator.
    struct {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        const char* reason;
    } const cases[] = {
        {"missing", nullptr, "cannot be opened"},
        {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }, "size is not 4488 bytes"},
        {"one byte long", [](std::vector<uint8_t>& b) { b.push_back(0); }, "size is not 4488 bytes"},
        {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "not a weight file"},
        {"version", [](std::vector<uint8_t>& b) { b[8] = 2; }, "unknown format version"},
        {"count", [](std::vector<uint8_t>& b) { b[12] = 0x51; }, "float count is not 1106"},
        {"profile", [](std::vector<uint8_t>& b) { std::memcpy(&b[16], "profile_80x64\0", 15); },
         "made for another profile"},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A folder of its own per case, so that each init reads.
        const std::string sub = dir + "/" + std::to_string(round++);
        std::filesystem::create_directories(sub);
        if (c.damage != nullptr) {
            // A fresh copy per case, so that damage does not add up and each reason stands alone.
            std::vector<uint8_t> bytes = good;
            c.damage(bytes);
            std::FILE* out = std::fopen((sub + "/as_weights_128x80.bin").c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        ASSERT_EQ(ormel_algo_set_data_dir(sub.c_str()), 0);
        algotest::lines().clear();
        // Refused weights do not fail the init: it returns 0, and the refusal shows only in the
        // state and the log.
        ASSERT_EQ(ormel_algo_init(record()), 0) << c.what;
        EXPECT_EQ(sensor_profile_weights_state(SENSOR_PROFILE_128X80), AS_WEIGHTS_MISSING) << c.what;
        EXPECT_EQ(algotest::count_logged(std::string("refused: ") + c.reason), 1) << c.what;
        as_weights_t got;
        // A nonzero fill, so the zeros found afterwards must have been written by the loader.
        std::memset(&got, 0x33, sizeof got);
        as_load_weights(&got);
        const as_weights_t zero{};
        EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0) << c.what;
    }
}

// The limit lies between 4095 characters, accepted, and 4096, refused. The folder need not exist
// when it is set. This test has no fixture, so its last call restores the default itself.
TEST(WeightDir, OverlongFolderIsRefused) {
    const std::string dir(4096, 'd');
    EXPECT_EQ(ormel_algo_set_data_dir(dir.c_str()), -1);
    EXPECT_EQ(ormel_algo_set_data_dir(dir.substr(0, 4095).c_str()), 0);
    EXPECT_EQ(ormel_algo_set_data_dir(nullptr), 0);
}

}  // namespace

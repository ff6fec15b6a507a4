// The stored-template fuzz target, run over its seed corpus in the ordinary
// test build: each seed must load (the fuzz target checks what a load must
// keep), and the target's properties hold for every seed and for no input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/tpl_data_fuzz.cpp"
#include "tests/sensorlib/features/xr_features_test_support.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
    return fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz" / "corpus" / "tpl_data";
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

TEST(TplDataFuzzSeeds, EverySeedRunsCleanAndTheCompleteOnesLoad) {
    xrtest::MatcherSettingsGuard guard;
    const int64_t live = XrSafeAllocLiveBlocks();
    std::vector<fs::path> seeds;
    for (const auto& entry : fs::directory_iterator(CorpusDir())) seeds.push_back(entry.path());
    ASSERT_GE(seeds.size(), 3u);
    for (const fs::path& seed : seeds) {
        const std::vector<uint8_t> bytes = ReadFile(seed);
        ASSERT_FALSE(bytes.empty()) << seed;
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << seed;
        // The entry brought the matcher up at its sensor size; the seeds other
        // than the truncated one are whole fingers of that size.
        const int32_t ret = XrIniAlgTplData(2, 'y', static_cast<uint32_t>(bytes.size()), bytes.data());
        if (seed.filename().string().find("truncated") == std::string::npos) {
            EXPECT_EQ(ret, 0) << seed;
        } else {
            EXPECT_NE(ret, 0) << seed;
        }
        XrClearEnrollTemplate(2);
    }
    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
    XrReleaseAlgorithm();
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

}  // namespace

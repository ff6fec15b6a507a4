// The replay of one fuzz target in the normal test suite: the target runs over
// every seed of corpus/<name>/ and every input of regressions/<name>/, and over
// the empty input. A target reports a broken property by aborting, so a
// failing input ends this program (ctest names it; the trace names the file).
// Built with the project's compiler, with the sanitizers in their build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in.good()) << file;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::fprintf(stderr, "replaying %s\n", file.string().c_str());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << file;
}

TEST(FuzzReplay, SeedsRunClean) {
    const std::vector<fs::path> seeds = InputsOf(fs::path(FP_FUZZ_DIR) / "corpus" / FP_FUZZ_NAME);
    EXPECT_FALSE(seeds.empty()) << "no seeds in corpus/" FP_FUZZ_NAME;
    for (const fs::path& file : seeds) Replay(file);
    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
}

TEST(FuzzReplay, RegressionInputsRunClean) {
    for (const fs::path& file : InputsOf(fs::path(FP_FUZZ_DIR) / "regressions" / FP_FUZZ_NAME)) Replay(file);
}

}  // namespace

// Allocation-failure walks of the enhancement functions not walked beside
// their behaviour: every refused allocation gives the function's failure
// result, and nothing leaks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/enhance/xr_bit_image.h"
#include "sensorlib/enhance/xr_column_stats.h"
#include "sensorlib/enhance/xr_contrast_texture.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;

// The walks share buffers, so their order matters: the forward transform fills spectrum before
// three later walks read it or its copy, and only the copy goes to the threshold step. The two -3
// or -2 style pairs accept either code because the failing allocation decides which one comes
// back.
TEST(XrEnhanceAllocWalks, StatusFunctions) {
    const int rows = 24, cols = 20;
    const Bytes img = enhtest::RandomBytes(cols, rows, 8);
    Bytes w = img;
    xrtest::WalkAllocFailures(
        [&] {
            // The filter gets no separate output buffer, so each attempt must start from img
            // again, not from what the last attempt left in w.
            w = img;
            return XrLocalWiener_u8(w.data(), rows, cols, 5, 10.0f);
        },
        [](int r) { return r == -2 || r == -3; }, [](int) {});
    // One complex value per pixel, 24 x 20 = 480, so the full spectrum is held.
    std::vector<ST_Complex> spectrum(img.size());
    ASSERT_EQ(XrDftForwardU8(img.data(), rows, cols, spectrum.data()), 0);
    auto copy = spectrum;
    xrtest::WalkAllocFailures([&] { return XrFreqMagnitudeThreshold(copy.data(), cols, rows, 0.5f); },
                              [](int r) { return r == -1; }, [](int) {});
    Bytes pic(img.size());
    xrtest::WalkAllocFailures([&] { return XrSpectrumImage(spectrum.data(), cols, rows, pic.data()); },
                              [](int r) { return r == -1; }, [](int) {});
    xrtest::WalkAllocFailures([&] { return XrFreqBorderFilter(img.data(), cols, rows, pic.data()); },
                              [](int r) { return r == -1 || r == -2; }, [](int) {});
    std::vector<ST_Complex> out(spectrum.size());
    // This call passes rows before cols, unlike the three walks above it.
    xrtest::WalkAllocFailures(
        [&] { return XrSpectrumLogCompress(spectrum.data(), rows, cols, out.data(), 0.5f); },
        [](int r) { return r == -2; }, [](int) {});
}

// The lambda has no status to hand back and returns a constant 0, so the check ignores it and
// compares w with img instead.
TEST(XrEnhanceAllocWalks, ColumnNormalizeLeavesTheImage) {
    const Bytes img = enhtest::RandomBytes(20, 24, 9);
    Bytes w = img;
    xrtest::WalkAllocFailures(
        [&] {
            w = img;
            XrColumnNormalize(w.data(), 24, 20);
            return 0;
        },
        [&](int) { return w == img; }, [](int) {});
}

TEST(XrEnhanceAllocWalks, ConvolutionAndDumps) {
    const Bytes px = enhtest::RandomBytes(20, 16, 10);
    XrImage* src = enhtest::ImageOf(px, 20, 16);
    // The weights sum to 1 (0.1 + 0.2 + 0.4 + 0.2 + 0.1).
    const float mask[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    const uint16_t size = 5;
    // Declared outside the walk so that the check can require a refused call to leave it null.
    XrImage* dst = nullptr;
    xrtest::LogCapture quiet;
    xrtest::WalkAllocFailures([&] { return XrGenConvImg(src, &size, mask, &dst); },
                              [&](int16_t r) { return r == -1 && dst == nullptr; },
                              [&](int16_t) { XrReleaseImage(&dst); });
    // The process id keeps test runs going on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("xr_walk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string folder = dir.string() + "/";
    xrtest::WalkAllocFailures([&] { return XrGenBinImgDump(src, folder.c_str(), "w"); },
                              [](int16_t r) { return r == -1; }, [](int16_t) {});
    xrtest::WalkAllocFailures([&] { return XrGenBinImgDump_v2(src, folder.c_str(), "w"); },
                              [](int16_t r) { return r == -2 || r == -3; }, [](int16_t) {});
    // Removed only after both dump walks, since they share the directory.
    std::filesystem::remove_all(dir);
    XrReleaseImage(&src);
}

}  // namespace

// Masked-pixel repair at its decisions: the cap of fifteen sizes tried, the
// strict `unmarked fraction above ratio` rule on a tie, and the iterative
// variant's countdown of an even size.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/enhance/xr_pixel_repair.h"

namespace {

using U32 = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

U32 IntegralOf(const Bytes& mask, int rows, int cols) {
    U32 S(mask.size());
    XrMaskIntegral(mask.data(), 255, rows, cols, S.data());
    return S;
}

TEST(XrRepairWindowSize, OnlyTheFirstFifteenSizesAreTried) {
    // All marked but the far corner: only a window reaching (39, 39) from
    // (0, 0) qualifies (ratio 0), here size 81.
    const int rows = 40, cols = 40;
    Bytes mask(rows * cols, 255);
    mask[rows * cols - 1] = 0;
    const U32 S = IntegralOf(mask, rows, cols);
    for (const int at : {14, 15}) {  // the 15th size, then the 16th
        U32 sizes(20, 3);
        sizes[at] = 81;
        EXPECT_EQ(XrRepairWindowSize(S.data(), sizes.data(), rows, cols, 0, 0, 0.0f), at == 14 ? 81u : 0u)
            << at;
    }
}

TEST(XrRepairWindowSize, AnUnmarkedFractionEqualToTheRatioDoesNotQualify) {
    // Corner (0, 0): the 3 x 3 window clips to 2 x 2 with 2 of 4 marked, an
    // unmarked part of exactly 0.5; the 5 x 5 window clips to 3 x 3 with 7 of
    // 9 unmarked, above it.
    const int rows = 6, cols = 6;
    Bytes mask(rows * cols, 0);
    mask[0] = mask[1] = 255;
    const U32 S = IntegralOf(mask, rows, cols);
    const U32 sizes = {3, 5, 0};
    EXPECT_EQ(XrRepairWindowSize(S.data(), sizes.data(), rows, cols, 0, 0, 0.5f), 5u);
    EXPECT_EQ(XrRepairWindowSize(S.data(), sizes.data(), rows, cols, 0, 0, 0.49f), 3u);
}

TEST(XrMaskedPixelRepairIterative, AnEvenSizeCountsDownWithoutARepair) {
    // One saturated pixel in a field of 100 with the single size 4: its W of 4
    // drops to 2 in the one pass (4 does not exceed 4, so no second pass) and
    // the pixel is not repaired; with size 5 it drops to 3, then is repaired.
    const int rows = 9, cols = 9, c = 4 * cols + 4;
    for (const uint32_t size : {4u, 5u}) {
        Bytes img(rows * cols, 100);
        img[c] = 255;
        const Bytes mask = img;
        U32 S(img.size()), W(img.size());
        const U32 sizes = {size, 0};
        XrMaskedPixelRepairIterative(img.data(), mask.data(), S.data(), W.data(), sizes.data(), rows, cols,
                                     255, 255, 0.5f);
        EXPECT_EQ(W[c], size == 4 ? 2u : 1u) << size;
        EXPECT_EQ(img[c], size == 4 ? 255 : 100) << size;
    }
}

}  // namespace

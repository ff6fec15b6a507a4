// Tests of the abnormal-image bounds: band starts every 10 rows, the column
// profile score above 6.0, and pixels up to 250 counted valid by the check.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/assess/xr_abnormal_image.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ValidMap(const Bytes& img) {
    Bytes v(img.size());
    for (size_t i = 0; i < img.size(); ++i) v[i] = img[i] <= 250 ? 1 : 0;
    return v;
}

TEST(XrAbnormalBounds, BandsStartEveryTenRowsFromTheTop) {
    // 40 x 80, every row valid (top 0, bottom 79): bands of 36 rows start at
    // 0, 10, 20, 30 and 40. A bright run of 36 rows at 206 on a ground of 0
    // has mean 206 when a band covers it exactly; a band one row off holds
    // 35 of its rows: 35 x 206 / 36 = 200.3, which is not above 200.
    const int cols = 40, rows = 80;
    const struct {
        int first;
        uint8_t want;
    } cases[] = {{10, 2}, {40, 2}, {11, 0}, {15, 0}, {9, 0}, {0, 2}};
    for (const auto& c : cases) {
        Bytes img(cols * rows, 0);
        for (int y = c.first; y < c.first + 36; ++y) {
            for (int x = 0; x < cols; ++x) img[static_cast<size_t>(y * cols + x)] = 206;
        }
        EXPECT_EQ(XrBrightBandCheck(img.data(), ValidMap(img).data(), rows, cols), c.want) << c.first;
    }
    // 77 rows (bottom 76): the last start is 30, a band may not start at
    // bottom - 36 = 40. The run at 40..75 is seen by the band at 30 with 26
    // of its rows: 26 x 206 / 36 = 148.
    Bytes low(cols * 77, 0);
    for (int y = 40; y < 76; ++y) {
        for (int x = 0; x < cols; ++x) low[static_cast<size_t>(y * cols + x)] = 206;
    }
    EXPECT_EQ(XrBrightBandCheck(low.data(), ValidMap(low).data(), 77, cols), 0);
    // A row whose only invalid edge pixel is the last but one does not count:
    // rows 30.. leave bottom at 29, too close to top 0 for a band.
    Bytes edge(cols * rows, 240);
    for (int y = 30; y < rows; ++y) edge[static_cast<size_t>(y * cols + cols - 2)] = 255;
    EXPECT_EQ(XrBrightBandCheck(edge.data(), ValidMap(edge).data(), rows, cols), 0);
}

TEST(XrAbnormalBounds, ColumnProfileScoreAbove6) {
    // Edge columns (0..3 and the last four) alternate 200 and 200 - d by row
    // over an even row count: variance d^2 / 4 truncated, deviation its root;
    // the centre is a flat 200 (deviation 1, left out). The score is the edge
    // deviation: d = 12 gives 6.0 (not above, and not counted), d = 13 gives
    // sqrt(42) = 6.48, abnormal. With the centre columns 17..23 alternating by
    // 14 (deviation 7, mean 193), edges of 26 (deviation 13) score exactly 6.0:
    // not above; edges of 28 score 7.
    const int cols = 40, rows = 100;
    const struct {
        int d, centre;
        uint8_t want;
    } cases[] = {{12, 0, 0}, {13, 0, 1}, {20, 0, 1}, {26, 14, 0}, {28, 14, 1}};
    for (const auto& c : cases) {
        Bytes img(cols * rows, 200);
        for (int y = 0; y < rows; ++y) {
            for (int x : {0, 1, 2, 3, cols - 4, cols - 3, cols - 2, cols - 1})
                img[static_cast<size_t>(y * cols + x)] = static_cast<uint8_t>(y % 2 ? 200 - c.d : 200);
            for (int x = 17; x <= 23; ++x)
                img[static_cast<size_t>(y * cols + x)] = static_cast<uint8_t>(y % 2 ? 200 - c.centre : 200);
        }
        EXPECT_EQ(XrColumnAbnormal(img.data(), ValidMap(img).data(), rows, cols), c.want)
            << c.d << " / " << c.centre;
    }
}

TEST(XrAbnormalBounds, CheckCountsPixelsUpTo250Valid) {
    const uint16_t model = g_sensorModelIndex;
    g_sensorModelIndex = 9;
    // A flat image: no column profile; bright bands only where rows are valid.
    const struct { uint8_t level, want; } cases[] = {{249, 2}, {250, 2}, {251, 0}};
    for (const auto& c : cases) {
        const Bytes img(40 * 60, c.level);
        EXPECT_EQ(XrAbnormalImgDetect(img.data(), 60, 40), c.want) << int(c.level);
    }
    g_sensorModelIndex = model;
}

}  // namespace

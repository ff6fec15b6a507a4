// Tests of the abnormal-image checks: the model-index rule, a column profile
// and bright bands built by hand (band means 200 and 201, valid bands of 36
// to 38 rows), widths the column tables and the band mean cannot serve,
// synthetic tall fingers (full and partial contact), the white-area bounds, statuses and lines, refused
// allocations, and the two settings accessors.
#include <gtest/gtest.h>

#include <vector>

#include "../imagecore/xr_test_support.h"
#include "sensorlib/assess/xr_abnormal_image.h"
#include "xr_assess_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class XrAbnormalImage : public testing::Test {
  protected:
    void SetUp() override {
        model_ = g_sensorModelIndex;
        flag_ = g_improveFeatureFlag;
        mode_ = g_sensor_infor.algo_mode;
    }
    void TearDown() override {
        g_sensorModelIndex = model_;
        g_improveFeatureFlag = flag_;
        g_sensor_infor.algo_mode = mode_;
    }
    uint16_t model_ = 0;
    uint8_t flag_ = 0, mode_ = 0;
};

// Edge columns (0..3 and the last four) alternate 100 / 200 by row (deviation
// 50), every other column is 200: a profile score of 50.
Bytes ColumnProfileImage(int cols, int rows) {
    Bytes img(cols * rows, 200);
    for (int y = 0; y < rows; ++y) {
        for (int x : {0, 1, 2, 3, cols - 4, cols - 3, cols - 2, cols - 1})
            img[y * cols + x] = y % 2 ? 100 : 200;
    }
    return img;
}

Bytes ValidMap(const Bytes& img) {
    Bytes v(img.size());
    for (size_t i = 0; i < img.size(); ++i) v[i] = img[i] <= 250 ? 1 : 0;
    return v;
}

TEST_F(XrAbnormalImage, OnlyModelIndices9And10AreChecked) {
    const int cols = 40, rows = 100;
    const Bytes profile = ColumnProfileImage(cols, rows);
    const Bytes bright(cols * rows, 240);
    const struct {
        uint16_t model;
        uint8_t profile, bright;
    } cases[] = {{9, 1, 2}, {10, 1, 2}, {12, 0, 0}, {2, 0, 0}, {8, 0, 0}, {11, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        g_sensorModelIndex = c.model;
        EXPECT_EQ(XrAbnormalImgDetect(profile.data(), rows, cols), c.profile) << c.model;
        EXPECT_EQ(XrAbnormalImgDetect(bright.data(), rows, cols), c.bright) << c.model;
    }
    // The column test alone, whatever the model.
    g_sensorModelIndex = 12;
    EXPECT_EQ(XrColumnAbnormal(profile.data(), ValidMap(profile).data(), rows, cols), 1);
    EXPECT_EQ(XrColumnAbnormal(bright.data(), ValidMap(bright).data(), rows, cols), 0);
}

TEST_F(XrAbnormalImage, BrightBandMeanAbove200) {
    const int cols = 40, rows = 60;
    const struct { uint8_t value, want; } cases[] = {{200, 0}, {201, 2}, {250, 2}, {120, 0}};
    for (const auto& c : cases) {
        Bytes img(cols * rows, c.value);
        EXPECT_EQ(XrBrightBandCheck(img.data(), ValidMap(img).data(), rows, cols), c.want) << int(c.value);
    }
    // Mean over columns 5 .. width - 6 only: bright margins do not count.
    Bytes img(cols * rows, 150);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (x < 5 || x > cols - 6) img[y * cols + x] = 250;
        }
    }
    EXPECT_EQ(XrBrightBandCheck(img.data(), ValidMap(img).data(), rows, cols), 0);
    // One bright band among dark rows: a band start every 10 rows finds it.
    Bytes band(cols * rows, 100);
    for (int y = 20; y < 56; ++y) {
        for (int x = 0; x < cols; ++x) band[y * cols + x] = 240;
    }
    EXPECT_EQ(XrBrightBandCheck(band.data(), ValidMap(band).data(), rows, cols), 2);
}

TEST_F(XrAbnormalImage, BrightBandNeedsMoreThan37ValidRows) {
    // Rows outside the valid band are 255 (invalid); the band is bright. Its
    // first and last rows are top and bottom: bands start below bottom - 36.
    const int cols = 30, rows = 80;
    const struct {
        int validRows;
        uint8_t want;
    } cases[] = {{36, 0}, {37, 0}, {38, 2}, {60, 2}};
    for (const auto& c : cases) {
        Bytes img(cols * rows, 255);
        for (int y = 10; y < 10 + c.validRows; ++y) {
            for (int x = 0; x < cols; ++x) img[y * cols + x] = 240;
        }
        EXPECT_EQ(XrBrightBandCheck(img.data(), ValidMap(img).data(), rows, cols), c.want) << c.validRows;
    }
    // A row counts only with its first two and last two pixels valid.
    Bytes img(cols * rows, 240);
    for (int y = 0; y < rows; ++y) img[y * cols + (y < 50 ? 1 : cols - 2)] = 255;
    EXPECT_EQ(XrBrightBandCheck(img.data(), ValidMap(img).data(), rows, cols), 0);
}

TEST_F(XrAbnormalImage, WidthsTheTablesOrTheBandCannotServeAreNormal) {
    g_sensorModelIndex = 9;
    for (const int cols : {1, 3, 4, 10, 101, 160}) {
        const int rows = 60;
        const Bytes img(cols * rows, 240);
        const Bytes valid = ValidMap(img);
        EXPECT_EQ(XrAbnormalImgDetect(img.data(), rows, cols), 0) << cols;
        EXPECT_EQ(XrColumnAbnormal(img.data(), valid.data(), rows, cols), 0) << cols;
        if (cols < 11) {
            EXPECT_EQ(XrBrightBandCheck(img.data(), valid.data(), rows, cols), 0) << cols;
        }
    }
    // Eleven columns leave one (column 5) for the band mean; 100 fit the tables.
    const Bytes eleven(11 * 60, 240);
    EXPECT_EQ(XrAbnormalImgDetect(eleven.data(), 60, 11), 2);
    const Bytes hundred = ColumnProfileImage(100, 60);
    EXPECT_EQ(XrAbnormalImgDetect(hundred.data(), 60, 100), 1);
    const Bytes wide(101 * 60, 240);
    EXPECT_EQ(XrBrightBandCheck(wide.data(), ValidMap(wide).data(), 60, 101), 2);
    EXPECT_EQ(XrAbnormalImgDetect(nullptr, 60, 40), 0);
    EXPECT_EQ(XrBrightBandCheck(nullptr, wide.data(), 60, 40), 0);
    EXPECT_EQ(XrColumnAbnormal(wide.data(), nullptr, 60, 40), 0);
    EXPECT_EQ(XrAbnormalImgDetect(wide.data(), 0, 40), 0);
}

TEST_F(XrAbnormalImage, TallSyntheticFingers) {
    // Fingers in full contact are normal; finger 3 touches only 81 % of the
    // 40 x 196 sensor, and the stretch it leaves bare is a bright band.
    const struct {
        uint16_t model;
        int finger;
        uint8_t want;
    } cases[] = {{9, 1, 0}, {9, 2, 0}, {9, 5, 0}, {9, 3, 2}, {10, 1, 0}, {10, 2, 0}, {10, 5, 0}};
    for (const auto& c : cases) {
        g_sensorModelIndex = c.model;
        const assesstest::SensorSize s =
            c.model == 9 ? assesstest::SensorSize{40, 196} : assesstest::SensorSize{36, 176};
        const Bytes img = assesstest::Finger(s.cols, s.rows, c.finger);
        EXPECT_EQ(XrAbnormalImgDetect(img.data(), s.rows, s.cols), c.want)
            << c.model << " finger " << c.finger;
    }
}

TEST_F(XrAbnormalImage, RefusedValidMapCountsAsNormal) {
    g_sensorModelIndex = 10;
    const Bytes bright(36 * 176, 240);
    xrtest::WalkAllocFailures([&] { return XrAbnormalImgDetect(bright.data(), 176, 36); },
                              [](uint8_t r) { return r == 0; }, [](uint8_t) {});
}

TEST_F(XrAbnormalImage, WhiteAreaCounts201To249) {
    const int cols = 50, rows = 40;  // 2000 pixels; the block has 200
    const struct { uint8_t value, want; } cases[] = {{200, 0}, {201, 10}, {230, 10}, {249, 10}, {250, 0}};
    for (const auto& c : cases) {
        Bytes img(cols * rows, 120);
        for (int y = 5; y < 15; ++y) {
            for (int x = 10; x < 30; ++x) img[y * cols + x] = c.value;
        }
        uint8_t area = 77;
        xrtest::LogCapture log;
        EXPECT_EQ(XrGetWhiteAbnormal(img.data(), cols, rows, 0, 0, &area), 0);
        EXPECT_EQ(area, c.want) << int(c.value);
        EXPECT_TRUE(log.Has("brenvolta-lib:XrGetWhiteAbnormal...white area = " + std::to_string(c.want) +
                            ", ret = 0\n"));
    }
    // Regions of 100 pixels or fewer do not count.
    Bytes img(cols * rows, 120);
    for (int y = 5; y < 15; ++y) {
        for (int x = 10; x < 20; ++x) img[y * cols + x] = 220;
    }
    uint8_t area = 77;
    EXPECT_EQ(XrGetWhiteAbnormal(img.data(), cols, rows, 3, 4, &area), 0);
    EXPECT_EQ(area, 0);
}

TEST_F(XrAbnormalImage, WhiteAreaStatusesAndLines) {
    Bytes img(20 * 30, 220);
    uint8_t area = 9;
    xrtest::LogCapture log;
    EXPECT_EQ(XrGetWhiteAbnormal(nullptr, 20, 30, 0, 0, &area), -1);
    EXPECT_EQ(XrGetWhiteAbnormal(img.data(), 20, 30, 0, 0, nullptr), -1);
    EXPECT_EQ(XrGetWhiteAbnormal(img.data(), 0, 30, 0, 0, &area), -1);
    EXPECT_EQ(XrGetWhiteAbnormal(img.data(), 20, 0, 0, 0, &area), -1);
    EXPECT_EQ(area, 9);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetWhiteAbnormal...input err, ret = -1\n"));
    std::vector<int> seen;
    xrtest::WalkAllocFailures(
        [&] {
            area = 9;
            const int r = XrGetWhiteAbnormal(img.data(), 20, 30, 0, 0, &area);
            seen.push_back(r);
            return r;
        },
        [&](int r) { return (r == -2 || r == -3) && area == 0; }, [](int) {});
    EXPECT_EQ(area, 100);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetWhiteAbnormal...malloc err, ret = -2\n"));
    EXPECT_TRUE(log.Has(
        "brenvolta-lib:XrGetWhiteAbnormal...XrGetConnectedArea_v6_getWhiteAbnormal() = -2, ret = -3\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGetWhiteAbnormal...white area = 0, ret = -3\n"));
}

TEST_F(XrAbnormalImage, SettingsAccessors) {
    XrSetColumnNormalizeSkip(1);
    EXPECT_EQ(g_improveFeatureFlag, 1);
    XrSetColumnNormalizeSkip(0);
    EXPECT_EQ(g_improveFeatureFlag, 0);
    const struct {
        uint8_t mode;
        bool want;
    } modes[] = {{4, true}, {0, false}, {1, false}, {3, false}, {5, false}};
    for (const auto& m : modes) {
        g_sensor_infor.algo_mode = m.mode;
        EXPECT_EQ(XrIsAlgoMode4(), m.want) << int(m.mode);
    }
}

}  // namespace

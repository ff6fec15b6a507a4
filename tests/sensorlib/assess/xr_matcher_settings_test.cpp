// Matcher settings: feature limits, detector thresholds, model index and the
// overlap ratio of a transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

// The members copy the globals when the guard is constructed, so it has to be declared before the
// first setter call. The destructor writes the copies back, also when a failed ASSERT leaves the
// test early.
struct SettingsGuard {
    xrtest::MatcherSettingsGuard matcher;
    XrAlgInfor alg = gAlgInfor;
    uint16_t maxFeature = gMaxFeatureNum;
    uint8_t valid = g_validBitRef, bad = g_badPixBitRef;
    ~SettingsGuard() {
        gAlgInfor = alg;
        gMaxFeatureNum = maxFeature;
        g_validBitRef = valid;
        g_badPixBitRef = bad;
    }
};

// Reads the globals without setting anything first, so it holds only while tests that ran earlier
// in the same process have put their settings back.
TEST(XrMatcherSettings, LoadTimeValues) {
    EXPECT_EQ(gAlgInfor.intvls, 3u);
    EXPECT_EQ(gAlgInfor.curvThr, 15);
    EXPECT_EQ(gAlgInfor.sigma, 1.6f);
    EXPECT_EQ(gAlgInfor.contrThr, 0.02f);
    EXPECT_EQ(gMaxFeatureNum, 160);
    EXPECT_EQ(g_sensor_infor.max_feature_num, 160);
    EXPECT_EQ(g_sensorModelIndex, 2);
}

TEST(XrSetMaxFeatureNum, TheDetectorKeepsAtMost300TheMatcherCopyTakesAny) {
    SettingsGuard guard;
    xrtest::LogCapture log;
    XrSetMaxFeatureNum(300);
    EXPECT_EQ(gMaxFeatureNum, 300);
    EXPECT_EQ(g_sensor_infor.max_feature_num, 300);
    // Has to be checked before the call with 301, which logs this very message.
    EXPECT_FALSE(log.Has("too large"));
    XrSetMaxFeatureNum(301);
    EXPECT_EQ(gMaxFeatureNum, 300);
    EXPECT_EQ(g_sensor_infor.max_feature_num, 301);
    EXPECT_TRUE(log.Has("brenvolta-lib:The maximum feature num of setting is too large!\n"));
}

TEST(XrSetFeatureThreshold, TakesEachValueOnlyInsideItsOpenRange) {
    struct Case {
        int32_t curv;
        float contr;
        int32_t expectCurv;
        float expectContr;
    } cases[] = {
        {10, 0.2f, 15, 0.02f},       // both bounds are excluded
        {11, 0.0011f, 11, 0.0011f},  // both taken
        {-5, 0.05f, 15, 0.05f},      // negative reads as 2^32 - 5
        {29, 0.001f, 29, 0.02f},    {30, 0.1999f, 15, 0.1999f}, {INT32_MIN, -1.0f, 15, 0.02f},
    };
    for (const Case& c : cases) {
        // A guard per case restores the load-time 15 and 0.02 after each one, so finding those
        // values afterwards means that the argument was refused.
        SettingsGuard guard;
        XrSetFeatureThreshold(c.curv, c.contr);
        EXPECT_EQ(gAlgInfor.curvThr, c.expectCurv) << c.curv;
        EXPECT_EQ(gAlgInfor.contrThr, c.expectContr) << c.contr;
    }
}

TEST(XrSetSensorModelIndex, AcceptsTheThirteenModelsOnly) {
    SettingsGuard guard;
    xrtest::LogCapture log;
    XrSetSensorModelIndex(12);
    EXPECT_EQ(g_sensorModelIndex, 12);
    XrSetSensorModelIndex(13);
    EXPECT_EQ(g_sensorModelIndex, 12);
    EXPECT_TRUE(log.Has("brenvolta-lib:There is no such chip!!\n"));
    XrSetSensorModelIndex(0);
    EXPECT_EQ(g_sensorModelIndex, 0);
}

// 7 is neither 0 nor 1, so it tells a setter that reduces its argument to a flag from one that
// stores it as given.
TEST(XrDetectorSwitches, ValidFlagIsABooleanBadPixelIsStored) {
    SettingsGuard guard;
    XrSetValidFlgEn(7);
    EXPECT_EQ(g_validBitRef, 1);
    XrSetValidFlgEn(0);
    EXPECT_EQ(g_validBitRef, 0);
    XrSetBadPixValidBitRefEn(7);
    EXPECT_EQ(g_badPixBitRef, 7);
}

// Reference: every grid position mapped with the same f32 additions.
float ReferenceOverlap(const float* H, int rows, int cols) {
    int count = 0;
    // Grid position (0, 0) maps to the translation (H[2], H[5]). One column to the right adds
    // (H[0], H[3]), one row down adds (H[1], H[4]).
    float rx = H[2], ry = H[5];
    for (int r = 0; r < rows; ++r) {
        float x = rx, y = ry;
        for (int c = 0; c < cols; ++c) {
            if (x >= 0.0f && x < static_cast<float>(cols) && y >= 0.0f && y < static_cast<float>(rows))
                ++count;
            x += H[0];
            y += H[3];
        }
        // Each row starts from its own running origin, not from where the last row ended, so the
        // rounding gathered along the columns is not carried into the next row. Computing H[0] * c
        // + H[1] * r + H[2] instead could round differently and move a position across a bound.
        rx += H[1];
        ry += H[4];
    }
    return static_cast<float>(count) / static_cast<float>(rows * cols);
}

TEST(XrGetOverlapRatio, CountsTheGridPositionsMappedIntoTheImage) {
    const float identity[10] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrGetOverlapRatio(identity, 96, 96), 1.0f);
    // Shifted by 40 of 80 columns: columns 0..39 land on 40..79 and count, columns 40..79 land on
    // 80..119 and do not, which gives 0.5.
    const float half[10] = {1, 0, 40, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrGetOverlapRatio(half, 64, 80), 0.5f);
    // y = r - 64 runs from -64 to -1 over the 64 rows, so no position counts.
    const float outside[10] = {1, 0, 0, 0, 1, -64, 0, 0, 1, 0};
    EXPECT_EQ(XrGetOverlapRatio(outside, 64, 80), 0.0f);
    // Off-by-one at the far edge: x = cols - 0.5 lies inside, x = cols does not.
    const float edge[10] = {1, 0, 0.5f, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrGetOverlapRatio(edge, 10, 10), 1.0f);
    // Only column 9 lands on x = 10, so 90 of the 100 positions count.
    const float edge1[10] = {1, 0, 1.0f, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(XrGetOverlapRatio(edge1, 10, 10), 0.9f);
    const float edgeY[10] = {1, 0, 0, 0, 1, 1.0f, 0, 0, 1, 0};  // the last row lands on y = rows
    EXPECT_EQ(XrGetOverlapRatio(edgeY, 10, 10), 0.9f);
    // Rotations give fractional coordinates, and the exact comparison needs the same order of
    // additions on both sides. The 40 x 160 grid would expose swapped rows and columns.
    for (float a : {0.1f, 0.5f, -0.7f, 1.3f}) {
        const float c = std::cos(a), s = std::sin(a);
        const float H[10] = {c, -s, 12.5f, s, c, -7.25f, 0, 0, 1, a};
        EXPECT_EQ(XrGetOverlapRatio(H, 96, 96), ReferenceOverlap(H, 96, 96)) << a;
        EXPECT_EQ(XrGetOverlapRatio(H, 40, 160), ReferenceOverlap(H, 40, 160)) << a;
    }
    // Refused input gives -1, which cannot be mistaken for the 0 of a transform without overlap.
    EXPECT_EQ(XrGetOverlapRatio(nullptr, 96, 96), -1.0f);
    EXPECT_EQ(XrGetOverlapRatio(identity, 0, 96), -1.0f);
}

// XrSpaFilter sets the SPA filter to the configured size, radius 5 and weight 0
// (the level stays) and runs its core: the same bytes as the core run by hand
// with those settings, and the settings stay set afterwards.
TEST(XrSpaFilter, RunsTheCoreAtTheConfiguredSizeWithRadiusFiveAndWeightZero) {
    xrtest::MatcherSettingsGuard guard;
    const uint16_t savedRows = gSpaRows, savedCols = gSpaCols, savedRadius = gSpaRadius;
    const uint16_t savedLevel = gSpaLevel;
    const float savedWeight = gSpaWeight;
    g_sensor_infor.sensor_rows = 36;
    g_sensor_infor.sensor_cols = 50;
    std::vector<uint8_t> image(36 * 50);
    uint32_t seed = 12345;
    for (auto& p : image) {
        seed = seed * 1103515245u + 12345u;
        p = static_cast<uint8_t>(seed >> 24);
    }
    // The core filters in place, so the copy is taken while the image is still unfiltered.
    std::vector<uint8_t> expected = image;
    gSpaLevel = 17;
    // The size setter takes the columns first: 50 columns, 36 rows.
    XrSpaSetSize(50, 36);
    XrSpaSetRadius(5);
    XrSpaSetWeight(0.0f);
    ASSERT_EQ(XrSpaFilterCore(expected.data()), 1);

    // Different settings go in between the two runs. Without them XrSpaFilter could pass by merely
    // using what the run by hand left behind.
    XrSpaSetSize(80, 64);
    XrSpaSetRadius(2);
    XrSpaSetWeight(0.75f);
    EXPECT_EQ(XrSpaFilter(image.data()), 0);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(gSpaRows, 36);
    EXPECT_EQ(gSpaCols, 50);
    EXPECT_EQ(gSpaRadius, 5);
    EXPECT_EQ(gSpaWeight, 0.0f);
    EXPECT_EQ(gSpaLevel, 17);

    // The core refuses a radius of 5 on a 4-row image; a null image or an
    // unusable configured size is refused before anything is set.
    g_sensor_infor.sensor_rows = 4;
    std::vector<uint8_t> small(4 * 50, 100);
    EXPECT_EQ(XrSpaFilter(small.data()), -1);
    EXPECT_EQ(XrSpaFilter(nullptr), -1);
    g_sensor_infor.sensor_rows = 0;
    // 9 is a marker: if it survives the call, the size was refused before being stored. In the
    // one-row and one-column cases below, the stored size turning to 1 shows the opposite.
    gSpaRows = 9;
    EXPECT_EQ(XrSpaFilter(small.data()), -1);
    EXPECT_EQ(gSpaRows, 9);
    // One row or one column is a usable size: it is set, and the core refuses it.
    g_sensor_infor.sensor_rows = 1;
    EXPECT_EQ(XrSpaFilter(small.data()), -1);
    EXPECT_EQ(gSpaRows, 1);
    g_sensor_infor.sensor_rows = 4;
    g_sensor_infor.sensor_cols = 1;
    gSpaCols = 9;
    EXPECT_EQ(XrSpaFilter(small.data()), -1);
    EXPECT_EQ(gSpaCols, 1);

    gSpaRows = savedRows;
    gSpaCols = savedCols;
    gSpaRadius = savedRadius;
    gSpaLevel = savedLevel;
    gSpaWeight = savedWeight;
}

// The entries nothing calls: four byte clearers, two zeros, two forwarders
// that give their callee's result, an allocation and its release.
TEST(XrMatcherSettings, EntriesWithoutCallers) {
    for (auto clear : {XrClearSettingByte1, XrClearSettingByte2, XrClearSettingByte3, XrClearSettingByte4}) {
        // The bytes on both sides show that exactly one byte is cleared.
        uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
        clear(&bytes[1]);
        EXPECT_EQ(bytes[0], 0xAA);
        EXPECT_EQ(bytes[1], 0);
        EXPECT_EQ(bytes[2], 0xCC);
        clear(nullptr);  // ignored
    }
    EXPECT_EQ(XrSettingsReturnZero1(), 0);
    EXPECT_EQ(XrSettingsReturnZero2(), 0);

    const uint16_t rows = 20, cols = 16;
    std::vector<uint8_t> img(rows * cols);
    uint32_t seed = 3;
    for (auto& p : img) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (uint8_t code : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        // The outputs start with different fills, so a pixel that neither call writes would make
        // them differ.
        std::vector<uint8_t> a(img.size(), 0), b(img.size(), 1);
        ASSERT_EQ(XrFilterDispatch(img.data(), rows, cols, code, a.data()), 0);
        ASSERT_EQ(XrSettingsFilterDispatch(img.data(), rows, cols, code, b.data()), 0);
        EXPECT_EQ(a, b) << +code;
    }
    EXPECT_EQ(XrSettingsFilterDispatch(nullptr, rows, cols, 1, img.data()), -1);
    EXPECT_EQ(XrSettingsIsNoiseImage(img.data(), rows, cols), XrIsNoiseImage(img.data(), rows, cols));
    const std::vector<uint8_t> flat(img.size(), 128);
    EXPECT_EQ(XrSettingsIsNoiseImage(flat.data(), rows, cols), 0);
    EXPECT_EQ(XrSettingsIsNoiseImage(nullptr, rows, cols), -1);

    // Blocks are counted relative to this value, so allocations still live from elsewhere do not
    // matter.
    const int64_t live = XrSafeAllocLiveBlocks();
    auto* block = static_cast<uint8_t*>(XrSettingsAlloc(40));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(block[i], 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live + 1);
    XrSettingsFree(block);
    XrSettingsFree(nullptr);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

}  // namespace

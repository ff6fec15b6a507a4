// Small flow services: both stretches (expected pixels worked out by hand),
// the sub-template count and the SPI work-buffer copy.
#include "sensorlib/flows/ormel_flow_services.h"

#include "sensorlib/features/xr_template.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

TEST(ContrastStretch, ClipCountsSetTheEndsAndValuesBetweenMapLinearly) {
    // One row, N = 4, clip 0.25 gives counts of 1: dark end 11, bright end 39,
    // scale 255 / 28.
    const uint8_t src[4] = {10, 20, 30, 40};
    uint8_t dst[4] = {};
    ASSERT_EQ(ormel_ImageContrastStretch(src, 4, 1, 0, 0, dst, 0.25f, 0.25f), 0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 81);   // 9 x 9.107
    EXPECT_EQ(dst[2], 173);  // 19 x 9.107
    EXPECT_EQ(dst[3], 255);
    // Clip counts 0: ends 0 and 255, every pixel stays.
    ASSERT_EQ(ormel_ImageContrastStretch(src, 4, 1, 0, 0, dst, 0.0f, 0.0f), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(src, src + 4));
}

TEST(ContrastStretch, BorderIsPaintedWithHalfTheBrightEnd) {
    // 6 x 4, x = y = 1: window rows 1..2, columns 1..4; ends 0 and 255, border 127.
    std::vector<uint8_t> src(24, 200);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 4; ++c) src[r * 6 + c] = static_cast<uint8_t>(10 * (r * 6 + c));
    std::vector<uint8_t> dst(24, 0);
    ASSERT_EQ(ormel_ImageContrastStretch(src.data(), 6, 4, 1, 1, dst.data(), 0.0f, 0.0f), 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) {
            const bool window = r >= 1 && r <= 2 && c >= 1 && c <= 4;
            EXPECT_EQ(dst[r * 6 + c], window ? src[r * 6 + c] : 127) << r << "," << c;
        }
}

TEST(ContrastStretch, CountsHoldAboveSixtyFiveThousandPixels) {
    // 256 x 256 of 200: counts 65 of 65536; dark end 201, bright end 199, so
    // every pixel is at most the dark end. 16-bit counts would wrap to 0,
    // find no end and turn the image white.
    std::vector<uint8_t> img(256 * 256, 200);
    ASSERT_EQ(ormel_ImageContrastStretch(img.data(), 256, 256, 0, 0, img.data(), 0.001f, 0.001f), 0);
    EXPECT_EQ(img, std::vector<uint8_t>(img.size(), 0));
}

TEST(MinMaxStretch, WindowEndsMapToZeroAnd255) {
    // 5 x 5, b = 1: window 10..90 (ends 10 and 90, scale 3.1875); the border
    // (255 in src) takes no part and becomes 45.
    std::vector<uint8_t> src(25, 255);
    for (int i = 0; i < 9; ++i) src[(1 + i / 3) * 5 + 1 + i % 3] = static_cast<uint8_t>(10 * (i + 1));
    std::vector<uint8_t> dst(25, 0);
    ASSERT_EQ(ormel_ImageMinMaxStretch(src.data(), 5, 5, 1, dst.data()), 0);
    const uint8_t expected[9] = {0, 31, 63, 95, 127, 159, 191, 223, 255};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(dst[(1 + i / 3) * 5 + 1 + i % 3], expected[i]) << i;
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(dst[r * 5], 45);
        EXPECT_EQ(dst[r * 5 + 4], 45);
        EXPECT_EQ(dst[r], 45);
        EXPECT_EQ(dst[20 + r], 45);
    }
}

TEST(MinMaxStretch, UniformWindowBecomesZeroInPlaceAndApart) {
    std::vector<uint8_t> img(16, 77);
    std::vector<uint8_t> out(16, 1);
    ASSERT_EQ(ormel_ImageMinMaxStretch(img.data(), 4, 4, 0, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0));
    ASSERT_EQ(ormel_ImageMinMaxStretch(img.data(), 4, 4, 0, img.data()), 0);
    EXPECT_EQ(img, std::vector<uint8_t>(16, 0));
}

TEST(Stretches, BordersThatLeaveNoWindowAndBadInputsAreRefused) {
    std::vector<uint8_t> img(24, 5);
    std::vector<uint8_t> dst(24, 9);
    struct Case {
        int16_t cols, rows, x, y;
    };
    for (const Case& k :
         {Case{6, 4, 0, 2}, Case{6, 4, 3, 0}, Case{6, 4, -1, 0}, Case{0, 4, 0, 0}, Case{6, -1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << k.cols << "x" << k.rows << " border " << k.x << "," << k.y);
        EXPECT_EQ(
            ormel_ImageContrastStretch(img.data(), k.cols, k.rows, k.x, k.y, dst.data(), 0.001f, 0.001f), -1);
    }
    EXPECT_EQ(ormel_ImageContrastStretch(nullptr, 6, 4, 0, 0, dst.data(), 0, 0), -1);
    EXPECT_EQ(ormel_ImageContrastStretch(img.data(), 6, 4, 0, 0, nullptr, 0, 0), -1);
    EXPECT_EQ(ormel_ImageMinMaxStretch(img.data(), 6, 4, 2, dst.data()), -1) << "2b = rows";
    EXPECT_EQ(ormel_ImageMinMaxStretch(img.data(), 4, 6, 2, dst.data()), -1) << "2b = cols";
    EXPECT_EQ(ormel_ImageMinMaxStretch(nullptr, 6, 4, 0, dst.data()), -1);
    EXPECT_EQ(dst, std::vector<uint8_t>(24, 9));
}

using ServicesTest = FlowTest;

TEST_F(ServicesTest, SubTemplateCountOfAFinger) {
    EXPECT_EQ(ormel_GetCurrentSubtemplatesNum(0), 0) << "no records";
    Start(80, 64);
    gEnrolledTemplate[1]->currentSubtemplatesNum = 3;
    EXPECT_EQ(ormel_GetCurrentSubtemplatesNum(1), 3);
    EXPECT_EQ(ormel_GetCurrentSubtemplatesNum(5), 0);
    gEnrolledTemplate[1]->currentSubtemplatesNum = 0;
}

TEST_F(ServicesTest, SpiWorkBufferCopyIsBounded) {
    uint8_t out[16] = {};
    EXPECT_EQ(ormel_CopySpiWorkBuf(out, 16), -1) << "no instance";
    Start(80, 64);
    ASSERT_NE(g_spiInstance, nullptr);
    for (int i = 0; i < 16; ++i) g_spiInstance->frameBuf3[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(ormel_CopySpiWorkBuf(out, 16), 0);
    EXPECT_EQ(out[15], 16);
    std::vector<uint8_t> big(25601);
    EXPECT_EQ(ormel_CopySpiWorkBuf(big.data(), 25601), -1);
    EXPECT_EQ(ormel_CopySpiWorkBuf(big.data(), 25600), 0);
    EXPECT_EQ(ormel_CopySpiWorkBuf(nullptr, 1), -1);
}

int32_t BusyAnswer() { return 1; }

TEST_F(ServicesTest, FingerStatusAsksTheBusyQueryFirst) {
    EXPECT_EQ(ormel_GetFingerStutasFlag(), 2) << "no instance: unknown type reads as busy";
    Start(80, 64);
    g_spiInstance->ic_type = 4;  // a type with neither query
    EXPECT_EQ(ormel_GetFingerStutasFlag(), 0);
    g_spiInstance->ic_type = 1;  // direct type: the host's busy callback answers
    g_pfnMcuBusy = BusyAnswer;
    EXPECT_EQ(ormel_GetFingerStutasFlag(), 2);
    g_pfnMcuBusy = nullptr;
}

}  // namespace
}  // namespace xrtest

// Image intake, the image-info buffer and the result accessors.
#include "sensorlib/flows/ormel_flow_intake.h"

#include <array>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

using IntakeTest = FlowTest;

// Copies the first n bytes of the algorithm buffer so that they compare as a vector. The sensor
// resources must exist, because the buffer set is dereferenced unchecked.
std::vector<uint8_t> AlgBuffer(size_t n) {
    return std::vector<uint8_t>(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBufAlg + n);
}

TEST_F(IntakeTest, FirmwareAnswerIsTakenAndTheImageReachesTheAlgorithmBuffer) {
    Start(80, 64);
    UseFirmwareQuality();
    const std::vector<uint8_t> img = Finger();
    Send(img);
    // Cleared after Send, so the match further down can only come from the copy that
    // ormel_GetImageData makes.
    std::memset(g_fp_image_buf->g_fpImageBufAlg, 0, img.size());
    ST_FpSensorImageInfo info{};
    ASSERT_EQ(ormel_GetImageData(&info), 0);
    EXPECT_EQ(info.quality, 60);
    EXPECT_EQ(info.area, 80);
    EXPECT_EQ(info.cond, 40);
    EXPECT_EQ(info.contrast, 10);
    uint8_t a = 0, q = 0, c = 0;
    // The accessor hands out area, quality and cond in that order, while the record starts with
    // quality; the distinct values 80, 60 and 40 would expose a swap.
    ormel_GetImageQualityInfo(&a, &q, &c);
    EXPECT_EQ(a, 80);
    EXPECT_EQ(q, 60);
    EXPECT_EQ(c, 40);
    EXPECT_EQ(AlgBuffer(img.size()), img);
    EXPECT_EQ(RescanLast(), 0) << "one rescan image, numbered 0";
    std::vector<uint8_t> kept(img.size());
    ormel_GetFpImageBuffOnly(kept.data(), static_cast<uint16_t>(kept.size()), 0);
    EXPECT_EQ(kept, img);
    ormel_ClearImageQualityInfo();
    ormel_GetImageQualityInfo(&a, &q, &c);
    // The bytes are added as int, so the sum cannot wrap and is 0 only when all three are 0.
    EXPECT_EQ(a + q + c, 0);
}

TEST_F(IntakeTest, FirmwareAnswersThatDoNotCountFallBackToTheComputedRecord) {
    struct Case {
        const char* what;
        int32_t ret;
        uint8_t contrast;
    };
    // Each case spoils one condition alone: contrast 0xFF with result 0, then result -1 with the
    // ordinary contrast 10. Either is enough to discard the whole firmware answer.
    for (const Case& k : {Case{"contrast 0xFF", 0, 0xFF}, Case{"negative result", -1, 10}}) {
        SCOPED_TRACE(k.what);
        ormel_SensorResourceDestroy();
        Start(80, 64);
        UseFirmwareQuality();
        fw_answer.ret = k.ret;
        fw_answer.contrast = k.contrast;
        const std::vector<uint8_t> img = Finger(3);
        Send(img);
        ST_FpSensorImageInfo expected{};
        // The records are compared byte for byte, so the expected one starts at 0xFF; a byte the
        // measurement leaves unwritten must read 0xFF in the intake's record too.
        std::memset(&expected, 0xFF, sizeof expected);
        ASSERT_GE(XrGetImageQuality(img.data(), &expected), 0);
        ST_FpSensorImageInfo info{};
        ASSERT_EQ(ormel_GetImageData(&info), 0);
        EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
        EXPECT_EQ(gLastImageQuality.area, expected.area);
    }
}

TEST_F(IntakeTest, SizesThatDisagreeAreRefusedBeforeAnyCopy) {
    // No resources at all.
    ST_FpSensorImageInfo info{};
    EXPECT_EQ(ormel_GetImageData(&info), -1);
    // Record at its 80 x 64, matcher at its 96 x 96.
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    EXPECT_EQ(ormel_GetImageData(&info), -1);
    EXPECT_EQ(RescanLast(), 255) << "nothing kept";
    ormel_SensorResourceDestroy();
    // Size changed after init: the buffer set is still the old one.
    Start(80, 64);
    // The configured size now asks for 96 x 96 = 9216 bytes while the buffers were made for 80 x
    // 64 = 5120, so a copy by the new size would run past them.
    ormel_SetFpSensorColsRows(96, 96);
    EXPECT_EQ(ormel_GetImageData(&info), -1);
    EXPECT_EQ(RescanLast(), 255);
    EXPECT_EQ(ormel_GetImageData(nullptr), -1);
}

TEST_F(IntakeTest, BadPixelModeTwoRepairsTheCurrentImageOrFailsWithMinusTwo) {
    Start(80, 64);
    UseFirmwareQuality();
    ormel_SetBadPixBitRef(2);
    std::vector<uint8_t> img = Finger();
    // At 80 columns, pixels 1000 to 1009 lie in row 12, columns 40 to 49.
    for (size_t i = 1000; i < 1010; ++i) img[i] = 255;  // a saturated streak
    std::vector<uint8_t> repaired = img;
    ASSERT_EQ(XrBadPixRepair(repaired.data(), 80, 64), 0);
    // If the repair left this image alone, the comparisons below would pass without any repair
    // having run.
    ASSERT_NE(repaired, img);
    Send(img);
    ST_FpSensorImageInfo info{};
    ASSERT_EQ(ormel_GetImageData(&info), 0);
    EXPECT_EQ(AlgBuffer(img.size()), repaired);
    EXPECT_EQ(std::vector<uint8_t>(g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->g_fpImageBuf + img.size()),
              repaired)
        << "repaired in place";
    // A repair that cannot have its memory fails the intake: -2, the
    // algorithm buffer and the last quality as they were, the image kept in
    // the rescan list.
    bool sawRepairFailure = false;
    // Each pass refuses the n-th allocation of one intake. The loop ends at the first -2, or when
    // no refusal fires because the intake makes fewer than n allocations; passes with another
    // result are skipped.
    for (uint32_t n = 1; n < 40 && !sawRepairFailure; ++n) {
        ormel_DestroyRescanImage();
        // An earlier pass may have repaired the current image in place, so the damaged one is sent
        // again.
        Send(img);
        std::memset(g_fp_image_buf->g_fpImageBufAlg, 7, img.size());
        gLastImageQuality = {1, 2, 3};
        XrSafeAllocFailAt(n);
        const int32_t ret = ormel_GetImageData(&info);
        const bool fired = XrSafeAllocFailureFired();
        // The refusal is switched off before anything else runs, so that it cannot reach the next
        // pass's Send.
        XrSafeAllocFailAt(0);
        if (!fired) break;
        if (ret != -2) continue;
        sawRepairFailure = true;
        EXPECT_EQ(AlgBuffer(img.size()), std::vector<uint8_t>(img.size(), 7));
        EXPECT_EQ(gLastImageQuality.area, 2);
        EXPECT_EQ(RescanLast(), 0) << "the image stays in the rescan list";
    }
    EXPECT_TRUE(sawRepairFailure);
}

TEST_F(IntakeTest, FailedQualityGivesMinusFiveAndKeepsTheRescanImage) {
    // Refuse each allocation in turn: a refused rescan copy is ignored (0);
    // a refused quality buffer gives -5 with the algorithm buffer as it was
    // and the image already in the rescan list.
    Start(80, 64);
    // No firmware callback is registered in this test, so the quality is computed, and it is that
    // computation's allocations whose refusal gives -5.
    const std::vector<uint8_t> img = Finger(2);
    Send(img);
    bool sawFive = false;
    for (uint32_t n = 1; n < 200; ++n) {
        // Emptying the list on each pass makes the number 0 found below belong to this pass's
        // image and not to an earlier one.
        ormel_DestroyRescanImage();
        std::memset(g_fp_image_buf->g_fpImageBufAlg, 7, img.size());
        ST_FpSensorImageInfo info{};
        XrSafeAllocFailAt(n);
        const int32_t r = ormel_GetImageData(&info);
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        if (!fired) break;
        SCOPED_TRACE(n);
        if (r == -5) {
            sawFive = true;
            EXPECT_EQ(AlgBuffer(img.size()), std::vector<uint8_t>(img.size(), 7));
            EXPECT_EQ(RescanLast(), 0);
        } else {
            EXPECT_EQ(r, 0);
        }
    }
    EXPECT_TRUE(sawFive);
    ormel_DestroyRescanImage();
}

TEST_F(IntakeTest, PixelSumCoversEveryPixelOfTheConfiguredSize) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    const uint8_t four[] = {1, 2, 3, 250};
    Cfg().columns = 2;
    Cfg().rows = 2;
    // 1 + 2 + 3 + 250 = 256 is one more than a byte holds, so a sum kept in 8 bits would come out
    // as 0.
    EXPECT_EQ(ormel_GetImagePixel(four), 256u);
    Cfg().columns = 3;
    Cfg().rows = 1;
    // With 3 x 1 configured the sum is 1 + 2 + 3 = 6; the fourth byte, 250, lies outside the size
    // and must not be counted.
    EXPECT_EQ(ormel_GetImagePixel(four), 6u) << "odd count, last pixel included";
    EXPECT_EQ(ormel_GetImagePixel(nullptr), 0u);
}

class ImageInfoTest : public FlowTest {
  protected:
    // Both image counts are set before Start because the initialisation fixes the capacity of the
    // info buffer; set later, they would leave it unchanged.
    void SetUp() override {
        FlowTest::SetUp();
        ormel_SetSlideEnrollGetImageCnt(4);
        ormel_SetImageRescanCnt(3);
        Start(80, 64);
        ASSERT_EQ(imageInfoBufCapacity, 4);
    }
    // Returns the 4 x 8 + 5 = 37 bytes of the buffer followed by 8 guard bytes of 0xEE that show a
    // copy running too far. The check is an EXPECT because a gtest ASSERT cannot be used in a
    // function that returns a value.
    std::vector<uint8_t> Copy() {
        std::vector<uint8_t> out(4 * 8 + 5 + 8, 0xEE);
        EXPECT_EQ(ormel_GetImageInfoBuf(out.data()), 0);
        return out;
    }
};

TEST_F(ImageInfoTest, EntriesTrailerAndCopyFollowTheByteLayout) {
    ST_FpSensorImageInfo info{70, 61, 33, 0};  // quality, area, cond, contrast
    ASSERT_EQ(ormel_SetImageInfoBuf(0, 77, info, 0x01020304u), 0);
    // Writing index 2 brings the count byte to 3 although entry 1 was never set; that entry is
    // copied out as zeros. The 32-bit value is stored low byte first, so 0xA0B0C0D0 appears as D0
    // C0 B0 A0.
    ASSERT_EQ(ormel_SetImageInfoBuf_v2(2, 90, 95, 12, 88, 0xA0B0C0D0u), 0);
    ASSERT_EQ(ormel_SetValidImageInfoBuf(2, 9), 0);
    const std::vector<uint8_t> out = Copy();
    const std::vector<uint8_t> expected_head = {3,                                       // n
                                                61, 70, 33, 77, 4,    3,    2,    1,     // entry 0
                                                0,  0,  0,  0,  0,    0,    0,    0,     // entry 1 untouched
                                                90, 95, 12, 88, 0xD0, 0xC0, 0xB0, 0xA0,  // entry 2
                                                2,  9,  0,  0};                          // trailer
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected_head.size()), expected_head);
    for (size_t i = 37; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "copy is capacity x 8 + 5 bytes";
    EXPECT_EQ(ormel_SetImageInfoBuf_v2(4, 1, 1, 1, 1, 1), -1) << "index at the capacity";
    EXPECT_EQ(Copy()[0], 3);
}

TEST_F(ImageInfoTest, ValidIndexesAreTheLastTwoEntriesStrictlyAboveBothThresholds) {
    struct Case {
        const char* what;
        std::vector<std::array<uint8_t, 2>> entries;  // area, quality
        uint8_t first, second;
    };
    // The results are entry numbers counted from 1, with 0 for none. In the first case entries 1,
    // 3 and 4 exceed 50 in both values, and the last two, 3 and 4, are reported; entry 2 fails on
    // its area of 40.
    const Case cases[] = {
        {"four entries", {{60, 70}, {40, 90}, {80, 55}, {51, 51}}, 3, 4},
        {"one valid", {{60, 70}, {40, 90}}, 1, 0},
        {"area equal to the threshold", {{50, 90}}, 0, 0},
        {"none", {{10, 10}, {20, 20}}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Without the clear, a shorter case would still see the entries and the count of the one
        // before.
        ASSERT_EQ(ormel_ClearImageInfoBuf(), 0);
        for (size_t i = 0; i < k.entries.size(); ++i)
            ASSERT_EQ(
                ormel_SetImageInfoBuf_v2(static_cast<uint8_t>(i), k.entries[i][0], k.entries[i][1], 0, 0, 0),
                0);
        ASSERT_EQ(ormel_SetValidImageIndexInfoBuf(50, 50), 0);
        const std::vector<uint8_t> out = Copy();
        // The trailer follows the used entries, not the capacity: with four entries it starts at 1
        // + 8 x 4 = 33, with one at 9. Its third and fourth bytes hold the two indexes.
        const size_t t = 1 + 8 * k.entries.size();
        EXPECT_EQ(out[t + 2], k.first);
        EXPECT_EQ(out[t + 3], k.second);
    }
}

TEST_F(ImageInfoTest, ClearStaysWithinTheCapacityFixedAtInit) {
    for (uint8_t i = 0; i < 4; ++i) ASSERT_EQ(ormel_SetImageInfoBuf_v2(i, 9, 9, 9, 9, 0xFFFFFFFFu), 0);
    // A clear that took its length from these new counts would write beyond the 37 bytes allocated
    // for four entries.
    ormel_SetImageRescanCnt(40);  // larger than the buffer made at init
    ormel_SetSlideEnrollGetImageCnt(60);
    ASSERT_EQ(ormel_ClearImageInfoBuf(), 0);
    const std::vector<uint8_t> out = Copy();
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 37), std::vector<uint8_t>(37, 0));
    EXPECT_EQ(ormel_SetImageInfoBuf_v2(4, 1, 1, 1, 1, 1), -1) << "capacity unchanged until init";
}

TEST_F(IntakeTest, ImageInfoOperationsWithoutTheBufferWriteNothing) {
    // The buffer is made by the initialisation, so before Start each operation must answer -1.
    // After Start the remaining refusal is that of a null destination.
    ASSERT_EQ(imageInfoBuf, nullptr);
    uint8_t out[8] = {};
    EXPECT_EQ(ormel_SetImageInfoBuf_v2(0, 1, 1, 1, 1, 1), -1);
    EXPECT_EQ(ormel_SetImageInfoBuf(0, 1, ST_FpSensorImageInfo{1, 1, 1, 1}, 1), -1);
    EXPECT_EQ(ormel_SetValidImageInfoBuf(1, 1), -1);
    EXPECT_EQ(ormel_SetValidImageIndexInfoBuf(1, 1), -1);
    EXPECT_EQ(ormel_GetImageInfoBuf(out), -1);
    EXPECT_EQ(ormel_ClearImageInfoBuf(), -1);
    Start(80, 64);
    EXPECT_EQ(ormel_GetImageInfoBuf(nullptr), -1);
}

TEST_F(IntakeTest, ResultAccessorsAndForwarders) {
    Start(80, 64);
    gFeatureMaxNum = 11;
    gFeatureMinNum = 22;
    uint32_t mx = 0, mn = 0;
    ormel_GetFeatureNum(&mx, &mn);
    EXPECT_EQ(mx, 11u);
    EXPECT_EQ(mn, 22u);
    ormel_ClearFeatureNum();
    ormel_GetFeatureNum(&mx, &mn);
    EXPECT_EQ(mx + mn, 0u);
    ormel_SetMatchRet(-7);
    EXPECT_EQ(g_lastMatchRet, -7);
    g_lastMatchRet = -2;
    // The index is set to 5 again before each call that should reset it, so every 0 is the work of
    // the call just made.
    gFrrFarEnrollIndex = 5;
    ormel_ResetFrrFarEnrollIndex();
    EXPECT_EQ(gFrrFarEnrollIndex, 0u);
    gFrrFarEnrollIndex = 5;
    g_lastPredictRate = 0.5f;
    EXPECT_EQ(ormel_DeleteFingerTemplate(), 0);
    EXPECT_EQ(gFrrFarEnrollIndex, 0u);
    EXPECT_EQ(g_lastPredictRate, 0.0f);
    gFrrFarEnrollIndex = 5;
    // The enrolment index is reset even though the finger id is refused, so the reset does not
    // depend on the result.
    EXPECT_EQ(ormel_SetTplValidFlag(7), -1) << "bad finger id passed on";
    EXPECT_EQ(gFrrFarEnrollIndex, 0u);
    EXPECT_EQ(ormel_GetTplDataSize(0), XrGetTplDataSize(0));
    uint8_t type = 0;
    uint32_t size = 0;
    // The accessor returns 16 bits, so the matcher's own result is narrowed the same way before
    // the two are compared.
    EXPECT_EQ(ormel_GetTplData(9, &type, &size, nullptr),
              static_cast<int16_t>(XrGetTplData(9, &type, &size, nullptr)));
}

TEST_F(IntakeTest, SavedImageFetchUsesTheConfiguredSize) {
    Start(80, 64);
    const std::vector<uint8_t> img = Finger(1);
    ormel_SaveImage(img.data());
    // The fetch is given no length and must take 80 x 64 = 5120 bytes from the configuration; the
    // first of the four extra bytes shows whether it wrote more.
    std::vector<uint8_t> out(img.size() + 4, 0xEE);
    ormel_GetSensorImageBuff(out.data(), 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + img.size()), img);
    EXPECT_EQ(out[img.size()], 0xEE);
    uint8_t index[4] = {9, 9, 9, 9};
    // Saved images are numbered from 1: the call returns how many there are and writes their
    // numbers, here the single 1 that the fetch above used.
    EXPECT_EQ(ormel_GetDumpImageIndex(index), 1);
    EXPECT_EQ(index[0], 1);
    EXPECT_EQ(ormel_GetDumpImageIndex(nullptr), 0);
    ormel_DestroyImage();
}

TEST_F(IntakeTest, WetIsComparedSignedSoAFailedMeasureIsNeverWet) {
    EXPECT_FALSE(XrWetAboveThreshold(50)) << "no record";
    Start(80, 64);
    // The threshold (2 by default) is the highest percentage accepted.
    struct Case {
        int32_t wet;
        bool above;
    };
    // With the threshold at 2, 3 is above it and 2 itself is not. The negative values stand for
    // failed measures and must compare below it.
    for (const Case& k : {Case{3, true}, Case{2, false}, Case{0, false}, Case{-1, false}, Case{-2, false}})
        EXPECT_EQ(XrWetAboveThreshold(k.wet), k.above) << k.wet;
    g_ormelConfigInfo->wet_thr = 0;
    EXPECT_TRUE(XrWetAboveThreshold(1));
    EXPECT_FALSE(XrWetAboveThreshold(-1)) << "as unsigned, -1 would be above every threshold";
}

}  // namespace
}  // namespace xrtest

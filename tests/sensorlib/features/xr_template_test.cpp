// Template records: packed transforms, match flags, sub-template buffers,
// copy, clear, and the finger records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

using xrtest::MatcherTest;

TEST(XrPackHMatrix, TruncatesTowardZeroAndWrapsInTheLowBits) {
    struct Case {
        float dx, dy, angle;
        int8_t b0, b1;
        int16_t a;
    } cases[] = {
        {130.7f, 0.0f, 0.5f, -126, 0, 4096},  // 130 wraps to 130 - 256
        {-3.9f, 3.9f, -0.5f, -3, 3, -4096},   // toward zero, both signs
        {127.99f, -128.5f, 1.0f, 127, -128, 8192},
        {256.0f, -257.0f, 3.99999f, 0, -1, 32767},  // 3.99999 * 8192 = 32767.9
        {0.0f, 0.0f, 4.0f, 0, 0, -32768},           // 32768 wraps in 16 bits
        {NAN, 1e30f, 0.0f, 0, 0, 0},                // unrepresentable: 0
    };
    for (const Case& c : cases) {
        float H[10] = {1, 0, c.dx, 0, 1, c.dy, 0, 0, 1, c.angle};
        uint8_t p[4];
        XrPackHMatrix(H, p);
        EXPECT_EQ(static_cast<int8_t>(p[0]), c.b0) << c.dx;
        EXPECT_EQ(static_cast<int8_t>(p[1]), c.b1) << c.dy;
        EXPECT_EQ(static_cast<int16_t>(p[2] | (p[3] << 8)), c.a) << c.angle;
    }
}

TEST(XrUnpackHMatrix, BuildsTheRigidTransformOfThePackedBytes) {
    const uint8_t packed[4] = {5, static_cast<uint8_t>(-2), 0x00, 0x20};  // angle 8192
    float H[10];
    std::memset(H, 0x7F, sizeof H);
    XrUnpackHMatrix(H, packed);
    EXPECT_FLOAT_EQ(H[9], 1.0f);
    EXPECT_FLOAT_EQ(H[2], 5.0f);
    EXPECT_FLOAT_EQ(H[5], -2.0f);
    EXPECT_FLOAT_EQ(H[0], std::cos(1.0f));
    EXPECT_FLOAT_EQ(H[1], -std::sin(1.0f));
    EXPECT_FLOAT_EQ(H[3], std::sin(1.0f));
    EXPECT_FLOAT_EQ(H[4], std::cos(1.0f));
    EXPECT_EQ(H[6], 0.0f);
    EXPECT_EQ(H[7], 0.0f);
    EXPECT_EQ(H[8], 1.0f);
    // Pack again: the same bytes.
    uint8_t again[4];
    XrPackHMatrix(H, again);
    EXPECT_EQ(0, std::memcmp(packed, again, 4));
}

TEST(XrMatchFlag, EachSlotOwnsTwoBitsOfItsByte) {
    uint8_t flags[kXrMatchFlagBytes];
    std::memset(flags, 0, sizeof flags);
    XrSetMatchFlag(flags, 4, 1);
    XrSetMatchFlag(flags, 6, 3);
    XrSetMatchFlag(flags, 7, 2);
    const uint8_t before = flags[1];
    XrSetMatchFlag(flags, 5, 2);
    EXPECT_EQ(flags[1], static_cast<uint8_t>((before & ~0x0C) | 0x08));  // only bits 2-3 of byte 1
    EXPECT_EQ(XrGetMatchFlag(flags, 5), 2);
    EXPECT_EQ(XrGetMatchFlag(flags, 4), 1);
    EXPECT_EQ(XrGetMatchFlag(flags, 6), 3);
    EXPECT_EQ(XrGetMatchFlag(flags, 7), 2);
    XrSetMatchFlag(flags, 5, 7);  // only the low two bits of the value
    EXPECT_EQ(XrGetMatchFlag(flags, 5), 3);
    // Every slot of a reference model: slot i in byte i / 4 at bit 2 (i mod 4).
    xrtest::Rng r{7};
    uint8_t model[100] = {};
    for (int n = 0; n < 500; ++n) {
        const uint8_t slot = static_cast<uint8_t>(r.Next() % 100), v = static_cast<uint8_t>(r.Next() % 4);
        XrSetMatchFlag(flags, slot, v);
        model[slot] = v;
    }
    for (uint8_t i = 0; i < 100; ++i) {
        ASSERT_EQ(XrGetMatchFlag(flags, i), model[i]) << int{i};
        ASSERT_EQ((flags[i / 4] >> (2 * (i % 4))) & 3, model[i]) << int{i};
    }
    // Slots past the array are neither written nor read.
    uint8_t guarded[kXrMatchFlagBytes + 1];
    std::memset(guarded, 0, sizeof guarded);
    XrSetMatchFlag(guarded, 100, 3);
    XrSetMatchFlag(guarded, 255, 3);
    EXPECT_EQ(guarded[kXrMatchFlagBytes], 0);
    EXPECT_EQ(XrGetMatchFlag(guarded, 200), 0);
}

TEST(XrInitSubTemplate, SizesTheBuffersFromTheConfiguredSensor) {
    xrtest::MatcherSettingsGuard guard;
    struct Case {
        int32_t cols, rows;
        uint32_t bin, mask;
    } cases[] = {{96, 96, 1160, 1153}, {56, 56, 400, 393}, {80, 64, 648, 641}, {7, 9, 8, 8}};
    for (const Case& c : cases) {
        g_sensor_infor.sensor_cols = c.cols;
        g_sensor_infor.sensor_rows = c.rows;
        ST_OrmelTemplate t{};
        ASSERT_EQ(XrInitSubTemplate(&t), 0);
        EXPECT_EQ(t.headerSize, HEADER_SIZE);
        EXPECT_EQ(t.binBufSize, c.bin);
        EXPECT_EQ(t.maskBufSize, c.mask);
        EXPECT_NE(t.templateBinDiscr, nullptr);
        EXPECT_NE(t.templatePixValid, nullptr);
        EXPECT_EQ(t.pTemplateFeature, nullptr);
        XrDestroySubTemplate(&t);
        EXPECT_EQ(t.templateBinDiscr, nullptr);
        EXPECT_EQ(t.binBufSize, c.bin);  // sizes stay after destruction
    }
}

TEST(XrInitSubTemplate, RefusesARecordThatHasABufferAndChangesNothing) {
    ST_OrmelTemplate t{};
    ASSERT_EQ(XrInitSubTemplate(&t), 0);
    const ST_OrmelTemplate before = t;
    EXPECT_EQ(XrInitSubTemplate(&t), -1);
    EXPECT_EQ(0, std::memcmp(&before, &t, sizeof t));
    EXPECT_EQ(XrInitSubTemplate(nullptr), -1);
    XrDestroySubTemplate(&t);
}

TEST(XrCreateSubTemplate, EveryRefusedAllocationGivesNullAndLeaksNothing) {
    xrtest::WalkAllocFailures([] { return XrCreateSubTemplate(); },
                              [](ST_OrmelTemplate* t) { return t == nullptr; },
                              [](ST_OrmelTemplate* t) { XrReleaseSubTemplate(t); });
}

class XrSubTemplateCopyTest : public MatcherTest {};

TEST_F(XrSubTemplateCopyTest, CopiesEveryFieldAndBufferIntoDstsOwnBuffers) {
    ST_OrmelTemplate* src = XrCreateSubTemplate();
    ST_OrmelTemplate* dst = XrCreateSubTemplate();
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    xrtest::FillSlot(src, 30, 12, 99);
    uint64_t* dstBin = dst->templateBinDiscr;
    uint8_t* dstMask = dst->templatePixValid;
    ASSERT_EQ(XrSubTemplateCopy(dst, src), 0);
    EXPECT_EQ(dst->templateBinDiscr, dstBin);
    EXPECT_EQ(dst->templatePixValid, dstMask);
    EXPECT_NE(dst->pTemplateFeature, src->pTemplateFeature);
    EXPECT_EQ(dst->featBufSize, 42u * 44u);
    EXPECT_EQ(0, std::memcmp(dst->pTemplateFeature, src->pTemplateFeature, dst->featBufSize));
    EXPECT_EQ(0, std::memcmp(dstBin, src->templateBinDiscr, src->binBufSize));
    EXPECT_EQ(0, std::memcmp(dstMask, src->templatePixValid, src->maskBufSize));
    const size_t from = offsetof(ST_OrmelTemplate, headerSize);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t*>(dst) + from, reinterpret_cast<uint8_t*>(src) + from,
                             offsetof(ST_OrmelTemplate, matchFlag) + kXrMatchFlagBytes - from));
    XrReleaseSubTemplate(src);
    XrReleaseSubTemplate(dst);
}

TEST_F(XrSubTemplateCopyTest, RefusesOtherSensorSizesAndEmptyDestinations) {
    ST_OrmelTemplate* src = XrCreateSubTemplate();
    xrtest::FillSlot(src, 3, 3, 5);
    g_sensor_infor.sensor_cols = 56;
    g_sensor_infor.sensor_rows = 56;
    ST_OrmelTemplate* small = XrCreateSubTemplate();
    const std::vector<uint8_t> maskBefore(small->templatePixValid,
                                          small->templatePixValid + small->maskBufSize);
    const ST_OrmelTemplate before = *small;
    EXPECT_EQ(XrSubTemplateCopy(small, src), -2);
    EXPECT_EQ(0, std::memcmp(&before, small, sizeof before));
    EXPECT_EQ(0, std::memcmp(maskBefore.data(), small->templatePixValid, small->maskBufSize));
    ST_OrmelTemplate empty{};
    EXPECT_EQ(XrSubTemplateCopy(&empty, src), -1);
    XrReleaseSubTemplate(src);
    XrReleaseSubTemplate(small);
}

TEST_F(XrSubTemplateCopyTest, ATemplateWithoutFeaturesCopiesToAZeroLengthArray) {
    ST_OrmelTemplate* src = XrCreateSubTemplate();
    ST_OrmelTemplate* dst = XrCreateSubTemplate();
    src->templateQuality = 77;
    ASSERT_EQ(XrSubTemplateCopy(dst, src), 0);
    EXPECT_NE(dst->pTemplateFeature, nullptr);
    EXPECT_EQ(dst->featBufSize, 0u);
    EXPECT_EQ(dst->templateQuality, 77);
    XrReleaseSubTemplate(src);
    XrReleaseSubTemplate(dst);
}

// A refused feature array leaves dst exactly as it was (a counted slot of a
// finger must not lose its features to a failed copy).
TEST_F(XrSubTemplateCopyTest, ARefusedFeatureArrayLeavesTheDestinationAsItWas) {
    ST_OrmelTemplate* src = XrCreateSubTemplate();
    ST_OrmelTemplate* dst = XrCreateSubTemplate();
    xrtest::FillSlot(src, 10, 10, 3);
    xrtest::FillSlot(dst, 2, 2, 4);
    const ST_OrmelTemplate fields = *dst;
    const std::vector<uint8_t> features(
        reinterpret_cast<const uint8_t*>(dst->pTemplateFeature),
        reinterpret_cast<const uint8_t*>(dst->pTemplateFeature) + dst->featBufSize);
    const std::vector<uint8_t> bin(reinterpret_cast<const uint8_t*>(dst->templateBinDiscr),
                                   reinterpret_cast<const uint8_t*>(dst->templateBinDiscr) + dst->binBufSize);
    const int64_t live = XrSafeAllocLiveBlocks();
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrSubTemplateCopy(dst, src), -3);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(0, std::memcmp(&fields, dst, sizeof fields));
    EXPECT_EQ(0, std::memcmp(features.data(), dst->pTemplateFeature, features.size()));
    EXPECT_EQ(0, std::memcmp(bin.data(), dst->templateBinDiscr, bin.size()));
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    XrReleaseSubTemplate(src);
    XrReleaseSubTemplate(dst);
}

class XrFingerRecordTest : public MatcherTest {};

TEST_F(XrFingerRecordTest, InitCreatesFiveInvalidFingersWithInitialisedSlots) {
    for (uint16_t id = 0; id < kXrFingerCount; ++id) {
        ASSERT_NE(gEnrolledTemplate[id], nullptr);
        EXPECT_EQ(Finger(id).headerSize, kXrFingerHeaderSize);
        EXPECT_EQ(Finger(id).validFlg, 0);
        EXPECT_EQ(Finger(id).recordSize, 0u);
        for (const ST_OrmelTemplate& t : Finger(id).subtemplates) {
            ASSERT_NE(t.templateBinDiscr, nullptr);
            ASSERT_NE(t.templatePixValid, nullptr);
            ASSERT_EQ(t.pTemplateFeature, nullptr);
        }
    }
}

TEST_F(XrFingerRecordTest, ClearingKeepsEveryBufferSoTheFingerRefillsWithoutAllocation) {
    ST_OrmelEnrollTemplate& e = Finger(2);
    xrtest::FillSlot(&e.subtemplates[0], 5, 5, 1);
    xrtest::FillSlot(&e.subtemplates[7], 5, 5, 2);
    e.currentSubtemplatesNum = 8;
    e.validFlg = 1;
    e.recordSize = kXrEnrollTemplateSize32;
    e.areaSum = 300;
    e.enrollReserved = 9;
    e.tplIndex[3] = 3;
    uint64_t* bins[MAX_SUBTEMPLATES_PER_FINGER];
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) bins[i] = e.subtemplates[i].templateBinDiscr;
    const int64_t live = XrSafeAllocLiveBlocks();
    EXPECT_EQ(XrClearFingerTemplate(2), 0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live - 2);  // only the two feature arrays went
    EXPECT_EQ(e.currentSubtemplatesNum, 0);
    EXPECT_EQ(e.validFlg, 0);
    EXPECT_EQ(e.recordSize, 0u);
    EXPECT_EQ(e.areaSum, 0u);
    EXPECT_EQ(e.enrollReserved, 0u);
    EXPECT_EQ(e.tplIndex[3], 0);
    EXPECT_EQ(e.headerSize, kXrFingerHeaderSize);
    for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) {
        const ST_OrmelTemplate& t = e.subtemplates[i];
        ASSERT_EQ(t.templateBinDiscr, bins[i]);
        ASSERT_EQ(t.pTemplateFeature, nullptr);
        ASSERT_EQ(t.headerSize, HEADER_SIZE);
        ASSERT_EQ(t.binBufSize, 1160u);
        ASSERT_EQ(t.templateQuality, 0);
        ASSERT_EQ(t.linkIndex, 0);
    }
}

TEST_F(XrFingerRecordTest, DeleteRemovesTheFingerFromTheMatchPriorityTable) {
    ST_OrmelMatchPriority& p = *gOrmelMatchPriority;
    p.recentFingerId[0] = 3;
    p.recentFingerId[1] = 1;
    p.recentFingerId[49] = 3;
    for (uint32_t k = 0; k < kXrRecentTemplates; ++k) {
        p.recentTemplateId[3][k] = k;
        p.recentTemplateId[1][k] = k;
    }
    xrtest::FillSlot(&Finger(3).subtemplates[0], 4, 4, 8);
    Finger(3).currentSubtemplatesNum = 1;
    EXPECT_EQ(XrDeleteFingerTemplate(3), 0);
    EXPECT_EQ(Finger(3).currentSubtemplatesNum, 0);
    EXPECT_EQ(Finger(3).subtemplates[0].pTemplateFeature, nullptr);
    EXPECT_EQ(p.recentFingerId[0], 255u);
    EXPECT_EQ(p.recentFingerId[49], 255u);
    EXPECT_EQ(p.recentFingerId[1], 1u);
    for (uint32_t k = 0; k < kXrRecentTemplates; ++k) {
        EXPECT_EQ(p.recentTemplateId[3][k], 255u);
        EXPECT_EQ(p.recentTemplateId[1][k], k);
    }
}

TEST(XrFingerRecord, BadIdsAndMissingRecordsChangeNothing) {
    ASSERT_EQ(gEnrolledTemplate[0], nullptr);
    EXPECT_EQ(XrDeleteFingerTemplate(0), 0);  // never created
    EXPECT_EQ(XrClearFingerTemplate(4), 0);
    EXPECT_EQ(XrDeleteFingerTemplate(5), 0);
    EXPECT_EQ(XrDeleteFingerTemplate(65535), 0);
    XrClearEnrollTemplate(65535);
}

TEST(XrInitErollTemplate, ARefusedAllocationLeavesRecordsThatReleaseCleanly) {
    xrtest::WalkAllocFailures([] { return XrInitErollTemplate(); },
                              [](int32_t r) { return r == -1 || r == -2; },
                              [](int32_t) { XrReleaseEnrollTemplate(); });
    for (ST_OrmelEnrollTemplate* e : gEnrolledTemplate) EXPECT_EQ(e, nullptr);
}

}  // namespace

// Templates whose buffers were sized at creation for one sensor size and are
// used after the configured size changed: the builders write their bit image
// at the configured size, so they refuse such a template before they touch
// the image or the template; the readers of the valid-pixel mask at the
// configured size (mask overlap of update and enrolment, the update sample's
// valid area, the bit-image comparison and the classifier of matching) pass
// such buffers over. Each buffer is placed at the front of a
// larger guarded block, so that a write past it, or a read of the set bits
// past it, shows in a plain build too.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_state.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/features/xr_synthetic_templates.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

std::vector<uint8_t> FingerImage(int n) {
    fingers::ImpressionDesc d;
    d.rows = n;
    d.cols = n;
    d.seed = 9;
    return fingers::Impression(3, 0, d).pixels;
}

class TemplateSensorSizeTest : public xrtest::MatcherTest {
  protected:
    void TearDown() override {
        if (t_ != nullptr) {
            if (own_ != nullptr) t_->templateBinDiscr = own_;
            XrReleaseSubTemplate(t_);
        }
        xrtest::MatcherTest::TearDown();
    }
    // A template created and built at n x n, its bit image moved to the front
    // of guard_ (the rest of which holds a pattern).
    void MakeAt(int n) {
        StartMatcher(n, n);
        t_ = XrCreateSubTemplate();
        ASSERT_NE(t_, nullptr);
        std::vector<uint8_t> img = FingerImage(n);
        ASSERT_EQ(XrGetQuickTemplate(img.data(), t_), 0);
        ASSERT_GT(t_->nFeatureNum[0] + t_->nFeatureNum[1], 0);
        guard_.assign(512, 0xA5A5A5A5A5A5A5A5ull);
        std::memcpy(guard_.data(), t_->templateBinDiscr, t_->binBufSize);
        own_ = t_->templateBinDiscr;
        t_->templateBinDiscr = guard_.data();
    }
    ST_OrmelTemplate* t_ = nullptr;
    uint64_t* own_ = nullptr;
    std::vector<uint64_t> guard_;
};

TEST_F(TemplateSensorSizeTest, QuickBuilderRefusesABitImageMadeForAnotherSize) {
    struct Case {
        int made, built;
    } cases[] = {{56, 96}, {96, 56}};  // 400 bytes written with 1152; 1160 bytes with 392
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.made << " x " << c.made << " built at " << c.built);
        MakeAt(c.made);
        const std::vector<uint64_t> guardBefore = guard_;
        uint8_t before[sizeof(ST_OrmelTemplate)];
        std::memcpy(before, t_, sizeof before);
        const std::vector<ST_Feature> featBefore(
            t_->pTemplateFeature, t_->pTemplateFeature + t_->nFeatureNum[0] + t_->nFeatureNum[1]);

        g_sensor_infor.sensor_cols = c.built;
        g_sensor_infor.sensor_rows = c.built;
        std::vector<uint8_t> img = FingerImage(c.built);
        const std::vector<uint8_t> imgBefore = img;
        xrtest::LogCapture log;
        EXPECT_EQ(XrGetQuickTemplate(img.data(), t_), -1);
        EXPECT_TRUE(
            log.Has("brenvolta-lib:XrGetTemplate...template buffers do not fit the sensor size, ret = -1\n"));
        EXPECT_EQ(guard_, guardBefore) << "bit image or the bytes past it written";
        EXPECT_EQ(img, imgBefore) << "image filtered before the refusal";
        EXPECT_EQ(std::memcmp(before, t_, sizeof before), 0) << "template record changed";
        ASSERT_NE(t_->pTemplateFeature, nullptr);
        EXPECT_EQ(
            std::memcmp(featBefore.data(), t_->pTemplateFeature, featBefore.size() * sizeof(ST_Feature)), 0);

        // Back at the size it was made for, the same template builds again.
        g_sensor_infor.sensor_cols = c.made;
        g_sensor_infor.sensor_rows = c.made;
        img = FingerImage(c.made);
        EXPECT_EQ(XrGetQuickTemplate(img.data(), t_), 0);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(guard_.data());
        for (size_t i = t_->binBufSize; i < guard_.size() * 8; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;

        t_->templateBinDiscr = own_;
        own_ = nullptr;
        XrReleaseSubTemplate(t_);
        t_ = nullptr;
    }
}

// Swaps a record's mask for the front of a block of set bits, and back.
struct GuardedMask {
    ST_OrmelTemplate* t;
    uint8_t* own;
    std::vector<uint8_t> block = std::vector<uint8_t>(4096, 0xFF);
    explicit GuardedMask(ST_OrmelTemplate* rec) : t(rec), own(rec->templatePixValid) {
        t->templatePixValid = block.data();
    }
    ~GuardedMask() { t->templatePixValid = own; }
};

TEST_F(TemplateSensorSizeTest, MaskReadersPassOverAMaskMadeForAnotherSize) {
    StartMatcher(56, 56);
    ST_OrmelTemplate* target = XrCreateSubTemplate();
    ST_OrmelTemplate* sample = XrCreateSubTemplate();
    ASSERT_NE(target, nullptr);
    ASSERT_NE(sample, nullptr);
    {
        GuardedMask gt(target), gs(sample), gu(&gOrmelTempupdateInfor->updateVerifyTemplate);
        const float identity[kXrHMatrixLen] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
        const uint32_t made = target->maskBufSize;
        const uint32_t larger = (96u * 96u >> 3) + 1u;  // what a 96 x 96 record holds
        struct Case {
            int size;
            uint32_t targetMask, sampleMask;  // maskBufSize the records claim
            uint32_t want;                    // overlap: every mask bit set, the whole frame or nothing
            uint32_t wantArea;                // the update sample's (the sample's mask) valid area
        } cases[] = {{56, made, made, 56u * 56u, 56u * 56u},
                     {96, made, made, 0, 0},
                     {56, made, larger, 0, 0},
                     {56, larger, made, 0, 56u * 56u}};
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.size << " " << c.targetMask << " " << c.sampleMask);
            g_sensor_infor.sensor_cols = c.size;
            g_sensor_infor.sensor_rows = c.size;
            target->maskBufSize = c.targetMask;
            sample->maskBufSize = c.sampleMask;
            gOrmelTempupdateInfor->updateVerifyTemplate.maskBufSize = c.sampleMask;
            std::vector<uint8_t> map(96 * 96, 0);
            uint32_t fresh = 0, overlap = 7;
            XrCalMaskOverlapArea(target, sample, identity, map.data(), &fresh, &overlap);
            EXPECT_EQ(overlap, c.want);
            EXPECT_EQ(fresh, c.want);
            uint32_t marked = 0;
            for (uint8_t m : map) marked += m;
            EXPECT_EQ(marked, c.want);
            EXPECT_EQ(XrGetUpdateTplValidArea(), static_cast<int32_t>(c.wantArea));
        }
        target->maskBufSize = sample->maskBufSize = made;
        gOrmelTempupdateInfor->updateVerifyTemplate.maskBufSize = made;
    }
    XrReleaseSubTemplate(target);
    XrReleaseSubTemplate(sample);
}

// Copies a record's bit image and mask to the front of blocks whose rest
// holds `fill`, and puts the record's own buffers back afterwards.
struct GuardedBuffers {
    ST_OrmelTemplate* t;
    uint64_t* ownBin;
    uint8_t* ownMask;
    std::vector<uint64_t> bin;
    std::vector<uint8_t> mask;
    GuardedBuffers(ST_OrmelTemplate* rec, uint8_t fill)
        : t(rec),
          ownBin(rec->templateBinDiscr),
          ownMask(rec->templatePixValid),
          bin(512, fill == 0 ? 0ull : ~0ull),
          mask(4096, fill) {
        std::memcpy(bin.data(), ownBin, t->binBufSize);
        std::memcpy(mask.data(), ownMask, t->maskBufSize);
        t->templateBinDiscr = bin.data();
        t->templatePixValid = mask.data();
    }
    ~GuardedBuffers() {
        t->templateBinDiscr = ownBin;
        t->templatePixValid = ownMask;
    }
};

TEST_F(TemplateSensorSizeTest, MatchingDoesNotReadBitImagesMadeForAnotherSize) {
    StartMatcher(56, 56);
    g_sensor_infor.algo_mode = 1;
    g_flowMode = 2;
    fingers::GreyImage g;
    ST_OrmelTemplate* a = xrtest::QuickTemplateOfImpression(2, 0, 56, 56, &g);
    ST_OrmelTemplate* b = xrtest::QuickTemplateOfImpression(2, 1, 56, 56, &g);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // At 96 x 96 the features still pair, so the comparison stage is reached;
    // what lies past the 56 x 56 buffers must not change anything.
    // Frames other than the records' own, and records claiming the buffers
    // of a 128 x 128 record (more than the frame needs, but another
    // geometry), one buffer of one record at a time.
    // Quick templates carry no mask: every pixel valid.
    std::memset(a->templatePixValid, 0xFF, a->maskBufSize);
    std::memset(b->templatePixValid, 0xFF, b->maskBufSize);
    {
        float H[kXrHMatrixLen];
        (void)XrVerifyTwoTemplate(a, b, H, 0);
        ASSERT_GT(+gOrmelMachInfo.overlapsize, 0u)
            << "fixture: at their own size the bit images are compared";
    }
    const uint32_t madeBin = a->binBufSize, madeMask = a->maskBufSize;
    const uint32_t bin128 = (128u * 128u >> 6) * 8u + 8u, mask128 = (128u * 128u >> 3) + 1u;
    struct Case {
        const char* what;
        int frame;
        bool sampleBin, sampleMask, enrolledBin, enrolledMask;  // claims 128 x 128
    } cases[] = {{"56 x 56 records, 96 x 96 frame", 96, false, false, false, false},
                 {"128 x 128 claims, 96 x 96 frame", 96, true, true, true, true},
                 {"the sample's bit image", 56, true, false, false, false},
                 {"the sample's mask", 56, false, true, false, false},
                 {"the enrolled bit image", 56, false, false, true, false},
                 {"the enrolled mask", 56, false, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_sensor_infor.sensor_cols = c.frame;
        g_sensor_infor.sensor_rows = c.frame;
        uint16_t score[2] = {};
        uint32_t uniform[2] = {}, overlap[2] = {};
        const uint8_t fills[2] = {0x00, 0xFF};
        for (int k = 0; k < 2; ++k) {
            GuardedBuffers ga(a, fills[k]), gb(b, fills[k]);
            // The guarded blocks hold 4096 bytes: enough for every claim.
            if (c.sampleBin) a->binBufSize = bin128;
            if (c.sampleMask) a->maskBufSize = mask128;
            if (c.enrolledBin) b->binBufSize = bin128;
            if (c.enrolledMask) b->maskBufSize = mask128;
            float H[kXrHMatrixLen];
            score[k] = XrVerifyTwoTemplate(a, b, H, 0);
            ASSERT_GT(+gOrmelMachInfo.ransacScore, 0u) << "fixture: the features must pair";
            uniform[k] = gOrmelMachInfo.uniformSize;
            overlap[k] = gOrmelMachInfo.overlapsize;
            a->binBufSize = b->binBufSize = madeBin;
            a->maskBufSize = b->maskBufSize = madeMask;
        }
        EXPECT_EQ(score[0], score[1]);
        EXPECT_EQ(uniform[0], 0u);
        EXPECT_EQ(overlap[0], 0u);
        EXPECT_EQ(uniform[1], 0u);
        EXPECT_EQ(overlap[1], 0u);
    }
    g_flowMode = 0;
    XrReleaseSubTemplate(a);
    XrReleaseSubTemplate(b);
}

}  // namespace

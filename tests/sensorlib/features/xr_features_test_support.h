// Helpers shared by the matcher tests: a fixture that brings the matcher up at
// a chosen sensor size, builds full templates of synthetic impressions and puts
// the shared settings back afterwards, a filler
// that gives a sub-template deterministic contents, and a snapshot of a
// finger record (every field and buffer byte) to show that a refused load
// changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_template_update.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_state.h"

namespace xrtest {

// Restores the shared matcher settings a test may change.
struct MatcherSettingsGuard {
    ST_SensorInfor saved = g_sensor_infor;
    ST_AutoMatchLevel savedLevel = gAutoMatchLevel;
    uint16_t savedModel = g_sensorModelIndex;
    ~MatcherSettingsGuard() {
        g_sensor_infor = saved;
        gAutoMatchLevel = savedLevel;
        g_sensorModelIndex = savedModel;
    }
};

// Matcher initialised at cols x rows (96 x 96 unless a test says otherwise)
// and released afterwards; no block may be left behind.
class MatcherTest : public ::testing::Test {
  protected:
    void StartMatcher(int32_t cols, int32_t rows) {
        XrReleaseAlgorithm();
        g_sensor_infor.sensor_cols = cols;
        g_sensor_infor.sensor_rows = rows;
        ASSERT_EQ(XrInitAlgorithm(), 0);
    }
    void SetUp() override {
        liveBefore_ = XrSafeAllocLiveBlocks();
        StartMatcher(96, 96);
    }
    void TearDown() override {
        for (ST_OrmelTemplate* t : impressionTemplates_) XrReleaseSubTemplate(t);
        impressionTemplates_.clear();
        XrReleaseAlgorithm();
        XR_SAFE_FREE(g_lastEnrollTemplate);
        EXPECT_EQ(XrSafeAllocLiveBlocks(), liveBefore_) << "blocks left behind";
    }
    ST_OrmelEnrollTemplate& Finger(uint16_t id) { return *gEnrolledTemplate[id]; }
    // Finger 0 holds `copies` copies of t, each its own reference, marked valid.
    void EnrolCopies(const ST_OrmelTemplate* t, uint16_t copies) {
        for (uint16_t i = 0; i < copies; ++i) {
            ASSERT_EQ(XrSubTemplateCopy(&Finger(0).subtemplates[i], t), 0);
            Finger(0).subtemplates[i].linkIndex = i;
        }
        Finger(0).currentSubtemplatesNum = copies;
        Finger(0).validFlg = 1;
    }
    // t is the verified sample the next update learns into finger 0 (image area 70).
    void KeepForUpdate(const ST_OrmelTemplate* t) {
        ASSERT_EQ(XrSubTemplateCopy(&gOrmelTempupdateInfor->updateVerifyTemplate, t), 0);
        gOrmelTempupdateInfor->updateDecision = 1;
        gOrmelTempupdateInfor->updateFingerId = 0;
        gOrmelTempupdateInfor->imageArea = 70;
    }

    // The full template of impression imp of a synthetic finger (seed 1, shifts
    // up to 60), as identification builds it; released with the fixture.
    ST_OrmelTemplate* ImpressionTemplate(int finger, int imp) {
        fingers::ImpressionDesc d;
        d.seed = 1;
        d.maxShift = 60;
        std::vector<uint8_t> img = fingers::Impression(finger, imp, d).pixels;
        ST_OrmelTemplate* t = XrCreateSubTemplate();
        impressionTemplates_.push_back(t);
        EXPECT_EQ(XrGetTemplate(img.data(), t, nullptr), 0);
        return t;
    }

    MatcherSettingsGuard guard_;
    int64_t liveBefore_ = 0;
    std::vector<ST_OrmelTemplate*> impressionTemplates_;
};

// Small deterministic generator (xorshift32) for test contents.
struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Next() >> 24); }
};

// Fills an initialised, featureless slot as template building would: n0 + n1
// features, bit image, mask, header fields, all from seed.
inline void FillSlot(ST_OrmelTemplate* t, uint8_t n0, uint8_t n1, uint32_t seed) {
    Rng r{seed | 1u};
    XR_SAFE_FREE(t->pTemplateFeature);
    t->nFeatureNum[0] = n0;
    t->nFeatureNum[1] = n1;
    t->featureSetNum = 2;
    t->featBufSize = (uint32_t{n0} + n1) * 44u;
    t->pTemplateFeature = static_cast<ST_Feature*>(XrSafeAlloc(t->featBufSize));
    for (uint32_t i = 0; i < uint32_t{n0} + n1; ++i) {
        ST_Feature& f = t->pTemplateFeature[i];
        f.x = static_cast<float>(r.Next() % 9600) / 100.0f;
        f.y = static_cast<float>(r.Next() % 9600) / 100.0f;
        f.orientation = static_cast<float>(r.Next() % 628) / 100.0f;
        for (uint32_t& w : f.descriptor) w = r.Next();
    }
    uint8_t* bin = reinterpret_cast<uint8_t*>(t->templateBinDiscr);
    for (uint32_t i = 0; i < t->binBufSize; ++i) bin[i] = r.Byte();
    for (uint32_t i = 0; i < t->maskBufSize; ++i) t->templatePixValid[i] = r.Byte();
    t->reserved0 = r.Next();
    t->binWordNum = r.Next() & 0xFFFF;
    t->extendArea = static_cast<uint16_t>(r.Next() % 101);
    t->linkIndex = static_cast<uint16_t>(r.Next() % 96);
    for (float& h : t->H_matrix) h = static_cast<float>(static_cast<int32_t>(r.Next() % 2001) - 1000) / 37.0f;
    for (uint32_t& m : t->matchHmatrix) m = r.Next();
    t->templateArea = static_cast<uint8_t>(r.Next() % 101);
    t->templateQuality = static_cast<uint8_t>(r.Next() % 101);
    t->templateCond = static_cast<uint8_t>(r.Next() % 101);
    t->templateContrast = r.Byte();
    for (uint8_t& b : t->reserved1) b = r.Byte();
    for (uint8_t& b : t->matchFlag) b = r.Byte();
}

// Every field of a finger record and every byte its slots' buffers hold, plus
// the buffer addresses (a refused load must not swap buffers either).
inline std::vector<uint8_t> Snapshot(const ST_OrmelEnrollTemplate& e) {
    std::vector<uint8_t> out;
    // resize and copy: g++ 12 at -O3 misreads insert's range copy (-Wstringop-overflow).
    auto put = [&out](const void* p, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        if (n != 0) std::memcpy(out.data() + at, p, n);
    };
    put(&e, sizeof e);  // fields and pointer values
    for (const ST_OrmelTemplate& t : e.subtemplates) {
        if (t.pTemplateFeature != nullptr) put(t.pTemplateFeature, t.featBufSize);
        if (t.templateBinDiscr != nullptr) put(t.templateBinDiscr, t.binBufSize);
        if (t.templatePixValid != nullptr) put(t.templatePixValid, t.maskBufSize);
    }
    return out;
}

// Two descriptor sets for the pairing tests: m sample and n enrolled features,
// each a copy of one random base descriptor with `flips` random bits flipped,
// or wholly random descriptors when flips is 40 (unrelated sets).
inline void RandomFeatureSets(std::mt19937& rng, int32_t m, int32_t n, int flips, std::vector<ST_Feature>& s,
                              std::vector<ST_Feature>& e) {
    uint32_t base[8];
    for (auto& w : base) w = static_cast<uint32_t>(rng());
    auto feature = [&] {
        ST_Feature f{};
        for (int w = 0; w < 8; ++w) f.descriptor[w] = flips != 40 ? base[w] : static_cast<uint32_t>(rng());
        for (int b = 0; b < flips; ++b) f.descriptor[rng() % 8] ^= 1u << (rng() % 32);
        return f;
    };
    s.clear();
    e.clear();
    for (int32_t i = 0; i < m; ++i) s.push_back(feature());
    for (int32_t k = 0; k < n; ++k) e.push_back(feature());
}

}  // namespace xrtest

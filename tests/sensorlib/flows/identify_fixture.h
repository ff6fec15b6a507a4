// Helpers of the identification tests on top of the flow fixture: synthetic
// impressions posed mildly (so that impressions of one finger match), a
// finger enrolled by template (XrEnrollByTemplate) and marked valid through
// its stored data, a recording identify-result callback, and the release of
// the samples the matcher keeps between identifications (so that an
// allocation walk can count blocks).
#pragma once

#include <vector>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_identify.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {

struct ReportCall {
    int32_t status, wet;
    uint8_t area, quality, cond;
    int32_t reserved;
};
inline std::vector<ReportCall> report_calls;
inline int32_t RecordReport(int32_t status, int32_t wet, uint8_t area, uint8_t quality, uint8_t cond,
                            int32_t reserved) {
    report_calls.push_back({status, wet, area, quality, cond, reserved});
    return 0;
}

class IdentifyTest : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        report_calls.clear();
    }
    void TearDown() override {
        g_pfnIdentifyReport = nullptr;
        g_flowMode = 0;
        FlowTest::TearDown();
    }
    // Impression `imp` of synthetic finger `finger`, a mild pose.
    std::vector<uint8_t> Imp(int finger, int imp) const {
        fingers::ImpressionDesc d;
        d.rows = static_cast<int>(rows_);
        d.cols = static_cast<int>(cols_);
        d.maxRotationDeg = 10;
        d.maxShift = 12;
        d.distortion = 0.3;
        d.seed = 25;
        return fingers::Impression(finger, imp, d).pixels;
    }
    // Enrols impressions 0..n-1 of `finger` as finger id `fid` by template and
    // marks the finger valid through its stored data.
    void EnrolByTemplate(int finger, uint16_t fid, int n) {
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> img = Imp(finger, i);
            ST_OrmelTemplate* t = XrCreateSubTemplate();
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(XrGetTemplate(img.data(), t, nullptr), 0) << i;
            uint8_t reserved = 0;
            const int16_t r = XrEnrollByTemplate(t, fid, static_cast<int16_t>(i), &reserved);
            XrReleaseSubTemplate(t);
            ASSERT_EQ(r, 0) << "touch " << i;
        }
        MarkValid(fid);
    }
    static void MarkValid(uint16_t fid) {
        std::vector<uint8_t> data(XrGetTplDataSize(fid) + 16);
        uint8_t type = 0;
        uint32_t size = static_cast<uint32_t>(data.size());
        ASSERT_EQ(ormel_GetTplData(fid, &type, &size, data.data()), 0);
    }
    // Frees the feature arrays of the update sample and the work template the
    // matcher keeps after an identification.
    static void DropMatcherSamples() {
        if (gOrmelTempupdateInfor != nullptr)
            XrClearSubTemplate(&gOrmelTempupdateInfor->updateVerifyTemplate);
        if (gOrmelTemplateBuff != nullptr) XrClearSubTemplate(&gOrmelTemplateBuff->workTemplate);
    }
    void SetFw(uint8_t quality, uint8_t area, uint8_t cond) {
        UseFirmwareQuality();
        fw_answer.quality = quality;
        fw_answer.area = area;
        fw_answer.cond = cond;
    }
    int32_t Identify(uint8_t* fid = nullptr, uint8_t* upd = nullptr) {
        uint8_t f = 0, u = 0;
        const int32_t r = ormel_Identify(fid ? fid : &f, upd ? upd : &u);
        last_fid_ = fid ? *fid : f;
        last_upd_ = upd ? *upd : u;
        return r;
    }
    uint8_t last_fid_ = 0, last_upd_ = 0;
};

}  // namespace xrtest

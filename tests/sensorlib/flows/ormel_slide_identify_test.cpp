// Slide identification: the choice in ormel_Identify, result codes by cause,
// the single pass of rescan counts 0 and 1, the area test "at most", the
// overlap rejection that still verifies at the last pass, a first pass
// rejected for area with template_first built at the second, the stage
// (2 throughout) and an allocation walk. The flow reads no image itself; a
// log callback stands for the host that refills the algorithm image between
// passes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sensorlib/assess/xr_image_quality.h"
#include "tests/sensorlib/flows/identify_fixture.h"

namespace {

using xrtest::IdentifyTest;

constexpr uint8_t kCols = 80, kRows = 64;

// The host between passes: at each rescan notice the next queued image goes
// into the algorithm buffer. Every line's g_flowMode is noted.
struct SlideHost {
    std::vector<std::vector<uint8_t>> next;
    size_t used = 0;
    std::vector<uint32_t> modes;
    std::vector<std::string> lines;
};
SlideHost host;

int HostLog(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    host.lines.emplace_back(buf);
    host.modes.push_back(g_flowMode);
    if (host.lines.back().find("rescan again") != std::string::npos && host.used < host.next.size()) {
        const std::vector<uint8_t>& img = host.next[host.used++];
        std::memcpy(g_fp_image_buf->g_fpImageBufAlg, img.data(), img.size());
    }
    return n;
}

class SlideIdentifyTest : public IdentifyTest {
  protected:
    void SetUp() override {
        IdentifyTest::SetUp();
        Start(kCols, kRows);
        host = SlideHost{};
        ormel_log_mode = 2;
        ormel_log_level = 1;
        g_pfnLogOutput = HostLog;
    }
    void TearDown() override {
        g_pfnLogOutput = nullptr;
        IdentifyTest::TearDown();
    }
    static uint8_t AreaOf(const std::vector<uint8_t>& img) {
        ST_FpSensorImageInfo q;
        EXPECT_EQ(XrGetImageQuality(img.data(), &q), 0);
        return q.area;
    }
    bool Logged(const std::string& text) const {
        for (const std::string& l : host.lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    int Passes() const {
        int n = 0;
        for (const std::string& l : host.lines)
            if (l.find("ormel_SildeIdentify...verify ") != std::string::npos) ++n;
        return n;
    }
};

TEST_F(SlideIdentifyTest, ChosenBySlideVersions1To5) {
    Send(Imp(4, 0));
    for (uint8_t v : {1, 2, 3, 4, 5, 6, 7, 0}) {
        SCOPED_TRACE(int(v));
        Cfg().slide_enroll_en = v;
        host.lines.clear();
        Identify();
        EXPECT_EQ(Logged("ormel_SildeIdentify...enter"), v >= 1 && v <= 5);
        EXPECT_EQ(
            Logged(v <= 3 ? "do ormel_SildeIdentify V" + std::to_string(v) : "do ormel_SildeIdentify V4"),
            v >= 1 && v <= 5);
        EXPECT_EQ(g_lastIdentifyRet, -2);
    }
}

TEST_F(SlideIdentifyTest, ResultCodesByCause) {
    EnrolByTemplate(1, 3, 4);
    Cfg().slide_enroll_en = 1;
    const std::vector<uint8_t> live = Imp(1, 20), impostor = Imp(7, 0);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;
        int areaThrDelta;  // threshold = the image's area + delta
        int32_t want;
    } cases[] = {
        {"match", &live, -1, 0},
        {"no match", &impostor, -1, -2},
        {"area equal to the threshold", &live, 0, -4},
    };
    for (uint8_t rescan : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", rescan " << int(rescan));
            Cfg().image_rescan_cnt = rescan;
            Cfg().verify_area_thr = static_cast<uint16_t>(AreaOf(*c.image) + c.areaThrDelta);
            Send(*c.image);
            host.lines.clear();
            uint8_t f = 0, u = 0;
            EXPECT_EQ(Identify(&f, &u), c.want);
            EXPECT_EQ(f, c.want == 0 ? 3 : 255);
            EXPECT_EQ(Passes(), 1) << "a single pass";
            EXPECT_EQ(g_flowMode, 0u);
        }
    }
    // Non-finger switch on: the predictor's own verdict on the image decides.
    Cfg().image_rescan_cnt = 1;
    Cfg().verify_area_thr = 0;
    Cfg().identify_non_finger_detect = 1;
    const std::vector<uint8_t> flat(kCols * kRows, 200);
    Send(flat);
    const int32_t verdict = ormel_IdentifyNonFingerPredict(flat.data());
    host.lines.clear();
    const int32_t r = Identify();
    if (verdict != 0) {
        EXPECT_EQ(r, -5);
        EXPECT_TRUE(Logged("NOT finger image"));
    } else {
        EXPECT_NE(r, -5);
    }
}

// Direct call: the outs stay as the caller set them unless a match writes them.
TEST_F(SlideIdentifyTest, OutsUntouchedWithoutMatch) {
    Cfg().image_rescan_cnt = 1;
    Send(Imp(7, 0));
    uint8_t f = 42, u = 43;
    EXPECT_EQ(ormel_SildeIdentify(&f, &u), -2);
    EXPECT_EQ(f, 42);
    EXPECT_EQ(u, 43);
    EXPECT_EQ(ormel_SildeIdentify(nullptr, &u), -1);
    EXPECT_EQ(g_flowMode, 0u);
}

// Rescan count 2: the same image twice overlaps the first by 100 %; at the
// last pass it is verified all the same. Every line runs at stage 2; the
// saved-image list is empty afterwards, the interrupt mode restored.
TEST_F(SlideIdentifyTest, OverlapAtTheLastPassStillVerifies) {
    EnrolByTemplate(1, 0, 4);
    Cfg().slide_enroll_en = 2;
    Cfg().interrupt_mode = 5;
    Cfg().verify_area_thr = 0;
    ormel_SaveImage(Imp(1, 0).data());
    const std::vector<uint8_t> impostor = Imp(7, 0);
    Send(impostor);
    host.next = {impostor};
    uint8_t f = 0, u = 0;
    EXPECT_EQ(Identify(&f, &u), -2);
    EXPECT_EQ(Passes(), 2);
    EXPECT_TRUE(Logged("the last image, need verify!"));
    EXPECT_TRUE(Logged("identify fail! XrVerifyByTemplate() = -1, error, ret = -2\n"));
    for (size_t i = 0; i < host.lines.size(); ++i) {
        if (host.lines[i].find("ormel_SildeIdentify...") != std::string::npos &&
            host.lines[i].find("...enter") == std::string::npos &&
            host.lines[i].find("ormel_SildeIdentify...total") == std::string::npos) {
            EXPECT_EQ(host.modes[i], 2u) << host.lines[i];
        }
    }
    EXPECT_EQ(ormel_get_sensor_image_num(nullptr), 0);
    EXPECT_EQ(Cfg().interrupt_mode, 5);
    EXPECT_EQ(g_flowMode, 0u);
}

// A first pass rejected for area, a valid second one: template_first is
// built at the second pass and is the one verified (it matches).
TEST_F(SlideIdentifyTest, FirstValidPassBuildsTemplateFirst) {
    EnrolByTemplate(1, 2, 4);
    Cfg().slide_enroll_en = 1;
    const std::vector<uint8_t> live = Imp(1, 21);
    Cfg().verify_area_thr = static_cast<uint16_t>(AreaOf(live) - 1);
    Send(std::vector<uint8_t>(kCols * kRows, 255));  // no valid area
    host.next = {live};
    uint8_t f = 0, u = 0;
    EXPECT_EQ(Identify(&f, &u), 0);
    EXPECT_EQ(f, 2);
    EXPECT_EQ(Passes(), 2);
    EXPECT_TRUE(Logged("current image area = 0, rescan again"));
    EXPECT_TRUE(Logged("validImage = 1"));
    EXPECT_FALSE(Logged("the last image, need verify!"));
    // The image-save switch keeps each pass's algorithm image.
    Cfg().image_save_en = 1;
    Cfg().image_rescan_cnt = 1;
    ormel_DestroyRescanImage();
    Send(live);
    EXPECT_EQ(Identify(&f, &u), 0);
    EXPECT_EQ(RescanLast(), 0);
}

TEST_F(SlideIdentifyTest, AllocationWalk) {
    EnrolByTemplate(1, 0, 3);
    Cfg().image_rescan_cnt = 1;
    Cfg().verify_area_thr = 0;
    g_sensor_infor.adjust_match_en = 0;
    const std::vector<uint8_t> live = Imp(1, 22);
    DropMatcherSamples();
    // Some refusals inside template building only degrade the template, so a
    // refused run may still match; every run ends cleanly.
    int failures = 0;
    xrtest::WalkAllocFailures(
        [&] {
            Send(live);
            uint8_t f = 0, u = 0;
            return ormel_SildeIdentify(&f, &u);
        },
        [&](int32_t r) {
            if (r != 0) ++failures;
            return r <= 0 && g_flowMode == 0 && ormel_get_sensor_image_num(nullptr) == 0;
        },
        [&](int32_t) { DropMatcherSamples(); });
    EXPECT_GT(failures, 0);
}

}  // namespace

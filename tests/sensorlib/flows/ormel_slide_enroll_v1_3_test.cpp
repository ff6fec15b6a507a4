// Slide enrolment versions 1 to 3 on slides of the simulated sensor: which
// frames the trims keep, how many sub-templates a slide adds, the results by
// their causes, and what the shared state holds afterwards (saved-image list
// empty, g_flowMode 0, the finger's sub-template count).
#include "sensorlib/flows/ormel_slide_enroll_v1_3.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sensorlib/assess/xr_image_quality.h"
#include "tests/sensorlib/flows/slide_enroll_fixture.h"

namespace xrtest {
namespace {

using SlideEnrollV1 = SlideEnrollTest;

// After every call of versions 1 and 2.
void ExpectClean() {
    EXPECT_EQ(ormel_get_sensor_image_num(nullptr), 0);
    EXPECT_EQ(g_flowMode, 0u);
}

TEST_F(SlideEnrollV1, EverySurvivingFrameOfASlideIsEnrolledPerIcType) {
    StartSlide(6);
    uint8_t finger = 0;
    for (uint8_t ic : {uint8_t{6}, uint8_t{8}, uint8_t{9}}) {
        SCOPED_TRACE(int(ic));
        SetIc(ic);
        // 10 distinct frames, then the blank frames that end the read: the
        // trims drop the blank ones (near copies, no area) and keep the 10.
        QueueSlide(Frames(7, finger, 10));
        uint8_t out = 0;
        EXPECT_EQ(ormel_SlideEnroll_V1(finger, 0, &out), 10);
        EXPECT_EQ(SubTemplates(finger), 10);
        ExpectClean();
        ++finger;
    }
}

// IC type 4 reads 16-bit frames (two bytes a sample, twice the image size,
// into the frame buffer it is given) and subtracts the base image; it keeps
// only frames whose centre varies and stops after three flat ones. The flow
// must not hand it the image-sized algorithm buffer (the sanitizer build
// catches the overflow).
TEST_F(SlideEnrollV1, Qv6104RawFramesLargerThanTheImageBuffer) {
    StartSlide(2, 64, 80);
    SetIc(4);
    ormel_set_imagebit(0);
    SimSensorDesc d;
    d.icType = 4;
    d.imageAddress = 0x9905;
    sim_.reset();
    sim_ = std::make_unique<SimSensor>(d);
    fingers::SlideDesc sd;
    sd.rows = 80;
    sd.cols = 64;
    sd.frames = 50;
    sd.step = 6.0;
    sd.look = Look();
    const std::vector<fingers::GreyImage> slide = fingers::SlideSequence(7, 0, sd);
    std::vector<uint16_t> base;
    for (int k = 23; k < 27; ++k) {
        const fingers::RawFrame raw = fingers::RawFromImage(slide[k], fingers::RawDesc{});
        base = raw.base;
        sim_->QueueFrame(SimSensorBigEndian(raw.frame));
    }
    for (int i = 0; i < 4; ++i) sim_->QueueFrame(SimSensorBigEndian(base));
    sim_->SetBase(SimSensorLittleEndian(base), {0, 0, 0, 1, 0, 0, 0, 0});
    uint8_t out = 0;
    const int32_t r = ormel_SlideEnroll_V1(0, 0, &out);
    EXPECT_EQ(r, 4);  // the four finger frames
    EXPECT_EQ(SubTemplates(0), r);
    EXPECT_EQ(sim_->Events(), (std::vector<std::string>{"start", "base", "end"}));
    ExpectClean();
}

TEST_F(SlideEnrollV1, ResultsByCause) {
    StartSlide(6);
    uint8_t out = 0;
    // Every frame blank: all marked, nothing left.
    QueueSlide({}, 3);
    {
        LogCapture log;
        EXPECT_EQ(ormel_SlideEnroll_V1(0, 0, &out), -1);
        EXPECT_TRUE(log.Has("NOT finger image, ret = -1"));
    }
    ExpectClean();
    // Identical frames: 2.2 keeps the first.
    const Frame f = Frames(7, 0, 1)[0];
    QueueSlide({f, f, f, f, f});
    EXPECT_EQ(ormel_SlideEnroll_V1(0, 0, &out), 1);
    EXPECT_EQ(SubTemplates(0), 1);
    ExpectClean();
    // Remaining 0 (index = the maximum 12): nothing picked, result 0.
    QueueSlide(Frames(4, 0, 6));
    EXPECT_EQ(ormel_SlideEnroll_V1(1, 12, &out), 0);
    EXPECT_EQ(SubTemplates(1), 0);
    ExpectClean();
    // Index 13 above the maximum: remaining 255, the per-slide maximum (12)
    // limits the picks; the matcher refuses index 13 for an empty finger.
    QueueSlide(Frames(4, 0, 14));
    {
        LogCapture log;
        EXPECT_EQ(ormel_SlideEnroll_V1(1, 13, &out), -2);
        EXPECT_TRUE(log.Has("enroll_image_num = 12"));
        EXPECT_TRUE(log.Has("enroll_remain = 255") || !log.Has("enroll_remain"));
    }
    EXPECT_EQ(SubTemplates(1), 0);
    ExpectClean();
    // A failing slide read (a missing start hook of the QV6104 read): -5.
    SetIc(4);
    ormel_SetReadImageStartCallback(nullptr);
    EXPECT_EQ(ormel_SlideEnroll_V1(1, 0, &out), -5);
    ExpectClean();
}

TEST_F(SlideEnrollV1, RunningIndexAndDuplicateCheck) {
    StartSlide(6);
    uint8_t out = 0;
    QueueSlide(Frames(7, 0, 4));
    ASSERT_EQ(ormel_SlideEnroll_V1(0, 0, &out), 4);
    // The next slide continues at index 4: each pick takes the next slot.
    QueueSlide(Frames(7, 1, 5));
    EXPECT_EQ(ormel_SlideEnroll_V1(0, 4, &out), 5);
    EXPECT_EQ(SubTemplates(0), 9);
    // With the duplicate check on, a slide of the enrolled (and valid)
    // finger is refused before anything is added to another finger.
    ASSERT_EQ(ormel_SetTplValidFlag(0), 0);
    Cfg().duplicate_check_en = 1;
    QueueSlide(Frames(7, 2, 4));
    EXPECT_EQ(ormel_SlideEnroll_V1(1, 0, &out), -7);
    EXPECT_EQ(SubTemplates(1), 0);
    ExpectClean();
}

// Log callback that makes template building fail for the first pick only: an
// algorithm mode outside 0..4 has no detector (-3). The "save %d image" line
// of image saving comes right before each pick's build.
int FirstBuildFails(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char line[512];
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (std::strstr(line, "ormel_SlideEnroll_V1...save 1 image")) g_sensor_infor.algo_mode = 9;
    if (std::strstr(line, "ormel_SlideEnroll_V1...save 2 image")) g_sensor_infor.algo_mode = 1;
    return 0;
}

TEST_F(SlideEnrollV1, DuplicateCheckRunsOnTheFirstTemplateBuilt) {
    StartSlide(6);
    uint8_t out = 0;
    const std::vector<Frame> s = Frames(7, 0, 3);
    QueueSlide(s);
    ASSERT_EQ(ormel_SlideEnroll_V1(0, 0, &out), 3);
    ASSERT_EQ(ormel_SetTplValidFlag(0), 0);
    Cfg().duplicate_check_en = 1;
    Cfg().image_save_en = 1;
    QueueSlide(s);
    ormel_log_mode = 2;
    ormel_log_level = 1;
    g_pfnLogOutput = FirstBuildFails;
    EXPECT_EQ(ormel_SlideEnroll_V1(1, 0, &out), -7);
    g_pfnLogOutput = nullptr;
    ormel_log_mode = 0;
    EXPECT_EQ(g_sensor_infor.algo_mode, 1);
    EXPECT_EQ(SubTemplates(1), 0);
}

TEST_F(SlideEnrollV1, TrailingTrimEndsAtTheFirstFrameAboveTheAreaThreshold) {
    StartSlide(6);
    std::vector<Frame> slide = Frames(7, 0, 5);
    Frame half = slide.back();
    slide.pop_back();
    for (size_t i = 0; i < half.size() / 2; ++i) half[i] = 255;  // top half without finger
    ST_FpSensorImageInfo info{};
    ASSERT_EQ(XrGetImageQuality(half.data(), &info), 0);
    slide.push_back(half);
    uint8_t out = 0;
    for (int above : {0, 1}) {
        SCOPED_TRACE(above);
        // Area equal to the threshold is dropped; one above ends the trim.
        Cfg().enroll_area_thr = static_cast<uint16_t>(info.area - above);
        QueueSlide(slide);
        LogCapture log;
        ormel_SlideEnroll_V1(static_cast<uint8_t>(above), 0, &out);
        EXPECT_TRUE(log.Has(above ? "3...last_valid_image = 5" : "3...last_valid_image = 4"));
    }
}

TEST_F(SlideEnrollV1, TypeWithoutSlideReadUsesTheSavedList) {
    StartSlide(12);
    uint8_t out = 0;
    QueueSlide({Press(3, 0)}, 0);
    {
        LogCapture log;
        EXPECT_EQ(ormel_SlideEnroll_V1(0, 0, &out), -1);
        EXPECT_TRUE(log.Has("NOT finger image, ret = -1"));
    }
    // The single read leaves a list filled before the call as it is.
    for (const Frame& f : Frames(7, 0, 3)) ormel_SaveImage(f.data());
    QueueSlide({Press(3, 0)}, 0);
    EXPECT_EQ(ormel_SlideEnroll_V1(0, 0, &out), 3);
    ExpectClean();
}

TEST_F(SlideEnrollV1, SizesThatDisagreeAreRefusedBeforeTheRead) {
    StartSlide(6);
    ormel_set_frame_cols(64);  // the saved frames would be 64 x 128
    QueueSlide(Frames(7, 0, 4));
    uint8_t out = 0;
    EXPECT_EQ(ormel_SlideEnroll_V1(0, 0, &out), -1);
    EXPECT_EQ(ormel_SlideEnroll_V2(0, 0, &out), -1);
    EXPECT_TRUE(sim_->Events().empty());
    ExpectClean();
}

using SlideEnrollV2 = SlideEnrollTest;

TEST_F(SlideEnrollV2, BackgroundTrimAndCopyBack) {
    StartSlide(6);
    uint8_t out = 0;
    // The read ends on blank frames: a flat background marks no textured frame.
    QueueSlide(Frames(7, 0, 4));
    EXPECT_EQ(ormel_SlideEnroll_V2(0, 0, &out), 4);
    // The last frame enrolled was copied into the algorithm buffer.
    EXPECT_EQ(Buffer(g_fp_image_buf->g_fpImageBufAlg), Buffer(g_fp_image_buf->g_fpImageBuf));
    ExpectClean();
    // A slide that never ends (the same frame up to the image count): the
    // last frame read resembles every frame left, so all are dropped.
    QueueSlide({Frames(4, 0, 1)[0]}, 0);
    {
        LogCapture log;
        EXPECT_EQ(ormel_SlideEnroll_V2(1, 0, &out), -1);
        EXPECT_TRUE(log.Has("5.1 image 1 is invalid"));
    }
    EXPECT_EQ(SubTemplates(1), 0);
    ExpectClean();
}

using SlideEnrollV3 = SlideEnrollTest;

TEST_F(SlideEnrollV3, ChecksInOrderAtTheirEqualities) {
    StartSlide(6);
    const Frame img = Press(3, 0);
    ST_FpSensorImageInfo info{};
    ASSERT_EQ(XrGetImageQuality(img.data(), &info), 0);
    uint8_t out = 0;
    struct Case {
        int quality, area;  // thresholds relative to the image's values
        int32_t want;
        bool areaTested;
    } cases[] = {
        {1, 1, -3, false},  // quality one below its threshold: -3 before the area
        {0, 1, -4, true},   // area one below
        {0, 0, 0, true},    // both equal: enrolled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.quality << " " << c.area);
        Cfg().enroll_quality_threshold = static_cast<uint8_t>(info.quality + c.quality);
        Cfg().enroll_area_thr = static_cast<uint16_t>(info.area + c.area);
        Send(img);
        LogCapture log;
        EXPECT_EQ(ormel_SlideEnroll_V3(0, 0, &out), c.want);
        EXPECT_EQ(log.Has("image area = "), c.areaTested);
        EXPECT_EQ(g_flowMode, 0u);
    }
    EXPECT_EQ(SubTemplates(0), 1);
    EXPECT_EQ(Buffer(g_fp_image_buf->g_fpImageBufAlg), Buffer(g_fp_image_buf->g_fpImageBufAfterSpa));
}

TEST_F(SlideEnrollV3, TipsRefusalKeepsTheImageForForcedEnrolment) {
    StartSlide(6);
    const Frame img = Press(3, 0);
    uint8_t out = 0;
    Send(img);
    ASSERT_EQ(ormel_SlideEnroll_V3(0, 0, &out), 0);
    // The same touch again adds too little: -6, the finger unchanged.
    Send(img);
    EXPECT_EQ(ormel_SlideEnroll_V3(0, 1, &out), -6);
    EXPECT_EQ(SubTemplates(0), 1);
    EXPECT_EQ(Buffer(g_fp_image_buf->g_forceEnrollBuf), img);
    // With the duplicate check the enrolled finger is refused for another id.
    ASSERT_EQ(ormel_SetTplValidFlag(0), 0);
    Cfg().duplicate_check_en = 1;
    Cfg().enroll_tips_en = 0;
    Send(img);
    EXPECT_EQ(ormel_SlideEnroll_V3(1, 0, &out), -7);
    // A blank image: quality 0, -3 before its area.
    Send(Blank());
    EXPECT_EQ(ormel_SlideEnroll_V3(1, 0, &out), -3);
    EXPECT_EQ(g_flowMode, 0u);
}

}  // namespace
}  // namespace xrtest

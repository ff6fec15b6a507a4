// Slide enrol and verify reads against the simulated sensor: the variance
// window, which images each loop keeps and when it stops (synthetic finger
// frames are useful, flat ones are not), failed reads, hooks, dispatch.
#include "hardware/sim/fingers/fingers.h"
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

using SlideReadsTest = AcquireTest;

std::vector<uint8_t> Finger(int impression, int rows, int cols) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    return fingers::Impression(5, impression, d).pixels;
}

uint8_t SavedCount() { return ormel_get_sensor_image_num(nullptr); }

TEST_F(SlideReadsTest, VarianceOfTheCentreWindow) {
    std::vector<uint8_t> img(56 * 56, 90);
    EXPECT_EQ(ormel_StandardDeviation(img.data(), 56, 56), 0u);
    // Centre window of 56 x 56 starts at column 20, row 20: half 0, half 255.
    for (int r = 20; r < 36; ++r) {
        for (int c = 20; c < 36; ++c) img[r * 56 + c] = c < 28 ? 0 : 255;
    }
    EXPECT_EQ(ormel_StandardDeviation(img.data(), 56, 56), 16256u);  // mean 127: (127^2 + 128^2) / 2
    // 64 x 80 (columns x rows): the window starts at column 24, row 32.
    std::vector<uint8_t> wide(64 * 80, 0);
    wide[32 * 64 + 24] = 255;  // mean 0, 255^2 / 256 = 254
    EXPECT_EQ(ormel_StandardDeviation(wide.data(), 64, 80), 254u);
    wide[32 * 64 + 24] = 0;
    wide[31 * 64 + 23] = 255;  // outside the window
    EXPECT_EQ(ormel_StandardDeviation(wide.data(), 64, 80), 0u);
    EXPECT_EQ(ormel_StandardDeviation(img.data(), 15, 56), 0u);  // too small: nothing read
}

// Images 0 to 4 useful, 5 to 7 flat: the QV6104 loop keeps 0 to 4 and stops
// after image 7; the QV6106 loop has appended 0 to 7.
TEST_F(SlideReadsTest, EnrolRunsStopAfterThreeFlatImages) {
    {
        Configure(4, 64, 80, 0);
        SimSensorDesc d = sim_.Desc();
        d.imageAddress = 0x9905;
        sim_.Reconfigure(d);
        fingers::ImpressionDesc look;
        look.rows = 80;
        look.cols = 64;
        std::vector<uint16_t> base;
        for (int i = 0; i < 5; ++i) {
            fingers::RawFrame raw = fingers::RawImpression(5, i, look, fingers::RawDesc{});
            base = raw.base;
            sim_.QueueFrame(SimSensorBigEndian(raw.frame));
        }
        for (int i = 0; i < 4; ++i) sim_.QueueFrame(SimSensorBigEndian(base));  // no finger: flat
        sim_.SetBase(SimSensorLittleEndian(base), {0, 0, 0, 1, 0, 0, 0, 0});
        std::vector<uint8_t> image(10240, 0);
        EXPECT_EQ(ormel_SlideEnrollReadImage(image.data()), 0);
        EXPECT_EQ(SavedCount(), 5);
        EXPECT_EQ(sim_.FramesCompleted(), 8u);
        EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "end"}));
    }
    {
        Configure(6, 56, 56, 1);
        sim_.ClearLog();
        for (int i = 0; i < 5; ++i) sim_.QueueHostImage(Finger(i, 56, 56));
        sim_.QueueHostImage(std::vector<uint8_t>(56 * 56, 128));
        std::vector<uint8_t> image(3136, 0);
        EXPECT_EQ(ormel_SlideEnrollReadImage(image.data()), 0);
        EXPECT_EQ(SavedCount(), 8);
        EXPECT_EQ(sim_.Events().size(), 8u);
        EXPECT_EQ(sim_.Events().back(), "read 7");
    }
}

// Useful, flat, flat, useful, flat, flat: the useful fourth image sets the
// count of consecutive flat images back to 0, so the run never reaches the
// limit of 3 and reads all six (without the reset the fifth image would be
// the third flat one and end the run).
TEST_F(SlideReadsTest, AUsefulImageRestartsTheFlatCount) {
    Configure(6, 56, 56, 1);
    ormel_set_slide_enroll_image_cnt(6);
    const std::vector<uint8_t> flat(56 * 56, 128);
    for (const std::vector<uint8_t>& img : {Finger(0, 56, 56), flat, flat, Finger(1, 56, 56), flat, flat})
        sim_.QueueHostImage(img);
    std::vector<uint8_t> image(3136, 0);
    EXPECT_EQ(qv6106_SlideEnrollReadImage(image.data()), 0);
    EXPECT_EQ(sim_.Events().size(), 6u);
    EXPECT_EQ(sim_.Events().back(), "read 5");
    EXPECT_EQ(SavedCount(), 6);
}

// An image is useful when its variance reaches the threshold: one 255 among
// the 256 pixels of the centre window gives 254 (255^2 / 256). At threshold
// 254 the four images are all useful and all read; at 255 they are flat and
// the third flat one ends the run.
TEST_F(SlideReadsTest, VarianceEqualToTheThresholdIsUseful) {
    std::vector<uint8_t> img(56 * 56, 0);
    img[20 * 56 + 20] = 255;
    ASSERT_EQ(ormel_StandardDeviation(img.data(), 56, 56), 254u);
    const struct {
        uint32_t thr;
        size_t reads;
    } cases[] = {{254, 4}, {255, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thr);
        Configure(6, 56, 56, 1);
        ormel_set_slide_enroll_image_cnt(4);
        ormel_set_slide_std_dev_thr(c.thr);
        sim_.ClearLog();
        sim_.QueueHostImage(img);
        std::vector<uint8_t> image(3136, 0);
        EXPECT_EQ(qv6106_SlideEnrollReadImage(image.data()), 0);
        EXPECT_EQ(sim_.Events().size(), c.reads);
    }
}

TEST_F(SlideReadsTest, FailedReadsPerLoop) {
    Configure(6, 56, 56, 1);
    ormel_set_slide_enroll_image_cnt(3);
    sim_.QueueHostImage(Finger(0, 56, 56));
    sim_.SetHostImageResults({0, 0, -5});
    std::vector<uint8_t> image(3136, 0);
    // QV6106 enrol: the failed image is cleared and appended, the result 0.
    EXPECT_EQ(qv6106_SlideEnrollReadImage(image.data()), 0);
    EXPECT_EQ(SavedCount(), 3);
    std::vector<uint8_t> third(3136, 1);
    ormel_get_sensor_image_buff(third.data(), 3136, 3);
    EXPECT_EQ(third, std::vector<uint8_t>(3136, 0));
    // QV6108 verify: a failed read ends the run with -1 and no end hook.
    Configure(8, 56, 56, 1);
    sim_.ClearLog();
    sim_.SetHostImageResults({0, -2});
    EXPECT_EQ(qv6108_SlideVerifyReadImage(image.data()), -1);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "read 0", "read 1"}));
    EXPECT_EQ(SavedCount(), 4);  // the verify run appended its useful image 0
    // QV6109 enrol survives a failure (result 0) and keeps the buffer as left.
    Configure(9, 56, 56, 1);
    sim_.SetHostImageResults({-3, -3, -3});
    EXPECT_EQ(qv6109_SlideEnrollReadImage(image.data()), 0);
    EXPECT_EQ(SavedCount(), 3);
}

TEST_F(SlideReadsTest, VerifyRuns) {
    Configure(6, 56, 56, 1);
    // Verify count 0: nothing read, the hooks still run.
    ormel_set_slide_verify_image_cnt(0);
    std::vector<uint8_t> image(3136, 0);
    EXPECT_EQ(qv6106_SlideVerifyReadImage(image.data()), 0);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "end"}));
    // QV6106 verify appends every image, flat or not, and never stops early.
    ormel_set_slide_verify_image_cnt(5);
    sim_.QueueHostImage(std::vector<uint8_t>(3136, 40));
    EXPECT_EQ(ormel_SlideVerifyReadImage(image.data()), 0);
    EXPECT_EQ(SavedCount(), 5);
    EXPECT_EQ(ormel_SlideVerifyReadImage(image.data()), 0);
    EXPECT_EQ(SavedCount(), 10);  // appended to the list
    // A missing end hook: -1 after all images were appended.
    ormel_SetReadImageEndCallback(nullptr);
    EXPECT_EQ(qv6106_SlideVerifyReadImage(image.data()), -1);
    EXPECT_EQ(SavedCount(), 15);
    // A missing start hook: -1 before anything.
    ormel_SetReadImageStartCallback(nullptr);
    sim_.ClearLog();
    EXPECT_EQ(qv6106_SlideVerifyReadImage(image.data()), -1);
    EXPECT_TRUE(sim_.Events().empty());
}

TEST_F(SlideReadsTest, DispatchByIcTypeAndMode) {
    std::vector<uint8_t> image(3136, 0);
    for (uint8_t ic : {uint8_t{11}, uint8_t{12}}) {
        Configure(ic, 56, 56, 1);
        sim_.ClearLog();
        EXPECT_EQ(ormel_SlideReadImage(2, image.data()), 0);
        EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"read 0"}));  // one generic read
        EXPECT_EQ(SavedCount(), 0);
    }
    Configure(9, 56, 56, 1);
    sim_.ClearLog();
    sim_.QueueHostImage(Finger(1, 56, 56));
    EXPECT_EQ(ormel_SlideReadImage(3, image.data()), 0);
    EXPECT_EQ(sim_.Events().size(), 3u);  // verify count 3, no hooks
    EXPECT_EQ(ormel_SlideReadImage(1, image.data()), 0);
    EXPECT_EQ(sim_.Events().size(), 3u);
    EXPECT_EQ(ormel_SlideReadImage(2, nullptr), -1);
}

}  // namespace
}  // namespace xrtest

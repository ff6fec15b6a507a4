// Fixture of the slide enrolment tests: the flow fixture with the simulated
// sensor behind the host callbacks, so that the slide reads of IC types 6, 8
// and 9 take the frames a test queues (one 8-bit frame per host read, the
// last one repeating) and end after three flat frames in a row. Slides are
// synthetic fingers moved across the sensor (fingers::SlideSequence), with
// blank frames before and after and repeated frames where a test wants them.
#pragma once

#include <memory>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "hardware/sim/sensor/sim_sensor.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "tests/sensorlib/flows/flow_fixture.h"
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {

using Frame = std::vector<uint8_t>;

class SlideEnrollTest : public FlowTest {
  protected:
    void TearDown() override {
        EXPECT_TRUE(sim_->Violations().empty());
        sim_.reset();
        ClearCallbacks();
        XrSafeAllocFailAt(0);
        FlowTest::TearDown();
    }
    // Resources, size and init (with the slide image count 50, so that
    // imageInfoBuf has an entry for every frame of a slide), the simulated
    // sensor registered, the IC type set.
    void StartSlide(uint8_t ic, uint8_t cols = 80, uint8_t rows = 128) {
        Start(cols, rows);
        ormel_SetSlideEnrollGetImageCnt(50);
        ASSERT_EQ(ormel_InitFpAlg(), 0);
        RegisterSimSensor();
        SetIc(ic);
    }
    void SetIc(uint8_t ic) {
        ormel_set_icinfo(ic);
        ic_ = ic;
        NewSensor();
    }
    // A fresh simulated sensor (nothing queued) of the IC type set.
    void NewSensor() {
        sim_.reset();
        SimSensorDesc d;
        d.icType = ic_;
        sim_ = std::make_unique<SimSensor>(d);
    }
    // The frames of the next slide, followed by blank frames that end it
    // (the read stops after three flat frames in a row).
    void QueueSlide(const std::vector<Frame>& frames, int blanks = 3) {
        NewSensor();
        for (const Frame& f : frames) sim_->QueueHostImage(f);
        for (int i = 0; i < blanks; ++i) sim_->QueueHostImage(Blank());
    }
    Frame Blank(uint8_t value = 255) const { return Frame(cols_ * rows_, value); }
    // `frames` frames of synthetic finger `finger` sliding `step` master pixels a frame.
    std::vector<Frame> Slide(int finger, int impression, int frames, double step) const {
        fingers::SlideDesc d;
        d.rows = static_cast<int>(rows_);
        d.cols = static_cast<int>(cols_);
        d.frames = frames;
        d.step = step;
        d.look = Look();
        std::vector<Frame> out;
        for (const fingers::GreyImage& g : fingers::SlideSequence(finger, impression, d))
            out.push_back(g.pixels);
        return out;
    }
    // `count` consecutive frames from the middle of a 50-frame slide of 6
    // master pixels a frame. Slides of fingers 7 (impressions 0 to 2), 4 (0,
    // 1) and 8 (0, 2) have no neighbours that correlate above the cover
    // threshold at 80 x 128, so every frame survives the near-copy trims.
    std::vector<Frame> Frames(int finger, int impression, int count) const {
        const std::vector<Frame> all = Slide(finger, impression, 50, 6.0);
        const int first = (50 - count) / 2;
        return std::vector<Frame>(all.begin() + first, all.begin() + first + count);
    }
    // Impression of a synthetic finger at the started size.
    Frame Press(int finger, int impression) const {
        fingers::ImpressionDesc d = Look();
        d.rows = static_cast<int>(rows_);
        d.cols = static_cast<int>(cols_);
        return fingers::Impression(finger, impression, d).pixels;
    }
    // Poses the matching tests use (small turn and shift, no distortion), so
    // that genuine pairs register and impostors do not.
    static fingers::ImpressionDesc Look() {
        fingers::ImpressionDesc d;
        d.maxRotationDeg = 8;
        d.maxShift = 8;
        d.distortion = 0.0;
        d.seed = 3;
        return d;
    }
    static uint8_t SavedCount() { return ormel_get_sensor_image_num(nullptr); }
    static uint32_t RescanCount() {
        uint8_t out = 0;
        const uint8_t last = ormel_GetFpImageNum(&out);
        return last == 255 ? 0 : uint32_t{last} + 1;
    }
    static uint16_t SubTemplates(uint8_t finger) { return ormel_GetCurrentSubtemplatesNum(finger); }
    std::vector<Frame> EnrollImages() const {
        std::vector<Frame> out;
        for (uint8_t i = 1; i <= ormel_GetEnrollImageNum(); ++i) {
            Frame f(cols_ * rows_);
            ormel_GetEnrollImageBuffOnly(f.data(), static_cast<uint16_t>(f.size()), i);
            out.push_back(f);
        }
        return out;
    }
    Frame Buffer(const uint8_t* b) const { return Frame(b, b + cols_ * rows_); }

    std::unique_ptr<SimSensor> sim_ = std::make_unique<SimSensor>();
    uint8_t ic_ = 2;
};

}  // namespace xrtest

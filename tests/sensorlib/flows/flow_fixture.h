// Fixture of the flow tests: resources created, the sensor size set, the
// algorithm initialised; images reach the current buffer through
// ormel_SendImage, and the firmware-quality callback answers what a test puts
// in fw_answer (nothing registered until UseFirmwareQuality). For the
// capture loops, FeedCaptures queues images that the finger-status callback
// puts into the current buffer one per call (a 0 "finger off" once the queue
// is empty), the way the host would between two captures.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/sensor/ormel_sensor_api.h"
#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {

struct FwAnswer {
    int32_t ret = 0;
    uint8_t quality = 60, area = 80, cond = 40, contrast = 10;
};

inline FwAnswer fw_answer;

// Captures still to hand in, and how often the finger status was asked.
struct CaptureFeed {
    std::vector<std::vector<uint8_t>> queue;
    size_t next = 0;
    int calls = 0;
};
inline CaptureFeed capture_feed;

inline uint8_t FixtureFingerStatus() {
    ++capture_feed.calls;
    if (capture_feed.next >= capture_feed.queue.size()) return 0;
    const std::vector<uint8_t>& img = capture_feed.queue[capture_feed.next++];
    return ormel_SendImage(img.data(), static_cast<uint16_t>(img.size())) == 0 ? 1 : 0;
}

inline int32_t FixtureFwQuality(uint8_t* quality, uint8_t* area, uint8_t* cond, uint8_t* contrast) {
    *quality = fw_answer.quality;
    *area = fw_answer.area;
    *cond = fw_answer.cond;
    *contrast = fw_answer.contrast;
    return fw_answer.ret;
}

class FlowTest : public SensorLibTest {
  protected:
    void SetUp() override {
        SensorLibTest::SetUp();
        fw_answer = FwAnswer{};
        capture_feed = CaptureFeed{};
    }
    void TearDown() override {
        g_pfnImgQualityByFw = nullptr;
        g_pfnFingerStatus = nullptr;
        SensorLibTest::TearDown();
    }
    // Resources, size, init. The record and the matcher then agree on cols x rows.
    void Start(uint8_t cols, uint8_t rows) {
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
        ormel_SetFpSensorColsRows(cols, rows);
        ASSERT_EQ(ormel_InitFpAlg(), 0);
        cols_ = cols;
        rows_ = rows;
    }
    void UseFirmwareQuality() { g_pfnImgQualityByFw = FixtureFwQuality; }
    // The first image goes in now; the rest wait for the finger-status calls.
    void FeedCaptures(std::vector<std::vector<uint8_t>> images) {
        capture_feed = CaptureFeed{};
        if (images.empty()) return;
        Send(images.front());
        capture_feed.queue.assign(images.begin() + 1, images.end());
        g_pfnFingerStatus = FixtureFingerStatus;
    }
    // Impression `impression` of synthetic finger 1 at the started size.
    std::vector<uint8_t> Finger(int impression = 0) const {
        fingers::ImpressionDesc d;
        d.rows = static_cast<int>(rows_);
        d.cols = static_cast<int>(cols_);
        d.seed = 25;
        return fingers::Impression(1, impression, d).pixels;
    }
    // Number of the last rescan node (255 for an empty list).
    static uint8_t RescanLast() {
        uint8_t out = 0;
        return ormel_GetFpImageNum(&out);
    }
    void Send(const std::vector<uint8_t>& img) {
        ASSERT_EQ(ormel_SendImage(img.data(), static_cast<uint16_t>(img.size())), 0);
    }
    uint32_t cols_ = 0, rows_ = 0;
};

}  // namespace xrtest

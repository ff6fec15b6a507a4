// Fixture of the acquisition tests: the library's resources created, the
// simulated sensor current and registered as every host callback (a test
// empties a slot to show a missing callback), the IC type and frame size set
// on the SPI instance. Every slot is emptied again at the end.
#pragma once

#include <string>
#include <vector>

#include "hardware/sim/sensor/sim_sensor.h"
#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {

inline void RegisterSimSensor() {
    ormel_SetSpiWriteReadCallback(SimSensorWriteRead);
    ormel_SetSpiWriteCallback(SimSensorWrite);
    ormel_SetReadImageCallback(SimSensorReadImage);
    ormel_SetDelayCallback(SimSensorDelay);
    ormel_SetMcuBusyCallback(SimSensorBusy);
    ormel_SetReadImagePrepareCallback(SimSensorPrepare);
    ormel_SetReadImageStartCallback(SimSensorStart);
    ormel_SetReadImageEndCallback(SimSensorEnd);
    ormel_SetReadBaseImageCallback(SimSensorReadBase);
    ormel_SetTimeCallback(SimSensorTime);
}

inline void ClearCallbacks() {
    ormel_SetSpiWriteReadCallback(nullptr);
    ormel_SetSpiWriteCallback(nullptr);
    ormel_SetReadImageCallback(nullptr);
    ormel_SetDelayCallback(nullptr);
    ormel_SetMcuBusyCallback(nullptr);
    ormel_SetReadImagePrepareCallback(nullptr);
    ormel_SetReadImageStartCallback(nullptr);
    ormel_SetReadImageEndCallback(nullptr);
    ormel_SetReadBaseImageCallback(nullptr);
    ormel_SetTimeCallback(nullptr);
}

class AcquireTest : public SensorLibTest {
  protected:
    void SetUp() override {
        SensorLibTest::SetUp();
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
        RegisterSimSensor();
    }
    void TearDown() override {
        EXPECT_TRUE(sim_.Violations().empty()) << Joined(sim_.Violations());
        ClearCallbacks();
        SensorLibTest::TearDown();
    }

    // IC type, frame size and image window, bit mode and transfer maximum.
    void Configure(uint8_t ic, uint8_t cols, uint8_t rows, uint32_t bit = 1, uint32_t transferMax = 1014) {
        ormel_set_icinfo(ic);
        ormel_set_frame_cols(cols);
        ormel_set_frame_rows(rows);
        ormel_set_image_cols(cols);
        ormel_set_image_rows(rows);
        ormel_set_imagebit(bit);
        ormel_set_transfer_bytes_max(transferMax);
        SimSensorDesc d = sim_.Desc();
        d.icType = ic;
        sim_.Reconfigure(d);
    }

    // Request bytes of the transfers, as hex text, for comparisons.
    std::vector<std::string> Frames() const {
        std::vector<std::string> out;
        for (const auto& t : sim_.Transfers()) out.push_back(HexBytes(t.request));
        return out;
    }

    static std::string HexBytes(const std::vector<uint8_t>& bytes) {
        static const char* d = "0123456789ABCDEF";
        std::string s;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i) s += ' ';
            s += d[bytes[i] >> 4];
            s += d[bytes[i] & 15];
        }
        return s;
    }

    static std::string Joined(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }

    SimSensor sim_;
};

}  // namespace xrtest

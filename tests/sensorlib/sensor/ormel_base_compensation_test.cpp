// Base-image compensation of IC type 7 on a hand-worked three-pixel frame
// (the calibration block comes from the simulated sensor), the helpers'
// rounding rules, and the runs that are refused soundly.
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

class BaseCompensationTest : public AcquireTest {
  protected:
    void SetUp() override {
        AcquireTest::SetUp();
        Configure(7, 3, 1, 1);
        SetFactordValue(0, 0, 0, 0, 512, 512, 0);  // fa2 = fa3 = 1, fd1_n = 0, mv = 0
        const int16_t base[3] = {100, 200, 300};   // VCX = 100, 200, 300; VCX_R = 1, 2, 3
        ormel_load_base_image(base);
        sim_.SetCalibration({0, 0, 0, 0, 0x02, 0x00, 0x02, 0x00, 0x00, 0x07});  // dac1 = dac2 = 512
    }
    // Runs the compensation on three samples, high byte first.
    std::vector<uint16_t> Run(std::vector<uint16_t> samples) {
        std::vector<uint8_t> bytes = SimSensorBigEndian(samples);
        App_Ormel_Base_Process(bytes.data());
        std::vector<uint16_t> out(samples.size());
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
        return out;
    }
};

// Pixel 0: VCX = 50, u = 50 / 1 = 50, half adjust 50.5. Pixel 1: VCX = 300,
// u = 300 / 2 = 150, 150.5. Pixel 2 is 0 and stays out of max and min.
// Stretch: scale 1024 / 100; pixel 1 gives 100 x 10.24 x 0.95 x 4 = 3891.2.
TEST_F(BaseCompensationTest, HandWorkedFrame) {
    EXPECT_EQ(Run({50, 300, 0}), (std::vector<uint16_t>{0, 3891, 0}));
    EXPECT_EQ(g_agcState.dacOffset, 7);
    EXPECT_FLOAT_EQ(var_base.fa1, 1.0f);
    EXPECT_FLOAT_EQ(var_base.fa4, 1.0f);
    // Bit mode 0 divides each sample by 40 first: the same frame.
    ormel_set_imagebit(0);
    EXPECT_EQ(Run({2000, 12000, 39}), (std::vector<uint16_t>{0, 3891, 0}));
    // 8000 / 40 = 200, u = 200 / 3 = 66.67, NEW 67.17: 16.67 x 10.24 x 3.8 =
    // 648.5 (dividing by 41 would give 48, 292, 195 and 675 here).
    EXPECT_EQ(Run({2000, 12000, 8000}), (std::vector<uint16_t>{0, 3891, 648}));
}

// The controller's last gain indices (agc2 = agc3 = 3, g2 x g3 = 84) are
// inside the tables: the run goes on, and the gains cancel out again.
TEST_F(BaseCompensationTest, ControllerGainIndicesUpToThree) {
    sim_.SetCalibration({0, 3, 3, 0, 0x02, 0x00, 0x02, 0x00, 0x00, 0x07});
    EXPECT_EQ(Run({50, 300, 0}), (std::vector<uint16_t>{0, 3891, 0}));
}

// The start values of max and min (-10240 and 10240), the stretch of a
// sample of 0, the clamp above 4092 and the flat frame, on base levels that
// put every compensated value below 0 or above 4095. With neutral gains and
// DACs, VCX_R = (base - mv) / (base [0] - mv) and NEW = half adjust of
// (v - mv) / VCX_R, plus mv; w = (NEW - min) x 1024 / (max - min) x 3.8.
TEST_F(BaseCompensationTest, LevelsOutsideTheTwelveBitRange) {
    struct Case {
        const char* what;
        int32_t mv;
        std::vector<int16_t> base;
        std::vector<uint16_t> frame, want;
    };
    const Case cases[] = {
        // VCX_R 1, 2, 2. NEW: 0 (kept out), 1998 / 2 + 0.5 - 1000 = -0.5,
        // 1798 / 2 + 0.5 - 1000 = -100.5. The sample of 0 lies above max:
        // 100.5 x 10.24 x 3.8 = 3910.7.
        {"all below 0, zero sample not clamped", -1000, {0, 1000, 1000}, {0, 998, 798}, {3910, 3891, 0}},
        // VCX_R 1, 5, 5. NEW: 2894 / 5 + 0.5 - 1000 = -420.7, 4894 / 5 + 0.5
        // - 1000 = -20.7; range 400, scale 2.56: the sample of 0 gives
        // 420.7 x 2.56 x 3.8 = 4092.57, above 4092, so 4095.
        {"zero sample just above the clamp", -1000, {0, 4000, 4000}, {0, 1894, 3894}, {4095, 0, 3891}},
        // VCX_R 1, 2, 2. NEW: 100.5 + 5000, 252.5 + 0.5 + 5000 = 5253, and
        // -2.5 half adjusts to -3: 4997. Range 256, scale 4: 103.5 x 15.2 =
        // 1573.2.
        {"all above 4095", 5000, {6000, 7000, 7000}, {5100, 5505, 4995}, {1573, 3891, 0}},
        // Both pixels give -100.5: max = min, nothing to stretch, even for the
        // sample of 0 that lies above them.
        {"flat below 0", -1000, {0, 1000, 1000}, {0, 798, 798}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFactordValue(0, 0, 0, 0, 512, 512, c.mv);
        ormel_load_base_image(c.base.data());
        EXPECT_EQ(Run(c.frame), c.want);
    }
}

// Gains and DACs away from their neutral values, so that the two DAC slopes,
// both gain tables, mv and the base's gain divisor all reach the result.
// Base: fa2 = G2 [1] / 10 = 2, fa3 = G3 [2] = 4 (divisor 8), mv 10,
// fd1_n = (532 - 512) x 0.95 = 19: VCX = (base - 10) / 8 - 19 = 20, 40, 80,
// 10, 25, so VCX_R = 1, 2, 4, 0.5, 1.25.
// Controller: agc2 2 (G2 45: g2 4.5), agc3 1 (G3 2: g3 2), dac1 522
// (fd1 = 10 x 0.95 = 9.5), dac2 612 (fd2 = 100 x 0.99 = 99).
// VCX = (v - 109) / 9 - 9.5 = 0.5, 20.5, 40.5, 11.5, 28.5;
// u = (9.5 + VCX / VCX_R) x 9 = 90, 177.75, 176.625, 292.5, 290.7; half
// adjust +0.5; NEW = u + 99 + 10 = 199.5, 287.25, 286.125, 402, 400.2.
// Stretch: (NEW - 199.5) x 1024 / 202.5 x 3.8 = 0, 1686.19, 1664.57,
// 3891.2, 3856.61.
TEST_F(BaseCompensationTest, GainsDacsAndBaseLevelReachTheResult) {
    Configure(7, 5, 1, 1);
    SetFactordValue(0, 1, 2, 0, 532, 700, 10);
    const int16_t base[5] = {322, 482, 802, 242, 362};
    ormel_load_base_image(base);
    sim_.SetCalibration({0, 2, 1, 0, 0x02, 0x0A, 0x02, 0x64, 0x00, 0x03});
    LogCapture log;
    EXPECT_EQ(Run({199, 379, 559, 298, 451}), (std::vector<uint16_t>{0, 1686, 1664, 3891, 3856}));
    // mv and fd2 are added back before the stretch, which removes any common
    // level: the line of the compensated values shows them.
    EXPECT_TRUE(
        log.Has("brenvolta-lib: data_VCX_New 199.500000 287.250000 286.125000 286.125000 402.000000 "
                "400.200012"));
    EXPECT_FLOAT_EQ(var_base.fa2, 2.0f);
    EXPECT_FLOAT_EQ(var_base.fa3, 4.0f);
    EXPECT_FLOAT_EQ(var_base.mv, 10.0f);
    EXPECT_EQ(g_agcState.dac1, 522);
    EXPECT_EQ(g_agcState.dac2, 612);
}

// Every entry of the four gain tables, typed from the table of gains:
// fa1 = G1 / 10, fa2 = G2 / 10, fa3 = G3, fa4 = G4.
TEST_F(BaseCompensationTest, GainTablesGiveTheFactors) {
    const float g1[8] = {1.0f, 2.5f, 4.0f, 5.5f, 6.9f, 7.9f, 11.0f, 13.7f};
    const float g2[4] = {1.0f, 2.0f, 4.5f, 10.5f};
    const float g34[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    for (int32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const int32_t j = i % 4, k = (i + 1) % 4, l = (i + 2) % 4;
        SetFactordValue(i, j, k, l, 600, 400, -3);
        ASSERT_EQ(Set_factord_value(), 0);
        EXPECT_FLOAT_EQ(var_base.fa1, g1[i]);
        EXPECT_FLOAT_EQ(var_base.fa2, g2[j]);
        EXPECT_FLOAT_EQ(var_base.fa3, g34[k]);
        EXPECT_FLOAT_EQ(var_base.fa4, g34[l]);
        EXPECT_FLOAT_EQ(var_base.dac1, 600.0f);
        EXPECT_FLOAT_EQ(var_base.dac2, 400.0f);
        EXPECT_FLOAT_EQ(var_base.mv, -3.0f);
    }
}

TEST_F(BaseCompensationTest, NoRangeAndNoResponse) {
    // Both pixels compensate to 50.5: max = min, nothing to stretch.
    EXPECT_EQ(Run({50, 100, 0}), (std::vector<uint16_t>{0, 0, 0}));
    // A pixel whose base response is 0 compensates like a zero sample.
    const int16_t base[3] = {100, 0, 300};
    ormel_load_base_image(base);
    EXPECT_EQ(Run({50, 300, 450}), (std::vector<uint16_t>{0, 0, 3891}));  // 50.5 and 150.5 again
}

// Runs that cannot be done soundly leave the frame as it was.
TEST_F(BaseCompensationTest, RefusedRunsLeaveTheFrame) {
    const std::vector<uint16_t> frame = {50, 300, 0};
    SetFactordValue(8, 0, 0, 0, 512, 512, 0);  // gain index 1 above its table
    EXPECT_EQ(Run(frame), frame);
    SetFactordValue(0, 4, 0, 0, 512, 512, 0);
    EXPECT_EQ(Run(frame), frame);
    SetFactordValue(0, 0, 0, 0, 512, 512, 0);
    sim_.SetCalibration({0, 4, 0, 0, 2, 0, 2, 0, 0, 0});  // the controller's agc2 outside G2
    EXPECT_EQ(Run(frame), frame);
    sim_.SetCalibration({0, 0, 0, 0, 2, 0, 2, 0, 0, 0});
    ormel_SetSpiWriteReadCallback(nullptr);  // calibration block not read
    EXPECT_EQ(Run(frame), frame);
    // A transfer that reports anything but success (here a positive code)
    // leaves the block unread.
    ormel_SetSpiWriteReadCallback([](uint8_t*, uint8_t*, uint32_t) -> int32_t { return 12; });
    EXPECT_EQ(Run(frame), frame);
    ormel_SetSpiWriteReadCallback(SimSensorWriteRead);
    const int16_t flat[3] = {0, 200, 300};  // VCX[0] = 0
    ormel_load_base_image(flat);
    EXPECT_EQ(Run(frame), frame);
    // Exactly as many pixels as the base image holds: loaded whole.
    Configure(7, 160, 160, 1);
    std::vector<int16_t> full(kXrBaseSamples, 5);
    ormel_load_base_image(full.data());
    EXPECT_EQ(g_baseImage[0], 5);
    EXPECT_EQ(g_baseImage[kXrBaseSamples - 1], 5);
    // More pixels than the base image holds: refused, the base untouched.
    Configure(7, 200, 200, 1);
    std::vector<int16_t> big(40000, 1);
    ormel_load_base_image(big.data());
    EXPECT_EQ(g_baseImage[0], 5);
    std::vector<uint8_t> bytes(80000, 0x11);
    App_Ormel_Base_Process(bytes.data());
    EXPECT_EQ(bytes[0], 0x11);
}

TEST_F(BaseCompensationTest, Helpers) {
    EXPECT_FLOAT_EQ(ormel_half_adjust(2.3f), 2.8f);
    EXPECT_FLOAT_EQ(ormel_half_adjust(-2.3f), -2.0f);
    EXPECT_FLOAT_EQ(ormel_half_adjust(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ormel_ceil_tol(2.000001f), 2.0f);
    EXPECT_FLOAT_EQ(ormel_ceil_tol(2.1f), 3.0f);
    EXPECT_FLOAT_EQ(ormel_ceil_tol(-1.7f), -1.0f);
    // The tolerance itself: 1e-5 above an integer is still that integer,
    // 5e-5 above it is not.
    EXPECT_FLOAT_EQ(ormel_ceil_tol(1e-5f), 0.0f);
    EXPECT_FLOAT_EQ(ormel_ceil_tol(5e-5f), 1.0f);
}

TEST_F(BaseCompensationTest, WorkBuffersRefused) {
    const std::vector<uint16_t> frame = {50, 300, 0};
    WalkAllocFailures([&] { return Run(frame); }, [&](const std::vector<uint16_t>& r) { return r == frame; },
                      [](const std::vector<uint16_t>&) {});
}

}  // namespace
}  // namespace xrtest

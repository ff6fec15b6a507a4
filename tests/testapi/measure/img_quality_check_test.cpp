// The image-quality test on the sensor-board tool (FP_ImgQualityTest): the
// finger wait with its codes, the image of each sensor type's size from a
// simulated module that shows synthetic fingers (hardware/sim/fingers), the
// image the host is shown, the thresholds, and the size check that keeps the
// sensor library from reading past an image of the settings' size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algorithm/api/ormel_algo.h"
#include "hardware/sim/images.h"
#include "platform/clock.h"
#include "sensorlib/sensor/ormel_sensor_api.h"
#include "testapi/direct/image_depth.h"
#include "tests/testapi/measure/measure_station.h"

namespace {

struct SensorCase {
    const char* type;
    std::uint16_t chip;
    std::uint8_t cols, rows;
    int weakContrast;  // percent of the ridges' contrast a weak finger keeps
};

// A weak finger keeps 5 % of its contrast; the 6113's 16-bit image is
// stretched by its conversion, so there the weak finger keeps 15 %, where
// the signal nears the sensor's noise.
const SensorCase kSensors[] = {
    {"6112", 0x6112, 80, 128, 5}, {"6108", 0x6108, 64, 80, 5},  {"6113", 0x6113, 64, 80, 15},
    {"6109", 0x6109, 40, 196, 5}, {"6110", 0x6110, 36, 176, 5}, {"6114", 0x6114, 40, 196, 5},
    {"6115", 0x6115, 36, 176, 5}, {"6101", 0x6101, 72, 72, 5},
};

SimModuleProfile QualityProfile(const SensorCase& c) {
    SimModuleProfile p = MeasureProfile();
    p.identity.chipId = c.chip;
    p.identity.width = c.cols;
    p.identity.height = c.rows;
    p.image.finger = 12;
    p.image.impression = 3;
    return p;
}

// A connected station of the case's sensor type: its settings name the type
// and the size `cols` x `rows` (the module's own unless given), the countdown
// 6 s and the `extra` keys.
class QualityStation : public MeasureStation {
  public:
    QualityStation(const SensorCase& c, const SimModuleProfile& profile,
                   std::vector<SettingOverride> extra = {}, int cols = -1, int rows = -1)
        : MeasureStation(profile) {
        StationHarness::Ini ini = {{"TestOption",
                                    {{"SensorW", std::to_string(cols < 0 ? c.cols : cols)},
                                     {"Sensorh", std::to_string(rows < 0 ? c.rows : rows)},
                                     {"CountdownTime", "6"}}}};
        folder().WriteAppConfig(0, c.type, 1);
        folder().WriteTestSettings(c.type, StationHarness::IniText(ini, extra));
        g_FpSensorTest.UpdateConfigFilePath();
        g_FpSensorTest.LoadTestSettings();
    }
};

bool NoCodes() {
    for (const std::wstring& code : g_ErrorCodes)
        if (!code.empty()) return false;
    return true;
}

// Every type and one outside the table: a good finger passes, a partial or
// weak finger fails with B18; the rated image is shown first.
TEST(BoardImageQuality, GoodFingerPassesPartialAndWeakFingersFailWithB18) {
    for (const SensorCase& c : kSensors) {
        SCOPED_TRACE(c.type);
        {
            QualityStation st(c, QualityProfile(c));
            EXPECT_EQ(FP_ImgQualityTest(), 1);
            EXPECT_TRUE(NoCodes());
            EXPECT_EQ(st.ColourOf(L"Image quality test OK"), 38400);
            EXPECT_EQ(st.ShownImage().size(), std::size_t{c.cols} * c.rows);
            EXPECT_EQ(g_PressState, 0);
            const std::vector<UINT> ids = st.ReceivedIds();
            EXPECT_EQ(ids, (std::vector<UINT>{kMsgWaitStart, kMsgWaitEnd, kMsgShowImage}));
        }
        for (int look = 0; look < 2; ++look) {
            SimModuleProfile p = QualityProfile(c);
            if (look == 0)
                p.image.partial = true;
            else
                p.image.contrastPercent = c.weakContrast;
            SCOPED_TRACE(look == 0 ? "partial" : "weak");
            QualityStation st(c, p);
            EXPECT_EQ(FP_ImgQualityTest(), 0);
            EXPECT_EQ(g_ErrorCodes[11], L"B18");
            EXPECT_EQ(st.ColourOf(L"ImgQualityTest Fail"), 250);
            EXPECT_EQ(st.ColourOf(L"Image quality test NG"), 250);
        }
    }
}

// The 6113's 16-bit image is converted before it is shown and rated.
TEST(BoardImageQuality, SixteenBitImageIsShownConverted) {
    const SensorCase& c = kSensors[2];
    QualityStation st(c, QualityProfile(c));
    EXPECT_EQ(FP_ImgQualityTest(), 1);
    std::vector<std::uint16_t> raw = SimModuleImage16(c.cols, c.rows, QualityProfile(c).image, true);
    std::vector<std::uint8_t> expected(raw.size(), 0);
    Convert16To8Bit(reinterpret_cast<const std::int16_t*>(raw.data()), c.cols, c.rows, expected.data());
    EXPECT_EQ(st.ShownImage(), expected);
    const auto reads = st.ModuleRequests(0x81);
    EXPECT_EQ(reads.size(), 1u);
}

// The thresholds compare with >=: the shown image's own rating passes, one
// more quality or area point fails (the defaults 50 and 70 pass exactly at
// 50 and 70).
TEST(BoardImageQuality, QualityAndAreaPassAtTheirThresholds) {
    for (const SensorCase& c : {kSensors[0], kSensors[1]}) {  // one of each library
        SCOPED_TRACE(c.type);
        std::vector<std::uint8_t> shown;
        {
            QualityStation st(c, QualityProfile(c));
            ASSERT_EQ(FP_ImgQualityTest(), 1);
            shown = st.ShownImage();
        }
        std::uint8_t q = 0, a = 0;
        if (c.chip == 0x6112) {
            ormel_SensorResourceCreate();
            ormel_SetFpSensorColsRows(c.cols, c.rows);
            ormel_IcInfoSwitch(12);
            ASSERT_EQ(ormel_SendImageAndGetQualityArea(shown.data(), &q, &a), 0);
        } else {
            ASSERT_EQ(ormel_algo_get_quality(shown.data(), &q, &a), 0);  // the library the test initialised
        }
        struct Case {
            int quality, area, pass;
        } cases[] = {{q, a, 1}, {q + 1, a, 0}, {q, a + 1, 0}};
        for (const Case& t : cases) {
            QualityStation st(c, QualityProfile(c),
                              {{"ImgQualityTest", "TestQuality", std::to_string(t.quality)},
                               {"ImgQualityTest", "TestArea", std::to_string(t.area)}});
            EXPECT_EQ(FP_ImgQualityTest(), t.pass) << t.quality << " " << t.area;
            EXPECT_TRUE(st.Logged(L"Quality: " + std::to_wstring(q) + L", Area: " + std::to_wstring(a)));
        }
    }
}

// No finger: the wait ends after more than CountdownTime seconds of the
// simulated clock with B11, 1544 (0, 0) and the press state 2.
TEST(BoardImageQuality, NoFingerTimesOutWithB11) {
    const SensorCase& c = kSensors[0];
    QualityStation st(c, QualityProfile(c));
    st.press = false;
    const long long start = PlatClockNowNs();
    EXPECT_EQ(FP_ImgQualityTest(), 0);
    const long long elapsedMs = (PlatClockNowNs() - start) / 1000000;
    EXPECT_GT(elapsedMs, 6000);
    EXPECT_LT(elapsedMs, 6200);
    EXPECT_EQ(g_ErrorCodes[7], L"B11");
    EXPECT_TRUE(g_ErrorCodes[11].empty());
    EXPECT_EQ(g_PressState, 2);
    EXPECT_EQ(st.ColourOf(L"Wait timeout!!"), 250);
    ASSERT_EQ(st.Received().size(), 2u);
    EXPECT_EQ(st.Received()[1].message, kMsgWaitEnd);
    EXPECT_EQ(st.Received()[1].wParam, 0u);
    EXPECT_TRUE(st.ModuleRequests(0x81).empty());
}

// The host's close flag ends the wait: the module leaves its app test mode,
// no code is stored.
TEST(BoardImageQuality, CloseFlagEndsTheWait) {
    const SensorCase& c = kSensors[0];
    QualityStation st(c, QualityProfile(c));
    st.closeOnPrompt = true;
    EXPECT_EQ(FP_ImgQualityTest(), 0);
    g_ForceClose = 0;
    EXPECT_FALSE(st.module().InTestMode());
    EXPECT_TRUE(NoCodes());
    EXPECT_TRUE(st.ModuleRequests(0x81).empty());
}

// Settings whose size differs from the size the sensor library rates at for
// the type: the image is not rated (it would be read past its end), the test
// fails with a message and B18. Types rated by the algorithm library rate at
// the settings' size.
TEST(BoardImageQuality, SizeOtherThanTheModelsFailsWithB18) {
    const SensorCase& c = kSensors[0];  // 6112: 80 x 128
    SimModuleProfile p = QualityProfile(c);
    p.identity.width = 64;
    p.identity.height = 80;
    QualityStation st(c, p, {}, 64, 80);
    EXPECT_EQ(FP_ImgQualityTest(), 0);
    EXPECT_EQ(st.ColourOf(L"Image size 64 x 80 does not match the 80 x 128 of sensor type 6112"), 250);
    EXPECT_EQ(g_ErrorCodes[11], L"B18");
    EXPECT_FALSE(st.LoggedPart(L"Quality: "));
}

// An unusable size is refused before any buffer is made; a module that
// cannot enter the finger-detect mode fails the test without a code.
TEST(BoardImageQuality, UnusableSizeAndRefusedFdtModeFail) {
    const SensorCase& c = kSensors[1];
    {
        QualityStation st(c, QualityProfile(c), {}, 0, 80);
        EXPECT_EQ(FP_ImgQualityTest(), 0);
        EXPECT_EQ(g_ErrorCodes[11], L"B18");
        EXPECT_TRUE(st.ReceivedIds().empty()) << "no prompt for a size that cannot be read";
    }
    QualityStation st(c, QualityProfile(c));
    st.module().InjectFault(SimFault::Of(SimFaultKind::Status, 0x13).On(0x82, 'q').Times(2));
    EXPECT_EQ(FP_ImgQualityTest(), 0);
    EXPECT_EQ(st.ColourOf(L"Enter FDT down mode fail."), 250);
    EXPECT_TRUE(NoCodes());
    EXPECT_EQ(st.ModuleRequests(0x82, 'q').size(), 2u);
}

}  // namespace

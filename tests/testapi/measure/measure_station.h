// Test fixture of the measurement tests: a temporary station folder with the
// application and test settings, the simulated station (module on the sensor
// board, Siu board beside it) on the virtual clock, the host's log window and a test
// window that plays the operator, connected and initialised as a host does it.
//
//   MeasureStation st(MeasureProfile(), {{"FDTtestpro", "secfdastepsmicC", "40"}});
//   EXPECT_EQ(FP_SensorFDTtest(0), 1);
//   st.Logged(L"Current FDT dac value: 64");
//
// The base settings make a good module (MeasureProfile) pass every test; a
// case overrides single keys. The operator presses the rubber
// head (the module's finger) `pressAfterMs` after each 1543 prompt and holds it
// for `holdMs` (unless `press` is off). Destruction disconnects, clears the
// result tables and the host windows, so the next test starts as after loading.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/window.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/msg_poster.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_module_fixture.h"
#include "tests/support/station_harness.h"
#include "tests/support/temp_station.h"

// A good module for the measurement tests: 30 mA working and 0.3 mA sleep
// current (settling over 300 ms), on SMIC wafers ("SMICA").
inline SimModuleProfile MeasureProfile() {
    SimModuleProfile p;
    p.supply.workCurrentRaw = 6000;
    p.supply.sleepCurrentRaw = 60;
    p.supply.sleepSettleMs = 300;
    return p;
}

using SettingOverride = std::tuple<std::string, std::string, std::string>;  // section, key, value

// One message the operator window received.
struct OperatorMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class MeasureStation {
  public:
    explicit MeasureStation(const SimModuleProfile& profile = MeasureProfile(),
                            const std::vector<SettingOverride>& overrides = {})
        : host_(
              [this](UINT message, WPARAM wParam, LPARAM lParam) { OnTestMessage(message, wParam, lParam); }),
          sim_(profile) {
        const StationHarness::Ini settings = {
            {"TestOption",
             {{"SensorW", "64"},
              {"Sensorh", "80"},
              {"SCREENT", "2"},
              {"SCREENB", "2"},
              {"SCREENL", "2"},
              {"SCREENR", "2"},
              {"SaveResultData", "1"},
              {"SaveItemTestData", "1"},
              {"CountdownTime", "30"}}},
            {"SensorBadTest", {{"secdacstepsmicC", "10"}, {"secdacstep", "10"}}},
            {"FDTtestpro", {{"secfdastepsmicC", "40"}, {"secfdastep", "40"}}},
            {"ComBTGTest", {}},
            {"CurrentTest", {}},
        };
        host_.folder.WriteAppConfig(0, "6112", 1);
        host_.folder.WriteTestSettings("6112", StationHarness::IniText(settings, overrides));
        host_.AttachHost();
        EXPECT_EQ(g_FpSensorTest.ConnectToUSBDevice(0), 1);
        EXPECT_EQ(g_FpSensorTest.SensorInitial(), 0);
        host_.log.Pump();
        host_.log.Clear();
        sim_.module().ClearReceived();
        if (sim_.station().Siu()) sim_.station().Siu()->ClearReceived();
    }

    ~MeasureStation() {
        // As a host sees the boards leave.
        sim_.station().UnplugModule();
        sim_.station().UnplugSiu();
        g_FpSensorTest.DisconnectToUSBDevice(0);
        host_.Release();
    }

    MeasureStation(const MeasureStation&) = delete;
    MeasureStation& operator=(const MeasureStation&) = delete;

    SimModule& module() { return sim_.module(); }
    SimStation& station() { return sim_.station(); }
    TempStation& folder() { return host_.folder; }

    // The log lines posted so far (pumped now).
    const std::vector<std::wstring>& Log() { return host_.Log(); }
    // The colour of the first log line equal to `text`, or -1 when none is.
    long ColourOf(const std::wstring& text) { return host_.ColourOf(text); }
    bool Logged(const std::wstring& text) { return host_.Logged(text); }
    // True when some log line contains `part`.
    bool LoggedPart(const std::wstring& part) { return host_.LoggedPart(part); }

    // The messages of the test window, in order.
    const std::vector<OperatorMessage>& Received() const { return received_; }
    std::vector<UINT> ReceivedIds() const {
        std::vector<UINT> ids;
        for (const auto& m : received_) ids.push_back(m.message);
        return ids;
    }
    const std::vector<std::uint8_t>& ShownImage() const { return shownImage_; }

    // The payloads of the module's requests of one command byte whose first
    // payload byte is `sub` (-1: any).
    std::vector<std::vector<std::uint8_t>> ModuleRequests(std::uint8_t command, int sub = -1) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : sim_.module().Requests())
            if (r.command == command && (sub < 0 || (!r.payload.empty() && r.payload[0] == sub)))
                out.push_back(r.payload);
        return out;
    }

    // Operator behaviour at the 1543 prompt.
    bool press = true;
    std::uint32_t pressAfterMs = 300;
    std::uint32_t holdMs = UINT32_MAX;  // until lifted
    bool closeOnPrompt = false;

  private:
    void OnTestMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        received_.push_back({message, wParam, lParam});
        if (message == kMsgShowImage && wParam)
            shownImage_.assign(reinterpret_cast<const std::uint8_t*>(wParam),
                               reinterpret_cast<const std::uint8_t*>(wParam) +
                                   g_TestOptions.SensorW * g_TestOptions.Sensorh);
        if (message == kMsgWaitStart && wParam == 0) {
            if (closeOnPrompt)
                g_ForceClose = 1;
            else if (press)
                sim_.module().ScheduleFinger(pressAfterMs, holdMs);
        }
    }

    StationHarness host_;
    SimModuleFixture sim_;
    std::vector<OperatorMessage> received_;
    std::vector<std::uint8_t> shownImage_;
};

// Test fixture of the sensor-board road: a temporary station folder with its
// settings, the simulated clock, the host's two windows and message boxes, and
// (on request) a simulated station on a clean USB bus, with the library's
// global state put back to its load-time values around every test. The
// station is built directly (not with SimModuleFixture) because the fixture's
// own clock would undo the local time a result-file test fixes. The shared
// set-up and tear-down is StationHarness (tests/support/station_harness.h).
//
// Used by the tests of the module protocol and commands, the connection,
// initialisation and identity exports, the result file and the drive search.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "hardware/sim/station.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_clock.h"
#include "tests/support/station_harness.h"
#include "tests/support/temp_station.h"

class BoardRoadTest : public ::testing::Test {
  protected:
    BoardRoadTest();
    ~BoardRoadTest() override;

    // AppConfig.ini (sensor type 6112, sensor-board tool) and the test settings,
    // then FP_UpdateConfigFilePath so that the library reads them.
    void Configure(const std::string& settings = "", int useSiuBoard = 0, int burnFirmware = 0);
    // Puts a simulated station on the bus (a good module beside a Siu board by
    // default) and returns it.
    SimStation& Build(const SimModuleProfile& profile = SimModuleProfile());
    // Builds a station, connects with FP_ConnectToUSBDevice and expects success.
    SimStation& Connect(const SimModuleProfile& profile = SimModuleProfile());
    SimStation& Sim() { return *sim_; }
    // The log lines posted since the last call (pumped now).
    std::vector<std::wstring> TakeLog();
    // The same with each line's colour.
    using ColouredLines = std::vector<std::pair<std::wstring, DWORD>>;
    static constexpr DWORD kGreen = 38400, kBlack = 0, kRed = 250;
    ColouredLines TakeColouredLog();
    // True when one of the lines equals `text`.
    static bool Has(const std::vector<std::wstring>& lines, const std::wstring& text);

    SimClock clock_;
    StationHarness host_;
    TempStation& folder_ = host_.folder;
    CaptureWindow& logWindow_ = host_.log;
    CaptureWindow testWindow_;
    MessageBoxCapture boxes_;
    std::unique_ptr<SimStation> sim_;
};

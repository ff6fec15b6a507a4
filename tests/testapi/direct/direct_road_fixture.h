// Test fixture of the module-direct road: a temporary station folder whose
// AppConfig.ini chooses the module-direct tool (ToolType 1, settings in
// MachineSetting), a simulated module on its own driver on the virtual clock, the
// biometric service running as on a Windows station, the host's log window and
// a test window that plays the operator (places the finger a while after each
// 1543 prompt), and readers of what the module received and of the text log.
//
//   DirectRoadTest::Start(DirectProfile(), "[SNRtest]\nsnrthed=20\n");
//   EXPECT_EQ(FP_SNRTest(), 1);
//   EXPECT_TRUE(Posted(L"SNR test OK"));
//
// Start initialises the module as a host does (FP_SensorInitial) unless asked
// not to, then forgets what happened so far. Every test starts and ends with
// the library's globals at their load-time values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "hardware/sim/station.h"
#include "platform/usb_bus.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_module_fixture.h"
#include "tests/support/station_harness.h"
#include "tests/support/temp_station.h"

using Bytes = std::vector<std::uint8_t>;

// A good module on its own driver: sensor type 6112, 64 x 80 pixels, raw
// frames with a little temporal noise and clear ridges under a finger, its
// security data provisioned; no Siu board.
SimModuleProfile DirectProfile();

// A module on its own driver (VID_7A3C&PID_A658) that takes every write and
// answers every read with `answer` (cut to the read's size): for answers the
// simulated firmware never sends.
class ScriptedDirectModule : public PlatUsbFunction {
  public:
    Bytes answer;
    bool IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                   DWORD* returned) override;
};
// Puts one on the bus.
std::shared_ptr<ScriptedDirectModule> AttachScriptedModule();

class DirectRoadTest : public ::testing::Test {
  protected:
    DirectRoadTest();
    ~DirectRoadTest() override;

    // Settings of the module-direct tool (MachineSetting\TestSet6112.ini): the
    // base keys, then `extra` lines (a later key of the same section wins).
    static std::string Settings(const std::string& extra = "");
    // Writes the settings, builds the module, starts the service and (with
    // `initialise`) runs FP_SensorInitial, expecting 0; then clears the records.
    void Start(const SimModuleProfile& profile = DirectProfile(), const std::string& extra = "",
               bool initialise = true);

    SimModule& Module() { return sim_->module(); }
    SimStation& Station() { return sim_->station(); }
    TempStation& Folder() { return folder_; }
    // Every transfer the module received (frames, without the driver's 00 01).
    std::vector<Bytes> Sent() const;
    void ClearRecords();
    // The texts of the entries of "testresult.txt", in order.
    std::vector<std::wstring> TextLog() const;
    bool InTextLog(const std::wstring& text) const;
    // Lines posted to the log window so far.
    std::vector<std::wstring> PostedLines();
    // The colour of the first posted line equal to `text`, -1 when none is.
    long ColourOf(const std::wstring& text);
    bool Posted(const std::wstring& text) { return ColourOf(text) >= 0; }
    // Messages the test window received (id, wParam).
    const std::vector<std::pair<UINT, WPARAM>>& TestWindowMessages() const { return host_.Received(); }

    // The operator: at each 1543 prompt the finger is placed `pressAfterMs`
    // later for `holdMs` (0: never placed; by default it stays until the test
    // lifts it); closeOnPrompt sets the host's close flag instead.
    std::uint32_t pressAfterMs = 300;
    std::uint32_t holdMs = UINT32_MAX;
    bool closeOnPrompt = false;

  private:
    StationHarness host_;
    TempStation& folder_ = host_.folder;
    CaptureWindow& log_ = host_.log;
    std::unique_ptr<SimModuleFixture> sim_;
};

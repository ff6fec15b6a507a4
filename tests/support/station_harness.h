// Test fixture: the set-up and tear-down that every station fixture of the test
// library's tests shares (tests/testapi/board/board_road_fixture.h,
// measure/measure_station.h, burn/burn_station.h, direct/direct_road_fixture.h).
//
// It puts the library's globals back to their load-time values before and after
// a test, owns the temporary station folder, the host's log window and the test
// window (whose messages go to a handler the fixture gives, as the operator's
// reaction), hands both windows to the library, writes settings files from
// sections of keys with per-case overrides, and reads the log back. Release
// closes the boards and forgets the windows; the destructor runs it, so the
// next test starts as after loading. Header-only: the tests that include it
// link the test library's static copy.
//
//   StationHarness host([&](UINT message, WPARAM wParam) { ... });
//   host.folder.WriteTestSettings("6112", StationHarness::IniText(base, overrides));
//   host.AttachHost();                    // logger, test window, AppConfig.ini read
//   EXPECT_TRUE(host.Logged(L"Device connect to USB OK"));
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "hardware/ormel_fp_sensor_api.h"
#include "platform/window.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"
#include "testapi/direct/module_comm.h"
#include "tests/support/host_capture.h"
#include "tests/support/temp_station.h"

// Puts the library's globals back to their values at load: boards closed and
// forgotten, transport cleared, tables and texts empty.
inline void ResetLibraryState() {
    for (std::uintptr_t* board : {&g_DeviceConnected, &g_SiuDevice}) {
        if (*board != 0) UT_CloseSensorDevice(*board);
        *board = 0;
    }
    SetTransportDevice(nullptr);
    g_TransportDevice = nullptr;
    g_BridgeConnected = 0;
    g_FpSensorTest.DeviceRef = 0;
    g_PortIntCtrl.device = 0;
    g_ToolType = 0;
    g_UseSiuBoard = 0;
    g_BurnFirmwareItem = 0;
    g_ForceClose = 0;
    g_PressState = 0;
    g_Downloading = 0;
    g_DownloadEvent = INVALID_HANDLE_VALUE;
    g_DownloadOk = 1;
    g_ResetOnceFlags[0] = g_ResetOnceFlags[1] = g_ResetOnceFlags[2] = 1;
    g_TestOptions = TestOptions();
    g_IniPath.clear();
    g_SensorType.clear();
    for (std::wstring* text : {&g_ErrorSummary, &g_ChipUid, &g_HardwareIds, &g_McuFwVersion, &g_SiuVersion,
                               &g_SensorFwVersion, &g_QRCode})
        text->clear();
    for (auto& code : g_ErrorCodes) code.clear();
    for (auto& value : g_ResultValues) value.clear();
    g_ResultValues[0] = L" ";
    std::fill(std::begin(g_SleepCurrentSamples), std::end(g_SleepCurrentSamples), 0.0f);
}

class StationHarness {
  public:
    using Ini = std::map<std::string, std::map<std::string, std::string>>;
    using Override = std::tuple<std::string, std::string, std::string>;  // section, key, value
    // What the test window does with a message (the operator's part).
    using TestWindowHandler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

    explicit StationHarness(TestWindowHandler onTestMessage = {}) : onTestMessage_(std::move(onTestMessage)) {
        ResetLibraryState();
        testWindow_ = PlatCreateWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            received_.push_back({message, wParam});
            if (onTestMessage_) onTestMessage_(message, wParam, lParam);
            return 0;
        });
    }
    ~StationHarness() {
        Release();
        DestroyWindow(testWindow_);
    }
    StationHarness(const StationHarness&) = delete;
    StationHarness& operator=(const StationHarness&) = delete;

    // The library gets the host's log and test windows and, with `readConfig`,
    // reads AppConfig.ini (UseSiuBoard is read before the first connection).
    // `testWindow` stands in for the harness's own test window when given.
    void AttachHost(bool readConfig = true, HWND testWindow = nullptr) {
        g_FpSensorTest.SetLogger(log.hwnd());
        g_FpSensorTest.SetWindowsHandle(testWindow ? testWindow : testWindow_);
        if (readConfig) g_FpSensorTest.UpdateConfigFilePath();
    }
    // The boards closed and zeroed, the globals at their load-time values, the
    // host's windows forgotten (a fixture whose station leaves the bus first
    // calls FP_DisconnectToUSBDevice, as a host does on the removal).
    void Release() {
        ResetLibraryState();
        g_FpSensorTest.DeleteLogger();
        g_MsgPoster.window = nullptr;
        g_FpSensorTest.SetWindowsHandle(nullptr);
    }

    // Settings text: every section of `ini` with its keys, the overrides applied.
    static std::string IniText(Ini ini, const std::vector<Override>& overrides = {},
                               const char* lineEnd = "\n") {
        for (const auto& [section, key, value] : overrides) ini[section][key] = value;
        std::string text;
        for (const auto& [section, keys] : ini) {
            text += "[" + section + "]" + lineEnd;
            for (const auto& [key, value] : keys) text += key + "=" + value + lineEnd;
        }
        return text;
    }
    // Adds the sections and keys of an INI text (a later key wins).
    static void Merge(Ini& ini, const std::string& text) {
        std::istringstream in(text);
        std::string line, section;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (line.front() == '[') {
                section = line.substr(1, line.find(']') - 1);
                ini[section];
            } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
                ini[section][line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
    }

    HWND testWindow() const { return testWindow_; }
    // The messages of the test window (id, wParam), in order.
    const std::vector<std::pair<UINT, WPARAM>>& Received() const { return received_; }
    void ClearReceived() { received_.clear(); }
    // The log lines posted so far (pumped now).
    const std::vector<std::wstring>& Log() {
        log.Pump();
        texts_ = log.LogTexts();
        return texts_;
    }
    // The colour of the first log line equal to `text`, or -1 when none is.
    long ColourOf(const std::wstring& text) { return log.ColourOf(text); }
    bool Logged(const std::wstring& text) { return ColourOf(text) >= 0; }
    // True when some log line contains `part`.
    bool LoggedPart(const std::wstring& part) { return log.LoggedPart(part); }

    TempStation folder;
    CaptureWindow log;

  private:
    TestWindowHandler onTestMessage_;
    HWND testWindow_ = nullptr;
    std::vector<std::pair<UINT, WPARAM>> received_;
    std::vector<std::wstring> texts_;
};

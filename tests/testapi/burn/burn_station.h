// Test fixture of firmware burning, the GPIO test and the signature test: a
// temporary station folder with its settings, the signature library's setting
// and the firmware files, a simulated station on the virtual clock, the host's log
// window, a test window that plays the operator at the PowerKey, and the
// host's device watch, which calls FP_DisconnectToUSBDevice and
// FP_ConnectToUSBDevice from its own thread on every bus notice (as the
// production host does), so a module that re-enumerates is connected again.
//
//   BurnStation st(BurnProfile(), {{"Burn", "MCU", "gx"}});
//   EXPECT_EQ(FP_BurnFirmware(0), 1);
//   st.Logged(L"Download APP succeeded.");
//
// The settings name the firmware files that BurnStation writes (app.bin,
// app3.bin, iap.bin, rompatch.bin, gx.bin in BurnFirmware/, each naming its
// version); a case overrides single keys. A station with a sensor board is
// connected and initialised at construction; a blank module (bridge or
// download drive) is not on the bus then. Destruction stops the watch first,
// then disconnects and puts the library's globals back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "hardware/sim/firmware_image.h"
#include "host/device_watch.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/usb_bus.h"
#include "platform/window.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/msg_poster.h"
#include "tests/support/host_capture.h"
#include "tests/support/sim_module_fixture.h"
#include "tests/support/station_harness.h"
#include "tests/support/temp_station.h"

// The provisioning key of the tests: the signature library reads it from the
// station's SsdSign.ini, the simulated module from its profile. Test-only.
inline const char kTestSigningKeyHex[] = "5445535430313233343536373839414243444546";

inline std::vector<std::uint8_t> TestSigningKey() {
    std::vector<std::uint8_t> key;
    const std::string hex = kTestSigningKeyHex;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        key.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return key;
}

// A good module that knows the test key and is ready for provisioning; its
// RST pulse and program switches re-enumerate it within 300 ms.
inline SimModuleProfile BurnProfile() {
    SimModuleProfile p;
    p.burn.signingKey = TestSigningKey();
    p.behaviour.securityState = 1;
    return p;
}

// A blank module behind the USB bridge, or waiting as download drive E:.
inline SimModuleProfile BlankBridgeProfile() {
    SimModuleProfile p = BurnProfile();
    p.bridge = true;
    p.burn.blank = true;
    return p;
}
inline SimModuleProfile BlankDriveProfile() {
    SimModuleProfile p = BurnProfile();
    p.burn.blank = true;
    p.burn.downloadDrive = L'E';
    return p;
}

using BurnSetting = std::tuple<std::string, std::string, std::string>;  // section, key, value

inline const char kAppVersion[] = "XR6112_APP_V1.1.0_20240101";

class BurnStation {
  public:
    explicit BurnStation(const SimModuleProfile& profile = BurnProfile(),
                         const std::vector<BurnSetting>& overrides = {}, int burnItem = 0)
        : host_([this](UINT message, WPARAM wParam, LPARAM) {
              if (message == kMsgWaitStart && pressKey) sim_.station().PressPowerKey(wParam == 0);
          }),
          sim_(profile) {
        const StationHarness::Ini settings = {
            {"TestOption", {{"CountdownTime", "6"}, {"SensorW", "64"}, {"Sensorh", "80"}}},
            {"Burn",
             {{"MCU", "realtek"},
              {"AppPath", "BurnFirmware\\app.bin"},
              {"AppPath3", "BurnFirmware\\app3.bin"},
              {"IapPath", "BurnFirmware\\iap.bin"},
              {"RomPatchPath", "BurnFirmware\\rompatch.bin"},
              {"BinPath", "BurnFirmware\\gx.bin"}}},
        };
        TempStation& folder_ = host_.folder;
        folder_.WriteAppConfig(0, "6112", sim_.station().Siu() ? 1 : 0, burnItem);
        folder_.WriteTestSettings("6112", StationHarness::IniText(settings, overrides));
        folder_.WriteFile("SsdSign.ini", std::string("[Sign]\nKey=") + kTestSigningKeyHex + "\n");
        WriteImage("BurnFirmware/app.bin", kAppVersion, 2049);
        WriteImage("BurnFirmware/app3.bin", "XR6112_APP_V3.0.0_20240101", 1500);
        WriteImage("BurnFirmware/iap.bin", "XR6112_IAP_V1.0.3_20240101", 700);
        WriteImage("BurnFirmware/rompatch.bin", "ROMPATCH_V1", 300);
        WriteImage("BurnFirmware/gx.bin", "XR6112_APP_V2.0.0_20240101", 3000);
        folder_.WriteFile("BurnFirmware/BootConfig.ini", "[GxConfig]\nDISBOOT=2\nADDR=0x1F00\n");

        host_.AttachHost();
        if (!profile.burn.blank) {
            EXPECT_EQ(g_FpSensorTest.ConnectToUSBDevice(0), 1);
            EXPECT_EQ(g_FpSensorTest.SensorInitial(), 0);
        } else if (sim_.station().Siu()) {
            g_FpSensorTest.ConnectToUSBDevice(0);  // the Siu board only: no module yet
        }
        // The watch's thread takes part in the simulation: while it connects an
        // arriving module, the library's 5-second wait does not move.
        watch_ =
            std::make_unique<DeviceWatch>(&FP_ConnectToUSBDevice, &FP_DisconnectToUSBDevice, &libraryLock_);
        host_.log.Pump();
        host_.log.Clear();
        sim_.module().ClearReceived();
    }

    ~BurnStation() {
        if (::testing::Test::HasFailure())  // what the library posted, for the failure's reader
            for (const std::wstring& line : Log()) std::fprintf(stderr, "  log: %ls\n", line.c_str());
        watch_.reset();
        sim_.station().UnplugModule();
        sim_.station().UnplugSiu();
        g_FpSensorTest.DisconnectToUSBDevice(0);
        host_.Release();
    }
    BurnStation(const BurnStation&) = delete;
    BurnStation& operator=(const BurnStation&) = delete;

    SimModule& module() { return sim_.module(); }
    SimStation& station() { return sim_.station(); }
    TempStation& folder() { return host_.folder; }
    DeviceWatch& watch() { return *watch_; }

    void WriteImage(const std::string& relative, const std::string& version, std::size_t size) {
        const std::vector<std::uint8_t> image = SimMakeFirmwareImage(version, size);
        host_.folder.WriteFile(relative, std::string(image.begin(), image.end()));
    }
    std::vector<std::uint8_t> FileBytes(const std::string& relative) {
        const std::string bytes = host_.folder.ReadFile(relative);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    // Lets every re-enumeration in flight finish and the watch handle it.
    void Settle() {
        EXPECT_TRUE(sim_.station().Reenumerator().WaitSettled(20000));
        const int seen = watch_->Handled();
        watch_->WaitHandled(seen, 1000);
    }

    const std::vector<std::wstring>& Log() { return host_.Log(); }
    long ColourOf(const std::wstring& text) { return host_.ColourOf(text); }
    bool Logged(const std::wstring& text) { return host_.Logged(text); }
    bool LoggedPart(const std::wstring& part) { return host_.LoggedPart(part); }
    // The operator's messages (1543 and 1544) with their wParam, in order.
    std::vector<std::pair<UINT, WPARAM>> Prompts() const {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const auto& m : host_.Received())
            if (m.first == kMsgWaitStart || m.first == kMsgWaitEnd) out.push_back(m);
        return out;
    }
    // The payloads of the module's requests of one command (first payload byte `sub`, -1 any).
    std::vector<std::vector<std::uint8_t>> Requests(std::uint8_t command, int sub = -1) {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : sim_.module().Requests())
            if (r.command == command && (sub < 0 || (!r.payload.empty() && r.payload[0] == sub)))
                out.push_back(r.payload);
        return out;
    }

    bool pressKey =
        true;  // the operator presses the PowerKey at a press prompt, lifts it at a release prompt

  private:
    StationHarness host_;
    SimModuleFixture sim_;
    PlatMutex libraryLock_;
    std::unique_ptr<DeviceWatch> watch_;
};

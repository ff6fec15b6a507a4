// The module-direct road fixture (see direct_road_fixture.h).
#include "tests/testapi/direct/direct_road_fixture.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <sstream>

#include "hardware/device_classes.h"
#include "platform/codepage.h"
#include "platform/service_control.h"
#include "platform/usb_bus.h"
#include "platform/window.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"
#include "testapi/core/msg_poster.h"

// Builds the station that the module-direct tests run on and reads back what they left. The
// constructor resets the bus and the services and attaches the host; Start then writes the
// settings, puts a simulated module on the bus and initialises it. During a test the host's
// message handler plays the operator, and afterwards the readers return the frames, posted lines
// and log entries. Start ends with ClearRecords, so those readers see only what came later. A
// scripted module can take the simulated one's place for answers the latter does not give.
SimModuleProfile DirectProfile() {
    SimModuleProfile p;
    p.name = "direct";
    p.directDriver = true;
    p.usb.pid = kDirectModulePid;
    p.siu.present = false;
    p.snr.temporalNoise = 8;
    p.snr.ridgeAmplitude = 100;
    p.burn.provisioned = true;
    return p;
}

bool ScriptedDirectModule::IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                                     DWORD* returned) {
    *returned = 0;
    // A combined request is handled as a read if it brings more than two bytes. A shorter one gets
    // code 0, matches nothing below and fails with 0 bytes returned.
    if (code == 0x442048) code = inSize > 2 ? 0x442038 : 0;  // the frame is taken, the answer read
    if (code == 0x442034) return in != nullptr;
    if (code != 0x442038) return false;
    *returned = static_cast<DWORD>(std::min<std::size_t>(outSize, answer.size()));
    // An empty answer is a successful read of 0 bytes; the copy is skipped because data() of an
    // empty vector may be null.
    if (*returned) std::memcpy(out, answer.data(), *returned);
    return true;
}

std::shared_ptr<ScriptedDirectModule> AttachScriptedModule() {
    // The bus and the caller share one object, so a test can set or change `answer` after
    // attaching it.
    auto module = std::make_shared<ScriptedDirectModule>();
    PlatUsbAttach(PlatUsbMakeRecord(kUsbSetupClass, ModuleDriverInterfaceClass, kDirectModuleVid,
                                    kDirectModulePid, 0x0100, L"1&1&0&1", L"scripted module"),
                  module);
    return module;
}

namespace {

// "2023-3-10---09:05:07": digits and the separators in their places.
bool IsTimeStamp(const std::wstring& line) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // %n is not counted among the six conversions and stores the length used, so text after the
    // stamp is refused. "---09:05:07" is 11 characters, which forces two digits for each part of
    // the time but not for month and day.
    return std::swscanf(line.c_str(), L"%4d-%2d-%2d---%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                        &second, &used) == 6 &&
           static_cast<std::size_t>(used) == line.size() && line.find(L"---") == line.size() - 11;
}

}  // namespace

DirectRoadTest::DirectRoadTest()
    : host_([this](UINT message, WPARAM wParam, LPARAM) {
          if (message == kMsgWaitStart && wParam == 0) {
              if (closeOnPrompt)
                  g_ForceClose = 1;
              else if (holdMs > 0 && sim_)
                  sim_->module().ScheduleFinger(pressAfterMs, holdMs);
          }
      }) {
    PlatUsbReset();
    PlatServiceReset();
    host_.AttachHost(/*readConfig=*/false);
}

DirectRoadTest::~DirectRoadTest() {
    // The module ends first, while the bus and the host still exist; left to the member
    // destructors, it would end after both were reset.
    sim_.reset();
    PlatUsbReset();
    PlatServiceReset();
    host_.Release();
}

std::string DirectRoadTest::Settings(const std::string& extra) {
    StationHarness::Ini ini;
    // The base goes in first so that `extra` can replace single keys: "[TestOption]\nSensorW=200"
    // changes the width and keeps the height of 80.
    StationHarness::Merge(ini,
                          "[Device]\nHardwareID=VID_7A3C&PID_A658\n"
                          "[TestOption]\nSensorW=64\nSensorh=80\nCountdownTime=60\n"
                          "[SNRtest]\nsnrthed=15\nsnrtestcnt=10\n");
    StationHarness::Merge(ini, extra);
    return StationHarness::IniText(ini, {}, "\r\n");
}

// The order matters: the files must exist before the config path is updated, and the module and
// the service must be there before SensorInitial runs. A failed initialisation is recorded, but
// the test goes on.
void DirectRoadTest::Start(const SimModuleProfile& profile, const std::string& extra, bool initialise) {
    folder_.WriteAppConfig(1, "6112");
    folder_.WriteTestSettings("6112", Settings(extra), true);
    sim_.reset();  // its end clears the bus: before the new station arrives
    sim_ = std::make_unique<SimModuleFixture>(profile);
    PlatServiceSetState(L"wbiosrvc", SERVICE_RUNNING);
    g_FpSensorTest.UpdateConfigFilePath();
    if (initialise) {
        EXPECT_EQ(g_FpSensorTest.SensorInitial(), 0);
    }
    ClearRecords();
}

void DirectRoadTest::ClearRecords() {
    if (sim_) sim_->module().ClearReceived();
    // Lines still in the queue are fetched before clearing, or they would turn up later as lines
    // of the test.
    log_.Pump();
    log_.Clear();
    host_.ClearReceived();
    folder_.WriteFile("testresult.txt", "");
}

// Needs an earlier Start, since the module exists only from then on.
std::vector<Bytes> DirectRoadTest::Sent() const {
    std::vector<Bytes> out;
    for (const SimReceived& r : sim_->module().Received()) out.push_back(r.bytes);
    return out;
}

std::vector<std::wstring> DirectRoadTest::TextLog() const {
    const std::wstring text = PlatMultiByteToWide(936, folder_.ReadFile("testresult.txt"));
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    // Only lines closed by CR LF are taken; an unfinished last line is left out.
    for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // A time-stamp line ("2023-3-10---09:05:07") starts an entry; the lines up
    // to the next one are its text (joined with "\n").
    std::vector<std::wstring> entries;
    bool first = true;
    for (const std::wstring& line : lines) {
        if (IsTimeStamp(line)) {
            entries.emplace_back();
            first = true;
        } else if (!entries.empty()) {
            // The flag, not an empty entry, decides about the separator. An entry "\nx" arrives as
            // an empty line and "x", and gets its leading line feed back.
            if (!first) entries.back() += L"\n";
            entries.back() += line;
            first = false;
        }
    }
    return entries;
}

bool DirectRoadTest::InTextLog(const std::wstring& text) const {
    // The whole entry has to match, not a part of it.
    for (const std::wstring& e : TextLog())
        if (e == text) return true;
    return false;
}

std::vector<std::wstring> DirectRoadTest::PostedLines() {
    log_.Pump();
    return log_.LogTexts();
}

long DirectRoadTest::ColourOf(const std::wstring& text) { return log_.ColourOf(text); }

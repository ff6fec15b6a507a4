// The sensor-board road fixture (see board_road_fixture.h).
#include "tests/testapi/board/board_road_fixture.h"

#include <algorithm>

#include "platform/usb_bus.h"

BoardRoadTest::BoardRoadTest() {
    PlatUsbReset();  // a clean bus: only the station a test builds is on it
    host_.AttachHost(/*readConfig=*/false, testWindow_.hwnd());
}

BoardRoadTest::~BoardRoadTest() {
    host_.Release();
    // The station goes before the last bus reset, so nothing it still holds on the bus outlives
    // the test.
    sim_.reset();
    PlatUsbReset();
}

void BoardRoadTest::Configure(const std::string& settings, int useSiuBoard, int burnFirmware) {
    folder_.WriteAppConfig(0, "6112", useSiuBoard, burnFirmware);
    folder_.WriteTestSettings("6112", settings);
    FP_UpdateConfigFilePath();
}

SimStation& BoardRoadTest::Build(const SimModuleProfile& profile) {
    // Destroys the old station before the new one is constructed; assigning alone would build the
    // second while the first still existed. References from earlier Build or Connect calls dangle
    // afterwards.
    sim_.reset();
    sim_ = std::make_unique<SimStation>(profile);
    return *sim_;
}

SimStation& BoardRoadTest::Connect(const SimModuleProfile& profile) {
    Build(profile);
    // A non-fatal check, because the ASSERT macros need a function returning void; after a failed
    // connection the test carries on.
    EXPECT_EQ(FP_ConnectToUSBDevice(0), 1);
    return *sim_;
}

std::vector<std::wstring> BoardRoadTest::TakeLog() {
    logWindow_.Pump();
    std::vector<std::wstring> lines = logWindow_.LogTexts();
    logWindow_.Clear();
    return lines;
}

BoardRoadTest::ColouredLines BoardRoadTest::TakeColouredLog() {
    logWindow_.Pump();
    ColouredLines lines;
    // Other captured messages are skipped here and then dropped by Clear, so a later call cannot
    // return them.
    for (const CapturedMessage& m : logWindow_.messages())
        if (m.message == 1527) lines.emplace_back(m.text, m.colour);
    logWindow_.Clear();
    return lines;
}

bool BoardRoadTest::Has(const std::vector<std::wstring>& lines, const std::wstring& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

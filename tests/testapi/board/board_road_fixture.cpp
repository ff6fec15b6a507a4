// The sensor-board road fixture (see board_road_fixture.h).
#include "tests/testapi/board/board_road_fixture.h"

#include <algorithm>

#include "hardware/ormel_fp_sensor_api.h"
#include "platform/usb_bus.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"


void ResetBoardRoadState() {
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

BoardRoadTest::BoardRoadTest() {
  PlatUsbReset();  // a clean bus: only the station a test builds is on it
  ResetBoardRoadState();
  FP_SetLogger(logWindow_.hwnd());
  FP_SetWindowsHandle(testWindow_.hwnd());
}

BoardRoadTest::~BoardRoadTest() {
  ResetBoardRoadState();
  sim_.reset();
  PlatUsbReset();
  FP_DeleteLogger();
  FP_SetWindowsHandle(nullptr);
  g_MsgPoster.window = nullptr;
}

void BoardRoadTest::Configure(const std::string& settings, int useSiuBoard, int burnFirmware) {
  folder_.WriteAppConfig(0, "6112", useSiuBoard, burnFirmware);
  folder_.WriteTestSettings("6112", settings);
  FP_UpdateConfigFilePath();
}

SimStation& BoardRoadTest::Build(const SimModuleProfile& profile) {
  sim_.reset();
  sim_ = std::make_unique<SimStation>(profile);
  return *sim_;
}

SimStation& BoardRoadTest::Connect(const SimModuleProfile& profile) {
  Build(profile);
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
  for (const CapturedMessage& m : logWindow_.messages())
    if (m.message == 1527) lines.emplace_back(m.text, m.colour);
  logWindow_.Clear();
  return lines;
}

bool BoardRoadTest::Has(const std::vector<std::wstring>& lines, const std::wstring& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

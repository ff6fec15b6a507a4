// Definitions of the global objects, in their construction order (see
// globals.h). Keeping them in one unit fixes the order: C++ constructs the
// objects of one unit in definition order and destroys them in reverse.
#include "testapi/core/globals.h"

#include "platform/module.h"

namespace {
// The build date of this release, as the version text shows it.
constexpr char kReleaseBuildDate[] = "Mar 10 2023";

std::wstring Widened(const std::string& s) { return std::wstring(s.begin(), s.end()); }
}  // namespace

std::wstring g_BridgeStatusText;
TestOptions g_TestOptions;
std::wstring g_IniPath;
std::wstring g_Finger0BmpPath = GetModuleDirW() + L"\\res\\finger0.bmp";
std::wstring g_Finger1BmpPath = GetModuleDirW() + L"\\res\\finger1.bmp";
CMsgPoster g_MsgPoster(nullptr);
std::wstring g_ErrorSummary;
std::wstring g_ChipUid;
ErrorCodeTable g_ErrorCodes;
ResultValueTable g_ResultValues = {L" "};
std::wstring g_HardwareIds;
std::wstring g_McuFwVersion;
std::wstring g_SiuVersion;
std::wstring g_SensorFwVersion;
std::wstring g_SensorType;
std::wstring g_QRCode;
std::string g_BuildDate = kReleaseBuildDate;
std::wstring g_LibVersion = L"V2.0.13_" + Widened(g_BuildDate);
CModuleComm g_ModuleComm;
CPortIntCtrl g_PortIntCtrl;
CFpSensorTest g_FpSensorTest;

std::uint32_t g_ToolType = 0;
std::uint32_t g_UseSiuBoard = 0;
std::uint8_t g_BurnFirmwareItem = 0;
std::atomic<std::uint8_t> g_ForceClose{0};
std::uint8_t g_PressState = 0;
HWND g_TestWindow = nullptr;
CMsgPoster* g_Logger = nullptr;
std::uintptr_t g_TransportHandle = 0;
std::uintptr_t* g_TransportDevice = nullptr;
std::uintptr_t g_DeviceConnected = 0;
std::uintptr_t g_SiuDevice = 0;
std::uint8_t g_BridgeConnected = 0;
std::atomic<std::uint8_t> g_Downloading{0};
std::atomic<HANDLE> g_DownloadEvent{INVALID_HANDLE_VALUE};
std::atomic<std::uint8_t> g_DownloadOk{1};
float g_SleepCurrentSamples[5] = {0, 0, 0, 0, 0};

// The image-quality test of the module-direct tool (CModuleComm::ImgQualityTest)
// and the rating both tools share: CModuleComm::CheckImageQuality, which
// chooses by sensor type which fingerprint library rates the image, and
// CModuleComm::InitAlgorithmLibrary.
//
// Invariants: every run sets the chosen library up from scratch (the sensor
// library's per-model setup, the algorithm library's init, which rebuilds its
// arena and clears both stores); an image is rated by the sensor library only
// when the settings' size is the size that library was configured for (it
// reads its model's fixed size from the buffer); the sizes are checked
// before any buffer is made; every buffer of a run is released on every exit;
// the one application reset for finger state 11 happens at most once per
// process; no result code is stored on this tool.
#include "testapi/direct/image_quality.h"

#include <cstring>
#include <string>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "sensorlib/sensor/ormel_sensor_api.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/image_depth.h"
#include "testapi/direct/module_comm.h"
#include "testapi/direct/sensor_model_setup.h"
#include "testapi/measure/image_window.h"

ormel_algo_init_param_t g_AlgoInitParam{};
alignas(16) std::uint8_t g_AlgoFingerStore[kAlgoFingerStoreSize];
alignas(16) std::uint8_t g_AlgoTemplateStore[kAlgoTemplateStoreSize];
alignas(16) std::uint8_t g_AlgoRawBuf[kAlgoRawBufSize];
alignas(16) std::uint8_t g_AlgoIspBuf[kAlgoIspBufSize];
alignas(16) std::uint8_t g_AlgoWorkBuf[kAlgoWorkBufSize];
std::uint32_t g_AlgoFingerSlotSize = 0, g_AlgoTemplateSlotSize = 0;

namespace {

constexpr DWORD kPollMs = 20;

// Sensor types the sensor library rates; the other types of the table are
// configured in the sensor library but rated by the algorithm library.
bool RatedBySensorLibrary(const std::wstring& type) {
    return type == L"6112" || type == L"6113" || type == L"6114" || type == L"6115";
}

void LogOnDirectTool(const std::wstring& text) {
    if (g_ToolType == 1) ModuleDirectLog(text);
}

}  // namespace

bool BoardImageIs16Bit() { return g_SensorType == L"6113"; }
bool DirectImageIs16Bit() { return g_SensorType == L"6113" || g_SensorType == L"6109"; }

void CModuleComm::InitAlgorithmLibrary() {
    ormel_algo_init_param_t& p = g_AlgoInitParam;
    p = ormel_algo_init_param_t{};
    p.height = g_TestOptions.Sensorh;
    p.width = g_TestOptions.SensorW;
    p.arena_size = kAlgoArenaSize;
    p.max_subtemplates = 12;
    p.enroll_samples = 10;
    p.similar_check = 1;
    p.duplicate_check = 1;
    p.quality_gate = 0;
    p.update_enabled = 1;
    p.log_level = 0;
    p.finger_store = g_AlgoFingerStore;
    p.template_store = g_AlgoTemplateStore;
    p.store_align = 4096;
    p.reserved_option = 5;
    p.adaptive_pairs = 0;
    p.log_callback = nullptr;
    std::memset(g_AlgoFingerStore, 0, sizeof g_AlgoFingerStore);
    std::memset(g_AlgoTemplateStore, 0, sizeof g_AlgoTemplateStore);
    // No result is examined: a size without a profile fails the init but
    // leaves the library able to rate images of that size.
    ormel_algo_set_buffers(g_AlgoRawBuf, g_AlgoIspBuf, g_AlgoWorkBuf);
    ormel_algo_init(g_AlgoInitParam);
    ormel_algo_get_store_sizes(&g_AlgoFingerSlotSize, &g_AlgoTemplateSlotSize);
}

int CModuleComm::CheckImageQuality(const std::uint8_t* image) {
    const std::wstring type = g_SensorType;
    std::uint16_t modelCols = 0, modelRows = 0;
    const bool sensorLibrary = SensorModelImageSize(type, &modelCols, &modelRows);
    if (sensorLibrary)
        SelectSensorModelSetup();
    else
        InitAlgorithmLibrary();

    CIniConfig& ini = CIniConfig::Instance();
    const std::uint32_t testQuality = ini.GetInt(L"ImgQualityTest", L"TestQuality", 50);
    const std::uint32_t testArea = ini.GetInt(L"ImgQualityTest", L"TestArea", 70);

    std::uint8_t quality = 0, area = 0;
    int ret = 0;
    if (RatedBySensorLibrary(type)) {
        // The sensor library reads its model's fixed size from the image: an
        // image of another size would be read past its end or rated wrongly.
        const int w = g_TestOptions.SensorW, h = g_TestOptions.Sensorh;
        if (w != modelCols || h != modelRows) {
            const std::wstring text =
                FpFormat(L"Image size %d x %d does not match the %d x %d of sensor type %s", w, h, modelCols,
                         modelRows, type.c_str());
            g_MsgPoster.Post(text, kColourFail);
            LogOnDirectTool(text);
            return 0;
        }
        ret = ormel_SendImageAndGetQualityArea(image, &quality, &area);
    } else {
        if (sensorLibrary) InitAlgorithmLibrary();  // only the sensor library was configured above
        ret = ormel_algo_get_quality(image, &quality, &area);
    }
    if (ret != 0) {
        g_MsgPoster.Post(L"Get image quality and area error!!", kColourFail);
        return 0;
    }

    const std::wstring text = FpFormat(L"Quality: %d, Area: %d", quality, area);
    LogOnDirectTool(text);
    const bool pass = quality >= testQuality && area >= testArea;
    const wchar_t* verdict = pass ? L"ImgQualityTest OK" : L"ImgQualityTest Fail";
    if (pass) {
        g_MsgPoster.Post(text, kColourInfo);
    } else {
        g_MsgPoster.Post(text, kColourFail);
        g_MsgPoster.Post(verdict, kColourFail);
    }
    LogOnDirectTool(verdict);
    return pass ? 1 : 0;
}

int CModuleComm::ImgQualityTest() {
    g_MsgPoster.Post(L"\nStart image quality test", kColourInfo);
    ModuleDirectLog(L"Start image quality test");
    const int width = g_TestOptions.SensorW, height = g_TestOptions.Sensorh;
    const std::uint32_t countdown = CIniConfig::Instance().GetInt(L"TestOption", L"CountdownTime", 6);

    if (EnterFdtDownMode() != kModeOk) {
        Sleep(20);
        if (EnterFdtDownMode() != kModeOk) {
            ModuleDirectReport(L"Enter fdt down mode failed.", kColourFail);
            return 0;
        }
    }
    if (!SensorSizeUsable(width, height)) {
        // No image of this size can be read or rated.
        ModuleDirectReport(AnsiToWide(SensorSizeText(width, height).c_str()), kColourFail);
        ModuleDirectReport(L"Image quality test NG", kColourFail);
        return 0;
    }

    g_MsgPoster.Post(L"Please press your finger for test", kColourInfo);
    const DWORD start = GetTickCount();
    SendMessageW(g_TestWindow, kMsgWaitStart, 0, 0);
    g_PressState = 1;
    for (;;) {
        const int state = GetFingerState();
        if (state == kFingerStatePresent) {
            g_PressState = 0;
            g_MsgPoster.Post(L"Hold on!!", kColourInfo);
            SendMessageW(g_TestWindow, kMsgWaitEnd, 1, 0);
            break;
        }
        if (state == kFingerStateNeedsReset && g_ResetOnceFlags[2]) {
            g_ResetOnceFlags[2] = 0;
            ResetApp();
        }
        if (static_cast<double>(GetTickCount() - start) / 1000.0 > static_cast<double>(countdown)) {
            g_PressState = 2;
            ModuleDirectReport(L"Wait timeout!!", kColourFail);
            SendMessageW(g_TestWindow, kMsgWaitEnd, 0, 0);
            return 0;
        }
        if (g_ForceClose == 1) {
            ExitAppTestMode();
            if (ExitAppWriteRead() != kModeOk) {
                Sleep(10);
                ExitAppWriteRead();
            }
            return 0;
        }
        Sleep(kPollMs);
    }

    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto w = static_cast<std::uint16_t>(width), h = static_cast<std::uint16_t>(height);
    std::vector<std::uint8_t> image(pixels, 0);
    bool pass = false;
    if (DirectImageIs16Bit()) {
        std::vector<std::uint16_t> image16(pixels, 0);
        if (ReadImage16(reinterpret_cast<std::uint8_t*>(image16.data()), w, h) == 0) {
            if (g_SensorType == L"6109")
                Convert16To8BitMasked(image16.data(), image.data(), static_cast<std::uint8_t>(height),
                                      static_cast<std::uint8_t>(width));
            else
                Convert16To8Bit(reinterpret_cast<const std::int16_t*>(image16.data()), w, h, image.data());
            SendMessageW(g_TestWindow, kMsgShowImage, reinterpret_cast<WPARAM>(image.data()), 0);
            pass = CheckImageQuality(image.data()) == 1;
        }
    } else if (ReadImage(image.data(), w, h) == 0) {
        SendMessageW(g_TestWindow, kMsgShowImage, reinterpret_cast<WPARAM>(image.data()), 0);
        pass = CheckImageQuality(image.data()) == 1;
    }
    ModuleDirectReport(pass ? L"Image quality test OK" : L"Image quality test NG",
                       pass ? kColourPass : kColourFail);
    return pass ? 1 : 0;
}

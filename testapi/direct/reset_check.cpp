// The reset test of the module-direct tool (FP_ResetTest): a marker written
// into sensor register 0xFD must read back, and must be gone after the sensor
// reset (0x82 'r'); the application is reset after a pass.
//
// Invariants: each of the four failures has its own line, posted in red and
// logged; a register read after the reset counts only when the module gave a
// success answer (a refused read proves nothing about the reset); no result
// code is stored.
#include <cstdint>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"

namespace {

constexpr std::uint8_t kMarkerRegister = 0xFD;
constexpr std::uint8_t kMarker = 0x3A;

// A read after the reset that shows the marker gone: a success answer with
// another value.
bool MarkerGone(CModuleComm& comm, std::uint8_t* value) {
    return comm.ReadRegisterChecked(kMarkerRegister, value) && *value != kMarker;
}

}  // namespace

int CModuleComm::ResetTest() {
    g_MsgPoster.Post(L"\nStart reset test", kColourInfo);
    ModuleDirectLog(L"Reset Test start");

    WriteRegister(kMarkerRegister, kMarker);
    std::uint8_t value = ReadRegister(kMarkerRegister);
    for (DWORD waitMs : {10u, 20u}) {
        if (value == kMarker) break;
        Wakeup();
        Sleep(waitMs);
        WriteRegister(kMarkerRegister, kMarker);
        value = ReadRegister(kMarkerRegister);
    }
    if (value != kMarker) {
        ModuleDirectReport(
            FpFormat(L"Reset test NG, write register err, r11=0x%02x, r13=0x%02x", kMarker, value),
            kColourFail);
        return 0;
    }

    const std::vector<std::uint8_t> reset = ModuleDirectResetSensorFrame();
    const std::uint32_t n = static_cast<std::uint32_t>(reset.size());
    int ret = WriteData(reset.data(), n);
    if (ret != kTransferDone) ret = WriteData(reset.data(), n);
    if (ret != kTransferDone) {
        ModuleDirectReport(FpFormat(L"Reset test NG, ret=%d", ret), kColourFail);
        return 0;
    }
    std::uint8_t answer[64];
    if (!ModuleDirectResetSensorAnswered(answer)) {
        ModuleDirectReport(
            FpFormat(L"Reset test NG, redata[0]=0x%02x, redata[3]=0x%02x", answer[0], answer[3]),
            kColourFail);
        return 0;
    }

    if (!MarkerGone(*this, &value)) {
        Sleep(20);
        if (!MarkerGone(*this, &value)) {
            ModuleDirectReport(FpFormat(L"Reset test NG, r11=0x%02x, r14=0x%02x", kMarker, value),
                               kColourFail);
            return 0;
        }
    }
    if (ResetApp() != kModeOk) {
        Sleep(20);
        ResetApp();
    }
    ModuleDirectReport(L"Reset test OK", kColourPass);
    return 1;
}

FP_EXPORT int FP_ResetTest() { return g_ModuleComm.ResetTest(); }

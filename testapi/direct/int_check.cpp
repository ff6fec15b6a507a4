// The INT test of the module-direct tool (FP_IntTest): the module's interrupt
// status, queried with 0x82 's' through the checksummed exchange, must report
// an event; up to four queries, with a sensor reset between the second and the
// third, and an application reset after a pass.
//
// Invariants: one zeroed 6-byte status buffer serves all four queries (a
// failed later query counts as a zero status); only the first query's
// transport failure is reported as a connection error; no result code is
// stored.
#include <cstdint>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"

namespace {

constexpr std::uint32_t kStatusBytes = 6;

}  // namespace

int CModuleComm::IntTest() {
    g_MsgPoster.Post(L"\nStart int test", kColourInfo);
    ModuleDirectLog(L"INT Test");
    const std::vector<std::uint8_t> query = ModuleDirectFrame(0x82, {'s'});
    std::uint8_t status[kStatusBytes] = {};
    auto ask = [&] {
        return ReadWithCrc(query.data(), static_cast<std::uint32_t>(query.size()), status, kStatusBytes);
    };
    auto miss = [&](const wchar_t* format) { ModuleDirectLog(FpFormat(format, status[0])); };

    bool event = false;
    do {
        if (ask() == 0) {
            g_MsgPoster.Post(L"Int test NG", kColourFail);
            ModuleDirectLog(L"Connect error_inttest");
            return 0;
        }
        if ((event = status[0] != 0)) break;
        miss(L"First time int test fail, readvalue7[0]=0x%02x");
        ask();
        if ((event = status[0] != 0)) break;
        miss(L"Second time int test fail, readvalue7[0]=0x%02x");

        const std::vector<std::uint8_t> reset = ModuleDirectResetSensorFrame();
        WriteData(reset.data(), static_cast<std::uint32_t>(reset.size()));
        std::uint8_t answer[64];
        if (!ModuleDirectResetSensorAnswered(answer)) {
            ModuleDirectReport(FpFormat(L"Int test NG, Reset sensor fail, redata[0]=0x%02x, redata[3]=0x%02x",
                                        answer[0], answer[3]),
                               kColourFail);
            return 0;
        }
        Sleep(10);
        ask();
        if ((event = status[0] != 0)) break;
        miss(L"Third time int test fail, readvalue7[0]=0x%02x");
        ask();
        event = status[0] != 0;
    } while (false);

    if (!event) {
        g_MsgPoster.Post(L"Int test NG", kColourFail);
        miss(L"Fourthtime int test fail, readvalue7[0]=0x%02x");
        return 0;
    }
    ModuleDirectReport(L"Int test OK", kColourPass);
    if (ResetApp() != kModeOk) {
        Sleep(20);
        ResetApp();
    }
    return 1;
}

FP_EXPORT int FP_IntTest() { return g_ModuleComm.IntTest(); }

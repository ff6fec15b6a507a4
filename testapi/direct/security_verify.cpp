// The security-data verification of the module-direct tool: the controller's
// firmware version is read and shown, then the module is asked (0xC5) to
// verify the signed security data it holds, and its acknowledgement is the
// verdict. The module does the cryptographic work; the signature verification
// test runs this alone on this tool.
//
// Invariants: the version is shown even when the verification then fails; no
// result code is stored.
#include <cstdint>

#include "platform/clock.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"

int CModuleComm::SecurityDataVerify() {
    g_MsgPoster.Post(L"\nStart security data verification", kColourInfo);
    ModuleDirectLog(L"Start security data verification");
    std::wstring version;
    if (!ModuleDirectReadVersion(0x30, 128, &version)) {
        ModuleDirectReport(L"Getting mcu firmware version NG", kColourFail);
        return 0;
    }
    ModuleDirectReport(L"MCU firmware version: " + version, kColourInfo);
    if (SrvCheckVerifyData() == kModeOk) {
        ModuleDirectReport(L"Security data verificate OK", kColourPass);
        return 1;
    }
    ModuleDirectReport(L"Security data verificate NG", kColourFail);
    return 0;
}

int CModuleComm::SrvCheckVerifyData() {
    const std::vector<std::uint8_t> frame = ModuleDirectFrame(0xC5, {});
    const int ret = WriteData(frame.data(), static_cast<std::uint32_t>(frame.size()));
    if (ret != kTransferDone) {
        ModuleDirectLog(FpFormat(L"connect error_SrvCheckVerifyData, ret=%d", ret));
        return kModeWriteFailed;
    }
    Sleep(10);
    std::uint8_t answer[64] = {};
    ReadData(answer, sizeof answer);
    if (ModuleDirectIsSuccess(answer)) return kModeOk;
    ModuleDirectLog(FpFormat(L"connect error_SrvCheckVerifyData, redata[0]=0x%02x, redata[3]=0x%02x",
                             answer[0], answer[3]));
    return kModeNoSuccess;
}

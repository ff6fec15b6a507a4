// The module-direct test-mode commands: app test mode enter, exit and query,
// the finger-detect down mode, wake-up, the application reset, the finger
// state and the three image reads, each one fixed frame sent through the
// per-transfer access of module_comm.cpp, with its waits and its text-log line.
// Also the end-of-run exit that the result export runs on this tool.
//
// Invariants: nothing here posts to the host's window; every answer buffer is
// zeroed (or pre-filled as the command states) before it is read into; an
// image read hands on only a whole image from a success answer, and otherwise
// zeroes the caller's buffer and fails.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"

namespace {

constexpr std::uint32_t kAnswerSize = 64;
constexpr std::uint8_t kCmdImage = 0x81;
constexpr std::uint8_t kCmdTestMode = 0x82;

void Log(const std::wstring& text) { ModuleDirectLog(text); }

std::vector<std::uint8_t> Frame(std::uint8_t command, std::initializer_list<std::uint8_t> payload) {
    return ModuleDirectFrame(command, payload);
}

// The combined request: the driver's two bytes 00 01, then the frame.
std::vector<std::uint8_t> Combined(std::initializer_list<std::uint8_t> payload) {
    std::vector<std::uint8_t> request = {0x00, 0x01};
    const std::vector<std::uint8_t> frame = Frame(kCmdTestMode, payload);
    request.insert(request.end(), frame.begin(), frame.end());
    return request;
}

bool IsSuccess(const std::uint8_t* answer) { return ModuleDirectIsSuccess(answer); }

int Write(CModuleComm& comm, const std::vector<std::uint8_t>& frame) {
    return comm.WriteData(frame.data(), static_cast<std::uint32_t>(frame.size()));
}

std::wstring Redata(const wchar_t* prefix, const std::uint8_t* answer) {
    return FpFormat(L"%sredata[0]=0x%02x, redata[3]=0x%02x", prefix, answer[0], answer[3]);
}

// Write, wait, read 64 bytes, judge: the shape of the exit, the finger-detect
// mode and the wake-up.
int WriteWaitJudge(CModuleComm& comm, std::initializer_list<std::uint8_t> payload, DWORD waitMs,
                   const wchar_t* retFormat, const wchar_t* redataPrefix, const wchar_t* okLine) {
    std::uint8_t answer[kAnswerSize] = {};
    const int ret = Write(comm, Frame(kCmdTestMode, payload));
    if (ret != kTransferDone) {
        Log(FpFormat(retFormat, ret));
        return kModeWriteFailed;
    }
    Sleep(waitMs);
    comm.ReadData(answer, kAnswerSize);
    if (IsSuccess(answer)) {
        Log(okLine);
        return kModeOk;
    }
    Log(Redata(redataPrefix, answer));
    return kModeNoSuccess;
}

// The image reads: `frame` answered by `bytes` image bytes after the 4-byte
// header, read with a transfer of `readSize` bytes. Sizes come in 64 bits: a
// transfer whose byte count does not fit the 32 bits of a transfer (absurd
// SensorW and Sensorh) is refused before anything is sent or written, as no
// caller's buffer can hold such an image.
int ReadImageFrame(CModuleComm& comm, const std::vector<std::uint8_t>& frame, std::uint8_t* buffer,
                   std::uint64_t bytes64, std::uint64_t readSize64) {
    if (readSize64 > UINT32_MAX) return 1;
    const auto bytes = static_cast<std::uint32_t>(bytes64), readSize = static_cast<std::uint32_t>(readSize64);
    std::vector<std::uint8_t> transfer(readSize, 0);
    int result = 1;
    do {
        if (Write(comm, frame) != kTransferDone) {
            Log(L"connect error_image");
            break;
        }
        Sleep(50);
        if (comm.ReadData(transfer.data(), readSize) != kTransferDone || !IsSuccess(transfer.data())) break;
        const std::uint32_t len = static_cast<std::uint32_t>(transfer[1]) << 8 | transfer[2];
        if (len == 0 || len - 1 < bytes) break;  // a short answer is not an image
        std::memcpy(buffer, transfer.data() + 4, bytes);
        result = 0;
    } while (false);
    if (result != 0) std::memset(buffer, 0, bytes);
    return result;
}

}  // namespace

int CModuleComm::EnterAppTestMode() {
    std::uint8_t answer[kAnswerSize] = {};
    ReadData(answer, kAnswerSize);  // drains an answer left over from an earlier command
    Sleep(10);
    const int ret = Write(*this, Frame(kCmdTestMode, {'u', 0x01}));
    if (ret != kTransferDone) {
        Log(FpFormat(L"connect error_enterapp, ret=%d", ret));
        return kModeWriteFailed;
    }
    Sleep(10);
    // A stale success answer drained above must not pass for this command's.
    std::memset(answer, 0, sizeof answer);
    ReadData(answer, kAnswerSize);
    if (IsSuccess(answer)) {
        Log(L"Enter app test mode ok.");
        return kModeOk;
    }
    Log(Redata(L"connect error_enterapp, ", answer));
    return kModeNoSuccess;
}

int CModuleComm::ExitAppTestMode() {
    return WriteWaitJudge(*this, {'u', 0x00}, 200, L"connect error_exitapp, ret=%d",
                          L"connect error_exitapp, ", L"Exit app test mode ok.");
}

int CModuleComm::ExitAppWriteRead() {
    const std::vector<std::uint8_t> request = Combined({'u', 0x00});
    std::uint8_t answer[kAnswerSize] = {};
    const int ret =
        WriteReadData(request.data(), static_cast<std::uint32_t>(request.size()), answer, kAnswerSize);
    if (ret != kTransferDone) {
        Log(FpFormat(L"ExitApp WriteRead err, ret=%d", ret));
        return kModeWriteFailed;
    }
    if (IsSuccess(answer)) return kModeOk;
    Log(Redata(L"connect error_exitapp, ", answer));
    return kModeNoSuccess;
}

int CModuleComm::GetTestModeState(std::uint8_t* state) {
    const std::vector<std::uint8_t> request = Combined({'u', 0x02});
    std::uint8_t answer[5] = {0xFF, 0, 0, 0, 0xFF};
    const int ret =
        WriteReadData(request.data(), static_cast<std::uint32_t>(request.size()), answer, sizeof answer);
    if (ret != kTransferDone) {
        Log(FpFormat(L"GetTestModeStat WriteRead err, ret=%d", ret));
        return 1;
    }
    if (state) *state = answer[4];
    Log(answer[4] ? L"App test mode: enter" : L"App test mode: exit");
    return 0;
}

int CModuleComm::EnterFdtDownMode() {
    return WriteWaitJudge(*this, {'q', 0x02}, 10, L"connect error_EnterFdtDownMode, ret=%d",
                          L"connect error_EnterFdtDownMode, ", L"Enter fdt down mode ok.");
}

int CModuleComm::Wakeup() {
    return WriteWaitJudge(*this, {'q', 0x01}, 10, L"connect wakeup, ret=%d", L"connect error_wakeup, ",
                          L"Wake up ok.");
}

int CModuleComm::ResetApp() {
    const std::vector<std::uint8_t> frame = Frame(kCmdTestMode, {'t'});
    const int ret = Write(*this, frame);
    if (ret != kTransferDone) {
        Log(FpFormat(L"connect error_Resetapp, ret = %d", ret));
        return kModeWriteFailed;
    }
    Sleep(50);
    std::uint8_t answer[kAnswerSize] = {};
    ReadData(answer, kAnswerSize);
    if (!IsSuccess(answer)) {
        // Give a slow answer time to land in the same buffer, then ask again.
        for (int i = 0; i < 5 && !IsSuccess(answer); ++i) Sleep(50);
        if (!IsSuccess(answer)) {
            Write(*this, frame);
            Sleep(200);
            ReadData(answer, kAnswerSize);
        }
    }
    if (IsSuccess(answer)) {
        Log(L"Reset and init sensor ok.");
        Sleep(300);
        return kModeOk;
    }
    Log(Redata(L"connect error_Resetapp, ", answer));
    return kModeNoSuccess;
}

int CModuleComm::GetFingerState() {
    const int ret = Write(*this, Frame(kCmdTestMode, {'s'}));
    Sleep(50);
    std::uint8_t answer[kAnswerSize] = {0xFF};
    ReadData(answer, kAnswerSize);
    if (ret != kTransferDone) {
        Log(L"connect error_fingerstate");
        return -1;
    }
    return answer[4];
}

int CModuleComm::ReadImage(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height) {
    const std::uint64_t bytes = std::uint64_t{width} * height;
    return ReadImageFrame(*this, Frame(kCmdImage, {}), buffer, bytes, bytes + 5);
}

int CModuleComm::ReadImage16(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height) {
    const std::uint64_t bytes = std::uint64_t{width} * height * 2;
    return ReadImageFrame(*this, Frame(kCmdTestMode, {'v'}), buffer, bytes, bytes + 4);
}

int CModuleComm::ReadRawImage16(std::uint8_t* buffer, std::uint16_t width, std::uint16_t height,
                                std::uint8_t mode) {
    const std::uint64_t bytes = std::uint64_t{width} * height * 2;
    return ReadImageFrame(*this, Frame(kCmdTestMode, {'w', mode}), buffer, bytes, bytes + 4);
}

bool ModuleDirectEnterTestMode() {
    if (g_ModuleComm.EnterAppTestMode() != kModeOk) {
        Sleep(10);
        if (g_ModuleComm.EnterAppTestMode() != kModeOk) {
            g_MsgPoster.Post(L"Enter app test mode failed, Please check whether the device is connected.",
                             kColourFail);
            return false;
        }
    }
    Log(L"BrenvoltaFpTestApi lib version: " + g_LibVersion);
    return true;
}

bool ExitAppTestModeDirect() {
    CModuleComm& comm = g_ModuleComm;
    comm.ExitAppTestMode();
    if (comm.ExitAppWriteRead() == kModeOk) return true;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Sleep(10);
        std::uint8_t state = 0xFF;
        if (comm.GetTestModeState(&state) == 0 && state == 0) return true;
        if (comm.ExitAppWriteRead() == kModeOk) return true;
    }
    return false;
}

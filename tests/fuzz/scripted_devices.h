// The scripted device of the fuzz targets that talk to the module: one device
// on the simulated bus with two faces, the sensor test board (bulk pipes and
// control requests, reached through the board library) and the module on its
// own driver (device-control requests). It takes every frame and answers each
// read with the next answer the target scripted (an empty one: the read fails
// at once, as when nothing came), or with a repeated answer once those are used
// up (none: every further read fails). A failed read costs the readers their
// polling until the time-out, so targets keep a repeated answer.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware/device_classes.h"
#include "hardware/ormel_fp_sensor_api.h"
#include "platform/usb_bus.h"
#include "platform/winusb.h"
#include "testapi/board/module_protocol.h"
#include "tests/fuzz/fuzz_support.h"

// Both faces of the scripted device share its answers.
class ScriptedAnswers {
  public:
    void Set(std::deque<std::vector<std::uint8_t>> answers, std::vector<std::uint8_t> repeated = {}) {
        std::lock_guard<std::mutex> hold(lock_);
        answers_ = std::move(answers);
        repeated_ = std::move(repeated);
    }
    // The next answer cut to `size`; false (no answer) when none is left.
    bool Next(std::uint8_t* out, DWORD size, DWORD* got) {
        std::lock_guard<std::mutex> hold(lock_);
        *got = 0;
        if (answers_.empty() && repeated_.empty()) return false;
        std::vector<std::uint8_t> answer = repeated_;
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
            if (answer.empty()) return false;  // a scripted empty answer: this read fails
        }
        *got = static_cast<DWORD>(std::min<std::size_t>(size, answer.size()));
        if (*got) std::memcpy(out, answer.data(), *got);
        return true;
    }

  private:
    std::mutex lock_;
    std::deque<std::vector<std::uint8_t>> answers_;
    std::vector<std::uint8_t> repeated_;
};

inline ScriptedAnswers& Answers() {
    static ScriptedAnswers answers;
    return answers;
}

class ScriptedBoard : public PlatUsbFunction {
  public:
    bool BulkWrite(BYTE, const BYTE* data, DWORD) override { return data != nullptr; }
    bool BulkRead(BYTE, BYTE* buffer, DWORD size, DWORD* transferred, DWORD) override {
        if (Answers().Next(buffer, size, transferred)) return true;
        SetLastError(ERROR_SEM_TIMEOUT);
        return false;
    }
    bool ControlTransfer(const PlatUsbSetupPacket&, BYTE* buffer, DWORD length, DWORD* transferred) override {
        *transferred = 0;
        return Answers().Next(buffer, length, transferred);
    }
    bool SetPowerPolicy(DWORD, DWORD) override { return true; }
};

class ScriptedDirect : public PlatUsbFunction {
  public:
    bool IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                   DWORD* returned) override {
        *returned = 0;
        if (code == kModuleCtlSendFrame) return in != nullptr;
        if (code != kModuleCtlReadAnswer && code != 0x442048) return false;
        if (code == 0x442048 && inSize <= 2) return false;
        return Answers().Next(out, outSize, returned);
    }
};

// Both faces on the bus and the board connected through the board library,
// once for the run; the board handle.
inline std::uintptr_t Board() {
    static const std::uintptr_t board = [] {
        PlatUsbAttach(PlatUsbMakeRecord(kUsbSetupClass, kBoardInterfaceClass, kSensorBoardVid,
                                        kSensorBoardPid, 0x0100, L"6&1&0&1", L"scripted sensor board"),
                      std::make_shared<ScriptedBoard>());
        PlatUsbAttach(PlatUsbMakeRecord(kUsbSetupClass, ModuleDriverInterfaceClass, kSensorBoardVid,
                                        kSensorBoardPid, 0x0100, L"6&1&0&2", L"scripted module"),
                      std::make_shared<ScriptedDirect>());
        std::uintptr_t ref = 0;
        FUZZ_CHECK(UT_FindSensorDeviceW(&ref, L"VID_7A3C&PID_9E69") == 0);
        const std::uintptr_t handle = UT_ConnectSensorDeviceW(ref);
        FUZZ_CHECK(handle != 0);
        return handle;
    }();
    return board;
}

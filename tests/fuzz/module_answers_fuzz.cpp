// Fuzz target: the module's answer frames on both transports, fed to the
// command decoders. A scripted device stands on the simulated bus twice: as
// the sensor test board (bulk pipes, through the board library) and as the
// module on its own driver (device-control requests); it takes every frame and
// answers each read with the next answer of the input. The first byte picks
// the transport, the second the image size (1 to 16 a side), then come the
// answers (a 16-bit length, then the bytes; an empty one fails its read), and
// the decoders run in a fixed order over them, refused once they are used up. Properties: no decoder reads or writes outside its buffers,
// a version text ends inside its buffer, and an image read either delivers or
// zeroes exactly the image.
#include <algorithm>
#include <deque>

#include "hardware/ormel_fp_sensor_api.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"
#include "testapi/core/test_options.h"
#include "testapi/direct/module_comm.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/scripted_devices.h"

namespace {

constexpr std::uint8_t kGuard = 0xA5;
// Once the input's answers are used up: a refusal (status 0x13) to every read.
const std::vector<std::uint8_t> kRefusal = {0x02, 0x00, 0x01, 0x13, 0x12};

// An image read of `bytes` bytes into a guarded buffer: the guard stays, and a
// failed read leaves the image zeroed.
template <class Read>
void GuardedImage(std::size_t bytes, Read read, bool zeroedOnFailure) {
    std::vector<std::uint8_t> buffer(bytes + 16, kGuard);
    const bool ok = read(buffer.data());
    FUZZ_CHECK(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(bytes), buffer.end(),
                           [](std::uint8_t b) { return b == kGuard; }));
    if (!ok && zeroedOnFailure)
        FUZZ_CHECK(std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes),
                               [](std::uint8_t b) { return b == 0; }));
}

void BoardDecoders(std::uint16_t w, std::uint16_t h) {
    g_ToolType = 0;
    g_DeviceConnected = Board();
    SetTransportDevice(&g_DeviceConnected);
    ModuleCmdGetMcuFwVersion();
    ModuleCmdGetSecondFwVersion();
    ModuleCmdWakeUp();
    ModuleCmdEnterAppTestMode();
    std::uint8_t level = 0, status = 0;
    ModuleCmdReadPinLevel(1, &level);
    ModuleCmdGetMcuStatus(&status);
    float value = 0;
    ModuleCmdReadCurrent(&value);
    ModuleCmdReadVoltage(&value);
    ModuleCmdGetFingerState();
    ModuleCmdGetSensorWidth();
    ModuleCmdGetSensorHeight();
    ModuleCmdGetChipId();
    ModuleCmdGetChipUid();
    ModuleCmdGetDac();
    ModuleCmdReadInfo9();
    ModuleCmdGetFoundry();
    const std::size_t pixels = std::size_t{w} * h;
    GuardedImage(
        pixels,
        [&](std::uint8_t* b) { return ModuleCmdReadImage(b, static_cast<std::uint32_t>(pixels)) > 0; },
        false);
    ModuleCmdGetIntStatus();
    ModuleCmdQueryY();
    ModuleCmdReadRegister(0x10);
    GuardedImage(
        2 * pixels, [&](std::uint8_t* b) { return ModuleCmdReadRawImage16(b, w, h, 0); }, false);
    GuardedImage(
        pixels, [&](std::uint8_t* b) { return ModuleCmdReadImageAt(1, 2, b, w, h); }, false);
    ModuleCmdReadFdtState();
    std::uint16_t fdt[5];
    ModuleCmdReadFdtValues(fdt);
    ModuleCmdGetSecurityState();
    std::vector<std::uint8_t> key(64 + 16, kGuard);
    FUZZ_CHECK(ModuleCmdReadPublicKey(key.data(), 64) <= 64);
    FUZZ_CHECK(std::all_of(key.begin() + 64, key.end(), [](std::uint8_t b) { return b == kGuard; }));
    ModuleCmdVerifySecurityData();
    UT_MP_PORT_Read(g_DeviceConnected, 1);
    std::uint32_t frequency = 0;
    UT_GetIntFrequency(g_DeviceConnected, &frequency);
    SetTransportDevice(nullptr);
    g_DeviceConnected = 0;
}

void DirectDecoders(std::uint16_t w, std::uint16_t h) {
    g_ToolType = 1;
    CModuleComm& c = g_ModuleComm;
    std::wstring text;
    ModuleDirectReadVersion(0x30, 32, &text);
    c.EnterAppTestMode();
    std::uint8_t state = 0;
    c.GetTestModeState(&state);
    c.GetFingerState();
    std::uint8_t value = 0;
    c.ReadRegisterChecked(0x10, &value);
    std::uint8_t answer[64 + 16];
    std::fill(std::begin(answer), std::end(answer), kGuard);
    const std::vector<std::uint8_t> frame = ModuleDirectFrame(0x31, {});
    c.ReadWithCrc(frame.data(), static_cast<std::uint32_t>(frame.size()), answer, 64);
    FUZZ_CHECK(std::all_of(answer + 64, std::end(answer), [](std::uint8_t b) { return b == kGuard; }));
    const std::size_t pixels = std::size_t{w} * h;
    GuardedImage(
        pixels, [&](std::uint8_t* b) { return c.ReadImage(b, w, h) == 0; }, true);
    GuardedImage(
        2 * pixels, [&](std::uint8_t* b) { return c.ReadImage16(b, w, h) == 0; }, true);
    GuardedImage(
        2 * pixels, [&](std::uint8_t* b) { return c.ReadRawImage16(b, w, h, 1) == 0; }, true);
    std::uint8_t reset[64];
    ModuleDirectResetSensorAnswered(reset);
    // The older tests decode their answers too (image size, INT state, reset).
    g_TestOptions.SensorW = w;
    g_TestOptions.Sensorh = h;
    c.McuInfoTest();
    c.IntTest();
    c.ResetTest();
    ExitAppTestModeDirect();
    g_ToolType = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzEnvironment& env = FuzzEnvironment::Get();
    Board();
    std::remove(env.station().Path("testresult.txt").c_str());  // the text log grows with every run
    FuzzInput input(data, size);
    const bool direct = input.Byte() & 1;
    const std::uint8_t sides = input.Byte();
    const auto w = static_cast<std::uint16_t>(1 + (sides & 15)),
               h = static_cast<std::uint16_t>(1 + (sides >> 4));
    std::deque<std::vector<std::uint8_t>> answers;
    while (!input.Empty() && answers.size() < 256) answers.push_back(input.Bytes(input.U16() % 4096));
    Answers().Set(std::move(answers), kRefusal);
    if (direct)
        DirectDecoders(w, h);
    else
        BoardDecoders(w, h);
    Answers().Set({});
    return 0;
}

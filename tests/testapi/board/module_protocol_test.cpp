// The module command protocol against the simulated module: the frames every
// command routine puts on the wire, the payload limit, the judgement of answers
// and the cost of a failed read on the simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "testapi/board/module_commands.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"
#include "tests/testapi/board/board_road_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The frame as the wire format defines it, written apart from the library's
// encoder: 02, big-endian length of command and payload, command, payload, XOR
// of everything after the start byte.
Bytes Frame(std::uint8_t command, const Bytes& payload) {
    // The length counts the command byte as well as the payload, but neither the start byte nor
    // the checksum. Payload 75 01 under command 82 gives length 3, and 00 ^ 03 ^ 82 ^ 75 ^ 01 = F5
    // as the checksum.
    const std::size_t l = payload.size() + 1;
    Bytes f(payload.size() + 5);
    f[0] = 0x02;
    f[1] = static_cast<std::uint8_t>(l >> 8);
    f[2] = static_cast<std::uint8_t>(l);
    f[3] = command;
    for (std::size_t i = 0; i < payload.size(); ++i) f[4 + i] = payload[i];
    // Drops the spare last byte so that the loop covers exactly the bytes to be summed; the
    // checksum is then appended in its place.
    f.pop_back();
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < f.size(); ++i) x ^= f[i];
    f.push_back(x);
    return f;
}

class ModuleProtocolTest : public BoardRoadTest {
  protected:
    void SetUp() override {
        Configure();
        Connect();
        // Forgets whatever the connection sent, so that the tests count only their own transfers.
        Sim().Module().ClearReceived();
    }
    // The transfers the module received since the last call.
    std::vector<Bytes> Received() {
        std::vector<Bytes> out;
        for (const SimReceived& r : Sim().Module().Received()) out.push_back(r.bytes);
        // Clearing after the copy makes each call return only the transfers since the one before,
        // which the loops and the checks for silence below rely on.
        Sim().Module().ClearReceived();
        return out;
    }
};

TEST_F(ModuleProtocolTest, FramesOfTheWorkedExamples) {
    ModuleCmdEnterAppTestMode();
    ModuleCmdGetMcuFwVersion();
    const std::vector<Bytes> got = Received();
    ASSERT_EQ(got.size(), 2u);
    // The expected bytes are spelled out here rather than built with Frame, so this test also
    // holds the helper to the wire format.
    EXPECT_EQ(got[0], (Bytes{0x02, 0x00, 0x03, 0x82, 0x75, 0x01, 0xF5}));
    // No payload: length 0x0001 and checksum 0x01 ^ command.
    EXPECT_EQ(got[1], (Bytes{0x02, 0x00, 0x01, 0x30, 0x31}));
}

TEST_F(ModuleProtocolTest, EveryCommandSendsItsFixedFrame) {
    std::uint8_t level = 0, status = 0;
    float value = 0;
    std::uint16_t fdt[5] = {};
    // Room for two bytes per pixel of a 64 by 80 image, 10240 in all; the smaller reads in the
    // table share the same buffer.
    Bytes image(64 * 80 * 2);
    const Bytes cert = {0xDE, 0xAD, 0xBE, 0xEF};
    struct Case {
        const char* name;
        std::function<void()> run;
        std::uint8_t command;
        Bytes payload;
    };
    // Each entry pairs a call with the command byte and payload it must produce. In the register
    // commands the second payload byte is the complement of the third: 08 goes with F7 and 09 with
    // F6. The lambdas hold references to the locals above, so the table must not outlive this
    // test.
    const std::vector<Case> cases = {
        {"mcu version", [] { ModuleCmdGetMcuFwVersion(); }, 0x30, {}},
        {"second version", [] { ModuleCmdGetSecondFwVersion(); }, 0x31, {}},
        {"exit programmer", [] { ModuleCmdExitBootloader(); }, 0x32, {0x00}},
        {"programmer mode 2", [] { ModuleCmdBootloaderMode2(); }, 0x32, {0x02}},
        {"wake up", [] { ModuleCmdWakeUp(); }, 0x34, {}},
        {"sleep", [] { ModuleCmdEnterSleep(); }, 0x35, {}},
        {"set RST pin", [] { ModuleCmdSetPinLevel(3, 1); }, 0x37, {0x01, 0x03, 0x01}},
        {"read PowerKey", [&] { ModuleCmdReadPinLevel(5, &level); }, 0x37, {0x02, 0x05, 0x00}},
        {"mcu status", [&] { ModuleCmdGetMcuStatus(&status); }, 0x38, {}},
        {"current", [&] { ModuleCmdReadCurrent(&value); }, 0x3D, {0x01}},
        {"voltage", [&] { ModuleCmdReadVoltage(&value); }, 0x3D, {0x02}},
        {"finger state", [] { ModuleCmdGetFingerState(); }, 0x80, {0x02}},
        {"width", [] { ModuleCmdGetSensorWidth(); }, 0x80, {0x03}},
        {"height", [] { ModuleCmdGetSensorHeight(); }, 0x80, {0x04}},
        {"chip id", [] { ModuleCmdGetChipId(); }, 0x80, {0x05}},
        {"unique id", [] { ModuleCmdGetChipUid(); }, 0x80, {0x06}},
        {"dac", [] { ModuleCmdGetDac(); }, 0x80, {0x08}},
        {"info 9", [] { ModuleCmdReadInfo9(); }, 0x80, {0x09}},
        {"foundry", [] { ModuleCmdGetFoundry(); }, 0x80, {0x0A}},
        {"image", [&] { ModuleCmdReadImage(image.data(), 64 * 80); }, 0x81, {}},
        {"enter app test mode", [] { ModuleCmdEnterAppTestMode(); }, 0x82, {'u', 0x01}},
        {"exit app test mode", [] { ModuleCmdExitAppTestMode(); }, 0x82, {'u', 0x00}},
        {"finger-detect mode", [] { ModuleCmdEnterFdtDownMode(); }, 0x82, {'q', 0x02}},
        {"wake sensor", [] { ModuleCmdWakeSensor(); }, 0x82, {'q', 0x01}},
        {"stop mode", [] { ModuleCmdStopMode(); }, 0x82, {'x'}},
        {"reset sensor", [] { ModuleCmdResetSensor(); }, 0x82, {'r'}},
        {"reset app", [] { ModuleCmdResetApp(); }, 0x82, {'t'}},
        {"INT status", [] { ModuleCmdGetIntStatus(); }, 0x82, {'s'}},
        {"query y", [] { ModuleCmdQueryY(); }, 0x82, {'y'}},
        {"read register", [] { ModuleCmdReadRegister(0x5A); }, 0x82, {'p', 0x08, 0xF7, 0x5A, 0x00}},
        {"write register", [] { ModuleCmdWriteRegister(0x5A, 0x33); }, 0x82, {'p', 0x09, 0xF6, 0x5A, 0x33}},
        {"raw image", [&] { ModuleCmdReadRawImage16(image.data(), 64, 80, 7); }, 0x82, {'w', 0x07}},
        {"image at",
         [&] { ModuleCmdReadImageAt(0x1234, 0x0506, image.data(), 8, 8); },
         0x82,
         {0x82, 0x12, 0x34, 0x05, 0x06}},
        {"fdt state", [] { ModuleCmdReadFdtState(); }, 0x82, {0x80, 0x01}},
        {"fdt values", [&] { ModuleCmdReadFdtValues(fdt); }, 0x82, {0x80, 0x02}},
        {"fdt dac", [] { ModuleCmdSetFdtDac(0x21); }, 0x82, {0x80, 0x00, 0x21}},
        {"security state", [] { ModuleCmdGetSecurityState(); }, 0xC0, {}},
        {"public key", [&] { ModuleCmdReadPublicKey(image.data(), 128); }, 0xC1, {}},
        {"certificate", [&] { ModuleCmdSendCertificate(cert.data(), 4); }, 0xC2, cert},
        {"key signature", [&] { ModuleCmdSendKeySignature(cert.data(), 4); }, 0xC3, cert},
        {"build verify data", [] { ModuleCmdBuildVerifyData(); }, 0xC4, {}},
        {"verify", [] { ModuleCmdVerifySecurityData(); }, 0xC5, {}},
        // Last: the module answers, then leaves the bus to restart in its programmer.
        {"enter programmer", [] { ModuleCmdEnterBootloader(); }, 0x32, {0x01}},
    };
    // All entries run on one connection, in table order, and the results of the calls are ignored:
    // only what reached the module is judged.
    for (const Case& c : cases) {
        c.run();
        const std::vector<Bytes> got = Received();
        // Exactly one transfer per call, so a retry or an extra command fails the test. The check
        // is fatal because the next line reads the first element.
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], Frame(c.command, c.payload)) << c.name;
    }
}

TEST_F(ModuleProtocolTest, SignatureFrameCarriesDigestThenSignatureOrZeros) {
    Bytes digest(32, 0x11), signature(512, 0x22);
    ModuleCmdWriteSignature(digest.data(), signature.data());
    ModuleCmdWriteSignature(nullptr, signature.data());
    const std::vector<Bytes> got = Received();
    ASSERT_EQ(got.size(), 2u);
    // 32 digest bytes followed by 512 signature bytes make 544, sent as a single frame.
    Bytes payload(digest.size() + signature.size());
    std::copy(digest.begin(), digest.end(), payload.begin());
    std::copy(signature.begin(), signature.end(), payload.begin() + 32);
    EXPECT_EQ(got[0], Frame(0x39, payload));
    // Without a digest the signature is not sent either: the frame keeps its full size, but all
    // 544 payload bytes are zero.
    EXPECT_EQ(got[1], Frame(0x39, Bytes(544, 0)));
}

TEST_F(ModuleProtocolTest, PayloadOf2044BytesIsSentAnd2045Refused) {
    // One buffer serves both sides of the limit, since only the length argument changes between
    // the two calls.
    Bytes payload(2045, 0x5A);
    EXPECT_TRUE(SendModuleFrame(payload.data(), 2044, 0xC2));
    EXPECT_FALSE(SendModuleFrame(payload.data(), 2045, 0xC2));
    const std::vector<Bytes> got = Received();
    ASSERT_EQ(got.size(), 1u);  // the refused frame never reached the wire
    // 2044 payload bytes plus start byte, two length bytes, command and checksum make 2049.
    EXPECT_EQ(got[0].size(), 2049u);
    EXPECT_EQ(got[0], Frame(0xC2, Bytes(2044, 0x5A)));
    // The command routine keeps the same limit as the frame sender, and it also refuses a null
    // pointer or a zero length before anything is sent.
    EXPECT_FALSE(ModuleCmdSendCertificate(payload.data(), 2045));
    EXPECT_FALSE(ModuleCmdSendCertificate(nullptr, 4));
    EXPECT_FALSE(ModuleCmdSendCertificate(payload.data(), 0));
    EXPECT_TRUE(Received().empty());
}

// Answers the library must not take as data, one injected fault each.
TEST_F(ModuleProtocolTest, BadAnswersFailWithoutCopying) {
    struct Case {
        const char* name;
        SimFault fault;
    };
    // The length field of an answer counts the status byte too, so a value of 1 leaves no data and
    // 0x0200 leaves 511 bytes. 0x0800 announces 2047, more than the caller's 1000.
    const Case cases[] = {
        {"status other than 04", SimFault::Of(SimFaultKind::Status, 0x15)},
        {"wrong start byte", SimFault::Of(SimFaultKind::StartByte, 0x03)},
        {"length field 0", SimFault::Of(SimFaultKind::LengthField, 0)},
        {"length field 1", SimFault::Of(SimFaultKind::LengthField, 1)},
        {"more than the capacity", SimFault::Of(SimFaultKind::LengthField, 0x0800)},
        // 511 data bytes would fit the caller's 1000 but not the 512-byte answer buffer.
        {"more than the answer buffer", SimFault::Of(SimFaultKind::LengthField, 0x0200)},
    };
    for (const Case& c : cases) {
        // The fault is copied from the constant table and limited to one answer to command 0x30,
        // so each pass is hit by its own fault and none is left over for the next.
        Sim().Module().InjectFault(SimFault(c.fault).On(0x30).Times(1));
        ASSERT_TRUE(SendModuleFrame(nullptr, 0, 0x30)) << c.name;
        // The filler byte shows any write: a refused answer must leave all 1000 bytes as they
        // were, not just return 0.
        Bytes buffer(1000, 0xEE);
        EXPECT_EQ(ReadModuleData(buffer.data(), 1000, kModuleAnswerTimeoutMs), 0u) << c.name;
        EXPECT_EQ(buffer, Bytes(1000, 0xEE)) << c.name;
    }
    // The same wrong status, this time through a command that only expects an acknowledgement and
    // returns a bool.
    Sim().Module().InjectFault(SimFault::Of(SimFaultKind::Status, 0x15).On(0x82).Times(1));
    EXPECT_FALSE(ModuleCmdEnterAppTestMode());
    // Within the capacity the same answer is taken.
    EXPECT_EQ(ModuleCmdGetMcuFwVersion(), L"XR6112_APP_V1.0.6_20230301");
}

TEST_F(ModuleProtocolTest, AnswerLeftInTheBufferByAFailedReadIsTaken) {
    Sim().Module().InjectFault(SimFault::Of(SimFaultKind::ReadFailsWithData).On(0x30).Times(1));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(ModuleCmdGetMcuFwVersion(), L"XR6112_APP_V1.0.6_20230301");
    // The data is accepted although the read itself reported failure, but only after the wait has
    // run; the bound checks that this time was spent on the simulated clock.
    EXPECT_GE(GetTickCount64() - start, 100u);  // one 100 ms watch step
}

TEST_F(ModuleProtocolTest, FailedReadCostsItsTimeOutOnTheSimulatedClock) {
    // Limited to one answer, so the second command at the end gets its reply and shows that a
    // timed-out read does not spoil the connection.
    Sim().Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x82).Times(1));
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(ModuleCmdEnterAppTestMode());
    // 2 ms before the read, then 51 watch steps of 100 ms.
    EXPECT_GE(GetTickCount64() - start, 5102u);
    EXPECT_TRUE(ModuleCmdEnterAppTestMode());  // the module is fine again
}

TEST_F(ModuleProtocolTest, WithoutADeviceEveryCommandFailsWithoutATransfer) {
    // A handle variable holding 0 stands for no device; the transport is given its address, not
    // the value.
    std::uintptr_t none = 0;
    SetTransportDevice(&none);
    // Not one 5-second wait: no command reaches a transfer.
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(ModuleCmdEnterAppTestMode());
    // With no device the texts come back empty. That differs from a module that is connected but
    // silent, where the zeroed answer buffer is decoded and the chip id reads XR00.
    EXPECT_EQ(ModuleCmdGetMcuFwVersion(), L"");
    EXPECT_EQ(ModuleCmdGetChipId(), L"");
    EXPECT_EQ(ModuleCmdGetFoundry(), L"");
    EXPECT_FALSE(ReadModuleAck(kModuleAnswerTimeoutMs));
    // With no device a null buffer of length 0 is acceptable, and the result 0 means that no data
    // was read.
    EXPECT_FALSE(ReadModuleData(nullptr, 0, kModuleAnswerTimeoutMs));
    // A single timed-out read would add about 5100 ms, so staying below 1000 proves that none was
    // started.
    EXPECT_LT(GetTickCount64() - start, 1000u);
    EXPECT_TRUE(Received().empty());
    // The module stayed connected all along, so pointing the transport back at its handle is
    // enough for commands to work again.
    SetTransportDevice(&g_DeviceConnected);
    EXPECT_TRUE(ModuleCmdEnterAppTestMode());
}

TEST_F(ModuleProtocolTest, TransportFollowsTheHandleVariable) {
    std::uintptr_t board = g_DeviceConnected;
    SetTransportDevice(&board);
    EXPECT_EQ(GetTransportDevice(), &board);
    // Setting the transport keeps the address of the variable and also copies its current value
    // into g_TransportHandle. The two can therefore disagree once the variable changes, as the
    // next steps show.
    EXPECT_EQ(g_TransportHandle, g_DeviceConnected);
    board = 0;  // the copy follows only when the transport is set again
    EXPECT_EQ(g_TransportHandle, g_DeviceConnected);
    // Code that opens or closes a board has to repeat this call after changing the handle; until
    // then g_TransportHandle keeps the old value.
    SetTransportDevice(&board);
    EXPECT_EQ(g_TransportHandle, 0u);
}

}  // namespace

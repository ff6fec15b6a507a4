// The module-direct test-mode commands on the simulated module and clock:
// their frames, results and text-log lines, the stale answer of the
// app-test-mode entry, the application reset's second try, the mode query,
// the finger state and the image reads that never hand on a failed image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "hardware/sim/images.h"
#include "platform/clock.h"
#include "testapi/core/globals.h"
#include "testapi/direct/module_comm.h"
#include "tests/testapi/direct/direct_road_fixture.h"

namespace {

using TestModeTest = DirectRoadTest;

// One row per command, run through three outcomes in turn: accepted, write failed, refused with a
// status. The two log fields for failures differ in kind: writeFailedLine is compared whole, while
// refusedPrefix is completed with the answer bytes the command reports.
struct ModeCommand {
    const char* name;
    std::function<int()> run;
    int sub;  // first payload byte of 0x82
    // The whole frame: 0x02, a two-byte length, high byte first, that counts command and payload,
    // then those bytes and a check byte, the XOR of everything after 0x02. For "enter" the length
    // is 3 (82 75 01) and 00^03^82^75^01 = F5.
    Bytes frame;
    const wchar_t* okLine;  // null: none
    const wchar_t* writeFailedLine;
    const wchar_t* refusedPrefix;
};

TEST_F(TestModeTest, ModeCommandsSendTheirFramesAndLogTheirOutcome) {
    CModuleComm& c = g_ModuleComm;
    // "exit" and "exit combined" send the same frame and share the refusal prefix, but the
    // combined form logs nothing on success and has its own write-failure line.
    const ModeCommand commands[] = {
        {"enter",
         [&] { return c.EnterAppTestMode(); },
         'u',
         {0x02, 0x00, 0x03, 0x82, 0x75, 0x01, 0xF5},
         L"Enter app test mode ok.",
         L"connect error_enterapp, ret=-3",
         L"connect error_enterapp, "},
        {"exit",
         [&] { return c.ExitAppTestMode(); },
         'u',
         {0x02, 0x00, 0x03, 0x82, 0x75, 0x00, 0xF4},
         L"Exit app test mode ok.",
         L"connect error_exitapp, ret=-3",
         L"connect error_exitapp, "},
        {"exit combined",
         [&] { return c.ExitAppWriteRead(); },
         'u',
         {0x02, 0x00, 0x03, 0x82, 0x75, 0x00, 0xF4},
         nullptr,
         L"ExitApp WriteRead err, ret=-3",
         L"connect error_exitapp, "},
        {"fdt down",
         [&] { return c.EnterFdtDownMode(); },
         'q',
         {0x02, 0x00, 0x03, 0x82, 0x71, 0x02, 0xF2},
         L"Enter fdt down mode ok.",
         L"connect error_EnterFdtDownMode, ret=-3",
         L"connect error_EnterFdtDownMode, "},
        {"wake up",
         [&] { return c.Wakeup(); },
         'q',
         {0x02, 0x00, 0x03, 0x82, 0x71, 0x01, 0xF1},
         L"Wake up ok.",
         L"connect wakeup, ret=-3",
         L"connect error_wakeup, "},
        {"reset app",
         [&] { return c.ResetApp(); },
         't',
         {0x02, 0x00, 0x02, 0x82, 0x74, 0xF4},
         L"Reset and init sensor ok.",
         L"connect error_Resetapp, ret = -3",
         L"connect error_Resetapp, "},
    };
    for (const ModeCommand& m : commands) {
        SCOPED_TRACE(m.name);
        Start();
        EXPECT_EQ(m.run(), kModeOk);
        EXPECT_EQ(Sent().back(), m.frame);
        EXPECT_EQ(TextLog(), m.okLine ? std::vector<std::wstring>{m.okLine} : std::vector<std::wstring>{});

        // The log is compared as a whole, so the success line has to go before the failing run.
        ClearRecords();
        Module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0x82, m.sub));
        EXPECT_EQ(m.run(), kModeWriteFailed);
        EXPECT_EQ(TextLog(), std::vector<std::wstring>{m.writeFailedLine});

        ClearRecords();
        // The write fault would otherwise still be set, and the refusal is meant to be the only
        // fault in force.
        Module().ClearFaults();
        // No Times() here: the refusal holds for every try, so ResetApp, which repeats its frame,
        // still ends in kModeNoSuccess and logs one line.
        Module().InjectFault(SimFault::Of(SimFaultKind::Status, 0x13).On(0x82, m.sub));
        EXPECT_EQ(m.run(), kModeNoSuccess);
        EXPECT_EQ(TextLog(), std::vector<std::wstring>{std::wstring(m.refusedPrefix) +
                                                       L"redata[0]=0x02, redata[3]=0x13"});
    }
}

TEST_F(TestModeTest, EnterAppTestModeDoesNotTakeAStaleAnswerForItsOwn) {
    Start(DirectProfile(), "", false);
    // An earlier command's success answer was never read: the first read of the
    // entry drains it, and the entry's own answer does not come.
    const Bytes query = {0x02, 0x00, 0x03, 0x82, 0x75, 0x02, 0xF6};
    // Written without reading, so its answer stays queued. The query shares 0x82 and 'u' with the
    // entry, which makes its answer easy to mistake for the entry's. The fault is injected only
    // after this write, or the query would get no answer either.
    ASSERT_EQ(g_ModuleComm.WriteData(query.data(), 7), kTransferDone);
    Module().InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x82, 'u'));
    // The zeros in the expected line show that none of the drained answer's bytes are reported; a
    // refusal would show redata[0]=0x02.
    EXPECT_EQ(g_ModuleComm.EnterAppTestMode(), kModeNoSuccess);
    EXPECT_EQ(TextLog(),
              std::vector<std::wstring>{L"connect error_enterapp, redata[0]=0x00, redata[3]=0x00"});
}

TEST_F(TestModeTest, ResetAppSendsItsFrameAgainAfterARefusal) {
    Start();
    // Only the first frame is refused, so the second try can succeed. The refusal leaves no log
    // line of its own.
    Module().InjectFault(SimFault::Of(SimFaultKind::Status, 0x13).On(0x82, 't').Times(1));
    // The waits add up to 50 + 5 x 50 + 200 + 300 = 800 ms, the lower bound checked below.
    const DWORD start = GetTickCount();
    EXPECT_EQ(g_ModuleComm.ResetApp(), kModeOk);
    // 50 ms, five looks 50 ms apart, 200 ms after the second frame, 300 ms after success.
    EXPECT_GE(GetTickCount() - start, 800u);
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(TextLog(), std::vector<std::wstring>{L"Reset and init sensor ok."});
}

TEST_F(TestModeTest, TestModeStateQuery) {
    Start();
    std::uint8_t state = 0;
    EXPECT_EQ(g_ModuleComm.GetTestModeState(&state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x02, 0x00, 0x03, 0x82, 0x75, 0x02, 0xF6}}));
    // This form of exit is silent on success, which keeps the log down to the two query lines
    // compared below.
    ASSERT_EQ(g_ModuleComm.ExitAppWriteRead(), kModeOk);
    EXPECT_EQ(g_ModuleComm.GetTestModeState(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(TextLog(), (std::vector<std::wstring>{L"App test mode: enter", L"App test mode: exit"}));

    ClearRecords();
    Module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0x82, 'u'));
    // 7 is a value the query does not report here, so finding it again proves that a failed write
    // leaves the caller's variable alone. The return is then 1, while -3 appears only in the log.
    state = 7;
    EXPECT_EQ(g_ModuleComm.GetTestModeState(&state), 1);
    EXPECT_EQ(state, 7);
    EXPECT_EQ(TextLog(), std::vector<std::wstring>{L"GetTestModeStat WriteRead err, ret=-3"});

    // An answer of only the header leaves the 0xFF pre-fill of byte 4: "enter".
    SimModuleProfile elsewhere = DirectProfile();
    elsewhere.usb.pid = 0x1111;
    Start(elsewhere, "", false);
    AttachScriptedModule()->answer = {0x02, 0x00, 0x01, 0x04};
    EXPECT_EQ(g_ModuleComm.GetTestModeState(&state), 0);
    // The byte is handed on as it stands, and the log line says "enter" although the value is not
    // 1.
    EXPECT_EQ(state, 0xFF);
    EXPECT_EQ(TextLog(), std::vector<std::wstring>{L"App test mode: enter"});
}

TEST_F(TestModeTest, FingerState) {
    Start();
    Module().PlaceFinger();
    EXPECT_EQ(g_ModuleComm.GetFingerState(), kFingerStatePresent);
    EXPECT_EQ(Sent().back(), (Bytes{0x02, 0x00, 0x02, 0x82, 0x73, 0xF3}));
    // A pending reset request outranks the finger, which is still in place and is reported again
    // once ResetApp has succeeded.
    Module().RequestAppReset();
    EXPECT_EQ(g_ModuleComm.GetFingerState(), kFingerStateNeedsReset);
    ASSERT_EQ(g_ModuleComm.ResetApp(), kModeOk);
    EXPECT_EQ(g_ModuleComm.GetFingerState(), kFingerStatePresent);
    Module().InjectFault(SimFault::Of(SimFaultKind::WriteFails).On(0x82, 's'));
    // Drops the success line that ResetApp logged; the injected fault has to survive this call.
    ClearRecords();
    EXPECT_EQ(g_ModuleComm.GetFingerState(), -1);
    EXPECT_EQ(TextLog(), std::vector<std::wstring>{L"connect error_fingerstate"});
}

TEST_F(TestModeTest, ImageReadsHandOnOnlyWholeImagesOfSuccessAnswers) {
    SimModuleProfile p = DirectProfile();
    p.snr = SimSnrFrameDesc{};  // frames as raw_frames.h gives them
    Start(p);
    const std::uint16_t w = 64, h = 80;
    struct Read {
        const char* name;
        std::function<int(std::uint8_t*)> run;
        int sub;  // 0x82's first payload byte, -1 for 0x81
        Bytes frame;
        Bytes expected;
    };
    CModuleComm& c = g_ModuleComm;
    // The expected bytes come from the simulator's own generators, and their sizes also set the
    // size of each read buffer.
    std::vector<std::uint8_t> image8 = SimModuleImage(w, h, SimFingerImageDesc{}, false);
    std::vector<std::uint8_t> raw = SimRawFrameBytes(Module().RawDesc(), 0);
    std::vector<std::uint8_t> low;  // 'v': 16-bit values low byte first
    for (std::uint16_t v : SimModuleImage16(w, h, SimFingerImageDesc{}, false)) {
        // For example 0x1234 is expected as 0x34, 0x12.
        low.push_back(static_cast<std::uint8_t>(v & 0xFF));
        low.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    const Read reads[] = {
        {"8-bit",
         [&](std::uint8_t* b) { return c.ReadImage(b, w, h); },
         -1,
         {0x02, 0x00, 0x01, 0x81, 0x80},
         image8},
        {"16-bit",
         [&](std::uint8_t* b) { return c.ReadImage16(b, w, h); },
         'v',
         {0x02, 0x00, 0x02, 0x82, 0x76, 0xF6},
         low},
        {"raw",
         [&](std::uint8_t* b) { return c.ReadRawImage16(b, w, h, 0); },
         'w',
         {0x02, 0x00, 0x03, 0x82, 0x77, 0x00, 0xF6},
         raw},
    };
    // Runs parallel to reads[]: entry i is the command byte that the faults for read i must match,
    // so both need the same order.
    const std::uint8_t command[] = {0x81, 0x82, 0x82};
    for (std::size_t i = 0; i < 3; ++i) {
        const Read& r = reads[i];
        SCOPED_TRACE(r.name);
        std::vector<std::uint8_t> buffer(r.expected.size(), 0xEE);
        ClearRecords();
        // The previous read's last fault, the short length, would otherwise spoil this read's good
        // case.
        Module().ClearFaults();
        EXPECT_EQ(r.run(buffer.data()), 0);
        EXPECT_EQ(buffer, r.expected);
        EXPECT_EQ(Sent(), std::vector<Bytes>{r.frame});

        // Every failure returns 1 and clears the buffer; only a failed write also logs a line.
        struct Failure {
            SimFault fault;
            bool logged;
        };
        const Failure failures[] = {
            {SimFault::Of(SimFaultKind::WriteFails), true},
            {SimFault::Of(SimFaultKind::ReadFails), false},
            {SimFault::Of(SimFaultKind::Status, 0x13), false},
            {SimFault::Of(SimFaultKind::LengthField, 100), false},  // a short image
        };
        for (const Failure& f : failures) {
            SCOPED_TRACE(SimFaultKindName(f.fault.kind));
            ClearRecords();
            Module().ClearFaults();
            // On() is called on a copy because the table entry is const.
            SimFault fault = f.fault;
            Module().InjectFault(fault.On(command[i], r.sub));
            // The previous failure left the buffer all zero. Without the refill, the zero check
            // below would pass even if the read never touched the buffer.
            std::fill(buffer.begin(), buffer.end(), 0xEE);
            EXPECT_EQ(r.run(buffer.data()), 1);
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0));
            EXPECT_EQ(TextLog(), f.logged ? std::vector<std::wstring>{L"connect error_image"}
                                          : std::vector<std::wstring>{});
        }
    }
}

// Sizes whose transfer does not fit 32 bits: 32769 x 65534 x 2 + 4 once wrapped
// to a transfer of 0 bytes, read through a null pointer. Refused before any
// frame is sent, and the caller's buffer, which cannot be that large, is left alone.
TEST_F(TestModeTest, ImageReadsRefuseSizesWhoseTransferDoesNotFit) {
    Start(DirectProfile());
    CModuleComm& c = g_ModuleComm;
    // The first two sizes give exactly 2^32 bytes with the 4 added. The third wraps to 4294705158,
    // not 0, so a check for a zero length alone would not refuse it.
    const std::function<int(std::uint8_t*)> reads[] = {
        [&](std::uint8_t* b) { return c.ReadRawImage16(b, 32769, 65534, 0); },
        [&](std::uint8_t* b) { return c.ReadImage16(b, 32769, 65534); },
        [&](std::uint8_t* b) { return c.ReadRawImage16(b, 65535, 65535, 1); },
    };
    for (const auto& read : reads) {
        // Also drops whatever Start sent, so an empty Sent() speaks for this read alone.
        ClearRecords();
        std::uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        // Unlike the failed reads above, a refusal must not zero the image: clearing the claimed
        // size would run far past these 16 bytes.
        EXPECT_EQ(read(buffer), 1);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 16), std::vector<std::uint8_t>(16, 0xEE));
        EXPECT_TRUE(Sent().empty());
    }
}

}  // namespace

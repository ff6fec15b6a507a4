// Injected faults as the host sees them through a board's pipes: each kind
// changes the transfer or the answer the way its description says, faults hit
// only the requests they match, and waits cost simulated time only.
#include "hardware/sim/faults.h"

#include <gtest/gtest.h>

#include "hardware/sim/module.h"
#include "hardware/sim/usb_functions.h"
#include "platform/clock.h"
#include "platform/winusb.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts a simulated module behind a board function and talks to it only through the board's bulk
// pipes. A test arms a fault on module_, sends a request with Write() and collects the answer with
// Read(). Both objects stay reachable, so a test can compare what the host saw with what the
// module recorded. An answer stays queued until a read takes it, so each Write() is normally
// paired with one Read().
class FaultTest : public ::testing::Test {
  protected:
    FaultTest() {
        SimModuleProfile p;
        // With no delay of its own, the module adds nothing to the times the tests measure; what
        // they see comes from the fault or the read time-out.
        p.behaviour.answerDelayMs = 0;
        module_ = std::make_shared<SimModule>(p);
        board_ = std::make_shared<SimBoardFunction>(module_);
    }
    bool Write(std::uint8_t command, Bytes payload = {}) {
        const Bytes f = SimEncodeRequest(command, payload);
        return board_->BulkWrite(kBoardPipeOut, f.data(), static_cast<DWORD>(f.size()));
    }
    // One read of a 64-byte buffer with the board library's time-out.
    bool Read(Bytes* buffer, DWORD* error = nullptr) {
        // Zeroed first, so bytes delivered by a failing read can be told from none at all.
        buffer->assign(64, 0);
        DWORD got = 0;
        const bool ok = board_->BulkRead(kBoardPipeIn, buffer->data(), 64, &got, 1000);
        if (error) *error = GetLastError();
        // Only a successful read is cut to the received length. After a failure the buffer keeps
        // its 64 bytes, which the read failure test relies on.
        if (ok) buffer->resize(got);
        return ok;
    }
    // Declared first, so the simulated clock is in place before the module and board are built and
    // goes away after them.
    SimClock clock_;
    std::shared_ptr<SimModule> module_;
    std::shared_ptr<SimBoardFunction> board_;
};

// The expected answer to 0x30: status 0x04, then the version text padded with zeros to 50 bytes.
// The text must fit in those 50 bytes.
const Bytes kVersionAnswer = SimEncodeAnswer(0x04, [] {
    Bytes b(50, 0);
    const std::string v = SimModuleIdentity().appVersion;
    std::copy(v.begin(), v.end(), b.begin());
    return b;
}());

TEST_F(FaultTest, GoodExchange) {
    Bytes b;
    ASSERT_TRUE(Write(0x30));
    ASSERT_TRUE(Read(&b));
    EXPECT_EQ(b, kVersionAnswer);
}

TEST_F(FaultTest, WriteFailsAndTheFirmwareNeverSeesIt) {
    module_->InjectFault(SimFault::Of(SimFaultKind::WriteFails).Times(1));
    EXPECT_FALSE(Write(0x32, {0x01}));
    EXPECT_EQ(module_->Program(), SimProgram::Application);
    // The refused write is still recorded in Received(), but never reaches Requests(), and the
    // program stays as it was.
    ASSERT_EQ(module_->Received().size(), 1u);
    EXPECT_TRUE(module_->Received()[0].refused);
    EXPECT_TRUE(module_->Requests().empty());
    EXPECT_TRUE(Write(0x30));
}

TEST_F(FaultTest, ReadFailuresWithAndWithoutData) {
    Bytes b;
    DWORD error = 0;
    module_->InjectFault(SimFault::Of(SimFaultKind::ReadFails).Times(1));
    ASSERT_TRUE(Write(0x30));
    EXPECT_FALSE(Read(&b, &error));
    EXPECT_EQ(error, ERROR_GEN_FAILURE);
    EXPECT_EQ(b, Bytes(64, 0));  // nothing delivered, and the answer is lost:
    EXPECT_FALSE(Read(&b, &error));
    EXPECT_EQ(error, ERROR_SEM_TIMEOUT);

    module_->InjectFault(SimFault::Of(SimFaultKind::ReadFailsWithData).Times(1));
    ASSERT_TRUE(Write(0x30));
    EXPECT_FALSE(Read(&b));
    // The call reports failure although the whole answer is in the buffer, so a host cannot take a
    // failed read to mean an untouched buffer.
    EXPECT_TRUE(std::equal(kVersionAnswer.begin(), kVersionAnswer.end(), b.begin()));
}

TEST_F(FaultTest, NoAnswerCostsTheReadTimeOutOnTheClock) {
    module_->InjectFault(SimFault::Of(SimFaultKind::NoAnswer).On(0x32));
    const ULONGLONG start = GetTickCount64();
    // The write itself succeeds; the host learns of the loss only when its read times out.
    ASSERT_TRUE(Write(0x32, {0x01}));
    Bytes b;
    DWORD error = 0;
    EXPECT_FALSE(Read(&b, &error));
    EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
    EXPECT_GE(GetTickCount64() - start, 1000u);
    EXPECT_EQ(module_->Program(), SimProgram::Application);  // dropped, not acted on
    EXPECT_TRUE(module_->Received().back().dropped);
}

TEST_F(FaultTest, LateAnswers) {
    Bytes b;
    module_->InjectFault(SimFault::Of(SimFaultKind::LateAnswer, 300).Times(1));
    ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(Write(0x30));
    ASSERT_TRUE(Read(&b));  // within the read time-out: it only costs time
    EXPECT_GE(GetTickCount64() - start, 300u);
    EXPECT_EQ(b, kVersionAnswer);

    // Later than the time-out: this read fails, the next one gets the stale answer.
    module_->InjectFault(SimFault::Of(SimFaultKind::LateAnswer).On(0x30).Times(1));
    ASSERT_TRUE(Write(0x30));
    EXPECT_FALSE(Read(&b));
    // The answer to 0x30 is still queued, so the read after 0x31 returns it. A host that does not
    // drain the pipe after a time-out stays one answer behind.
    ASSERT_TRUE(Write(0x31));
    ASSERT_TRUE(Read(&b));
    EXPECT_EQ(b, kVersionAnswer);
}

TEST_F(FaultTest, AnswerShapes) {
    // Each case names the one header byte to check: offset 0 is the start byte, 1 and 2 the length
    // with its high byte first, 3 the status. A Status fault without a value gives 0x15.
    struct Case {
        SimFault fault;
        std::size_t offset;
        std::uint8_t byte;
    } cases[] = {
        {SimFault::Of(SimFaultKind::Status), 3, 0x15},
        {SimFault::Of(SimFaultKind::Status, 0x05), 3, 0x05},
        {SimFault::Of(SimFaultKind::StartByte), 0, 0x03},
        {SimFault::Of(SimFaultKind::LengthField, 0), 2, 0x00},
        {SimFault::Of(SimFaultKind::LengthField, 1), 2, 0x01},
        {SimFault::Of(SimFaultKind::LengthField), 1, 0x08},  // 0x0800: more than any reader's capacity
    };
    for (const Case& c : cases) {
        // Times() is applied to a copy, as the case is const. One use per fault keeps it from
        // leaking into the next case.
        module_->InjectFault(SimFault(c.fault).Times(1));
        Bytes b;
        ASSERT_TRUE(Write(0x30));
        ASSERT_TRUE(Read(&b));
        ASSERT_EQ(b.size(), kVersionAnswer.size());
        EXPECT_EQ(b[c.offset], c.byte) << SimFaultKindName(c.fault.kind);
        // Data starts at offset 4. The last byte is the checksum and is left out of the
        // comparison.
        for (std::size_t i = 4; i + 1 < b.size(); ++i) EXPECT_EQ(b[i], kVersionAnswer[i]);  // the data stays
    }
    module_->InjectFault(SimFault::Of(SimFaultKind::BadChecksum).Times(1));
    Bytes b;
    ASSERT_TRUE(Write(0x30));
    ASSERT_TRUE(Read(&b));
    // XOR with 0xFF flips every bit, so the result can never equal the right checksum.
    EXPECT_EQ(b.back(), static_cast<std::uint8_t>(kVersionAnswer.back() ^ 0xFF));
}

TEST_F(FaultTest, FaultsHitOnlyTheRequestsTheyMatch) {
    // Matches 0x31 only, lets the first match pass and hits the next two. The four 0x31 requests
    // below therefore give 04, 15, 15, 04, and the 0x30 requests in between use up neither the
    // skip nor a hit.
    module_->InjectFault(SimFault::Of(SimFaultKind::Status).On(0x31).After(1).Times(2));
    auto status = [&](std::uint8_t command) {
        Bytes b;
        EXPECT_TRUE(Write(command));
        EXPECT_TRUE(Read(&b));
        // A short answer yields 0, which matches neither expected status, so the check fails
        // without reading past the end.
        return b.size() > 3 ? b[3] : 0;
    };
    EXPECT_EQ(status(0x30), 0x04);  // another command
    EXPECT_EQ(status(0x31), 0x04);  // skipped
    EXPECT_EQ(status(0x31), 0x15);
    EXPECT_EQ(status(0x30), 0x04);
    EXPECT_EQ(status(0x31), 0x15);
    EXPECT_EQ(status(0x31), 0x04);  // used up
    // A fault that has used its count is removed from the list.
    EXPECT_TRUE(module_->Faults().empty());
}

TEST_F(FaultTest, UnplugAfterRunsTheUnplugActionOnceTheAnswerWasRead) {
    int unplugs = 0;
    board_->Pipe().SetUnplugAction([&] { ++unplugs; });
    module_->InjectFault(SimFault::Of(SimFaultKind::UnplugAfter).On(0x30).Times(1));
    Bytes b;
    ASSERT_TRUE(Write(0x30));
    // The write alone must not trigger the action; it runs during the read that hands over the
    // answer, which still arrives intact.
    EXPECT_EQ(unplugs, 0);
    ASSERT_TRUE(Read(&b));
    EXPECT_EQ(b, kVersionAnswer);
    EXPECT_EQ(unplugs, 1);
}

TEST(FaultText, ParsesProfileLines) {
    SimFault f;
    std::string error;
    ASSERT_TRUE(SimParseFault("NoAnswer, cmd=0x80, sub=0x06", &f, &error)) << error;
    EXPECT_EQ(f.kind, SimFaultKind::NoAnswer);
    EXPECT_EQ(f.command, 0x80);
    EXPECT_EQ(f.sub, 0x06);
    // Without a times key the count is -1.
    EXPECT_EQ(f.times, -1);
    // Kind names ignore case, spaces around the parts are dropped and the keys may come in any
    // order.
    ASSERT_TRUE(SimParseFault(" latEANSWER ,value=1500 , times=1, skip=2", &f, &error)) << error;
    EXPECT_EQ(f.kind, SimFaultKind::LateAnswer);
    EXPECT_EQ(f.Value(), 1500u);
    EXPECT_EQ(f.times, 1);
    EXPECT_EQ(f.skip, 2u);
    // In order: no kind, an unknown kind, a key without a value, a command above one byte, an
    // unknown key, a value that is no number, and a count below -1.
    for (const char* bad : {"", "Sometimes", "NoAnswer, cmd", "NoAnswer, cmd=0x100", "NoAnswer, colour=1",
                            "Status, value=abc", "NoAnswer, times=-2"})
        EXPECT_FALSE(SimParseFault(bad, &f, &error)) << bad;
}

}  // namespace

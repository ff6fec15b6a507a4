// The simulated module's firmware: every command answers with the bytes its
// identity and state give, the modes gate what it accepts, resets restore what
// they should, and the finger follows the platform clock.
#include "hardware/sim/module.h"

#include <gtest/gtest.h>

#include "hardware/sim/fingers/fingers.h"
#include "platform/clock.h"
#include "tests/hardware/sim_answers.h"
#include "tests/support/sim_clock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The values differ from one another so that a mixed-up field shows: width 40 against height 30,
// foundry 1 against lot 2. An image of this module has 40 * 30 = 1200 pixels. Test mode stays
// required, which is why tests that start from it enter that mode first.
SimModuleProfile Sample() {
    SimModuleProfile p;
    p.identity.chipId = 0x1261;
    p.identity.uniqueId = {0x01, 0xAB, 0x00};
    p.identity.appVersion = "XR1261_APP_V1";
    p.identity.foundry = 1;
    p.identity.foundryLot = 2;
    p.identity.dac = 0x33;
    p.identity.width = 40;
    p.identity.height = 30;
    p.identity.info9 = 0x1234;
    p.behaviour.answerDelayMs = 0;
    return p;
}

// Builds the fixed 50-byte version field, with zeros after the text. The copy does not check the
// length, so the text must not exceed 50 characters.
Bytes Padded(const std::string& text) {
    Bytes b(50, 0);
    std::copy(text.begin(), text.end(), b.begin());
    return b;
}

// Members are built in the order they are declared, so the simulated clock is in place before the
// module starts and is still there when the module is destroyed. Keep clock_ first.
class ModuleTest : public ::testing::Test {
  protected:
    SimClock clock_;
    SimModule module_{Sample()};
    SimTestAnswer Ask(std::uint8_t c, Bytes p = {}) { return SimTestAsk(module_, c, std::move(p)); }
    // A failed ASSERT returns from this helper only. The calling test runs on, and its later
    // commands would then fail with the wrong-mode status.
    void EnterTestMode() { ASSERT_EQ(Ask(0x82, {'u', 1}).status, kModuleStatusOk); }
};

TEST_F(ModuleTest, IdentityAnswers) {
    EnterTestMode();
    // Byte order differs between fields: the chip id 0x1261 goes out low byte first as 61 12,
    // while info9 0x1234 goes out high byte first as 12 34. Numeric answers are filled with zeros
    // to five bytes; the unique id keeps its own length.
    struct Case {
        std::uint8_t command;
        Bytes payload;
        Bytes data;
    } cases[] = {
        {0x30, {}, Padded("XR1261_APP_V1")},   {0x31, {}, Padded("XR6112_SEN_V2.1.0")},
        {0x80, {0x03}, {40, 0, 0, 0, 0}},      {0x80, {0x04}, {30, 0, 0, 0, 0}},
        {0x80, {0x05}, {0x61, 0x12, 0, 0, 0}},  // the host renders byte 1 first: XR1261
        {0x80, {0x06}, {0x01, 0xAB, 0x00}},    {0x80, {0x08}, {0x33, 0, 0, 0, 0}},
        {0x80, {0x09}, {0x12, 0x34, 0, 0, 0}}, {0x80, {0x0A}, {0x01, 0x02, 0, 0, 0}},  // SMIC, lot C
    };
    for (const Case& c : cases) {
        SimTestAnswer a = Ask(c.command, c.payload);
        EXPECT_EQ(a.status, kModuleStatusOk) << std::hex << int(c.command);
        EXPECT_EQ(a.data, c.data) << std::hex << int(c.command);
    }
}

// Three refusals are kept apart: an unknown command or selector, a known command with an unusable
// payload, and a frame that is damaged itself.
TEST_F(ModuleTest, RefusesWhatIsNotACommand) {
    EnterTestMode();
    EXPECT_EQ(Ask(0x99).status, kModuleStatusUnknown);
    EXPECT_EQ(Ask(0x80, {0x07}).status, kModuleStatusUnknown);
    EXPECT_EQ(Ask(0x80, {}).status, kModuleStatusBadPayload);
    EXPECT_EQ(Ask(0x82, {'u', 7}).status, kModuleStatusBadPayload);
    // The second byte must be the first one inverted. For 0x08 that is 0xF7; 0xF6 belongs to 0x09,
    // the write form used further down.
    EXPECT_EQ(Ask(0x82, {'p', 0x08, 0xF6, 0xFD, 0x00}).status, kModuleStatusBadPayload);  // complement wrong
    EXPECT_EQ(Ask(0x3D, {0x01}).status, kModuleStatusUnknown);  // the module has no meter
    // Built by hand and given straight to Receive, because the asking helper makes correct frames.
    // The last byte is the XOR of the bytes after the leading 0x02: 00 ^ 01 ^ 30 = 31, so the 00
    // here is wrong.
    const Bytes bad = {0x02, 0x00, 0x01, 0x30, 0x00};
    SimReceiveResult r = module_.Receive(bad.data(), bad.size());
    // A damaged frame is still answered, with its own status, and is also logged with the reason.
    ASSERT_TRUE(r.hasAnswer);
    EXPECT_EQ(SimTestParse(r.answer.bytes).status, kModuleStatusBadFrame);
    EXPECT_EQ(module_.Received().back().error, SimFrameError::Checksum);
}

TEST_F(ModuleTest, TestCommandsNeedTheAppTestMode) {
    EXPECT_EQ(Ask(0x80, {0x05}).status, kModuleStatusWrongMode);
    EXPECT_EQ(Ask(0x81).status, kModuleStatusWrongMode);
    EXPECT_EQ(Ask(0x30).status, kModuleStatusOk);  // versions are always answered
    // The mode query is answered outside test mode too, so a host can ask before it switches. The
    // first byte goes from 0 to 1 once the mode is on.
    EXPECT_EQ(Ask(0x82, {'u', 2}).data, (Bytes{0, 0}));
    EnterTestMode();
    EXPECT_TRUE(module_.InTestMode());
    EXPECT_EQ(Ask(0x82, {'u', 2}).data, (Bytes{1, 0}));
    EXPECT_EQ(Ask(0x80, {0x05}).status, kModuleStatusOk);
    EXPECT_EQ(Ask(0x82, {'u', 0}).status, kModuleStatusOk);
    EXPECT_EQ(Ask(0x80, {0x05}).status, kModuleStatusWrongMode);
}

// Payload 1 of command 0x32 enters the programmer and 0 returns to the application. The version
// command follows the running program, which is how a host can tell them apart.
TEST_F(ModuleTest, ProgrammerAndItsExit) {
    EXPECT_EQ(Ask(0x32, {0x01}).status, kModuleStatusOk);
    EXPECT_EQ(module_.Program(), SimProgram::Programmer);
    EXPECT_EQ(Ask(0x30).data, Padded("XR6112_IAP_V1.0.2_20221010"));
    // Test mode belongs to the application, so the programmer refuses the request to enter it.
    EXPECT_EQ(Ask(0x82, {'u', 1}).status, kModuleStatusWrongMode);
    EXPECT_FALSE(Ask(0x32, {0x02}).answered);  // taken without an answer
    EXPECT_EQ(Ask(0x32, {0x00}).status, kModuleStatusOk);
    EXPECT_EQ(module_.Program(), SimProgram::Application);
    EXPECT_EQ(Ask(0x30).data, Padded("XR1261_APP_V1"));

    // Needs its own module, since the fault and the start program are part of the profile it is
    // built from.
    SimModuleProfile stuck = Sample();
    stuck.behaviour.startInIap = true;
    stuck.faults.push_back(SimFault::Of(SimFaultKind::StuckInIap));
    SimModule m(stuck);
    EXPECT_EQ(SimTestAsk(m, 0x32, {0x00}).status, kModuleStatusOk);  // acknowledged ...
    EXPECT_EQ(m.Program(), SimProgram::Programmer);                  // ... but still there
}

// An id can be missing through a fault or because the identity has none. Either way the status is
// OK with no data, so a caller must look at the length and not just the status.
TEST_F(ModuleTest, MissingUniqueIdAnswersNoData) {
    EnterTestMode();
    module_.InjectFault(SimFault::Of(SimFaultKind::MissingUniqueId).Times(1));
    SimTestAnswer a = Ask(0x80, {0x06});
    EXPECT_EQ(a.status, kModuleStatusOk);
    EXPECT_TRUE(a.data.empty());
    EXPECT_EQ(Ask(0x80, {0x06}).data, (Bytes{0x01, 0xAB, 0x00}));  // the fault was used up

    SimModuleProfile none = Sample();
    none.identity.uniqueId.clear();
    // This module never enters test mode, so the gate has to be off for the id command to be
    // accepted.
    none.behaviour.testModeRequired = false;
    SimModule m(none);
    EXPECT_TRUE(SimTestAsk(m, 0x80, {0x06}).data.empty());
}

TEST_F(ModuleTest, SleepAndWake) {
    EXPECT_EQ(Ask(0x35).data, (Bytes{kModuleSleepAnswer[0], kModuleSleepAnswer[1]}));
    EXPECT_TRUE(module_.Asleep());
    EXPECT_EQ(Ask(0x34).data, (Bytes{kModuleWakeAnswer[0], kModuleWakeAnswer[1]}));
    EXPECT_FALSE(module_.Asleep());
    // Puts it back to sleep, because the wake command above has already ended the first sleep.
    Ask(0x35);
    Ask(0x30);  // any other command wakes it too
    EXPECT_FALSE(module_.Asleep());
}

TEST_F(ModuleTest, SensorResetRestoresRegistersAndRaisesInt) {
    EnterTestMode();
    // Reading the event clears it, hence 1 and then 0. The second read also makes sure that the 1
    // after the reset below is a new event.
    EXPECT_EQ(Ask(0x82, {'s'}).data[0], 1);  // power-up INT event, reported once
    EXPECT_EQ(Ask(0x82, {'s'}).data[0], 0);
    // 0x09 with its complement 0xF6 writes and 0x08 with 0xF7 reads. Both name the same register
    // 0xFD, so the 0x3A written here must come back in the next answer.
    EXPECT_EQ(Ask(0x82, {'p', 0x09, 0xF6, 0xFD, 0x3A}).status, kModuleStatusOk);
    EXPECT_EQ(Ask(0x82, {'p', 0x08, 0xF7, 0xFD, 0x00}).data[0], 0x3A);
    EXPECT_EQ(Ask(0x82, {'r'}).status, kModuleStatusOk);
    EXPECT_EQ(Ask(0x82, {'p', 0x08, 0xF7, 0xFD, 0x00}).data[0], 0x00);
    EXPECT_EQ(Ask(0x82, {'s'}).data[0], 1);

    // The behaviour is changed in a local object and takes effect through SetBehaviour.
    SimModuleBehaviour b = module_.Behaviour();
    b.resetRestoresRegisters = false;
    b.intEventOnReset = false;
    module_.SetBehaviour(b);
    Ask(0x82, {'p', 0x09, 0xF6, 0xFD, 0x3A});
    Ask(0x82, {'r'});
    EXPECT_EQ(Ask(0x82, {'p', 0x08, 0xF7, 0xFD, 0x00}).data[0], 0x3A);
    // The earlier event was already read above, so a 1 here could only come from this last reset.
    EXPECT_EQ(Ask(0x82, {'s'}).data[0], 0);
}

TEST_F(ModuleTest, ControllerStatusReportsAResetOnce) {
    EXPECT_EQ(Ask(0x38).data, (Bytes{1, 0}));
    EXPECT_EQ(Ask(0x38).data, (Bytes{0, 0}));
    // A controller reset arms the report again: the first status read after it shows 1, as it does
    // after a fresh start.
    module_.ResetController();
    EXPECT_EQ(Ask(0x38).data, (Bytes{1, 0}));
    EXPECT_FALSE(module_.InTestMode());
}

TEST_F(ModuleTest, FingerFollowsThePlatformClock) {
    EnterTestMode();
    Ask(0x82, {'s'});  // consume the power-up INT event
    EXPECT_EQ(Ask(0x80, {0x02}).data[0], 0);
    // The finger arrives after 100 ms and stays for 60000 ms, so it is there from 100 to 60100.
    // The sleeps land at 110, just inside, and at 60110, just past the end.
    module_.ScheduleFinger(100, 60000);
    EXPECT_EQ(Ask(0x80, {0x02}).data[0], 0);
    Sleep(110);
    EXPECT_EQ(Ask(0x80, {0x02}).data[0], 1);
    EXPECT_EQ(Ask(0x82, {'s'}).data[0], 5);  // finger event on the module-direct finger query
    Sleep(60000);
    EXPECT_EQ(Ask(0x80, {0x02}).data[0], 0);
    // Placing and lifting act at once, without a schedule or any time passing.
    module_.PlaceFinger();
    EXPECT_TRUE(module_.FingerPresent());
    module_.LiftFinger();
    EXPECT_FALSE(module_.FingerPresent());
}

// The 8-bit image has one byte per pixel, 1200 here, while 'w' and 'v' carry two, 2400. Expected
// images come from the same generators the module uses, so this checks the size and look passed to
// them, not the picture itself.
TEST_F(ModuleTest, ImagesHaveTheSensorSize) {
    EnterTestMode();
    SimFingerImageDesc look;
    EXPECT_EQ(Ask(0x81).data, SimModuleImage(40, 30, look, false));
    module_.PlaceFinger();
    const Bytes finger = Ask(0x81).data;
    EXPECT_EQ(finger, SimModuleImage(40, 30, look, true));
    // Without this the two comparisons above would also pass if the finger changed nothing.
    EXPECT_NE(finger, SimModuleImage(40, 30, look, false));
    EXPECT_EQ(Ask(0x82, {'w', 0}).data, SimRawFrameBytes(module_.RawDesc(), 0));
    EXPECT_EQ(Ask(0x82, {'w', 0}).data.size(), 40u * 30u * 2u);
    EXPECT_EQ(Ask(0x82, {'v'}).data.size(), 40u * 30u * 2u);
    EXPECT_EQ(Ask(0x82, {0x82, 0, 1, 0, 2}).data, SimBtgImage(module_.BtgDesc()));
}

TEST_F(ModuleTest, ProfileChoosesASyntheticFinger) {
    SimModuleProfile p = Sample();
    p.image.finger = 12;
    p.image.impression = 3;
    p.image.wet = p.image.partial = true;
    SimModule module(p);
    ASSERT_EQ(SimTestAsk(module, 0x82, {'u', 1}).status, kModuleStatusOk);
    EXPECT_EQ(SimTestAsk(module, 0x81).data,
              SimModuleImage(40, 30, SimFingerImageDesc{}, false));  // no finger yet
    module.PlaceFinger();
    fingers::ImpressionDesc d;
    // Rows are the sensor's height and columns its width. Swapped, the image would have the same
    // 1200 pixels in the wrong order.
    d.rows = 30;
    d.cols = 40;
    d.wet = d.partial = true;
    // The finger's impression; where it does not touch, the sensor reads white.
    fingers::GreyImage expected = fingers::Impression(12, 3, d);
    int outside = 0;
    // The comma keeps both actions under the one condition: each pixel without contact turns white
    // and is counted.
    for (std::size_t k = 0; k < expected.pixels.size(); ++k)
        if (expected.contact[k] == 0) expected.pixels[k] = 255, ++outside;
    EXPECT_GT(outside, 0) << "a partial finger leaves part of the sensor untouched";
    EXPECT_EQ(SimTestAsk(module, 0x81).data, expected.pixels);
}

// A 6113 sends its 16-bit image on the image command; 'v' always carries it,
// low byte first: ridges read high, the untouched sensor low.
TEST_F(ModuleTest, SixteenBitImagesFollowTheChip) {
    SimModuleProfile p = Sample();
    p.image.finger = 12;
    // Has to be built before the chip id changes below, so that the two modules differ in nothing
    // but their chip.
    SimModule plain(p);
    p.identity.chipId = 0x6113;
    SimModule wide(p);
    for (SimModule* m : {&plain, &wide}) {
        ASSERT_EQ(SimTestAsk(*m, 0x82, {'u', 1}).status, kModuleStatusOk);
        m->PlaceFinger();
    }
    const std::vector<std::uint16_t> v16 = SimModuleImage16(40, 30, p.image, true);
    Bytes low;
    // Low byte first, so a pixel of 0x0123 becomes 23 01.
    for (std::uint16_t v : v16)
        low.push_back(static_cast<std::uint8_t>(v & 0xFF)), low.push_back(static_cast<std::uint8_t>(v >> 8));
    EXPECT_EQ(SimTestAsk(plain, 0x81).data, SimModuleImage(40, 30, p.image, true));
    EXPECT_EQ(SimTestAsk(wide, 0x81).data, low);
    EXPECT_EQ(SimTestAsk(plain, 0x82, {'v'}).data, low);
    // Darker 8-bit pixels (ridges) read higher in 16 bits.
    const std::vector<std::uint8_t> v8 = SimModuleImage(40, 30, p.image, true);
    // Both searches start at pixel 0, so the loop begins at 1. On equal values the earlier pixel
    // is kept.
    std::size_t dark = 0, bright = 0;
    for (std::size_t k = 1; k < v8.size(); ++k) {
        if (v8[k] < v8[dark]) dark = k;
        if (v8[k] > v8[bright]) bright = k;
    }
    // The 16-bit scale runs the other way: the darkest 8-bit pixel must read more than 500 counts
    // above the brightest. The sum is computed as int, so it cannot wrap at 16 bits.
    EXPECT_GT(v16[dark], v16[bright] + 500);
    // 4095 is the largest 12-bit number, so the upper four bits of each value stay zero.
    for (std::uint16_t v : v16) EXPECT_LE(v, 4095);
}

TEST_F(ModuleTest, FingerDetectDacAndValues) {
    EnterTestMode();
    EXPECT_EQ(Ask(0x82, {0x80, 0x00, 10}).status, kModuleStatusOk);
    EXPECT_EQ(module_.FdtDac(), 10);
    const Bytes v = Ask(0x82, {0x80, 0x02}).data;
    // Five channels of two bytes each. The assertion guards the indexing in the next check, which
    // expects 300 + 4 * 10 = 340.
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0] | (v[1] << 8), 300 + 4 * 10);  // little-endian, base + DAC x step
    EXPECT_EQ(Ask(0x82, {'q', 2}).status, kModuleStatusOk);
    EXPECT_TRUE(module_.InFdtMode());
    EXPECT_EQ(Ask(0x82, {'x'}).status, kModuleStatusOk);
    EXPECT_FALSE(module_.InFdtMode());
}

// The payload is operation, pin, level: 1 drives a pin and 2 reads it. A read still carries a
// level byte.
TEST_F(ModuleTest, PinsGoThroughTheSharedLines) {
    EXPECT_EQ(Ask(0x37, {0x01, 1, 0}).status, kModuleStatusOk);  // EC_CONTROL low
    EXPECT_EQ(module_.Lines()->ecControl, 0);
    // Set from outside, as the other end of the line would do it. The module has to see the new
    // level without being told.
    module_.Lines()->ecState = 0;
    EXPECT_EQ(Ask(0x37, {0x02, 2, 0}).data, (Bytes{0, 0}));
    EXPECT_EQ(Ask(0x37, {0x01, 2, 1}).status,
              kModuleStatusBadPayload);  // EC_STATE is not the module's to drive
}

}  // namespace

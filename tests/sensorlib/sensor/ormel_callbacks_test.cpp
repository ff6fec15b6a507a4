// Host callback slots: each setter fills its own slot, a null pointer empties
// it, and the slots live on across resource creation and destruction.
#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

using CallbacksTest = SensorLibTest;

// Parameters stay unnamed because no stub reads them, so a slot can be called with null pointers
// and zeros. The results run from 1 to 14 without a repeat; a stub added here needs an unused
// number.
int32_t WriteRead(uint8_t*, uint8_t*, uint32_t) { return 1; }
int32_t Write(const uint8_t*, uint32_t) { return 2; }
int32_t ReadImage(uint8_t*, uint32_t) { return 3; }
int32_t Delay(uint32_t) { return 4; }
int32_t Busy(void) { return 5; }
int32_t Prepare(void) { return 6; }
int32_t Start(void) { return 7; }
int32_t End(void) { return 8; }
int32_t Base(uint8_t*, uint16_t*) { return 9; }
int32_t Clock(void) { return 10; }
// The setters take these functions without a cast, so return type and parameter list have to fit
// the slot exactly: this one is variadic and returns int, and Finger below returns uint8_t.
int Log(const char*, ...) { return 11; }
int32_t Quality(uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return 12; }
int32_t Report(int32_t, int32_t, uint8_t, uint8_t, uint8_t, int32_t) { return 13; }
uint8_t Finger(void) { return 14; }

// Runs the fourteen setters in one direction, stubs for true and null for false, so that a test
// fills and empties the slots through the same list.
void SetAll(bool on) {
    ormel_SetSpiWriteReadCallback(on ? WriteRead : nullptr);
    ormel_SetSpiWriteCallback(on ? Write : nullptr);
    ormel_SetReadImageCallback(on ? ReadImage : nullptr);
    ormel_SetDelayCallback(on ? Delay : nullptr);
    ormel_SetMcuBusyCallback(on ? Busy : nullptr);
    ormel_SetReadImagePrepareCallback(on ? Prepare : nullptr);
    ormel_SetReadImageStartCallback(on ? Start : nullptr);
    ormel_SetReadImageEndCallback(on ? End : nullptr);
    ormel_SetReadBaseImageCallback(on ? Base : nullptr);
    ormel_SetTimeCallback(on ? Clock : nullptr);
    ormel_SetLogCallback(on ? Log : nullptr);
    ormel_SetImgQualityByFwCallback(on ? Quality : nullptr);
    ormel_SetIdentifyReportCallback(on ? Report : nullptr);
    ormel_SetFingerStatusCallback(on ? Finger : nullptr);
}

TEST_F(CallbacksTest, EachSetterFillsItsOwnSlotAndNullEmptiesIt) {
    // Filling comes before creation and destruction, so the calls below also show that neither of
    // them cleared a slot. Filled afterwards, the slots would say nothing about that.
    SetAll(true);
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SensorResourceDestroy();
    // Distinct results tell a slot filled by the wrong setter.
    EXPECT_EQ(g_pfnSpiWriteRead(nullptr, nullptr, 0), 1);
    EXPECT_EQ(g_pfnSpiWrite(nullptr, 0), 2);
    EXPECT_EQ(g_pfnReadImage(nullptr, 0), 3);
    EXPECT_EQ(g_pfnDelayMs(0), 4);
    EXPECT_EQ(g_pfnMcuBusy(), 5);
    EXPECT_EQ(g_pfnReadPrepare(), 6);
    EXPECT_EQ(g_pfnReadStart(), 7);
    EXPECT_EQ(g_pfnReadEnd(), 8);
    EXPECT_EQ(g_pfnReadBaseImage(nullptr, nullptr), 9);
    EXPECT_EQ(g_pfnGetTimeMs(), 10);
    EXPECT_EQ(g_pfnLogOutput("x"), 11);
    EXPECT_EQ(g_pfnImgQualityByFw(nullptr, nullptr, nullptr, nullptr), 12);
    EXPECT_EQ(g_pfnIdentifyReport(0, 0, 0, 0, 0, 0), 13);
    EXPECT_EQ(g_pfnFingerStatus(), 14);
    // Emptying has to follow the calls above, since a call through an emptied slot would go
    // through a null pointer. From here on the slots are only compared.
    SetAll(false);
    EXPECT_EQ(g_pfnSpiWriteRead, nullptr);
    EXPECT_EQ(g_pfnSpiWrite, nullptr);
    EXPECT_EQ(g_pfnReadImage, nullptr);
    EXPECT_EQ(g_pfnDelayMs, nullptr);
    EXPECT_EQ(g_pfnMcuBusy, nullptr);
    EXPECT_EQ(g_pfnReadPrepare, nullptr);
    EXPECT_EQ(g_pfnReadStart, nullptr);
    EXPECT_EQ(g_pfnReadEnd, nullptr);
    EXPECT_EQ(g_pfnReadBaseImage, nullptr);
    EXPECT_EQ(g_pfnGetTimeMs, nullptr);
    EXPECT_EQ(g_pfnLogOutput, nullptr);
    EXPECT_EQ(g_pfnImgQualityByFw, nullptr);
    EXPECT_EQ(g_pfnIdentifyReport, nullptr);
    EXPECT_EQ(g_pfnFingerStatus, nullptr);
}

TEST_F(CallbacksTest, SecondEntriesWriteTheSameLogAndClockSlots) {
    ormel_log_callback_set(Log);
    ormel_time_callback_set(Clock);
    // Comparing addresses is enough here: the slot must hold the very function passed in, so
    // neither stub is run.
    EXPECT_EQ(g_pfnLogOutput, &Log);
    EXPECT_EQ(g_pfnGetTimeMs, &Clock);
    ormel_log_callback_set(nullptr);
    ormel_time_callback_set(nullptr);
    EXPECT_EQ(g_pfnLogOutput, nullptr);
    EXPECT_EQ(g_pfnGetTimeMs, nullptr);
}

// The instance accessors' second entries of the nine host-callback setters
// fill the same slots as the setters (and a null pointer empties them).
TEST_F(CallbacksTest, SecondEntriesWriteTheSameHostCallbackSlots) {
    // The filling pass comes first, so the null pass has something to clear and the test ends with
    // these slots empty. In reverse order the stubs would stay behind.
    for (bool on : {true, false}) {
        ormel_read_image_callback_set(on ? ReadImage : nullptr);
        ormel_spi_write_callback_set(on ? Write : nullptr);
        ormel_spi_write_read_callback_set(on ? WriteRead : nullptr);
        ormel_delay_callback_set(on ? Delay : nullptr);
        ormel_mcu_busy_callback_set(on ? Busy : nullptr);
        ormel_read_prepare_callback_set(on ? Prepare : nullptr);
        ormel_read_start_callback_set(on ? Start : nullptr);
        ormel_read_end_callback_set(on ? End : nullptr);
        ormel_read_base_image_callback_set(on ? Base : nullptr);
        // Checks wait until the nine entries have all run. If one entry wrote into another's slot,
        // either its own slot would lack its stub in the first pass or the other slot would hold
        // the wrong one.
        EXPECT_EQ(g_pfnReadImage, on ? &ReadImage : nullptr);
        EXPECT_EQ(g_pfnSpiWrite, on ? &Write : nullptr);
        EXPECT_EQ(g_pfnSpiWriteRead, on ? &WriteRead : nullptr);
        EXPECT_EQ(g_pfnDelayMs, on ? &Delay : nullptr);
        EXPECT_EQ(g_pfnMcuBusy, on ? &Busy : nullptr);
        EXPECT_EQ(g_pfnReadPrepare, on ? &Prepare : nullptr);
        EXPECT_EQ(g_pfnReadStart, on ? &Start : nullptr);
        EXPECT_EQ(g_pfnReadEnd, on ? &End : nullptr);
        EXPECT_EQ(g_pfnReadBaseImage, on ? &Base : nullptr);
    }
}

TEST_F(CallbacksTest, WithNoCallbackTheLibraryIsSilentInMode2) {
    // Resources must exist, because without them the dump takes its refusal path instead of
    // printing the configuration.
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_DebugInfoSwitch(2);
    // Threshold 1 lies below the level 3 of the dump's lines, so level filtering is not what holds
    // them back; the empty callback slot is.
    ormel_SetLogLevel(1);
    ormel_ShowSensorConfig();  // logs nothing and fails nothing without the log callback
    EXPECT_EQ(g_pfnLogOutput, nullptr);
}

}  // namespace
}  // namespace xrtest

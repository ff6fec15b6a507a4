// The SNR test: its statistics on small images worked out by hand, and the
// whole test on the simulated module, passing on a good module and failing on a
// noisy one or one with weak ridges for that reason, with the operator wait,
// its time-outs, the host's close flag and the one application reset.
#include <gtest/gtest.h>

#include <cstdio>

#include "testapi/core/globals.h"
#include "testapi/direct/module_comm.h"
#include "tests/testapi/direct/direct_road_fixture.h"

namespace {

const int kNoMargins[4] = {0, 0, 0, 0};
const int kOneMargin[4] = {1, 1, 1, 1};

TEST(SnrStatistics, NoiseIsTheMeanPixelDeviationOverTheFrames) {
    // 4 x 3 frames; with a margin of 1 the region is (1,1) and (1,2).
    std::uint16_t a[12] = {}, b[12] = {};
    a[5] = 10, b[5] = 14;   // deviation 2
    a[6] = 5, b[6] = 5;     // deviation 0
    a[0] = 0, b[0] = 1000;  // in the margin: left out
    const std::uint16_t* frames[2] = {a, b};
    EXPECT_FLOAT_EQ(g_ModuleComm.ComputeNoise(frames, kOneMargin, 4, 3, 2), 1.0f);
    // The variant: every pixel of the inner columns, over w x h - 2h pixels.
    EXPECT_FLOAT_EQ(g_ModuleComm.ComputeNoise2(frames, 4, 3, 2), 2.0f / 6.0f);
    // An empty region has no noise rather than a division by zero.
    EXPECT_EQ(g_ModuleComm.ComputeNoise(frames, kOneMargin, 2, 2, 2), 0.0f);
}

TEST(SnrStatistics, SignalIsTheTrimmedRidgeToValleyContrast) {
    // Peaks 9, 1, 2, 8 and five valleys of 0: mid 2.5 keeps 8 and 9 (mean 8.5).
    const std::uint16_t image[25] = {0, 0, 0, 0, 0,  //
                                     0, 9, 0, 1, 0,  //
                                     0, 0, 0, 0, 0,  //
                                     0, 2, 0, 8, 0,  //
                                     0, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(g_ModuleComm.ComputeSignal(image, kNoMargins, 5, 5), 8.5f);
    EXPECT_FLOAT_EQ(g_ModuleComm.ComputeSignal2(image, kNoMargins, 5, 5), 8.5f);
    // The same image on a base level above every fixed start value: the valleys
    // are still found.
    std::uint16_t high[25];
    for (int i = 0; i < 25; ++i) high[i] = static_cast<std::uint16_t>(image[i] + 20000);
    EXPECT_FLOAT_EQ(g_ModuleComm.ComputeSignal(high, kNoMargins, 5, 5), 8.5f);
    // No window at all: no signal.
    EXPECT_EQ(g_ModuleComm.ComputeSignal(image, kOneMargin, 4, 4), 0.0f);
}

class SnrTest : public DirectRoadTest {
  protected:
    // Noise and signal of the posted result line.
    bool Figures(float* noise, float* signal, float* snr) {
        for (const std::wstring& line : PostedLines())
            if (std::swscanf(line.c_str(), L"Noise: %f, singal: %f, snr: %f", noise, signal, snr) == 3)
                return true;
        return false;
    }
};

TEST_F(SnrTest, PassesOnAGoodModule) {
    Start();
    EXPECT_EQ(FP_SNRTest(), 1);
    for (const wchar_t* line :
         {L"\nStart SNR test", L"Capture pictures...", L"Press to test...", L"Hold on!!"})
        EXPECT_EQ(ColourOf(line), 0) << line;
    EXPECT_EQ(ColourOf(L"SNR test OK"), 38400);
    float noise = 0, signal = 0, snr = 0;
    ASSERT_TRUE(Figures(&noise, &signal, &snr));
    EXPECT_GT(snr, 15.0f);
    const std::vector<std::wstring> log = TextLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], L"Start SNR test");
    EXPECT_EQ(log[1].rfind(L"Noise: ", 0), 0u);
    EXPECT_EQ(log[2], L"SNR test OK");
    EXPECT_EQ(TestWindowMessages(),
              (std::vector<std::pair<UINT, WPARAM>>{{kMsgWaitStart, 0}, {kMsgWaitEnd, 1}}));
    EXPECT_EQ(g_PressState, 0);
    // 10 frames without and 10 with the finger, 'w' mode 0.
    std::size_t frames = 0;
    for (const Bytes& f : Sent()) frames += f == Bytes{0x02, 0x00, 0x03, 0x82, 0x77, 0x00, 0xF6};
    EXPECT_EQ(frames, 20u);
}

TEST_F(SnrTest, FailsOnLowSnrForTheRightReason) {
    struct Case {
        const char* name;
        std::uint16_t temporalNoise, ridgeAmplitude;
        bool noisy;  // the noise figure is what is wrong (else the signal)
    };
    for (const Case c : {Case{"noisy sensor", 80, 100, true}, Case{"weak ridges", 8, 8, false}}) {
        SCOPED_TRACE(c.name);
        SimModuleProfile p = DirectProfile();
        p.snr.temporalNoise = c.temporalNoise;
        p.snr.ridgeAmplitude = c.ridgeAmplitude;
        Start(p);
        EXPECT_EQ(FP_SNRTest(), 0);
        EXPECT_EQ(ColourOf(L"SNR test NG"), 250);
        EXPECT_EQ(TextLog().back(), L"SNR test NG");
        float noise = 0, signal = 0, snr = 0;
        ASSERT_TRUE(Figures(&noise, &signal, &snr));
        EXPECT_LT(snr, 15.0f);
        if (c.noisy) {
            EXPECT_GT(noise, 20.0f);
        } else {
            EXPECT_LT(signal, 60.0f);
        }
    }
    // Identical frames: no noise, an SNR of 0, a failure.
    SimModuleProfile p = DirectProfile();
    p.snr.temporalNoise = 0;
    Start(p);
    EXPECT_EQ(FP_SNRTest(), 0);
    EXPECT_TRUE(Posted(L"SNR test NG"));
    float noise = 1, signal = 0, snr = 1;
    ASSERT_TRUE(Figures(&noise, &signal, &snr));
    EXPECT_EQ(noise, 0.0f);
    EXPECT_EQ(snr, 0.0f);
}

TEST_F(SnrTest, OperatorWaits) {
    // A finger already on the sensor for more than 2 s.
    Start();
    Module().PlaceFinger();
    EXPECT_EQ(FP_SNRTest(), 0);
    EXPECT_EQ(ColourOf(L"Please lift your finger!!"), 250);
    EXPECT_TRUE(TestWindowMessages().empty());

    // No finger within CountdownTime.
    Start(DirectProfile(), "[TestOption]\nCountdownTime=2\n");
    holdMs = 0;
    EXPECT_EQ(FP_SNRTest(), 0);
    EXPECT_EQ(ColourOf(L"Wait timeout!!"), 250);
    EXPECT_EQ(TextLog().back(), L"Wait timeout!!");
    EXPECT_EQ(TestWindowMessages(),
              (std::vector<std::pair<UINT, WPARAM>>{{kMsgWaitStart, 0}, {kMsgWaitEnd, 0}}));
    EXPECT_EQ(g_PressState, 2);

    // The host closes the form: the module leaves its app test mode, no 1544.
    Start();
    closeOnPrompt = true;
    EXPECT_EQ(FP_SNRTest(), 0);
    EXPECT_FALSE(Module().InTestMode());
    EXPECT_EQ(TestWindowMessages(), (std::vector<std::pair<UINT, WPARAM>>{{kMsgWaitStart, 0}}));
    EXPECT_FALSE(Posted(L"SNR test NG"));
}

TEST_F(SnrTest, FingerState11GetsOneApplicationResetPerProcess) {
    const Bytes appReset = {0x02, 0x00, 0x02, 0x82, 0x74, 0xF4};
    auto resets = [&] {
        std::size_t n = 0;
        for (const Bytes& f : Sent()) n += f == appReset;
        return n;
    };
    Start();
    Module().RequestAppReset();
    EXPECT_EQ(FP_SNRTest(), 1);
    EXPECT_EQ(resets(), 1u);
    EXPECT_EQ(g_ResetOnceFlags[0], 0);

    ClearRecords();
    Folder().WriteTestSettings("6112", Settings("[TestOption]\nCountdownTime=2\n"), true);
    Module().LiftFinger();
    Module().RequestAppReset();
    EXPECT_EQ(FP_SNRTest(), 0);  // 11 until the wait times out
    EXPECT_EQ(resets(), 0u);
    EXPECT_TRUE(Posted(L"Wait timeout!!"));
}

TEST_F(SnrTest, RefusesSettingsItCannotRunWith) {
    Start(DirectProfile(), "[SNRtest]\nsnrtestcnt=0\n");
    EXPECT_EQ(FP_SNRTest(), 0);
    EXPECT_EQ(ColourOf(L"Abnormal value of snrtestcnt: 0"), 250);
    Start(DirectProfile(), "[TestOption]\nSensorW=0\n");
    EXPECT_EQ(FP_SNRTest(), 0);
    EXPECT_EQ(ColourOf(L"Abnormal values of sensorw and sensorh, one of them is 0."), 250);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace

// The SNR test of the module-direct tool (FP_SNRTest) and its variant: a
// series of 16-bit raw frames without a finger, the operator's finger, the
// same number of frames with it; the noise is each pixel's frame-to-frame
// spread without the finger, the signal the contrast between the ridges
// (local maxima) and valleys (local minima) of the averaged finger image.
//
// Invariants: every buffer of a run is released on every exit; a frame that
// was not delivered counts as all zero (the image read zeroes it); the window
// extremes start from the window's own values, so a high base level still has
// valleys, and an empty list of peaks or valleys averages to 0 instead of
// dividing by zero; the one application reset for finger state 11 happens at
// most once per process and variant; no result code is stored.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"

std::uint8_t g_ResetOnceFlags[3] = {1, 1, 1};

namespace {

constexpr int kMaxExtremes = 10000;
constexpr DWORD kLiftFingerMs = 2000;
// Frames per series the buffers are sized for (25600 pixels x 1000 frames is
// 51 MB); a count outside 1..1000 is a settings error.
constexpr int kMaxFramesPerSeries = 1000;

// Mean of the sorted `values` between the trim indices: from floor(c x lo/den)
// up to the last index i with den x i <= hi x c (exact integer comparisons);
// 0 for an empty selection.
float TrimmedMean(const std::vector<std::uint16_t>& values, int lo, int hi, int den) {
    const long long c = static_cast<long long>(values.size());
    if (c == 0) return 0.0f;
    const long long first = c * lo / den;
    const long long last = std::min(c - 1, c * hi / den);
    if (last < first) return 0.0f;
    long long sum = 0;
    for (long long i = first; i <= last; ++i) sum += values[static_cast<std::size_t>(i)];
    return static_cast<float>(sum) / static_cast<float>(last - first + 1);
}

float Mean(const std::vector<std::uint16_t>& values) {
    if (values.empty()) return 0.0f;
    long long sum = 0;
    for (std::uint16_t v : values) sum += v;
    return static_cast<float>(sum) / static_cast<float>(values.size());
}

// The local peaks and valleys of the 3 x 3 windows inside the margins: a
// window whose centre is its largest value adds the centre to the peaks, one
// whose centre is its smallest to the valleys (a flat window to both), at most
// 10000 of each.
void FindExtremes(const std::uint16_t* avg, const int margins[4], int width, int height,
                  std::vector<std::uint16_t>* peaks, std::vector<std::uint16_t>* valleys) {
    const int top = margins[0], bottom = margins[1], left = margins[2], right = margins[3];
    for (int r = top; r <= height - bottom - 3; ++r) {
        for (int c = left; c <= width - right - 3; ++c) {
            const std::uint16_t* row = avg + static_cast<std::size_t>(r) * width + c;
            std::uint16_t wmax = row[0], wmin = row[0];
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const std::uint16_t v = row[static_cast<std::size_t>(dy) * width + dx];
                    wmax = std::max(wmax, v);
                    wmin = std::min(wmin, v);
                }
            const std::uint16_t centre = row[static_cast<std::size_t>(width) + 1];
            if (centre == wmax && static_cast<int>(peaks->size()) < kMaxExtremes) peaks->push_back(centre);
            if (centre == wmin && static_cast<int>(valleys->size()) < kMaxExtremes)
                valleys->push_back(centre);
        }
    }
}

// Per-pixel population standard deviation over the n frames.
float PixelDeviation(const std::uint16_t* const* frames, std::size_t k, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += static_cast<float>(frames[i][k]);
    const float mean = sum / static_cast<float>(n);
    float var = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float d = static_cast<float>(frames[i][k]) - mean;
        var += d * d;
    }
    return std::sqrt(var / static_cast<float>(n));
}

void DecodeHighFirst(const std::uint8_t* raw, std::size_t pixels, std::uint16_t* out) {
    for (std::size_t k = 0; k < pixels; ++k)
        out[k] = static_cast<std::uint16_t>(raw[2 * k] << 8 | raw[2 * k + 1]);
}

// One run of the test; `variant` 0 is the SNR test, 1 its variant.
int RunSnrTest(CModuleComm& comm, int variant) {
    g_MsgPoster.Post(L"\nStart SNR test", kColourInfo);
    ModuleDirectLog(L"Start SNR test");
    CIniConfig& ini = CIniConfig::Instance();
    const float threshold = static_cast<float>(ini.GetDouble(L"SNRtest", L"snrthed", 15.0));
    const int n = static_cast<int>(ini.GetInt(L"SNRtest", L"snrtestcnt", 10));
    const DWORD countdownMs = ini.GetInt(L"TestOption", L"CountdownTime", 6) * 1000u;
    const int w = g_TestOptions.SensorW, h = g_TestOptions.Sensorh;
    if (w == 0 || h == 0) {
        g_MsgPoster.Post(L"Abnormal values of sensorw and sensorh, one of them is 0.", kColourFail);
        return 0;
    }
    if (n < 1 || n > kMaxFramesPerSeries) {
        ModuleDirectReport(FpFormat(L"Abnormal value of snrtestcnt: %d", n), kColourFail);
        return 0;
    }
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::vector<std::uint16_t> frameStore, average;
    std::vector<std::uint32_t> sum;
    std::vector<std::uint8_t> transfer;
    std::vector<const std::uint16_t*> frames;
    try {
        frameStore.assign(pixels * static_cast<std::size_t>(n), 0);
        average.assign(pixels, 0);
        sum.assign(pixels, 0);
        transfer.assign(pixels * 2, 0);
    } catch (const std::bad_alloc&) {
        ModuleDirectReport(L"SNR test NG", kColourFail);
        return 0;
    }
    for (int i = 0; i < n; ++i) frames.push_back(frameStore.data() + pixels * static_cast<std::size_t>(i));

    const DWORD start = GetTickCount();
    g_MsgPoster.Post(L"Capture pictures...", kColourInfo);
    while (comm.GetFingerState() == kFingerStatePresent) {
        if (GetTickCount() - start > kLiftFingerMs) {
            g_MsgPoster.Post(L"Please lift your finger!!", kColourFail);
            return 0;
        }
    }
    for (int i = 0; i < n; ++i) {
        std::fill(transfer.begin(), transfer.end(), 0);
        comm.ReadRawImage16(transfer.data(), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0);
        DecodeHighFirst(transfer.data(), pixels, frameStore.data() + pixels * static_cast<std::size_t>(i));
    }

    g_MsgPoster.Post(L"Press to test...", kColourInfo);
    SendMessageW(g_TestWindow, kMsgWaitStart, 0, 0);
    const DWORD waitStart = GetTickCount();
    g_PressState = 1;
    for (;;) {
        const int state = comm.GetFingerState();
        if (state == kFingerStatePresent) {
            g_PressState = 0;
            g_MsgPoster.Post(L"Hold on!!", kColourInfo);
            SendMessageW(g_TestWindow, kMsgWaitEnd, 1, 0);
            break;
        }
        if (state == kFingerStateNeedsReset && g_ResetOnceFlags[variant]) {
            g_ResetOnceFlags[variant] = 0;
            comm.ResetApp();
        }
        if (GetTickCount() - waitStart > countdownMs) {
            g_PressState = 2;
            ModuleDirectReport(L"Wait timeout!!", kColourFail);
            SendMessageW(g_TestWindow, kMsgWaitEnd, 0, 0);
            return 0;
        }
        if (g_ForceClose == 1) {
            comm.ExitAppTestMode();
            if (comm.ExitAppWriteRead() != kModeOk) {
                Sleep(10);
                comm.ExitAppWriteRead();
            }
            return 0;
        }
    }

    std::vector<std::uint16_t>& finger = average;  // decoded finger frame, then the average
    for (int i = 0; i < n; ++i) {
        std::fill(transfer.begin(), transfer.end(), 0);
        comm.ReadRawImage16(transfer.data(), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0);
        DecodeHighFirst(transfer.data(), pixels, finger.data());
        for (std::size_t k = 0; k < pixels; ++k) sum[k] += finger[k];
    }
    for (std::size_t k = 0; k < pixels; ++k)
        average[k] = static_cast<std::uint16_t>(sum[k] / static_cast<std::uint32_t>(n));

    const int margins[4] = {1, 1, 1, 1};
    const float noise = variant == 0 ? comm.ComputeNoise(frames.data(), margins, w, h, n)
                                     : comm.ComputeNoise2(frames.data(), static_cast<std::uint16_t>(w),
                                                          static_cast<std::uint16_t>(h), n);
    const float signal = variant == 0 ? comm.ComputeSignal(average.data(), margins, w, h)
                                      : comm.ComputeSignal2(average.data(), margins, w, h);
    const float snr = noise > 0.0f ? signal / noise : 0.0f;
    ModuleDirectReport(FpFormat(L"Noise: %.2f, singal: %.2f, snr: %.4f", noise, signal, snr), kColourInfo);
    if (threshold > snr) {
        ModuleDirectReport(L"SNR test NG", kColourFail);
        return 0;
    }
    ModuleDirectReport(L"SNR test OK", kColourPass);
    return 1;
}

}  // namespace

void SortU16(std::uint16_t* values, int count) {
    if (values && count > 1) std::sort(values, values + count);
}

float CModuleComm::ComputeNoise(const std::uint16_t* const* frames, const int margins[4], int width,
                                int height, int n) {
    const int top = margins[0], bottom = margins[1], left = margins[2], right = margins[3];
    if (n < 1) return 0.0f;
    float total = 0.0f;
    long long count = 0;
    for (int r = top; r < height - bottom; ++r)
        for (int c = left; c < width - right; ++c) {
            total += PixelDeviation(frames, static_cast<std::size_t>(r) * width + c, n);
            ++count;
        }
    return count ? total / static_cast<float>(count) : 0.0f;
}

float CModuleComm::ComputeSignal(const std::uint16_t* average, const int margins[4], int width, int height) {
    std::vector<std::uint16_t> peaks, valleys;
    FindExtremes(average, margins, width, height, &peaks, &valleys);
    const float mid = (Mean(peaks) + Mean(valleys)) / 2.0f;
    std::vector<std::uint16_t> high, low;
    for (std::uint16_t v : peaks)
        if (v > mid) high.push_back(v);
    for (std::uint16_t v : valleys)
        if (v < mid) low.push_back(v);
    SortU16(high.data(), static_cast<int>(high.size()));
    SortU16(low.data(), static_cast<int>(low.size()));
    return TrimmedMean(high, 1, 9, 10) - TrimmedMean(low, 1, 9, 10);
}

float CModuleComm::ComputeNoise2(const std::uint16_t* const* frames, std::uint16_t width,
                                 std::uint16_t height, int n) {
    if (n < 1 || width <= 2 || height == 0) return 0.0f;
    float total = 0.0f;
    for (int r = 0; r < height; ++r)
        for (int c = 1; c < width - 1; ++c)
            total += PixelDeviation(frames, static_cast<std::size_t>(r) * width + c, n);
    return total / static_cast<float>(width * height - 2 * height);
}

float CModuleComm::ComputeSignal2(const std::uint16_t* average, const int margins[4], int width, int height) {
    std::vector<std::uint16_t> peaks, valleys;
    FindExtremes(average, margins, width, height, &peaks, &valleys);
    const float meanP = Mean(peaks), meanV = Mean(valleys);
    std::vector<std::uint16_t> high, low;
    for (std::uint16_t v : peaks)
        if (v > meanP) high.push_back(v);
    for (std::uint16_t v : valleys)
        if (v > meanV) low.push_back(v);
    SortU16(high.data(), static_cast<int>(high.size()));
    SortU16(low.data(), static_cast<int>(low.size()));
    return TrimmedMean(high, 1, 19, 20) - TrimmedMean(low, 1, 19, 20);
}

int CModuleComm::SNRTest() { return RunSnrTest(*this, 0); }
int CModuleComm::SNRTest2() { return RunSnrTest(*this, 1); }

FP_EXPORT int FP_SNRTest() { return g_ModuleComm.SNRTest(); }

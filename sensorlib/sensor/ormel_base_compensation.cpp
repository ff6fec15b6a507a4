// Base-image compensation (see ormel_base_compensation.h). One pass per step
// over the n pixels; the only allocations are the three float buffers of a
// run, released through one cleanup path.
#include "sensorlib/sensor/ormel_base_compensation.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_mcu_frames.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

// Removes the gain and DAC setting from a frame, divides each pixel by its relative response in a
// stored base image, applies the gain again and stretches the result. App_Ormel_Base_Process
// unpacks the host's bytes into g_workFrame, Get_hglass_image rewrites the samples there, and the
// same bytes are then packed again. The host has to supply the base factors and the base image
// first, because each run derives var_base from g_baseFactor and its pixel ratios from
// g_baseImage. All of this state is global, so two runs must not overlap.
ST_BaseFactor g_baseFactor = {};
ST_VarBase var_base = {};
ST_AgcState g_agcState = {};
int32_t gather_time = 0;
uint16_t g_workFrame[kXrWorkFrameSamples] = {};
int16_t g_baseImage[kXrBaseSamples] = {};

// Tables 1 and 2 hold tenths (25 means a gain of 2.5), tables 3 and 4 whole factors. Table 1 is
// unsigned because 137 does not fit an int8_t.
const uint8_t kXrGainTable1[8] = {10, 25, 40, 55, 69, 79, 110, 137};
const int8_t kXrGainTable2[4] = {10, 20, 45, 105};
const int8_t kXrGainTable3[4] = {1, 2, 4, 8};
const int8_t kXrGainTable4[4] = {1, 2, 4, 8};

namespace {

// Pixel count of the SPI instance's frame; 0 without an instance or when it
// exceeds the base image (both refused by the callers).
uint32_t PixelCount(const char* who) {
    if (g_spiInstance == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...no spi instance\n", who);
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(g_spiInstance->frame_cols) * g_spiInstance->frame_rows;
    // The limit is the smaller of the two arrays, 25600 samples against 51200, so an accepted n is
    // a valid bound for both g_baseImage and g_workFrame.
    if (n == 0 || n > kXrBaseSamples) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pixel count %u outside 1..%u\n", who, n, kXrBaseSamples);
        return 0;
    }
    return n;
}

// Index of the k-th of the first three (k 0..2) or last three (k 3..5)
// values of n, kept inside 0..n-1 for the log lines of tiny frames.
uint32_t Edge(uint32_t n, uint32_t k) {
    if (n == 0) return 0;
    // With n = 100, k 3..5 give 97, 98 and 99. With n = 2, k 3 and 4 both give 0 and k 5 gives 1.
    const uint32_t i = k < 3 ? k : (n >= 6 - k ? n - (6 - k) : 0);
    return i < n ? i : n - 1;
}

void LogFloats(const char* format, const float* v, uint32_t n) {
    XR_LOG(XR_LOG_DETAIL, format, v[Edge(n, 0)], v[Edge(n, 1)], v[Edge(n, 2)], v[Edge(n, 3)], v[Edge(n, 4)],
           v[Edge(n, 5)]);
}

template <typename T>
void LogInts(const char* format, const T* v, uint32_t n) {
    XR_LOG(XR_LOG_DETAIL, format, static_cast<int>(v[Edge(n, 0)]), static_cast<int>(v[Edge(n, 1)]),
           static_cast<int>(v[Edge(n, 2)]), static_cast<int>(v[Edge(n, 3)]), static_cast<int>(v[Edge(n, 4)]),
           static_cast<int>(v[Edge(n, 5)]));
}

// Cuts towards zero, so 2.7 gives 2 and -2.7 gives -2. The value must fit an int32_t, otherwise
// the conversion is undefined.
float Trunc(float x) { return static_cast<float>(static_cast<int32_t>(x)); }

}  // namespace

// Stores the values unchecked; Set_factord_value tests the gain indices at the next run, and only
// then do they reach var_base.
void SetFactordValue(int32_t agc1, int32_t agc2, int32_t agc3, int32_t agc4, int32_t dac1, int32_t dac2,
                     int32_t mv) {
    g_baseFactor = ST_BaseFactor{agc1, agc2, agc3, agc4, dac1, dac2, mv};
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel_6107 SetFactordValue success! %d  %d  %d  %d %d  %d %d\n\n",
           agc1, agc2, agc3, agc4, dac1, dac2, mv);
}

void ormel_load_base_image(const int16_t* source) {
    // The length comes from the SPI instance, so that must exist before the base is loaded, and
    // source must hold n samples.
    const uint32_t n = PixelCount("ormel_load_base_image");
    if (n == 0 || source == nullptr) return;
    std::memcpy(g_baseImage, source, n * sizeof(int16_t));
}

int32_t u8_to_u16(const uint8_t* bytes, uint32_t n) {
    if (bytes == nullptr || n > kXrWorkFrameSamples) return -1;
    // n counts samples, so bytes must hold 2 * n. The bytes 0x12 0x34 become 0x1234.
    for (uint32_t k = 0; k < n; ++k)
        g_workFrame[k] = static_cast<uint16_t>(bytes[2 * k] * 256 + bytes[2 * k + 1]);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...finish\n", "u8_to_u16");
    return 0;
}

int32_t u16_to_u8(uint8_t* bytes, uint32_t n) {
    if (bytes == nullptr || n > kXrWorkFrameSamples) return -1;
    for (uint32_t k = 0; k < n; ++k) {
        bytes[2 * k] = static_cast<uint8_t>(g_workFrame[k] >> 8);
        bytes[2 * k + 1] = static_cast<uint8_t>(g_workFrame[k]);
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...finish\n", "u16_to_u8");
    return 0;
}

int32_t Set_factord_value(void) {
    const ST_BaseFactor& f = g_baseFactor;
    // All four indices are tested before the first assignment, which is what keeps var_base whole
    // on a refusal.
    if (f.agc1 < 0 || f.agc1 > 7 || f.agc2 < 0 || f.agc2 > 3 || f.agc3 < 0 || f.agc3 > 3 || f.agc4 < 0 ||
        f.agc4 > 3) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...gain index outside its table\n", "Set_factord_value");
        return -1;
    }
    var_base.fa1 = static_cast<float>(kXrGainTable1[f.agc1]) / 10.0f;
    var_base.fa2 = static_cast<float>(kXrGainTable2[f.agc2]) / 10.0f;
    var_base.fa3 = static_cast<float>(kXrGainTable3[f.agc3]);
    var_base.fa4 = static_cast<float>(kXrGainTable4[f.agc4]);
    var_base.dac1 = static_cast<float>(f.dac1);
    var_base.dac2 = static_cast<float>(f.dac2);
    var_base.mv = static_cast<float>(f.mv);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...Set_factord_value finish\n", "Set_factord_value");
    return 0;
}

int32_t GetAGCState(uint16_t* offset) {
    uint8_t block[10] = {};
    if (ormel_fp_read_wb_csv_info(block) != 10) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:GetAGCState calibration block not read\n");
        return -1;
    }
    g_agcState.agc1 = block[0];
    g_agcState.agc2 = block[1];
    g_agcState.agc3 = block[2];
    g_agcState.agc4 = block[3];
    // The words arrive high byte first: 0x02 0x00 gives 512, the value at which the DAC terms of
    // Get_hglass_image become 0.
    g_agcState.dac1 = static_cast<uint16_t>(block[4] << 8 | block[5]);
    g_agcState.dac2 = static_cast<uint16_t>(block[6] << 8 | block[7]);
    g_agcState.dacOffset = static_cast<uint16_t>(block[8] << 8 | block[9]);
    if (offset) *offset = g_agcState.dacOffset;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:GetAGCState regDac_Offset = %d\n", g_agcState.dacOffset);
    return 0;
}

float ormel_half_adjust(float x) {
    if (x > 0.0f) return x + 0.5f;
    return Trunc(x - 0.5f);
}

float ormel_ceil_tol(float x) {
    if (x > 0.0f) {
        const float t = Trunc(x);
        // A fraction of up to 1e-5 counts as rounding noise: 3.000001 gives 3, while 3.2 gives 4.
        // For negative values cutting towards zero is already the ceiling, -3.7 giving -3.
        return (x - t <= 1e-5f) ? t : t + 1.0f;
    }
    return Trunc(x);
}

void Get_hglass_image(void) {
    gather_time = 1;
    const uint32_t n = PixelCount("Get_hglass_image");
    if (n == 0) return;
    float* vcx = static_cast<float*>(XrSafeAlloc(n * sizeof(float)));
    float* vcxR = static_cast<float*>(XrSafeAlloc(n * sizeof(float)));
    float* next = static_cast<float*>(XrSafeAlloc(n * sizeof(float)));
    // The loop body runs once; each break leads to the releases below it, so a new failure check
    // must break and not return.
    do {
        if (vcx == nullptr || vcxR == nullptr || next == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:memory XrAlloc error!\n");
            break;
        }
        if (Set_factord_value() != 0) break;
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...GetAGCState start\n", "Get_hglass_image");
        uint16_t offset = 0;
        if (GetAGCState(&offset) != 0) break;
        const ST_AgcState& s = g_agcState;
        XR_LOG(XR_LOG_DETAIL,
               "brenvolta-lib:GetAGCState agc1 = %d agc2 = %d agc3 = %d agc4 = %d dac1 = %d dac2 = %d\n\n",
               s.agc1, s.agc2, s.agc3, s.agc4, s.dac1, s.dac2);
        // The controller's gain indices pick table entries: refuse values
        // outside the tables instead of reading beyond them.
        if (s.agc2 > 3 || s.agc3 > 3) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...controller gain index outside its table\n",
                   "Get_hglass_image");
            break;
        }

        if (g_spiInstance->imagebit == 0) {
            for (uint32_t i = 0; i < n; ++i) {
                g_workFrame[i] = static_cast<uint16_t>(static_cast<double>(g_workFrame[i]) / 40.0);
            }
        }

        const float gt = static_cast<float>(gather_time);
        const float fd1n = (var_base.dac1 - 512.0f) * 0.95f * gt;
        for (uint32_t i = 0; i < n; ++i) {
            // Undoes the base's own settings: level off, gains divided out, DAC term off. A base
            // sample of 1200 with mv 200, gains 2 and 2 and dac1 512 gives 1000 / 4 - 0 = 250.
            vcx[i] = (static_cast<float>(g_baseImage[i]) - gt * var_base.mv) / (var_base.fa3 * var_base.fa2) -
                     fd1n;
        }
        // Pixel 0 is the divisor of every ratio that follows.
        if (vcx[0] == 0.0f) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:data_VCX[0] == 0\n");
            break;
        }
        // The ratios need a buffer of their own, because vcx is overwritten with the live frame's
        // values further down.
        for (uint32_t i = 0; i < n; ++i) vcxR[i] = vcx[i] / vcx[0];

        XR_LOG(XR_LOG_DETAIL,
               "brenvolta-lib:brenvolta ===== var_base.mv = %f gather_time = %d var_base.fa2 = %f "
               "var_base.fa3 = %f "
               "fd1_n = %f\n\n",
               static_cast<double>(var_base.mv), gather_time, static_cast<double>(var_base.fa2),
               static_cast<double>(var_base.fa3), static_cast<double>(fd1n));
        LogInts("brenvolta-lib:brenvolta =====[data_base] %d %d %d %d %d %d\n\n", g_baseImage, n);
        LogFloats("brenvolta-lib:brenvolta =====[data_VCX] %f %f %f %f %f %f\n\n", vcx, n);
        LogFloats("brenvolta-lib:brenvolta _data_VCX_R_%f %f %f %f %f %f\n\n", vcxR, n);

        // Same formula as fd1n, but with the controller's present DAC word instead of the base's.
        const float fd1 = (static_cast<float>(s.dac1) - 512.0f) * 0.95f;
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:regDac1 = %d  (regDac1 - 512) = %d fd1_n = %f\n\n", s.dac1,
               s.dac1 - 512, static_cast<double>(fd1));
        const float fd2 = (static_cast<float>(s.dac2) - 512.0f) * 0.99f;
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:fd1 fd2  %f  %f \n\n", static_cast<double>(fd1),
               static_cast<double>(fd2));
        const float gain2 = static_cast<float>(kXrGainTable2[s.agc2]);
        const float gain3 = static_cast<float>(kXrGainTable3[s.agc3]);
        const float g2 = gain2 / 10.0f;
        const float g3 = gain3;

        // The maximum starts below the minimum, so a frame in which every pixel is skipped ends
        // without a range.
        float maxV = -10240.0f;
        float minV = 10240.0f;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t v = g_workFrame[i];
            // A pixel without base response (VCX_R 0) carries no signal.
            if (v == 0 || vcxR[i] == 0.0f) {
                next[i] = 0.0f;
                continue;
            }
            // The live sample is brought to the gain-free scale, divided by its ratio and
            // amplified again. With v 1200, mv 200, both DAC words 512 and gains 2 and 2, vcx is
            // 250; a ratio of 1.25 makes it 200, the gains 800, the adjustment 800.5, and the
            // level 1000.5.
            vcx[i] = ((static_cast<float>(v) - var_base.mv) - fd2) / (g2 * g3) - fd1;
            float u = ((fd1 + vcx[i] / vcxR[i]) * gain2 / 10.0f) * gain3;
            u = ormel_half_adjust(u);
            next[i] = u + fd2 + var_base.mv;
            if (next[i] > maxV) maxV = next[i];
            if (next[i] < minV) minV = next[i];
        }
        LogFloats("brenvolta-lib:_data_VCX_R_2_%f %f %f %f %f %f\n\n", vcx, n);
        LogInts("brenvolta-lib: data_origin  %d %d %d %d %d %d\n\n", g_workFrame, n);
        LogFloats("brenvolta-lib: data_VCX_New %f %f %f %f %f %f\n\n", next, n);

        // Stretch into 12 bits; without a range (max not above min) there is
        // nothing to stretch and every sample becomes 0.
        const bool ranged = maxV > minV;
        const float scale = ranged ? 1024.0f / (maxV - minV) : 0.0f;
        for (uint32_t i = 0; i < n; ++i) {
            // The largest counted pixel lands at 1024 * 0.95 * 4 = 3891.2, stored as 3891. The
            // clamps catch skipped pixels, whose 0 can lie below the minimum or above the maximum;
            // a negative float must not reach the uint16_t conversion.
            float w = ranged ? (next[i] - minV) * scale * 0.95f * 4.0f : 0.0f;
            if (w < 0.0f) {
                w = 0.0f;
            } else if (w > 4092.0f) {
                w = 4095.0f;
            }
            g_workFrame[i] = static_cast<uint16_t>(w);
        }
        LogFloats("brenvolta-lib: data_VCX_New2 %f %f %f %f %f %f\n\n", next, n);
        LogInts("brenvolta-lib: data_origin %d %d %d %d %d %d\n\n", g_workFrame, n);
    } while (false);
    XrSafeFree(vcx);
    XrSafeFree(vcxR);
    XrSafeFree(next);
}

void App_Ormel_Base_Process(uint8_t* frame) {
    const uint32_t n = PixelCount("App_Ormel_Base_Process");
    if (n == 0 || frame == nullptr) return;
    // PixelCount has already limited n to 25600 and frame is not null, so neither conversion can
    // refuse.
    u8_to_u16(frame, n);
    Get_hglass_image();
    // Runs even when the compensation stopped early: g_workFrame then still holds the unpacked
    // samples, and packing them restores the input bytes, unless the division by 40 had already
    // run.
    u16_to_u8(frame, n);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...finish\n", "App_Ormel_Base_Process");
}

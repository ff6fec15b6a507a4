// Base-image compensation of IC type 7 (QV6107): brings a 16-bit frame taken
// under the controller's current gain and DAC state back to a fixed scale,
// against a stored base image and the gain factors in force when the base
// was taken, and stretches the result into the 12-bit range.
//
// Callers: the host (SetFactordValue, ormel_load_base_image,
// App_Ormel_Base_Process); the fixed-gain mode of the controller settings
// reads the factor record.
//
// What always holds: the pixel count n is frame columns x frame rows of the
// SPI instance and must not exceed the 25600 samples of the base image; a run
// that cannot be done soundly (no SPI instance, n too large, a gain index
// outside its table, a calibration block that was not read, VCX[0] = 0, work
// buffers that cannot be had) logs a level-5 line and leaves the frame as it
// was (except the division by 40 of bit mode 0, done before the base check).
// A pixel whose base response VCX_R is 0 carries no signal and compensates
// like a zero sample; a stretch without range (max not above min) gives 0.
// Arithmetic is in 32-bit floats in the stated order; the three float buffers
// live for one run and are released on every exit.
#pragma once

#include <cstdint>

struct ST_BaseFactor {
    int32_t agc1, agc2, agc3, agc4;  // gain indices of the base
    int32_t dac1, dac2;              // DAC words
    int32_t mv;                      // the base's mean level
};

struct ST_VarBase {
    float fa1, fa2, fa3, fa4, dac1, dac2, mv;
};

// The AGC state read from the 10-byte calibration block.
struct ST_AgcState {
    uint8_t agc1, agc2, agc3, agc4;
    uint16_t dac1, dac2, dacOffset;
};

inline constexpr uint32_t kXrBaseSamples = 25600;
inline constexpr uint32_t kXrWorkFrameSamples = 51200;

extern ST_BaseFactor g_baseFactor;
extern ST_VarBase var_base;
extern ST_AgcState g_agcState;
extern int32_t gather_time;
extern uint16_t g_workFrame[kXrWorkFrameSamples];  // the working frame
extern int16_t g_baseImage[kXrBaseSamples];        // the base image

// Gain tables (index = gain index).
extern const uint8_t kXrGainTable1[8];
extern const int8_t kXrGainTable2[4];
extern const int8_t kXrGainTable3[4];
extern const int8_t kXrGainTable4[4];

void SetFactordValue(int32_t agc1, int32_t agc2, int32_t agc3, int32_t agc4, int32_t dac1, int32_t dac2,
                     int32_t mv);
// Copies n samples into the base image; refused (nothing copied) for n above 25600.
void ormel_load_base_image(const int16_t* source);
// Compensates a frame of n 16-bit samples, high byte first, in place.
void App_Ormel_Base_Process(uint8_t* frame);
int32_t u8_to_u16(const uint8_t* bytes, uint32_t n);  // n up to 51200 samples
int32_t u16_to_u8(uint8_t* bytes, uint32_t n);
// Fills var_base from the factor record: 0, or -1 (var_base unchanged) for a
// gain index outside its table.
int32_t Set_factord_value(void);
// Reads the calibration block into g_agcState and *offset: 0, or -1 when the
// block was not read (g_agcState unchanged).
int32_t GetAGCState(uint16_t* offset);
void Get_hglass_image(void);
float ormel_half_adjust(float x);
float ormel_ceil_tol(float x);

// The algorithm library's globals of the image-quality check, owned by the
// test library for the life of the process (image_quality.cpp), and the
// shared steps of the image-quality test on both tools.
#pragma once

#include <cstdint>

#include "algorithm/api/ormel_algo.h"

inline constexpr std::uint32_t kAlgoFingerStoreSize = 204800;
inline constexpr std::uint32_t kAlgoTemplateStoreSize = 2048000;
inline constexpr std::uint32_t kAlgoRawBufSize = 61440;
inline constexpr std::uint32_t kAlgoIspBufSize = 30720;
inline constexpr std::uint32_t kAlgoWorkBufSize = 399360;  // holds the 307200-byte arena
inline constexpr std::uint32_t kAlgoArenaSize = 307200;

extern ormel_algo_init_param_t g_AlgoInitParam;
extern std::uint8_t g_AlgoFingerStore[kAlgoFingerStoreSize];
extern std::uint8_t g_AlgoTemplateStore[kAlgoTemplateStoreSize];
extern std::uint8_t g_AlgoRawBuf[kAlgoRawBufSize];
extern std::uint8_t g_AlgoIspBuf[kAlgoIspBufSize];
extern std::uint8_t g_AlgoWorkBuf[kAlgoWorkBufSize];
extern std::uint32_t g_AlgoFingerSlotSize, g_AlgoTemplateSlotSize;  // read by nothing else

// The sensor types whose image is 16 bits a pixel on the sensor-board tool
// ("6113") and on the module-direct tool ("6113", "6109").
bool BoardImageIs16Bit();
bool DirectImageIs16Bit();

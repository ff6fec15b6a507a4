// CPortIntCtrl: the port and interrupt object.
//
// One global instance, g_PortIntCtrl (testapi/core/globals.h). It keeps the handle
// value of the connected sensor board (0 while none) and the sensor size that no
// operation reads. The constructor computes the pixel count from the zeroed
// width and height; the destructor forgets the board.
#pragma once

#include <cstdint>

class CPortIntCtrl {
  public:
    CPortIntCtrl() : pixelCount(static_cast<std::uint32_t>(width) * height) {}
    ~CPortIntCtrl() { device = 0; }

    void SetDevice(std::uintptr_t handle);
    std::uint8_t GetPortData(std::uint32_t value);
    std::uint8_t SetPortData(std::uint8_t first, std::uint8_t second);
    // Sets the board's INT frequency to 0, then reads it into a copy of `value`;
    // the board library's result (nothing calls it).
    std::int32_t IntFrequency(std::uint32_t value);
    std::uint8_t IntResetCheck();

    std::uintptr_t device = 0;  // board handle; 0 = no board connected
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t pixelCount;
};

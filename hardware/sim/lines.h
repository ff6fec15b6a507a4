// The signal lines between the module and the measuring (Siu) board: EC_CONTROL
// (driven by the module), EC_STATE and RST (driven by the Siu board) and the
// PowerKey (pressed by the operator or the rubber head).
//
// Shared by the module and the Siu board of one station; the station (or a test)
// presses the key. Every field is read and written under `lock`; levels are 1
// high and 0 low; the power key reads 1 released and 0 pressed.
#pragma once

#include <cstdint>
#include <mutex>

struct SimLines {
  std::mutex lock;
  std::uint8_t ecControl = 1;
  std::uint8_t ecState = 1;
  std::uint8_t rst = 1;  // high: the module's controller runs
  bool powerKeyPressed = false;
};

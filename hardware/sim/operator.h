// The simulated operator of the station: answers the test library's prompts on
// the test window by pressing and lifting the rubber head (or finger) on the
// simulated module, as the person at a production station does.
//
// At a press prompt (1543, wParam 0) it presses after `pressAfterMs`; once the
// library reports the press (1544, wParam 1) it keeps the head down for `holdMs`
// and lifts it; at a time-out (1544, wParam 0) it lifts at once. With `press`
// off it never presses, so every operator wait runs into its time-out. All times
// are of the platform clock. Header-only: only the station program, built with
// the device simulations, uses it.
#pragma once

#include <cstdint>
#include <string>

#include "hardware/sim/module.h"
#include "host/console.h"
#include "testapi/core/msg_poster.h"

struct SimOperatorOptions {
  bool press = true;
  std::uint32_t pressAfterMs = 500;
  std::uint32_t holdMs = 2000;
};

class SimOperator {
 public:
  SimOperator(SimModule& module, SimOperatorOptions options) : module_(module), options_(options) {}

  void OnTestMessage(UINT message, WPARAM wParam) {
    if (message == kMsgWaitStart && wParam == 0) {
      if (!options_.press) {
        ConsolePrint(ConsoleColour::Dim, "[operator] does not press (the wait will time out)");
        return;
      }
      ConsolePrint(ConsoleColour::Dim, "[operator] presses in " + std::to_string(options_.pressAfterMs) + " ms");
      module_.ScheduleFinger(options_.pressAfterMs);
    } else if (message == kMsgWaitEnd && wParam == 1) {
      ConsolePrint(ConsoleColour::Dim, "[operator] lifts in " + std::to_string(options_.holdMs) + " ms");
      module_.ScheduleFinger(0, options_.holdMs);
    } else if (message == kMsgWaitEnd && wParam == 0) {
      module_.LiftFinger();
    }
  }

 private:
  SimModule& module_;
  SimOperatorOptions options_;
};

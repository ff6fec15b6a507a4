// The simulated operator of the station: answers the test library's prompts on
// the test window by pressing and lifting the rubber head (or finger) on the
// simulated module, as the person at a production station does.
//
// At a press prompt (FP_MSG_WAIT_START 1543, wParam 0) it presses after
// `pressAfterMs`; once the library reports the press (FP_MSG_WAIT_END 1544,
// wParam 1) it keeps the head down for `holdMs` and lifts it; at a time-out
// (1544, wParam 0) it lifts at once. With `press` off it never presses, so
// every operator wait runs into its time-out. All times are of the platform
// clock; `say`, when set, hears what the operator does (the station prints it).
// Header-only: the station program and its tests use it; the message ids come
// from the test library's public header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "brenvolta/fp_test_api.h"
#include "hardware/sim/module.h"

struct SimOperatorOptions {
    bool press = true;
    std::uint32_t pressAfterMs = 500;
    std::uint32_t holdMs = 2000;
    std::function<void(const std::string&)> say;
};

class SimOperator {
  public:
    SimOperator(SimModule& module, SimOperatorOptions options)
        : module_(module), options_(std::move(options)) {}

    void OnTestMessage(UINT message, WPARAM wParam) {
        if (message == FP_MSG_WAIT_START && wParam == 0) {
            if (!options_.press) {
                Say("[operator] does not press (the wait will time out)");
                return;
            }
            Say("[operator] presses in " + std::to_string(options_.pressAfterMs) + " ms");
            module_.ScheduleFinger(options_.pressAfterMs);
        } else if (message == FP_MSG_WAIT_END && wParam == 1) {
            Say("[operator] lifts in " + std::to_string(options_.holdMs) + " ms");
            module_.ScheduleFinger(0, options_.holdMs);
        } else if (message == FP_MSG_WAIT_END && wParam == 0) {
            module_.LiftFinger();
        }
    }

  private:
    void Say(const std::string& text) const {
        if (options_.say) options_.say(text);
    }

    SimModule& module_;
    SimOperatorOptions options_;
};

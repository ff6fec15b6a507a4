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

#include "hardware/sim/burn_profile.h"

struct SimLines {
    std::mutex lock;
    std::uint8_t ecControl = 1;
    std::uint8_t ecState = 1;
    std::uint8_t rst = 1;  // high: the module's controller runs
    bool powerKeyPressed = false;
    SimLineFaults faults;  // stuck or crossed lines (burn_profile.h)
};

// The level a board reads on a pin (1 EC_CONTROL, 2 EC_STATE, 3 RST, 5 the
// PowerKey), after the line faults; call with `lock` held. 0xFF for another pin.
inline std::uint8_t SimReadLine(const SimLines& l, std::uint8_t pin) {
    const SimLineFaults& f = l.faults;
    switch (pin) {
        case 1: {
            if (f.stuckEcControl >= 0) return static_cast<std::uint8_t>(f.stuckEcControl);
            return f.crossedEc ? l.ecState : l.ecControl;
        }
        case 2: {
            if (f.stuckEcState >= 0) return static_cast<std::uint8_t>(f.stuckEcState);
            return f.crossedEc ? l.ecControl : l.ecState;
        }
        case 3:
            return f.stuckRst >= 0 ? static_cast<std::uint8_t>(f.stuckRst) : l.rst;
        case 5:
            return l.powerKeyPressed || f.stuckPowerKey ? 0 : 1;
        default:
            return 0xFF;
    }
}

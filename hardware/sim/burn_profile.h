// The parts of a module profile that firmware burning, the signal lines and the
// security data need: how the module re-enumerates, whether it holds firmware
// yet, its download drive, its provisioning key, and stuck or crossed lines.
//
// INI layout (in the module profile file, module_profile.h):
//   [Burn]   ArrivalDelayMs (from leaving the bus to coming back; 4294967295:
//            never), Blank (no firmware yet: off the bus until the bridge or the
//            download drive writes one), DownloadDrive (letter of the removable
//            drive a blank module shows, empty: none)
//   [Security] SigningKey (hex text of 16 to 30 bytes; empty: the module
//            refuses every signature), Provisioned (1: the module already holds
//            verified security data)
//   [Lines]  StuckEcControl, StuckEcState, StuckRst (0 or 1: the line stays at
//            that level whatever drives it), CrossedEc (1: EC_STATE and EC_CONTROL
//            are swapped between the boards), StuckPowerKey (1: pressed for good)
#pragma once

#include <cstdint>
#include <vector>

struct SimLineFaults {
    int stuckEcControl = -1;  // -1: the line follows its driver
    int stuckEcState = -1;
    int stuckRst = -1;
    bool crossedEc = false;
    bool stuckPowerKey = false;
};

struct SimBurnProfile {
    std::uint32_t arrivalDelayMs = 300;
    bool blank = false;
    wchar_t downloadDrive = 0;
    std::vector<std::uint8_t> signingKey;
    bool provisioned = false;
};

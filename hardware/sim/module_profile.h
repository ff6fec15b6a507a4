// A module profile: everything that makes one simulated module what it is (its
// identity, behaviour, supply current, USB identity, images and injected faults)
// and the station parts around it (Siu board, USB bridge), with the loader for
// the small INI file that describes a module (station/modules/*.ini).
//
// Used by the simulated module and station, the station program (which runs a
// named profile) and tests. The defaults describe a good module of sensor type
// 6112 on the sensor test board with a Siu board beside it.
//
// INI layout (every key optional; numbers decimal or 0x-hexadecimal):
//   [Module]     Name, ChipId (0x6112 answers 12 61: "XR6112"), UniqueId (hex
//                text, empty: none), AppVersion, IapVersion, SecondVersion,
//                Foundry (1 SMIC, 2 DB, 3 NEXCHIP), FoundryLot (0..5: A..F), Dac,
//                FdtDac, Width, Height, Info9, QueryY
//   [Behaviour]  StartInIap, TestModeRequired, AnswerDelayMs, IntEventStatus,
//                IntEventOnReset, FingerEventStatus, ResetRestoresRegisters,
//                SecurityState, FdtBase, FdtPerDac, FdtFingerDelta,
//                FdtStuckChannel, SensorOnPowerKey, WantsAppReset
//   [Supply]     WorkCurrentRaw, SleepCurrentRaw, SleepSettleMs, VoltageRaw,
//                SleepVoltageRaw (raw readings of the Siu board: mA x 200, V x 800)
//   [Usb]        Vid, Pid, Rev, Instance
//   [Station]    SiuBoard, SiuVersion, SiuInstance, Bridge, DirectDriver
//   [Image]      Finger (a synthetic finger by number instead of the rings),
//                Impression, Condition (plain, or any of wet, dry, partial joined
//                by commas), Pressure (percent), Contrast (percent of the
//                ridges' contrast kept: a weak finger below 100)
//   [RawFrames], [RubberHead]  the measurement images (measure_profile.h)
//   [SnrFrames]  TemporalNoise, RidgeAmplitude, RidgePeriod (snr_frames.h)
//   [Burn], [Security], [Lines]  burning, security data and line faults
//                (burn_profile.h)
//   [Faults]     any keys, each value one fault in the text form of faults.h
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/device_classes.h"
#include "hardware/sim/btg_image.h"
#include "hardware/sim/burn_profile.h"
#include "hardware/sim/faults.h"
#include "hardware/sim/images.h"
#include "hardware/sim/raw_frames.h"
#include "hardware/sim/sim_export.h"
#include "hardware/sim/snr_frames.h"

struct SimModuleIdentity {
    std::uint16_t chipId = 0x6112;
    std::vector<std::uint8_t> uniqueId = {0x01, 0xAB, 0x00, 0x5C, 0x37, 0x12, 0x9E, 0x04};
    std::string appVersion = "XR6112_APP_V1.0.6_20230301";
    std::string iapVersion = "XR6112_IAP_V1.0.2_20221010";
    std::string secondVersion = "XR6112_SEN_V2.1.0";
    std::uint8_t foundry = 1;
    std::uint8_t foundryLot = 0;
    std::uint8_t dac = 0x40;
    std::uint8_t fdtDac = 0x40;  // finger-detect DAC at power-up and after a sensor reset
    std::uint8_t width = 64;
    std::uint8_t height = 80;
    std::uint16_t info9 = 0x0102;
    std::uint8_t queryY = 0;
};

struct SimModuleBehaviour {
    bool startInIap = false;
    bool testModeRequired = true;  // 0x80, 0x81 and 0x82 (but 'u') need the app test mode
    std::uint32_t answerDelayMs = 1;
    std::uint8_t intEventStatus = 1;     // 's' while an INT event is pending
    bool intEventOnReset = true;         // a sensor or application reset raises one
    std::uint8_t fingerEventStatus = 5;  // 's' while a finger is on the sensor
    bool resetRestoresRegisters = true;  // false: the sensor ignores its reset
    std::uint8_t securityState = 0;
    std::uint16_t fdtBase = 300;  // finger-detect value at DAC 0 without a finger
    std::uint16_t fdtPerDac = 4;  // added per DAC step
    std::uint16_t fdtFingerDelta = 600;
    // The finger-detect response per DAC step is fdtPerDac on SMIC wafers, 3/4 of
    // it on DB and 5/4 on NEXCHIP wafers.
    std::uint8_t fdtStuckChannel = 0;  // 1..5: that finger-detect value ignores the DAC
    bool sensorOnPowerKey = false;     // a finger or the rubber head on the sensor presses the PowerKey
    bool wantsAppReset = false;        // 's' reports 11 until the application is reset ('t')
};

struct SimModuleSupply {
    std::uint16_t workCurrentRaw = 1000;  // 5.0 mA
    std::uint16_t sleepCurrentRaw = 20;   // 0.1 mA once settled
    std::uint32_t sleepSettleMs = 0;      // falls linearly from the working current
    std::uint16_t voltageRaw = 2640;      // 3.3 V
    std::uint16_t sleepVoltageRaw = 2640;
};

struct SimUsbIdentity {
    WORD vid = kSensorBoardVid;
    WORD pid = kSensorBoardPid;
    WORD rev = 0x0100;
    std::wstring instance = L"6&2F0A3C&0&1";
};

struct SimSiuProfile {
    bool present = true;
    std::string version = "SIU_APP_V1.2_20230105";
    std::wstring instance = L"7&1B2C3D&0&2";
};

struct SimModuleProfile {
    std::string name = "good";
    SimModuleIdentity identity;
    SimModuleBehaviour behaviour;
    SimModuleSupply supply;
    SimUsbIdentity usb;
    SimFingerImageDesc image;
    SimRawFrameDesc raw;  // raw frames ('w'); the size follows the identity
    SimSnrFrameDesc snr;  // temporal noise and finger ridges of the 'w' frames
    SimBtgImageDesc btg;  // the rubber-head image (0x82 0x82); the size follows the identity
    std::vector<SimFault> faults;
    SimSiuProfile siu;
    bool bridge = false;        // a USB bridge for firmware download on the bus too
    bool directDriver = false;  // the module on its own driver instead of the sensor board
    SimBurnProfile burn;
    SimLineFaults lines;
};

// Loads a profile file (Windows-form path, as every path of the system). Keys
// missing from the file keep the defaults above. False with a reason in `error`
// for a missing file or a value that is not valid.
FPSIM_API bool SimLoadModuleProfile(const std::wstring& path, SimModuleProfile* profile, std::string* error);

// The [Image] Condition value: "plain", or any of "wet", "dry", "partial" joined
// by commas (blanks around words allowed; empty text is plain). False, with
// `image` unchanged, for any other word.
FPSIM_API bool SimParseImageCondition(const std::string& text, SimFingerImageDesc* image);

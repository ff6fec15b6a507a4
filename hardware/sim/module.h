// The simulated fingerprint module: its controller firmware answering the module
// command protocol, with its programs (application or in-application
// programmer), modes (app test mode, finger-detect mode, sleep), identity,
// sensor registers, INT event, images and finger.
//
// Reached through a USB face (usb_functions.h: behind the sensor test board, or
// on its own driver) that passes every transfer to Receive; controlled by the
// station and tests through the members below, which take effect at the next
// request. The Siu board reads its supply current and its signal lines.
//
// Firmware rules (beyond the frames of every command):
// - In the programmer only 0x30 to 0x33, 0x39 and the security commands (0xC0
//   to 0xC5) are answered; everything else gets status 0x13. 0x32 00 leaves for the application (unless the
//   programmer is stuck), 0x32 01 enters the programmer, 0x32 02 is taken
//   without an answer.
// - With testModeRequired, the information, image and test-mode commands (0x80,
//   0x81, 0x82 but 'u') get status 0x13 outside the app test mode ('u' 01).
// - 0x35 puts the module to sleep; any later command but 0x35 wakes it (0x34 is
//   the proper wake-up). Wake and sleep answer the two fixed bytes of
//   device_classes.h.
// - 0x82 's' reports 11 while the sensor asks for an application reset (until
//   the next 't'), else the finger event status while a finger is on the sensor,
//   else the INT event status once after a sensor or application reset (or
//   power-up), else 0. 0x36 answers the controller's unique id. 0x38 reports bit 0 set once after a controller reset (or
//   power-up) and clears it.
// - A sensor reset ('r') or application reset ('t') restores the registers to
//   their defaults (unless the profile says the sensor ignores its reset).
// - The finger-detect state (0x82 0x80 01) answers the finger-detect DAC first;
//   0x82 0x80 00 sets it, a sensor or application reset restores the profile's.
// - The programmer takes a firmware image in 0x33 frames (firmware_image.h):
//   a refused frame gets status 0x12 (layout, numbering) or 0x14 (CRC-32); a
//   complete image becomes the application, whose version the controller then
//   reports.
// - Re-enumeration: a switch between the programs (0x32 01 from the
//   application, 0x32 00 from the programmer) makes the module leave the bus
//   once its answer was read, and an RST pulse makes it leave at once; the
//   station brings it back after the arrival delay (reenumeration.h).
// - Security data: 0xC4 builds the verify data only when the signature (0x39),
//   the certificate (0xC2) and the key signature (0xC3) verify under the
//   module's provisioning key (hardware/ssd_scheme.h); otherwise status 0x15.
//   0xC5 passes once verify data were built (or the module was provisioned).
// - The raw frames ('w') carry the temporal noise and, with a finger, the
//   ridges of snr_frames.h; each read is numbered, so every read differs.
// - The 16-bit image ('v') is the finger image of images.h as the sensor
//   delivers it (SimModuleImage16, low byte first); a 6113 (chip id 0x6113)
//   sends that image on the image command 0x81 too, every other chip the
//   8-bit image.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "hardware/sim/btg_image.h"
#include "hardware/sim/firmware_image.h"
#include "hardware/sim/lines.h"
#include "hardware/sim/module_profile.h"
#include "hardware/sim/raw_frames.h"
#include "hardware/sim/responder.h"

enum class SimProgram : std::uint8_t { Application, Programmer };

class FPSIM_API SimModule : public SimResponder {
  public:
    // `lines` may be null: the module then has lines of its own.
    explicit SimModule(const SimModuleProfile& profile, std::shared_ptr<SimLines> lines = nullptr);

    SimModuleIdentity Identity() const;
    void SetIdentity(const SimModuleIdentity& identity);
    SimModuleBehaviour Behaviour() const;
    void SetBehaviour(const SimModuleBehaviour& behaviour);
    SimModuleSupply Supply() const;
    void SetSupply(const SimModuleSupply& supply);

    // The finger: placed now, lifted now, or placed `afterMs` from now (platform
    // clock) for `holdMs` (UINT32_MAX: until lifted).
    void PlaceFinger();
    void LiftFinger();
    void ScheduleFinger(std::uint32_t afterMs, std::uint32_t holdMs = UINT32_MAX);
    bool FingerPresent() const;

    // Images: the 8-bit look (and its 16-bit form, 'v'), the raw frames ('w') and the rubber-head
    // image (0x82 0x82). Raw and rubber-head sizes follow the identity unless set.
    void SetImageDesc(const SimFingerImageDesc& desc);
    SimRawFrameDesc RawDesc() const;
    void SetRawDesc(const SimRawFrameDesc& desc);
    // Temporal noise and finger ridges of the 'w' frames (snr_frames.h).
    SimSnrFrameDesc SnrDesc() const;
    void SetSnrDesc(const SimSnrFrameDesc& desc);
    // From now on 's' reports 11 (the sensor asks for an application reset)
    // until the next application reset.
    void RequestAppReset();
    SimBtgImageDesc BtgDesc() const;
    void SetBtgDesc(const SimBtgImageDesc& desc);

    SimProgram Program() const;
    void SetProgram(SimProgram program);
    bool InTestMode() const;
    bool InFdtMode() const;
    bool Asleep() const;
    long long AsleepSinceNs() const;  // platform clock; valid while asleep
    std::uint8_t FdtDac() const;
    std::uint8_t Register(std::uint8_t address) const;
    void SetRegister(std::uint8_t address, std::uint8_t value);
    // The register values that a reset restores (all 0 but those set here).
    void SetRegisterDefault(std::uint8_t address, std::uint8_t value);
    // A pulse on the RST line: the controller restarts in its application,
    // outside the app test mode, with the sensor reset, and re-enumerates.
    void ResetController();

    // Firmware written into the controller (by the programmer, the bridge or the
    // download drive): it becomes the application, which runs next; its version
    // (the image's tag) is what 0x30 reports from then on.
    void InstallFirmware(const std::vector<std::uint8_t>& image);
    std::vector<std::uint8_t> Firmware() const;  // the last image written
    std::uint32_t FirmwareWrites() const;
    // How the module leaves the bus and comes back (set by the station); the
    // action runs without the module's lock.
    void SetLeaveBusAction(std::function<void()> action);
    // The module's public key (0xC1), derived from its unique id.
    std::vector<std::uint8_t> PublicKey() const;
    // Whether verify data were built and verified (0xC4).
    bool SecurityDataVerified() const;

    std::shared_ptr<SimLines> Lines() const { return lines_; }

  protected:
    Reply Handle(const SimRequest& request) override;

  private:
    Reply HandleProgrammer(const SimRequest& r);
    Reply HandleInfo(const SimRequest& r);
    Reply HandleTest(const SimRequest& r);
    Reply HandlePins(const SimRequest& r);
    Reply HandleSecurity(const SimRequest& r);
    void ResetSensorLocked();
    bool FingerPresentLocked() const;
    static std::vector<std::uint8_t> VersionAnswer(const std::string& text);
    std::vector<std::uint8_t> PublicKeyLocked() const;
    bool SecurityDataValidLocked() const;
    void InstallLocked(const std::vector<std::uint8_t>& image);

    SimModuleIdentity identity_;
    SimModuleBehaviour behaviour_;
    SimModuleSupply supply_;
    SimFingerImageDesc image_;
    SimRawFrameDesc raw_;
    SimSnrFrameDesc snr_;
    std::uint32_t rawReads_ = 0;
    bool wantsAppReset_ = false;
    SimBtgImageDesc btg_;
    bool rawSized_ = false, btgSized_ = false;
    std::shared_ptr<SimLines> lines_;

    SimProgram program_ = SimProgram::Application;
    bool testMode_ = false;
    bool fdtMode_ = false;
    bool asleep_ = false;
    long long asleepSinceNs_ = 0;
    bool intPending_ = true;
    bool resetFlag_ = true;
    std::uint8_t fdtDac_ = 0;
    std::array<std::uint8_t, 256> registers_{};
    std::array<std::uint8_t, 256> registerDefaults_{};
    long long fingerOnNs_;
    long long fingerOffNs_;
    std::vector<std::uint8_t> signature_, certificate_, keySignature_;
    bool verifyDataBuilt_ = false;
    SimBurnProfile burn_;
    SimIapReceiver iap_;
    std::vector<std::uint8_t> firmware_;
    std::uint32_t firmwareWrites_ = 0;
    std::function<void()> leaveBus_;
};

// The simulated module's firmware: see module.h. Handle runs under the
// responder's lock, so every member here that touches state takes the same lock.
#include "hardware/sim/module.h"

#include <algorithm>
#include <climits>

#include "hardware/ssd_scheme.h"
#include "platform/clock.h"

namespace {

// As the start time this means no finger will come; as the end time it means the finger stays
// until it is lifted.
constexpr long long kNever = LLONG_MAX;

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
std::vector<std::uint8_t> Le16(const std::vector<std::uint16_t>& v) {
    std::vector<std::uint8_t> out(v.size() * 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(v[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(v[i] >> 8);
    }
    return out;
}

}  // namespace

// Without lines from the caller the module gets a set of its own, so lines_ is never null in the
// pin commands.
SimModule::SimModule(const SimModuleProfile& p, std::shared_ptr<SimLines> lines)
    : identity_(p.identity),
      behaviour_(p.behaviour),
      supply_(p.supply),
      image_(p.image),
      raw_(p.raw),
      snr_(p.snr),
      wantsAppReset_(p.behaviour.wantsAppReset),
      btg_(p.btg),
      lines_(lines ? std::move(lines) : std::make_shared<SimLines>()),
      fingerOnNs_(kNever),
      fingerOffNs_(kNever) {
    program_ = behaviour_.startInIap ? SimProgram::Programmer : SimProgram::Application;
    fdtDac_ = identity_.fdtDac;
    burn_ = p.burn;
    // A module provisioned by its profile passes 0xC5 at once, without the uploads and the check
    // of 0xC2 to 0xC4.
    verifyDataBuilt_ = burn_.provisioned;
    {
        // The lines may be shared with another board that is already running, so even the
        // constructor takes their lock.
        std::lock_guard<std::mutex> g(lines_->lock);
        lines_->faults = p.lines;  // stuck or crossed lines of the profile
    }
    SetAnswerDelayMs(behaviour_.answerDelayMs);
    for (const SimFault& f : p.faults) InjectFault(f);
}

SimModuleIdentity SimModule::Identity() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return identity_;
}

// The current finger-detect DAC is not touched; a new identity's fdtDac takes effect at the next
// sensor reset.
void SimModule::SetIdentity(const SimModuleIdentity& identity) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    identity_ = identity;
}

SimModuleBehaviour SimModule::Behaviour() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return behaviour_;
}

// startInIap and wantsAppReset are not applied here: program_ and wantsAppReset_ keep their
// current values. The answer delay is passed on, as in the constructor.
void SimModule::SetBehaviour(const SimModuleBehaviour& behaviour) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    behaviour_ = behaviour;
    SetAnswerDelayMs(behaviour_.answerDelayMs);
}

SimModuleSupply SimModule::Supply() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return supply_;
}

void SimModule::SetSupply(const SimModuleSupply& supply) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    supply_ = supply;
}

void SimModule::PlaceFinger() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    fingerOnNs_ = PlatClockNowNs();
    fingerOffNs_ = kNever;
}

void SimModule::LiftFinger() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    fingerOnNs_ = kNever;
    fingerOffNs_ = kNever;
}

// The finger is present from afterMs until afterMs + holdMs; a hold of UINT32_MAX leaves it on.
// The casts widen before multiplying, as 5000 ms is already 5,000,000,000 ns and exceeds 32 bits.
void SimModule::ScheduleFinger(std::uint32_t afterMs, std::uint32_t holdMs) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    fingerOnNs_ = PlatClockNowNs() + static_cast<long long>(afterMs) * 1000000;
    fingerOffNs_ = holdMs == UINT32_MAX ? kNever : fingerOnNs_ + static_cast<long long>(holdMs) * 1000000;
}

// Call with lock_ held. The end time is exclusive, so a hold of 0 ms never shows a finger.
// Presence is worked out from the clock on each call and needs no timer.
bool SimModule::FingerPresentLocked() const {
    const long long now = PlatClockNowNs();
    return now >= fingerOnNs_ && now < fingerOffNs_;
}

bool SimModule::FingerPresent() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return FingerPresentLocked();
}

void SimModule::SetImageDesc(const SimFingerImageDesc& desc) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    image_ = desc;
}

SimRawFrameDesc SimModule::RawDesc() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    SimRawFrameDesc s = raw_;
    // Until SetRawDesc has been called the frame size follows the identity; after that the size in
    // the given description wins, even when the identity changes.
    if (!rawSized_) s.width = identity_.width, s.height = identity_.height;
    return s;
}

SimSnrFrameDesc SimModule::SnrDesc() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return snr_;
}

void SimModule::SetSnrDesc(const SimSnrFrameDesc& desc) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    snr_ = desc;
}

// From now on the test command 's' answers status 11, whether a finger is present or not, until
// 't' resets the sensor.
void SimModule::RequestAppReset() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    wantsAppReset_ = true;
}

void SimModule::SetRawDesc(const SimRawFrameDesc& desc) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    raw_ = desc;
    rawSized_ = true;
}

SimBtgImageDesc SimModule::BtgDesc() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    SimBtgImageDesc s = btg_;
    // The same rule as in RawDesc: the identity gives the size until SetBtgDesc supplies one.
    if (!btgSized_) s.width = identity_.width, s.height = identity_.height;
    return s;
}

void SimModule::SetBtgDesc(const SimBtgImageDesc& desc) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    btg_ = desc;
    btgSized_ = true;
}

SimProgram SimModule::Program() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return program_;
}

// Only switches the program and drops test mode. Unlike ResetController it sets no reset flag,
// keeps the sensor state and does not run the leave-bus action.
void SimModule::SetProgram(SimProgram program) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    program_ = program;
    testMode_ = false;
}

bool SimModule::InTestMode() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return testMode_;
}

bool SimModule::InFdtMode() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return fdtMode_;
}

bool SimModule::Asleep() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return asleep_;
}

// The time of the last falling asleep; waking does not clear it, so read it together with Asleep.
long long SimModule::AsleepSinceNs() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return asleepSinceNs_;
}

std::uint8_t SimModule::FdtDac() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return fdtDac_;
}

std::uint8_t SimModule::Register(std::uint8_t address) const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return registers_[address];
}

// The value lasts until the next sensor reset if resetRestoresRegisters is set; use
// SetRegisterDefault for one that outlives the reset.
void SimModule::SetRegister(std::uint8_t address, std::uint8_t value) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    registers_[address] = value;
}

void SimModule::SetRegisterDefault(std::uint8_t address, std::uint8_t value) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    registerDefaults_[address] = value;
    registers_[address] = value;
}

// Starts the application again from any state: test mode, sleep and a firmware transfer in
// progress are dropped, and the next 0x38 reports the reset.
void SimModule::ResetController() {
    std::function<void()> leave;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        program_ = SimProgram::Application;
        testMode_ = false;
        asleep_ = false;
        resetFlag_ = true;
        iap_.Reset();
        ResetSensorLocked();
        // Copied under the lock but run after its release, so the action can wait for a thread
        // that itself needs lock_.
        leave = leaveBus_;
    }
    if (leave) leave();
}

// Call with lock_ held. Counts each install, even of identical bytes, and does not change the
// running program: after an upload the programmer stays active until command 0x32 with 0x00.
void SimModule::InstallLocked(const std::vector<std::uint8_t>& image) {
    std::string version;
    if (SimFirmwareVersion(image, &version)) identity_.appVersion = version;
    firmware_ = image;
    ++firmwareWrites_;
}

// Unlike the upload through 0x33, this also starts the application and raises the reset flag; the
// sensor's registers and finger-detect state stay as they are.
void SimModule::InstallFirmware(const std::vector<std::uint8_t>& image) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    InstallLocked(image);
    program_ = SimProgram::Application;
    testMode_ = false;
    resetFlag_ = true;
}

std::vector<std::uint8_t> SimModule::Firmware() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return firmware_;
}

std::uint32_t SimModule::FirmwareWrites() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return firmwareWrites_;
}

void SimModule::SetLeaveBusAction(std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    leaveBus_ = std::move(action);
}

std::vector<std::uint8_t> SimModule::PublicKey() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return PublicKeyLocked();
}

bool SimModule::SecurityDataVerified() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return verifyDataBuilt_;
}

// Computed on each call and not stored, so a new unique id changes the key at once, and a key
// signature made for the former id no longer matches.
std::vector<std::uint8_t> SimModule::PublicKeyLocked() const {
    // Derived from the unique id, so that two modules differ.
    std::vector<std::uint8_t> key(128);
    std::uint32_t x = 0x9E3779B9u;
    // Folds the id into the seed byte by byte; the multiplication after each xor makes the order
    // of the bytes count as well.
    for (std::uint8_t b : identity_.uniqueId) x = (x ^ b) * 16777619u;
    for (auto& b : key) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return key;
}

// Checks the uploads by making each one again from the signing key and comparing. The certificate
// supplies the model, the model gives the firmware digest, and the digest gives the expected
// signature. Call with lock_ held.
bool SimModule::SecurityDataValidLocked() const {
    const std::vector<std::uint8_t>& key = burn_.signingKey;
    // The 544 bytes are a 32-byte digest and a 512-byte signature. The size must be checked first,
    // because the comparison with the digest takes its length from the digest and would read past
    // a shorter signature_.
    if (key.size() < ssd_scheme::kMinKeySize || signature_.size() != 544) return false;
    std::string model;
    if (!ssd_scheme::CertificateModel(certificate_, &model)) return false;
    if (certificate_ != ssd_scheme::Certificate(key, model)) return false;
    const PlatSha256::Digest digest = ssd_scheme::FirmwareDigest(model);
    if (!std::equal(digest.begin(), digest.end(), signature_.begin())) return false;
    if (!std::equal(signature_.begin() + 32, signature_.end(), ssd_scheme::Signature(key, digest).begin()))
        return false;
    const std::vector<std::uint8_t> pub = PublicKeyLocked();
    // Ties the data to this module: the signature must cover the key derived from its own unique
    // id, so one made for a module with another key is refused.
    return keySignature_ == ssd_scheme::KeySignature(key, pub.data(), pub.size());
}

// Call with lock_ held. Test mode and wantsAppReset_ survive; a pending interrupt set here is
// reported by the next 's' that finds neither a reset request nor a finger.
void SimModule::ResetSensorLocked() {
    if (behaviour_.resetRestoresRegisters) registers_ = registerDefaults_;
    fdtMode_ = false;
    fdtDac_ = identity_.fdtDac;  // the sensor starts again at its finger-detect DAC
    if (behaviour_.intEventOnReset) intPending_ = true;
}

// The field is 50 bytes whatever the text: "1.2" is followed by 47 zeros, while a text of 50
// characters or more is cut and has no ending zero.
std::vector<std::uint8_t> SimModule::VersionAnswer(const std::string& text) {
    std::vector<std::uint8_t> data(50, 0);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 50), data.begin());
    return data;
}

// Wakes the controller, then dispatches by the running program, so one command code can act
// differently in the programmer and the application.
SimResponder::Reply SimModule::Handle(const SimRequest& r) {
    if (asleep_ && r.command != 0x35) asleep_ = false;  // host activity wakes the controller
    if (program_ == SimProgram::Programmer) return HandleProgrammer(r);
    const std::vector<std::uint8_t>& p = r.payload;
    switch (r.command) {
        case 0x30:
            return p.empty() ? Ok(VersionAnswer(identity_.appVersion)) : Fail(kModuleStatusBadPayload);
        case 0x36:
            return p.empty() ? Ok(identity_.uniqueId)
                             : Fail(kModuleStatusBadPayload);  // controller unique id
        case 0x31:
            return p.empty() ? Ok(VersionAnswer(identity_.secondVersion)) : Fail(kModuleStatusBadPayload);
        case 0x32:
            if (p.size() != 1) return Fail(kModuleStatusBadPayload);
            // The application is already running, so this is only acknowledged; nothing is reset.
            if (p[0] == 0x00) return Ok();
            if (p[0] == 0x01) {
                program_ = SimProgram::Programmer;
                testMode_ = false;
                // Drops the rest of an earlier transfer, so the first 0x33 payload in the
                // programmer has to be a header.
                iap_.Reset();
                ReenumerateAfterAnswer();
                return Ok();
            }
            if (p[0] == 0x02) return Silent();
            return Fail(kModuleStatusBadPayload);
        case 0x34:
            if (!p.empty()) return Fail(kModuleStatusBadPayload);
            return Ok({kModuleWakeAnswer[0], kModuleWakeAnswer[1]});
        case 0x35:
            if (!p.empty()) return Fail(kModuleStatusBadPayload);
            // A repeated sleep command keeps the time of the first, because 0x35 is the one
            // command that does not wake the controller above.
            if (!asleep_) asleepSinceNs_ = PlatClockNowNs();
            asleep_ = true;
            return Ok({kModuleSleepAnswer[0], kModuleSleepAnswer[1]});
        case 0x37:
            return HandlePins(r);
        case 0x38: {
            if (!p.empty()) return Fail(kModuleStatusBadPayload);
            // Reading clears the flag: after one reset the first 0x38 answers 0x01 and the second
            // 0x00.
            const std::uint8_t status = resetFlag_ ? 0x01 : 0x00;
            resetFlag_ = false;
            return Ok({status, 0x00});
        }
        case 0x39:
            if (p.size() != 544) return Fail(kModuleStatusBadPayload);
            // Stored without a look at its content; the comparison happens in 0xC4.
            signature_ = p;
            return Ok();
        case 0x80:
        case 0x81:
        case 0x82: {
            // The 'u' command has to pass while test mode is off, or a module that requires the
            // mode could never enter it.
            const bool modeCommand = r.command == 0x82 && !p.empty() && p[0] == 'u';
            if (behaviour_.testModeRequired && !testMode_ && !modeCommand)
                return Fail(kModuleStatusWrongMode);
            if (r.command == 0x80) return HandleInfo(r);
            if (r.command == 0x81) {
                if (!p.empty()) return Fail(kModuleStatusBadPayload);
                // A 6113 sensor delivers 16 bits a pixel on the image command too.
                if (identity_.chipId == 0x6113)
                    return Ok(Le16(
                        SimModuleImage16(identity_.width, identity_.height, image_, FingerPresentLocked())));
                return Ok(SimModuleImage(identity_.width, identity_.height, image_, FingerPresentLocked()));
            }
            return HandleTest(r);
        }
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC3:
        case 0xC4:
        case 0xC5:
            return HandleSecurity(r);
        case 0x33:
            // The command exists but belongs to the programmer, so the answer is wrong mode and
            // not unknown.
            return Fail(kModuleStatusWrongMode);
        default:
            return Fail(kModuleStatusUnknown);
    }
}

// Serves versions, program switching, firmware blocks and security data; every other command
// answers wrong mode, the sensor commands included.
SimResponder::Reply SimModule::HandleProgrammer(const SimRequest& r) {
    const std::vector<std::uint8_t>& p = r.payload;
    switch (r.command) {
        case 0x30:
            return p.empty() ? Ok(VersionAnswer(identity_.iapVersion)) : Fail(kModuleStatusBadPayload);
        case 0x31:
            return p.empty() ? Ok(VersionAnswer(identity_.secondVersion)) : Fail(kModuleStatusBadPayload);
        case 0x32:
            if (p.size() != 1) return Fail(kModuleStatusBadPayload);
            if (p[0] == 0x00) {
                // With the fault the switch is still answered as accepted but the programmer keeps
                // running; the host can notice it because 0x30 goes on returning the programmer's
                // version.
                if (!Hit(SimFaultKind::StuckInIap)) {
                    program_ = SimProgram::Application;
                    testMode_ = false;
                    resetFlag_ = true;
                    iap_.Reset();
                    ResetSensorLocked();
                    ReenumerateAfterAnswer();
                }
                return Ok();
            }
            // Already in the programmer: a transfer in progress is kept and the device does not
            // enumerate again.
            if (p[0] == 0x01) return Ok();
            if (p[0] == 0x02) return Silent();
            return Fail(kModuleStatusBadPayload);
        case 0x33: {
            std::vector<std::uint8_t> image;
            bool complete = false;
            const std::uint8_t status = iap_.Take(p, &image, &complete);
            // Installed before the answer is built, so an accepted last block means that the new
            // image is in place.
            if (complete) InstallLocked(image);
            return status == kModuleStatusOk ? Ok() : Fail(status);
        }
        case 0x39:
            // The programmer is where the station provisions the security data.
            if (p.size() != 544) return Fail(kModuleStatusBadPayload);
            signature_ = p;
            return Ok();
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC3:
        case 0xC4:
        case 0xC5:
            return HandleSecurity(r);
        default:
            return Fail(kModuleStatusWrongMode);
    }
}

// One payload byte selects the item. Numeric items come first in a 5-byte answer padded with
// zeros; finger presence takes 2 bytes and the unique id its own length.
SimResponder::Reply SimModule::HandleInfo(const SimRequest& r) {
    const std::vector<std::uint8_t>& p = r.payload;
    if (p.size() != 1) return Fail(kModuleStatusBadPayload);
    const SimModuleIdentity& id = identity_;
    switch (p[0]) {
        case 0x02:
            return Ok({static_cast<std::uint8_t>(FingerPresentLocked() ? 1 : 0), 0x00});
        case 0x03:
            return Ok({id.width, 0, 0, 0, 0});
        case 0x04:
            return Ok({id.height, 0, 0, 0, 0});
        case 0x05:
            return Ok({static_cast<std::uint8_t>(id.chipId & 0xFF), static_cast<std::uint8_t>(id.chipId >> 8),
                       0, 0, 0});
        case 0x06:
            // The fault shows as an accepted answer without data, not as a failure status.
            return Ok(Hit(SimFaultKind::MissingUniqueId) ? std::vector<std::uint8_t>{} : id.uniqueId);
        case 0x08:
            return Ok({id.dac, 0, 0, 0, 0});
        case 0x09:
            // High byte first, the reverse of the chip id above: 0x1234 goes out as 12 34, while
            // chip id 0x6113 goes out as 13 61.
            return Ok({static_cast<std::uint8_t>(id.info9 >> 8), static_cast<std::uint8_t>(id.info9 & 0xFF),
                       0, 0, 0});
        case 0x0A:
            return Ok({id.foundry, id.foundryLot, 0, 0, 0});
        default:
            return Fail(kModuleStatusUnknown);
    }
}

// The first payload byte selects the test command, and each command insists on its exact payload
// length before it changes anything.
SimResponder::Reply SimModule::HandleTest(const SimRequest& r) {
    const std::vector<std::uint8_t>& p = r.payload;
    if (p.empty()) return Fail(kModuleStatusBadPayload);
    const std::size_t n = p.size();
    switch (p[0]) {
        case 'u':
            if (n != 2) return Fail(kModuleStatusBadPayload);
            // 0x01 enters test mode, 0x00 leaves it together with finger-detect mode, and 0x02
            // only asks for the current state.
            if (p[1] == 0x01)
                testMode_ = true;
            else if (p[1] == 0x00)
                testMode_ = false, fdtMode_ = false;
            else if (p[1] == 0x02)
                return Ok({static_cast<std::uint8_t>(testMode_ ? 1 : 0), 0x00});
            else
                return Fail(kModuleStatusBadPayload);
            return Ok();
        case 'q':
            if (n != 2 || (p[1] != 0x01 && p[1] != 0x02)) return Fail(kModuleStatusBadPayload);
            fdtMode_ = p[1] == 0x02;
            return Ok();
        case 'x':
            if (n != 1) return Fail(kModuleStatusBadPayload);
            fdtMode_ = false;
            return Ok();
        case 'r':
            if (n != 1) return Fail(kModuleStatusBadPayload);
            ResetSensorLocked();
            return Ok();
        case 't':
            if (n != 1) return Fail(kModuleStatusBadPayload);
            ResetSensorLocked();
            // This is what sets 't' apart from 'r': only 't' ends the state in which 's' answers
            // 11.
            wantsAppReset_ = false;
            return Ok();
        case 's': {
            if (n != 1) return Fail(kModuleStatusBadPayload);
            std::uint8_t status = 0;
            // The order is a priority: a wanted reset hides the finger, and a finger hides a
            // pending interrupt. A hidden interrupt stays pending, since only the branch that
            // reports it clears it.
            if (wantsAppReset_) {
                status = 11;  // the sensor cannot tell a finger until its application is reset
            } else if (FingerPresentLocked()) {
                status = behaviour_.fingerEventStatus;
            } else if (intPending_) {
                status = behaviour_.intEventStatus;
                intPending_ = false;
            }
            return Ok({status, 0x00});
        }
        case 'y':
            if (n != 1) return Fail(kModuleStatusBadPayload);
            return Ok({identity_.queryY, 0x00});
        case 'p':
            if (n != 5) return Fail(kModuleStatusBadPayload);
            // The second byte is the complement of the first (0x08 ^ 0xFF = 0xF7, 0x09 ^ 0xFF =
            // 0xF6). A read must carry the value byte too, though it is ignored.
            if (p[1] == 0x08 && p[2] == 0xF7) return Ok({registers_[p[3]], 0x00});
            if (p[1] == 0x09 && p[2] == 0xF6) {
                registers_[p[3]] = p[4];
                return Ok();
            }
            return Fail(kModuleStatusBadPayload);
        case 'w':
            if (n != 2) return Fail(kModuleStatusBadPayload);
            // Each frame read gets the next number from rawReads_. RawDesc takes lock_ a second
            // time here, which works because the mutex is recursive.
            return Ok(SimSnrFrameBytes(RawDesc(), snr_, p[1], rawReads_++, FingerPresentLocked()));
        case 'v':
            if (n != 1) return Fail(kModuleStatusBadPayload);
            // Always 16 bits a pixel, whereas 0x81 depends on the chip id.
            return Ok(
                Le16(SimModuleImage16(identity_.width, identity_.height, image_, FingerPresentLocked())));
        case 0x80:
            if (n == 3 && p[1] == 0x00) {
                // Holds until the next sensor reset, which puts back the identity's DAC.
                fdtDac_ = p[2];
                return Ok();
            }
            if (n == 2 && p[1] == 0x01) return Ok({fdtDac_, 0, 0});  // the finger-detect state: its DAC first
            if (n == 2 && p[1] == 0x02) {
                const int finger = FingerPresentLocked() ? behaviour_.fdtFingerDelta : 0;
                // The response per DAC step depends on the wafer's foundry.
                const int perDac = identity_.foundry == 2   ? behaviour_.fdtPerDac * 3 / 4
                                   : identity_.foundry == 3 ? behaviour_.fdtPerDac * 5 / 4
                                                            : behaviour_.fdtPerDac;
                // The foundry scaling above drops fractions: a response of 10 per step becomes 7
                // for foundry 2 and 12 for foundry 3.
                std::vector<std::uint16_t> values(5);
                for (int i = 0; i < 5; ++i) {
                    // Channels count from 1 in the behaviour; the stuck one keeps answering for
                    // the identity's DAC, whatever the host has set.
                    const int dac = behaviour_.fdtStuckChannel == i + 1 ? identity_.fdtDac : fdtDac_;
                    // Base 1000, 10 per step and DAC 20 without a finger give 1200, 1201, 1202,
                    // 1203 and 1204. The cap stops a large sum from wrapping in 16 bits.
                    values[i] = static_cast<std::uint16_t>(
                        std::min(0xFFFF, behaviour_.fdtBase + perDac * dac + finger + i));
                }
                return Ok(Le16(values));
            }
            return Fail(kModuleStatusBadPayload);
        case 0x82:
            if (n != 5) return Fail(kModuleStatusBadPayload);
            return Ok(SimBtgImage(BtgDesc()));
        default:
            return Fail(kModuleStatusUnknown);
    }
}

SimResponder::Reply SimModule::HandlePins(const SimRequest& r) {
    const std::vector<std::uint8_t>& p = r.payload;
    if (p.size() != 3) return Fail(kModuleStatusBadPayload);
    // Taken while lock_ is already held, so a thread that holds the lines' lock must not call into
    // the module, or the two can deadlock.
    std::lock_guard<std::mutex> g(lines_->lock);
    if (p[0] == 0x01) {
        if (p[1] != 1) return Fail(kModuleStatusBadPayload);  // the module drives EC_CONTROL only
        // Any non-zero byte means high. The driven level is stored as sent; line faults act only
        // in SimReadLine, so a write to a stuck line is accepted and reads back unchanged.
        lines_->ecControl = p[2] ? 1 : 0;
        return Ok();
    }
    if (p[0] == 0x02) {
        const std::uint8_t level = SimReadLine(*lines_, p[1]);
        if (level == 0xFF || p[1] == 4) return Fail(kModuleStatusBadPayload);
        return Ok({level, 0x00});
    }
    return Fail(kModuleStatusBadPayload);
}

// Serves both programs. The host uploads certificate (0xC2), key signature (0xC3) and signature
// (0x39) in any order, has them checked with 0xC4, and can then ask for the verdict with 0xC5.
SimResponder::Reply SimModule::HandleSecurity(const SimRequest& r) {
    const std::vector<std::uint8_t>& p = r.payload;
    switch (r.command) {
        case 0xC0:
            return Ok({behaviour_.securityState, 0x00});
        case 0xC1:
            return Ok(PublicKeyLocked());
        case 0xC2:
        case 0xC3:
            if (p.empty()) return Fail(kModuleStatusBadPayload);
            (r.command == 0xC2 ? certificate_ : keySignature_) = p;
            // A new part voids the earlier verdict, so 0xC5 fails until 0xC4 has passed again.
            verifyDataBuilt_ = false;
            return Ok();
        case 0xC4:
            // A missing certificate or key signature answers wrong mode; parts that are present
            // but do not match answer refused. A missing 0x39 signature also ends as refused,
            // through the size check in SecurityDataValidLocked.
            if (certificate_.empty() || keySignature_.empty()) return Fail(kModuleStatusWrongMode);
            verifyDataBuilt_ = SecurityDataValidLocked();
            return verifyDataBuilt_ ? Ok() : Fail(kModuleStatusRefused);
        case 0xC5:
            return verifyDataBuilt_ ? Ok() : Fail(kModuleStatusWrongMode);
        default:
            return Fail(kModuleStatusUnknown);
    }
}

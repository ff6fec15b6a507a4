// The Siu board's firmware: see siu_board.h. Lock order: the board's own lock,
// then the lines' lock or the module's lock, never both at once.
#include "hardware/sim/siu_board.h"

#include <algorithm>

#include "platform/clock.h"

// Answers three commands from state held elsewhere: the version string is the board's own, while
// current, voltage and line levels are worked out on request from the shared module and lines. A
// request enters through Handle, which picks the branch by command byte and refuses a malformed
// payload before touching a line.
SimSiuBoard::SimSiuBoard(const SimSiuProfile& profile, std::shared_ptr<SimLines> lines,
                         std::shared_ptr<SimModule> module)
    : version_(profile.version),
      lines_(lines ? std::move(lines) : std::make_shared<SimLines>()),
      module_(std::move(module)) {}

std::string SimSiuBoard::Version() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return version_;
}

void SimSiuBoard::SetVersion(const std::string& version) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    version_ = version;
}

std::uint16_t SimSiuBoard::CurrentRaw() const {
    if (!module_) return 0;
    const SimModuleSupply s = module_->Supply();
    if (!module_->Asleep()) return s.workCurrentRaw;
    const long long since = (PlatClockNowNs() - module_->AsleepSinceNs()) / 1000000;
    // The zero test also guards the division below.
    if (s.sleepSettleMs == 0 || since >= static_cast<long long>(s.sleepSettleMs)) return s.sleepCurrentRaw;
    // Linear interpolation in signed arithmetic: from 1000 to 200 over 100 ms, 25 ms gives a drop
    // of 200 and a reading of 800. A sleep current above the working one gives a negative drop, so
    // the reading rises.
    const long long drop =
        (static_cast<long long>(s.workCurrentRaw) - s.sleepCurrentRaw) * since / s.sleepSettleMs;
    return static_cast<std::uint16_t>(s.workCurrentRaw - drop);
}

std::uint16_t SimSiuBoard::VoltageRaw() const {
    if (!module_) return 0;
    const SimModuleSupply s = module_->Supply();
    return module_->Asleep() ? s.sleepVoltageRaw : s.voltageRaw;
}

SimResponder::Reply SimSiuBoard::Handle(const SimRequest& r) {
    const std::vector<std::uint8_t>& p = r.payload;
    switch (r.command) {
        case 0x30: {
            if (!p.empty()) return Fail(kModuleStatusBadPayload);
            std::vector<std::uint8_t> data(50, 0);
            // A shorter version is padded with zeros to 50 bytes; a longer one is cut there,
            // leaving no terminator.
            std::copy_n(version_.begin(), std::min<std::size_t>(version_.size(), 50), data.begin());
            return Ok(data);
        }
        case 0x3D: {
            if (p.size() != 1 || (p[0] != 0x01 && p[0] != 0x02)) return Fail(kModuleStatusBadPayload);
            const std::uint16_t raw = p[0] == 0x01 ? CurrentRaw() : VoltageRaw();
            // High byte first: raw 1000 (0x03E8) goes out as 03 E8.
            return Ok({static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)});
        }
        case 0x37: {
            if (p.size() != 3) return Fail(kModuleStatusBadPayload);
            if (p[0] == 0x02) {
                // A finger or the rubber head on a sensor that sits on the PowerKey presses it.
                const bool headOnKey =
                    p[1] == 5 && module_ && module_->Behaviour().sensorOnPowerKey && module_->FingerPresent();
                // Taken only after the module was asked about the finger, which keeps the two
                // locks apart.
                std::lock_guard<std::mutex> g(lines_->lock);
                std::uint8_t level = SimReadLine(*lines_, p[1]);
                if (level == 0xFF || p[1] == 4) return Fail(kModuleStatusBadPayload);
                // Level 0 is the pressed key, so a finger overrides whatever the line reads.
                if (p[1] == 5 && headOnKey) level = 0;
                return Ok({level, 0x00});
            }
            if (p[0] != 0x01 || (p[1] != 2 && p[1] != 3)) return Fail(kModuleStatusBadPayload);
            const std::uint8_t level = p[2] ? 1 : 0;
            bool pulse = false;
            {
                std::lock_guard<std::mutex> g(lines_->lock);
                if (p[1] == 2) {
                    lines_->ecState = level;
                } else {
                    // The controller restarts when RST is released (a stuck line never moves).
                    const std::uint8_t before = SimReadLine(*lines_, 3);
                    // Both levels come from SimReadLine, not the stored value, so only a visible
                    // change from 0 to 1 counts; writing 1 twice restarts nothing.
                    lines_->rst = level;
                    pulse = before == 0 && SimReadLine(*lines_, 3) == 1;
                }
            }
            // Runs after the block above has released the lines' lock.
            if (pulse && module_) module_->ResetController();
            return Ok();
        }
        default:
            return Fail(kModuleStatusUnknown);
    }
}

// The simulated sensor (see sim_sensor.h). Each transfer is decoded from its
// first two bytes (opcode and complement) and answered in the same buffer at
// the offsets the library reads; image chunks are served from the frame
// queue at a cursor that the chunk addresses must follow.
#include "hardware/sim/sensor/sim_sensor.h"

#include <algorithm>
#include <cstring>

#include "hardware/sim/fingers/fingers.h"

namespace {

// Plays the sensor behind the library's plain callback functions, which reach the object through
// this pointer. WriteRead and Write log each transfer, check its framing and pass it on by opcode
// to register, command or image handling; image data comes from the frame queue by way of
// ServeImage. Protocol mistakes are collected as violations and mostly do not stop the transfer,
// so a test has to inspect the list. The host-side callbacks take their images, results and base
// data from separate queues and leave their names in one event log, which shows their order.
SimSensor* g_current = nullptr;

constexpr uint16_t kImageAreaBytes = 0x3400;  // IC 1/7: byte address
constexpr uint16_t kImageAreaWords = 0x9A00;  // IC 2/3: word address
// A four-byte word write here loads a command, which waits until register 0xA4 is written with 1;
// a word read returns the answer of the last finger query.
constexpr uint16_t kMailbox = 0x85C0;
constexpr uint16_t kReady = 0x8510;
constexpr uint16_t kFinger = 0x850E;

std::string Hex(uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    // The loop runs at least once, so 0 gives "0x0". Digits go in at the front, lowest first: 0x3C
    // inserts C, then 3.
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return "0x" + s;
}

}  // namespace

// The new sensor takes over the callbacks and remembers the one before it. Lifetimes must nest: an
// inner sensor has to be destroyed before the outer one that previous_ points to.
SimSensor::SimSensor(const SimSensorDesc& desc) : desc_(desc), previous_(g_current) { g_current = this; }

SimSensor::~SimSensor() {
    if (g_current == this) g_current = previous_;
}

SimSensor* SimSensor::Current() { return g_current; }

void SimSensor::QueueFrame(std::vector<uint8_t> bytes) { frames_.push_back(std::move(bytes)); }

// The cursor must go back with the queue. Otherwise the first chunk of the next frame would look
// like a restart after an aborted frame and could discard a queued frame.
void SimSensor::ClearFrames() {
    frames_.clear();
    cursor_ = 0;
}

void SimSensor::SetBase(std::vector<uint8_t> image, std::vector<uint8_t> params) {
    baseImage_ = std::move(image);
    baseParams_ = std::move(params);
}

// Overrides the length ReadBase reports without changing the bytes it copies. The separate flag
// lets 0 be a valid override.
void SimSensor::SetBaseLength(uint16_t length) {
    baseLengthSet_ = true;
    baseLength_ = length;
}

void SimSensor::QueueHostImage(std::vector<uint8_t> image) { hostImages_.push_back(std::move(image)); }

void SimSensor::SetHostImageResults(std::vector<int32_t> results) {
    hostResults_.assign(results.begin(), results.end());
}

// Each query takes one entry of the script; once it is used up, every further query answers
// busyAfter.
void SimSensor::ScriptBusy(std::vector<bool> busy, bool busyAfter) {
    busy_.assign(busy.begin(), busy.end());
    busyAfter_ = busyAfter;
}

uint16_t SimSensor::Register16(uint16_t addr) const {
    auto it = regs16_.find(addr);
    return it == regs16_.end() ? 0 : it->second;
}

uint8_t SimSensor::CommandValue(uint8_t cmd) const {
    auto it = commands_.find(cmd);
    return it == commands_.end() ? 0 : it->second;
}

// Clears only the records. Registers, command values, queued frames, the cursor and the counters
// of busy queries and completed frames stay as they are.
void SimSensor::ClearLog() {
    transfers_.clear();
    violations_.clear();
    events_.clear();
    commandLog_.clear();
}

void SimSensor::Violation(std::string text) { violations_.push_back(std::move(text)); }

// The busy callback and reads of the ready register both come through here, so they draw on the
// same script and the same count.
bool SimSensor::NextBusy() {
    ++busyQueries_;
    if (busy_.empty()) return busyAfter_;
    const bool b = busy_.front();
    busy_.pop_front();
    return b;
}

// Copies n bytes of the current frame from offset into payload (zeros past
// its end) and moves the cursor; a completed frame makes the next one current.
void SimSensor::ServeImage(uint32_t offset, uint8_t* payload, uint32_t n) {
    // Restarting at 0 gives up the unfinished frame and moves to the next one. The last frame in
    // the queue is kept and served again from its start.
    if (offset == 0 && cursor_ != 0) {  // a new frame after an aborted one
        if (frames_.size() > 1) frames_.pop_front();
        cursor_ = 0;
    }
    // The chunk is still served from the requested offset, and the cursor follows it, so one
    // misplaced chunk does not make the following ones count as wrong too.
    if (offset != cursor_) {
        Violation("image chunk at byte " + std::to_string(offset) + ", expected " + std::to_string(cursor_));
    }
    static const std::vector<uint8_t> kEmpty;
    const std::vector<uint8_t>& frame = frames_.empty() ? kEmpty : frames_.front();
    if (offset + n > frame.size()) {
        Violation("image read past the frame: " + std::to_string(offset + n) + " of " +
                  std::to_string(frame.size()));
    }
    for (uint32_t k = 0; k < n; ++k) {
        payload[k] = offset + k < frame.size() ? frame[offset + k] : 0;
    }
    cursor_ = offset + n;
    // A 10240-byte frame read in chunks of 4096 moves the cursor to 4096, 8192 and 10240, where it
    // counts as complete. The pop comes last because `frame` refers to the front of the queue; the
    // final frame stays and repeats for later reads.
    if (cursor_ >= frame.size()) {
        ++framesCompleted_;
        cursor_ = 0;
        if (frames_.size() > 1) frames_.pop_front();
    }
}

// Reached by a direct 0x11 write or through the mailbox trigger. Every command is logged, but a
// finger query only prepares the mailbox answer and stores no command value.
void SimSensor::RunCommand(uint8_t op, uint8_t cmd, uint8_t value) {
    commandLog_.emplace_back(cmd, value);
    const bool mailboxIc = desc_.icType == 2 || desc_.icType == 3;
    if (op == 0x11 && cmd == 0x1D) {  // finger state query through the mailbox
        mailboxAnswer_ = FingerReply();
        return;
    }
    commands_[cmd] = value;
    if (!mailboxIc) return;
    // On IC 2 and 3 these commands also show up in 16-bit registers, so a later word read sees
    // their value. Command 0x40 fills the high byte: 0x12 is stored as 0x1200.
    switch (cmd) {
        case 0x01:
            regs16_[0x8500] = value;
            break;
        case 0x1F:
            regs16_[0x850F] = value;
            break;
        case 0x40:
            regs16_[0x8520] = static_cast<uint16_t>(value << 8);
            break;
        default:
            break;
    }
}

// 04 FB: the image area or a register.
void SimSensor::WordRead(uint8_t* b, uint32_t len) {
    if (len < 6) {
        Violation("word read of " + std::to_string(len) + " bytes");
        return;
    }
    const uint16_t addr = static_cast<uint16_t>(b[2] << 8 | b[3]);
    const uint32_t field = static_cast<uint32_t>(b[4] << 8 | b[5]);
    const bool direct = desc_.icType == 1 || desc_.icType == 7;
    // The data of IC 1 and 7 starts two bytes later, because a check word occupies bytes 6 and 7.
    const uint32_t header = direct ? 8 : 6;
    const bool image = direct ? (addr >= kImageAreaBytes && addr < kMailbox - 0x100)
                              : (addr >= kImageAreaWords && addr < kImageAreaWords + 0x6000);
    if (image && addr != kMailbox) {
        if (field + header != len) {
            Violation("image read of length field " + std::to_string(field) + " in a transfer of " +
                      std::to_string(len));
        }
        // Word addresses count two bytes each: 0x9A80 is 0x80 words into the area, thus byte 256
        // of the frame.
        const uint32_t offset = direct ? static_cast<uint32_t>(addr - kImageAreaBytes)
                                       : static_cast<uint32_t>(addr - kImageAreaWords) * 2;
        const uint32_t n = len > header ? len - header : 0;
        // The chunk number restarts at offset 0, so wrongCheckChunk_ picks a chunk by its place
        // within the frame; a negative value picks none.
        chunkOfFrame_ = offset == 0 ? 0 : chunkOfFrame_ + 1;
        const bool wrong = wrongCheckChunk_ >= 0 && chunkOfFrame_ == static_cast<uint32_t>(wrongCheckChunk_);
        ServeImage(offset, b + header, n);
        if (direct && len >= 8) {
            // Check word of every chunk, from the length the library asked for.
            const uint8_t hi = static_cast<uint8_t>((field >> 8) ^ 0xCF);
            // The low byte is chained to the correct high byte, even when the high byte is then
            // sent inverted. A length field of 0x1008 gives 0xDF and 0xD7.
            const uint8_t lo = static_cast<uint8_t>((field & 0xFF) ^ hi);
            b[6] = wrong && !wrongCheckLow_ ? static_cast<uint8_t>(hi ^ 0xFF) : hi;
            b[7] = wrong && wrongCheckLow_ ? static_cast<uint8_t>(lo ^ 0xFF) : lo;
        }
        return;
    }
    // Request and answer share the buffer, so address and length must be decoded before this
    // clears them.
    std::memset(b + 2, 0, len - 2);
    if (addr == kMailbox) {
        b[6] = mailboxAnswer_;
        return;
    }
    if (len < 8) {
        Violation("register read of " + std::to_string(len) + " bytes at " + Hex(addr));
        return;
    }
    uint16_t value = 0;
    if (addr == kReady) {
        // Only the low byte tells the states apart: 0x5A for ready, 0x00 for busy. Each read uses
        // up one step of the busy script.
        value = NextBusy() ? 0xA500 : 0xA55A;
    } else if (addr == kFinger) {
        value = fingerPresent_ ? 1 : 0;
    } else {
        value = Register16(addr);
    }
    b[6] = static_cast<uint8_t>(value >> 8);
    b[7] = static_cast<uint8_t>(value);
}

// 06 F9: a chunk of the image at the fixed image address.
void SimSensor::ImageRead(uint8_t* b, uint32_t len) {
    if (len < 6) {
        Violation("image read of " + std::to_string(len) + " bytes");
        return;
    }
    const uint16_t addr = static_cast<uint16_t>(b[2] << 8 | b[3]);
    // The field holds the word count less one: 0x07FF asks for 2048 words, which makes a transfer
    // of 4102 bytes.
    const uint32_t words = static_cast<uint32_t>(b[4] << 8 | b[5]) + 1;
    if (addr != desc_.imageAddress)
        Violation("image address " + Hex(addr) + ", expected " + Hex(desc_.imageAddress));
    if (words * 2 + 6 != len) {
        Violation("word count " + std::to_string(words) + " in a transfer of " + std::to_string(len));
    }
    // The address is fixed, so the position comes from the cursor alone. Chunks therefore cannot
    // arrive out of order here, and a read begun after an aborted frame continues it unless
    // ClearFrames ran.
    ServeImage(cursor_, b + 6, len - 6);
}

// 10 EF c arg: the answer in reply byte 4 (the calibration block in 4..13).
void SimSensor::ControllerRead(uint8_t* b, uint32_t len) {
    // The command byte lies in the part that is cleared next, so it is saved first.
    const uint8_t cmd = b[2];
    std::memset(b + 2, 0, len - 2);
    if (len < 5) {
        Violation("controller read of " + std::to_string(len) + " bytes");
        return;
    }
    // Only the full 14-byte form returns the block; a calibration shorter than ten bytes leaves
    // the rest zero.
    if (cmd == 0x03 && len == 14) {
        for (uint32_t k = 0; k < 10 && k < calibration_.size(); ++k) b[4 + k] = calibration_[k];
        return;
    }
    uint8_t v = 0;
    switch (cmd) {
        case 0x1D:
            v = FingerReply();
            break;
        case 0x3D:
            v = wakeState_;
            break;
        default:
            // Other commands read back the value last sent with them, or 0 if they were never
            // sent.
            v = CommandValue(cmd);
            break;
    }
    b[4] = v;
}

int32_t SimSensor::WriteRead(uint8_t* tx, uint8_t* rx, uint32_t len) {
    if (tx != rx) Violation("transmit and receive buffers differ");
    // The request is copied before the handlers overwrite it with the answer. Answers go into tx,
    // so the caller must pass the same buffer as rx to see them.
    transfers_.push_back({true, std::vector<uint8_t>(tx, tx + len)});
    if (desc_.maxTransfer != 0 && len > desc_.maxTransfer) {
        Violation("transfer of " + std::to_string(len) + " bytes, limit " +
                  std::to_string(desc_.maxTransfer));
    }
    // Opcode and complement add up to 0xFF, as in 04 FB. The handlers rely on this check for their
    // first two bytes.
    if (len < 2 || tx[1] != static_cast<uint8_t>(0xFF - tx[0])) {
        Violation("frame without its complement");
        return 0;
    }
    switch (tx[0]) {
        case 0x04:
            WordRead(tx, len);
            break;
        case 0x06:
            ImageRead(tx, len);
            break;
        case 0x10:
            ControllerRead(tx, len);
            break;
        case 0x08:
            if (len >= 4) {
                const uint8_t addr = tx[2];
                std::memset(tx + 2, 0, len - 2);
                // The register value is the last byte of the transfer, whatever its length.
                tx[len - 1] = regs8_[addr];
            }
            break;
        default:
            Violation("write-read of opcode " + Hex(tx[0]));
            break;
    }
    return 0;
}

int32_t SimSensor::Write(const uint8_t* buf, uint32_t len) {
    transfers_.push_back({false, std::vector<uint8_t>(buf, buf + len)});
    // Opcode 0x70 carries no complement, so it is accepted before the framing check.
    if (len >= 1 && buf[0] == 0x70) return writeResult_;
    if (len < 4 || buf[1] != static_cast<uint8_t>(0xFF - buf[0])) {
        Violation("frame without its complement");
        return writeResult_;
    }
    switch (buf[0]) {
        case 0x09:
            regs8_[buf[2]] = buf[3];
            // Writing 1 to register 0xA4 runs the command loaded earlier, so the mailbox write
            // must come first. Its four bytes are opcode, complement, command and value.
            if (buf[2] == 0xA4 && buf[3] == 0x01) RunCommand(mailbox_[0], mailbox_[2], mailbox_[3]);
            break;
        case 0x05: {
            const uint16_t addr = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
            const uint32_t field = static_cast<uint32_t>(buf[4] << 8 | buf[5]);
            if (len != field + 6) Violation("word write length field " + std::to_string(field));
            // Four bytes to the mailbox load a command; two bytes to an address set that 16-bit
            // register, high byte first. Other lengths store nothing.
            if (addr == kMailbox && field == 4 && len >= 10) {
                std::memcpy(mailbox_, buf + 6, 4);
                if (mailbox_[1] != static_cast<uint8_t>(0xFF - mailbox_[0]))
                    Violation("mailbox without complement");
            } else if (field == 2 && len >= 8) {
                regs16_[addr] = static_cast<uint16_t>(buf[6] << 8 | buf[7]);
            }
            break;
        }
        case 0x11:
            RunCommand(0x11, buf[2], buf[3]);
            break;
        default:
            Violation("write of opcode " + Hex(buf[0]));
            break;
    }
    return writeResult_;
}

// Results are used up one per call and then read as 0. A negative result leaves the buffer and the
// image queue untouched, so the next good call gets that image. The buffer must hold the whole
// queued image; the last image repeats.
int32_t SimSensor::ReadImage(uint8_t* image, uint32_t index) {
    events_.push_back("read " + std::to_string(index));
    int32_t rc = 0;
    if (!hostResults_.empty()) {
        rc = hostResults_.front();
        hostResults_.pop_front();
    }
    if (rc < 0 || hostImages_.empty()) return rc;
    const std::vector<uint8_t>& img = hostImages_.front();
    std::memcpy(image, img.data(), img.size());
    if (hostImages_.size() > 1) hostImages_.pop_front();
    return rc;
}

// Only the simulated time moves on; nothing sleeps, so long waits cost a test no real time.
int32_t SimSensor::Delay(uint32_t ms) {
    nowMs_ += ms;
    return 0;
}

int32_t SimSensor::Busy() { return NextBusy() ? 1 : 0; }

int32_t SimSensor::Hook(const char* name) {
    events_.emplace_back(name);
    return 0;
}

int32_t SimSensor::ReadBase(uint8_t* buf, uint16_t* len) {
    events_.emplace_back("base");
    // The host's buffer is the library's 25600-byte frame buffer.
    constexpr size_t kRoom = 25600;
    size_t k = 0;
    for (; k < baseImage_.size() && k < kRoom; ++k) buf[k] = baseImage_[k];
    // The parameters follow the image directly: after a 10240-byte image they start at byte 10240.
    // The reported length covers the image alone unless SetBaseLength replaced it, and whatever
    // exceeds the buffer is cut off.
    for (size_t p = 0; p < baseParams_.size() && k + p < kRoom; ++p) buf[k + p] = baseParams_[p];
    *len = baseLengthSet_ ? baseLength_ : static_cast<uint16_t>(baseImage_.size());
    return 0;
}

// ---- the callbacks ----

int32_t SimSensorWriteRead(uint8_t* tx, uint8_t* rx, uint32_t len) {
    // Like the other callbacks, this returns -1 while no sensor exists.
    return g_current ? g_current->WriteRead(tx, rx, len) : -1;
}
int32_t SimSensorWrite(const uint8_t* buf, uint32_t len) {
    return g_current ? g_current->Write(buf, len) : -1;
}
int32_t SimSensorReadImage(uint8_t* image, uint32_t index) {
    return g_current ? g_current->ReadImage(image, index) : -1;
}
int32_t SimSensorDelay(uint32_t ms) { return g_current ? g_current->Delay(ms) : -1; }
int32_t SimSensorBusy(void) { return g_current ? g_current->Busy() : -1; }
int32_t SimSensorPrepare(void) { return g_current ? g_current->Hook("prepare") : -1; }
int32_t SimSensorStart(void) { return g_current ? g_current->Hook("start") : -1; }
int32_t SimSensorEnd(void) { return g_current ? g_current->Hook("end") : -1; }
int32_t SimSensorReadBase(uint8_t* buf, uint16_t* len) {
    return g_current ? g_current->ReadBase(buf, len) : -1;
}
int32_t SimSensorTime(void) { return g_current ? g_current->Time() : -1; }

// Sends the high byte first: 0x1234 becomes 12 34.
std::vector<uint8_t> SimSensorBigEndian(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    for (size_t k = 0; k < samples.size(); ++k) {
        out[2 * k] = static_cast<uint8_t>(samples[k] >> 8);
        out[2 * k + 1] = static_cast<uint8_t>(samples[k]);
    }
    return out;
}

std::vector<uint8_t> SimSensorLittleEndian(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    for (size_t k = 0; k < samples.size(); ++k) {
        // The cast keeps the low byte, which goes first here: 0x1234 becomes 34 12.
        out[2 * k] = static_cast<uint8_t>(samples[k]);
        out[2 * k + 1] = static_cast<uint8_t>(samples[k] >> 8);
    }
    return out;
}

std::vector<std::vector<uint16_t>> SimSensorSlideFrames(int finger, int rows, int cols, int frames,
                                                        std::vector<uint16_t>* base) {
    fingers::SlideDesc slide;
    slide.rows = rows;
    slide.cols = cols;
    slide.frames = frames;
    const std::vector<fingers::GreyImage> run = fingers::SlideSequence(finger, 0, slide);
    std::vector<std::vector<uint16_t>> out;
    for (size_t k = 0; k < run.size(); ++k) {
        fingers::RawDesc raw;
        raw.read = static_cast<uint32_t>(k);  // each frame its own read noise
        fingers::RawFrame f = fingers::RawFromImage(run[k], raw);
        // Only the base belonging to the first frame is handed out; callers that do not need it
        // pass null.
        if (base != nullptr && k == 0) *base = f.base;
        out.push_back(std::move(f.frame));
    }
    return out;
}

// The simulated sensor behind the sensor library's host callbacks: a chip
// and its small controller that decode the controller frames the library
// writes and answer in place, as a full-duplex SPI transfer does.
//
// It decodes register reads and writes (08 F7, 09 F6, 04 FB, 05 FA), the
// mailbox of IC types 2 and 3 (word register 0x85C0 and the trigger at 8-bit
// register 0xA4), the direct controller commands of IC types 1 and 7 (10 EF,
// 11 EE, 70), the calibration read, and the image reads: 04 FB chunks at the
// image area (byte address 0x3400 for IC 1/7, word address 0x9A00 for IC
// 2/3, with the check word on every chunk of IC 1/7, of which one chosen
// chunk can be wrong) and 06 F9 chunks at a fixed image address. Frames
// come from a queue of byte images served in
// order (the last one repeats); base images with their parameter bytes, the
// host's own image read, the hooks, a scripted busy state, finger presence
// and a simulated clock (the delay callback advances it) complete it. A raw
// finger reply byte (SetFingerReply) replaces the 0 / 1 of finger presence
// in the controller's answer to command 0x1D (reply byte 4 of 10 EF 1D on
// IC 1/7, the mailbox answer on IC 2/3), to show replies that are neither.
//
// Callers: tests of the sensor library register the Sim* functions below as
// its callbacks (leaving out one to show a missing callback). Exactly one
// SimSensor is current at a time (the last constructed); the functions route
// to it. Standard library only: it shares no code with the library.
//
// What always holds: every transfer is logged with its request bytes; every
// frame that breaks the protocol (wrong complement, a length field that does
// not match the transfer, a chunk that is not where the previous one ended,
// a word count that does not match the transfer, a wrong image address, a
// transfer longer than the declared maximum) adds a line to Violations() and
// is answered with zeros, never read out of bounds.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct SimSensorDesc {
    uint8_t icType = 2;
    uint16_t imageAddress = 0x9A05;  // of the 06 F9 reads (0x9905 for the QV6104 reads)
    uint32_t maxTransfer = 0;        // longest allowed transfer in bytes; 0: no limit
};

struct SimSensorTransfer {
    bool duplex = false;  // write-read (true) or write
    std::vector<uint8_t> request;
};

class SimSensor {
  public:
    explicit SimSensor(const SimSensorDesc& desc = SimSensorDesc{});
    ~SimSensor();
    SimSensor(const SimSensor&) = delete;
    SimSensor& operator=(const SimSensor&) = delete;

    static SimSensor* Current();
    // A new description (IC type, image address, transfer limit); the state stays.
    void Reconfigure(const SimSensorDesc& desc) { desc_ = desc; }
    const SimSensorDesc& Desc() const { return desc_; }

    // ---- what it serves ----
    // Frames for the image reads, served in order; the last one repeats.
    void QueueFrame(std::vector<uint8_t> bytes);
    void ClearFrames();
    // The base image (bytes as the host delivers them) and the parameter bytes
    // that follow it; the reported length is the image's unless overridden.
    void SetBase(std::vector<uint8_t> image, std::vector<uint8_t> params);
    void SetBaseLength(uint16_t length);  // report this length instead (a wrong base length)
    // The host's own image read: images in order (the last repeats) and results.
    void QueueHostImage(std::vector<uint8_t> image);
    void SetHostImageResults(std::vector<int32_t> results);  // per call; then 0
    // Busy answers of the busy query, one per query; then `busyAfter` for every later one.
    void ScriptBusy(std::vector<bool> busy, bool busyAfter = false);
    void SetFingerPresent(bool present) { fingerPresent_ = present; }
    // Answer command 0x1D with this byte instead of the finger presence; -1 ends it.
    void SetFingerReply(int reply) { fingerReply_ = reply; }
    void SetWakeState(uint8_t state) { wakeState_ = state; }
    void SetCalibration(std::vector<uint8_t> block) { calibration_ = std::move(block); }
    void SetWrongCheckWord(bool wrong) { SetWrongCheckWordAt(wrong ? 0 : -1); }
    // A wrong check word on this chunk of every frame instead (0 the first;
    // -1 none), in its high byte or, with `lowByte`, in its low byte.
    void SetWrongCheckWordAt(int chunk, bool lowByte = false) {
        wrongCheckChunk_ = chunk;
        wrongCheckLow_ = lowByte;
    }
    void SetRegister16(uint16_t addr, uint16_t value) { regs16_[addr] = value; }
    void SetCommandValue(uint8_t cmd, uint8_t value) { commands_[cmd] = value; }
    void SetWriteResult(int32_t rc) { writeResult_ = rc; }  // what the write callback returns

    // ---- what it saw ----
    const std::vector<SimSensorTransfer>& Transfers() const { return transfers_; }
    const std::vector<std::string>& Violations() const { return violations_; }
    // "start", "base", "end", "prepare", "read <index>" in call order.
    const std::vector<std::string>& Events() const { return events_; }
    // Controller commands run (mailbox or direct writes): command, value.
    const std::vector<std::pair<uint8_t, uint8_t>>& Commands() const { return commandLog_; }
    uint16_t Register16(uint16_t addr) const;
    uint8_t CommandValue(uint8_t cmd) const;
    uint32_t FramesCompleted() const { return framesCompleted_; }
    uint32_t BusyQueries() const { return busyQueries_; }
    uint32_t NowMs() const { return nowMs_; }
    void ClearLog();

    // ---- the callbacks ----
    int32_t WriteRead(uint8_t* tx, uint8_t* rx, uint32_t len);
    int32_t Write(const uint8_t* buf, uint32_t len);
    int32_t ReadImage(uint8_t* image, uint32_t index);
    int32_t Delay(uint32_t ms);
    int32_t Busy();
    int32_t Hook(const char* name);
    int32_t ReadBase(uint8_t* buf, uint16_t* len);
    int32_t Time() const { return static_cast<int32_t>(nowMs_); }

  private:
    void Violation(std::string text);
    bool NextBusy();
    void ServeImage(uint32_t offset, uint8_t* payload, uint32_t n);
    void RunCommand(uint8_t op, uint8_t cmd, uint8_t value);
    void WordRead(uint8_t* b, uint32_t len);
    void ImageRead(uint8_t* b, uint32_t len);
    void ControllerRead(uint8_t* b, uint32_t len);

    SimSensorDesc desc_;
    SimSensor* previous_ = nullptr;
    std::deque<std::vector<uint8_t>> frames_;
    uint32_t cursor_ = 0;
    uint32_t framesCompleted_ = 0;
    std::vector<uint8_t> baseImage_, baseParams_;
    bool baseLengthSet_ = false;
    uint16_t baseLength_ = 0;
    std::deque<std::vector<uint8_t>> hostImages_;
    std::deque<int32_t> hostResults_;
    std::deque<bool> busy_;
    bool busyAfter_ = false;
    uint32_t busyQueries_ = 0;
    bool fingerPresent_ = false;
    int fingerReply_ = -1;  // -1: answer with fingerPresent_
    uint8_t FingerReply() const {
        return fingerReply_ >= 0 ? static_cast<uint8_t>(fingerReply_) : (fingerPresent_ ? 1 : 0);
    }
    uint8_t wakeState_ = 0;
    std::vector<uint8_t> calibration_ = std::vector<uint8_t>(10, 0);
    int wrongCheckChunk_ = -1;
    bool wrongCheckLow_ = false;
    uint32_t chunkOfFrame_ = 0;  // of the byte-address image reads, counted from the chunk at offset 0
    int32_t writeResult_ = 0;
    std::map<uint16_t, uint16_t> regs16_;
    std::map<uint8_t, uint8_t> regs8_;
    std::map<uint8_t, uint8_t> commands_;
    uint8_t mailbox_[4] = {};
    uint8_t mailboxAnswer_ = 0;
    uint32_t nowMs_ = 0;
    std::vector<SimSensorTransfer> transfers_;
    std::vector<std::string> violations_;
    std::vector<std::string> events_;
    std::vector<std::pair<uint8_t, uint8_t>> commandLog_;
};

// Callbacks with the library's signatures, routed to SimSensor::Current()
// (each returns -1 and does nothing while there is none).
int32_t SimSensorWriteRead(uint8_t* tx, uint8_t* rx, uint32_t len);
int32_t SimSensorWrite(const uint8_t* buf, uint32_t len);
int32_t SimSensorReadImage(uint8_t* image, uint32_t index);
int32_t SimSensorDelay(uint32_t ms);
int32_t SimSensorBusy(void);
int32_t SimSensorPrepare(void);
int32_t SimSensorStart(void);
int32_t SimSensorEnd(void);
int32_t SimSensorReadBase(uint8_t* buf, uint16_t* len);
int32_t SimSensorTime(void);

// Frame bytes of 16-bit samples: high byte first, as the sensor sends them.
std::vector<uint8_t> SimSensorBigEndian(const std::vector<uint16_t>& samples);
// Base bytes of 16-bit samples as the host hands them over (little-endian).
std::vector<uint8_t> SimSensorLittleEndian(const std::vector<uint16_t>& samples);
// Raw slide frames of a synthetic finger: frame k of the slide through a
// sensor of rows x cols, its own read noise (frame-to-frame jitter) and the
// base of the same sensor in *base.
std::vector<std::vector<uint16_t>> SimSensorSlideFrames(int finger, int rows, int cols, int frames,
                                                        std::vector<uint16_t>* base);

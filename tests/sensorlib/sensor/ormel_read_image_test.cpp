// Sensor image read against the simulated sensor: each IC type's frames,
// chunk addresses and lengths (worked out from the request table by hand),
// the inversion rules, the check word, the QV61A5K conversion, the
// pass-through types, and the refused transfer maxima and scan count.
#include "hardware/sim/fingers/fingers.h"
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

using ReadImageTest = AcquireTest;

std::vector<uint8_t> FingerBytes(int rows, int cols) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    return fingers::Impression(3, 1, d).pixels;
}

std::vector<uint8_t> Inverted(std::vector<uint8_t> v) {
    for (auto& b : v) b = static_cast<uint8_t>(255 - b);
    return v;
}

// Address (bytes 2-3) and transfer length of every request.
std::vector<std::pair<uint16_t, size_t>> Chunks(const SimSensor& sim) {
    std::vector<std::pair<uint16_t, size_t>> out;
    for (const auto& t : sim.Transfers()) {
        out.emplace_back(static_cast<uint16_t>(t.request[2] << 8 | t.request[3]), t.request.size());
    }
    return out;
}

// The frame length of each bit mode: one byte a pixel (1), two (0, and 2
// on every type but 7), one and a half truncated on type 7 in mode 2 (a
// 3 x 3 frame: 54 / 4 = 13), 0 for any other mode.
TEST_F(ReadImageTest, FrameLengthOfEachBitMode) {
    struct Case {
        uint8_t ic;
        uint32_t bit, length;
    };
    const Case cases[] = {{2, 1, 9}, {2, 0, 18}, {2, 2, 18}, {1, 2, 18}, {7, 2, 13}, {7, 0, 18}, {7, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "IC " << int(c.ic) << " bit " << c.bit);
        Configure(c.ic, 3, 3, c.bit);
        EXPECT_EQ(XrFrameLength(g_spiInstance), c.length);
    }
}

TEST_F(ReadImageTest, RegisterReadTypesReturnTheFrameInverted) {
    const std::vector<uint8_t> finger = FingerBytes(56, 56);  // 3136 bytes: three chunks and 94
    struct Case {
        uint8_t ic;
        std::vector<std::pair<uint16_t, size_t>> chunks;
    };
    const Case cases[] = {
        {1, {{0x3400, 1022}, {0x37F6, 1022}, {0x3BEC, 1022}, {0x3FE2, 102}}},
        {7, {{0x3400, 1022}, {0x37F6, 1022}, {0x3BEC, 1022}, {0x3FE2, 102}}},
        {2, {{0x9A00, 1020}, {0x9BFB, 1020}, {0x9DF6, 1020}, {0x9FF1, 100}}},
        {3, {{0x9A00, 1020}, {0x9BFB, 1020}, {0x9DF6, 1020}, {0x9FF1, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ic));
        Configure(c.ic, 56, 56);
        SimSensorDesc d = sim_.Desc();
        d.maxTransfer = 1022;  // 1014 bytes and the longest header
        sim_.Reconfigure(d);
        sim_.ClearLog();
        sim_.ClearFrames();
        sim_.QueueFrame(finger);
        std::vector<uint8_t> image(3136, 0);
        EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
        EXPECT_EQ(image, Inverted(finger));
        EXPECT_EQ(Chunks(sim_), c.chunks);
        EXPECT_EQ(sim_.Events(),
                  (c.ic == 3 ? std::vector<std::string>{"prepare"} : std::vector<std::string>{}));
    }
}

// IC 7 inverts only in bit mode 1: mode 2 (1.5 bytes a pixel, 4704 bytes)
// and mode 0 (two bytes a pixel, 6272 bytes) keep the bytes as read. IC 1
// inverts in every mode, over the first c x r bytes only.
TEST_F(ReadImageTest, InversionByTypeAndBitMode) {
    const struct {
        uint8_t ic;
        uint32_t bit, length;
        bool inverted;
    } cases[] = {{7, 2, 4704, false}, {7, 0, 6272, false}, {1, 0, 6272, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "IC " << int(c.ic) << " bit " << c.bit);
        Configure(c.ic, 56, 56, c.bit);
        sim_.ClearLog();
        sim_.ClearFrames();
        std::vector<uint8_t> raw(c.length);
        for (size_t k = 0; k < raw.size(); ++k) raw[k] = static_cast<uint8_t>(k * 7 + 3);
        sim_.QueueFrame(raw);
        const uint32_t before = sim_.FramesCompleted();
        std::vector<uint8_t> image(c.length, 0);
        EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
        std::vector<uint8_t> want = raw;
        if (c.inverted) {
            for (size_t k = 0; k < 3136; ++k) want[k] = static_cast<uint8_t>(255 - raw[k]);
        }
        EXPECT_EQ(image, want);
        EXPECT_EQ(sim_.FramesCompleted(), before + 1);
    }
}

TEST_F(ReadImageTest, ChunkCountsAtTheEdges) {
    // 26 x 39 = 1014 bytes: one full chunk, no remainder transfer.
    Configure(2, 26, 39);
    sim_.QueueFrame(std::vector<uint8_t>(1014, 9));
    std::vector<uint8_t> image(1014);
    EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
    EXPECT_EQ(sim_.Transfers().size(), 1u);
    // Shorter than one chunk on IC 1: only the remainder, without a check word.
    Configure(1, 20, 20);
    sim_.ClearLog();
    sim_.ClearFrames();
    sim_.QueueFrame(std::vector<uint8_t>(400, 5));
    sim_.SetWrongCheckWord(true);
    image.assign(400, 0);
    EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
    EXPECT_EQ(sim_.Transfers().size(), 1u);
    EXPECT_EQ(image[0], 250);
}

TEST_F(ReadImageTest, WrongCheckWordStopsAfterTheFirstChunk) {
    for (uint8_t ic : {uint8_t{1}, uint8_t{7}}) {
        for (bool lowByte : {false, true}) {
            SCOPED_TRACE(testing::Message() << "IC " << int(ic) << (lowByte ? " low byte" : " high byte"));
            Configure(ic, 56, 56);
            sim_.ClearLog();
            sim_.ClearFrames();
            sim_.QueueFrame(FingerBytes(56, 56));
            sim_.SetWrongCheckWordAt(0, lowByte);
            std::vector<uint8_t> image(3136, 0);
            LogCapture log;
            EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), -3);
            EXPECT_EQ(sim_.Transfers().size(), 1u);
            EXPECT_TRUE(log.Has("ormel esd check error!"));
            EXPECT_TRUE(log.Has("ecc_h = 204 ecc_l = 58"));  // 03 F6: CC 3A
            sim_.SetWrongCheckWord(false);
        }
    }
}

// Only the first chunk's check word is looked at: a wrong one on the second
// or third full chunk, or on the remainder, leaves the read whole (3136
// bytes: three chunks of 1014 and 94).
TEST_F(ReadImageTest, LaterChunksCheckWordsAreNotLookedAt) {
    const std::vector<uint8_t> finger = FingerBytes(56, 56);
    for (uint8_t ic : {uint8_t{1}, uint8_t{7}}) {
        for (int chunk : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "IC " << int(ic) << " chunk " << chunk);
            Configure(ic, 56, 56);
            sim_.ClearLog();
            sim_.ClearFrames();
            sim_.QueueFrame(finger);
            sim_.SetWrongCheckWordAt(chunk);
            std::vector<uint8_t> image(3136, 0);
            EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
            EXPECT_EQ(sim_.Transfers().size(), 4u);
            EXPECT_EQ(image, Inverted(finger));
        }
    }
    sim_.SetWrongCheckWord(false);
}

// A transfer maximum of 1 is sound where chunks count bytes: a 4 x 3 frame
// goes in twelve one-byte chunks at 0x3400 .. 0x340B, each nine bytes long;
// the first chunk's check word is 00 01: CF CE.
TEST_F(ReadImageTest, TransferMaximumOfOneReadsByteByByte) {
    const std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (uint8_t ic : {uint8_t{1}, uint8_t{7}}) {
        SCOPED_TRACE(int(ic));
        Configure(ic, 4, 3, 1, 1);
        sim_.ClearLog();
        sim_.ClearFrames();
        sim_.QueueFrame(frame);
        std::vector<uint8_t> image(12, 0);
        EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
        EXPECT_EQ(image, Inverted(frame));
        std::vector<std::pair<uint16_t, size_t>> want;
        for (uint16_t i = 0; i < 12; ++i) want.emplace_back(static_cast<uint16_t>(0x3400 + i), size_t{9});
        EXPECT_EQ(Chunks(sim_), want);
    }
}

TEST_F(ReadImageTest, Qv61a5kAveragesTheScans) {
    Configure(5, 56, 56, 0);                      // 6272 bytes
    std::vector<uint16_t> samples(3136, 0x04B0);  // 14-bit 300: 25
    samples[0] = 0xFFFF;                          // 16383 / 12 = 1365: 255
    sim_.QueueFrame(SimSensorBigEndian(samples));
    std::vector<uint8_t> image(6272, 0);
    EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[1], 230);
    EXPECT_EQ(image[3135], 230);
    const auto& t = sim_.Transfers();
    ASSERT_EQ(t.size(), 7u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(HexBytes({t[i].request.begin(), t[i].request.begin() + 6}), "06 F9 9A 05 01 FA");
    EXPECT_EQ(HexBytes({t[6].request.begin(), t[6].request.begin() + 6}), "06 F9 9A 05 00 5D");
    EXPECT_EQ(t[6].request.size(), 194u);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "end"}));
}

TEST_F(ReadImageTest, HostReadTypesPassTheResultOn) {
    for (uint8_t ic : {6, 8, 9, 10, 11, 12}) {
        SCOPED_TRACE(int(ic));
        Configure(ic, 56, 56);
        sim_.ClearLog();
        sim_.QueueHostImage(std::vector<uint8_t>(3136, 77));
        sim_.SetHostImageResults({7});
        std::vector<uint8_t> image(3136, 0);
        EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 7);
        EXPECT_EQ(image[100], 77);
        EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"read 0"}));
        EXPECT_TRUE(sim_.Transfers().empty());
    }
    // Without the transfer callback -2 comes first, and the host is not asked.
    ormel_SetSpiWriteReadCallback(nullptr);
    sim_.ClearLog();
    uint8_t image[16] = {};
    EXPECT_EQ(ormel_fp_sensor_read_image(image), -2);
    EXPECT_TRUE(sim_.Events().empty());
    ormel_SetReadImageCallback(nullptr);
    ormel_SetSpiWriteReadCallback(SimSensorWriteRead);
    EXPECT_EQ(ormel_fp_sensor_read_image(image), -1);
}

TEST_F(ReadImageTest, TypesWithoutAReadAndOddBitModes) {
    std::vector<uint8_t> image(3136, 10);
    for (uint8_t ic : {uint8_t{0}, uint8_t{13}}) {
        Configure(ic, 56, 56);
        EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
    }
    EXPECT_TRUE(sim_.Transfers().empty());
    EXPECT_EQ(image[0], 10);
    ormel_SetSpiWriteReadCallback(nullptr);
    EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), -2);
    ormel_SetSpiWriteReadCallback(SimSensorWriteRead);
    // Bit mode 3: a frame of 0 bytes, nothing sent, the buffer still inverted.
    Configure(2, 56, 56, 3);
    EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
    EXPECT_TRUE(sim_.Transfers().empty());
    EXPECT_EQ(image[0], 245);
    EXPECT_EQ(image[3135], 245);
}

// A transfer maximum of 0 divided by zero, an odd one misaligned the word
// addresses, one above the transfer buffer overflowed it; a scan count of 0
// divided by zero; the QV61A5K conversion read two bytes a pixel of a
// one-byte frame.
TEST_F(ReadImageTest, RefusedSettings) {
    struct Case {
        uint8_t ic;
        uint32_t bit, transferMax, scans;
        int32_t result;
    };
    const Case cases[] = {
        {2, 1, 0, 12, -1},     {1, 1, 0, 12, -1},     {2, 1, 1013, 12, -1},  {5, 0, 1013, 12, -1},
        {1, 1, 1013, 12, 0},   {7, 1, 18444, 12, 0},  {7, 1, 18445, 12, -1}, {1, 1, 18444, 12, 0},
        {1, 1, 18445, 12, -1}, {1, 1, 18446, 12, -1}, {2, 1, 18446, 12, 0},  {2, 1, 18448, 12, -1},
        {5, 0, 1014, 0, -1},   {5, 1, 1014, 12, -1},  {5, 0, 1014, 1, 0},
    };
    std::vector<uint8_t> image(96 * 96 * 2, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "IC " << int(c.ic) << " T " << c.transferMax << " scans " << c.scans);
        Configure(c.ic, 56, 56, c.bit, c.transferMax);
        g_QV61A5KScanTimes = c.scans;
        sim_.ClearLog();
        sim_.ClearFrames();
        sim_.QueueFrame(std::vector<uint8_t>(c.bit == 1 ? 3136 : 6272, 1));
        EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(sim_.Transfers().empty());
        }
    }
    g_QV61A5KScanTimes = 12;
}

}  // namespace
}  // namespace xrtest

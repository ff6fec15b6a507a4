// Per-model readers against the simulated sensor: the QV6104 reader on a
// hand-worked 8 x 6 frame, its frame count and jump threshold, the base
// lengths 0, 1 and wrong ones, the hooks of its wrapper, the refused frame
// sizes and transfer maxima, and the host-callback readers.
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

class ModelReadersTest : public AcquireTest {
  protected:
    void Qv6104(uint8_t cols, uint8_t rows, uint32_t transferMax = 1014) {
        Configure(4, cols, rows, 0, transferMax);
        SimSensorDesc d = sim_.Desc();
        d.imageAddress = 0x9905;
        sim_.Reconfigure(d);
    }
    // Base samples (little-endian, as the host hands them over) and the
    // parameter bytes imgCnt, TowImageSubThr and the maximum cap.
    void Base(const std::vector<uint16_t>& samples, uint8_t imgCnt, uint8_t thr = 0, uint8_t cap = 0) {
        sim_.SetBase(SimSensorLittleEndian(samples), {0, 0, 0, imgCnt, 0, 0, thr, cap});
    }
    // Runs the reader through its hooks as the generic read does.
    int32_t ReadThroughHooks(std::vector<uint8_t>& image) {
        return qv6104_NoneSlideEnrollReadImage(image.data());
    }
};

// diff = base - frame = 100 + 10 c. The minimum skips column 0: 110; after
// it 10 c - 10, maximum 60, divisor 10; centring: only column 6 reaches 50,
// average 50, offset -77; inverted 188, 178, ..., 118; border columns repeat
// their neighbours.
TEST_F(ModelReadersTest, Qv6104HandWorkedFrame) {
    Qv6104(8, 6);
    std::vector<uint16_t> frame(48), base(48, 1000);
    for (int k = 0; k < 48; ++k) frame[k] = static_cast<uint16_t>(1000 - (100 + 10 * (k % 8)));
    sim_.QueueFrame(SimSensorBigEndian(frame));
    Base(base, 1);
    std::vector<uint8_t> image(96, 0);
    ASSERT_EQ(ReadThroughHooks(image), 0);
    const uint8_t row[8] = {178, 178, 168, 158, 148, 138, 128, 128};
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 8; ++c) EXPECT_EQ(image[r * 8 + c], row[c]) << r << "," << c;
    }
    EXPECT_EQ(0, std::memcmp(g_spiInstance->frameBuf1, image.data(), 96));
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "end"}));
    EXPECT_EQ(HexBytes({sim_.Transfers()[0].request.begin(), sim_.Transfers()[0].request.begin() + 6}),
              "06 F9 99 05 00 2F");  // 96 bytes: 48 words, less one
}

// 60 x 6 frame, differences 100, column 10 200, and two smaller ones that
// the minimum must pass over: 20 at row 2 column 55 and 30 at row 3 column 0.
// Minimum 100, maximum 200: after the minimum 0, column 10 100, the two
// others negative; divisor 10; six values of column 10 reach 50: average
// 100, offset -27. Inverted: 228, column 10 128, row 2 column 55 255 (clamped
// at 0 first). Rows 0 and 1 repeat row 2, rows 4 and 5 repeat row 3; column
// 0 repeats column 1.
TEST_F(ModelReadersTest, Qv6104MinimumSkipsColumnsZeroAnd55) {
    Qv6104(60, 6);
    std::vector<uint16_t> frame(360), base(360, 1000);
    for (int k = 0; k < 360; ++k) frame[k] = static_cast<uint16_t>(1000 - (k % 60 == 10 ? 200 : 100));
    frame[2 * 60 + 55] = 1000 - 20;
    frame[3 * 60 + 0] = 1000 - 30;
    sim_.QueueFrame(SimSensorBigEndian(frame));
    Base(base, 1);
    std::vector<uint8_t> image(720, 0);
    ASSERT_EQ(ReadThroughHooks(image), 0);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 60; ++c) {
            const uint8_t want = c == 10 ? 128 : (c == 55 && r <= 2 ? 255 : 228);
            EXPECT_EQ(image[r * 60 + c], want) << r << "," << c;
        }
    }
}

// 8 x 6 frame, differences 100, column 3 400, column 5 700; the counted
// columns are 1 to 6.
// - no floor (thr 0): minimum 100, values 0, 300, 600; divisor
//   600 x 10 / 250 = 24: 0, 125, 250; average (6 x 125 + 6 x 250) / 12 = 187,
//   offset 60: 0, 65, 190, inverted 255, 190, 65.
// - floor thr 200 above the minimum: values -100, 200, 500; divisor 20: -50,
//   100, 250; average 175, offset 48: 0, 52, 202, inverted 255, 203, 53.
// - no floor, cap byte 5 (500): values 0, 300, 600, the maximum capped at 500;
//   divisor 20: 0, 150, 300; average 225, offset 98: 0, 52, 202 as above.
TEST_F(ModelReadersTest, Qv6104DivisorAndTheMinimumFloor) {
    Qv6104(8, 6);
    std::vector<uint16_t> frame(48), base(48, 1000);
    for (int k = 0; k < 48; ++k) {
        const int c = k % 8;
        frame[k] = static_cast<uint16_t>(1000 - (c == 3 ? 400 : (c == 5 ? 700 : 100)));
    }
    const struct {
        uint8_t thr, cap;
        uint8_t at3, at5;
    } cases[] = {{0, 0, 190, 65}, {200, 0, 203, 53}, {0, 5, 203, 53}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "thr " << int(c.thr) << " cap " << int(c.cap));
        sim_.ClearFrames();
        sim_.QueueFrame(SimSensorBigEndian(frame));
        Base(base, 1, c.thr, c.cap);
        std::vector<uint8_t> image(96, 0);
        ASSERT_EQ(ReadThroughHooks(image), 0);
        const uint8_t row[8] = {255, 255, 255, c.at3, 255, c.at5, 255, 255};
        for (int r = 0; r < 6; ++r) {
            for (int col = 0; col < 8; ++col) EXPECT_EQ(image[r * 8 + col], row[col]) << r << "," << col;
        }
    }
}

// The minimum one above the floor stays: 8 x 6 frame, differences 100,
// column 3 200, column 5 149, thr 99. Minimum 100: values 0, 100, 49; divisor
// 10; only column 3 reaches 50: average 100, offset -27; inverted 228, 128,
// 179. (A floor taken at 100 would lift column 5 to 50 and into the average.)
TEST_F(ModelReadersTest, Qv6104MinimumOneAboveTheFloorIsKept) {
    Qv6104(8, 6);
    std::vector<uint16_t> frame(48), base(48, 1000);
    for (int k = 0; k < 48; ++k) {
        const int c = k % 8;
        frame[k] = static_cast<uint16_t>(1000 - (c == 3 ? 200 : (c == 5 ? 149 : 100)));
    }
    sim_.QueueFrame(SimSensorBigEndian(frame));
    Base(base, 1, 99);
    std::vector<uint8_t> image(96, 0);
    ASSERT_EQ(ReadThroughHooks(image), 0);
    const uint8_t row[8] = {228, 228, 228, 128, 228, 179, 228, 228};
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 8; ++c) EXPECT_EQ(image[r * 8 + c], row[c]) << r << "," << c;
    }
}

// The maximum after the minimum rises by one: differences 100, row 2 columns
// 2, 3, 4 374, 375, 200. After the minimum 274, 275, 100, maximum 275
// (not the 274 seen first): divisor 11; 249, 250, 90 reach 50: average
// 589 / 3 = 196, offset 69; inverted 75, 74, 234, everything else 255. Rows 0
// and 1 repeat row 2.
TEST_F(ModelReadersTest, Qv6104MaximumRisingByOneRaisesTheDivisor) {
    Qv6104(8, 6);
    std::vector<uint16_t> frame(48, 1000 - 100), base(48, 1000);
    frame[2 * 8 + 2] = 1000 - 374;
    frame[2 * 8 + 3] = 1000 - 375;
    frame[2 * 8 + 4] = 1000 - 200;
    sim_.QueueFrame(SimSensorBigEndian(frame));
    Base(base, 1);
    std::vector<uint8_t> image(96, 0);
    ASSERT_EQ(ReadThroughHooks(image), 0);
    const uint8_t row2[8] = {255, 255, 75, 74, 234, 255, 255, 255};
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 8; ++c) EXPECT_EQ(image[r * 8 + c], r <= 2 ? row2[c] : 255) << r << "," << c;
    }
}

// A jump of exactly TowImageSubThr is no jump: the sample is taken.
TEST_F(ModelReadersTest, Qv6104JumpEqualToTheThresholdIsTaken) {
    Qv6104(8, 6);
    std::vector<uint16_t> flat(48, 1000), jump(48, 1000);
    jump[0] = 1005;
    jump[1] = 996;  // a fall counts by its size, 4
    sim_.QueueFrame(SimSensorBigEndian(flat));
    sim_.QueueFrame(SimSensorBigEndian(jump));
    Base(flat, 2, 5);
    sim_.SetBaseLength(0);
    std::vector<uint8_t> image(96, 0);
    LogCapture log;
    EXPECT_EQ(ReadThroughHooks(image), 0);
    EXPECT_TRUE(log.Has("***t:1  usMaxDiff:5 averagecont:0 TowImageSubThr:5"));
}

// Two frames, the second 5 or 6 higher in column 3; base 2000, so the
// difference is 2000 minus the running sum: 200 + 20 c where nothing new is
// added, 5 or 6 less in column 3 where the new sample is. After the minimum
// (column 1: 220) 20 c - 20, column 3 40 - dip; divisor 10; only columns 4 to
// 6 (60, 80, 100) reach 50: average 80, offset -47; inverted column 3 is 168 +
// dip. Threshold 0 adds every new sample; threshold 5 adds a jump of 5 and
// adds the last accepted value instead of a jump of 6.
TEST_F(ModelReadersTest, Qv6104RunningSumTakesOrReplacesTheNewSample) {
    Qv6104(8, 6);
    std::vector<uint16_t> first(48), second(48), base(48, 2000);
    for (int k = 0; k < 48; ++k) first[k] = static_cast<uint16_t>(1000 - (100 + 10 * (k % 8)));
    const struct {
        uint8_t thr;
        int jump;
        uint8_t at3;
    } cases[] = {{0, 5, 173}, {0, 6, 174}, {5, 5, 173}, {5, 6, 168}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "thr " << int(c.thr) << " jump " << c.jump);
        for (int k = 0; k < 48; ++k) second[k] = static_cast<uint16_t>(first[k] + (k % 8 == 3 ? c.jump : 0));
        sim_.ClearFrames();
        sim_.QueueFrame(SimSensorBigEndian(first));
        sim_.QueueFrame(SimSensorBigEndian(second));
        Base(base, 2, c.thr);
        std::vector<uint8_t> image(96, 0);
        ASSERT_EQ(ReadThroughHooks(image), 0);
        const uint8_t row[8] = {208, 208, 188, c.at3, 148, 128, 108, 108};
        for (int r = 0; r < 6; ++r) {
            for (int col = 0; col < 8; ++col) EXPECT_EQ(image[r * 8 + col], row[col]) << r << "," << col;
        }
    }
}

// 60 x 6 frames, base 1000. Differences 600, columns 0 and 55 at 300: the
// minimum (columns 0 and 55 left out) equals the maximum, so nothing is
// subtracted; divisor 24: 250 and 125; centring over columns 1 to 58 (column
// 55 counts, column 0 does not): 86250 / 348 = 247, offset 120; inverted 125,
// column 55 250. Differences 600, column 55 601: the minimum 600 is below
// the maximum 601 and comes off: 0 and 1, divisor 10, nothing reaches 50:
// offset -127; inverted 128, column 55 127.
TEST_F(ModelReadersTest, Qv6104MinimumComesOffOnlyBelowTheMaximum) {
    Qv6104(60, 6);
    const struct {
        int col0, col55;
        uint8_t rest, at55;
    } cases[] = {{300, 300, 125, 250}, {600, 601, 128, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.col55);
        std::vector<uint16_t> frame(360), base(360, 1000);
        for (int k = 0; k < 360; ++k) {
            const int col = k % 60;
            frame[k] = static_cast<uint16_t>(1000 - (col == 0 ? c.col0 : (col == 55 ? c.col55 : 600)));
        }
        sim_.ClearFrames();
        sim_.QueueFrame(SimSensorBigEndian(frame));
        Base(base, 1);
        std::vector<uint8_t> image(720, 0);
        ASSERT_EQ(ReadThroughHooks(image), 0);
        for (int r = 0; r < 6; ++r) {
            for (int col = 0; col < 60; ++col)
                EXPECT_EQ(image[r * 60 + col], col == 55 ? c.at55 : c.rest) << r << "," << col;
        }
    }
}

// 8 x 6, differences 100 (columns 0, 1, 2, 7), 700 (column 3), 220 (columns 4
// to 6). After the minimum 0, 600, 120; divisor 24: 0, 250, 50; average of
// the four values reaching 50: 100, offset -27: 27, 277 limited to 255, 77;
// inverted 228, 0, 178, and column 7 takes column 6's 178.
TEST_F(ModelReadersTest, Qv6104CentredValuesAreLimitedTo255) {
    Qv6104(8, 6);
    const int diff[8] = {100, 100, 100, 700, 220, 220, 220, 100};
    std::vector<uint16_t> frame(48), base(48, 1000);
    for (int k = 0; k < 48; ++k) frame[k] = static_cast<uint16_t>(1000 - diff[k % 8]);
    sim_.QueueFrame(SimSensorBigEndian(frame));
    Base(base, 1);
    std::vector<uint8_t> image(96, 0);
    ASSERT_EQ(ReadThroughHooks(image), 0);
    const uint8_t row[8] = {228, 228, 228, 0, 178, 178, 178, 178};
    for (int r = 0; r < 6; ++r) {
        for (int col = 0; col < 8; ++col) EXPECT_EQ(image[r * 8 + col], row[col]) << r << "," << col;
    }
}

TEST_F(ModelReadersTest, Qv6104FrameCountAndJumpThreshold) {
    Qv6104(8, 6);
    std::vector<uint16_t> flat(48, 1000), jump0(48, 1000), jump1(48, 1000);
    jump0[0] = 1006;  // 6 above the last accepted value: replaced
    jump1[0] = 1006;
    jump1[1] = 1256;  // 256 counts as 0: accepted
    for (auto f : {flat, jump0, jump1}) sim_.QueueFrame(SimSensorBigEndian(f));
    Base(flat, 7, 5);  // 7 counts as 3
    sim_.SetBaseLength(0);
    std::vector<uint8_t> image(96, 0);
    LogCapture log;
    EXPECT_EQ(ReadThroughHooks(image), 0);
    EXPECT_EQ(sim_.FramesCompleted(), 3u);
    EXPECT_TRUE(log.Has("***t:1  usMaxDiff:6 averagecont:1 TowImageSubThr:5"));
    EXPECT_TRUE(log.Has("***t:2  usMaxDiff:6 averagecont:1 TowImageSubThr:5"));
    for (uint8_t cnt : {uint8_t{0}, uint8_t{1}}) {
        sim_.ClearLog();
        const uint32_t before = sim_.FramesCompleted();
        Base(flat, cnt);
        EXPECT_EQ(ReadThroughHooks(image), 0);
        EXPECT_EQ(sim_.FramesCompleted(), before + 1);
    }
}

TEST_F(ModelReadersTest, Qv6104BaseLengths) {
    Qv6104(8, 6);
    sim_.QueueFrame(std::vector<uint8_t>(96, 0));
    std::vector<uint16_t> base(48);
    for (int k = 0; k < 48; ++k) base[k] = static_cast<uint16_t>(k * 3);
    Base(base, 1);
    std::vector<uint8_t> image(96, 0x5A);
    sim_.SetBaseLength(0);  // the caller's buffer goes to frame buffer 1 unchanged
    EXPECT_EQ(ReadThroughHooks(image), 0);
    EXPECT_EQ(g_spiInstance->frameBuf1[95], 0x5A);
    EXPECT_EQ(image[0], 0x5A);
    sim_.SetBaseLength(1);  // the caller receives the base image
    EXPECT_EQ(ReadThroughHooks(image), 0);
    EXPECT_EQ(image, SimSensorLittleEndian(base));
    std::vector<uint8_t> untouched(96, 0x33);
    sim_.SetBaseLength(50);
    LogCapture log;
    EXPECT_EQ(ReadThroughHooks(untouched), -1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(96, 0x33));
    EXPECT_TRUE(log.Has("image lenth error! xrSpiObj->baseLen = 50, image_length = 96"));
}

TEST_F(ModelReadersTest, Qv6104WrapperHooks) {
    Qv6104(8, 6);
    sim_.QueueFrame(std::vector<uint8_t>(96, 0));
    Base(std::vector<uint16_t>(48, 0), 1);
    std::vector<uint8_t> image(96, 0);
    ormel_SetReadImageStartCallback(nullptr);
    EXPECT_EQ(ReadThroughHooks(image), -1);
    EXPECT_TRUE(sim_.Events().empty());
    ormel_SetReadImageStartCallback(SimSensorStart);
    ormel_SetReadBaseImageCallback(nullptr);
    EXPECT_EQ(ReadThroughHooks(image), -1);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start"}));
    ormel_SetReadBaseImageCallback(SimSensorReadBase);
    ormel_SetReadImageEndCallback(nullptr);
    sim_.ClearLog();
    EXPECT_EQ(ReadThroughHooks(image), -1);  // noticed after the read
    EXPECT_EQ(sim_.FramesCompleted(), 1u);
    // The generic read hands IC type 4 to the wrapper.
    ormel_SetReadImageEndCallback(SimSensorEnd);
    sim_.ClearLog();
    EXPECT_EQ(ormel_fp_sensor_read_image(image.data()), 0);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "end"}));
    // The reader itself, with a base image of the right length left from the
    // read above but no base-image callback: the frame is read, then -1.
    ASSERT_EQ(g_spiInstance->baseLen, 96);
    ormel_SetReadBaseImageCallback(nullptr);
    const uint32_t before = sim_.FramesCompleted();
    EXPECT_EQ(ormel_fp_sensor_read_qv6104_image(image.data()), -1);
    EXPECT_EQ(sim_.FramesCompleted(), before + 1);
}

// The working arrays hold 10240 bytes: the default 96 x 96 frame of two
// bytes a pixel overflowed them; transfers are chunk + 6 of 10260 bytes.
TEST_F(ModelReadersTest, Qv6104RefusesWhatItsArraysCannotHold) {
    struct Case {
        uint8_t cols, rows;
        uint32_t bit, transferMax;
        int32_t result;
    };
    const Case cases[] = {
        {96, 96, 0, 1014, -1}, {64, 80, 0, 1014, 0}, {8, 6, 1, 1014, -1}, {8, 6, 0, 10254, 0},
        {8, 6, 0, 10256, -1},  {8, 6, 0, 1013, -1},  {8, 6, 0, 0, -1},    {0, 6, 0, 1014, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.cols) << "x" << int(c.rows) << " T " << c.transferMax);
        Qv6104(c.cols, c.rows, c.transferMax);
        ormel_set_imagebit(c.bit);
        const uint32_t length = 2u * c.cols * c.rows;
        sim_.ClearFrames();
        sim_.ClearLog();
        sim_.QueueFrame(std::vector<uint8_t>(length, 0));
        Base(std::vector<uint16_t>(length / 2, 0), 1);
        std::vector<uint8_t> image(length + 1, 0);  // never empty: a null buffer is another refusal
        LogCapture log;
        EXPECT_EQ(ormel_fp_sensor_read_qv6104_image(image.data()), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(sim_.Transfers().empty());
            EXPECT_TRUE(log.Has("refused"));  // refused before the frame, not later
        }
    }
    Qv6104(8, 6);
    ormel_SetSpiWriteReadCallback(nullptr);
    std::vector<uint8_t> image(96, 0);
    EXPECT_EQ(ormel_fp_sensor_read_qv6104_image(image.data()), -2);
}

TEST_F(ModelReadersTest, HostReadersPassResultAndIndex) {
    int32_t (*const readers[])(uint8_t*, uint32_t) = {
        ormel_fp_sensor_read_qv6106_image, ormel_fp_sensor_read_qv6108_image,
        ormel_fp_sensor_read_qv6109_image, ormel_fp_sensor_read_qv6112_image};
    uint8_t image[4] = {};
    for (auto* reader : readers) {
        sim_.ClearLog();
        sim_.SetHostImageResults({5, -9});
        EXPECT_EQ(reader(image, 4), 5);
        EXPECT_EQ(reader(image, 6), -9);
        EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"read 4", "read 6"}));
    }
    sim_.ClearLog();
    EXPECT_EQ(ormel_fp_sensor_read_qv6106_image_first(image), 0);
    EXPECT_EQ(ormel_fp_sensor_read_qv6108_image_first(image), 0);
    EXPECT_EQ(ormel_fp_sensor_read_qv6109_image_first(image), 0);
    EXPECT_EQ(ormel_fp_sensor_read_qv6112_image_first(image), 0);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>(4, "read 0")));
    ormel_SetReadImageCallback(nullptr);
    EXPECT_EQ(ormel_fp_sensor_read_qv6108_image_first(image), -1);
}

}  // namespace
}  // namespace xrtest

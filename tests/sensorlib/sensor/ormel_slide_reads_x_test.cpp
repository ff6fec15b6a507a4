// Base-compensated slide reads against the simulated sensor: QV6106 images
// (no strong difference, bad-pixel repair at the column limits, an enrol run
// of synthetic finger frames), QV6104 centring with the window cut,
// BitConventer, the multi-part QV6108 reads (robust extremes, forced offset,
// black image, parts added), and the refused frames and base lengths. The
// expected values are worked out by hand in the comments.
#include "hardware/sim/fingers/fingers.h"
#include "tests/sensorlib/sensor/sim_sensor_fixture.h"

namespace xrtest {
namespace {

class SlideReadsXTest : public AcquireTest {
  protected:
    void UseSensor(uint8_t ic, uint8_t cols, uint8_t rows, uint16_t address) {
        Configure(ic, cols, rows, 0);
        SimSensorDesc d = sim_.Desc();
        d.imageAddress = address;
        sim_.Reconfigure(d);
    }
    void Serve(const std::vector<uint16_t>& frame, const std::vector<uint16_t>& base,
               std::vector<uint8_t> params) {
        sim_.ClearFrames();
        sim_.QueueFrame(SimSensorBigEndian(frame));
        sim_.SetBase(SimSensorLittleEndian(base), std::move(params));
    }

  public:
    void ServeFor(const std::vector<uint16_t>& frame, const std::vector<uint16_t>& base,
                  std::vector<uint8_t> params) {
        Serve(frame, base, std::move(params));
    }
};

// The QV6106 reads reverse every group of four samples of base and frame:
// deliver the reverse of what the steps should see.
std::vector<uint16_t> Reverse4(std::vector<uint16_t> v) {
    for (size_t g = 0; g + 3 < v.size(); g += 4) {
        std::swap(v[g], v[g + 3]);
        std::swap(v[g + 1], v[g + 2]);
    }
    return v;
}

TEST_F(SlideReadsXTest, Qv6106WithoutStrongDifferencesIsWhite) {
    UseSensor(6, 56, 56, 0x9A05);
    std::vector<uint16_t> same(3136, 2000);
    Serve(same, same, {0, 0, 0, 1, 0, 0, 0, 0});
    std::vector<uint8_t> image(3136, 0);
    EXPECT_EQ(qv6106_SlideVerifyReadImage_X(image.data()), 0);
    EXPECT_EQ(image, std::vector<uint8_t>(3136, 255));  // divisor 10, offset -127, no strong difference: 0
    EXPECT_EQ(ormel_get_sensor_image_num(nullptr), 1);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "end"}));
}

// Base 1000 and frame 0 everywhere: differences 1000, divisor 40, scaled 250,
// average 250, offset 123: 127 (128 inverted). Pixel A (row 10, column 2):
// base 300, frame 250: 50 -> 12 -> 0 after the offset; with Bad_Pixel_En 60
// its base 300 < 250 + 60 and both neighbours' frames lie 1000 below their
// base: (1000 + 1000) / 2 x 10 / 40 - 123 = 127. Pixel B at column 1 is never
// repaired. Column 0 repeats column 2.
TEST_F(SlideReadsXTest, Qv6106BadPixelRepair) {
    UseSensor(6, 56, 56, 0x9A05);
    const size_t a = 10 * 56 + 2, b = 20 * 56 + 1;
    std::vector<uint16_t> base(3136, 1000), frame(3136, 0);
    base[a] = base[b] = 300;
    frame[a] = frame[b] = 250;
    for (uint8_t badPixEn : {uint8_t{60}, uint8_t{0}}) {
        SCOPED_TRACE(int(badPixEn));
        Serve(Reverse4(frame), Reverse4(base), {0, 0, 0, 1, 0, 0, 0, badPixEn});
        std::vector<uint8_t> image(3136, 0);
        EXPECT_EQ(qv6106_SlideVerifyReadImage_X(image.data()), 0);
        EXPECT_EQ(image[a], badPixEn ? 128 : 255);
        EXPECT_EQ(image[10 * 56], image[a]);
        EXPECT_EQ(image[b], 255);
        EXPECT_EQ(image[30 * 56 + 30], 128);
    }
}

// One QV6106 image from differences d (base 2000, frame 2000 - d), read
// through the verify path.
std::vector<uint8_t> Qv6106Of(SlideReadsXTest& t, const std::vector<uint16_t>& d);

// Hand-worked QV6106 scaling and centring on a 56 x 56 frame. Differences
// 800 everywhere but P (row 30, column 30):
// - P 1000: divisor 1000 x 10 / 250 = 40, scaled 200 and P 250; all 2704
//   inner pixels (rows and columns 2..53) are strong, average 200, offset
//   73: 128 and P 78.
// - the same with Q (row 40, column 40) 200, scaled exactly 50: Q is not
//   strong (> 50), average (2702 x 200 + 250) / 2703 = 200 still; Q 255.
// - differences 200 and P 240: 240 x 10 / 250 = 9 is raised to 10: scaled
//   200 and 240, average 200, offset 73: 128 and P 88.
TEST_F(SlideReadsXTest, Qv6106DivisorAndStrongDifferences) {
    UseSensor(6, 56, 56, 0x9A05);
    const size_t p = 30 * 56 + 30, q = 40 * 56 + 40;
    struct Case {
        uint16_t rest, atP, atQ;
        uint8_t wantRest, wantP, wantQ;
    };
    const Case cases[] = {
        {800, 1000, 800, 128, 78, 128},
        {800, 1000, 200, 128, 78, 255},
        {200, 240, 200, 128, 88, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        std::vector<uint16_t> d(3136, c.rest);
        d[p] = c.atP;
        d[q] = c.atQ;
        const std::vector<uint8_t> image = Qv6106Of(*this, d);
        ASSERT_EQ(image.size(), 3136u);
        EXPECT_EQ(image[p], c.wantP);
        EXPECT_EQ(image[q], c.wantQ);
        EXPECT_EQ(image[10 * 56 + 10], c.wantRest);
    }
}

// Fewer than 200 strong differences make the image white. Differences 0 and
// k inner pixels of 100: divisor 10, average 100, offset -27. k = 199: all
// 255; k = 200: the strong pixels 127 -> 128, the rest 27 -> 228.
TEST_F(SlideReadsXTest, Qv6106NeedsTwoHundredStrongDifferences) {
    UseSensor(6, 56, 56, 0x9A05);
    for (int k : {199, 200}) {
        SCOPED_TRACE(k);
        std::vector<uint16_t> d(3136, 0);
        int placed = 0;
        for (int r = 2; r < 54 && placed < k; ++r) {
            for (int c = 2; c < 54 && placed < k; ++c, ++placed) d[r * 56 + c] = 100;
        }
        const std::vector<uint8_t> image = Qv6106Of(*this, d);
        ASSERT_EQ(image.size(), 3136u);
        EXPECT_EQ(image[2 * 56 + 2], k == 200 ? 128 : 255);
        EXPECT_EQ(image[50 * 56 + 50], k == 200 ? 228 : 255);
    }
}

std::vector<uint8_t> Qv6106Of(SlideReadsXTest& t, const std::vector<uint16_t>& d) {
    std::vector<uint16_t> base(d.size(), 2000), frame(d.size());
    for (size_t k = 0; k < d.size(); ++k) frame[k] = static_cast<uint16_t>(2000 - d[k]);
    t.ServeFor(Reverse4(frame), Reverse4(base), {0, 0, 0, 1, 0, 0, 0, 0});
    std::vector<uint8_t> image(d.size(), 0);
    if (qv6106_SlideVerifyReadImage_X(image.data()) != 0) return {};
    return image;
}

TEST_F(SlideReadsXTest, Qv6106EnrolKeepsFingerFrames) {
    UseSensor(6, 56, 56, 0x9A05);
    fingers::ImpressionDesc look;
    look.rows = 56;
    look.cols = 56;
    std::vector<uint16_t> base;
    sim_.ClearFrames();
    for (int i = 0; i < 2; ++i) {
        fingers::RawFrame raw = fingers::RawImpression(8, i, look, fingers::RawDesc{});
        base = raw.base;
        sim_.QueueFrame(SimSensorBigEndian(Reverse4(raw.frame)));
    }
    for (int i = 0; i < 4; ++i) sim_.QueueFrame(SimSensorBigEndian(Reverse4(base)));
    sim_.SetBase(SimSensorLittleEndian(Reverse4(base)), {0, 0, 0, 10, 0, 0, 0, 0});
    EXPECT_EQ(qv6106_SlideEnrollReadImage_X(), 0);
    EXPECT_EQ(ormel_get_sensor_image_num(nullptr), 2);
    EXPECT_EQ(sim_.FramesCompleted(), 5u);  // two fingers, then three flat frames end the run
}

// A finger sliding over the sensor: every frame of the run carries the
// finger (useful), each at its own place and with its own read noise.
TEST_F(SlideReadsXTest, Qv6106EnrolOfASlide) {
    UseSensor(6, 56, 56, 0x9A05);
    std::vector<uint16_t> base;
    const auto frames = SimSensorSlideFrames(4, 56, 56, 5, &base);
    ASSERT_EQ(frames.size(), 5u);
    sim_.ClearFrames();
    for (const auto& f : frames) sim_.QueueFrame(SimSensorBigEndian(Reverse4(f)));
    sim_.SetBase(SimSensorLittleEndian(Reverse4(base)), {0, 0, 0, 5, 0, 0, 0, 0});
    EXPECT_EQ(qv6106_SlideEnrollReadImage_X(), 0);
    ASSERT_EQ(ormel_get_sensor_image_num(nullptr), 5);
    std::vector<uint8_t> first(3136), second(3136);
    ormel_get_sensor_image_buff(first.data(), 3136, 1);
    ormel_get_sensor_image_buff(second.data(), 3136, 2);
    EXPECT_NE(first, second);
}

// Differences 150 in even and 250 in odd columns average 200 over columns 1
// to 62: offset 73, values 77 and 177, inverted 178 and 78. The 56 x 56
// window starts at column 4 (even) and row 12.
TEST_F(SlideReadsXTest, Qv6104CentresAndCutsTheWindow) {
    UseSensor(4, 56, 56, 0x9905);
    ormel_set_spi_sizes(56, 56);  // IC 4: 64 x 80 frame, 56 x 56 window
    ASSERT_EQ(g_spiInstance->frame_cols, 64);
    std::vector<uint16_t> base(5120, 1000), frame(5120);
    for (size_t k = 0; k < frame.size(); ++k)
        frame[k] = static_cast<uint16_t>(1000 - (k % 2 == 0 ? 150 : 250));
    Serve(frame, base, {0, 0, 0, 1, 0, 0, 0, 0});
    std::vector<uint8_t> image(56 * 56, 0);
    EXPECT_EQ(qv6104_SlideVerifyReadImage_X(image.data()), 0);
    for (int j = 0; j < 56; ++j) EXPECT_EQ(image[30 * 56 + j], j % 2 == 0 ? 178 : 78) << j;
}

TEST_F(SlideReadsXTest, BitConventerCutsTheCentredWindow) {
    Configure(4, 64, 80, 1);
    ormel_set_image_cols(56);
    ormel_set_image_rows(56);
    std::vector<uint8_t> frame(64 * 80), before;
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(k * 13 + k / 64);
    before = frame;
    LogCapture log;
    BitConventer(frame.data());
    for (int r = 0; r < 56; ++r) {
        for (int c = 0; c < 56; ++c) ASSERT_EQ(frame[r * 56 + c], before[(12 + r) * 64 + 4 + c]);
    }
    EXPECT_TRUE(log.Has("start_w = 4, start_h = 768"));
    // As wide as the window but taller: unchanged.
    Configure(4, 56, 80, 1);
    ormel_set_image_rows(56);
    frame = before;
    BitConventer(frame.data());
    EXPECT_EQ(frame, before);
}

// Frames whose base and parameters do not fit the base buffer (the raw and
// work arrays hold 51200 bytes) and base lengths other than the frame's.
TEST_F(SlideReadsXTest, RefusedFramesAndBaseLengths) {
    std::vector<uint8_t> image(2 * 128 * 128, 0);
    UseSensor(6, 128, 128, 0x9A05);
    EXPECT_EQ(qv6106_SlideVerifyReadImage_X(image.data()), -1);
    EXPECT_EQ(qv6106_SlideEnrollReadImage_X(), -1);
    EXPECT_EQ(qv6104_SlideVerifyReadImage_X(image.data()), -1);
    EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), -1);
    EXPECT_TRUE(sim_.Events().empty());

    UseSensor(6, 56, 56, 0x9A05);
    std::vector<uint16_t> same(3136, 5);
    Serve(same, same, {0, 0, 0, 1, 0, 0, 0, 0});
    sim_.SetBaseLength(6000);
    LogCapture log;
    EXPECT_EQ(qv6106_SlideVerifyReadImage_X(image.data()), -1);
    EXPECT_TRUE(log.Has("image lenth error!"));
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "end"}));
    EXPECT_EQ(sim_.FramesCompleted(), 0u);

    sim_.ClearLog();
    ormel_set_transfer_bytes_max(1015);
    EXPECT_EQ(qv6106_SlideVerifyReadImage_X(image.data()), -1);
    ormel_set_transfer_bytes_max(1014);
    ormel_SetReadImageStartCallback(nullptr);
    EXPECT_EQ(qv6104_SlideEnrollReadImage_X(), -1);
    EXPECT_TRUE(sim_.Events().empty());
    ormel_SetSpiWriteReadCallback(nullptr);
    EXPECT_EQ(qv6106_SlideEnrollReadImage_X(), -2);
}

class Qv6108XTest : public SlideReadsXTest {
  protected:
    void SetUp() override {
        SlideReadsXTest::SetUp();
        UseSensor(8, 64, 80, 0x9A05);
    }
    // Parameter bytes 3..10: imgCnt, BigSmallExchange, BlackImgEn,
    // forceoffset, Bad_Pixel_En, floor, cap, parts.
    static std::vector<uint8_t> Params(uint8_t black, uint8_t force, uint8_t parts = 1) {
        return {0, 0, 0, 1, 1, black, force, 0, 0, 0, parts};
    }
};

// All differences 0: the robust maximum 0, divisor 10, offset -127: 127,
// 128 after inversion; BlackImgEn makes it 0 (255); forceoffset 100 makes
// every value 0 - 100, limited to 0 (255).
TEST_F(Qv6108XTest, FlatFrames) {
    std::vector<uint16_t> same(5120, 700);
    struct Case {
        uint8_t black, force, pixel;
    };
    for (const Case& c : {Case{0, 1, 128}, Case{1, 1, 255}, Case{0, 100, 255}}) {
        Serve(same, same, Params(c.black, c.force));
        std::vector<uint8_t> image(10240, 0);
        EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), 0);
        EXPECT_EQ(image[0], c.pixel);
        EXPECT_EQ(image[5119], c.pixel);
    }
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "start", "base", "start", "base"}));
}

TEST_F(Qv6108XTest, RobustMinimumCascade) {
    std::vector<uint16_t> base(5120, 700);
    struct Case {
        std::vector<uint16_t> diffs;
        const char* line;
    };
    const Case cases[] = {
        {{10, 20, 30, 40, 50, 60}, "usMinDiffArray : 10, 20, 30, 40, 50"},
        {{60, 50, 40, 30, 20, 10}, "usMinDiffArray : 10, 10000, 10000, 10000, 10000"},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> frame = base;
        for (size_t j = 0; j < c.diffs.size(); ++j) frame[1 + j] = static_cast<uint16_t>(700 - c.diffs[j]);
        Serve(frame, base, Params(0, 1));
        std::vector<uint8_t> image(10240, 0);
        LogCapture log;
        EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), 0);
        EXPECT_TRUE(log.Has(c.line)) << c.line;
    }
    // Columns 0 and 63 are left out of the minimum: 5 in both changes nothing.
    std::vector<uint16_t> frame = base;
    for (uint16_t j = 0; j < 6; ++j) frame[1 + j] = static_cast<uint16_t>(700 - 10 * (j + 1));
    frame[63] = frame[64] = 700 - 5;
    Serve(frame, base, Params(0, 1));
    std::vector<uint8_t> image(10240, 0);
    LogCapture log;
    EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), 0);
    EXPECT_TRUE(log.Has("usMinDiffArray : 10, 20, 30, 40, 50"));
}

// The robust maximum is capped at cap x 100. Differences 1..5 at row 0
// (the robust minimum 5) and 1005, 905, 805, 705, 605 at row 40, columns 10
// to 14: after the minimum 1000 .. 600, robust maximum 600. Cap byte 5: 500,
// divisor 20: 500, 450, 400, 350, 300, average 400, offset 273: 28 at
// column 10, 228 at column 14, 255 elsewhere.
TEST_F(Qv6108XTest, RobustMaximumIsCapped) {
    std::vector<uint16_t> base(5120, 2000), frame = base;
    for (uint16_t j = 0; j < 5; ++j) {
        frame[1 + j] = static_cast<uint16_t>(2000 - (j + 1));
        frame[40 * 64 + 10 + j] = static_cast<uint16_t>(2000 - (1005 - 100 * j));
    }
    Serve(frame, base, {0, 0, 0, 1, 1, 0, 1, 0, 0, 5, 1});
    std::vector<uint8_t> image(10240, 0);
    EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), 0);
    EXPECT_EQ(image[40 * 64 + 10], 28);
    EXPECT_EQ(image[40 * 64 + 14], 228);
    EXPECT_EQ(image[20 * 64 + 20], 255);
}

// BlackImgEn blanks images with fewer than 200 strong differences: k inner
// differences of 100 and 0 elsewhere give divisor 10, average 100, offset
// -27; k = 199 is white, k = 200 gives 128 and 228.
TEST_F(Qv6108XTest, BlackImageBelowTwoHundredStrongDifferences) {
    for (int k : {199, 200}) {
        SCOPED_TRACE(k);
        std::vector<uint16_t> base(5120, 2000), frame = base;
        int placed = 0;
        for (int r = 2; r < 78 && placed < k; ++r) {
            for (int c = 2; c < 62 && placed < k; ++c, ++placed) frame[r * 64 + c] = 2000 - 100;
        }
        Serve(frame, base, Params(1, 1));
        std::vector<uint8_t> image(10240, 0);
        EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), 0);
        EXPECT_EQ(image[2 * 64 + 2], k == 200 ? 128 : 255);
        EXPECT_EQ(image[50 * 64 + 50], k == 200 ? 228 : 255);
    }
}

// Equal differences test the ties of both cascades: met in pairs, an equal
// value stays in the slot that holds it (<= for the minimum, >= for the
// maximum). 10, 10, 20, 20, ..., 50, 50 fill m0..m4 with 10..50 (a strict
// test would give 10, 10, 20, 20, 30). For the maximum, 60, 60, 50, 50, ...,
// 20, 20 each replace m0 (the minimum stays 10000, nothing is subtracted)
// and fill a0..a4 with 60..20, logged from a4 (a strict test would give
// 40, 50, 50, 60, 60).
TEST_F(Qv6108XTest, CascadeTiesKeepTheirSlot) {
    std::vector<uint16_t> base(5120, 700);
    struct Case {
        std::vector<uint16_t> diffs;
        const char* line;
    };
    const Case cases[] = {
        {{10, 10, 20, 20, 30, 30, 40, 40, 50, 50}, "usMinDiffArray : 10, 20, 30, 40, 50"},
        {{60, 60, 50, 50, 40, 40, 30, 30, 20, 20}, "usMinDiffArray : 20, 10000, 10000, 10000, 10000"},
        {{60, 60, 50, 50, 40, 40, 30, 30, 20, 20}, "usMaxDiffArray : 20, 30, 40, 50, 60"},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> frame = base;
        for (size_t j = 0; j < c.diffs.size(); ++j) frame[1 + j] = static_cast<uint16_t>(700 - c.diffs[j]);
        Serve(frame, base, Params(0, 1));
        std::vector<uint8_t> image(10240, 0);
        LogCapture log;
        EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), 0);
        EXPECT_TRUE(log.Has(c.line)) << c.line;
    }
}

// Two parts side by side in rows of 128 samples: 100 and 23 add up to 123
// in each of the 64 x 64 samples. With base length 0 the samples are the
// result, also in frame buffer 1.
TEST_F(Qv6108XTest, PartsAreAddedUp) {
    UseSensor(8, 64, 64, 0x9A05);
    std::vector<uint16_t> parts(8192);
    for (size_t k = 0; k < parts.size(); ++k) parts[k] = (k % 128) < 64 ? 100 : 23;
    sim_.ClearFrames();
    sim_.QueueFrame(SimSensorBigEndian(parts));
    sim_.SetBase(std::vector<uint8_t>(8192, 0), Params(0, 1, 2));
    sim_.SetBaseLength(0);
    std::vector<uint8_t> image(8192, 0);
    EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), 0);
    EXPECT_EQ(sim_.Transfers().size(), 17u);  // 16384 bytes: 16 chunks and 160
    EXPECT_EQ(sim_.FramesCompleted(), 1u);
    int16_t s[2];
    std::memcpy(&s[0], image.data(), 2);
    std::memcpy(&s[1], image.data() + 8190, 2);
    EXPECT_EQ(s[0], 123);
    EXPECT_EQ(s[1], 123);
    EXPECT_EQ(0, std::memcmp(g_spiInstance->frameBuf1, image.data(), 8192));
}

TEST_F(Qv6108XTest, RefusedPartsAndCounts) {
    std::vector<uint16_t> same(5120, 700);
    std::vector<uint8_t> image(10240, 0);
    Serve(same, same, Params(0, 1, 6));  // 6 x 10240 bytes exceed the raw frame
    EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), -1);
    EXPECT_EQ(sim_.FramesCompleted(), 0u);
    UseSensor(8, 56, 56, 0x9A05);  // parts side by side need 64 columns
    std::vector<uint16_t> small(3136, 700);
    Serve(small, small, Params(0, 1, 2));
    EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), -1);
    UseSensor(8, 64, 80, 0x9A05);
    Serve(same, same, Params(0, 1));
    sim_.SetBaseLength(77);
    EXPECT_EQ(qv6108_SlideVerifyReadImage_X(image.data()), -1);
    // Enrol count 0: nothing read, the end hook called, 0.
    ormel_set_slide_enroll_image_cnt(0);
    sim_.ClearLog();
    EXPECT_EQ(qv6108_SlideEnrollReadImage_X(image.data()), 0);
    EXPECT_EQ(sim_.Events(), (std::vector<std::string>{"start", "base", "end"}));
    EXPECT_TRUE(sim_.Transfers().empty());
}

TEST_F(Qv6108XTest, EnrolKeepsAUsefulFingerImage) {
    fingers::ImpressionDesc look;
    look.rows = 80;
    look.cols = 64;
    fingers::RawFrame raw = fingers::RawImpression(2, 0, look, fingers::RawDesc{});
    Serve(raw.frame, raw.base, Params(0, 1));
    std::vector<uint8_t> image(10240, 0);
    EXPECT_EQ(qv6108_SlideEnrollReadImage_X(image.data()), 0);
    EXPECT_EQ(ormel_get_sensor_image_num(nullptr), 1);
    Serve(raw.base, raw.base, Params(0, 1));  // no finger: flat, not kept
    EXPECT_EQ(qv6108_SlideEnrollReadImage_X(image.data()), 0);
    EXPECT_EQ(ormel_get_sensor_image_num(nullptr), 0);
}

}  // namespace
}  // namespace xrtest

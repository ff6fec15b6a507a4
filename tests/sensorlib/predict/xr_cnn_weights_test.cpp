// Weight files: a written file loads back bit for bit with its placeholder
// flag, and every kind of mismatch (missing, foreign, another model's, wrong
// count, wrong array lengths, short or long) is refused with its status,
// a log line and nothing kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/predict/xr_cnn_models.h"
#include "sensorlib/predict/xr_cnn_weights.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"
#include "tests/sensorlib/predict/xr_predict_test_support.h"

namespace {

using Bytes = std::vector<char>;

Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // The empty braces become a default-constructed iterator, which marks end of stream. A file
    // that can't be opened gives an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const Bytes& b) {
    // Truncation matters because the refusal cases rewrite one path with contents of different
    // lengths. The stream closes on return, so a load that follows sees the whole file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Overwrites four bytes in place, lowest byte first whatever the host's byte order: 0x01020304 is
// stored as 04 03 02 01. There is no bounds check, so at + 4 must not exceed b.size().
void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(XrCnnWeights, WrittenFileLoadsBackBitForBit) {
    xrpredict::TempWeightDir dir;
    const int32_t id = XR_MODEL_NO_FINGER_40X40;
    auto values = xrpredict::RandomWeights(id, 5);
    // Negative zero compares equal to 0.0f but differs in its sign bit, so only the bytewise
    // comparison below can notice it being lost.
    values[3] = -0.0f;
    dir.Write(id, values, true);
    const Bytes raw = ReadAll(dir.Path(id));
    // Header: magic, the model's name, placeholder flag, count, arrays, note; little-endian.
    ASSERT_GT(raw.size(), 116u);
    EXPECT_EQ(std::string(raw.data(), 8), "XRCNNWT1");
    EXPECT_STREQ(raw.data() + 8, "no_finger_model_40x40");
    EXPECT_EQ(raw[40], 1);
    // 11928 is 0x2E98. Where char is signed, the low byte 0x98 would extend to a negative int and
    // spoil the OR, hence the casts.
    EXPECT_EQ(static_cast<unsigned char>(raw[44]) | static_cast<unsigned char>(raw[45]) << 8, 11928);
    const uint32_t arrays = XrCnnModelWeightShape(id)->array_count;
    // After the 116-byte header come one 4-byte length per array and then 4 bytes per weight.
    EXPECT_EQ(raw.size(), 116u + 4u * arrays + 4u * 11928u);

    ST_CnnWeights w{};
    ASSERT_EQ(XrCnnWeightsLoad(XrCnnModelWeightShape(id), &w), 0);
    EXPECT_TRUE(w.placeholder);
    // Fatal on mismatch, because the memcmp below reads 11928 * 4 = 47712 bytes from w.data.
    ASSERT_EQ(w.count, 11928u);
    EXPECT_EQ(std::memcmp(w.data, values.data(), values.size() * 4), 0);
    XrCnnWeightsRelease(&w);
    EXPECT_EQ(w.data, nullptr);
}

TEST(XrCnnWeights, MismatchedFilesAreRefused) {
    xrpredict::TempWeightDir dir;
    const int32_t id = XR_MODEL_FAKE_160X40;
    const ST_CnnWeightShape* shape = XrCnnModelWeightShape(id);
    dir.Write(id, xrpredict::RandomWeights(id, 1));
    const Bytes good = ReadAll(dir.Path(id));
    const size_t lengths = 116;  // first array length
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t status;
    };
    std::vector<Case> cases;
    Bytes b = good;
    b[0] = 'Y';
    cases.push_back({"foreign magic", b, XR_CNN_W_HEADER});
    b = good;
    // 24 bytes are the 23 characters plus the terminator, so no tail of the old name remains.
    std::memcpy(b.data() + 8, "fake_finger_model_80x64", 24);
    cases.push_back({"another model's name", b, XR_CNN_W_HEADER});
    b = good;
    PutU32(b, 44, shape->param_count + 1);
    cases.push_back({"parameter count", b, XR_CNN_W_COUNT});
    b = good;
    // Same total, the first two arrays' lengths traded: another layout.
    PutU32(b, lengths, shape->arrays[0].length + 1);
    PutU32(b, lengths + 4, shape->arrays[1].length - 1);
    cases.push_back({"array lengths", b, XR_CNN_W_SHAPE});
    b = good;
    // The file is now four bytes longer than its header implies, yet the shape status is expected,
    // not the truncated one.
    PutU32(b, 48, shape->array_count - 1);
    cases.push_back({"array count", b, XR_CNN_W_SHAPE});
    b = good;
    b.pop_back();
    cases.push_back({"one byte short", b, XR_CNN_W_TRUNCATED});
    b = good;
    b.push_back(0);
    cases.push_back({"one byte too many", b, XR_CNN_W_TRUNCATED});
    // 50 bytes end inside the array count at offsets 48 to 51, so this counts as a bad header, not
    // a short body.
    cases.push_back({"header cut", Bytes(good.begin(), good.begin() + 50), XR_CNN_W_HEADER});

    // Baseline for every case: a buffer still held after a refusal would raise the count.
    const int64_t live = XrSafeAllocLiveBlocks();
    for (const Case& c : cases) {
        WriteAll(dir.Path(id), c.bytes);
        xrtest::LogCapture log;
        ST_CnnWeights w{};
        EXPECT_EQ(XrCnnWeightsLoad(shape, &w), c.status) << c.what;
        EXPECT_EQ(w.data, nullptr) << c.what;
        EXPECT_TRUE(log.Has("XrCnnWeightsLoad...weight file " + dir.Path(id) + " refused")) << c.what;
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live) << c.what;
    }
    std::remove(dir.Path(id).c_str());
    ST_CnnWeights w{};
    EXPECT_EQ(XrCnnWeightsLoad(shape, &w), XR_CNN_W_OPEN);
}

TEST(XrCnnWeights, RefusedMemoryAndTheFolderSetting) {
    xrpredict::TempWeightDir dir;
    const int32_t id = XR_MODEL_NO_FINGER_120X40B;
    dir.Write(id, xrpredict::RandomWeights(id, 2));
    ST_CnnWeights w{};
    // The second callback tells which result is a refused allocation; the third releases w, which
    // all the calls share.
    xrtest::WalkAllocFailures([&] { return XrCnnWeightsLoad(XrCnnModelWeightShape(id), &w); },
                              [](int32_t r) { return r == XR_CNN_W_MEM; },
                              [&](int32_t) { XrCnnWeightsRelease(&w); });
    EXPECT_EQ(std::string(XrPredictWeightDir()), dir.dir());
    EXPECT_EQ(XrPredictSetWeightDir(std::string(5000, 'a').c_str()), -1);
    EXPECT_EQ(std::string(XrPredictWeightDir()), dir.dir());  // unchanged
}

}  // namespace

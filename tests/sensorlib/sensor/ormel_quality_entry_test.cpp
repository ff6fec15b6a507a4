// Predictor entry point of the fake-finger method and the image-utility
// forwarders (mirror fill, padded CLAHE, raw flattening, box mean).
#include <vector>

#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/enhance/xr_mean_quati.h"
#include "sensorlib/enhance/xr_raw_flatten.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/predict/xr_predict.h"
#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

using QualityEntryTest = SensorLibTest;

// Methods 0 and 1 return 0 without predicting, so the return value alone cannot show whether the
// network ran. The test therefore watches the global last rate, which a prediction overwrites.
TEST_F(QualityEntryTest, FakeFingerPredictRunsOnlyTheSingleImageMethod) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SetFpSensorColsRows(64, 80);
    ormel_IcInfoSwitch(8);
    std::vector<uint8_t> image(64 * 80);
    // The pattern rises by 3 per column but by 1 per row, so reading it with rows and columns
    // swapped gives a different picture. The largest sum, 189 + 79 = 268, wraps to 12 in the cast.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i % 64) * 3 + (i / 64));
    for (uint8_t method : {0, 1}) {
        // The method is set before each initialisation, so the algorithm is started again for
        // every method tried.
        ormel_SetFakeFingerDetect(method, 0, 1);
        ASSERT_EQ(ormel_InitFpAlg(), 0);
        g_lastPredictRate = 0.25f;
        LogCapture log;
        EXPECT_EQ(ormel_FakeFingerPredict(image.data()), 0);
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_FakeFingerPredict...leave, ret = 0\n"));
        EXPECT_EQ(g_lastPredictRate, 0.25f) << "no prediction ran for method " << int(method);
    }
    ormel_SetFakeFingerDetect(2, 0, 1);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    const int32_t ret = ormel_FakeFingerPredict(image.data());
    const float rate = g_lastPredictRate;
    // The record's rows come first, then its columns.
    EXPECT_EQ(XrFakeFingerPredict_Method2(image.data(), 80, 64, 2), ret);
    EXPECT_EQ(g_lastPredictRate, rate);
    // 64 x 80 and 80 x 64 cover the same 5120 bytes, so the swapped call stays inside the image
    // and differs only in its layout.
    XrFakeFingerPredict_Method2(image.data(), 64, 80, 2);
    EXPECT_NE(g_lastPredictRate, rate) << "the swapped order must be told apart";
    EXPECT_EQ(ormel_FakeFingerPredict(nullptr), -1);
}

TEST_F(QualityEntryTest, FakeFingerPredictWithoutResourcesFails) {
    // The image pointer is valid, so the failure can only come from the resources that were not
    // created.
    const uint8_t image[4] = {};
    EXPECT_EQ(ormel_FakeFingerPredict(image), -1);
}

TEST_F(QualityEntryTest, MirrorFillForwardsArgumentsAndResult) {
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 2 rows x 3 columns
    // A border of 1 on every side turns 2 x 3 into 4 x 5.
    uint8_t viaEntry[4 * 5] = {};
    uint8_t direct[4 * 5] = {};
    EXPECT_EQ(ormel_MirrorFill(src, 2, 3, 1, 1, viaEntry), XrMirrorFill_u8(src, 2, 3, 1, 1, direct));
    EXPECT_EQ(std::memcmp(viaEntry, direct, sizeof direct), 0);
    // A mirror that skipped the edge pixel would put 5, the diagonal neighbour, in this corner.
    EXPECT_EQ(viaEntry[0], 1);  // symmetric border: the corner repeats the first pixel
    // A border of 5 is larger than the image itself. Its result would not fit the 20 bytes of
    // viaEntry either, so the refusal has to come before any writing.
    EXPECT_EQ(ormel_MirrorFill(src, 2, 3, 5, 1, viaEntry), -1);
}

TEST_F(QualityEntryTest, ImageForwardersPassArgumentsAndResults) {
    const int cols = 50, rows = 30;  // not multiples of 8: the CLAHE pads
    std::vector<uint8_t> img(cols * rows);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 37) ^ (i / cols) * 11);
    // The CLAHE works in place, so each call gets its own copy and img stays as the reference for
    // the check that something changed.
    std::vector<uint8_t> a = img, b = img;
    EXPECT_EQ(ormel_ImageClahe(a.data(), cols, rows, 0, 255, 4, 9, 256, 0.03f),
              XrImageClahe(b.data(), cols, rows, 0, 255, 4, 9, 256, 0.03f));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, img);
    EXPECT_EQ(ormel_ImageClahe(nullptr, cols, rows, 0, 255, 8, 8, 256, 0.03f), -1);
    std::vector<uint8_t> ma(img.size()), mb(img.size());
    // The box mean and the flattening take rows before columns, while the CLAHE above takes
    // columns first. With 50 and 30 unequal, a swap would read the image in another shape.
    EXPECT_EQ(ormel_MeanImage(img.data(), rows, cols, 2, ma.data()),
              XrMeanImage(img.data(), rows, cols, 2, mb.data()));
    EXPECT_EQ(ma, mb);
    // A window reaching 40 pixels to each side does not fit an image of 50 x 30 and is refused.
    EXPECT_EQ(ormel_MeanImage(img.data(), rows, cols, 40, ma.data()), -1);
    std::vector<uint16_t> raw(img.size());
    // Raw values run from 250 to at most 250 + 255 * 4 = 1270, beyond 8 bits but well inside 16.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(250 + img[i] * 4);
    EXPECT_EQ(ormel_RawImageFlatten(raw.data(), rows, cols, ma.data()),
              XrRawImageFlatten(raw.data(), rows, cols, mb.data()));
    EXPECT_EQ(ma, mb);
    EXPECT_EQ(ormel_RawImageFlatten(nullptr, rows, cols, ma.data()), -1);
}

}  // namespace
}  // namespace xrtest

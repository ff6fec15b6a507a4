// The configuration interface's quality and non-finger entry points over the
// assessment: what they pass on, what they preset, and what a failure leaves.
#include <cmath>
#include <cstring>
#include <vector>

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/predict/xr_predict.h"
#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

using QualityAssessTest = SensorLibTest;

// Ridges of period about 8 pixels on a bright ground, cols x rows.
std::vector<uint8_t> Ridges(int cols, int rows) {
    std::vector<uint8_t> img(static_cast<size_t>(cols * rows));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // Values stay between 30 and 210, so the cast never wraps. The x * y term bends the
            // ridges: at y = 100 the phase grows by 1.0 per column instead of 0.8, which shortens
            // the period from about 7.9 to 6.3 pixels.
            img[static_cast<size_t>(y * cols + x)] =
                static_cast<uint8_t>(120 + 90 * std::sin(0.8 * x + 0.3 * y + 0.002 * x * y));
        }
    }
    return img;
}

TEST_F(QualityAssessTest, SendImageEntryPointsReportTheRecord) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SetFpSensorColsRows(80, 128);
    ormel_IcInfoSwitch(12);  // the general variant, as for sensor type 6112
    const auto img = Ridges(80, 128);
    // The expected values come from a direct call to the assessment, so the test checks what the
    // entry points pass on, not the ratings themselves.
    ST_FpSensorImageInfo want{0, 0, 0, 0x55};
    ASSERT_EQ(XrGetImageQuality(img.data(), &want), 0);
    // A record of zeros would look like the preset outputs, so the comparison needs a real area.
    ASSERT_GT(want.area, 0);
    uint8_t q = 9, a = 9, c = 9, k = 9;
    LogCapture log;
    EXPECT_EQ(ormel_SendImageAndGetQualityArea(img.data(), &q, &a), 0);
    EXPECT_EQ(q, want.quality);
    EXPECT_EQ(a, want.area);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SendImageAndGetQualityArea...quality = "));
    EXPECT_EQ(ormel_SendImageAndGetQualityAreaCond(img.data(), &q, &a, &c), 0);
    EXPECT_EQ(c, want.cond);
    EXPECT_EQ(ormel_SendImageAndGetImgInfo(img.data(), &q, &a, &c, &k), 0);
    // k held 9 before the call, so the 0 was written by it.
    EXPECT_EQ(k, 0) << "the general variant leaves the cleared contrast";

    // Null pointers: the input-error line and nothing written.
    q = a = c = 9;
    EXPECT_EQ(ormel_SendImageAndGetImgInfo(img.data(), &q, &a, &c, nullptr), -1);
    EXPECT_EQ(q, 9);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SendImageAndGetImgInfo...input error\n"));
    EXPECT_EQ(ormel_SendImageAndGetQualityArea(nullptr, &q, &a), -1);
    // A failed computation (a size the variant refuses): -1, outputs preset.
    ormel_SetFpSensorColsRows(2, 2);
    // The outputs still hold 9 after the null-pointer calls, so the zeros found below are written
    // by this call even though it fails.
    EXPECT_EQ(ormel_SendImageAndGetQualityArea(img.data(), &q, &a), -1);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(a, 0);
}

TEST_F(QualityAssessTest, ThresholdGatesCompareStrictlyOrAtLeast) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SetFpSensorColsRows(80, 128);
    ormel_IcInfoSwitch(12);
    ASSERT_EQ(ormel_InitFpAlg(), 0);
    const auto img = Ridges(80, 128);
    ST_FpSensorImageInfo r{};
    ASSERT_EQ(XrGetImageQuality(img.data(), &r), 0);
    // Both gates are strict: a value must exceed its threshold. A quality equal to its threshold
    // is refused even with area threshold 0; one below each passes; an area equal to its threshold
    // is refused again. The quality must be at least 1 here, since 0 - 1 cast to uint16_t would
    // become 65535.
    EXPECT_EQ(ormel_VerifyImagebuf(img.data(), r.quality, 0), 0xFF);
    EXPECT_EQ(ormel_VerifyImagebuf(img.data(), static_cast<uint16_t>(r.quality - 1), r.area - 1), 0);
    EXPECT_EQ(ormel_VerifyImagebuf(img.data(), static_cast<uint16_t>(r.quality - 1), r.area), 0xFF);
    EXPECT_EQ(ormel_VerifyImagebuf(nullptr, 0, 0), 0xFF);

    // Identification images: 2 rates the first reserve buffer, any other the second.
    ASSERT_NE(g_fp_image_buf, nullptr);
    // The two buffers get very different images, ridges and plain zeros, so the area tells which
    // one was rated.
    std::memcpy(g_fp_image_buf->g_fpImageBufReserve1, img.data(), img.size());
    std::memset(g_fp_image_buf->g_fpImageBufReserve2, 0, img.size());
    uint8_t q = 0, a = 0;
    ormel_GetIdentifyImageQualityArea(2, &q, &a);
    EXPECT_EQ(q, r.quality);
    EXPECT_EQ(a, r.area);
    // 1 and 3 lie on either side of the special value 2, and both must rate the zeroed buffer.
    for (uint8_t which : {uint8_t{1}, uint8_t{3}}) {
        ormel_GetIdentifyImageQualityArea(which, &q, &a);
        EXPECT_NE(a, r.area) << int(which);
    }

    // The getters and gates that follow take no image; they rate the one handed over here.
    ASSERT_EQ(ormel_SendImage(img.data(), static_cast<uint16_t>(img.size())), 0);
    EXPECT_EQ(ormel_GetImageQuality(), r.quality);
    EXPECT_EQ(ormel_GetImageArea(), r.area);
    // Unlike the strict gates above, this one accepts a quality equal to the configured score; the
    // refusal starts when the score is one higher.
    ormel_SetImageQualityScore(r.quality);
    EXPECT_EQ(ormel_ImageQuality(), 0);
    ormel_SetImageQualityScore(static_cast<uint8_t>(r.quality + 1));
    LogCapture log;
    EXPECT_EQ(ormel_verify_image_quality_frr_far(), -1);
    EXPECT_TRUE(log.Has("...quality(="));
}

TEST_F(QualityAssessTest, NonFingerParametersAndPredictionReachTheNetwork) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_SetFpSensorColsRows(80, 64);
    ormel_IcInfoSwitch(12);
    // The threshold and version are globals that outlive the test, so they are saved here and put
    // back at the end.
    const float thr = g_nonFingerThr;
    const uint8_t ver = g_nonFingerVer;
    // This call changes both the network's globals and the configuration record: version 1 with
    // level 8 gives threshold 0.9.
    ormel_SetNonFingerDetectParam(1, 8);
    EXPECT_EQ(g_nonFingerThr, 0.9f);
    EXPECT_EQ(g_nonFingerVer, 1);
    EXPECT_EQ(Cfg().non_finger_version, 1);
    EXPECT_EQ(Cfg().non_finger_level, 8);
    ormel_SetNonFingerDetect(0, 0, 3);  // the record only: the threshold stays
    EXPECT_EQ(g_nonFingerThr, 0.9f);
    const auto img = Ridges(80, 64);
    float p = 0;
    // A direct prediction gives the expected result, and the enrolment and identification entry
    // points must both return the same.
    const int32_t want = XrNonFingerPredict(img.data(), 80, 64, &p);
    EXPECT_EQ(ormel_EnrollNonFingerPredict(img.data()), want);
    EXPECT_EQ(ormel_IdentifyNonFingerPredict(img.data()), want);
    EXPECT_EQ(ormel_EnrollNonFingerPredict(nullptr), -1);
    g_nonFingerThr = thr;
    g_nonFingerVer = ver;
}

TEST_F(QualityAssessTest, ImgInfoKeeps255AfterAFailedComputation) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    ormel_IcInfoSwitch(12);
    ormel_SetFpSensorColsRows(2, 2);  // a size the variant refuses
    const auto img = Ridges(80, 128);
    uint8_t q = 9, a = 9, c = 9, k = 9;
    // Here a failure leaves 255 in all four outputs, where the quality and area entry point leaves
    // 0. A caller therefore cannot test for one common failure value and should go by the return
    // code.
    EXPECT_EQ(ormel_SendImageAndGetImgInfo(img.data(), &q, &a, &c, &k), -1);
    EXPECT_EQ(q, 255);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(c, 255);
    EXPECT_EQ(k, 255);
}

TEST_F(QualityAssessTest, IdentificationFallsBackToTheEnrolmentNetwork) {
    // A tall sensor has two no-finger networks: selector 1 or below runs the
    // first, 2 or more the second; both are initialised here.
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    const uint16_t model = g_sensorModelIndex;
    g_sensorModelIndex = 9;
    ASSERT_EQ(XrPredictModelReinit(0, 1, 1), 0);
    Cfg().rows = 196;
    Cfg().columns = 40;
    Cfg().non_finger_detect_mode = 1;
    const auto img = Ridges(40, 196);
    // Running each network directly on the same image gives a reference rate for each, by which
    // later runs are recognised.
    XrIdentifyNonFingerPredict(img.data(), 196, 40, 1, 1);
    const float first = g_lastPredictRate;
    XrIdentifyNonFingerPredict(img.data(), 196, 40, 1, 2);
    const float second = g_lastPredictRate;
    // With equal rates the cases below could not show which network ran.
    ASSERT_NE(first, second);
    const struct {
        uint8_t enroll, identify;
        float rate;
    } cases[] = {{1, 2, second}, {2, 1, first}, {1, 0, first}, {2, 0, second}};
    for (const auto& c : cases) {
        Cfg().enroll_non_finger_net = c.enroll;
        Cfg().identify_non_finger_net = c.identify;
        // The last rate is a global; the marker keeps a run that predicts nothing from passing on
        // the rate of the case before.
        g_lastPredictRate = -1.0f;
        ormel_IdentifyNonFingerPredict(img.data());
        EXPECT_EQ(g_lastPredictRate, c.rate) << int(c.enroll) << " / " << int(c.identify);
    }
    // Enrolment always runs its own.
    Cfg().enroll_non_finger_net = 1;
    Cfg().identify_non_finger_net = 2;
    // The last case left the second network's rate behind, so finding the first one's shows that a
    // new prediction ran and ignored the identification selector 2.
    ormel_EnrollNonFingerPredict(img.data());
    EXPECT_EQ(g_lastPredictRate, first);
    XrPredictModelReleaseAll();
    g_sensorModelIndex = model;
}

}  // namespace
}  // namespace xrtest

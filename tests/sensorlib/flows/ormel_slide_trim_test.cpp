// The trim of a slide's saved images and the assessment forwarders of the
// flows (cover area, white area, the conditioning steps).
#include <algorithm>

#include "sensorlib/assess/xr_abnormal_image.h"
#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/enhance/xr_freq_filter.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

class SlideTrimTest : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        Start(80, 64);
        ormel_SetImageValidAreaScale(0.6f);
        thr_ = g_ormelConfigInfo->enroll_area_thr;
    }
    static uint8_t Area(std::vector<uint8_t> img) {
        uint8_t area = 0, quality = 0, cond = 0;
        EXPECT_EQ(XrImgQuality_Other(img.data(), 80, 64, &area, &quality, &cond, nullptr), 0);
        return area;
    }
    // Impression k of the fixture's finger with only the rows first .. last - 1
    // left; the others made flat.
    std::vector<uint8_t> Band(int k, uint32_t first, uint32_t last) const {
        std::vector<uint8_t> img = Finger(k);
        std::fill(img.begin(), img.begin() + first * cols_, 128);
        std::fill(img.begin() + last * cols_, img.end(), 128);
        return img;
    }
    static void SaveAll(const std::vector<std::vector<uint8_t>>& images) {
        ormel_DestroyImage();
        for (const auto& img : images) ormel_SaveImage(img.data());
    }
    std::vector<std::vector<uint8_t>> Kept() const {
        std::vector<std::vector<uint8_t>> out;
        uint8_t n = 0;
        ormel_get_sensor_image_num(&n);
        for (uint8_t i = 1; i <= n; ++i) {
            std::vector<uint8_t> img(cols_ * rows_);
            ormel_get_sensor_image_buff(img.data(), static_cast<uint16_t>(img.size()), i);
            out.push_back(img);
        }
        return out;
    }
    static int32_t Cover(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return XrCoverArea(a.data(), b.data(), 64, 80, 0, 0.7f);
    }
    uint32_t thr_ = 0;
};

TEST_F(SlideTrimTest, LeadingBlankTrailingSmallAndCoveringImagesGo) {
    ASSERT_EQ(thr_, 60u);
    const std::vector<uint8_t> blank(80 * 64, 128);
    const std::vector<uint8_t> a = Finger(0), b = Finger(5), c = Finger(9),
                               small = Band(2, 22, 42);  // the centre kept
    // Preconditions worked out on the images themselves.
    ASSERT_EQ(Area(blank), 0);
    for (const auto* img : {&a, &b, &c}) ASSERT_GT(Area(*img), thr_);
    ASSERT_GT(Area(small), 0);
    ASSERT_LE(Area(small), thr_);
    ASSERT_EQ(Cover(a, b), 0);
    ASSERT_EQ(Cover(b, c), 0);
    ASSERT_EQ(Cover(c, small), 0);

    // Areas 0, 0, big, big, big, small: images 1, 2 and 6 go.
    SaveAll({blank, blank, a, b, c, small});
    EXPECT_EQ(ormel_GetSlideEnrollImageCnt(), 3);
    EXPECT_EQ(Kept(), (std::vector<std::vector<uint8_t>>{a, b, c}));

    // A frame that covers the place of the one before it goes too (a frame
    // compared with itself correlates fully).
    SaveAll({a, a, b, b, c});
    EXPECT_EQ(ormel_GetSlideEnrollImageCnt(), 3);
    EXPECT_EQ(Kept(), (std::vector<std::vector<uint8_t>>{a, b, c}));

    // No image with area: -1 and the list is empty.
    SaveAll({blank, blank, blank});
    EXPECT_EQ(ormel_GetSlideEnrollImageCnt(), -1);
    uint8_t n = 0;
    EXPECT_EQ(ormel_get_sensor_image_num(&n), 0);
    // Only trailing small images: all of them go.
    SaveAll({small, small});
    EXPECT_EQ(ormel_GetSlideEnrollImageCnt(), -1);
    // An empty list.
    EXPECT_EQ(ormel_GetSlideEnrollImageCnt(), -1);
}

TEST_F(SlideTrimTest, RefusedWorkImageMarksNothing) {
    const std::vector<uint8_t> blank(80 * 64, 128);
    SaveAll({blank, Finger(0)});
    XrSafeAllocFailAt(1);
    EXPECT_EQ(ormel_GetSlideEnrollImageCnt(), -1);
    XrSafeAllocFailAt(0);
    uint8_t n = 0;
    EXPECT_EQ(ormel_get_sensor_image_num(&n), 2) << "nothing marked or removed";
    // Sizes that disagree (record and matcher moved, buffer set not): refused the same way.
    ormel_SetFpSensorColsRows(96, 96);
    EXPECT_EQ(ormel_GetSlideEnrollImageCnt(), -1);
}

TEST_F(SlideTrimTest, ForwardersPassTheirArgumentsOn) {
    const std::vector<uint8_t> a = Finger(0), b = Finger(5);
    // The configuration's cover threshold decides (0.7 by default).
    EXPECT_EQ(ormel_CoverArea(a.data(), a.data(), 64, 80), 1);
    EXPECT_EQ(ormel_CoverArea(a.data(), b.data(), 64, 80), Cover(a, b));
    g_ormelConfigInfo->cover_area_ratio = 1.5f;  // above any correlation
    EXPECT_EQ(ormel_CoverArea(a.data(), a.data(), 64, 80), 0);
    EXPECT_EQ(ormel_CoverArea(nullptr, a.data(), 64, 80), -1);

    std::vector<uint8_t> white = a;
    std::fill(white.begin(), white.begin() + 80 * 32, 220);  // the upper half in the white band
    uint8_t got = 0, expected = 0;
    ASSERT_EQ(XrGetWhiteAbnormal(white.data(), 80, 64, 0, 0, &expected), 0);
    EXPECT_EQ(ormel_GetWhiteAbnormal(white.data(), 80, 64, &got), 0);
    EXPECT_EQ(got, expected);
    EXPECT_GE(got, 45);
    EXPECT_EQ(ormel_GetWhiteAbnormal(nullptr, 80, 64, &got), -1);

    std::vector<uint8_t> out1(a.size()), out2(a.size());
    EXPECT_EQ(ormel_ImageFilterEnhance(nullptr, 80, 64, out1.data()), -1);
    ASSERT_EQ(ormel_ImageFilterEnhance(a.data(), 80, 64, out1.data()), 0);
    ASSERT_EQ(XrFilterEnhance(a.data(), 80, 64, out2.data()), 0);
    EXPECT_EQ(out1, out2);

    EXPECT_EQ(ormel_NonLinearStretch_U8(a.data(), 64, 80, out1.data()),
              XrNonLinearStretch_U8(a.data(), 64, 80, out2.data()));
    EXPECT_EQ(out1, out2);
    std::vector<uint16_t> wide(a.begin(), a.end());
    for (auto& v : wide) v = static_cast<uint16_t>(v * 200);
    EXPECT_EQ(ormel_NonLinearStretch(wide.data(), 64, 80, out1.data()),
              XrNonLinearStretch(wide.data(), 64, 80, out2.data()));
    EXPECT_EQ(out1, out2);

    std::vector<uint8_t> s1 = a, s2 = a;
    EXPECT_EQ(ormel_ImageSmooth(s1.data(), 64, 80, out1.data()),
              XrImageSmooth(s2.data(), 64, 80, out2.data()));
    EXPECT_EQ(out1, out2);
    EXPECT_EQ(ormel_ImageSmooth(s1.data(), 64, 81, out1.data()), -1) << "not the configured size";

    s1 = a;
    s2 = a;
    EXPECT_EQ(ormel_QSTFilter(s1.data(), 0x11, 64, 80, 0.5f, out1.data()),
              FFTFilter(s2.data(), 0x11, 64, 80, 0.5f, out2.data()));
    EXPECT_EQ(out1, out2);
    EXPECT_EQ(s1, s2);
}

}  // namespace
}  // namespace xrtest

// The quality measure on the synthetic fingers, with the thresholds of the
// test library's image-quality check (quality 50, area 70): good impressions
// pass at both profile sizes and at the sizes rated without a profile, a
// finger at the sensor's edge loses area, and inputs that are not fingers
// fail.
#include <utility>
#include <vector>

#include "hardware/sim/fingers/fingers.h"
#include "tests/algorithm/api/api_test_support.h"

namespace {

using algotest::AlgoTest;

class FingerQualityTest : public AlgoTest {
  protected:
    struct rating_t {
        int quality, area;
    };
    rating_t rate(const fingers::GreyImage& img) {
        uint8_t q = 0, a = 0;
        EXPECT_EQ(ormel_algo_get_quality(img.pixels.data(), &q, &a), 0);
        return {q, a};
    }
};

// The sizes rated with this library: both profiles, and two sensors without
// a profile (init returns -3 and the measure still rates at their size).
constexpr std::pair<int, int> kSizes[] = {{128, 80}, {80, 64}, {196, 40}, {176, 36}};

TEST_F(FingerQualityTest, GoodImpressionsPassPartialLoseAreaWetLoseQuality) {
    for (auto [rows, cols] : kSizes) {
        const int32_t init = ormel_algo_init(record(rows, cols));
        ASSERT_TRUE(init == 0 || init == -3);
        // Single impressions vary with their pose: partial and wet ones are
        // compared with the plain ones over all twelve fingers.
        int good_area = 0, partial_area = 0, good_quality = 0, wet_quality = 0;
        for (int f = 0; f < 12; ++f) {
            fingers::ImpressionDesc d;
            d.rows = rows;
            d.cols = cols;
            const rating_t good = rate(fingers::Impression(f, 0, d));
            EXPECT_GE(good.quality, 50) << rows << "x" << cols << " finger " << f;
            EXPECT_GE(good.area, 70) << rows << "x" << cols << " finger " << f;
            d.partial = true;
            partial_area += rate(fingers::Impression(f, 0, d)).area;
            d.partial = false;
            d.wet = true;  // merged valleys, a darker image
            wet_quality += rate(fingers::Impression(f, 0, d)).quality;
            good_area += good.area;
            good_quality += good.quality;
        }
        EXPECT_LT(partial_area, good_area - 12 * 10) << rows << "x" << cols;
        EXPECT_LT(wet_quality, good_quality - 12 * 20) << rows << "x" << cols;
    }
}

// An empty sensor, a flat object and a smudge fail on area. (A coarse
// periodic pattern can pass: the measure sees texture, not fingers.)
TEST_F(FingerQualityTest, InputsThatAreNotFingersFail) {
    for (auto [rows, cols] : kSizes) {
        ormel_algo_init(record(rows, cols));
        for (auto kind :
             {fingers::NoFingerKind::Empty, fingers::NoFingerKind::Flat, fingers::NoFingerKind::Smudge}) {
            const rating_t r = rate(fingers::NoFinger(kind, rows, cols));
            EXPECT_LT(r.area, 70) << rows << "x" << cols << " " << fingers::NoFingerKindName(kind);
        }
    }
}

}  // namespace

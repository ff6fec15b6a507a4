// Step 7 of slide enrolment (XrSlideRunJudge) on saved frames: a frame is
// marked invalid when its quality, then its condition, then its valid area is
// below the enrolment threshold (a value equal to the threshold passes), and
// the best-quality store keeps the earliest of equally good frames. The
// frames' own ratings (the assessment unit) set the thresholds.
#include <vector>

#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/flows/ormel_slide_enroll_frames.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

class SlideJudgeTest : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        Start(80, 64);
        work_.assign(80 * 64, 0);
        run_.fn = "judge";
        run_.size = static_cast<uint32_t>(work_.size());
        run_.analysisBuf = work_.data();
    }
    static ST_FpSensorImageInfo Rate(std::vector<uint8_t> img) {
        ST_FpSensorImageInfo info{0, 0, 0, 0};
        EXPECT_GE(XrGetImageQuality(img.data(), &info), 0);
        return info;
    }
    static void SaveAll(const std::vector<std::vector<uint8_t>>& images) {
        ormel_DestroyImage();
        for (const auto& img : images) ormel_SaveImage(img.data());
    }
    uint32_t Judge(uint32_t n, uint8_t* best = nullptr, uint8_t* bestQuality = nullptr) {
        XrSlideJudgeStores stores;
        stores.best = best;
        uint8_t q = 0, a = 0;
        const uint32_t left = XrSlideRunJudge(run_, n, stores, &q, &a);
        if (bestQuality != nullptr) *bestQuality = q;
        return left;
    }
    std::vector<uint8_t> work_;
    XrSlideRun run_;
};

TEST_F(SlideJudgeTest, ThresholdsMarkOnlyValuesBelowThem) {
    const std::vector<uint8_t> img = Finger(0);
    const ST_FpSensorImageInfo r = Rate(img);
    ASSERT_GT(r.quality, 0) << "fixture";
    ASSERT_GT(r.cond, 0) << "fixture";
    ASSERT_GT(r.area, 0) << "fixture";
    ASSERT_LT(r.cond, 255);
    ASSERT_LT(r.area, 255);
    ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const struct {
        uint32_t quality, cond, area;
        uint32_t left;
        const char* line;  // the mark logged, or null
    } cases[] = {
        {r.quality, 0, 0, 1, nullptr},
        {r.quality + 1u, 0, 0, 0, "7.2..image 1 is invalid, small_quality_cnt = 1"},
        {0, r.cond, 0, 1, nullptr},
        {0, r.cond + 1u, 0, 0, "7.4..image 1 is invalid, small_quality_cnt = 1"},
        {0, 0, r.area, 1, nullptr},
        {0, 0, r.area + 1u, 0, "7.6..image 1 is invalid, small_area_cnt = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.quality << " " << c.cond << " " << c.area);
        cfg->enroll_quality_threshold = static_cast<decltype(cfg->enroll_quality_threshold)>(c.quality);
        cfg->enroll_cond_thr = static_cast<decltype(cfg->enroll_cond_thr)>(c.cond);
        cfg->enroll_area_thr = static_cast<decltype(cfg->enroll_area_thr)>(c.area);
        SaveAll({img});
        LogCapture log;
        EXPECT_EQ(Judge(1), c.left);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Has(c.line));
        } else {
            EXPECT_FALSE(log.Has("image 1 is invalid"));
        }
    }
}

// Two frames of equal quality that differ in one background pixel: the
// store keeps the first; a later frame of higher quality replaces it.
TEST_F(SlideJudgeTest, TheBestQualityStoreKeepsTheEarliestOfEqualFrames) {
    const std::vector<uint8_t> a = Finger(0);
    std::vector<uint8_t> twin = a;
    twin[0] = static_cast<uint8_t>(twin[0] ^ 1u);
    const ST_FpSensorImageInfo ra = Rate(a);
    ASSERT_GT(ra.quality, 0) << "fixture";
    ASSERT_EQ(Rate(twin).quality, ra.quality) << "fixture: the twin rates the same";
    // A frame of lower quality: the finger's middle rows only.
    std::vector<uint8_t> part = a;
    for (size_t i = 0; i < part.size(); ++i)
        if (i < 80 * 20 || i >= 80 * 44) part[i] = 128;
    ASSERT_LT(Rate(part).quality, ra.quality) << "fixture";
    ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    cfg->enroll_quality_threshold = 0;
    cfg->enroll_cond_thr = 0;
    cfg->enroll_area_thr = 0;
    std::vector<uint8_t> best(a.size(), 0);
    uint8_t q = 0;
    SaveAll({a, twin});
    Judge(2, best.data(), &q);
    EXPECT_EQ(best, a);
    EXPECT_EQ(q, ra.quality);
    SaveAll({twin, a});
    Judge(2, best.data(), &q);
    EXPECT_EQ(best, twin);
    SaveAll({part, twin});
    Judge(2, best.data(), &q);
    EXPECT_EQ(best, twin);
}

}  // namespace
}  // namespace xrtest

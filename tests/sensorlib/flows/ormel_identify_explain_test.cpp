// Identify result explanation: both forms on synthetic impressions left in
// the enrolment-image list. The rules' thresholds are set around the
// measures the test takes of its own images, so each case reaches the rule
// it names whatever the images' exact quality.
#include "sensorlib/flows/ormel_identify_explain.h"

#include <array>
#include <string>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_non_finger_check.h"
#include "sensorlib/assess/xr_slide_consistency.h"
#include "sensorlib/features/xr_image_overlap.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/sensor/ormel_quality_entry.h"
#include "tests/sensorlib/flows/flow_fixture.h"

namespace xrtest {
namespace {

using Image = std::vector<uint8_t>;

constexpr uint8_t kCols = 80;
constexpr uint8_t kRows = 128;

struct Measured {
    int32_t phy;
    ST_FpSensorImageInfo info;
    int32_t wet;
};

class ExplainTest : public FlowTest {
  protected:
    void SetUp() override {
        FlowTest::SetUp();
        g_slideEnrollGetImageCnt = 8;  // imageInfoBuf holds eight entries
        Start(kCols, kRows);
        Cfg().cover_area_ratio = 2.0f;  // no two distinct images count as unmoved unless a test says so
    }
    void TearDown() override {
        ormel_DestroyEnrollImage();
        FlowTest::TearDown();
    }
    static Image Other(int finger, int impression) {
        fingers::ImpressionDesc d;
        d.rows = kRows;
        d.cols = kCols;
        d.seed = 25;
        return fingers::Impression(finger, impression, d).pixels;
    }
    // Two captures of one touch: the same pose, only the pixel noise differs.
    static std::array<Image, 2> SameTouch(int impression) {
        fingers::ImpressionDesc d;
        d.rows = kRows;
        d.cols = kCols;
        d.seed = 25;
        auto master = fingers::MasterFinger(1, d.seed);
        const fingers::Pose pose = fingers::ImpressionPose(*master, impression, d);
        return {fingers::RenderImpression(*master, impression, pose, d, 0).pixels,
                fingers::RenderImpression(*master, impression, pose, d, 1).pixels};
    }
    static void List(const std::vector<Image>& images) {
        ormel_DestroyEnrollImage();
        for (const Image& img : images) ormel_SaveEnrollImage(img.data());
    }
    Measured Measure(const Image& img) const {
        Measured m{};
        m.phy = XrGetPhyArea(img.data());
        std::memset(&m.info, 0xFF, sizeof m.info);
        EXPECT_GE(XrGetImageQuality(img.data(), &m.info), 0);
        m.wet = XrGetWetPercent(img.data(), kCols, kRows);
        return m;
    }
    // Thresholds each set to the measured value: equal passes everywhere.
    void ThresholdsAt(const Measured& m) {
        Cfg().result_area_thr = static_cast<uint16_t>(m.phy - 1);
        Cfg().verify_quality_threshold = m.info.quality;
        Cfg().verify_cond_thr = m.info.cond;
        Cfg().wet_thr = static_cast<uint32_t>(m.wet);
        Cfg().verify_area_thr = m.info.area;
    }
    static std::vector<uint8_t> InfoBuf() {
        std::vector<uint8_t> out(static_cast<size_t>(imageInfoBufCapacity) * 8 + 5);
        EXPECT_EQ(ormel_GetImageInfoBuf(out.data()), 0);
        return out;
    }
    // Trailer bytes (valid count, score, two indexes) after byte 0's entries.
    static std::array<uint8_t, 4> Trailer() {
        const std::vector<uint8_t> b = InfoBuf();
        const size_t at = 1 + 8u * b[0];
        return {b[at], b[at + 1], b[at + 2], b[at + 3]};
    }
    static uint8_t ListCount() { return ormel_GetEnrollImageNum(); }
};

TEST_F(ExplainTest, ResultZeroIsReturnedAtOnceByTheFullFormOnly) {
    const Image img = Finger(0);
    List({img, Other(2, 0)});
    ASSERT_EQ(ormel_SetImageInfoBuf_v2(0, 11, 22, 33, 44, 55), 0);
    const std::vector<uint8_t> before = InfoBuf();
    {
        LogCapture log;
        EXPECT_EQ(ormel_GetIdentifyResultInfo(0), 0);
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_GetIdentifyResultInfo...identify ok, do nothing!"));
        EXPECT_FALSE(log.Has("leave"));
    }
    EXPECT_EQ(InfoBuf(), before);
    EXPECT_EQ(ListCount(), 2);

    // The second form explains 0 too: a failure code, the entries rewritten.
    const int32_t r = ormel_GetIdentifyResultInfo_v2(0);
    EXPECT_LT(r, 0);
    const std::vector<uint8_t> after = InfoBuf();
    const Measured m = Measure(img);
    EXPECT_EQ(after[0], 2);
    EXPECT_EQ(after[1], m.info.area);
    EXPECT_EQ(after[2], m.info.quality);
    EXPECT_EQ(after[3], m.info.cond);
    EXPECT_EQ(after[4], 0) << "no physical area in the second form";
}

TEST_F(ExplainTest, AnEmptyListIsTooFastInBothForms) {
    for (auto* form : {&ormel_GetIdentifyResultInfo, &ormel_GetIdentifyResultInfo_v2}) {
        ASSERT_EQ(ormel_SetImageInfoBuf_v2(0, 90, 90, 90, 90, 1), 0);
        LogCapture log;
        EXPECT_EQ(form(-2), -8);
        EXPECT_TRUE(log.Has("1.2..ormel_GetListNodeNumber() = 0, error, finger move too fast, ret = -8"));
        EXPECT_TRUE(log.Has("leave, ret = -8"));
        EXPECT_EQ(InfoBuf(), std::vector<uint8_t>(InfoBuf().size(), 0)) << "cleared at the start";
    }
}

TEST_F(ExplainTest, FirstFormRecordsEveryImageAndDropsTheEmptyOnes) {
    // A blank capture (no pixel in the finger's range) has area below 10 and
    // leaves the list; the finger is then judged alone.
    const Image blank(size_t{kCols} * kRows, 255);
    const Image img = Finger(1);
    const Measured m = Measure(img);
    ASSERT_GE(m.info.area, 10);
    List({blank, img});
    ThresholdsAt(m);
    LogCapture log;
    EXPECT_EQ(ormel_GetIdentifyResultInfo(-2), -2);
    EXPECT_TRUE(log.Has("2.1..image 1 is invalid"));
    EXPECT_TRUE(log.Has("5.3..only one image"));
    EXPECT_TRUE(log.Has("5.9..ret = -2"));
    EXPECT_EQ(ListCount(), 1);
    std::vector<uint8_t> kept(img.size());
    ormel_GetEnrollImageBuffOnly(kept.data(), static_cast<uint16_t>(kept.size()), 1);
    EXPECT_EQ(kept, img);

    const std::vector<uint8_t> b = InfoBuf();
    ASSERT_EQ(b[0], 2);
    uint32_t sum = 0;
    for (uint8_t p : img) sum += p;
    const uint8_t* e = &b[9];
    EXPECT_EQ(e[0], m.info.area);
    EXPECT_EQ(e[1], m.info.quality);
    EXPECT_EQ(e[2], m.info.cond);
    EXPECT_EQ(e[3], m.phy);
    EXPECT_EQ(static_cast<uint32_t>(e[4] | e[5] << 8 | e[6] << 16 | e[7] << 24), sum);
    // Index table with the identify area and quality thresholds (strictly
    // above): the finger entry equals both thresholds, so nothing is valid.
    EXPECT_EQ(Trailer()[2], 0);
    Cfg().verify_area_thr = static_cast<uint16_t>(m.info.area - 1);
    Cfg().verify_quality_threshold = static_cast<uint8_t>(m.info.quality - 1);
    List({blank, img});
    EXPECT_EQ(ormel_GetIdentifyResultInfo(-2), -2);
    EXPECT_EQ(Trailer()[2], 2);
    EXPECT_EQ(Trailer()[3], 0);
}

// An image leaves the list when its area is below 10: one of area 10 stays,
// one of area 9 goes, in both forms. The fixture cuts a finger image from
// the bottom (rows set to 255) until its area is 10, then 9.
TEST_F(ExplainTest, AnAreaOfTenKeepsAnImageInTheList) {
    const Image img = Finger(1);
    Image ten, nine;
    for (size_t keep = kRows; keep > 0 && nine.empty(); --keep) {
        Image cut = img;
        std::fill(cut.begin() + static_cast<std::ptrdiff_t>(keep * kCols), cut.end(), uint8_t{255});
        const uint8_t area = Measure(cut).info.area;
        if (area == 10 && ten.empty()) ten = cut;
        if (area == 9) nine = cut;
    }
    ASSERT_FALSE(ten.empty()) << "fixture: a cut of area 10";
    ASSERT_FALSE(nine.empty()) << "fixture: a cut of area 9";
    ormel_SetDirtyParameter(0, 0, 0);  // the second form marks no image dirty
    for (auto* form : {&ormel_GetIdentifyResultInfo, &ormel_GetIdentifyResultInfo_v2}) {
        for (const Image* cut : {&ten, &nine}) {
            List({*cut, img});
            LogCapture log;
            form(-2);
            // The area rule's line: "2.1" in the first form, "1.3" in the second.
            EXPECT_EQ(log.Has("2.1..image 1 is invalid") || log.Has("1.3..image 1 is invalid"), cut == &nine)
                << (cut == &ten ? "area 10" : "area 9");
        }
    }
}

TEST_F(ExplainTest, UnmovedImagesLeaveOnlyTheFirst) {
    // Three captures that all correlate with their predecessor: the first is
    // judged alone, in both forms.
    const Image img = Finger(2);
    Cfg().cover_area_ratio = 0.7f;
    for (auto* form : {&ormel_GetIdentifyResultInfo, &ormel_GetIdentifyResultInfo_v2}) {
        List({img, img, img});
        LogCapture log;
        EXPECT_LT(form(-2), 0);
        EXPECT_TRUE(log.Has(form == &ormel_GetIdentifyResultInfo ? "4.1 image 3 is invalid"
                                                                 : "2.1 image 3 is invalid"));
        EXPECT_TRUE(
            log.Has(form == &ormel_GetIdentifyResultInfo ? "5.3..only one image" : "3.3..only one image"));
        EXPECT_EQ(ListCount(), 1);
    }
}

TEST_F(ExplainTest, FirstFormSingleImageRulesInOrder) {
    // A wet impression, so that a wet threshold one below its measure exists.
    fingers::ImpressionDesc d;
    d.rows = kRows;
    d.cols = kCols;
    d.seed = 25;
    d.wet = true;
    const Image img = fingers::Impression(1, 3, d).pixels;
    const Measured m = Measure(img);
    ASSERT_GT(m.phy, 0);
    ASSERT_GT(m.info.quality, 0);
    ASSERT_GT(m.info.cond, 0);
    ASSERT_GT(m.info.area, 0);
    ASSERT_GT(m.wet, 0);
    struct Case {
        const char* rule;
        void (*set)(ST_OrmelConfigInfo&, const Measured&);
        int32_t ret;
        bool zeroTrailer;
    };
    const Case cases[] = {
        {"5.10..area is small",
         [](ST_OrmelConfigInfo& c, const Measured& k) {
             c.result_area_thr = static_cast<uint16_t>(k.phy);  // at most: equal is small
             c.verify_quality_threshold = static_cast<uint8_t>(k.info.quality + 1);
         },
         -4, false},
        {"5.6..quality(",
         [](ST_OrmelConfigInfo& c, const Measured& k) {
             c.verify_quality_threshold = static_cast<uint8_t>(k.info.quality + 1);
             c.verify_cond_thr = static_cast<uint16_t>(k.info.cond + 1);
         },
         -3, true},
        {"5.7..cond(",
         [](ST_OrmelConfigInfo& c, const Measured& k) {
             c.verify_cond_thr = static_cast<uint16_t>(k.info.cond + 1);
             c.verify_area_thr = static_cast<uint16_t>(k.info.area + 1);
         },
         -3, true},
        {"5.8..wetPrcent(",
         [](ST_OrmelConfigInfo& c, const Measured& k) {
             c.wet_thr = static_cast<uint32_t>(k.wet - 1);
             c.verify_area_thr = static_cast<uint16_t>(k.info.area + 1);
         },
         -3, true},
        {"5.5..area(",
         [](ST_OrmelConfigInfo& c, const Measured& k) {
             c.verify_area_thr = static_cast<uint16_t>(k.info.area + 1);
         },
         -4, true},
        {"5.9..ret = -2", [](ST_OrmelConfigInfo&, const Measured&) {}, -2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rule);
        ThresholdsAt(m);
        k.set(Cfg(), m);
        List({img});
        LogCapture log;
        EXPECT_EQ(ormel_GetIdentifyResultInfo(-2), k.ret);
        EXPECT_TRUE(log.Has(k.rule));
        const std::array<uint8_t, 4> t = Trailer();
        if (k.zeroTrailer) {
            EXPECT_EQ(t[0], 0);
            EXPECT_EQ(t[1], 0);
        }
    }
}

TEST_F(ExplainTest, FirstFormImagesThatOverlapAreJudgedByTheBestCapture) {
    // Impressions 0 and 6 of the finger register (five pairs, below the band
    // in which the bit images would decide); with a speed threshold of 0 any
    // registration overlaps enough (r = 0) and the best-quality capture's
    // measures decide.
    const Image best = Finger(5);
    const Measured m = Measure(best);
    std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, best.data(), best.size());
    Cfg().slide_verify_speed_thr = 0;
    struct Case {
        const char* rule;
        bool small;  // physical-area threshold at the measure (at most: small) or one below
        int32_t ret;
    };
    for (const Case& k : {Case{"11.7..ret = -2", false, -2}, Case{"11.8..area is small", true, -4}}) {
        SCOPED_TRACE(k.rule);
        ThresholdsAt(m);
        Cfg().result_area_thr = static_cast<uint16_t>(k.small ? m.phy : m.phy - 1);
        List({Finger(0), Finger(6)});
        LogCapture log;
        EXPECT_EQ(ormel_GetIdentifyResultInfo(-2), k.ret);
        EXPECT_TRUE(log.Has("10.7..get last tpl"));
        EXPECT_TRUE(log.Has("11.1..speed < thr, image is ok"));
        EXPECT_TRUE(log.Has(k.rule));
        EXPECT_EQ(Trailer()[0], 2);
        EXPECT_EQ(Trailer()[1], 0);
    }
}

TEST_F(ExplainTest, FirstFormImagesThatDoNotOverlapAreTooFastUnlessWetOrSmall) {
    // First and last image of different fingers: no match, r = 2.
    const Image a = Finger(6);
    const Image b = Other(3, 0);
    const Image best = Finger(7);
    const Measured m = Measure(best);
    std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, best.data(), best.size());
    struct Case {
        const char* rule;
        int areaDelta, phyDelta, condDelta;
        int32_t ret;
    };
    const Case cases[] = {
        {"11.9..area(", 1, 0, 0, -4},
        {"11.10..speed > thr, BUT all image are wet fingers", 0, -1, 1, -3},
        {"11.11..speed > thr, move too fast!", 0, 0, 1, -8},  // cond low but physical area not above
        {"11.11..speed > thr, move too fast!", 0, -1, 0, -8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rule);
        ThresholdsAt(m);
        Cfg().result_area_thr = static_cast<uint16_t>(m.phy + k.phyDelta);
        Cfg().verify_area_thr = static_cast<uint16_t>(m.info.area + k.areaDelta);
        Cfg().verify_cond_thr = static_cast<uint16_t>(m.info.cond + k.condDelta);
        List({a, b});
        LogCapture log;
        EXPECT_EQ(ormel_GetIdentifyResultInfo(-2), k.ret);
        EXPECT_TRUE(log.Has(k.rule));
        EXPECT_EQ(Trailer()[0], 2);
        EXPECT_NE(Trailer()[1], 0) << "first and last do not overlap enough";
    }
}

TEST_F(ExplainTest, SecondFormSingleImageRulesUseTheDirtyThresholds) {
    const Image img = Finger(8);
    const Measured m = Measure(img);
    struct Case {
        const char* rule;
        int dq, dc, da;  // dirty thresholds relative to the measures
        int32_t ret;
    };
    const Case cases[] = {
        {"3.5..quality(", 1, 1, 1, -3},
        {"3.6..cond(", 0, 1, 1, -3},
        {"3.7..area(", 0, 0, 1, -4},
        {"3.8..ret = -2", 0, 0, 0, -2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rule);
        ormel_SetDirtyParameter(static_cast<uint8_t>(m.info.area + k.da),
                                static_cast<uint8_t>(m.info.quality + k.dq),
                                static_cast<uint8_t>(m.info.cond + k.dc));
        List({img});
        LogCapture log;
        EXPECT_EQ(ormel_GetIdentifyResultInfo_v2(-2), k.ret);
        EXPECT_TRUE(log.Has(k.rule));
        if (k.ret != -2) {
            EXPECT_EQ(Trailer()[0], 0);
        }
    }
}

TEST_F(ExplainTest, SecondFormAllDirtyImagesAreExplainedByTheirBestQuality) {
    // Every examined image is dirty (cond below an unreachable threshold);
    // the largest quality equals the dirty quality threshold: -3. The last
    // image is never examined and stays.
    const std::vector<Image> images = {Finger(9), Other(2, 1), Other(3, 1)};
    uint8_t maxQ = 0;
    for (size_t i = 0; i + 1 < images.size(); ++i) maxQ = std::max(maxQ, Measure(images[i]).info.quality);
    ormel_SetDirtyParameter(0, maxQ, 255);
    List(images);
    LogCapture log;
    EXPECT_EQ(ormel_GetIdentifyResultInfo_v2(-2), -3);
    EXPECT_TRUE(log.Has("4.5..maxQuality(= " + std::to_string(maxQ) + ") <= thr(= " + std::to_string(maxQ) +
                        "), ret = -3"));
    EXPECT_EQ(ListCount(), 1);
}

// All examined images dirty, the largest quality above its threshold: the
// largest cond, then the largest area, at most its threshold explains the
// failure. Image a is dirty by quality (below the quality threshold, set
// between the two), b by cond (below a's cond, the cond threshold); the
// third image is never examined. With the cond threshold at a's cond the
// largest cond sits on it: -3. With it at b's cond + 1 (b still dirty, the
// largest cond above it) the largest area decides: at most the area
// threshold -4, above it -2.
TEST_F(ExplainTest, SecondFormAllDirtyImagesAreExplainedByTheirBestCondThenArea) {
    // The fixture: a pair of impressions where a has the lower quality and
    // the higher cond.
    std::vector<Image> pool;
    for (int i = 0; i < 6; ++i) pool.push_back(Other(2 + i % 3, i / 3));
    int ia = -1, ib = -1;
    for (int a = 0; a < 6 && ia < 0; ++a)
        for (int b = 0; b < 6; ++b) {
            const Measured ma = Measure(pool[static_cast<size_t>(a)]),
                           mb = Measure(pool[static_cast<size_t>(b)]);
            if (ma.info.quality + 1 < mb.info.quality && ma.info.cond > mb.info.cond + 1) {
                ia = a;
                ib = b;
                break;
            }
        }
    ASSERT_GE(ia, 0) << "fixture: an impression of lower quality and higher cond than another";
    const Image& a = pool[static_cast<size_t>(ia)];
    const Image& b = pool[static_cast<size_t>(ib)];
    const Measured ma = Measure(a), mb = Measure(b);
    const uint8_t dq = static_cast<uint8_t>(ma.info.quality + 1);
    const uint8_t maxArea = std::max(ma.info.area, mb.info.area);
    struct Case {
        uint8_t area, cond;
        int32_t result;
    };
    const Case cases[] = {
        {0, ma.info.cond, -3},
        {maxArea, static_cast<uint8_t>(mb.info.cond + 1), -4},
        {static_cast<uint8_t>(maxArea - 1), static_cast<uint8_t>(mb.info.cond + 1), -2},
    };
    for (const Case& c : cases) {
        ormel_SetDirtyParameter(c.area, dq, c.cond);
        List({a, b, Finger(9)});
        EXPECT_EQ(ormel_GetIdentifyResultInfo_v2(-2), c.result) << int{c.area} << " " << int{c.cond};
        EXPECT_EQ(ListCount(), 1);
    }
}

TEST_F(ExplainTest, SecondFormCleanImagesAreJudgedPairwiseForSpeed) {
    const std::vector<Image> images = {Finger(10), Finger(11), Other(2, 2)};
    ormel_SetDirtyParameter(0, 0, 0);
    // The reference: the first neighbour pair the slide check calls fast or
    // inconsistent gives -8; none gives -2.
    int32_t expected = -2;
    for (size_t i = 0; i + 1 < images.size(); ++i) {
        const int32_t s = XrEnrollSpeedFastJustify(images[i].data(), images[i + 1].data(), kCols, kRows);
        if (s == 1 || s == 2) {
            expected = -8;
            break;
        }
    }
    List(images);
    EXPECT_EQ(ormel_GetIdentifyResultInfo_v2(-2), expected);
    EXPECT_EQ(ListCount(), 3);
}

// Two clean captures at one place whose valid areas differ by more than the
// slide check's area threshold (the second one's lower half blank) are a
// fast slide (the check's 1) as much as inconsistent ones (2): -8.
TEST_F(ExplainTest, SecondFormCapturesAtOnePlaceWithDifferentAreasAreTooFast) {
    const Image img = Finger(10);
    Image half = img;
    std::fill(half.begin() + static_cast<std::ptrdiff_t>(kCols) * (kRows / 2), half.end(), uint8_t{255});
    ASSERT_EQ(XrEnrollSpeedFastJustify(img.data(), half.data(), kCols, kRows), 1) << "fixture";
    ormel_SetDirtyParameter(0, 0, 0);
    List({img, half});  // their pair is the only one judged
    LogCapture log;
    EXPECT_EQ(ormel_GetIdentifyResultInfo_v2(-2), -8);
    EXPECT_TRUE(log.Has("5.3..move too fast, ret = -8"));
}

TEST_F(ExplainTest, NonFingerSwitchNamesANonFingerImageInBothForms) {
    // A flat non-finger image with enough area to stay in the list, which
    // both predictors call no finger: -5 before any quality rule; the switch
    // off, it is judged by the rules.
    const Image flat = fingers::NoFinger(fingers::NoFingerKind::Flat, kRows, kCols, 1).pixels;
    ASSERT_GE(Measure(flat).info.area, 10);
    ASSERT_NE(ormel_IdentifyNonFingerPredict(flat.data()), 0);
    ASSERT_NE(XrIdentifyNonFingerCheck(flat.data()), 0);
    for (auto* form : {&ormel_GetIdentifyResultInfo, &ormel_GetIdentifyResultInfo_v2}) {
        Cfg().identify_non_finger_detect = 1;
        List({flat});
        LogCapture log;
        EXPECT_EQ(form(-2), -5);
        EXPECT_TRUE(log.Has("NOT finger image, value = "));
        Cfg().identify_non_finger_detect = 0;
        List({flat});
        EXPECT_NE(form(-2), -5);
    }
}

TEST_F(ExplainTest, SizesThatDisagreeAreRefused) {
    List({Finger(0)});
    ormel_SetFpSensorColsRows(96, 96);
    EXPECT_EQ(ormel_GetIdentifyResultInfo(-2), -1);
    EXPECT_EQ(ormel_GetIdentifyResultInfo_v2(-2), -1);
    EXPECT_EQ(ListCount(), 1) << "nothing touched";
}

TEST_F(ExplainTest, RefusedAllocationsLeakNothing) {
    // A refused frame allocation returns the given result (-7 here, a value
    // no rule gives); later refusals give one of the explanation's codes.
    // The list is built inside each run, so its own copies are refused too.
    const Image a = Finger(0), b = Finger(6), c = Other(3, 2);
    std::memcpy(g_fp_image_buf->g_fpImageBufReserve2, a.data(), a.size());
    const auto legal = [](int32_t r) {
        return r == -7 || r == -8 || r == -5 || r == -4 || r == -3 || r == -2;
    };
    const auto drop = [](int32_t) { ormel_DestroyEnrollImage(); };
    bool sawGiven = false;
    WalkAllocFailures(
        [&] {
            List({a});
            const int32_t r = ormel_GetIdentifyResultInfo(-7);
            sawGiven = sawGiven || r == -7;
            return r;
        },
        legal, drop);
    EXPECT_TRUE(sawGiven);
    ormel_SetDirtyParameter(0, 0, 0);
    WalkAllocFailures(
        [&] {
            List({a, b, c});
            return ormel_GetIdentifyResultInfo_v2(-7);
        },
        legal, drop);

    // The template path makes some 1500 allocations (two quick templates and
    // a verification): every one of the first 64, then every 37th.
    Cfg().slide_verify_speed_thr = 0;
    const int64_t before = XrSafeAllocLiveBlocks();
    bool completed = false;
    for (uint32_t n = 1; n < 5000 && !completed; n += n < 64 ? 1 : 37) {
        SCOPED_TRACE(n);
        List({a, b});
        XrSafeAllocFailAt(n);
        const int32_t r = ormel_GetIdentifyResultInfo(-7);
        completed = !XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        ormel_DestroyEnrollImage();
        EXPECT_TRUE(legal(r)) << r;
        EXPECT_EQ(XrSafeAllocLiveBlocks(), before);
    }
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace xrtest

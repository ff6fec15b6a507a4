// Template building on synthetic fingers and hand-made images: the quality
// gate at its two thresholds (the comparisons at the boundary, with the
// thresholds moved onto a measured image and at the profile's defaults), the
// gate off with a black image, the invalid-area byte, only the counted
// keypoint records copied, null arguments, and an allocation walk in which
// every refused request fails the build with -1 (never an empty template as a
// success), leaving the record and the arena as they were.
#include <cstring>
#include <vector>

#include "algorithm/api/image_quality.h"
#include "algorithm/api/template_build.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::alloc_failer;
using flowtest::FlowTest;

class TemplateBuildTest : public FlowTest {
  protected:
    void TearDown() override {
        free_jigsaw_t(rec_);
        rec_ = nullptr;
        FlowTest::TearDown();
    }
    jigsaw_t* fresh() {
        free_jigsaw_t(rec_);
        rec_ = nullptr;
        EXPECT_EQ(init_jigsaw_t(&rec_, algo_param.feat_max_num), 0);
        return rec_;
    }
    jigsaw_t* rec_ = nullptr;
};

// 8 x 8 blocks in raster order: the first `textured` get a 0/255
// checkerboard (variance far above 301), the others stay flat grey.
std::vector<uint8_t> blocks_image(uint32_t rows, uint32_t cols, uint32_t textured) {
    std::vector<uint8_t> img(size_t{rows} * cols, 128);
    const uint32_t per_row = cols / 8;
    for (uint32_t b = 0; b < textured; ++b)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                img[(b / per_row * 8 + y) * cols + b % per_row * 8 + x] = ((x + y) % 2) ? 255 : 0;
    return img;
}

TEST_F(TemplateBuildTest, GateComparesQualityAsByteAndAreaAsSigned16) {
    ASSERT_EQ(init(), 0);
    const fingers::GreyImage g = finger_image(3, 0);
    uint8_t q = 0, a = 0;
    ASSERT_EQ(ormel_algo_get_quality(g.pixels.data(), &q, &a), 0);
    ASSERT_GT(q, 1);
    ASSERT_GT(a, 1);
    algo_param.quality_gate = 1;
    struct row_t {
        int min_quality, min_area, want;
    } rows[] = {
        {q + 1, 0, -3},      // one below the quality threshold
        {q, a + 1, -4},      // quality passes, area one below
        {q, a, 0},           // both at their thresholds pass
        {q + 1, a + 1, -3},  // quality is tested first
        {q, -1, 0},          // a negative area threshold passes everything
    };
    for (const row_t& r : rows) {
        algo_param.min_quality = uint8_t(r.min_quality);
        algo_param.min_valid_area = int16_t(r.min_area);
        jigsaw_t* j = fresh();
        EXPECT_EQ(build_template(g.pixels.data(), j), r.want) << r.min_quality << " " << r.min_area;
        if (r.want != 0) {
            EXPECT_EQ(j->feat_num_max + j->feat_num_min, 0);  // untouched
        }
    }
}

// The profile's defaults (30, 40) on images of known area: 64 of 160
// textured blocks are 40 %, 62 are 39 % (38.75 rounded).
TEST_F(TemplateBuildTest, DefaultThresholdsOnBlockImages) {
    ASSERT_EQ(init(), 0);
    algo_param.quality_gate = 1;
    ASSERT_EQ(algo_param.min_quality, 30);
    ASSERT_EQ(algo_param.min_valid_area, 40);
    for (auto [blocks, area] : {std::pair<uint32_t, int>{64, 40}, {62, 39}}) {
        const std::vector<uint8_t> img = blocks_image(128, 80, blocks);
        uint8_t q = 0, a = 0;
        ASSERT_EQ(ormel_algo_get_quality(img.data(), &q, &a), 0);
        ASSERT_EQ(a, area);
        jigsaw_t* j = fresh();
        const int32_t want = q < 30 ? -3 : a < 40 ? -4 : 0;
        EXPECT_EQ(build_template(img.data(), j), want) << "quality " << int(q) << " area " << int(a);
    }
    // A black image has quality 0: -3 with the gate, built without it.
    const std::vector<uint8_t> black(128 * 80, 0);
    EXPECT_EQ(build_template(black.data(), fresh()), -3);
    algo_param.quality_gate = 0;
    jigsaw_t* j = fresh();
    EXPECT_EQ(build_template(black.data(), j), 0);
    EXPECT_EQ(j->invalid_area, 255);
    EXPECT_EQ(last_quality, 0);
}

TEST_F(TemplateBuildTest, InvalidAreaByte) {
    ASSERT_EQ(init(), 0);
    // area 100 -> 0, 40 -> 255 - 102 = 153, 0 -> 255, and 53 blocks (33 %)
    // -> 255 - 84.15 = 170.85, truncated to 170 (worked by hand).
    for (auto [blocks, want] : {std::pair<uint32_t, int>{160, 0}, {64, 153}, {0, 255}, {53, 170}}) {
        const std::vector<uint8_t> img = blocks_image(128, 80, blocks);
        jigsaw_t* j = fresh();
        ASSERT_EQ(build_template(img.data(), j), 0) << blocks;
        EXPECT_EQ(j->invalid_area, want) << blocks;
    }
}

TEST_F(TemplateBuildTest, FingerGivesKeypointsAndOnlyCountedRecordsAreCopied) {
    for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        ASSERT_EQ(init(rows, cols), 0);
        jigsaw_t* j = fresh();
        uint8_t* feats = jigsaw_features(j);
        std::memset(feats, 0xEE, feature_size);
        const fingers::GreyImage g = finger_image(12, 1);
        ASSERT_EQ(build_template(g.pixels.data(), j), 0);
        const uint32_t n = jigsaw_feat_count(j);
        EXPECT_GE(n, 10u) << rows;
        std::printf("%ux%u: %d + %d keypoints\n", rows, cols, j->feat_num_max, j->feat_num_min);
        for (uint32_t i = n * algo_param.feat_record_size; i < feature_size; ++i)
            ASSERT_EQ(feats[i], 0xEE) << i;
        // Counted records are real ones: inside the image.
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_LT(feats[k * algo_param.feat_record_size], cols);
            EXPECT_LT(feats[k * algo_param.feat_record_size + 1], rows);
        }
        int set = 0;
        const uint8_t* bits = jigsaw_binary(j);
        for (int32_t i = 0; i < algo_param.binary_size; ++i) set += __builtin_popcount(bits[i]);
        EXPECT_GT(set, 0);
        EXPECT_LT(set, int(rows * cols));
    }
}

TEST_F(TemplateBuildTest, NullArgumentsAndRecordWithoutArea) {
    ASSERT_EQ(init(), 0);
    const fingers::GreyImage g = finger_image(3, 0);
    EXPECT_EQ(build_template(nullptr, fresh()), -1);
    EXPECT_TRUE(algotest::logged("-E-: memory alloc fail [p_image_buf == NULL]!!"));
    EXPECT_EQ(build_template(g.pixels.data(), nullptr), -1);
    EXPECT_TRUE(algotest::logged("-E-: memory alloc fail [enroll_tpl == NULL]!!"));
    jigsaw_t bare{};
    EXPECT_EQ(build_template(g.pixels.data(), &bare), -1);
}

// Every refused request of template building's own steps (bitmap, quality,
// tensor, enhancement, keypoint buffer, bit image) gives -1 with the record
// untouched. Inside the keypoint step, calc_brisk_feat itself absorbs refused
// working buffers of its orientation and ordering steps (orientation 0, the
// detector's order) and reports success; those builds give 0. The arena is
// as it was after every call.
TEST_F(TemplateBuildTest, EveryRefusedRequestFailsTheBuild) {
    for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        ASSERT_EQ(init(rows, cols), 0);
        const fingers::GreyImage g = finger_image(3, 2);
        jigsaw_t* j = fresh();
        std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(j),
                                    reinterpret_cast<uint8_t*>(j) + sizeof(jigsaw_t));
        std::vector<uint8_t> feats_before(jigsaw_features(j), jigsaw_features(j) + feature_size);
        int failed = 0, absorbed = 0, last = 0;
        for (int n = 1;; ++n) {
            const uint32_t count = gm.count, used = gm.used;
            alloc_failer::install(n);
            const int32_t r = build_template(g.pixels.data(), j);
            alloc_failer::remove();
            if (!alloc_failer::fired) {
                EXPECT_EQ(r, 0);
                break;
            }
            EXPECT_EQ(gm.count, count) << n;
            EXPECT_EQ(gm.used, used) << n;
            last = r;
            if (r == 0) {
                ++absorbed;
                std::memcpy(j, before.data(), sizeof(jigsaw_t));
                std::memcpy(jigsaw_features(j), feats_before.data(), feature_size);
                continue;
            }
            ++failed;
            EXPECT_EQ(r, -1) << "request " << n;
            EXPECT_EQ(std::memcmp(j, before.data(), sizeof(jigsaw_t)), 0) << n;
            EXPECT_EQ(std::memcmp(jigsaw_features(j), feats_before.data(), feature_size), 0) << n;
        }
        // The first requests (bitmap, quality, tensor, enhancement, keypoint
        // buffer) and the last ones (bit image) all fail the build.
        EXPECT_GE(failed, 10);
        EXPECT_EQ(last, -1);
        std::printf("%ux%u: %d refusals failed the build, %d absorbed inside calc_brisk_feat\n", rows, cols,
                    failed, absorbed);
    }
}

}  // namespace

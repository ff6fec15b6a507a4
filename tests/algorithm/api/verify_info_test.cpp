// The debug operations: the row's 25 columns and their texts after a match
// (worked from the record), the store checks and their range guards, the
// comparison report's 17 bounded texts, and the raw conversion's refusals and
// result against a plain reference of its flip.
#include <cstring>
#include <string>

#include "algorithm/api/verify_info.h"
#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::FlowTest;

TEST_F(FlowTest, RowTextsFollowTheRecord) {
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(ormel_algo_get_csv_column_count(), 25);
    const char* names[] = {"verify",      "template",      "update_sub_template", "template_name", "result",
                           "finger_type", "quality_score", "valid_area",          "match_num",     "dx",
                           "dy",          "angle"};
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(verify_csv_columns[i], names[i]);
    EXPECT_STREQ(verify_csv_columns[21], "H[9]");
    EXPECT_STREQ(verify_csv_columns[25], "END");
    verify_info_t& v = *g_verify_info;
    v.result = 0;
    v.dx = -3;
    v.dy = 120;
    v.angle = -12.5f;
    v.match_num = 14;
    v.area = 9000;
    v.H[0] = 0.97629601f;
    v.ssim = 0.8125f;
    std::snprintf(v.matched_template, sizeof v.matched_template, "e3_4.bmp");
    std::snprintf(v.finger_type, sizeof v.finger_type, "fake");
    const std::vector<std::string> r = row();
    ASSERT_EQ(r.size(), 25u);
    EXPECT_EQ(r[1], "e3_4.bmp");
    EXPECT_EQ(r[2], "NONE");
    EXPECT_EQ(r[4], "TRUE");
    EXPECT_EQ(r[5], "fake");
    EXPECT_EQ(r[8], "14");
    EXPECT_EQ(r[9], "-3");
    EXPECT_EQ(r[10], "120");
    EXPECT_EQ(r[11], "-12.5000");
    EXPECT_EQ(r[12], "0.9763");
    EXPECT_EQ(r[22], "9000");
    EXPECT_EQ(r[23], "0.8125");
    EXPECT_EQ(ormel_algo_get_csv_row(nullptr), nullptr);
}

// The anti-spoofing call writes the finger type; a search starts from "real".
TEST_F(FlowTest, FingerTypeAfterAntiSpoofingAndAfterASearch) {
    ASSERT_EQ(init(), 0);
    const int32_t as = ormel_algo_anti_spoofing();
    ASSERT_TRUE(as == 0 || as == -2) << as;
    EXPECT_EQ(row()[5], as == -2 ? "fake" : "real");
    if (as != -2) GTEST_SKIP() << "the installed weights call this frame live";
    uint8_t fid = 0, flag = 0;
    identify(finger_image(3, 0), &fid, &flag);
    EXPECT_EQ(row()[5], "real");
}

TEST_F(FlowTest, ChecksLogCountsAndIgnoreOutOfRange) {
    ASSERT_EQ(init(), 0);
    enroll_finger(3, 3);
    algotest::lines().clear();
    ormel_algo_check_finger(3);
    EXPECT_TRUE(algotest::logged("-D-: finger last compare -> 0"));
    EXPECT_TRUE(algotest::logged("-D-: finger size 4096"));
    ormel_algo_check_template(3, 9);  // the last stored sample
    EXPECT_TRUE(algotest::logged("-D-: template last compare -> 0"));
    EXPECT_EQ(algotest::count_logged("-E-"), 0);
    // A host that did not copy: counted and reported.
    slot(3)->subtpl[0].invalid_area ^= 0xFF;
    ormel_algo_check_finger(3);
    EXPECT_TRUE(algotest::logged("-D-: finger last compare -> 1"));
    EXPECT_TRUE(algotest::logged("-E-: template not alignment"));
    // A finger slot with count 0 (never copied) differs from the record.
    algotest::lines().clear();
    ormel_algo_check_finger(0);
    EXPECT_EQ(algotest::count_logged("finger last compare -> 0"), 0);
    algotest::lines().clear();
    ormel_algo_check_finger(10);
    ormel_algo_check_template(3, 12);
    EXPECT_TRUE(algotest::lines().empty());
}

TEST_F(FlowTest, CompareReportWritesSeventeenBoundedTexts) {
    ASSERT_EQ(init(), 0);
    const fingers::GreyImage a = finger_image(3, 0), b = finger_image(3, 1), c = finger_image(40, 0);
    std::vector<std::vector<char>> store(COMPARE_REPORT_TEXTS,
                                         std::vector<char>(COMPARE_REPORT_TEXT + 8, 'x'));
    char* out[COMPARE_REPORT_TEXTS];
    for (int i = 0; i < COMPARE_REPORT_TEXTS; ++i) out[i] = store[i].data();
    const uint32_t count = gm.count, used = gm.used;
    ormel_algo_compare_report(nullptr, nullptr, a.pixels.data(), a.pixels.data(), out);
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
    EXPECT_STREQ(out[0], "0");  // an image against itself matches
    EXPECT_GE(std::atoi(out[1]), algo_param.min_pairs);
    EXPECT_STREQ(out[8], "1.0000");  // H[0] = cos 0
    for (int i = 0; i < COMPARE_REPORT_TEXTS; ++i) {
        EXPECT_LT(std::strlen(out[i]), size_t{COMPARE_REPORT_TEXT}) << i;
        EXPECT_EQ(store[i][COMPARE_REPORT_TEXT], 'x') << i;  // nothing past the bound
    }
    ormel_algo_compare_report(nullptr, nullptr, a.pixels.data(), b.pixels.data(), out);
    std::printf("same finger: decision %s, %s pairs\n", out[0], out[1]);
    ormel_algo_compare_report(nullptr, nullptr, a.pixels.data(), c.pixels.data(), out);
    EXPECT_STREQ(out[0], "-2");
    // A failed build (null image) still writes the texts.
    ormel_algo_compare_report(nullptr, nullptr, nullptr, a.pixels.data(), out);
    EXPECT_STREQ(out[0], "-2");
    EXPECT_STREQ(out[1], "0");
}

TEST_F(FlowTest, RawConversionRefusalsAndFlip) {
    ASSERT_EQ(init(), 0);
    const uint32_t rows = 16, cols = 12;
    std::vector<uint16_t> raw(rows * cols);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x) raw[y * cols + x] = uint16_t(x < cols / 2 ? 3000 : 1000 + 40 * y);
    std::vector<uint8_t> out(rows * cols, 7);
    struct row_t {
        uint32_t rows, cols;
        int radius, ramp;
        bool null_out;
    } bad[] = {
        {rows, cols, -1, 1, false}, {rows, cols, 11, 1, false}, {rows, cols, 6, 1, false} /* 13 > 12 wide */,
        {rows, cols, 2, 0, false},  {0, cols, 2, 1, false},     {rows, cols, 2, 1, true},
    };
    for (const row_t& b : bad) {
        EXPECT_EQ(ormel_algo_raw_to_8bit(b.null_out ? nullptr : out.data(), raw.data(), b.rows, b.cols, 0,
                                         4095, b.radius, b.ramp),
                  -1)
            << b.radius << " " << b.ramp;
        EXPECT_EQ(out[0], 7);
    }
    const uint32_t count = gm.count, used = gm.used;
    ASSERT_EQ(ormel_algo_raw_to_8bit(out.data(), raw.data(), rows, cols, 0, 4095, 5, 1), 0);
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
    // Ramp width 1: every pixel 0 or 255; the flip makes the high raw half the
    // dark one, so along a row crossing the edge the left side is at or below
    // the right.
    for (uint8_t p : out) EXPECT_TRUE(p == 0 || p == 255);
    EXPECT_EQ(out[8 * cols + cols / 2 - 1], 0);
    EXPECT_EQ(out[8 * cols + cols / 2], 255);
    // Refused memory: -1, output untouched.
    std::fill(out.begin(), out.end(), 7);
    flowtest::alloc_failer::install(1);
    EXPECT_EQ(ormel_algo_raw_to_8bit(out.data(), raw.data(), rows, cols, 0, 4095, 2, 1), -1);
    flowtest::alloc_failer::remove();
    EXPECT_EQ(out[0], 7);
}

}  // namespace

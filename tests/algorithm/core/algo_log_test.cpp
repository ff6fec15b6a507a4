// Log hook: the call-site level filter, what the macros pass to the slot, and
// the default sink's output on standard output.
#include <string>

#include "tests/algorithm/core/core_test_support.h"

namespace {

// Checks which log calls reach the hook, what they hand over and how the default sink prints them.
// The macro tests log through the algo_log slot into the shared captured_log() list and compare
// its entries. The sink tests bypass macros and slot, calling log_default_sink directly while
// standard output is captured.
class LogTest : public CoreTest {};

// The levels that reach the slot, as a string of their digits.
std::string passed_levels() {
    // The list accumulates across calls, so without this the digits of earlier thresholds would be
    // counted again.
    captured_log().clear();
    ALGO_LOG_V("v");
    ALGO_LOG_D("d");
    ALGO_LOG_I("i");
    ALGO_LOG_E("e");
    std::string out;
    for (const auto& l : captured_log()) out += std::to_string(l.level);
    return out;
}

TEST_F(LogTest, ThresholdFiltersAtTheCallSite) {
    const struct {
        uint32_t threshold;
        const char* passed;
    } cases[] = {{0, "1235"}, {1, "1235"}, {2, "235"}, {3, "35"}, {4, "5"}, {5, "5"}, {6, ""}, {7, ""}};
    for (const auto& c : cases) {
        log_set_level(c.threshold);
        EXPECT_EQ(passed_levels(), c.passed) << "threshold " << c.threshold;
    }
}

TEST_F(LogTest, OnlyErrorsCarryFileAndLine) {
    ALGO_LOG_D("value %d", 7);
    ALGO_LOG_E("memory alloc fail [%s]!!", "n == NULL");
    // Must stay directly below the ALGO_LOG_E call, since the expected line is computed from this
    // one.
    const int error_line = __LINE__ - 1;
    ASSERT_EQ(captured_log().size(), 2u);
    EXPECT_EQ(captured_log()[0].text, "-D-: value 7");
    EXPECT_EQ(captured_log()[0].file, "");
    EXPECT_EQ(captured_log()[0].line, 0);
    EXPECT_EQ(captured_log()[1].text, "-E-: memory alloc fail [n == NULL]!!");
    EXPECT_EQ(captured_log()[1].file, __FILE__);
    EXPECT_EQ(captured_log()[1].line, error_line);
}

TEST_F(LogTest, NullSlotEmitsNothing) {
    algo_log = nullptr;
    ALGO_LOG_E("dropped");
    EXPECT_TRUE(captured_log().empty());
}

std::string sink_output(int32_t level, const char* file, int32_t line, const std::string& text) {
    ::testing::internal::CaptureStdout();
    // Passing the text through "%s" keeps any percent sign in it from being read as a format.
    log_default_sink(ALGO_LOG_TAG, level, file, line, "%s", text.c_str());
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(LogTest, DefaultSinkFormats) {
    EXPECT_EQ(sink_output(-1, "", 0, "x"), "");
    EXPECT_EQ(sink_output(2, "", 0, "x"), "[VQL_ALG]: x\n");
    // The line number is zero-padded to four digits, but longer ones are printed whole.
    EXPECT_EQ(sink_output(5, "f.cpp", 46, "x"), "[VQL_ALG]:f.cpp:0046: x\n");
    EXPECT_EQ(sink_output(5, "f.cpp", 123456, "x"), "[VQL_ALG]:f.cpp:123456: x\n");
}

TEST_F(LogTest, DefaultSinkCutsLongTextsWithoutNewline) {
    // At most 1023 characters follow the prefix, newline included: 1022 leave room for it, 1023 do
    // not.
    const std::string t1022(1022, 'a'), t1023(1023, 'b'), t2000(2000, 'c');
    EXPECT_EQ(sink_output(1, "", 0, t1022), "[VQL_ALG]: " + t1022 + "\n");
    EXPECT_EQ(sink_output(1, "", 0, t1023), "[VQL_ALG]: " + t1023);
    EXPECT_EQ(sink_output(1, "", 0, t2000), "[VQL_ALG]: " + t2000.substr(0, 1023));
}

TEST_F(LogTest, NullCallbackSelectsDefaultSink) {
    log_set_callback(nullptr);
    EXPECT_EQ(algo_log, &log_default_sink);
    log_set_callback(capture_log_line);
    EXPECT_EQ(algo_log, &capture_log_line);
}

TEST(Timer, InitReportsAFrequency) { EXPECT_NE(timer_init(3), 0); }

}  // namespace

// Local mean filters: the reciprocal table, agreement with a brute-force
// cut-window mean over sizes and radii (windows larger than the image
// included), the stated flat-area and single-pixel cases, the window-size
// member, refusals and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/image/mean_filter.h"

namespace {

// Checks the in-place mean filters against a direct window-by-window computation and against
// pixels worked out by hand. The fixture gives each test a fresh arena and sends log output
// through capture into the shared log_lines, which tests read to see whether a call reported
// anything. As the filters overwrite their input, expected images are computed or copied before
// the call. The refusal test swaps in failing_calloc, steered by the globals fail_at and calls,
// and then compares image, log and arena use.
struct logged_t {
    int32_t level;
    std::string file, text;
};
std::vector<logged_t> log_lines;

void capture(const char*, int32_t level, const char* file, int32_t, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_lines.push_back({level, file, text});
}

// The count is 1-based and runs from the last time a test zeroed calls. While fail_at is 0 the
// incremented count does not match it, so requests pass through.
int fail_at = 0, calls = 0;
void* failing_calloc(uint32_t count, uint32_t size) {
    // Just one request is refused: with fail_at = 2 the first succeeds, the second gets null and a
    // third would succeed again.
    return ++calls == fail_at ? nullptr : mem_calloc(count, size);
}

class MeanFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        arena_.assign((1u << 21) / 8, 0);
        mem_init(arena_.data(), 1u << 21);
        log_set_callback(capture);
        log_set_level(0);
        // The list is global, so lines from an earlier test would otherwise break the checks on
        // its size.
        log_lines.clear();
    }
    void TearDown() override {
        log_set_level(6);
        algo_log = nullptr;
    }

  private:
    std::vector<uint64_t> arena_;
};

// Each window mean taken directly: the sum over the cut window, as a float,
// times the table's reciprocal of the pixel count, truncated.
template <typename T>
std::vector<T> brute_force(const std::vector<T>& img, int h, int w, int r) {
    std::vector<T> out(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t s = 0, n = 0;
            // Clipping both bounds makes n count only pixels inside the image: at radius 1 a
            // corner has n = 4 and an edge n = 6, provided the image is large enough.
            for (int v = std::max(0, y - r); v <= std::min(h - 1, y + r); ++v)
                for (int u = std::max(0, x - r); u <= std::min(w - 1, x + r); ++u) {
                    s += img[v * w + u];
                    ++n;
                }
            const uint32_t m = static_cast<uint32_t>(static_cast<float>(s) * mean_reciprocal_table[n]);
            // The limit must come before the narrowing cast, since a reciprocal rounded up can
            // push the mean of a bright window past the type's maximum.
            out[y * w + x] = static_cast<T>(std::min<uint32_t>(m, std::numeric_limits<T>::max()));
        }
    return out;
}

TEST(MeanReciprocalTable, SixDecimalReciprocals) {
    EXPECT_EQ(mean_reciprocal_table[0], 0.0f);
    for (int n = 1; n < MEAN_RECIPROCAL_COUNT; ++n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", 1.0 / n);
        // Parsing the printed decimal gives the float nearest to six digits, not to 1/n: for n = 3
        // that is 0.333333f, which differs from 1.0f / 3.
        EXPECT_EQ(mean_reciprocal_table[n], std::strtof(text, nullptr)) << n;
    }
    EXPECT_EQ(mean_reciprocal_table[441], 0.002268f);
    EXPECT_EQ(mean_reciprocal_table[11], 0.090909f);
}

TEST_F(MeanFilterTest, MatchesTheCutWindowMeanOverSizesAndRadii) {
    struct {
        int h, w;
    } const sizes[] = {{1, 1}, {1, 9}, {7, 1}, {3, 3}, {5, 7}, {21, 21}, {22, 23}, {80, 64}, {128, 80}};
    std::mt19937 rng(113);
    for (const auto& s : sizes) {
        for (int r : {0, 1, 2, 3, 7, 10}) {
            std::vector<uint8_t> a(s.h * s.w);
            std::vector<uint16_t> b(s.h * s.w);
            for (auto& p : a) p = static_cast<uint8_t>(rng());
            // Values up to 32640 keep the largest sum, 441 x 32640 = 14394240, below 2^24, so its
            // conversion to float is exact.
            for (auto& p : b) p = static_cast<uint16_t>(rng() % 32641);
            const auto want_a = brute_force(a, s.h, s.w, r);
            const auto want_b = brute_force(b, s.h, s.w, r);
            mean_filter_u8(a.data(), s.h, s.w, r);
            mean_filter_u16(b.data(), s.h, s.w, r);
            EXPECT_EQ(a, want_a) << s.h << "x" << s.w << " r " << r;
            EXPECT_EQ(b, want_b) << s.h << "x" << s.w << " r " << r;
        }
    }
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(MeanFilterTest, FlatAreasAndASinglePixel) {
    // Flat 100: n = 9 loses one, n = 6 and 4 keep it (radius 1); n = 25, 20
    // and 15 keep it, the corner (n = 9) loses one (radius 2).
    std::vector<uint16_t> flat(10 * 12, 100);
    mean_filter_u16(flat.data(), 10, 12, 1);
    EXPECT_EQ(flat[5 * 12 + 5], 99);
    EXPECT_EQ(flat[0 * 12 + 5], 100);
    EXPECT_EQ(flat[0], 100);
    flat.assign(10 * 12, 100);
    mean_filter_u16(flat.data(), 10, 12, 2);
    EXPECT_EQ(flat[5 * 12 + 5], 100);
    EXPECT_EQ(flat[1 * 12 + 5], 100);
    EXPECT_EQ(flat[0 * 12 + 5], 100);
    EXPECT_EQ(flat[0], 99);

    std::vector<uint8_t> dot(9 * 9, 0);
    dot[4 * 9 + 4] = 255;
    mean_filter_u8(dot.data(), 9, 9, 1);
    // The nine windows that contain the dot give 255 x 0.111111 = 28.3, truncated to 28.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(dot[y * 9 + x], (std::abs(y - 4) <= 1 && std::abs(x - 4) <= 1) ? 28 : 0)
                << y << "," << x;
    dot.assign(9 * 9, 0);
    dot[0] = 255;
    mean_filter_u8(dot.data(), 9, 9, 1);
    // Cut windows of 4, 6 and 9 pixels give 63.75, 42.5 and 28.3, each truncated.
    EXPECT_EQ(dot[0], 63);
    EXPECT_EQ(dot[1], 42);
    EXPECT_EQ(dot[9], 42);
    EXPECT_EQ(dot[10], 28);
}

TEST_F(MeanFilterTest, RadiusIsTheLow16BitsAndKsizeHalvesIt) {
    std::mt19937 rng(7);
    std::vector<uint16_t> base(30 * 20);
    for (auto& p : base) p = static_cast<uint16_t>(rng() % 32641);
    // Size 0x10005 must lose its high bits before it is halved: 5 / 2 = 2, whereas halving first
    // would leave 0x8002.
    for (auto [size, radius] : {std::pair{3, 1}, {4, 2}, {1, 0}, {21, 10}, {0x10005, 2}}) {
        std::vector<uint16_t> a = base, b = base;
        mean_filter_u16_ksize(a.data(), 30, 20, size);
        mean_filter_u16(b.data(), 30, 20, radius);
        EXPECT_EQ(a, b) << size;
    }
    std::vector<uint16_t> a = base, b = base;
    mean_filter_u16(a.data(), 30, 20, 0x10001);
    mean_filter_u16(b.data(), 30, 20, 1);
    EXPECT_EQ(a, b);
}

TEST_F(MeanFilterTest, LargeValuesStayWithin16Bits) {
    std::vector<uint16_t> img(25 * 25, 65535);
    mean_filter_u16(img.data(), 25, 25, 10);
    // Unclamped, the mean would be about 65547, which wraps to 11 in 16 bits.
    EXPECT_EQ(img[12 * 25 + 12], 65535);  // 441 x 0.002268 = 1.000188
}

TEST_F(MeanFilterTest, RefusedCallsLeaveTheImage) {
    std::vector<uint16_t> img(30 * 30);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(i);
    const std::vector<uint16_t> before = img;
    const uint32_t used = gm.used;
    mean_filter_u16(img.data(), 30, 30, 11);
    mean_filter_u16(nullptr, 30, 30, 1);
    mean_filter_u16(img.data(), 0, 30, 1);
    EXPECT_EQ(img, before);
    // The output buffer, then the column sums, refused.
    struct {
        int n;
        const char* text;
    } const cases[] = {{1, "-E-: memory alloc fail [dst == NULL]!!"},
                       {2, "-E-: memory alloc fail [buf == NULL]!!"}};
    for (const auto& c : cases) {
        log_lines.clear();
        fail_at = c.n;
        calls = 0;
        set_algo_calloc(failing_calloc);
        mean_filter_u16(img.data(), 30, 30, 1);
        // A flat 9 reveals an unwanted run, because a full window would give 81 x 0.111111 =
        // 8.99999, truncated to 8.
        std::vector<uint8_t> small(30 * 30, 9);
        // Without this second reset the count would already be at or past c.n, and the 8-bit call
        // would get its memory.
        calls = 0;
        mean_filter_u8(small.data(), 30, 30, 1);  // logs nothing
        // Restored ahead of the checks, because a failing ASSERT_EQ leaves the test at once and
        // would keep the failing allocator installed.
        set_algo_calloc(mem_calloc);
        EXPECT_EQ(img, before);
        EXPECT_EQ(small, std::vector<uint8_t>(30 * 30, 9));
        ASSERT_EQ(log_lines.size(), 1u);
        EXPECT_EQ(log_lines[0].text, c.text);
        EXPECT_EQ(log_lines[0].file, "algorithm\\alg\\src\\image_processing");
        EXPECT_EQ(log_lines[0].level, 5);
        EXPECT_EQ(gm.used, used);
    }
}

}  // namespace

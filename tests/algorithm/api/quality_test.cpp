// Image quality: the stated cases (uniform grey levels, the variance bound
// of a block), agreement with a plain reference of the formula over random
// and ridge images at every size the test library rates, the valid-block
// bitmap, refusals and the scratch released on every path, and the two
// further checks.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithm/api/image_quality.h"
#include "tests/algorithm/api/api_test_support.h"

namespace {

using algotest::AlgoTest;
using algotest::alloc_failer;

class QualityTest : public AlgoTest {
  protected:
    void init(uint32_t height, uint32_t width) {
        const int32_t ret = ormel_algo_init(record(height, width));
        ASSERT_TRUE(ret == 0 || ret == -3) << ret;
    }
};

struct rating_t {
    int32_t ret;
    int quality, area;
};

rating_t rate(const std::vector<uint8_t>& image) {
    uint8_t q = 0xEE, a = 0xEE;
    const int32_t ret = ormel_algo_get_quality(image.data(), &q, &a);
    return {ret, q, a};
}

// The formula written out plainly: block mean and population variance of
// every 8 x 8 block, then the brightness and evenness factors.
rating_t reference_quality(const std::vector<uint8_t>& img, uint32_t h, uint32_t w) {
    const uint32_t br = h / 8, bc = w / 8, nb = br * bc;
    std::vector<uint32_t> means, vars;
    uint32_t valid = 0;
    for (uint32_t r = 0; r < br; ++r)
        for (uint32_t c = 0; c < bc; ++c) {
            uint64_t s = 0, q = 0;
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const uint32_t p = img[(8 * r + y) * w + 8 * c + x];
                    s += p;
                    q += p * p;
                }
            means.push_back(static_cast<uint32_t>(static_cast<float>(s) / 64.0f));
            const double spread = static_cast<double>(64 * q - s * s);
            vars.push_back(static_cast<uint32_t>(static_cast<float>(spread) / 4096.0f));
            valid += vars.back() >= 301;
        }
    uint32_t sv = 0, sv2 = 0, sm = 0;
    for (uint32_t b = 0; b < nb; ++b) {
        sv += vars[b];
        sv2 += vars[b] * vars[b];
        sm += means[b];
    }
    const float inv = 1.0f / static_cast<float>(nb);
    const uint32_t m = static_cast<uint32_t>(static_cast<float>(static_cast<uint16_t>(sm)) * inv) & 0xFF;
    const float a = std::fabs((static_cast<float>(m) - 128.0f) / 128.0f);
    const uint32_t v = ((sv2 * nb - sv * sv) / (nb * nb)) & 0xFFFF;
    const double den = std::sqrt(static_cast<double>(v)) + m;
    const float ratio = den == 0.0 ? 0.0f : static_cast<float>(m / den);
    int q = static_cast<int>((1.0f - a) * ratio * 200.0f);
    int area = static_cast<int>(inv * static_cast<float>(valid * 100) + 0.5f);
    q = q < 0 ? 0 : q > 100 ? 100 : q;
    area = area < 0 ? 0 : area > 100 ? 100 : area;
    return {0, q, area};
}

// Slanted ridges of period 8 and amplitude amp around level, as a finger
// pressed flat gives them.
std::vector<uint8_t> ridges(uint32_t h, uint32_t w, double level, double amp) {
    std::vector<uint8_t> img(size_t{h} * w);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double v = level + amp * std::sin(2.0 * M_PI * (x + 0.6 * y) / 8.0);
            img[y * w + x] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
        }
    return img;
}

// Population variance of a 64-pixel block, truncated, from integer sums.
uint32_t block_variance(const uint8_t* px) {
    uint64_t s = 0, q = 0;
    for (int i = 0; i < 64; ++i) {
        s += px[i];
        q += uint64_t{px[i]} * px[i];
    }
    return static_cast<uint32_t>((64 * q - s * s) / 4096);
}

TEST_F(QualityTest, UniformImages) {
    init(128, 80);
    struct {
        uint8_t level;
        int quality;  // (1 - |M - 128| / 128) x 200, capped: 255 gives 1.5625
    } const cases[] = {{128, 100}, {0, 0}, {32, 50}, {255, 1}, {192, 100}};
    for (const auto& c : cases) {
        const rating_t r = rate(std::vector<uint8_t>(128 * 80, c.level));
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.quality, c.quality) << int{c.level};
        EXPECT_EQ(r.area, 0) << int{c.level};
        EXPECT_EQ(last_quality, c.quality);
    }
}

// A block of variance 301 counts as valid, one of 300 does not: one block of
// 160 is 0.625 percent, rounded to 1.
TEST_F(QualityTest, BlockVarianceBoundIs301) {
    init(128, 80);
    struct {
        uint8_t step;
        int raised;  // pixels of the block raised by step
        uint32_t variance;
        int area;
    } const cases[] = {{35, 28, 301, 1}, {40, 16, 300, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> img(128 * 80, 100);
        uint8_t block[64];
        for (int i = 0; i < 64; ++i) {
            block[i] = static_cast<uint8_t>(100 + (i < c.raised ? c.step : 0));
            img[(16 + i / 8) * 80 + 24 + i % 8] = block[i];  // block row 2, column 3
        }
        ASSERT_EQ(block_variance(block), c.variance);
        std::vector<uint8_t> valid(128 * 80 / 8 + 1, 0x5A);
        uint8_t q = 0, a = 0;
        ASSERT_EQ(calc_image_quality(img.data(), valid.data(), &q, &a), 0);
        EXPECT_EQ(a, c.area) << c.variance;
        for (uint32_t y = 0; y < 128; ++y)
            for (uint32_t bx = 0; bx < 10; ++bx) {
                const bool covered = c.area == 1 && bx == 3 && y >= 16 && y < 24;
                EXPECT_EQ(valid[y * 10 + bx], covered ? 0xFF : 0x5A) << y << "," << bx;
            }
    }
}

// Every size the test library rates with this library: the two profiles and
// sensors without one (rated after -3), random and ridge images.
TEST_F(QualityTest, MatchesThePlainFormulaAtEverySize) {
    struct {
        uint32_t height, width;
    } const sizes[] = {{128, 80}, {80, 64}, {196, 40}, {176, 36}, {8, 8}, {15, 17}};
    std::mt19937 rng(28);
    for (const auto& s : sizes) {
        init(s.height, s.width);
        std::vector<std::vector<uint8_t>> images;
        for (int k = 0; k < 6; ++k) {
            std::vector<uint8_t> img(size_t{s.height} * s.width);
            const int lo = static_cast<int>(rng() % 200), span = 1 + static_cast<int>(rng() % 120);
            for (auto& p : img) p = static_cast<uint8_t>(std::min(255, lo + static_cast<int>(rng() % span)));
            images.push_back(img);
        }
        images.push_back(ridges(s.height, s.width, 128, 60));
        images.push_back(ridges(s.height, s.width, 90, 20));
        for (size_t k = 0; k < images.size(); ++k) {
            const rating_t got = rate(images[k]);
            const rating_t want = reference_quality(images[k], s.height, s.width);
            ASSERT_EQ(got.ret, 0);
            EXPECT_EQ(got.quality, want.quality) << s.height << "x" << s.width << " image " << k;
            EXPECT_EQ(got.area, want.area) << s.height << "x" << s.width << " image " << k;
        }
    }
}

// Hand-made ridges (finger_quality_test.cpp rates the synthetic fingers):
// over the whole sensor rate high with full area, over half of it half the
// area, and faint ridges fail the test library's thresholds (50 and 70).
TEST_F(QualityTest, RidgeImagesRateAsTheTestExpects) {
    init(128, 80);
    const rating_t full = rate(ridges(128, 80, 128, 60));
    EXPECT_GE(full.quality, 50);
    EXPECT_EQ(full.area, 100);
    std::vector<uint8_t> half = ridges(128, 80, 128, 60);
    std::fill(half.begin() + 64 * 80, half.end(), 128);
    const rating_t partial = rate(half);
    EXPECT_EQ(partial.area, 50);
    const rating_t faint = rate(ridges(128, 80, 128, 8));
    EXPECT_LT(faint.area, 70);
}

TEST_F(QualityTest, ValidBytesOfAnEarlierCallStaySet) {
    init(128, 80);
    std::vector<uint8_t> valid(128 * 80 / 8 + 1, 0);
    uint8_t q, a;
    std::vector<uint8_t> top = ridges(128, 80, 128, 60);
    std::fill(top.begin() + 64 * 80, top.end(), 128);
    ASSERT_EQ(calc_image_quality(top.data(), valid.data(), &q, &a), 0);
    std::vector<uint8_t> bottom = ridges(128, 80, 128, 60);
    std::fill(bottom.begin(), bottom.begin() + 64 * 80, 128);
    ASSERT_EQ(calc_image_quality(bottom.data(), valid.data(), &q, &a), 0);
    EXPECT_EQ(a, 50);
    for (size_t i = 0; i < 128 * 10; ++i) EXPECT_EQ(valid[i], 0xFF) << i;
}

TEST_F(QualityTest, RefusalsLeaveOutputsAndArena) {
    init(128, 80);
    std::vector<uint8_t> img(128 * 80, 128), valid(128 * 10 + 1);
    uint8_t q = 7, a = 9;
    const uint32_t used = gm.used, blocks = gm.count;
    struct {
        const uint8_t* src;
        uint8_t* valid;
        uint8_t *q, *a;
        const char* message;
    } const cases[] = {
        {nullptr, valid.data(), &q, &a, "src == NULL"},
        {img.data(), nullptr, &q, &a, "tpl_pix_valid == NULL"},
        {img.data(), valid.data(), nullptr, &a, "quality_score == NULL"},
        {img.data(), valid.data(), &q, nullptr, "valid_area == NULL"},
    };
    for (const auto& c : cases) {
        algotest::lines().clear();
        EXPECT_EQ(calc_image_quality(c.src, c.valid, c.q, c.a), -1);
        EXPECT_TRUE(algotest::logged(std::string("-E-: memory alloc fail [") + c.message + "]!!"));
    }
    EXPECT_EQ(ormel_algo_get_quality(nullptr, &q, &a), -1);
    // Each allocation refused in turn: -1, nothing written, the arena as before.
    for (int n = 1;; ++n) {
        alloc_failer::install(n);
        const int32_t ret = ormel_algo_get_quality(img.data(), &q, &a);
        alloc_failer::remove();
        if (!alloc_failer::fired) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(n, 4);  // the bitmap, the means, the variances
            break;
        }
        EXPECT_EQ(ret, -1) << n;
        EXPECT_EQ(q, 7);
        EXPECT_EQ(a, 9);
        EXPECT_EQ(gm.used, used) << n;
        EXPECT_EQ(gm.count, blocks) << n;
    }
    EXPECT_EQ(gm.used, used);
}

// Grids the 8-bit block counts cannot hold are refused, not divided by zero
// or wrapped.
TEST_F(QualityTest, GridsWithoutBlocksOrBeyond255AreRefused) {
    struct {
        uint32_t height, width;
        int32_t ret;
    } const cases[] = {{7, 80, -1}, {128, 7, -1}, {256, 80, -1}, {2040, 8, 0}, {2048, 8, -1}, {120, 136, 0}};
    for (const auto& c : cases) {
        init(c.height, c.width);
        const rating_t r = rate(std::vector<uint8_t>(size_t{c.height} * c.width, 128));
        EXPECT_EQ(r.ret, c.ret) << c.height << "x" << c.width;
        if (c.ret == 0) {
            EXPECT_EQ(r.quality, 100);
        }
    }
}

TEST_F(QualityTest, VarianceCheckAndMaskFill) {
    init(128, 80);
    EXPECT_EQ(check_image_variance(std::vector<uint8_t>(128 * 80, 200).data()), -3);
    std::vector<uint8_t> squares(128 * 80);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 80; ++x) squares[y * 80 + x] = ((x / 16 + y / 16) % 2) ? 255 : 0;
    EXPECT_EQ(check_image_variance(squares.data()), 0);
    EXPECT_EQ(check_image_variance(ridges(128, 80, 128, 10).data()), -3);
    EXPECT_EQ(check_image_variance(nullptr), -1);
    const uint32_t used = gm.used;
    alloc_failer::install(1);
    EXPECT_EQ(check_image_variance(squares.data()), -1);
    alloc_failer::remove();
    EXPECT_EQ(gm.used, used);

    std::vector<uint8_t> img = squares, mask(128 * 80, 0);
    EXPECT_EQ(fill_masked_pixels(img.data(), mask.data()), 0);
    for (uint8_t p : img) ASSERT_EQ(p, 128);
    img = squares;
    for (size_t i = 0; i < mask.size(); i += 2) mask[i] = 1;
    EXPECT_EQ(fill_masked_pixels(img.data(), mask.data()), 0);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(img[i], i % 2 ? 128 : squares[i]) << i;
    EXPECT_EQ(fill_masked_pixels(nullptr, mask.data()), -1);
}

// The spread of the block variances beyond 16 bits: the top 80 blocks hold a
// 104 / 152 checkerboard (mean 128, variance 24 x 24 = 576), the bottom 80 are
// flat 128. V = 576 x 576 / 4 = 82944 keeps 82944 - 65536 = 17408, so
// r = 128 / (sqrt(17408) + 128) = 0.4924 and the quality is trunc(98.48) = 98;
// the whole V would give 128 / (288 + 128) and 61.
TEST_F(QualityTest, SpreadOfVariancesKeepsItsLow16Bits) {
    init(128, 80);
    std::vector<uint8_t> img(128 * 80, 128);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 80; ++x) img[y * 80 + x] = (x + y) % 2 ? 152 : 104;
    const rating_t r = rate(img);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.quality, 98);
    EXPECT_EQ(r.area, 50);
}

// Four valid blocks of 160 are 2.5 percent: a half rounds up, to 3.
TEST_F(QualityTest, ValidAreaRoundsAHalfUp) {
    init(128, 80);
    std::vector<uint8_t> img(128 * 80, 128);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 32; ++x) img[y * 80 + x] = (x + y) % 2 ? 152 : 104;
    EXPECT_EQ(rate(img).area, 3);
}

}  // namespace

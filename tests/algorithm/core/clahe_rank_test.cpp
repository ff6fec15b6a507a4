// Histogram equalisation, CLAHE and its steps, the histogram searches and
// the rank filter: hand-worked fixtures, a sorted-window reference for the
// rank filter, and the three mended faults (the grey-level table's end, a
// clip that cannot place its excess, searches past the last bin).
#include "algorithm/core/clahe_rank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "algorithm/core/convert.h"
#include "algorithm/core/histogram.h"
#include "algorithm/core/kernel_arith.h"
#include "algorithm/core/reductions.h"
#include "algorithm/core/region2d.h"
#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"
#include "tests/algorithm/core/plane_test_util.h"

namespace {

TEST_F(CoreTest, EqualizeHistogram) {
    tensor_t* t = kt::make(ELEM_FLOAT, {0, 1, 1, 3});
    equalize_histogram(t, 4);
    kt::expect_values(t, {0, 2, 2, 3});
    tensor_free(t);
    // Levels outside 0 .. levels - 1 are neither counted nor looked up.
    t = kt::make(ELEM_FLOAT, {0, 1, 7, -3});
    equalize_histogram(t, 4);
    kt::expect_values(t, {0, 1, 7, -3});
    equalize_histogram(t, 0);
    kt::expect_values(t, {0, 1, 7, -3});
    tensor_free(t);
}

TEST(ClaheSteps, GreyTableBinsThroughAFloatReciprocal) {
    std::vector<uint32_t> lut(300, 999);
    make_grey_lut(lut.data(), 0, 255, 128);  // bins of 2 levels
    EXPECT_EQ(lut[0], 0u);
    EXPECT_EQ(lut[1], 0u);
    EXPECT_EQ(lut[2], 1u);
    EXPECT_EQ(lut[255], 127u);
    EXPECT_EQ(lut[256], 999u) << "nothing past max";
    make_grey_lut(lut.data(), 10, 260, 6);  // bins of 250 / 6 + 1 = 42 levels
    EXPECT_EQ(lut[10], 0u);
    EXPECT_EQ(lut[10 + 41], 0u);
    EXPECT_EQ(lut[10 + 42], 1u);
    EXPECT_EQ(lut[260], 5u);
    std::vector<uint32_t> before = lut;
    make_grey_lut(lut.data(), 5, 4, 6);
    make_grey_lut(lut.data(), 0, 9, 0);
    EXPECT_EQ(lut, before);
}

TEST(ClaheSteps, HistogramOfABlock) {
    const uint32_t image[] = {1, 2, 9, 3, 3, 9};  // 2 x 2 block in rows of 3
    const uint32_t lut[] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    uint32_t hist[2] = {77, 77};
    make_histogram(image, 3, 2, 2, hist, 2, lut);
    EXPECT_EQ(hist[0], 1u);
    EXPECT_EQ(hist[1], 3u);
}

TEST(ClaheSteps, ClipHistogram) {
    struct {
        std::vector<uint32_t> hist;
        uint32_t limit;
        std::vector<uint32_t> expected;
    } cases[] = {
        {{10, 0, 0, 0}, 4, {4, 2, 2, 2}},
        {{3, 1, 2, 0}, 5, {3, 1, 2, 0}},  // nothing above the limit
        {{9, 9, 0, 0, 0}, 6, {6, 6, 2, 2, 2}},
        // Limits below the mean count could never place their excess: they
        // are raised to the mean (rounded up), the total is kept, and the
        // redistribution ends.
        {{10, 10, 10, 10}, 2, {10, 10, 10, 10}},
        {{5, 0, 0, 0}, 1, {2, 1, 1, 1}},
        {{40, 0, 0}, 3, {14, 12, 14}},
    };
    for (auto& c : cases) {
        clip_histogram(c.hist.data(), static_cast<uint32_t>(c.hist.size()), c.limit);
        EXPECT_EQ(c.hist, c.expected);
    }
    uint32_t none = 5;
    clip_histogram(&none, 0, 1);
    EXPECT_EQ(none, 5u);
}

// The steps as plain branching loops: the reference for the select forms.
uint32_t plain_count(float v) {
    if (!(v > 0.0f)) return 0;
    if (!(v < 4294967296.0f)) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

void plain_clip(uint32_t* hist, uint32_t nbins, uint32_t limit) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < nbins; ++i) total += hist[i];
    if (uint64_t{limit} * nbins < total) limit = static_cast<uint32_t>((total + nbins - 1) / nbins);
    uint64_t excess = 0;
    for (uint32_t i = 0; i < nbins; ++i)
        if (hist[i] > limit) excess += hist[i] - limit;
    const uint32_t incr = static_cast<uint32_t>(excess / nbins), upper = limit - incr;
    for (uint32_t i = 0; i < nbins; ++i) {
        if (hist[i] > limit) {
            hist[i] = limit;
        } else if (hist[i] > upper) {
            excess -= hist[i] - upper;
            hist[i] = limit;
        } else {
            excess -= incr;
            hist[i] += incr;
        }
    }
    while (excess > 0) {
        const uint64_t before = excess;
        for (uint32_t s = 0; s < nbins && excess > 0; ++s) {
            const uint64_t step = nbins < excess ? 1 : nbins / excess;
            for (uint64_t i = s; i < nbins && excess > 0; i += step)
                if (hist[i] < limit) ++hist[i], --excess;
        }
        if (excess == before) break;
    }
}

// Random histograms of tile-sized counts (sparse and dense, limits from 1 up),
// mappings, and tiles of random levels with mappings up to 65534.
TEST(ClaheSteps, StepsMatchThePlainLoops) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t nbins = 1 + rng() % 256, pixels = 1 + rng() % 400;
        std::vector<uint32_t> hist(nbins, 0);
        for (uint32_t p = 0; p < pixels; ++p) ++hist[trial % 2 ? rng() % nbins : rng() % (1 + nbins / 8)];
        const uint32_t limit = 1 + rng() % (1 + 2 * pixels / nbins + trial % 5);
        std::vector<uint32_t> want = hist;
        plain_clip(want.data(), nbins, limit);
        clip_histogram(hist.data(), nbins, limit);
        ASSERT_EQ(hist, want) << "bins " << nbins << " limit " << limit;

        const uint32_t lo = rng() % 100, hi = lo + 1 + rng() % 65000;
        std::vector<uint32_t> mapped = hist;
        map_histogram(mapped.data(), lo, hi, nbins, pixels);
        const float scale = static_cast<float>(hi - lo) / static_cast<float>(pixels);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < nbins; ++i) {
            sum += hist[i];
            const float v = static_cast<float>(sum) * scale + static_cast<float>(lo);
            ASSERT_EQ(mapped[i], v < static_cast<float>(hi) ? plain_count(v) : hi) << i;
        }
    }
    for (const auto& [tw, th] : {std::pair<uint32_t, uint32_t>{10, 8}, {16, 10}, {5, 3}, {1, 7}, {33, 1}}) {
        std::vector<uint32_t> maps[4];
        for (auto& m : maps) {
            m.resize(64);
            for (auto& v : m) v = rng() % 65535;
        }
        std::vector<uint32_t> lut(64);
        for (uint32_t i = 0; i < 64; ++i) lut[i] = i;
        const uint32_t stride = tw + 3;
        std::vector<uint32_t> image(size_t{stride} * th);
        for (auto& v : image) v = rng() % 64;
        std::vector<uint32_t> want = image;
        const float recip = 1.0f / static_cast<float>(uint64_t{tw} * th);
        for (uint32_t yc = 0; yc < th; ++yc)
            for (uint32_t xc = 0; xc < tw; ++xc) {
                uint32_t& px = want[size_t{yc} * stride + xc];
                const uint64_t xi = tw - xc, yi = th - yc;
                const uint64_t v = (maps[3][px] * uint64_t{xc} + maps[2][px] * xi) * yc +
                                   (maps[1][px] * uint64_t{xc} + maps[0][px] * xi) * yi;
                px = plain_count(static_cast<float>(v) * recip);
            }
        interpolate_tile(image.data(), stride, maps[0].data(), maps[1].data(), maps[2].data(), maps[3].data(),
                         tw, th, lut.data());
        EXPECT_EQ(image, want) << tw << "x" << th;
    }
}

TEST(ClaheSteps, MapHistogramIsCumulativeAndCapped) {
    uint32_t hist[] = {1, 0, 2, 1};
    map_histogram(hist, 10, 50, 4, 4);  // scale 10 per count, from 10
    const uint32_t expected[] = {20, 20, 40, 50};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hist[i], expected[i]) << i;
}

TEST(ClaheSteps, InterpolateTileBlendsTheFourMappings) {
    // One grey level (bin 0) whose four mappings are 0, 40, 80 and 120.
    const uint32_t lu[] = {0}, ru[] = {40}, lb[] = {80}, rb[] = {120}, lut[] = {0};
    uint32_t image[4] = {0, 0, 0, 0};
    interpolate_tile(image, 2, lu, ru, lb, rb, 2, 2, lut);
    // Weights (width - xc)(height - yc) for lu down to xc yc for rb, over 4.
    EXPECT_EQ(image[0], 0u);
    EXPECT_EQ(image[1], 20u);
    EXPECT_EQ(image[2], 40u);
    EXPECT_EQ(image[3], 60u);
}

TEST_F(CoreTest, ClaheHandWorked) {
    // 2 x 2 regions of 2 x 1 pixels; no clipping (16384); 128 bins of one
    // level; each region maps its lower level to 35 and its upper one to 70.
    tensor_t* t = kt::plane(4, 2, {0, 10, 20, 30, 40, 50, 60, 70});
    const uint32_t count = gm.count, used = gm.used;
    clahe(t, 2, 2, 0, 0.0f);
    EXPECT_EQ(t->type, ELEM_FLOAT);
    kt::expect_values(t, {35, 70, 52, 70, 35, 70, 52, 70});
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
    tensor_free(t);
}

TEST_F(CoreTest, ClaheRegionCountsAreClamped) {
    const pt::image src = pt::grey_values(32, 32, 3);
    tensor_t* a = pt::tensor_of(src);
    tensor_t* b = pt::tensor_of(src);
    clahe(a, 1, 40, 64, 2.0f);
    clahe(b, 2, 16, 64, 2.0f);
    kt::expect_values(a, kt::values(b));
    for (uint32_t i = 0; i < a->num; ++i) {
        EXPECT_EQ(kt::load(a, i), std::floor(kt::load(a, i)));
        EXPECT_LE(kt::load(a, i), 255.0);
    }
    tensor_free(a);
    tensor_free(b);
}

TEST_F(CoreTest, ClaheLeavesWhatItCannotEqualise) {
    const pt::image src = pt::grey_values(12, 8, 5);
    struct {
        const char* why;
        tensor_t* t;
        uint32_t nx, ny;
        float clip;
    } cases[] = {
        {"clip 1.0", pt::tensor_of(src), 2, 2, 1.0f},
        {"constant image", pt::constant(12, 8, 9.0f), 2, 2, 2.0f},
        {"width not a multiple of the regions", pt::tensor_of(src), 5, 2, 2.0f},
        {"height not a multiple", pt::tensor_of(src), 2, 3, 2.0f},
    };
    for (auto& c : cases) {
        const std::vector<double> before = kt::values(c.t);
        clahe(c.t, c.nx, c.ny, 32, c.clip);
        EXPECT_EQ(c.t->type, ELEM_FLOAT) << c.why;
        kt::expect_values(c.t, before, c.why);
        tensor_free(c.t);
    }
    // Without room for the table and the mappings, nothing changes.
    tensor_t* t = pt::tensor_of(src);
    tensor_t* fill = tensor_create(ELEM_UCHAR, 1, 1024u * 1024u - gm.used - 65535u * 4u);
    ASSERT_NE(fill, nullptr);
    clahe(t, 2, 2, 32, 2.0f);
    EXPECT_EQ(t->type, ELEM_FLOAT);
    kt::expect_values(t, src.v);
    tensor_free(fill);
    tensor_free(t);
}

TEST_F(CoreTest, ClaheClampsLevelsToTheTable) {
    // Levels beyond the 65535-entry table (and a NaN) are clamped to 65534.
    std::vector<double> v;
    for (int i = 0; i < 16; ++i) v.push_back(i * 5000.0);
    v[3] = NAN;
    tensor_t* t = kt::plane(4, 4, v);
    clahe(t, 2, 2, 16, 0.0f);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_GE(kt::load(t, i), 0.0);
        EXPECT_LE(kt::load(t, i), 65534.0);
    }
    tensor_free(t);
}

TEST_F(CoreTest, ClaheWithAClipBelowTheMeanCountEnds) {
    tensor_t* t = pt::grey(16, 16, 8);
    clahe(t, 2, 2, 16, 0.5f);  // limit 2 of a mean of 4 per bin
    EXPECT_EQ(t->type, ELEM_FLOAT);
    tensor_free(t);
}

// CLAHE step by step as written: extremes, the whole conversion to
// "unsigned int", the clamp, a zero-filled grey-level table, the region
// steps, the tile blend and the conversion back. The fused kernel must give
// these bits exactly.
void clahe_reference(tensor_t* t, uint32_t nx, uint32_t ny, uint32_t nbins, float clip) {
    const uint32_t w = plane_columns(t), h = plane_rows(t);
    const uint32_t lo = kernel_arith::trunc_bits32(tensor_min(t));
    uint32_t hi = kernel_arith::trunc_bits32(tensor_max(t));
    hi = std::min(hi, 65534u);
    nx = nx < 3 ? 2 : std::min(nx, 16u);
    ny = ny < 3 ? 2 : std::min(ny, 16u);
    const uint32_t xs = w / nx, ys = h / ny;
    if (w % nx != 0 || h % ny != 0 || hi <= lo || clip == 1.0f) return;
    if (nbins == 0) nbins = 128;
    uint32_t limit = 16384;
    if (clip > 0.0f) limit = plain_count(std::max(1.0f, static_cast<float>(xs * ys) * clip / nbins));
    std::vector<uint32_t> table(65535, 0), maps(size_t{nx} * ny * nbins);
    tensor_convert(t, ELEM_UINT);
    tensor_clamp_max(t, static_cast<float>(hi));
    uint32_t* img = static_cast<uint32_t*>(t->data);
    make_grey_lut(table.data(), lo, hi, nbins);
    for (uint32_t j = 0; j < ny; ++j)
        for (uint32_t i = 0; i < nx; ++i) {
            uint32_t* hist = &maps[(size_t{j} * nx + i) * nbins];
            make_histogram(img + size_t{j} * ys * w + size_t{i} * xs, w, xs, ys, hist, nbins, table.data());
            clip_histogram(hist, nbins, limit);
            map_histogram(hist, lo, hi, nbins, xs * ys);
        }
    const auto region = [&](uint32_t r, uint32_t c) { return &maps[(size_t{r} * nx + c) * nbins]; };
    uint32_t y0 = 0;
    for (uint32_t by = 0; by <= ny; ++by) {
        const uint32_t up = by == 0 ? 0 : by - 1, down = by == ny ? ny - 1 : by;
        const uint32_t bh = by == 0 ? ys / 2 : (by == ny ? (ys + 1) / 2 : ys);
        uint32_t x0 = 0;
        for (uint32_t bx = 0; bx <= nx; ++bx) {
            const uint32_t left = bx == 0 ? 0 : bx - 1, right = bx == nx ? nx - 1 : bx;
            const uint32_t bw = bx == 0 ? xs / 2 : (bx == nx ? (xs + 1) / 2 : xs);
            if (bw != 0 && bh != 0)
                interpolate_tile(img + size_t{y0} * w + x0, w, region(up, left), region(up, right),
                                 region(down, left), region(down, right), bw, bh, table.data());
            x0 += bw;
        }
        y0 += bh;
    }
    tensor_convert(t, ELEM_FLOAT);
}

// Random images of the sensor sizes, odd widths, one row and one column,
// levels of 8 and 16 bits (the latter blend in 64-bit integers), a second
// channel past the plane, NaN, negative and huge values; the arena is dirty
// so that an unwritten table entry could not pass as a zero.
TEST_F(CoreTest, ClaheMatchesTheStepByStepReference) {
    struct {
        uint32_t w, h, channels, nx, ny, nbins;
        float clip;
        uint32_t levels;
    } cases[] = {
        {128, 80, 1, 8, 8, 128, 2.0f, 256},    {80, 64, 1, 8, 8, 128, 2.0f, 256},
        {80, 64, 1, 8, 8, 128, 0.0f, 4096},    {128, 80, 1, 2, 2, 256, 3.0f, 65536},
        {256, 256, 1, 2, 2, 256, 3.0f, 65536}, {96, 96, 1, 4, 4, 64, 0.7f, 256},
        {105, 33, 1, 7, 3, 32, 2.0f, 256},     {27, 45, 2, 3, 5, 16, 1.5f, 1000},
        {9, 17, 1, 3, 17, 128, 2.0f, 256},     {1, 40, 1, 2, 2, 16, 2.0f, 256},
        {40, 1, 1, 2, 2, 16, 2.0f, 256},       {64, 48, 1, 16, 16, 0, 4.0f, 300},
        {128, 80, 1, 8, 8, 128, 2.0f, 70000},
    };
    std::mt19937 rng(29);
    for (const auto& c : cases)
        for (int variant = 0; variant < 3; ++variant) {
            reset_arena(default_arena);
            std::memset(arena(), 0xA5, default_arena);
            tensor_t* a = tensor_create(ELEM_FLOAT, 3, c.w, c.h, c.channels);
            ASSERT_NE(a, nullptr);
            float* p = static_cast<float*>(a->data);
            const bool smooth = variant == 1;
            for (uint32_t i = 0; i < a->num; ++i)
                p[i] = smooth ? static_cast<float>((i / 7 + i % c.w / 5) % c.levels)
                              : static_cast<float>(rng() % c.levels) + (rng() % 4) * 0.25f;
            if (variant == 2 && a->num > 3) {
                p[1 + rng() % (a->num - 1)] = NAN;
                p[1 + rng() % (a->num - 1)] = -0.5f;
                p[1 + rng() % (a->num - 1)] = 3.0e9f;
            }
            tensor_t* b = tensor_clone(a);
            clahe(a, c.nx, c.ny, c.nbins, c.clip);
            clahe_reference(b, c.nx, c.ny, c.nbins, c.clip);
            ASSERT_EQ(a->type, ELEM_FLOAT);
            ASSERT_EQ(std::memcmp(a->data, b->data, a->volume), 0)
                << c.w << "x" << c.h << "x" << c.channels << " levels " << c.levels << " variant " << variant;
            tensor_free(b);
            tensor_free(a);
            EXPECT_EQ(gm.count, 1u);
        }
    // A NaN first element makes both extremes NaN: the image is left alone.
    tensor_t* t = pt::grey(16, 16, 4);
    static_cast<float*>(t->data)[0] = NAN;
    const std::vector<double> before = kt::values(t);
    clahe(t, 2, 2, 16, 2.0f);
    kt::expect_values(t, before);
    tensor_free(t);
}

TEST(HistogramSearches, RankIndexStopsAtTheLastBin) {
    const int32_t counts[] = {2, 0, 3};
    EXPECT_EQ(histogram_rank_index(counts, 3, 3), 2);
    EXPECT_EQ(histogram_rank_index(counts, 3, 2), 0);
    EXPECT_EQ(histogram_rank_index(counts, 3, 5), 2);
    EXPECT_EQ(histogram_rank_index(counts, 3, 0), -1);
    EXPECT_EQ(histogram_rank_index(counts, 3, 6), -1) << "beyond the total";
    EXPECT_EQ(histogram_rank_index(counts, 0, 1), -1);
}

TEST_F(CoreTest, HistogramPercentileStopsAtTheLastBin) {
    tensor_t* h = kt::make(ELEM_UINT, {2, 0, 3});
    EXPECT_EQ(histogram_percentile(h, 0.5f), 1);
    EXPECT_EQ(histogram_percentile(h, 0.9f), 3);
    EXPECT_EQ(histogram_percentile(h, 0.1f), 0);
    EXPECT_EQ(histogram_percentile(h, 1.0f), 3);
    EXPECT_EQ(histogram_percentile(h, 3.0f), 3) << "a fraction above 1";
    EXPECT_EQ(histogram_percentile(h, -1.0f), 0);
    EXPECT_EQ(histogram_percentile(h, NAN), 0);
    tensor_free(h);
}

// k-th smallest truncated value of each reflected window, by sorting.
pt::image reference_rank(const pt::image& im, uint32_t r, int32_t k) {
    pt::image out = im;
    const int64_t ri = r;
    for (int64_t y = 0; y < im.h; ++y)
        for (int64_t x = 0; x < im.w; ++x) {
            std::vector<double> win;
            for (int64_t dy = -ri; dy <= ri; ++dy)
                for (int64_t dx = -ri; dx <= ri; ++dx)
                    win.push_back(std::trunc(im.at(pt::reflect(x + dx, im.w), pt::reflect(y + dy, im.h))));
            std::sort(win.begin(), win.end());
            // No such rank: index -1 read as unsigned, as a float.
            out.v[y * im.w + x] = k >= 1 && k <= static_cast<int32_t>(win.size())
                                      ? win[k - 1]
                                      : static_cast<float>(4294967295u);
        }
    return out;
}

TEST_F(CoreTest, RankFilterMatchesSortedWindows) {
    struct {
        uint32_t w, h, r;
        int32_t k;
    } cases[] = {{5, 4, 1, 5}, {5, 4, 1, 1}, {5, 4, 1, 9}, {9, 7, 2, 13},
                 {3, 3, 2, 7}, {6, 5, 0, 1}, {4, 4, 1, 0}, {4, 4, 1, 10}};
    for (const auto& c : cases) {
        pt::image src = pt::grey_values(c.w, c.h, c.w * c.k + c.r);
        for (double& v : src.v) v = v / 4 + 0.75;  // fractions are truncated
        tensor_t* t = pt::tensor_of(src);
        rank_filter(t, c.r, c.k);
        pt::expect_image(t, reference_rank(src, c.r, c.k), 0, "rank");
        tensor_free(t);
    }
    // Negative levels count in bin 0; too small an image is left alone.
    tensor_t* n = kt::plane(3, 1, {-5, 2, 1});
    rank_filter(n, 0, 1);
    kt::expect_values(n, {0, 2, 1});
    rank_filter(n, 1, 1);
    kt::expect_values(n, {0, 2, 1});
    tensor_free(n);
}

}  // namespace

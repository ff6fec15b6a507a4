// Connected-region filters, bit unpacking and the masked comparison: size
// and shape rules on hand-built regions, the two-mask filters, the label
// limit, the comparison under identity and shifted transforms, and the
// allocation-failure exits of every filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sensorlib/imagecore/xr_floodfill.h"
#include "sensorlib/imagecore/xr_region_filter.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

struct Canvas {
    int rows, cols;
    std::vector<uint8_t> px;
    Canvas(int r, int c) : rows(r), cols(c), px(static_cast<size_t>(r) * c, 0) {}
    void Rect(int x, int y, int w, int h) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) px[static_cast<size_t>(j) * cols + i] = 1;
    }
    uint8_t At(int x, int y) const { return px[static_cast<size_t>(y) * cols + x]; }
    int Sum() const {
        int s = 0;
        for (uint8_t v : px) s += v;
        return s;
    }
};

// Plain model of the labelling: regions in raster order of their first
// pixel, found by a breadth-first walk with every bound checked, up to the
// label limit; per region its pixels and the statistics worked out from that
// set (a background neighbour is one outside or 0 in the mask).
struct ModelRegion {
    std::vector<int> pixels;
    ST_RegionStat stat{};
};

std::vector<ModelRegion> ModelLabel(const std::vector<uint8_t>& mask, int rows, int cols, bool eight,
                                    int maxLabel, std::vector<int>* labelOf) {
    labelOf->assign(mask.size(), 0);
    std::vector<ModelRegion> regions;
    for (int start = 0; start < rows * cols && static_cast<int>(regions.size()) + 2 <= maxLabel; ++start) {
        if (mask[start] != 1 || (*labelOf)[start] != 0) continue;
        ModelRegion reg;
        const int label = static_cast<int>(regions.size()) + 2;
        std::vector<int> queue{start};
        (*labelOf)[start] = label;
        for (size_t q = 0; q < queue.size(); ++q) {
            const int x = queue[q] % cols, y = queue[q] / cols;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                    const int i = ny * cols + nx;
                    if (mask[i] == 1 && (*labelOf)[i] == 0) {
                        (*labelOf)[i] = label;
                        queue.push_back(i);
                    }
                }
        }
        reg.pixels = queue;
        uint32_t top = rows, bottom = 0, left = cols, right = 0, border = 0, bgSum = 0, tips = 0, thins = 0;
        for (int i : queue) {
            const int x = i % cols, y = i / cols;
            top = std::min<uint32_t>(top, y), bottom = std::max<uint32_t>(bottom, y);
            left = std::min<uint32_t>(left, x), right = std::max<uint32_t>(right, x);
            const auto bg = [&](int nx, int ny) {
                return nx < 0 || ny < 0 || nx >= cols || ny >= rows || mask[ny * cols + nx] == 0;
            };
            const bool r = bg(x + 1, y), d = bg(x, y + 1), l = bg(x - 1, y), u = bg(x, y - 1);
            const uint32_t n = r + d + l + u;
            if (n > 0) ++border, bgSum += n;
            if (n > 2) ++tips;
            if (n == 2 && ((r && l) || (d && u))) ++thins;
        }
        ST_RegionStat& st = reg.stat;
        st.height = bottom - top + 1;
        st.width = right - left + 1;
        st.area = static_cast<uint32_t>(queue.size());
        st.borderCount = border;
        st.aspect = static_cast<uint8_t>(std::max(st.height, st.width) / std::min(st.height, st.width));
        st.borderPercent = static_cast<uint8_t>(100ull * border / st.area);
        st.fillPercent = static_cast<uint8_t>(100ull * st.area / (uint64_t{st.height} * st.width));
        st.openSides = border > 0 ? 100 * bgSum / border : 0;
        st.thinCount = thins;
        st.tipCount = tips;
        st.thinTipCount = thins + tips;
        st.borderPerTip = tips > 0 ? border / tips : 0;
        regions.push_back(reg);
    }
    return regions;
}

// Rules of the filters, written from their table.
bool ModelBase(const ST_RegionStat& t, uint32_t minArea, uint32_t minSide, uint32_t minBorder) {
    return t.area >= minArea && (t.height >= minSide || t.width >= minSide) && t.borderCount >= minBorder &&
           !(t.fillPercent > 90 && t.height > 90) && !(t.width < 3 && t.height > 70) &&
           !(t.width < 10 && t.height > 90) && !(t.width < 15 && t.height > 150);
}
bool ModelV1(const ST_RegionStat& t) {
    return ModelBase(t, 50, 20, 30) && !(t.borderPercent > 50 && t.height > 90);
}
bool ModelV2(const ST_RegionStat& t) {
    return ModelBase(t, 50, 20, 30) && !(t.tipCount > 15 && t.borderPerTip < 15);
}
bool ModelThin(const ST_RegionStat& t) {
    return !(t.thinTipCount > 10 && t.borderCount / t.thinTipCount < 6);
}
bool ModelV4A(const ST_RegionStat& t) {
    return ModelBase(t, 50, 20, 30) && !(t.tipCount > 10 && t.borderPerTip < 8) &&
           !(t.borderCount < 60 && t.thinTipCount > 10) &&
           !(t.borderCount >= 62 && t.borderCount < 100 && t.thinTipCount > 20 && t.area < 100);
}
bool ModelV4B(const ST_RegionStat& t) {
    return ModelBase(t, 50, 20, 30) && !(t.tipCount > 15 && t.borderPerTip < 7) && ModelThin(t);
}

// What an in-place filter leaves: nothing when no labelled region is kept,
// else the kept regions and the pixels beyond the label limit.
std::vector<uint8_t> ModelInPlace(const std::vector<uint8_t>& mask, const std::vector<int>& labelOf,
                                  const std::vector<bool>& kept) {
    std::vector<uint8_t> out(mask.size(), 0);
    if (std::find(kept.begin(), kept.end(), true) == kept.end()) return out;
    for (size_t i = 0; i < mask.size(); ++i) {
        const int l = labelOf[i];
        out[i] = mask[i] == 1 && (l == 0 || kept[static_cast<size_t>(l - 2)]);
    }
    return out;
}

// One mask of a two-mask filter: the regions keep() accepts and the pixels
// beyond the label limit (all 0 without any region).
template <typename Keep>
std::vector<uint8_t> ModelMask(const std::vector<uint8_t>& mask, const std::vector<ModelRegion>& regions,
                               const std::vector<int>& labelOf, Keep keep) {
    std::vector<uint8_t> out(mask.size(), 0);
    if (regions.empty()) return out;
    for (size_t i = 0; i < mask.size(); ++i) {
        const int l = labelOf[i];
        out[i] = mask[i] == 1 && (l == 0 || keep(regions[static_cast<size_t>(l - 2)].stat));
    }
    return out;
}

// Runs every region filter on a 0/1 mask and compares masks, totals, label
// counts and the ratio with the model; the two-mask filters also with an
// output that is the input mask, and with both outputs in one buffer.
void ExpectFiltersMatchModel(const std::vector<uint8_t>& mask, int rows, int cols, const std::string& what) {
    std::vector<int> labelOf;
    // In-place filters: 8-bit labels up to 255.
    {
        const auto regions = ModelLabel(mask, rows, cols, false, 255, &labelOf);
        std::vector<bool> kept4, kept1, kept2;
        for (const auto& r : regions) {
            kept4.push_back(r.stat.area >= 30);
            ST_RegionStat st = r.stat;
            st.thinCount = st.thinTipCount = 0;  // the 8-bit fill leaves them 0
            kept1.push_back(ModelV1(st));
            kept2.push_back(ModelV2(st));
        }
        std::vector<uint8_t> m = mask;
        ASSERT_EQ(XrKeepLargeConnectedArea(m.data(), rows, cols), 0);
        EXPECT_EQ(m, ModelInPlace(mask, labelOf, kept4)) << "keep-large 4 " << what;
        const uint16_t wantNext = static_cast<uint16_t>(regions.size() + 2);
        uint16_t next = 0;
        m = mask;
        ASSERT_EQ(XrConnectedAreaFilter_v1(m.data(), rows, cols, &next), 0);
        EXPECT_EQ(m, ModelInPlace(mask, labelOf, kept1)) << "v1 " << what;
        EXPECT_EQ(next, wantNext) << "v1 " << what;
        m = mask;
        next = 0;
        ASSERT_EQ(XrConnectedAreaFilter_v2(m.data(), rows, cols, &next), 0);
        EXPECT_EQ(m, ModelInPlace(mask, labelOf, kept2)) << "v2 " << what;
        EXPECT_EQ(next, wantNext) << "v2 " << what;
    }
    {
        const auto regions8 = ModelLabel(mask, rows, cols, true, 255, &labelOf);
        std::vector<bool> kept;
        uint16_t keptTotal = 1000;
        for (const auto& r : regions8) {
            kept.push_back(r.pixels.size() >= 8);
            if (kept.back()) keptTotal = static_cast<uint16_t>(keptTotal + r.pixels.size());
        }
        std::vector<uint8_t> m = mask;
        uint16_t total = 1000;
        ASSERT_EQ(XrKeepLargeConnectedArea8(m.data(), rows, cols, &total), 0);
        EXPECT_EQ(m, ModelInPlace(mask, labelOf, kept)) << "keep-large 8 " << what;
        EXPECT_EQ(total, keptTotal) << "keep-large 8 " << what;
    }
    // Two-mask filters: 16-bit labels up to 700.
    const auto regions = ModelLabel(mask, rows, cols, false, 700, &labelOf);
    const auto keep3A = [](const ST_RegionStat& t) {
        return ModelBase(t, 50, 20, 30) && !(t.tipCount > 15 && t.borderPerTip < 15);
    };
    const auto keep3B = [&](const ST_RegionStat& t) { return keep3A(t) && ModelThin(t); };
    const std::vector<uint8_t> want3A = ModelMask(mask, regions, labelOf, keep3A);
    const std::vector<uint8_t> want3B = ModelMask(mask, regions, labelOf, keep3B);
    const std::vector<uint8_t> want4A = ModelMask(mask, regions, labelOf, ModelV4A);
    const std::vector<uint8_t> want4B = ModelMask(mask, regions, labelOf, ModelV4B);
    // maskB when maskA is the input: maskB follows the mask as maskA left it.
    const std::vector<uint8_t> want4BAfterA =
        ModelMask(mask, regions, labelOf, [](const ST_RegionStat& t) { return ModelV4A(t) && ModelV4B(t); });
    uint16_t borderSum = 0, tipSum = 0;
    for (const auto& r : regions)
        if (ModelV4A(r.stat)) {
            borderSum = static_cast<uint16_t>(borderSum + r.stat.borderCount);
            tipSum = static_cast<uint16_t>(tipSum + r.stat.tipCount);
        }
    const uint16_t wantRatio = tipSum != 0 ? static_cast<uint16_t>(borderSum / tipSum) : 0;

    std::vector<uint8_t> a(mask.size(), 9), b(mask.size(), 9);
    ASSERT_EQ(XrConnectedAreaFilter_v3(mask.data(), rows, cols, 50, 20, 30, a.data(), b.data()), 0);
    EXPECT_EQ(a, want3A) << "v3 " << what;
    EXPECT_EQ(b, want3B) << "v3 " << what;
    uint16_t ratio = 9;
    ASSERT_EQ(XrConnectedAreaFilter_v4(mask.data(), rows, cols, a.data(), b.data(), &ratio), 0);
    EXPECT_EQ(a, want4A) << "v4 " << what;
    EXPECT_EQ(b, want4B) << "v4 " << what;
    EXPECT_EQ(ratio, wantRatio) << "v4 " << what;

    std::vector<uint8_t> io = mask;  // maskA is the input
    ASSERT_EQ(XrConnectedAreaFilter_v4(io.data(), rows, cols, io.data(), b.data(), &ratio), 0);
    EXPECT_EQ(io, want4A) << "v4 maskA = mask " << what;
    EXPECT_EQ(b, want4BAfterA) << "v4 maskA = mask " << what;
    io = mask;  // maskB is the input
    ASSERT_EQ(XrConnectedAreaFilter_v4(io.data(), rows, cols, a.data(), io.data(), &ratio), 0);
    EXPECT_EQ(a, want4A) << "v4 maskB = mask " << what;
    EXPECT_EQ(io, want4B) << "v4 maskB = mask " << what;
    std::fill(a.begin(), a.end(), 9);  // one buffer for both: it ends as maskB
    ASSERT_EQ(XrConnectedAreaFilter_v3(mask.data(), rows, cols, 50, 20, 30, a.data(), a.data()), 0);
    EXPECT_EQ(a, want3B) << "v3 maskA = maskB " << what;
}

// Random 0/1 masks at the sensor sizes, odd widths, one row and one column:
// the fills (interior pixels skip the bound checks), the scan for the next
// region and the split counts against the model. Dense random masks also
// run past the label limits.
TEST(XrConnectedAreaFilter, FillsAndFiltersMatchThePlainModel) {
    const std::pair<int, int> sizes[] = {{128, 80}, {80, 64}, {196, 40}, {176, 36}, {360, 256},
                                         {13, 7},   {9, 21},  {1, 30},   {30, 1}};
    for (auto [rows, cols] : sizes)
        for (uint32_t seed : {1u, 2u}) {
            std::vector<uint8_t> mask = xrtest::RandomImage<uint8_t>(rows * cols, seed * 7 + rows, 1);
            if (seed == 2)  // sparser: fewer, larger regions
                for (size_t i = 0; i < mask.size(); ++i) mask[i] = mask[i] && (i / cols + i % cols) % 3 != 0;
            const std::string what =
                std::to_string(rows) + "x" + std::to_string(cols) + " seed " + std::to_string(seed);

            // 16-bit fills with statistics, every region of the model.
            std::vector<int> labelOf;
            const auto regions = ModelLabel(mask, rows, cols, false, 700, &labelOf);
            std::vector<uint16_t> work(mask.begin(), mask.end());
            std::vector<uint16_t> stack(2 * mask.size());
            uint32_t count = 0;
            for (size_t k = 0; k < regions.size(); ++k) {
                const int first = regions[k].pixels[0];
                ST_RegionStat st{};
                XrFloodFillRegionStat(work.data(), rows, cols, first % cols, first / cols,
                                      static_cast<uint16_t>(k + 2), stack.data(), &count, &st);
                ASSERT_EQ(std::memcmp(&st, &regions[k].stat, sizeof st), 0) << what << " region " << k;
            }
            for (size_t i = 0; i < mask.size(); ++i)
                ASSERT_EQ(work[i], labelOf[i] != 0 ? labelOf[i] : mask[i]) << what << " at " << i;

            ExpectFiltersMatchModel(mask, rows, cols, what);
        }
}

// Masks of the shapes that stress a labelling: regions merging late
// (U-shapes and a spiral, whose parts are seen apart for many rows),
// diagonal staircases, many small regions (past both label limits), one
// huge region, checkerboards, all zero and all set; at sensor sizes, odd
// sizes, one row, one column and rows wider than 1024 pixels.
TEST(XrConnectedAreaFilter, EveryFilterMatchesThePlainModelOverMaskShapes) {
    using Shape = uint8_t (*)(int x, int y, int rows, int cols, uint32_t noise);
    const std::pair<const char*, Shape> shapes[] = {
        {"zero", [](int, int, int, int, uint32_t) -> uint8_t { return 0; }},
        {"set", [](int, int, int, int, uint32_t) -> uint8_t { return 1; }},
        {"huge region with holes", [](int, int, int, int, uint32_t n) -> uint8_t { return n % 19 != 0; }},
        {"specks",
         [](int x, int y, int, int, uint32_t n) -> uint8_t {
             return x % 2 == 0 && y % 2 == 0 && n % 4 != 0;
         }},
        {"checkerboard", [](int x, int y, int, int, uint32_t) -> uint8_t { return (x + y) % 2 == 0; }},
        {"staircases",
         [](int x, int y, int, int, uint32_t) -> uint8_t {
             return (x + y) % 5 == 0 || (x - y + 1000) % 7 == 0;
         }},
        // Nested U-shapes opening upward: the arms join only at the bottom.
        {"nested U",
         [](int x, int y, int rows, int cols, uint32_t) -> uint8_t {
             const int d = std::min({x, cols - 1 - x, rows - 1 - y});
             return d % 3 == 0;
         }},
        // A square spiral of width 1 with a gap of 1: one region whose rows
        // hold many separate runs of it until late.
        {"spiral",
         [](int x, int y, int rows, int cols, uint32_t) -> uint8_t {
             const int ring = std::min({x, y, cols - 1 - x, rows - 1 - y});
             if (ring % 2 != 0) {
                 // the connector from ring - 1 to ring + 1 on the left side
                 return x == ring && y == ring + 1 && x + 1 < cols - 1 - ring;
             }
             // a ring with a gap just below its top-left corner
             return !(x == ring && y == ring + 1);
         }},
        {"ridges",
         [](int x, int y, int, int, uint32_t n) -> uint8_t { return (x + y / 2) % 8 < 4 || n % 23 == 0; }},
    };
    const std::pair<int, int> sizes[] = {{128, 80}, {80, 64},  {196, 40}, {176, 36}, {360, 256},
                                         {13, 7},   {9, 21},   {1, 30},   {1, 200},  {30, 1},
                                         {300, 1},  {6, 1500}, {3, 1500}, {2, 1301}};
    for (auto [rows, cols] : sizes)
        for (const auto& [name, shape] : shapes) {
            std::vector<uint8_t> mask(static_cast<size_t>(rows) * cols);
            uint32_t noise = 7u + static_cast<uint32_t>(rows);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    mask[static_cast<size_t>(y) * cols + x] = shape(x, y, rows, cols, noise >> 16);
                }
            ExpectFiltersMatchModel(
                mask, rows, cols,
                std::string(name) + " " + std::to_string(rows) + "x" + std::to_string(cols));
        }
}

TEST(XrKeepLargeConnectedArea, KeepsRegionsOfThirtyPixels) {
    Canvas m(20, 60);
    m.Rect(1, 1, 10, 3);   // 30 pixels
    m.Rect(1, 10, 8, 5);   // 40 pixels
    m.Rect(20, 1, 29, 1);  // 29 pixels
    ASSERT_EQ(XrKeepLargeConnectedArea(m.px.data(), m.rows, m.cols), 0);
    EXPECT_EQ(m.At(1, 1), 1);
    EXPECT_EQ(m.At(8, 14), 1);
    EXPECT_EQ(m.At(20, 1), 0);
    EXPECT_EQ(m.Sum(), 70);

    Canvas small(10, 10);
    small.Rect(0, 0, 5, 5);
    ASSERT_EQ(XrKeepLargeConnectedArea(small.px.data(), 10, 10), 0);
    EXPECT_EQ(small.Sum(), 0);
}

TEST(XrKeepLargeConnectedArea, DiagonalTouchJoinsOnlyInTheEightConnectedFilter) {
    Canvas c(6, 12);
    c.Rect(1, 1, 4, 1);
    c.Rect(5, 2, 4, 1);  // starts one row lower, one column after the first ends
    Canvas eight = c;
    uint16_t total = 5;
    ASSERT_EQ(XrKeepLargeConnectedArea8(eight.px.data(), c.rows, c.cols, &total), 0);
    EXPECT_EQ(total, 13);
    EXPECT_EQ(eight.px, c.px);
    Canvas four = c;
    ASSERT_EQ(XrKeepLargeConnectedArea(four.px.data(), c.rows, c.cols), 0);
    EXPECT_EQ(four.Sum(), 0);
}

TEST(XrConnectedAreaFilter, ShapeRulesOfEveryFilter) {
    struct Case {
        const char* what;
        int w, h;
        bool kept;
    };
    const Case cases[] = {
        {"2 x 80 stripe (width < 3, height > 70)", 2, 80, false},
        {"2 x 60 stripe", 2, 60, true},
        {"100 x 100 solid block (fill > 90, height > 90)", 100, 100, false},
        {"6 x 6 block (area below 50)", 6, 6, false},
        {"30 x 10 block", 30, 10, true},
    };
    for (const Case& k : cases) {
        Canvas c(k.h + 4, k.w + 4);
        c.Rect(2, 2, k.w, k.h);
        const int area = k.w * k.h;
        for (int v = 1; v <= 2; ++v) {
            Canvas m = c;
            uint16_t next = 0;
            const int r = v == 1 ? XrConnectedAreaFilter_v1(m.px.data(), m.rows, m.cols, &next)
                                 : XrConnectedAreaFilter_v2(m.px.data(), m.rows, m.cols, &next);
            ASSERT_EQ(r, 0);
            EXPECT_EQ(next, 3);
            EXPECT_EQ(m.Sum(), k.kept ? area : 0) << "v" << v << ": " << k.what;
        }
        std::vector<uint8_t> a(c.px.size(), 7), b(c.px.size(), 7);
        ASSERT_EQ(XrConnectedAreaFilter_v3(c.px.data(), c.rows, c.cols, 50, 20, 30, a.data(), b.data()), 0);
        EXPECT_EQ(a, k.kept ? c.px : std::vector<uint8_t>(c.px.size(), 0)) << "v3: " << k.what;
        EXPECT_EQ(b, a) << "v3 maskB: " << k.what;
        uint16_t ratio = 99;
        ASSERT_EQ(XrConnectedAreaFilter_v4(c.px.data(), c.rows, c.cols, a.data(), b.data(), &ratio), 0);
        EXPECT_EQ(a, k.kept ? c.px : std::vector<uint8_t>(c.px.size(), 0)) << "v4: " << k.what;
        EXPECT_EQ(b, a) << "v4 maskB: " << k.what;
        EXPECT_EQ(ratio, 0);  // no region has a tip
    }
}

TEST(XrConnectedAreaFilter, EmptyMaskGivesZeroOutputs) {
    Canvas c(8, 8);
    for (int v = 1; v <= 2; ++v) {
        Canvas m = c;
        uint16_t next = 0;
        ASSERT_EQ(v == 1 ? XrConnectedAreaFilter_v1(m.px.data(), 8, 8, &next)
                         : XrConnectedAreaFilter_v2(m.px.data(), 8, 8, &next),
                  0);
        EXPECT_EQ(next, 2);
        EXPECT_EQ(m.Sum(), 0);
    }
    std::vector<uint8_t> a(64, 7), b(64, 7);
    ASSERT_EQ(XrConnectedAreaFilter_v3(c.px.data(), 8, 8, 1, 1, 1, a.data(), b.data()), 0);
    EXPECT_EQ(a, c.px);
    EXPECT_EQ(b, c.px);
    std::fill(a.begin(), a.end(), 7);
    std::fill(b.begin(), b.end(), 7);
    uint16_t ratio = 99;
    ASSERT_EQ(XrConnectedAreaFilter_v4(c.px.data(), 8, 8, a.data(), b.data(), &ratio), 0);
    EXPECT_EQ(a, c.px);
    EXPECT_EQ(b, c.px);
    EXPECT_EQ(ratio, 0);
}

TEST(XrConnectedAreaFilter, MaskBOfV3AddsTheThinRule) {
    // A 12-pixel line: 12 border pixels, 10 thin + 2 tips = 12, 12 / 12 < 6.
    // A 4 x 4 block: no thin pixels and no tips. A 2-pixel dot fails the area.
    Canvas c(10, 20);
    c.Rect(1, 1, 12, 1);
    c.Rect(2, 4, 4, 4);
    c.Rect(15, 8, 2, 1);
    std::vector<uint8_t> a(c.px.size()), b(c.px.size());
    ASSERT_EQ(XrConnectedAreaFilter_v3(c.px.data(), c.rows, c.cols, 3, 1, 1, a.data(), b.data()), 0);
    EXPECT_EQ(a[1 * 20 + 5], 1);  // line kept in maskA
    EXPECT_EQ(b[1 * 20 + 5], 0);  // and dropped from maskB
    EXPECT_EQ(a[5 * 20 + 3], 1);
    EXPECT_EQ(b[5 * 20 + 3], 1);
    EXPECT_EQ(a[8 * 20 + 15], 0);  // what maskA drops, maskB drops too
    EXPECT_EQ(b[8 * 20 + 15], 0);
}

TEST(XrConnectedAreaFilter, V4JudgesTipsMoreStrictlyInMaskA) {
    // A 40 x 3 bar with 11 one-pixel teeth on top (columns 0, 2, .. 20): each
    // tooth has three background sides (a tip); the bar's top pixels under
    // teeth 2 .. 20 are no longer border pixels. Border 30 + 2 + 40 + 11 = 83,
    // 11 tips, border per tip 7, no thin pixels. maskA drops it (more than 10
    // tips and 7 < 8); maskB keeps it (not more than 15 tips; 83 / 11 >= 6).
    Canvas c(7, 42);
    c.Rect(1, 2, 40, 3);
    for (int x = 1; x <= 21; x += 2) c.px[1 * 42 + x] = 1;
    std::vector<uint8_t> a(c.px.size(), 7), b(c.px.size(), 7);
    uint16_t ratio = 99;
    ASSERT_EQ(XrConnectedAreaFilter_v4(c.px.data(), c.rows, c.cols, a.data(), b.data(), &ratio), 0);
    EXPECT_EQ(a, std::vector<uint8_t>(c.px.size(), 0));
    EXPECT_EQ(b, c.px);
    EXPECT_EQ(ratio, 0);  // nothing kept in maskA
    // With maskA being the input, maskB is judged on the mask maskA left.
    std::vector<uint8_t> io = c.px;
    ASSERT_EQ(XrConnectedAreaFilter_v4(io.data(), c.rows, c.cols, io.data(), b.data(), &ratio), 0);
    EXPECT_EQ(io, std::vector<uint8_t>(c.px.size(), 0));
    EXPECT_EQ(b, std::vector<uint8_t>(c.px.size(), 0));
    // The same region under the rules of v3 (15 tips, 15 per tip) stays in both.
    ASSERT_EQ(XrConnectedAreaFilter_v3(c.px.data(), c.rows, c.cols, 50, 20, 30, a.data(), b.data()), 0);
    EXPECT_EQ(a, c.px);
    EXPECT_EQ(b, c.px);
}

TEST(XrConnectedAreaFilter, RatioOfV4OverTheRegionsKeptInMaskA) {
    // A 10 x 30 block (76 border pixels) with one pixel sticking out (a tip):
    // 76 border pixels, 1 tip, ratio 76.
    Canvas c(36, 20);
    c.Rect(2, 2, 10, 30);
    c.px[17 * 20 + 12] = 1;
    std::vector<uint8_t> a(c.px.size()), b(c.px.size());
    uint16_t ratio = 0;
    ASSERT_EQ(XrConnectedAreaFilter_v4(c.px.data(), c.rows, c.cols, a.data(), b.data(), &ratio), 0);
    EXPECT_EQ(a, c.px);
    EXPECT_EQ(b, c.px);
    EXPECT_EQ(ratio, 76);
}

TEST(XrConnectedAreaFilter, RegionsBeyondTheLabelLimitStayUnfiltered) {
    // One large region first, then 260 single pixels: labels 2..255 cover the
    // large region and 253 singles; the last 7 singles are never labelled.
    Canvas c(3, 600);
    c.Rect(0, 0, 40, 1);
    for (int i = 0; i < 260; ++i) c.px[2 * 600 + 2 * i] = 1;
    ASSERT_EQ(XrKeepLargeConnectedArea(c.px.data(), c.rows, c.cols), 0);
    EXPECT_EQ(c.At(0, 0), 1);
    EXPECT_EQ(c.At(2 * 252, 2), 0);  // the 253rd single was labelled and removed
    EXPECT_EQ(c.At(2 * 253, 2), 1);  // the 254th was not
    EXPECT_EQ(c.Sum(), 40 + 7);
}

// A value other than 0 and 1 is no unlabelled pixel: the fills pass it by
// and it keeps its own count. Here a 7 beside a 3 x 3 block of ones.
TEST(XrConnectedAreaFilter, OtherMaskValuesAreNeitherLabelledNorJoined) {
    Canvas c(6, 8);
    c.Rect(1, 1, 3, 3);
    c.px[2 * 8 + 4] = 7;
    Canvas m = c;
    uint16_t total = 0;
    ASSERT_EQ(XrKeepLargeConnectedArea8(m.px.data(), c.rows, c.cols, &total), 0);
    EXPECT_EQ(total, 9);  // the block alone
    Canvas want = c;
    want.px[2 * 8 + 4] = 1;
    EXPECT_EQ(m.px, want.px);
    // The block of 9 fails an area of 10; the 7 passes through as 1.
    std::vector<uint8_t> a(c.px.size(), 9), b(c.px.size(), 9);
    ASSERT_EQ(XrConnectedAreaFilter_v3(c.px.data(), c.rows, c.cols, 10, 1, 1, a.data(), b.data()), 0);
    std::vector<uint8_t> only7(c.px.size(), 0);
    only7[2 * 8 + 4] = 1;
    EXPECT_EQ(a, only7);
    EXPECT_EQ(b, only7);
}

TEST(XrConnectedAreaFilter, ErrorExits) {
    Canvas c(30, 30);
    c.Rect(2, 2, 25, 25);
    std::vector<uint8_t> a(c.px.size()), b(c.px.size());
    uint16_t v = 0;
    EXPECT_EQ(XrKeepLargeConnectedArea(nullptr, 3, 3), -1);
    EXPECT_EQ(XrKeepLargeConnectedArea8(c.px.data(), 30, 30, nullptr), -1);
    EXPECT_EQ(XrConnectedAreaFilter_v1(c.px.data(), -1, 30, &v), -1);
    EXPECT_EQ(XrConnectedAreaFilter_v3(c.px.data(), 30, 30, 1, 1, 1, nullptr, b.data()), -1);
    EXPECT_EQ(XrConnectedAreaFilter_v4(c.px.data(), 30, 30, a.data(), nullptr, &v), -1);

    using Filter = int (*)(Canvas&, std::vector<uint8_t>&, std::vector<uint8_t>&);
    const Filter filters[] = {
        [](Canvas& m, std::vector<uint8_t>&, std::vector<uint8_t>&) {
            return XrKeepLargeConnectedArea(m.px.data(), m.rows, m.cols);
        },
        [](Canvas& m, std::vector<uint8_t>&, std::vector<uint8_t>&) {
            uint16_t t = 0;
            return XrKeepLargeConnectedArea8(m.px.data(), m.rows, m.cols, &t);
        },
        [](Canvas& m, std::vector<uint8_t>&, std::vector<uint8_t>&) {
            uint16_t n = 0;
            return XrConnectedAreaFilter_v1(m.px.data(), m.rows, m.cols, &n);
        },
        [](Canvas& m, std::vector<uint8_t>&, std::vector<uint8_t>&) {
            uint16_t n = 0;
            return XrConnectedAreaFilter_v2(m.px.data(), m.rows, m.cols, &n);
        },
        [](Canvas& m, std::vector<uint8_t>& x, std::vector<uint8_t>& y) {
            return XrConnectedAreaFilter_v3(m.px.data(), m.rows, m.cols, 50, 20, 30, x.data(), y.data());
        },
        [](Canvas& m, std::vector<uint8_t>& x, std::vector<uint8_t>& y) {
            uint16_t r = 0;
            return XrConnectedAreaFilter_v4(m.px.data(), m.rows, m.cols, x.data(), y.data(), &r);
        },
    };
    for (Filter f : filters) {
        Canvas m = c;
        xrtest::WalkAllocFailures(
            [&] {
                std::fill(a.begin(), a.end(), 9);
                std::fill(b.begin(), b.end(), 9);
                return f(m, a, b);
            },
            [&](int r) {
                EXPECT_EQ(m.px, c.px);
                EXPECT_EQ(a, std::vector<uint8_t>(a.size(), 9));
                return r == -2;
            },
            [](int) {});
    }
}

TEST(XrUnpackBitImage, LeastSignificantBitFirst) {
    const uint8_t one[1] = {0x05};
    uint8_t out[10];
    XrUnpackBitImage(one, 2, 4, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0}));
    const uint8_t two[2] = {0x00, 0x02};
    XrUnpackBitImage(two, 2, 5, out);
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(out[9], 1);
}

TEST(XrWarpMaskArea, DifferenceAreasUnderATransform) {
    const int rows = 12, cols = 12;
    std::vector<uint8_t> masks(rows * cols, 1);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    std::vector<uint8_t> bits = xrtest::RandomImage<uint8_t>(rows * cols, 5, 1);
    uint16_t area = 77, extent = 0;
    ASSERT_EQ(XrWarpMaskArea(bits.data(), bits.data(), masks.data(), masks.data(), identity, rows, cols,
                             &area, &extent),
              0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(extent, rows - 1);

    // Source set on a 3 x 3 square, target clear: 9 pixels only in the source.
    std::vector<uint8_t> target(rows * cols, 0), source(rows * cols, 0);
    for (int y = 4; y < 7; ++y)
        for (int x = 4; x < 7; ++x) source[y * cols + x] = 1;
    ASSERT_EQ(XrWarpMaskArea(target.data(), source.data(), masks.data(), masks.data(), identity, rows, cols,
                             &area, &extent),
              0);
    EXPECT_EQ(area, 9);

    // Shifted by 1.5 columns (rounds to 2) and restricted to the source rows
    // 4..6: the pixels that land past the last column are skipped.
    std::vector<uint8_t> srcMask(rows * cols, 0);
    for (int y = 4; y < 7; ++y)
        for (int x = 0; x < cols; ++x) srcMask[y * cols + x] = 1;
    std::vector<uint8_t> wide(rows * cols, 0);
    for (int y = 4; y < 7; ++y)
        for (int x = 7; x < cols; ++x) wide[y * cols + x] = 1;  // lands on columns 9..13
    const float shift[6] = {1, 0, 1.5f, 0, 1, 0};
    ASSERT_EQ(XrWarpMaskArea(target.data(), wide.data(), masks.data(), srcMask.data(), shift, rows, cols,
                             &area, &extent),
              0);
    EXPECT_EQ(area, 9);  // columns 9..11 of rows 4..6
    EXPECT_EQ(extent, 2);

    // No overlap at all: extent 0.
    const float away[6] = {1, 0, 100, 0, 1, 0};
    ASSERT_EQ(XrWarpMaskArea(target.data(), source.data(), masks.data(), masks.data(), away, rows, cols,
                             &area, &extent),
              0);
    EXPECT_EQ(extent, 0);
    EXPECT_EQ(area, 0);
}

TEST(XrWarpMaskArea, ErrorExits) {
    const int rows = 6, cols = 6;
    std::vector<uint8_t> one(rows * cols, 1), zero(rows * cols, 0);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    uint16_t area = 0, extent = 0;
    EXPECT_EQ(
        XrWarpMaskArea(nullptr, one.data(), one.data(), one.data(), identity, rows, cols, &area, &extent),
        -1);
    EXPECT_EQ(
        XrWarpMaskArea(zero.data(), one.data(), one.data(), one.data(), nullptr, rows, cols, &area, &extent),
        -1);
    bool sawStep = false;
    xrtest::WalkAllocFailures(
        [&] {
            return XrWarpMaskArea(zero.data(), one.data(), one.data(), one.data(), identity, rows, cols,
                                  &area, &extent);
        },
        [&](int r) {
            sawStep = sawStep || r == -3;
            return r == -2 || r == -3;
        },
        [](int) {});
    EXPECT_TRUE(sawStep);
}

}  // namespace

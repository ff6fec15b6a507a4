// CLAHE against its definitions: tile histograms, three-bin smoothing,
// clipping with the excess spread back, mapping, and the bilinear mapping of
// every pixel worked out from its own position, on random images at the
// sensor sizes (odd tile sides included); the worked uniform example, the
// refused arguments, and a redistribution that can place none of its excess.
#include <gtest/gtest.h>

#include <cmath>

#include "sensorlib/enhance/xr_clahe.h"
#include "tests/sensorlib/enhance/xr_enhance_test_support.h"

namespace {

using enhtest::Bytes;

uint32_t RoundHalf(float v) { return static_cast<uint32_t>(std::round(v)); }

// Tile maps of the definitions (256 bins, grey range 0..255).
std::vector<std::vector<uint32_t>> RefMaps(const Bytes& img, int xRes, int nX, int nY, int xSize, int ySize,
                                           float clip) {
    const uint32_t N = static_cast<uint32_t>(xSize * ySize);
    const uint32_t avg = static_cast<uint32_t>(std::ceil(static_cast<float>(N) / 256.0f));
    const uint32_t limit = avg + RoundHalf(static_cast<float>(N - avg) * clip);
    std::vector<std::vector<uint32_t>> maps;
    for (int ty = 0; ty < nY; ++ty) {
        for (int tx = 0; tx < nX; ++tx) {
            std::vector<uint32_t> h(256, 0);
            for (int y = 0; y < ySize; ++y) {
                for (int x = 0; x < xSize; ++x) ++h[img[(ty * ySize + y) * xRes + tx * xSize + x]];
            }
            std::vector<uint32_t> s = h;
            for (int i = 1; i < 255; ++i)
                s[i] = static_cast<uint32_t>(std::lround((h[i - 1] + h[i] + h[i + 1]) / 3.0));
            int64_t excess = 0;
            for (uint32_t v : s) excess += v > limit ? v - limit : 0;
            const uint32_t incr = static_cast<uint32_t>(excess / 256);
            for (uint32_t& v : s) {
                if (v > limit) {
                    v = limit;
                } else if (v + incr > limit) {  // above limit - incr
                    excess -= limit - v;
                    v = limit;
                } else {
                    v += incr;
                    excess -= incr;
                }
            }
            for (uint32_t start = 0; excess > 0; start = (start + 1) % 256) {
                bool room = false;
                for (uint32_t v : s) room = room || v < limit;
                if (!room) break;
                const uint32_t step = std::max<uint32_t>(1, static_cast<uint32_t>(256 / excess));
                for (uint32_t i = start; i < 256 && excess > 0; i += step) {
                    if (s[i] < limit) {
                        ++s[i];
                        --excess;
                    }
                }
            }
            const float scale = 255.0f / static_cast<float>(N);
            uint32_t sum = 0;
            for (uint32_t& v : s) {
                sum += v;
                v = std::min<uint32_t>(RoundHalf(static_cast<float>(sum) * scale), 255);
            }
            maps.push_back(s);
        }
    }
    return maps;
}

// Sub-block of a coordinate: (first tile, second tile, offset, side), or
// false beyond the last half block.
bool Locate(int p, int size, int n, int& t0, int& t1, int& off, int& side) {
    const int half = size / 2;
    if (p < half) {
        t0 = t1 = 0;
        off = p;
        side = half;
        return true;
    }
    const int q = p - half;
    if (q < (n - 1) * size) {
        t0 = q / size;
        t1 = t0 + 1;
        off = q % size;
        side = size;
        return true;
    }
    if (q - (n - 1) * size < half) {
        t0 = t1 = n - 1;
        off = q - (n - 1) * size;
        side = half;
        return true;
    }
    return false;
}

Bytes RefClahe(const Bytes& img, int xRes, int yRes, int nX, int nY, float clip) {
    const int xSize = xRes / nX, ySize = yRes / nY;
    const auto maps = RefMaps(img, xRes, nX, nY, xSize, ySize, clip);
    Bytes out = img;
    for (int y = 0; y < yRes; ++y) {
        int yU, yB, yy, h;
        if (!Locate(y, ySize, nY, yU, yB, yy, h)) continue;
        for (int x = 0; x < xRes; ++x) {
            int xL, xR, xx, w;
            if (!Locate(x, xSize, nX, xL, xR, xx, w)) continue;
            const int g = img[y * xRes + x];
            const uint64_t lu = maps[yU * nX + xL][g], ru = maps[yU * nX + xR][g];
            const uint64_t lb = maps[yB * nX + xL][g], rb = maps[yB * nX + xR][g];
            const uint64_t v = (h - yy) * ((w - xx) * lu + xx * ru) + yy * ((w - xx) * lb + xx * rb);
            out[y * xRes + x] =
                static_cast<uint8_t>(RoundHalf(static_cast<float>(v) * (1.0f / static_cast<float>(w * h))));
        }
    }
    return out;
}

TEST(XrClahe, EqualsItsDefinitionsAtSensorSizes) {
    for (const auto s : enhtest::kSensorSizes) {
        for (float clip : {0.0f, 0.01f, 0.04f, 0.5f}) {
            const Bytes img = enhtest::RandomBytes(s.cols, s.rows, static_cast<uint32_t>(s.rows * 7), 180);
            Bytes out = img;
            ASSERT_EQ(XrClahe(out.data(), s.cols, s.rows, 0, 255, 4, 4, 256, clip), 0);
            EXPECT_EQ(out, RefClahe(img, s.cols, s.rows, 4, 4, clip))
                << s.cols << "x" << s.rows << " clip " << clip;
        }
    }
    // 12 x 12 tiles of 12 x 12 (the flattening's), and bins 0 meaning 256.
    const Bytes img = enhtest::RandomBytes(144, 144, 4);
    Bytes out = img;
    ASSERT_EQ(XrClahe(out.data(), 144, 144, 0, 255, 12, 12, 0, 0.04f), 0);
    EXPECT_EQ(out, RefClahe(img, 144, 144, 12, 12, 0.04f));
}

TEST(XrClahe, UniformImageOfOneHundredBecomesOneHundredTwelve) {
    // 8 x 8 tiles: smoothed 21 at bins 99..101, clipped to 4, an excess of 51
    // on every fifth bin but 100; the sum at bin 100 is 28; 28 * 255 / 64.
    Bytes img(16 * 16, 100);
    ASSERT_EQ(XrClahe(img.data(), 16, 16, 0, 255, 2, 2, 256, 0.04f), 0);
    EXPECT_EQ(img, Bytes(16 * 16, 112));
}

TEST(XrClahe, RefusesArgumentsBeforeTouchingThePixels) {
    const Bytes img = enhtest::RandomBytes(96, 96, 8);
    struct Case {
        uint32_t xRes, yRes, nX, nY, bins;
        uint8_t min, max;
        float clip;
    };
    for (const Case c : {Case{96, 96, 12, 12, 256, 0, 255, 1.0f}, Case{97, 96, 12, 12, 256, 0, 255, 0.04f},
                         Case{96, 96, 1, 12, 256, 0, 255, 0.04f}, Case{96, 96, 12, 12, 128, 0, 255, 0.04f},
                         Case{96, 96, 12, 12, 256, 200, 100, 0.04f}, Case{96, 96, 12, 12, 256, 0, 255, -0.1f},
                         Case{96, 96, 12, 12, 256, 0, 255, NAN}, Case{0, 96, 12, 12, 256, 0, 255, 0.04f}}) {
        Bytes out = img;
        EXPECT_EQ(XrClahe(out.data(), c.xRes, c.yRes, c.min, c.max, c.nX, c.nY, c.bins, c.clip), -1)
            << c.xRes << " " << c.nX << " bins " << c.bins << " clip " << c.clip;
        EXPECT_EQ(out, img);
    }
    EXPECT_EQ(XrClahe(nullptr, 96, 96, 0, 255, 12, 12, 256, 0.04f), -1);
    Bytes out = img;
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrClahe(out.data(), 96, 96, 0, 255, 12, 12, 256, 0.04f), -2);
    XrSafeAllocFailAt(0);
    EXPECT_EQ(out, img);
}

TEST(XrClahe, RedistributionStopsWhenNoBinCanTakeMore) {
    // Every bin above a limit of 1: all clip to 1 and 256 counts are left
    // with nowhere to go.
    std::vector<uint32_t> h(256, 2);
    XrClaheClipHistogram(h.data(), 256, 1);
    EXPECT_EQ(h, std::vector<uint32_t>(256, 1));
    // A bin below the limit off the first sweep's steps still takes its share.
    std::vector<uint32_t> g(256, 4);
    g[1] = 0;
    g[0] = 7;
    XrClaheClipHistogram(g.data(), 256, 4);
    EXPECT_EQ(g[1], 3u);
    EXPECT_EQ(g[0], 4u);
}

TEST(XrClaheSmoothHist, ThreeBinMeansRoundHalfUpInBothSumRanges) {
    // Small totals: sums 2 -> 1 (0.667), 4 -> 1 (1.333), 5 -> 2 (1.667); the
    // end bins keep their counts.
    std::vector<uint32_t> h(256, 0);
    h[0] = 2, h[10] = 4, h[20] = 5, h[255] = 9;
    XrClaheSmoothHist(h.data());
    std::vector<uint32_t> e(256, 0);
    e[0] = 2, e[1] = 1, e[9] = e[10] = e[11] = 1, e[19] = e[20] = e[21] = 2, e[254] = 3, e[255] = 9;
    EXPECT_EQ(h, e);
    // A total of 3 x 10^6 (three times it above 2^23) takes the single-precision
    // running sum: 3000002 / 3 = 1000000.67 -> 1000001, 2 / 3 -> 1.
    std::vector<uint32_t> big(256, 0);
    big[0] = 3000000, big[2] = 2;
    XrClaheSmoothHist(big.data());
    std::vector<uint32_t> eb(256, 0);
    eb[0] = 3000000, eb[1] = 1000001, eb[2] = eb[3] = 1;
    EXPECT_EQ(big, eb);
    // Where the single-precision product is coarser than a third it decides:
    // 13 x 10^6 x 0.33333334f = 4333333.46 is held as 4333333.5 (spacing 0.5)
    // and rounds up to 4333334, not to round(s / 3) = 4333333.
    std::vector<uint32_t> huge(256, 0);
    huge[0] = 13000000;
    XrClaheSmoothHist(huge.data());
    EXPECT_EQ(huge[1], 4333334u);
    EXPECT_EQ(huge[2], 0u);
}

TEST(XrClahe, MappingOfAGreyRangeNarrowerThanTheBins) {
    uint8_t lut[256];
    XrClaheMakeLut(lut, 0, 127, 256);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[100], 200);
    EXPECT_EQ(lut[200], lut[127]);  // levels above max take max's bin
}

}  // namespace

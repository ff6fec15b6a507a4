// Border fills, integral-image box means and fixed-point convolutions: the
// border rules on hand-worked rows and columns, box means against a direct
// symmetric-window model and on the documented fixtures, the rounding of the
// 16.16 convolutions (also of negative sums), even window sizes, argument
// checks and the allocation-failure exits.
#include <gtest/gtest.h>

#include <vector>

#include "sensorlib/imagecore/xr_border_integral.h"
#include "tests/sensorlib/imagecore/xr_filter_test_support.h"

namespace {

// Symmetric index (edge repeated) for |p| within one reflection.
int Sym(int p, int len) { return p < 0 ? -1 - p : (p >= len ? 2 * len - 1 - p : p); }

// The fills take rows before columns, then the vertical and the horizontal border, so (1, 3, 0, 2)
// widens one row of 3 to 3 + 2 * 2 = 7 entries. The box means and convolutions below take the
// width first.
TEST(XrBorderFill, ReplicateAndSymmetricRules) {
    const uint8_t row[3] = {10, 20, 30};
    uint8_t rep[7];
    ASSERT_EQ(XrReplicateFill_u8(row, 1, 3, 0, 2, rep), 0);
    EXPECT_EQ(std::vector<uint8_t>(rep, rep + 7), (std::vector<uint8_t>{10, 10, 10, 20, 30, 30, 30}));

    const uint8_t row4[4] = {10, 20, 30, 40};
    int32_t sym[8];
    ASSERT_EQ(XrMirrorFill_8u32s(row4, 1, 4, 0, 2, sym), 0);
    // The edge pixel is repeated: position -1 reads index 0 and -2 reads index 1, which puts 20,
    // 10 in front. Past the end, position 4 reads index 3 and 5 reads index 2, which adds 40, 30.
    EXPECT_EQ(std::vector<int32_t>(sym, sym + 8), (std::vector<int32_t>{20, 10, 10, 20, 30, 40, 40, 30}));

    // Vertically: a column of 1, 2, 3 with b = 2 (16-bit source, 32-bit buffer).
    const uint16_t col[3] = {1, 2, 3};
    int32_t vs[7];
    ASSERT_EQ(XrMirrorFill_16u32s(col, 3, 1, 2, 0, vs), 0);
    EXPECT_EQ(std::vector<int32_t>(vs, vs + 7), (std::vector<int32_t>{2, 1, 1, 2, 3, 3, 2}));
    // A border as large as the image still mirrors inside it.
    const int32_t col32[3] = {-1, 2, 3};
    int32_t v9[9];
    // The border equals the 3 rows, the most a single reflection can serve: position -3 reads row
    // 2, the last one there is.
    ASSERT_EQ(XrMirrorFill_32s(col32, 3, 1, 3, 0, v9), 0);
    EXPECT_EQ(std::vector<int32_t>(v9, v9 + 9), (std::vector<int32_t>{3, 2, -1, -1, 2, 3, 3, 2, -1}));
    // 16-bit replicate takes the horizontal border first.
    const uint16_t two[2] = {5, 6};
    uint16_t r16[4 * 3];
    ASSERT_EQ(XrReplicateFill_16u(two, 1, 2, 1, 1, r16), 0);
    EXPECT_EQ(std::vector<uint16_t>(r16, r16 + 12),
              (std::vector<uint16_t>{5, 5, 6, 6, 5, 5, 6, 6, 5, 5, 6, 6}));

    // A border larger than the image cannot be mirrored; null buffers fail.
    EXPECT_EQ(XrMirrorFill_8u32s(row4, 1, 4, 0, 5, sym), -1);
    // vs has 7 entries, while a border of 4 around 3 rows would need 11, so the refusal has to
    // come before the first write.
    EXPECT_EQ(XrMirrorFill_32s(col32, 3, 1, 4, 0, vs), -1);
    EXPECT_EQ(XrReplicateFill_u8(nullptr, 1, 3, 0, 2, rep), -1);
    EXPECT_EQ(XrReplicateFill_16u(two, 1, 2, 1, 1, nullptr), -1);
}

TEST(XrIntegralImage, SumsAboveAndLeft) {
    const int32_t img[6] = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
    int32_t integral[4 * 3] = {};
    // The table has an extra row and column of zeros, (3 + 1) * (2 + 1) = 12 entries, so a box
    // touching the top or left edge needs no special case. The entry in row 2, column 2 is 1 + 2 +
    // 4 + 5 = 12, and the last one is the total, 21.
    XrIntegralImage_32s(img, 3, 2, integral);
    EXPECT_EQ(std::vector<int32_t>(integral, integral + 12),
              (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21}));
}

TEST(XrIntegralBoxMean, FixturesAndTheDirectModel) {
    std::vector<uint8_t> flat(6 * 5, 77), out(30);
    ASSERT_EQ(XrIntegralBoxMean_8u(flat.data(), 6, 5, 1, 1, out.data()), 0);
    EXPECT_EQ(out, flat);
    std::vector<uint8_t> img(6 * 5, 0);
    img[2 * 6 + 2] = 90;
    ASSERT_EQ(XrIntegralBoxMean_8u(img.data(), 6, 5, 1, 1, out.data()), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool near = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
            ASSERT_EQ(out[y * 6 + x], near ? 10 : 0) << x << "," << y;
        }
    std::fill(img.begin(), img.end(), 0);
    img[2 * 6 + 0] = 90;  // first column: repeated by the symmetric border
    ASSERT_EQ(XrIntegralBoxMean_8u(img.data(), 6, 5, 1, 1, out.data()), 0);
    // Window columns -1, 0 and 1 read columns 0, 0 and 1, so the 90 counts twice: 180 / 9 = 20.
    EXPECT_EQ(out[2 * 6 + 0], 20);

    const int w = 13, h = 9;
    // The last pair has radii equal to the width and the height. That is also the limit of Sym,
    // whose single reflection sends position -13 to column 12 and position 25 to column 0.
    for (auto [rx, ry] : {std::pair{2, 1}, std::pair{0, 3}, std::pair{4, 4}, std::pair{13, 9}}) {
        const auto s32 = xrtest::RandomImage<int32_t>(w * h, rx + 7 * ry, 200000);
        const auto s16 = xrtest::RandomImage<uint16_t>(w * h, rx * 3 + ry, 65535);
        std::vector<int32_t> o32(s32.size());
        std::vector<uint16_t> o16(s16.size());
        ASSERT_EQ(XrIntegralBoxMean_32s(s32.data(), w, h, rx, ry, o32.data()), 0);
        ASSERT_EQ(XrIntegralBoxMean_16u(s16.data(), w, h, rx, ry, o16.data()), 0);
        const float area = static_cast<float>((2 * rx + 1) * (2 * ry + 1));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int64_t a = 0, b = 0;
                for (int j = -ry; j <= ry; ++j)
                    for (int i = -rx; i <= rx; ++i) {
                        a += s32[Sym(y + j, h) * w + Sym(x + i, w)];
                        b += s16[Sym(y + j, h) * w + Sym(x + i, w)];
                    }
                // The model repeats the float steps in this order: convert the sum, divide, add
                // 0.5, truncate. Sums above 2^24 = 16777216 can lose low bits in the conversion,
                // so an exact integer division could differ from the value expected here.
                ASSERT_EQ(o32[y * w + x], static_cast<int32_t>(static_cast<float>(a) / area + 0.5f));
                ASSERT_EQ(o16[y * w + x], static_cast<int32_t>(static_cast<float>(b) / area + 0.5f));
            }
    }
    // In place.
    auto inPlace = xrtest::RandomImage<int32_t>(w * h, 1, 1000);
    std::vector<int32_t> sep(inPlace.size());
    ASSERT_EQ(XrIntegralBoxMean_32s(inPlace.data(), w, h, 2, 2, sep.data()), 0);
    ASSERT_EQ(XrIntegralBoxMean_32s(inPlace.data(), w, h, 2, 2, inPlace.data()), 0);
    EXPECT_EQ(inPlace, sep);
}

TEST(XrConvolve, FixedPointRounding) {
    std::vector<uint8_t> hundred(6 * 6, 100), out(36);
    const float ninth[9] = {1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f, 1 / 9.f};
    // 1/9 becomes 7281 in 16.16 form, as the fraction of 7281.78 is dropped, so nine weights add
    // up to 65529 and not 65536. The half added before the shift makes up for it: 100 * 65529 +
    // 32768 = 6585668, which shifted by 16 gives 100.
    ASSERT_EQ(XrConvole(hundred.data(), 6, 6, ninth, 3, 3, out.data()), 0);
    EXPECT_EQ(out, hundred);
    const float minusOne[9] = {0, 0, 0, 0, -1, 0, 0, 0, 0};
    ASSERT_EQ(XrConvole(hundred.data(), 6, 6, minusOne, 3, 3, out.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(36, 0));
    // Negative sums: -5 * 65536 - 32768 shifted with the sign is -6.
    std::vector<int32_t> five(5 * 4, 5), o32(20);
    ASSERT_EQ(XrConvolve_32s(five.data(), 5, 4, minusOne, 3, 3, o32.data()), 0);
    EXPECT_EQ(o32, std::vector<int32_t>(20, -6));
    std::vector<uint8_t> five8(5 * 4, 5);
    ASSERT_EQ(XrConvolve_8u32s(five8.data(), 5, 4, ninth, 3, 3, o32.data()), 0);
    EXPECT_EQ(o32, std::vector<int32_t>(20, 5));
    // The 16-bit 3 x 3 filter never goes above 255.
    std::vector<uint16_t> big(4 * 4, 60000), o16(16);
    const float ident[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    // 60000 * 65536 = 3932160000 is more than an int32_t can hold, so the sum needs a wider type
    // to arrive at the upper limit with its sign intact.
    ASSERT_EQ(XrFilter3x3_16u(big.data(), 4, 4, ident, o16.data()), 0);
    EXPECT_EQ(o16, std::vector<uint16_t>(16, 255));
}

TEST(XrConvolve, EvenWindowReachesFurtherBefore) {
    // kx 4: columns x - 2 .. x + 1; ky 3: rows y - 1 .. y + 1, symmetric border.
    const int w = 7, h = 5;
    const auto src = xrtest::RandomImage<uint8_t>(w * h, 2, 255);
    float k[12];
    // Twelve different weights expose a flipped or shifted window. Multiples of 1/128 become exact
    // multiples of 512 in 16.16 form, so the cast in the model drops nothing, and their total of
    // 78/128 keeps results at 155 or less, clear of the upper clamp.
    for (int i = 0; i < 12; ++i) k[i] = static_cast<float>(i + 1) / 128.0f;
    std::vector<uint8_t> out(src.size());
    ASSERT_EQ(XrConvole(src.data(), w, h, k, 4, 3, out.data()), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int64_t s = 0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 4; ++i)
                    s += int64_t{src[Sym(y - 1 + j, h) * w + Sym(x - 2 + i, w)]} *
                         static_cast<int32_t>(k[j * 4 + i] * 65536.0);
            // A sum of zero takes the negative branch: -32768 >> 16 is -1, which the clamp in the
            // next statement turns into 0.
            const int64_t v = (s > 0 ? s + 32768 : s - 32768) >> 16;
            ASSERT_EQ(out[y * w + x], v < 1 ? 0 : (v > 255 ? 255 : v)) << x << "," << y;
        }
}

TEST(XrConvolve, ArgumentChecksAndAllocationFailures) {
    std::vector<uint8_t> img(8 * 8, 1), out(64);
    std::vector<int32_t> i32(64, 1), o32(64);
    const float k16[16] = {};
    EXPECT_EQ(XrConvole(img.data(), 8, 8, k16, 4, 4, out.data()), -1);
    EXPECT_EQ(XrConvole(img.data(), 8, 8, k16, 4, 3, out.data()), 0);
    EXPECT_EQ(XrConvolve_32s(i32.data(), 8, 8, k16, 1, 1, o32.data()), -1);
    EXPECT_EQ(XrConvolve_8u32s(img.data(), 8, 8, k16, 1, 1, o32.data()), -1);
    EXPECT_EQ(XrConvole(img.data(), 8, 8, nullptr, 3, 3, out.data()), -1);
    EXPECT_EQ(XrConvole(img.data(), 2, 8, k16, 7, 1, out.data()), -1);  // border 3 wider than the image
    EXPECT_EQ(XrConvole(img.data(), 8, 8, k16, 0, 3, out.data()), -1);

    // Only the first weight is set, since these calls are about reaching the allocations and not
    // about pixel values. XrFilter3x3_16u reads its nine weights from the same array.
    const float k49[49] = {0.5f};
    EXPECT_EQ(xrtest::WalkStatusFailures<uint8_t>(
                  out, 3, [&] { return XrConvole(img.data(), 8, 8, k49, 7, 7, out.data()); }, {-2}),
              2);
    EXPECT_EQ(xrtest::WalkStatusFailures<int32_t>(
                  o32, 3, [&] { return XrConvolve_32s(i32.data(), 8, 8, k49, 7, 7, o32.data()); }, {-2}),
              2);
    std::vector<uint16_t> u16(64, 9), o16(64);
    EXPECT_EQ(xrtest::WalkStatusFailures<uint16_t>(
                  o16, 3, [&] { return XrFilter3x3_16u(u16.data(), 8, 8, k49, o16.data()); }, {-2}),
              2);
    std::vector<uint8_t> m8(64);
    // The box mean reports a failed allocation with -1, the code it also gives for a bad radius,
    // whereas the convolutions above keep -2 for it.
    EXPECT_EQ(xrtest::WalkStatusFailures<uint8_t>(
                  m8, 3, [&] { return XrIntegralBoxMean_8u(img.data(), 8, 8, 2, 1, m8.data()); }, {-1}),
              2);
    EXPECT_EQ(XrIntegralBoxMean_8u(img.data(), 8, 8, 9, 1, m8.data()), -1);  // radius beyond the image
    EXPECT_EQ(XrIntegralBoxMean_32s(i32.data(), 8, 8, -1, 1, o32.data()), -1);
}

}  // namespace

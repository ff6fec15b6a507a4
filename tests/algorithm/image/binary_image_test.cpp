// Bit images and ramp thresholds: the bit layout, packing and unpacking in
// whole bytes, the size check, build_binary_image against a plain reference
// (cut-window mean of radius 10, then p > m) on seeded images, the ramp
// members on hand-worked pixels, and the refusals that leave the image as it
// was (width 0, radius out of range, no memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/image/binary_image.h"
#include "algorithm/image/mean_filter.h"
#include "tests/algorithm/image/image_test_support.h"

namespace {

using imgtest::ImageTest;

// Every test that builds a binary image overwrites algo_param.binary_size, which is shared with
// the code under test. The fixture saves the value on entry and puts it back on exit, so one
// test's size does not leak into the next, even when an ASSERT ends a test early.
class BinaryImageTest : public ImageTest {
  protected:
    void SetUp() override {
        ImageTest::SetUp();
        saved_size_ = algo_param.binary_size;
    }
    // Undoes SetUp in reverse order: the size goes back first, then the base fixture is torn down.
    void TearDown() override {
        algo_param.binary_size = saved_size_;
        ImageTest::TearDown();
    }

  private:
    int32_t saved_size_ = 0;
};

// Cut-window mean of radius r as the mean filter defines it.
std::vector<uint8_t> window_mean(const std::vector<uint8_t>& img, int rows, int cols, int r) {
    std::vector<uint8_t> out(img.size());
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            uint32_t s = 0, n = 0;
            // The window is cut at the image edges, not padded, so n changes with position: for r
            // = 10 it is 11 x 11 = 121 in a corner of a large image and 21 x 21 = 441 well inside.
            for (int v = std::max(0, y - r); v <= std::min(rows - 1, y + r); ++v)
                for (int u = std::max(0, x - r); u <= std::min(cols - 1, x + r); ++u) {
                    s += img[v * cols + u];
                    ++n;
                }
            // The float product with the table entry is truncated, not rounded. An integer s / n
            // would not do: a flat 100 over 121 pixels comes out at 99 here, which changes the
            // bit.
            out[y * cols + x] = static_cast<uint8_t>(static_cast<float>(s) * mean_reciprocal_table[n]);
        }
    return out;
}

TEST_F(BinaryImageTest, BuildsTheBitsOfPixelsAboveTheirLocalMean) {
    // 21 x 30 is the awkward size: 630 pixels do not fill whole bytes, and only row 10 sees a
    // window of the full 21 rows.
    const int sizes[][2] = {{128, 80}, {80, 64}, {21, 30}};
    uint32_t seed = 11;
    for (const auto& size : sizes) {
        const int rows = size[0], cols = size[1], n = rows * cols;
        // Rounds up to whole bytes: 630 pixels give 637 / 8 = 79, whose last byte holds 6 pixels
        // and 2 spare bits.
        algo_param.binary_size = (n + 7) / 8;
        const auto grey = imgtest::random_pixels<uint8_t>(n, 256, seed++);
        // The same grey values in 16 bits for the call; the 8-bit copy feeds the reference.
        const std::vector<uint16_t> wide(grey.begin(), grey.end());
        tensor_t* t = imgtest::make_image<uint16_t>(ELEM_USHORT, rows, cols, wide);
        std::vector<uint8_t> out(algo_param.binary_size + 4, 0xA5);
        ASSERT_EQ(build_binary_image(t, out.data()), 0);

        const auto mean = window_mean(grey, rows, cols, 10);
        // The bits must start at zero because the loop only ORs them in; this also makes the spare
        // bits of the last byte expected as clear.
        std::vector<uint8_t> expected_pixels(n), expected_bits(algo_param.binary_size, 0);
        for (int i = 0; i < n; ++i) {
            expected_pixels[i] = grey[i] > mean[i] ? 255 : 0;
            // Strictly above: a pixel equal to its mean stays clear. Pixel 10 goes to byte 1, bit
            // 2.
            if (grey[i] > mean[i]) expected_bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        }
        // The call also turns the tensor itself from 16-bit grey into 8-bit pixels of 0 or 255.
        // The volume counts elements, so it stays n although the element size halves.
        EXPECT_EQ(t->type, ELEM_UCHAR);
        EXPECT_EQ(t->elem_size, 1u);
        EXPECT_EQ(t->volume, static_cast<uint32_t>(n));
        EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), expected_pixels) << rows << "x" << cols;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + algo_param.binary_size), expected_bits);
        EXPECT_EQ(out[algo_param.binary_size], 0xA5);  // nothing past binary_size
        tensor_free(t);
    }
}

TEST_F(BinaryImageTest, FlatImageSetsBitsWhereTheTruncatedMeanFallsBelowTheLevel) {
    const int rows = 128, cols = 80;
    algo_param.binary_size = 1280;
    tensor_t* t =
        imgtest::make_image<uint16_t>(ELEM_USHORT, rows, cols, std::vector<uint16_t>(rows * cols, 100));
    std::vector<uint8_t> out(1280);
    ASSERT_EQ(build_binary_image(t, out.data()), 0);
    int set = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Window height after the cut: 11 in row 0, 12 in row 1, 21 from row 10 to row 117.
            const int h = std::min(rows - 1, y + 10) - std::max(0, y - 10) + 1;
            const int w = std::min(cols - 1, x + 10) - std::max(0, x - 10) + 1;
            // Repeats the float product and truncation of the mean, since the outcome hangs on
            // whether it lands just under 100 or on it.
            const int m = static_cast<int>(static_cast<float>(100 * h * w) * mean_reciprocal_table[h * w]);
            const int i = y * cols + x;
            EXPECT_EQ((out[i / 8] >> (i % 8)) & 1, m < 100 ? 1 : 0) << x << "," << y;
            set += m < 100;
        }
    // Both outcomes must occur, or the loop above would have checked one side of the comparison
    // only.
    EXPECT_GT(set, 0);  // the 11 x 11 corners (n = 121) come out at 99
    EXPECT_LT(set, rows * cols);
    tensor_free(t);
}

TEST_F(BinaryImageTest, TooSmallBufferGivesRangeErrorAfterThresholding) {
    // One byte less than the 1280 that 128 x 80 pixels need.
    algo_param.binary_size = 1279;
    const auto grey = imgtest::random_pixels<uint16_t>(128 * 80, 256, 5);
    tensor_t* t = imgtest::make_image<uint16_t>(ELEM_USHORT, 128, 80, grey);
    std::vector<uint8_t> out(1280, 0x5A);
    EXPECT_EQ(build_binary_image(t, out.data()), -2);
    EXPECT_TRUE(algotest::logged("-E-: binary range error!"));
    // The size is checked before the first byte is packed, so the buffer keeps its fill
    // completely.
    EXPECT_EQ(out, std::vector<uint8_t>(1280, 0x5A));
    // A caller that gets -2 no longer has its grey image: the tensor was thresholded in place
    // before the size was checked.
    EXPECT_EQ(t->type, ELEM_UCHAR);
    for (uint8_t v : imgtest::pixels_of<uint8_t>(t)) EXPECT_TRUE(v == 0 || v == 255);
    EXPECT_EQ(algotest::count_logged("-V-: <- build_binary_image ["), 1);  // exit line also after -2
    tensor_free(t);
}

TEST_F(BinaryImageTest, PacksLeastSignificantBitFirstWithoutRowPadding) {
    std::vector<uint8_t> pixels(128 * 80, 0);
    // The value 1 packs as a set bit here, as 255 does in the 13-pixel case below.
    for (int i : {0, 7, 8, 80, 10239}) pixels[i] = 1;
    // Filled with ones, so the zero bytes counted below must have been written by the call.
    std::vector<uint8_t> out(1280, 0xFF);
    ASSERT_EQ(pack_binary_image(pixels.data(), out.data(), 1280, 10240), 0);
    EXPECT_EQ(out[0], 0x81);     // pixels 0 and 7
    EXPECT_EQ(out[1], 0x01);     // pixel 8
    EXPECT_EQ(out[10], 0x01);    // row 1 of an 80-column image starts at byte 10
    EXPECT_EQ(out[1279], 0x80);  // the last pixel
    // 1280 bytes less the four checked above.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 1276);
    // 13 pixels: the three high bits of the second byte stay clear.
    std::vector<uint8_t> small(13, 255), two(2, 0xFF);
    ASSERT_EQ(pack_binary_image(small.data(), two.data(), 2, 13), 0);
    EXPECT_EQ(two[1], 0x1F);

    EXPECT_EQ(pack_binary_image(pixels.data(), out.data(), 1279, 10240), -2);
    EXPECT_TRUE(algotest::logged("-E-: binary range error!"));
    // A null source gives -1, apart from the -2 of a short buffer.
    EXPECT_EQ(pack_binary_image(nullptr, out.data(), 1280, 10240), -1);
}

TEST_F(BinaryImageTest, UnpacksWholeBytes) {
    // 1281 bytes, because unpacking 10241 pixels reads one bit of byte 1280.
    const auto bits = imgtest::random_pixels<uint8_t>(1281, 256, 9);
    for (uint32_t count : {10240u, 10241u, 1u, 0u}) {
        std::vector<uint8_t> out(10256, 0x77);
        ASSERT_EQ(unpack_binary_image(bits.data(), out.data(), count), 0);
        // Unpacking finishes the last byte, so the output needs room up to a multiple of 8: 10241
        // writes 10248 pixels, 1 writes 8 and 0 writes none.
        const uint32_t written = (count + 7) / 8 * 8;
        for (uint32_t i = 0; i < written; ++i)
            ASSERT_EQ(out[i], ((bits[i / 8] >> (i % 8)) & 1) ? 0xFF : 0x00) << count << " at " << i;
        for (uint32_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0x77) << count << " at " << i;
    }
    std::vector<uint8_t> out(8);
    EXPECT_EQ(unpack_binary_image(nullptr, out.data(), 8), -1);
}

TEST_F(BinaryImageTest, RampMembersOnHandWorkedPixels) {
    // Radius 1 over a 1 x 2 image: both pixels see the mean 100 (n = 2).
    struct case_t {
        const char* name;
        int32_t (*ramp)(tensor_t*, int32_t, int32_t);
        int32_t type;
        // Held in 16 bits for both pixel types; the 8-bit cases are narrowed when their tensor is
        // made.
        std::vector<uint16_t> in;
        int32_t width;
        // Full white is 255 in the 8-bit members and 255 x 128 = 32640 in the 16-bit one. With
        // width 1 the half is 0, so 101 over a mean of 100 gives 1 / 1 and is already white.
        std::vector<uint16_t> out;
    } cases[] = {
        // half 5: 97 - 95 = 2 -> trunc(2 / 10 x 255) = 51; 103 -> 8 / 10 -> 204.
        {"u8 width 10", ramp_threshold_u8, ELEM_UCHAR, {97, 103}, 10, {51, 204}},
        {"u8 width 1", ramp_threshold_u8, ELEM_UCHAR, {99, 101}, 1, {0, 255}},
        {"u8 equal to mean", ramp_threshold_u8, ELEM_UCHAR, {100, 100}, 1, {0, 0}},
        // Mean 10, half 50: u8 ramps from -40 (0 -> 102, 20 -> 153); the floor
        // member ramps from lo = max(10, 50) + 50 - 100 = 0 (0 -> 0, 20 -> 51).
        {"u8 wide ramp", ramp_threshold_u8, ELEM_UCHAR, {0, 20}, 100, {102, 153}},
        {"floor wide ramp", ramp_threshold_floor_u8, ELEM_UCHAR, {0, 20}, 100, {0, 51}},
        {"floor width 10", ramp_threshold_floor_u8, ELEM_UCHAR, {97, 103}, 10, {51, 204}},
        // Odd width 3, half 1: 101 = mean + half still ramps, 2 / 3 x 255 = 170.
        {"u8 odd width at its ends", ramp_threshold_u8, ELEM_UCHAR, {99, 101}, 3, {0, 170}},
        // Mean 250, half 10: hi = 260 is cut to 255, lo = 235; 245 -> 127.
        {"floor near white", ramp_threshold_floor_u8, ELEM_UCHAR, {245, 255}, 20, {127, 255}},
        // x 128: mean 12800, w 1280, half 640; 256 / 1280 x 32640 = 6528.
        {"u16 width 10", ramp_threshold_u16, ELEM_USHORT, {97 * 128, 103 * 128}, 10, {6528, 26112}},
        {"u16 far", ramp_threshold_u16, ELEM_USHORT, {0, 25600}, 1, {0, 32640}},
    };
    for (const case_t& c : cases) {
        tensor_t* t = c.type == ELEM_UCHAR ? imgtest::make_image<uint8_t>(
                                                 c.type, 1, 2, std::vector<uint8_t>(c.in.begin(), c.in.end()))
                                           : imgtest::make_image<uint16_t>(c.type, 1, 2, c.in);
        ASSERT_EQ(c.ramp(t, 1, c.width), 0) << c.name;
        // Both pixel types are widened to 16 bits to share one comparison.
        std::vector<uint16_t> got;
        if (c.type == ELEM_UCHAR)
            for (uint8_t v : imgtest::pixels_of<uint8_t>(t)) got.push_back(v);
        else
            got = imgtest::pixels_of<uint16_t>(t);
        EXPECT_EQ(got, c.out) << c.name;
        tensor_free(t);
    }
}

TEST_F(BinaryImageTest, RampsRefuseWidthsAndRadiiTheyCannotServe) {
    const auto grey = imgtest::random_pixels<uint8_t>(20 * 16, 256, 4);
    for (auto ramp : {ramp_threshold_u8, ramp_threshold_floor_u8}) {
        tensor_t* t = imgtest::make_image<uint8_t>(ELEM_UCHAR, 20, 16, grey);
        // Width 0 would divide 0 by 0 for a pixel equal to its mean.
        for (const auto& [radius, width] : {std::pair{1, 0}, {1, -3}, {11, 1}, {-1, 1}}) {
            // Radius 11 is refused, one above the 10 that the binary image uses.
            EXPECT_EQ(ramp(t, radius, width), -1) << radius << " " << width;
            // Checked after each refusal, since the same tensor serves all four calls.
            EXPECT_EQ(imgtest::pixels_of<uint8_t>(t), grey);
        }
        tensor_free(t);
    }
    // The 8-bit member refuses a 16-bit tensor although radius and width are valid.
    tensor_t* wrong = imgtest::make_image<uint16_t>(ELEM_USHORT, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(ramp_threshold_u8(wrong, 1, 1), -1);
    tensor_free(wrong);
    std::vector<uint8_t> out(4);
    EXPECT_EQ(build_binary_image(nullptr, out.data()), -1);
}

TEST_F(BinaryImageTest, NoMemoryLeavesTheImageAndTheBufferAsTheyWere) {
    algo_param.binary_size = 1280;
    const auto grey = imgtest::random_pixels<uint16_t>(128 * 80, 256, 6);
    tensor_t* t = imgtest::make_image<uint16_t>(ELEM_USHORT, 128, 80, grey);
    std::vector<uint8_t> out(1280, 0x33);
    // Kept to show that a failed call leaves the original pixel buffer in place, not a copy with
    // equal contents.
    void* data = t->data;
    int32_t result = 0;
    // The first lambda makes the call, the second checks the state after a refused allocation. The
    // same tensor goes into the next attempt, so a failure that left it converted would spoil the
    // rest of the walk.
    const int refused = imgtest::walk_alloc_failures([&] { result = build_binary_image(t, out.data()); },
                                                     [&] {
                                                         EXPECT_EQ(result, -1);
                                                         EXPECT_EQ(t->type, ELEM_USHORT);
                                                         EXPECT_EQ(t->data, data);
                                                         EXPECT_EQ(imgtest::pixels_of<uint16_t>(t), grey);
                                                         EXPECT_EQ(out, std::vector<uint8_t>(1280, 0x33));
                                                     });
    EXPECT_GE(refused, 3);
    // The walk ends with a call that got all its memory.
    EXPECT_EQ(result, 0);
    tensor_free(t);

    for (auto ramp : {ramp_threshold_u8, ramp_threshold_floor_u8}) {
        const auto g8 = imgtest::random_pixels<uint8_t>(40 * 30, 256, 8);
        // A new tensor for each member, because the last, successful call of the walk overwrites
        // the pixels.
        tensor_t* u = imgtest::make_image<uint8_t>(ELEM_UCHAR, 40, 30, g8);
        EXPECT_EQ(imgtest::walk_alloc_failures([&] { result = ramp(u, 3, 5); },
                                               [&] {
                                                   EXPECT_EQ(result, -1);
                                                   EXPECT_EQ(imgtest::pixels_of<uint8_t>(u), g8);
                                               }),
                  2);  // the means, the filter's sums
        tensor_free(u);
    }
    // Values run up to 32640, the white level of the 16-bit ramp.
    tensor_t* w = imgtest::make_image<uint16_t>(ELEM_USHORT, 40, 30,
                                                imgtest::random_pixels<uint16_t>(40 * 30, 32641, 10));
    // Read back from the tensor, as the random vector was a temporary.
    const auto before = imgtest::pixels_of<uint16_t>(w);
    // Two refusals, as for the 8-bit members.
    EXPECT_EQ(imgtest::walk_alloc_failures([&] { result = ramp_threshold_u16(w, 3, 5); },
                                           [&] {
                                               EXPECT_EQ(result, -1);
                                               EXPECT_EQ(imgtest::pixels_of<uint16_t>(w), before);
                                           }),
              2);
    tensor_free(w);
}

}  // namespace

// Two-dimensional region operations: fill, copy and accumulate per element
// width and type (with the wrap-around and weight truncation rules), the copy
// order for overlapping moves, reflect-101 borders against a reference index
// rule over several sizes, the tensor-making operations, and refusal of
// rectangles and margins that would leave a tensor.
#include <cstring>
#include <random>
#include <vector>

#include "algorithm/core/region2d.h"
#include "algorithm/core/simd.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

// These tests run the rectangle, border, padding, transpose and shift operations on small tensors
// and compare every element with a hand-written or computed result. Most tensors come from plane()
// and are read back as vectors through elems(). Copies and reflected borders are also checked over
// many sizes against plain element loops, the borders by way of reflect(). Several tests end by
// checking the arena's block count, so a temporary that an operation leaves behind makes them
// fail.
class RegionTest : public CoreTest {};

// T must have the size of the element type, since the values are copied as raw bytes. With an
// empty list the data stay as tensor_create left them, and tests such as FillRectPerWidth expect
// zeros there. Columns are shape[0] and rows are shape[1].
template <typename T>
tensor_t* plane(int32_t type, uint32_t cols, uint32_t rows, std::vector<T> v = {}) {
    tensor_t* t = tensor_create(type, 2, cols, rows);
    if (!v.empty()) std::memcpy(t->data, v.data(), v.size() * sizeof(T));
    return t;
}
// Returns a copy, so a snapshot taken before an operation can be compared with the tensor
// afterwards.
template <typename T>
std::vector<T> elems(const tensor_t* t) {
    const T* p = static_cast<const T*>(t->data);
    return std::vector<T>(p, p + t->num);
}

TEST_F(RegionTest, FillRectPerWidth) {
    tensor_t* u8 = plane<uint8_t>(ELEM_UCHAR, 3, 2);
    // Only the low byte of the fill value counts: 0x1FF stores 0xFF, 255. The numbers after it are
    // x, y, width and height, so column 0 stays 0.
    fill_rect(u8, 0x1FF, 1, 0, 2, 2);
    EXPECT_EQ(elems<uint8_t>(u8), (std::vector<uint8_t>{0, 255, 255, 0, 255, 255}));
    tensor_t* s16 = plane<int16_t>(ELEM_SHORT, 2, 2);
    // The low 16 bits, 0x8001, read as a signed short give -32767; the upper half 0xABCD is
    // dropped.
    fill_rect(s16, 0xABCD8001u, 0, 1, 2, 1);
    EXPECT_EQ(elems<int16_t>(s16), (std::vector<int16_t>{0, 0, -32767, -32767}));
    tensor_t* f = plane<float>(ELEM_FLOAT, 2, 1);
    // The value is a bit pattern and is not converted: 0x3FC00000 is 1.5f.
    fill_rect(f, 0x3FC00000u, 1, 0, 1, 1);
    EXPECT_EQ(elems<float>(f), (std::vector<float>{0.0f, 1.5f}));
    tensor_t* d = plane<double>(ELEM_DOUBLE, 2, 1, std::vector<double>{3.0, 4.0});
    fill_rect(d, 0, 0, 0, 2, 1);
    EXPECT_EQ(elems<double>(d), (std::vector<double>{0.0, 0.0}));
    fill_rect(u8, 7, 0, 0, 0, 2);  // empty rectangles change nothing
    fill_rect(u8, 7, 0, 0, 3, 0);
    EXPECT_EQ(elems<uint8_t>(u8)[0], 0);
    for (tensor_t* t : {u8, s16, f, d}) tensor_free(t);
}

TEST_F(RegionTest, CopyRectBetweenAndWithinTensors) {
    tensor_t* src = plane<int32_t>(ELEM_INT, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    tensor_t* dst = plane<int32_t>(ELEM_INT, 4, 2);
    // The destination corner comes first, then the source corner, then the size: the 2x2 block at
    // (1, 1), which is 5, 6, 8, 9, lands at column 2 of dst.
    copy_rect(dst, src, 2, 0, 1, 1, 2, 2);
    EXPECT_EQ(elems<int32_t>(dst), (std::vector<int32_t>{0, 0, 5, 6, 0, 0, 8, 9}));
    // One element to the right inside a row: no smearing.
    tensor_t* row = plane<uint8_t>(ELEM_UCHAR, 5, 1, {1, 2, 3, 4, 5});
    // Copying front to back one element at a time would give 1, 1, 1, 1, 1.
    copy_rect(row, row, 1, 0, 0, 0, 4, 1);
    EXPECT_EQ(elems<uint8_t>(row), (std::vector<uint8_t>{1, 1, 2, 3, 4}));
    // One row down and one column right in the same tensor.
    copy_rect(src, src, 1, 1, 0, 0, 2, 2);
    // The rows must be moved bottom first. Top first, the 5 would be overwritten before it was
    // read and the last row would end as 7, 4, 1.
    EXPECT_EQ(elems<int32_t>(src), (std::vector<int32_t>{1, 2, 3, 4, 1, 2, 7, 4, 5}));
    // Rectangles leaving either tensor are refused.
    copy_rect(dst, src, 3, 0, 0, 0, 2, 1);
    copy_rect(dst, src, 0, 0, 2, 2, 2, 1);
    copy_rect(dst, src, 0, 0, 0, 0, 1, 3);
    // The three calls fail on different limits: columns 3 and 4 in a dst of 4 columns, columns 2
    // and 3 in a src of 3, and three rows into a dst of 2. A refused copy must write nothing, not
    // even the part that would fit.
    EXPECT_EQ(elems<int32_t>(dst), (std::vector<int32_t>{0, 0, 5, 6, 0, 0, 8, 9}));
    for (tensor_t* t : {src, dst, row}) tensor_free(t);
}

// Rectangles of every width class (under 16 bytes, short rows moved in
// 16-byte steps, long rows) between tensors and between parts of one tensor
// that lie apart, per element width, against a plain element loop.
template <typename T>
void check_copies(int32_t type, std::mt19937& rng) {
    // Widths are drawn from 1 up to the column count, so one size yields many row lengths: 128
    // columns of double reach 1024 bytes, while 13 bytes stay under one 16-byte step. 1x9 and 70x1
    // cover a single column and a single row.
    const std::pair<uint32_t, uint32_t> sizes[] = {{128, 80}, {80, 64}, {13, 7}, {1, 9}, {70, 1}, {37, 21}};
    for (auto [cols, rows] : sizes)
        for (int trial = 0; trial < 20; ++trial) {
            tensor_t* src = plane<T>(type, cols, rows);
            tensor_t* dst = plane<T>(type, cols, rows);
            T* s = static_cast<T*>(src->data);
            T* d = static_cast<T*>(dst->data);
            // Both tensors get random data, so an element that was wrongly written or left out is
            // likely to differ from the expected one. Values below 200 fit every element type
            // used, bytes included.
            for (uint32_t i = 0; i < src->num; ++i) s[i] = T(rng() % 200), d[i] = T(rng() % 200);
            const uint32_t w = 1 + rng() % cols, h = 1 + rng() % rows;
            // The + 1 admits the last valid offset and keeps the modulus above zero when the
            // rectangle is as wide or as high as the plane.
            const uint32_t sx = rng() % (cols - w + 1), sy = rng() % (rows - h + 1);
            const uint32_t dx = rng() % (cols - w + 1), dy = rng() % (rows - h + 1);
            // The expectation starts from the old contents of dst, so the comparison also catches
            // writes outside the rectangle.
            std::vector<T> want(d, d + dst->num);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) want[(dy + y) * cols + dx + x] = s[(sy + y) * cols + sx + x];
            copy_rect(dst, src, dx, dy, sx, sy, w, h);
            ASSERT_EQ(elems<T>(dst), want) << cols << "x" << rows << " rect " << w << "x" << h;
            // Within one tensor: the top half's rectangle into the bottom half.
            if (rows >= 2) {
                // With at most half the rows, source and destination cannot overlap: for 7 rows hh
                // is at most 3, so rows 0 to 2 are read and the writing starts at row 4 or later.
                // That keeps the plain loop below a valid reference whatever the copy order.
                const uint32_t hh = 1 + rng() % (rows / 2);
                std::vector<T> same(s, s + src->num);
                for (uint32_t y = 0; y < hh; ++y)
                    for (uint32_t x = 0; x < w; ++x) same[(rows - hh + y) * cols + x] = s[y * cols + sx + x];
                copy_rect(src, src, 0, rows - hh, sx, 0, w, hh);
                ASSERT_EQ(elems<T>(src), same) << cols << "x" << rows << " in place " << w << "x" << hh;
            }
            tensor_free(dst);
            tensor_free(src);
        }
}

// Both vector paths where the processor has AVX2 (the wide one is chosen at
// run time; clearing algo_avx2_allowed runs the SSE2 twin).
TEST_F(RegionTest, CopyRectMatchesAnElementLoop) {
    for (const bool wide : {true, false}) {
        algo_avx2_allowed = wide;
        // Seeding inside the loop gives both vector paths the same rectangles and data.
        std::mt19937 rng(5);
        check_copies<uint8_t>(ELEM_UCHAR, rng);
        check_copies<uint16_t>(ELEM_USHORT, rng);
        check_copies<float>(ELEM_FLOAT, rng);
        check_copies<double>(ELEM_DOUBLE, rng);
    }
    // The switch is global, so it is put back for the tests that run later in the same process.
    algo_avx2_allowed = true;
    // With all tensors freed the count must be back at 1, the value these tests expect of an arena
    // that holds nothing.
    EXPECT_EQ(gm.count, 1u);
}

TEST_F(RegionTest, WeightedAccumulationPerType) {
    // Runs one weighted accumulation, d0 + s0 * w, on 1x1 tensors and returns the raw bits of the
    // result. Integer and floating types can then share one exact comparison.
    const auto one = [](int32_t type, double d0, double s0, float w) {
        tensor_t* d = tensor_create(type, 2, 1u, 1u);
        tensor_t* s = tensor_create(type, 2, 1u, 1u);
        // Values are stored through a double tensor converted to the type.
        const auto store = [type](tensor_t* t, double v) {
            // Each value has to lie in the range of its element type, because converting an
            // out-of-range double to an integer is undefined in C++. Wrap-around must therefore
            // come from the accumulation and not from the inputs.
            switch (type) {
                case ELEM_CHAR:
                    *static_cast<int8_t*>(t->data) = int8_t(v);
                    break;
                case ELEM_UCHAR:
                    *static_cast<uint8_t*>(t->data) = uint8_t(v);
                    break;
                case ELEM_SHORT:
                    *static_cast<int16_t*>(t->data) = int16_t(v);
                    break;
                case ELEM_USHORT:
                    *static_cast<uint16_t*>(t->data) = uint16_t(v);
                    break;
                case ELEM_INT:
                // The longlong kinds share the 32-bit store of int and uint, in line with the
                // 32-bit results expected below.
                case ELEM_LONGLONG:
                    *static_cast<int32_t*>(t->data) = int32_t(v);
                    break;
                case ELEM_UINT:
                case ELEM_ULONGLONG:
                    *static_cast<uint32_t*>(t->data) = uint32_t(v);
                    break;
                case ELEM_FLOAT:
                    *static_cast<float*>(t->data) = float(v);
                    break;
                case ELEM_DOUBLE:
                    *static_cast<double*>(t->data) = v;
                    break;
            }
        };
        store(d, d0);
        store(s, s0);
        accumulate_rect_weighted(d, s, w, 0, 0, 0, 0, 1, 1);
        // Starting from zero leaves the bytes above elem_size clear, so a narrow result reads as
        // an unsigned number: the int case yields 0x80000000 and not a sign-extended value.
        uint64_t out = 0;
        std::memcpy(&out, d->data, d->elem_size);
        tensor_free(s);
        tensor_free(d);
        return out;
    };
    const auto fbits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return uint64_t{u};
    };
    const auto dbits = [](double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        return u;
    };
    EXPECT_EQ(one(ELEM_UCHAR, 100, 200, 2.9f), 244u);  // (100 + 400) mod 256
    // -2.5 is cut toward zero to -2, so the result is 1 + (-3)(-2) = 7; rounding down to -3 would
    // give 10.
    EXPECT_EQ(one(ELEM_CHAR, 1, -3, -2.5f), 7u);       // weight -2
    EXPECT_EQ(one(ELEM_USHORT, 65535, 1, 1.0f), 0u);
    EXPECT_EQ(one(ELEM_INT, 2147483647, 1, 1.0f), 0x80000000u);  // wraps, no saturation
    // Modulo 2^32 this weight acts as -1, so 10 - 3 = 7.
    EXPECT_EQ(one(ELEM_UINT, 10, 3, -1.0f), 7u);                 // weight wraps to 2^32 - 1
    // 4294967040 is 2^32 - 256, the largest float below 2^32, so the weight needs the full
    // unsigned range. The expected value wraps in 32-bit unsigned arithmetic as well.
    EXPECT_EQ(one(ELEM_ULONGLONG, 10, 3, 4294967040.0f), 10u + 3u * 4294967040u);
    EXPECT_EQ(one(ELEM_LONGLONG, 5, 100, 0.5f), 5u);  // the fraction is lost
    EXPECT_EQ(one(ELEM_FLOAT, 1.0, 3.0, 0.1f), fbits(1.0f + 3.0f * 0.1f));
    // The weight is a float parameter, so the expectation widens 0.1f; the double 0.1 would differ
    // in its low bits.
    EXPECT_EQ(one(ELEM_DOUBLE, 1.0, 3.0, 0.1f), dbits(1.0 + 3.0 * double(0.1f)));
}

TEST_F(RegionTest, PlainAccumulationWrapsAndHandlesOverlap) {
    tensor_t* d = plane<uint8_t>(ELEM_UCHAR, 2, 1, {200, 1});
    tensor_t* s = plane<uint8_t>(ELEM_UCHAR, 2, 1, {100, 2});
    // 200 + 100 = 300 wraps to 44.
    accumulate_rect(d, s, 0, 0, 0, 0, 2, 1);
    EXPECT_EQ(elems<uint8_t>(d), (std::vector<uint8_t>{44, 3}));
    tensor_t* f = plane<float>(ELEM_FLOAT, 3, 1, {1, 2, 4});
    // Position 1 becomes 2 + 1 = 3 and position 2 becomes 4 + 2 = 6. Going front to back would add
    // the new 3 to the 4 and give 7.
    accumulate_rect(f, f, 1, 0, 0, 0, 2, 1);  // toward higher positions: reads first
    EXPECT_EQ(elems<float>(f), (std::vector<float>{1, 3, 6}));
    for (tensor_t* t : {d, s, f}) tensor_free(t);
}

// Reflect-101 index rule: -1 -> 1, n -> n - 2.
uint32_t reflect(int64_t i, int64_t n) {
    // One reflection suffices only for i from -(n - 1) to 2n - 2; beyond that the mirrored index
    // is itself outside. For n = 4, -2 gives 2 and 5 gives 1.
    if (i < 0) return uint32_t(-i);
    if (i >= n) return uint32_t(2 * n - 2 - i);
    return uint32_t(i);
}

TEST_F(RegionTest, PadBorderMatchesReflect101) {
    // A dirty arena: the padding's data are not zeroed, so every element it
    // failed to write would show the pattern.
    std::memset(arena(), 0xA5, default_arena);
    // Margins stay below the matching dimension, the most a single reflection can serve. The 7x6
    // case goes to that limit with 5 rows at the bottom, and the single-row and single-column
    // cases have no margin along the side of length 1.
    const struct {
        uint32_t cols, rows, left, top, right, bottom;
    } cases[] = {{4, 1, 2, 0, 1, 0},    {5, 4, 1, 1, 1, 1},   {7, 6, 3, 2, 1, 5}, {2, 2, 1, 1, 1, 1},
                 {128, 80, 4, 4, 4, 4}, {80, 64, 7, 7, 7, 7}, {1, 5, 0, 2, 0, 2}};
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        tensor_t* src = plane<float>(ELEM_FLOAT, c.cols, c.rows);
        float* s = static_cast<float*>(src->data);
        for (uint32_t i = 0; i < src->num; ++i) s[i] = float(rng() % 1000);
        tensor_t* out = tensor_pad_border(src, c.left, c.top, c.right, c.bottom);
        ASSERT_NE(out, nullptr);
        // The source has two dimensions, but the padded result has three, the last of them 1.
        ASSERT_EQ(out->dims, 3u);
        const uint32_t W = c.cols + c.left + c.right, H = c.rows + c.top + c.bottom;
        ASSERT_EQ(out->shape[0], W);
        ASSERT_EQ(out->shape[1], H);
        EXPECT_EQ(out->shape[2], 1u);
        const float* o = static_cast<const float*>(out->data);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                // x is widened to a signed 64-bit value first; in uint32_t, x - left would wrap
                // for the left margin instead of going negative.
                const uint32_t sx = reflect(int64_t{x} - c.left, c.cols),
                               sy = reflect(int64_t{y} - c.top, c.rows);
                ASSERT_EQ(o[y * W + x], s[sy * c.cols + sx])
                    << c.cols << "x" << c.rows << " at " << x << "," << y;
            }
        tensor_free(out);
        tensor_free(src);
    }
    // Other element widths, odd widths, one row and one column.
    const auto check = [&](auto zero, int32_t type, uint32_t cols, uint32_t rows, uint32_t l, uint32_t t,
                           uint32_t r, uint32_t b) {
        using T = decltype(zero);
        // The first argument only supplies the element type T; its value is not used.
        tensor_t* src = plane<T>(type, cols, rows);
        T* s = static_cast<T*>(src->data);
        // Values under 250 fit a byte, so the cast to uint8_t loses nothing.
        for (uint32_t i = 0; i < src->num; ++i) s[i] = T(rng() % 250);
        tensor_t* out = tensor_pad_border(src, l, t, r, b);
        ASSERT_NE(out, nullptr);
        const uint32_t W = cols + l + r, H = rows + t + b;
        const T* o = static_cast<const T*>(out->data);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                ASSERT_EQ(o[y * W + x],
                          s[reflect(int64_t{y} - t, rows) * cols + reflect(int64_t{x} - l, cols)])
                    << cols << "x" << rows << " at " << x << "," << y;
        tensor_free(out);
        tensor_free(src);
    };
    check(uint8_t{}, ELEM_UCHAR, 13, 7, 3, 2, 5, 1);
    check(uint8_t{}, ELEM_UCHAR, 9, 1, 4, 0, 4, 0);
    check(uint16_t{}, ELEM_USHORT, 33, 3, 2, 1, 2, 1);
    check(uint16_t{}, ELEM_USHORT, 1, 9, 0, 3, 0, 3);
    check(double{}, ELEM_DOUBLE, 77, 5, 4, 4, 4, 4);
    EXPECT_EQ(gm.count, 1u);
}

TEST_F(RegionTest, FillBorderExampleRow) {
    tensor_t* t = plane<int16_t>(ELEM_SHORT, 7, 1, {0, 0, 10, 20, 30, 40, 0});
    // The margins are left, top, right and bottom, and the interior is 10, 20, 30, 40 in columns 2
    // to 5. Column 1 mirrors column 3 (20), column 0 mirrors column 4 (30), and column 6 mirrors
    // column 4 (30).
    fill_border(t, 2, 0, 1, 0);
    EXPECT_EQ(elems<int16_t>(t), (std::vector<int16_t>{30, 20, 10, 20, 30, 40, 30}));
    tensor_free(t);
}

TEST_F(RegionTest, MarginsWhoseMirrorLeavesTheTensorAreRefused) {
    tensor_t* t = plane<uint8_t>(ELEM_UCHAR, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const std::vector<uint8_t> before = elems<uint8_t>(t);
    fill_border(t, 2, 0, 0, 0);  // would read column 4
    fill_border(t, 0, 0, 0, 2);  // would read row -1
    EXPECT_EQ(elems<uint8_t>(t), before);
    // A margin must be smaller than the dimension it extends: 4 columns allow at most 3 and 3 rows
    // at most 2, the sizes that the accepted call below uses.
    EXPECT_EQ(tensor_pad_border(t, 4, 0, 0, 0), nullptr);
    EXPECT_EQ(tensor_pad_border(t, 0, 0, 0, 3), nullptr);
    tensor_t* ok = tensor_pad_border(t, 3, 2, 3, 2);
    EXPECT_NE(ok, nullptr);
    tensor_free(ok);
    tensor_free(t);
    EXPECT_EQ(gm.count, 1u);
}

TEST_F(RegionTest, PadCropAndTheirFailure) {
    tensor_t* src = plane<uint16_t>(ELEM_USHORT, 2, 2, {1, 2, 3, 4});
    // Plain padding fills with zeros: one column on the left and one row at the bottom.
    tensor_t* p = tensor_pad(src, 1, 0, 0, 1);
    EXPECT_EQ(p->shape[0], 3u);
    EXPECT_EQ(p->shape[1], 3u);
    EXPECT_EQ(elems<uint16_t>(p), (std::vector<uint16_t>{0, 1, 2, 0, 3, 4, 0, 0, 0}));
    // Zero margins still give a new three-dimensional tensor, which has to be freed separately
    // from src.
    tensor_t* same = tensor_pad(src, 0, 0, 0, 0);
    EXPECT_EQ(same->dims, 3u);
    EXPECT_EQ(elems<uint16_t>(same), elems<uint16_t>(src));
    tensor_t* c = tensor_crop(p, 1, 1, 2, 1);
    EXPECT_EQ(c->shape[0], 2u);
    EXPECT_EQ(c->shape[1], 1u);
    EXPECT_EQ(elems<uint16_t>(c), (std::vector<uint16_t>{3, 4}));
    // Columns 2 and 3 are asked for, but p has only 3 columns.
    EXPECT_EQ(tensor_crop(p, 2, 0, 2, 1), nullptr);
    for (tensor_t* t : {src, p, same, c}) tensor_free(t);

    // 96 bytes hold the 2x2 source but not the padded 4x4 result. The failed call must return null
    // and leave the arena's count and used bytes as they were.
    reset_arena(96);
    tensor_t* small = plane<uint8_t>(ELEM_UCHAR, 2, 2);
    ASSERT_NE(small, nullptr);
    const uint32_t count = gm.count, used = gm.used;
    EXPECT_EQ(tensor_pad_border(small, 1, 1, 1, 1), nullptr);
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
}

TEST_F(RegionTest, TransposeAndInPlace) {
    tensor_t* t = tensor_create(ELEM_FLOAT, 3, 3u, 2u, 1u);
    const float v[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(t->data, v, sizeof v);
    tensor_t* d = plane<float>(ELEM_FLOAT, 2, 3);
    // The destination must already have the swapped shape, here 2 columns by 3 rows.
    tensor_transpose(d, t);
    EXPECT_EQ(elems<float>(d), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // The in-place form rewrites the shape too and drops the trailing dimension of 1.
    tensor_transpose_in_place(t);
    EXPECT_EQ(t->dims, 2u);
    EXPECT_EQ(t->shape[0], 2u);
    EXPECT_EQ(t->shape[1], 3u);
    EXPECT_EQ(elems<float>(t), elems<float>(d));
    tensor_t* wide = plane<double>(ELEM_DOUBLE, 3, 1, {7, 8, 9});
    // For a single row the element order stays the same and only the shape changes.
    tensor_transpose_in_place(wide);
    EXPECT_EQ(wide->shape[0], 1u);
    EXPECT_EQ(wide->shape[1], 3u);
    EXPECT_EQ(elems<double>(wide), (std::vector<double>{7, 8, 9}));
    for (tensor_t* x : {t, d, wide}) tensor_free(x);
    EXPECT_EQ(gm.count, 1u);
}

TEST_F(RegionTest, ClearBorderAndShift) {
    tensor_t* t = plane<int32_t>(ELEM_INT, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Margins are left, top, right and bottom; with a top margin of 0 the first row loses just its
    // two outer columns.
    tensor_clear_border(t, 1, 0, 1, 1);
    EXPECT_EQ(elems<int32_t>(t), (std::vector<int32_t>{0, 2, 3, 0, 0, 6, 7, 0, 0, 0, 0, 0}));
    tensor_clear_border(t, 9, 9, 9, 9);  // wider than the plane: all of it
    EXPECT_EQ(elems<int32_t>(t), std::vector<int32_t>(12, 0));
    tensor_t* s = plane<uint8_t>(ELEM_UCHAR, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    tensor_shift(s, 0, 0);
    EXPECT_EQ(elems<uint8_t>(s), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The contents move one column right and one row down; vacated places become 0, and what
    // crosses the edge is lost and does not wrap around.
    tensor_shift(s, 1, 1);
    EXPECT_EQ(elems<uint8_t>(s), (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 0, 4, 5}));
    // A shift by the full width leaves nothing of the old contents.
    tensor_shift(s, 3, 0);
    EXPECT_EQ(elems<uint8_t>(s), std::vector<uint8_t>(9, 0));
    tensor_free(s);
    tensor_free(t);
}

}  // namespace

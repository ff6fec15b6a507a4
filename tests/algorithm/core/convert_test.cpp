// Element type conversion: the value rules of the kernel table (unsigned
// reads of 8/16-bit sources, truncation toward zero with its out-of-range
// value, the double-to-32-bit range), in-place versus new-buffer conversion,
// and the unchanged tensor when the new buffer cannot be had.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algorithm/core/convert.h"
#include "algorithm/core/simd.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

// Adds nothing to the fixture; it gives the plain conversion tests a suite name of their own.
class ConvertTest : public CoreTest {};

// Writes v as an element of t's type.
void put(tensor_t* t, uint32_t i, double v) {
    // Steps by the tensor's own elem_size and writes through memcpy, so no typed pointer is formed
    // into the raw buffer. For the integer types v must fit once truncated, since an out-of-range
    // double-to-integer cast is undefined; NaN and huge values belong only in float and double
    // sources.
    uint8_t* p = static_cast<uint8_t*>(t->data) + size_t{i} * t->elem_size;
    switch (t->type) {
        case ELEM_CHAR: {
            int8_t x = int8_t(v);
            std::memcpy(p, &x, 1);
            break;
        }
        case ELEM_UCHAR: {
            uint8_t x = uint8_t(v);
            std::memcpy(p, &x, 1);
            break;
        }
        case ELEM_SHORT: {
            int16_t x = int16_t(v);
            std::memcpy(p, &x, 2);
            break;
        }
        case ELEM_USHORT: {
            uint16_t x = uint16_t(v);
            std::memcpy(p, &x, 2);
            break;
        }
        case ELEM_INT:
        // The LONGLONG types are four bytes wide here, so they share the 32-bit branches; writing
        // eight bytes would run into the next element.
        case ELEM_LONGLONG: {
            int32_t x = int32_t(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case ELEM_UINT:
        case ELEM_ULONGLONG: {
            uint32_t x = uint32_t(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case ELEM_FLOAT: {
            float x = float(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case ELEM_DOUBLE:
            std::memcpy(p, &v, 8);
            break;
    }
}

// The raw bits of element i.
uint64_t bits(const tensor_t* t, uint32_t i) {
    // Starting from zero leaves the upper bytes clear for narrow elements, so a char of -3 reads
    // as 0xFD and not as a sign-extended value. Copying into the low bytes relies on a
    // little-endian machine.
    uint64_t out = 0;
    std::memcpy(&out, static_cast<const uint8_t*>(t->data) + size_t{i} * t->elem_size, t->elem_size);
    return out;
}

// Zero-extended to 64 bits, to compare directly with what bits() returns for a four-byte element.
uint64_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
uint64_t double_bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// One conversion with its exact outcome. want needs one entry for each of values, because the
// check runs over want and would pass over a missing entry. Comparing bit patterns lets one table
// cover integer, float and double targets.
struct convert_case_t {
    const char* name;
    int32_t from;
    std::vector<double> values;
    int32_t to;
    std::vector<uint64_t> want;  // bit patterns in the new type
};

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// Narrow targets go through a signed 32-bit integer and keep the low bits: 70000.0 is 0x11170, so
// uchar gets 0x70 = 112. A value outside that range, or NaN, becomes 0x80000000, whose low bits
// are 0; hence 3.0e9 to ushort gives 0. Float to uint keeps the signed limit, while double to a
// 32-bit type also takes values up to 4294967295. A char of -1 reads as 255, but an int of -1
// stays -1.
const convert_case_t convert_cases[] = {
    {"ushort_to_uchar_low_bits", ELEM_USHORT, {4095, 4096}, ELEM_UCHAR, {255, 0}},
    {"float_to_uchar_truncates", ELEM_FLOAT, {200.7, -3.5, 70000.0}, ELEM_UCHAR, {200, 253, 112}},
    {"float_to_char_truncates", ELEM_FLOAT, {-3.5, 127.9}, ELEM_CHAR, {0xFD, 127}},
    {"char_reads_unsigned", ELEM_CHAR, {-1, -1}, ELEM_SHORT, {255, 255}},
    {"char_to_int", ELEM_CHAR, {-1}, ELEM_INT, {255}},
    {"char_to_float", ELEM_CHAR, {-1}, ELEM_FLOAT, {float_bits(255.0f)}},
    {"uchar_to_double", ELEM_UCHAR, {200}, ELEM_DOUBLE, {double_bits(200.0)}},
    {"short_reads_unsigned", ELEM_SHORT, {-1}, ELEM_INT, {65535}},
    {"short_to_longlong", ELEM_SHORT, {-2}, ELEM_LONGLONG, {65534}},
    {"int_to_ushort_low_bits", ELEM_INT, {0x12345}, ELEM_USHORT, {0x2345}},
    {"int_to_char_low_bits", ELEM_INT, {300}, ELEM_CHAR, {44}},
    {"int_reads_signed", ELEM_INT, {-1}, ELEM_FLOAT, {float_bits(-1.0f)}},
    {"int_to_float_rounds", ELEM_INT, {16777217}, ELEM_FLOAT, {float_bits(16777216.0f)}},
    {"int_to_longlong_bits", ELEM_INT, {-1}, ELEM_LONGLONG, {0xFFFFFFFFu}},
    {"longlong_reads_unsigned", ELEM_LONGLONG, {-1}, ELEM_DOUBLE, {double_bits(4294967295.0)}},
    {"longlong_to_float", ELEM_LONGLONG, {-1}, ELEM_FLOAT, {float_bits(4294967296.0f)}},
    {"longlong_to_int_bits", ELEM_ULONGLONG, {4294967295.0}, ELEM_INT, {0xFFFFFFFFu}},
    {"float_to_int_truncates", ELEM_FLOAT, {2.9, -2.9}, ELEM_INT, {2, 0xFFFFFFFEu}},
    {"float_to_int_out_of_range",
     ELEM_FLOAT,
     {3.0e9, -3.0e9, nan_value},
     ELEM_INT,
     {0x80000000u, 0x80000000u, 0x80000000u}},
    {"float_to_uint_signed_only", ELEM_FLOAT, {4294967296.0, 3.0e9}, ELEM_UINT, {0x80000000u, 0x80000000u}},
    {"float_nan_to_uchar", ELEM_FLOAT, {nan_value, 1e20}, ELEM_UCHAR, {0, 0}},
    {"float_to_double_exact", ELEM_FLOAT, {0.1}, ELEM_DOUBLE, {double_bits(double(0.1f))}},
    {"double_to_uint_full_range",
     ELEM_DOUBLE,
     {4294967295.0, 3.0e9, -5.7},
     ELEM_UINT,
     {0xFFFFFFFFu, 3000000000u, 0xFFFFFFFBu}},
    {"double_to_int_out_of_range",
     ELEM_DOUBLE,
     {4294967296.0, -2147483649.0, nan_value},
     ELEM_INT,
     {0x80000000u, 0x80000000u, 0x80000000u}},
    {"double_to_longlong", ELEM_DOUBLE, {3.0e9}, ELEM_LONGLONG, {3000000000u}},
    {"double_to_ushort_truncates", ELEM_DOUBLE, {65537.9, 3.0e9}, ELEM_USHORT, {1, 0}},
    {"double_to_float_nearest", ELEM_DOUBLE, {0.1}, ELEM_FLOAT, {float_bits(0.1f)}},
};

class ConvertValueTest : public CoreTest, public ::testing::WithParamInterface<convert_case_t> {};

TEST_P(ConvertValueTest, FollowsTheRule) {
    const convert_case_t& c = GetParam();
    tensor_t* t = tensor_create(c.from, 1, uint32_t(c.values.size()));
    for (uint32_t i = 0; i < c.values.size(); ++i) put(t, i, c.values[i]);
    tensor_convert(t, c.to);
    // Type and size are asserted first because bits() uses elem_size to locate and copy each
    // element; after a failed conversion the values below would be read at the wrong width.
    ASSERT_EQ(t->type, c.to);
    ASSERT_EQ(t->elem_size, element_size_table[c.to]);
    for (uint32_t i = 0; i < c.want.size(); ++i)
        EXPECT_EQ(bits(t, i), c.want[i]) << c.name << " [" << i << "]";
    tensor_free(t);
}

INSTANTIATE_TEST_SUITE_P(Rules, ConvertValueTest, ::testing::ValuesIn(convert_cases),
                         [](const ::testing::TestParamInfo<convert_case_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique within the suite, so every name in the
                             // table has to follow that.
                             return info.param.name;
                         });

// Every pair of types: sizes follow the new type, equal sizes convert in
// place, different sizes swap the buffer without leaking the old one, and a
// small whole value survives any pair.
TEST_F(ConvertTest, EveryPairKeepsSizesAndBuffers) {
    for (int32_t from = 0; from < ELEMENT_KERNEL_SLOTS; ++from)
        for (int32_t to = 0; to < ELEMENT_KERNEL_SLOTS; ++to) {
            tensor_t* t = tensor_create(from, 2, 3u, 2u);
            // The values are 7, 17, up to 57. All fit a signed char, so neither unsigned reads nor
            // low-bit truncation can change them in any pair.
            for (uint32_t i = 0; i < 6; ++i) put(t, i, 10.0 * i + 7);
            // The baseline is taken with the tensor alive. A buffer swap must leave the number of
            // blocks as it was, but the bytes used are compared only for equal sizes, since
            // another element size needs another amount.
            const uint32_t count = gm.count, used = gm.used;
            void* data = t->data;
            tensor_convert(t, to);
            EXPECT_EQ(t->type, to);
            EXPECT_EQ(t->num, 6u);
            EXPECT_EQ(t->volume, 6u * element_size_table[to]);
            EXPECT_EQ(gm.count, count);
            if (element_size_table[from] == element_size_table[to]) {
                EXPECT_EQ(t->data, data) << from << " -> " << to;
                EXPECT_EQ(gm.used, used);
            }
            // Going on to double lets one read check every target type. The last element, at byte
            // offset 5 * 8, must still be 57.
            tensor_convert(t, ELEM_DOUBLE);
            double v;
            std::memcpy(&v, static_cast<uint8_t*>(t->data) + 5 * 8, 8);
            EXPECT_EQ(v, 57.0) << from << " -> " << to;
            tensor_free(t);
        }
    EXPECT_EQ(gm.count, 1u);
}

// The image conversions run in SSE2 blocks of 16 (AVX2 blocks of 32 where
// the processor has it) after an aligning start: long and odd counts at the
// four 8-byte offsets of a 32-byte boundary in the arena, values out of range,
// NaN and fractions, against the rule element by element, on both vector
// paths.
TEST_F(ConvertTest, ImageConversionsMatchTheRuleAtEveryLengthAndAlignment) {
    const float specials[] = {
        200.7f,        -3.5f,          70000.0f, std::numeric_limits<float>::quiet_NaN(),
        3.0e9f,        -3.0e9f,        255.99f,  -0.5f,
        2147483648.0f, -2147483648.0f, 65791.0f, 1.0e-3f};
    // NaN fails both comparisons, so the negated range test catches it along with values that are
    // too large or too small. In range, the cast truncates toward zero and the low byte is kept:
    // -3.5 becomes -3, which is 0xFFFFFFFD, giving 253.
    const auto rule = [](float v) -> uint8_t {
        if (!(v >= -2147483648.0f && v < 2147483648.0f)) return 0;  // INT32_MIN: low bits 0
        return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFFu);
    };
    // The switch is global, so its value is saved here and put back after the loops for the tests
    // that run later.
    const bool allowed = algo_avx2_allowed;
    for (bool avx2 : {true, false}) {
        algo_avx2_allowed = avx2;
        for (uint32_t shift : {0u, 1u, 2u, 3u})
            for (uint32_t n : {1u, 15u, 16u, 17u, 31u, 33u, 35u, 80u * 64u + 3u, 10243u}) {
                void* pad =
                    shift ? algo_malloc(8 * shift) : nullptr;  // moves the next block by 8 shift bytes
                tensor_t* f = tensor_create(ELEM_FLOAT, 1, n);
                float* fv = static_cast<float*>(f->data);
                // Every third element is a special value, and the twelve of them repeat after 36
                // elements. As 36 is not a multiple of 16 or 32, they move to other lanes from
                // block to block. The rest run from -300.5 to 698.5, on both sides of the uchar
                // range.
                for (uint32_t i = 0; i < n; ++i)
                    fv[i] = i % 3 == 0 ? specials[i / 3 % 12] : float(i * 37u % 1000u) - 300.5f;
                // The input is copied out because the conversion replaces the four-byte buffer
                // with a one-byte one; fv must not be used after it.
                std::vector<float> in(fv, fv + n);
                tensor_convert(f, ELEM_UCHAR);
                const uint8_t* u = static_cast<const uint8_t*>(f->data);
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(u[i], rule(in[i])) << n << " [" << i << "] " << in[i];
                // Copied for the same reason: converting back to float swaps the buffer again and
                // leaves u stale.
                std::vector<uint8_t> bytes(u, u + n);
                tensor_convert(f, ELEM_FLOAT);
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(static_cast<float*>(f->data)[i], float(bytes[i])) << n << " " << i;
                tensor_free(f);

                tensor_t* w = tensor_create(ELEM_USHORT, 1, n);
                uint16_t* wv = static_cast<uint16_t*>(w->data);
                // Mostly fills the high byte too, so that keeping the low byte differs from
                // clamping: i = 1 gives 40510 = 0x9E3E, which must become 0x3E = 62 and not 255.
                for (uint32_t i = 0; i < n; ++i) wv[i] = static_cast<uint16_t>(i * 40503u + 7u);
                tensor_convert(w, ELEM_UCHAR);
                for (uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(static_cast<uint8_t*>(w->data)[i],
                              static_cast<uint8_t>((i * 40503u + 7u) & 0xFFu))
                        << n << " [" << i << "]";
                tensor_free(w);
                // Released only after both tensors, so that the shift applies to the float and the
                // ushort runs alike. pad is null when shift is 0.
                algo_free(pad);
            }
    }
    algo_avx2_allowed = allowed;
    EXPECT_EQ(gm.count, 1u);
}

TEST_F(ConvertTest, SameCategoryOnlyRelabels) {
    // Int and uint have the same width, so the buffer and the bits of -1 must stay and only the
    // type changes. The second call converts to the type the tensor already has and must do
    // nothing.
    tensor_t* t = tensor_create(ELEM_INT, 1, 1u);
    put(t, 0, -1);
    void* data = t->data;
    tensor_convert(t, ELEM_UINT);
    EXPECT_EQ(t->type, ELEM_UINT);
    EXPECT_EQ(t->data, data);
    EXPECT_EQ(bits(t, 0), 0xFFFFFFFFu);
    tensor_convert(t, ELEM_UINT);
    EXPECT_EQ(bits(t, 0), 0xFFFFFFFFu);
    tensor_free(t);
}

TEST_F(ConvertTest, FullArenaLeavesTensorUnchanged) {
    // The 64 uchar elements fit in 256 bytes, but as floats their data alone would need all 256
    // while the old buffer is still held, so the new allocation has to fail.
    reset_arena(256);
    tensor_t* t = tensor_create(ELEM_UCHAR, 2, 8u, 8u);
    ASSERT_NE(t, nullptr);
    put(t, 3, 99);
    void* data = t->data;
    // Clears earlier lines so that the last one captured comes from the conversion.
    captured_log().clear();
    tensor_convert(t, ELEM_FLOAT);
    EXPECT_EQ(log_texts().back(), "-E-: memory alloc fail [memory == NULL]!!");
    EXPECT_EQ(t->type, ELEM_UCHAR);
    EXPECT_EQ(t->data, data);
    EXPECT_EQ(t->elem_size, 1u);
    EXPECT_EQ(t->volume, 64u);
    EXPECT_EQ(bits(t, 3), 99u);
    tensor_free(t);
}

TEST_F(ConvertTest, ViewKeepsCallerData) {
    // The pixels live on the stack, outside the arena. Conversion must point the view at a new
    // buffer and leave this one unreleased and unwritten.
    uint8_t pixels[4] = {1, 2, 3, 250};
    tensor_t* v = tensor_wrap(pixels, ELEM_UCHAR, 1, 4u);
    tensor_convert(v, ELEM_FLOAT);
    EXPECT_TRUE(captured_log().empty());  // the caller's buffer is not handed to the arena
    EXPECT_EQ(static_cast<float*>(v->data)[3], 250.0f);
    EXPECT_EQ(pixels[3], 250);
    tensor_free(v);
    // A count of 1 is the level of an arena with no tensors, so both the view and the float buffer
    // it came to own are gone.
    EXPECT_EQ(gm.count, 1u);
}

}  // namespace

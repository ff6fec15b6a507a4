// Debug output: the header block, nested brackets per type with the row
// formats, dimensions outside 1..6, and the difference listing of compare.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "algorithm/core/tensor_debug.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

// Captures what the tensor printing and comparing functions write to stdout and checks it against
// literal text. The tests build small tensors, mostly with filled, run one call inside printed and
// compare the returned string, so spaces, tabs and newlines are part of the contract. Where the
// wording depends on the platform, only a prefix or a fragment is checked.
class DebugTest : public CoreTest {};

// The flush moves text still held in the stdio buffer into the capture before it is read.
// GoogleTest allows one stdout capture at a time, so f must not call printed itself.
std::string printed(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// T must have the size of an element of type, and values may not hold more than c * r entries,
// because the copy goes by the size of the list alone. The first extent is the row length: six
// values with c = 3 and r = 2 print as two rows of three. The caller frees the result.
template <typename T>
tensor_t* filled(int32_t type, std::initializer_list<T> values, uint32_t c, uint32_t r) {
    tensor_t* t = tensor_create(type, 2, c, r);
    std::memcpy(t->data, std::data(values), values.size() * sizeof(T));
    return t;
}

TEST_F(DebugTest, HeaderBlock) {
    tensor_t* t = tensor_create(ELEM_UCHAR, 2, 3u, 2u);
    EXPECT_EQ(printed([&] { tensor_print(t); }),
              "{\n\tType: unsigned char;\n\tDimension: 2;\n\tShape: [3,2];\n\tNum: 6;\n\tVolume: 6;\n}\n");
    tensor_free(t);
    tensor_t* s = tensor_create(ELEM_PTR, 0);
    // With no extents the element count is the empty product, 1, so the volume is one pointer;
    // sizeof keeps the text right for 32-bit and 64-bit builds.
    EXPECT_EQ(printed([&] { tensor_print(s); }),
              "{\n\tType: void*;\n\tDimension: 0;\n\tShape: [\tNum: 1;\n\tVolume: " +
                  std::to_string(sizeof(void*)) + ";\n}\n");
    tensor_free(s);
}

TEST_F(DebugTest, ElementsPerType) {
    // The 32-bit unsigned types are listed in their signed reading, so 4294967295 appears as -1,
    // while the 8-bit and 16-bit unsigned types keep 255 and 65535.
    const struct {
        const char* name;
        tensor_t* t;
        const char* want;
    } cases[] = {
        {"int", filled<int32_t>(ELEM_INT, {1, 2, 3, 4, 5, 6}, 3, 2), "[[1  2  3]\n[4  5  6]\n]\n"},
        {"char", filled<int8_t>(ELEM_CHAR, {-1, 2}, 2, 1), "[[-1  2]\n]\n"},
        {"uchar", filled<uint8_t>(ELEM_UCHAR, {255, 2}, 2, 1), "[[255  2]\n]\n"},
        {"short", filled<int16_t>(ELEM_SHORT, {-300, 7}, 1, 2), "[[-300]\n[7]\n]\n"},
        {"ushort", filled<uint16_t>(ELEM_USHORT, {65535}, 1, 1), "[[65535]\n]\n"},
        {"uint", filled<uint32_t>(ELEM_UINT, {4294967295u, 1}, 2, 1), "[[-1  1]\n]\n"},
        {"float", filled<float>(ELEM_FLOAT, {1.5f, -2.0f}, 2, 1), "[[1.500000  -2.000000]\n]\n"},
        {"longlong", filled<int32_t>(ELEM_LONGLONG, {-7, 8}, 2, 1), "[[-7  8]\n]\n"},
        {"ulonglong", filled<uint32_t>(ELEM_ULONGLONG, {4294967295u}, 1, 1), "[[-1]\n]\n"},
        {"double", filled<double>(ELEM_DOUBLE, {0.25}, 1, 1), "[[0.250000]\n]\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printed([&] { tensor_print_data(c.t); }), c.want) << c.name;
        tensor_free(c.t);
    }
}

TEST_F(DebugTest, DimensionsAndEmptyRows) {
    tensor_t* row = tensor_create(ELEM_INT, 1, 3u);
    // The other two elements rely on the zero fill of tensor_create.
    static_cast<int32_t*>(row->data)[2] = 3;
    EXPECT_EQ(printed([&] { tensor_print_data(row); }), "[0  0  3]\n\n");
    tensor_t* cube = tensor_create(ELEM_UCHAR, 3, 1u, 2u, 2u);
    EXPECT_EQ(printed([&] { tensor_print_data(cube); }), "[[[0]\n[0]\n][[0]\n[0]\n]]\n");
    tensor_t* empty_rows = tensor_create(ELEM_UCHAR, 2, 0u, 2u);
    EXPECT_EQ(printed([&] { tensor_print_data(empty_rows); }), "[[[]\n");
    tensor_t* seven = tensor_create(ELEM_UCHAR, 7, 1u, 1u, 1u, 1u, 1u, 1u, 1u);
    tensor_t* none = tensor_create(ELEM_UCHAR, 0);
    // Ranks 7 and 0 get no brackets at all, just the newline.
    EXPECT_EQ(printed([&] { tensor_print_data(seven); }), "\n");
    EXPECT_EQ(printed([&] { tensor_print_data(none); }), "\n");
    for (tensor_t* t : {row, cube, empty_rows, seven, none}) tensor_free(t);
}

TEST_F(DebugTest, CompareListsDifferences) {
    tensor_t* a = filled<int8_t>(ELEM_CHAR, {5, -3}, 2, 1);
    tensor_t* b = filled<int8_t>(ELEM_CHAR, {2, 1}, 2, 1);
    // The listed differences keep their sign, 5 - 2 = 3 and -3 - 1 = -4, but the sum adds
    // magnitudes: 3 + 4 = 7, and 7 / 2 = 3.5.
    EXPECT_EQ(
        printed([&] { tensor_compare(a, b); }),
        "[0] 5 not equ 2 (3.000000)\n[1] -3 not equ 1 (-4.000000)\nget_sum: 7.000000\nMean: 3.500000\n");
    EXPECT_EQ(printed([&] { tensor_compare(a, a); }), "get_sum: 0.000000\nMean: 0.000000\n");
    tensor_t* u1 = filled<uint32_t>(ELEM_UINT, {1}, 1, 1);
    tensor_t* u2 = filled<uint32_t>(ELEM_UINT, {2}, 1, 1);
    // 1 - 2 wraps to 4294967295, which as a float rounds to 4294967296.
    EXPECT_EQ(printed([&] { tensor_compare(u1, u2); }),
              "[0] 1 not equ 2 (4294967296.000000)\nget_sum: 4294967296.000000\nMean: 4294967296.000000\n");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    tensor_t* f = filled<float>(ELEM_FLOAT, {nan, 1.0f}, 2, 1);
    const std::string out = printed([&] { tensor_compare(f, f); });
    EXPECT_EQ(out.rfind("[0] ", 0), 0u) << out;  // NaN never equals itself
    EXPECT_EQ(out.find("[1]"), std::string::npos);
    tensor_t* i1 = filled<int32_t>(ELEM_INT, {INT32_MIN}, 1, 1);
    tensor_t* i2 = filled<int32_t>(ELEM_INT, {1}, 1, 1);
    // INT32_MIN - 1 becomes 2147483647, which rounds to 2147483648 as a float.
    EXPECT_EQ(printed([&] { tensor_compare(i1, i2); }),  // wraps in 32 bits
              "[0] -2147483648 not equ 1 (2147483648.000000)\n"
              "get_sum: 2147483648.000000\nMean: 2147483648.000000\n");
    tensor_t* e = tensor_create(ELEM_FLOAT, 1, 0u);
    const std::string empty = printed([&] { tensor_compare(e, e); });  // 0 / 0
    EXPECT_EQ(empty.rfind("get_sum: 0.000000\nMean: ", 0), 0u);
    // The C library may print the quotient with or without a minus sign, so only the letters are
    // looked for.
    EXPECT_NE(empty.find("nan"), std::string::npos);
    for (tensor_t* t : {a, b, u1, u2, f, i1, i2, e}) tensor_free(t);
}

}  // namespace

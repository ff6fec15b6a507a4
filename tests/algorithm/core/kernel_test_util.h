// Helpers of the typed-kernel tests: tensors of any element type built from
// and read back as doubles, and an element check that tells NaN, infinities
// and signed zeros apart. Values are stored through a 64-bit integer for the
// integer types, so 200 stored in a "char" holds the bit pattern of -56.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "algorithm/core/tensor.h"

namespace kt {

inline void store(tensor_t* t, uint32_t i, double v) {
    void* d = t->data;
    switch (t->type) {
        case ELEM_CHAR:
            static_cast<int8_t*>(d)[i] = static_cast<int8_t>(static_cast<int64_t>(v));
            break;
        case ELEM_UCHAR:
            static_cast<uint8_t*>(d)[i] = static_cast<uint8_t>(static_cast<int64_t>(v));
            break;
        case ELEM_SHORT:
            static_cast<int16_t*>(d)[i] = static_cast<int16_t>(static_cast<int64_t>(v));
            break;
        case ELEM_USHORT:
            static_cast<uint16_t*>(d)[i] = static_cast<uint16_t>(static_cast<int64_t>(v));
            break;
        case ELEM_INT:
        case ELEM_LONGLONG:
            static_cast<int32_t*>(d)[i] = static_cast<int32_t>(static_cast<int64_t>(v));
            break;
        case ELEM_UINT:
        case ELEM_ULONGLONG:
            static_cast<uint32_t*>(d)[i] = static_cast<uint32_t>(static_cast<int64_t>(v));
            break;
        case ELEM_FLOAT:
            static_cast<float*>(d)[i] = static_cast<float>(v);
            break;
        case ELEM_DOUBLE:
            static_cast<double*>(d)[i] = v;
            break;
        default:
            FAIL() << "no element type " << t->type;
    }
}

inline double load(const tensor_t* t, uint32_t i) {
    const void* d = t->data;
    switch (t->type) {
        case ELEM_CHAR:
            return static_cast<const int8_t*>(d)[i];
        case ELEM_UCHAR:
            return static_cast<const uint8_t*>(d)[i];
        case ELEM_SHORT:
            return static_cast<const int16_t*>(d)[i];
        case ELEM_USHORT:
            return static_cast<const uint16_t*>(d)[i];
        case ELEM_INT:
        case ELEM_LONGLONG:
            return static_cast<const int32_t*>(d)[i];
        case ELEM_UINT:
        case ELEM_ULONGLONG:
            return static_cast<const uint32_t*>(d)[i];
        case ELEM_FLOAT:
            return static_cast<const float*>(d)[i];
        case ELEM_DOUBLE:
            return static_cast<const double*>(d)[i];
        default:
            return NAN;
    }
}

// One-dimensional tensor of the given type holding the values.
inline tensor_t* make(int32_t type, const std::vector<double>& values) {
    tensor_t* t = tensor_create(type, 1, static_cast<uint32_t>(values.size()));
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return nullptr;
    for (uint32_t i = 0; i < values.size(); ++i) store(t, i, values[i]);
    return t;
}

// Float plane of w columns and h rows, rows given top to bottom.
inline tensor_t* plane(uint32_t w, uint32_t h, const std::vector<double>& values) {
    tensor_t* t = tensor_create(ELEM_FLOAT, 3, w, h, 1u);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return nullptr;
    EXPECT_EQ(values.size(), static_cast<size_t>(w) * h);
    for (uint32_t i = 0; i < values.size() && i < t->num; ++i) store(t, i, values[i]);
    return t;
}

inline std::vector<double> values(const tensor_t* t) {
    std::vector<double> out;
    for (uint32_t i = 0; i < t->num; ++i) out.push_back(load(t, i));
    return out;
}

// Exact comparison: NaN matches NaN, and zeros must agree in sign.
inline bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

inline void expect_values(const tensor_t* t, const std::vector<double>& expected, const char* what = "") {
    ASSERT_EQ(t->num, expected.size()) << what;
    for (uint32_t i = 0; i < t->num; ++i)
        EXPECT_TRUE(same(load(t, i), expected[i]))
            << what << " element " << i << ": " << load(t, i) << " expected " << expected[i];
}

// Element-by-element check with an absolute tolerance.
inline void expect_near(const tensor_t* t, const std::vector<double>& expected, double tol,
                        const char* what = "") {
    ASSERT_EQ(t->num, expected.size()) << what;
    for (uint32_t i = 0; i < t->num; ++i)
        EXPECT_NEAR(load(t, i), expected[i], tol) << what << " element " << i;
}

}  // namespace kt

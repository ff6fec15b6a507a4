// Fast arctangent, bit counts and matrix product (see fastmath.h).
#include "algorithm/core/fastmath.h"

#include <cmath>

namespace {

// Odd polynomial in t, approximating atan(t) in degrees for t in [0, 1].
float atan_poly(float t) {
    // The coefficients already include the conversion to degrees, so c1 is close to 180 / pi. At t
    // = 1 they add up to about 44.990, within 0.01 of the true 45.
    const float c1 = 57.283623f, c3 = -18.667446f, c5 = 8.9140005f, c7 = -2.5397246f;
    const float s = t * t;
    return (((c7 * s + c5) * s + c3) * s + c1) * t;
}

}  // namespace

const uint8_t bit_count_table[256] = {
    0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5,
    1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
    1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
    2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
    1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
    2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
    2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
    3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7, 4, 5, 5, 6, 5, 6, 6, 7, 5, 6, 6, 7, 6, 7, 7, 8,
};

// Folds the direction into the first octant, evaluates the polynomial there and unfolds by
// symmetry. For y = -1, x = -1 the steps give about 45, then 135, then 225.
float fast_atan2(float y, float x) {
    const float guard = 1.1920929e-7f;  // 2^-23: keeps the divisor non-zero
    const float ax = std::fabs(x), ay = std::fabs(y);
    float a;
    // Dividing the smaller magnitude by the larger keeps the argument within the polynomial's
    // range. The other branch uses atan(t) = 90 - atan(1 / t): y = 2, x = 1 becomes 90 -
    // atan(0.5), about 63.4.
    if (ax >= ay)
        a = atan_poly(ay / (ax + guard));
    else
        a = 90.0f - atan_poly(ax / (ay + guard));
    // The x reflection must come before the y reflection: with both negative, the reverse order
    // would turn 45 into 315 and then -135.
    if (x < 0.0f) a = 180.0f - a;
    if (y < 0.0f) a = 360.0f - a;
    return a;
}

uint32_t popcount_bytes(const uint8_t* bytes, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += bit_count_table[bytes[i]];
    return sum;
}

// XOR leaves a bit set exactly where the inputs differ: 1100 and 1010 give 0110, a distance of 2.
uint32_t hamming_distance(const uint8_t* a, const uint8_t* b, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum += bit_count_table[a[i] ^ b[i]];
    return sum;
}

tensor_t* tensor_matmul(const tensor_t* a, const tensor_t* b) {
    if (a->dims != 2 || b->dims != 2 || a->type != ELEM_FLOAT || b->type != ELEM_FLOAT) return nullptr;
    // shape[0] is the column count, so a of shape (3, 2) times b of shape (4, 3) gives a result of
    // shape (4, 2).
    const uint32_t n = a->shape[0], rows = a->shape[1];
    const uint32_t m = b->shape[1], q = b->shape[0];
    // The product needs a's columns to meet b's rows; any other pairing would
    // read past one of the operands.
    if (n != m) return nullptr;
    // The result has its own storage, so a and b may be the same tensor; the caller owns it.
    tensor_t* r = tensor_create(ELEM_FLOAT, 2, q, rows);
    if (r == nullptr) return nullptr;
    const float* pa = static_cast<const float*>(a->data);
    const float* pb = static_cast<const float*>(b->data);
    float* pr = static_cast<float*>(r->data);
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < q; ++j) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < n; ++k)
                sum = sum + pa[static_cast<size_t>(i) * n + k] * pb[static_cast<size_t>(k) * q + j];
            pr[static_cast<size_t>(i) * q + j] = sum;
        }
    return r;
}

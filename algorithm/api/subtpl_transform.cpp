// Packing, composing and inverting the rigid transforms of sub-templates
// (see subtpl_transform.h). Everything is single precision; a float that
// would leave the range of int32 when truncated is treated as outside.
#include "algorithm/api/subtpl_transform.h"

#include <cmath>
#include <cstring>

#include "algorithm/api/algo_state.h"

namespace {

// Keeps the sign, the exponent and the top 7 mantissa bits of the float, so the value is cut
// toward zero with a relative error below 1/128: 3.14159f is 0x40490FDB, stored as 0x4049 and read
// back as 3.140625.
uint16_t upper_half(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return static_cast<uint16_t>(bits >> 16);
}

float from_upper_half(uint16_t half) {
    const uint32_t bits = uint32_t{half} << 16;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Truncation toward zero of a value that may lie outside int32 (or be NaN):
// such values give `outside`.
int32_t trunc_or(float v, int32_t outside) {
    // Written as a negated range test so that NaN, which fails both comparisons, also takes the
    // outside value; casting such a value directly would be undefined behaviour.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return outside;
    return static_cast<int32_t>(v);
}

}  // namespace

void pack_transform(const float* h, uint8_t* slot) {
    if (h == nullptr || slot == nullptr) return;
    put_u16(slot, upper_half(h[2]));
    put_u16(slot + 2, upper_half(h[5]));
    // Angles lie within +-pi; the 16-bit value keeps the low bits like the
    // stored form always did.
    const int32_t angle = trunc_or(h[9] * 8192.0f, 0);
    // An angle of 0.5 rad is stored as 4096, and pi gives 25735, which still fits a signed 16-bit
    // value.
    put_u16(slot + 4, static_cast<uint16_t>(angle));
}

void unpack_transform(const uint8_t* slot, float* h) {
    if (slot == nullptr || h == nullptr) return;
    const float dx = from_upper_half(get_u16(slot));
    const float dy = from_upper_half(get_u16(slot + 2));
    // The cast to int16_t restores the sign: -0.5 rad is stored as 0xF000 and must read as -4096,
    // not 61440.
    const float a = static_cast<float>(static_cast<int16_t>(get_u16(slot + 4))) / 8192.0f;
    const float c = std::cos(a), s = std::sin(a);
    // The rotation is rebuilt from the angle alone, so whatever the packed matrix held besides a
    // pure rotation and shift does not survive a round trip.
    const float out[H_MATRIX_FLOATS] = {c, -s, dx, s, c, dy, 0.0f, 0.0f, 1.0f, a};
    std::memcpy(h, out, sizeof out);
}

void compose_transform(float* out, const float* a, const float* b) {
    if (out == nullptr || a == nullptr || b == nullptr) return;
    float m[H_MATRIX_FLOATS];
    // A point passes through a first and then b. The product is built in m because out may be the
    // same array as a or b.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = b[3 * i] * a[j] + b[3 * i + 1] * a[3 + j] + b[3 * i + 2] * a[6 + j];
    // pack_transform takes the rotation from this element, so a composed matrix packed as it
    // stands would lose its rotation.
    m[9] = 0.0f;
    std::memcpy(out, m, sizeof m);
}

void invert_transform(float* out, const float* in) {
    if (out == nullptr || in == nullptr) return;
    const float a = in[0], b = in[1], tx = in[2], c = in[3], d = in[4], ty = in[5];
    // Holds only for a rotation plus shift, where the inverse rotation is the transpose. For a
    // quarter turn with shift (5, 2), that is a=0, b=-1, c=1, d=0, the new shift is (-2, 5), which
    // takes (5, 2) back to (0, 0).
    const float m[H_MATRIX_FLOATS] = {a,     -b,    b * ty - tx * d, -c,    d, tx * c - ty * a,
                                      in[6], in[7], in[8],           -in[9]};
    std::memcpy(out, m, sizeof m);
}

void chain_subtpl_transform(float* out, const jigsaw_t* sample, uint8_t index) {
    if (out == nullptr || sample == nullptr || g_curr_enroll_finger == nullptr || index >= FINGER_MAX_SUBTPL)
        return;
    // On every early return out keeps its former contents, so a caller has to initialise it.
    const jigsaw_t& stored = g_curr_enroll_finger->subtpl[index];
    if (stored.ref_index >= FINGER_MAX_SUBTPL) return;
    float a[H_MATRIX_FLOATS], b[H_MATRIX_FLOATS];
    unpack_transform(stored.transforms[stored.ref_index], a);
    unpack_transform(sample->transforms[index], b);
    compose_transform(out, a, b);
}

void count_overlap_pixels(const float* h, uint32_t* count) {
    if (h == nullptr) return;
    const uint32_t rows = algo_param.height, cols = algo_param.width;
    uint32_t n = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // Truncation goes toward zero, so after adding 0.5 everything above -1 still lands on
            // 0: a coordinate of -1.4 counts as column 0, while -1.5 gives -1 and is dropped.
            // Values beyond int32 also become -1.
            const int32_t tx = trunc_or(h[0] * fx + h[1] * fy + h[2] + 0.5f, -1);
            const int32_t ty = trunc_or(h[3] * fx + h[4] * fy + h[5] + 0.5f, -1);
            if (tx < 0 || ty < 0 || static_cast<uint32_t>(tx) >= cols || static_cast<uint32_t>(ty) >= rows)
                continue;
            // Because a hit on (0, 0) is left out, the identity yields rows x cols - 1.
            if (tx == 0 && ty == 0) continue;
            ++n;
        }
    }
    if (count != nullptr) *count = n;
}

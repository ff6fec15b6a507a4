// Half swaps and channel interleaving over each element width, including the
// exact byte extent a swap touches and the refusal of unusable channel counts.
#include <cstring>
#include <vector>

#include "algorithm/core/interleave.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

// Checks the half swap and the channel reordering on raw element bytes, so that a width handled
// wrongly shows up as a wrong pattern. The swap runs in place on a view over a local buffer, which
// the test reads directly. Interleaving and its inverse return new tensors, which are chained into
// a round trip and then freed. Several tests end by expecting one counted allocation, the level
// left once their own tensors are gone.
class InterleaveTest : public CoreTest {};

TEST_F(InterleaveTest, SwapExchangesHalvesPerWidth) {
    // Patterns sit in the low bytes of a 64-bit value. A one-byte element swaps its nibbles, 0x12
    // to 0x21, and a double swaps its 32-bit halves. The ELEM_ULONGLONG row expects a four-byte
    // element, with 0xAABB and 0xCCDD trading places.
    const struct {
        int32_t type;
        uint64_t before, after;
    } cases[] = {
        {ELEM_UCHAR, 0x12, 0x21},
        {ELEM_CHAR, 0xF0, 0x0F},
        {ELEM_USHORT, 0x1234, 0x3412},
        {ELEM_INT, 0x11223344, 0x33441122},
        {ELEM_FLOAT, 0x3F800000, 0x00003F80},
        {ELEM_ULONGLONG, 0xAABBCCDD, 0xCCDDAABB},
        {ELEM_DOUBLE, 0x0102030405060708ull, 0x0506070801020304ull},
    };
    for (const auto& c : cases) {
        // Three elements in a view over four: the fourth must stay untouched.
        uint64_t storage[4] = {};
        const uint32_t size = element_size_table[c.type];
        uint8_t* bytes = reinterpret_cast<uint8_t*>(storage);
        // Elements are packed at their own width, not one per uint64_t. Copying the first size
        // bytes of the pattern takes its low part, which relies on little-endian order.
        for (int i = 0; i < 4; ++i) std::memcpy(bytes + i * size, &c.before, size);
        tensor_t* t = tensor_wrap(storage, c.type, 1, 3u);
        tensor_swap_bytes(t);
        for (int i = 0; i < 3; ++i) {
            // Cleared first, since the copy fills only size bytes and the comparison covers all
            // eight.
            uint64_t v = 0;
            std::memcpy(&v, bytes + i * size, size);
            EXPECT_EQ(v, c.after) << "type " << c.type;
        }
        uint64_t untouched = 0;
        std::memcpy(&untouched, bytes + 3 * size, size);
        EXPECT_EQ(untouched, c.before) << "type " << c.type;
        // Swapping twice must restore the input.
        tensor_swap_bytes(t);
        uint64_t back = 0;
        std::memcpy(&back, bytes, size);
        EXPECT_EQ(back, c.before);
        tensor_free(t);
    }
}

// T must have the width of the stored element, because num counts elements and the data is read
// through a T pointer.
template <typename T>
std::vector<T> elements(const tensor_t* t) {
    const T* p = static_cast<const T*>(t->data);
    return std::vector<T>(p, p + t->num);
}

// Two positions in three planes, {1, 2}, {3, 4}, {5, 6}, become 1, 3, 5, 2, 4, 6: the first value
// of each plane, then the second. The way back restores the element order but not the shape,
// giving 2 x 3 instead of 2 x 1 x 3.
template <typename T>
void check_round_trip(int32_t type) {
    tensor_t* planes = tensor_create(type, 3, 2u, 1u, 3u);
    const T in[6] = {T(1), T(2), T(3), T(4), T(5), T(6)};
    std::memcpy(planes->data, in, sizeof in);
    tensor_t* mixed = tensor_interleave(planes);
    // A failed assertion leaves only this helper; the calling test goes on with the next type.
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->dims, 1u);
    EXPECT_EQ(elements<T>(mixed), (std::vector<T>{T(1), T(3), T(5), T(2), T(4), T(6)})) << type;
    tensor_t* back = tensor_deinterleave(mixed, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->dims, 2u);
    EXPECT_EQ(back->shape[0], 2u);
    EXPECT_EQ(back->shape[1], 3u);
    EXPECT_EQ(elements<T>(back), std::vector<T>(in, in + 6)) << type;
    for (tensor_t* t : {planes, mixed, back}) tensor_free(t);
}

TEST_F(InterleaveTest, RoundTripPerWidth) {
    check_round_trip<uint8_t>(ELEM_UCHAR);
    check_round_trip<int16_t>(ELEM_SHORT);
    check_round_trip<float>(ELEM_FLOAT);
    // This type is stored in four bytes, hence int32_t.
    check_round_trip<int32_t>(ELEM_LONGLONG);
    check_round_trip<double>(ELEM_DOUBLE);
    // All eight bytes of a double survive, not just a 4-byte part.
    tensor_t* d = tensor_create(ELEM_DOUBLE, 3, 1u, 1u, 2u);
    const uint64_t pattern[2] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    std::memcpy(d->data, pattern, 16);
    // With one position per plane the order cannot change, so the output must equal the input byte
    // for byte.
    tensor_t* m = tensor_interleave(d);
    EXPECT_EQ(std::memcmp(m->data, pattern, 16), 0);
    tensor_free(m);
    tensor_free(d);
    EXPECT_EQ(gm.count, 1u);
}

TEST_F(InterleaveTest, DeinterleaveDropsTheIncompleteTail) {
    tensor_t* t = tensor_create(ELEM_UCHAR, 1, 7u);
    const uint8_t in[7] = {1, 3, 5, 2, 4, 6, 9};
    std::memcpy(t->data, in, 7);
    // Seven elements hold 7 / 3 = 2 whole groups, so six are kept and the trailing 9 is dropped.
    tensor_t* out = tensor_deinterleave(t, 3);
    EXPECT_EQ(out->num, 6u);
    EXPECT_EQ(elements<uint8_t>(out), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    tensor_free(out);
    tensor_free(t);
}

TEST_F(InterleaveTest, UnusableChannelCountsGiveNoTensor) {
    tensor_t* flat = tensor_create(ELEM_UCHAR, 2, 2u, 2u);
    tensor_t* no_channels = tensor_create(ELEM_UCHAR, 3, 2u, 2u, 0u);
    EXPECT_EQ(tensor_interleave(flat), nullptr);
    EXPECT_EQ(tensor_interleave(no_channels), nullptr);
    EXPECT_EQ(tensor_deinterleave(flat, 0), nullptr);
    tensor_free(no_channels);
    tensor_free(flat);
    // The refused calls left nothing allocated.
    EXPECT_EQ(gm.count, 1u);
}

}  // namespace

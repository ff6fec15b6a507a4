// Tensor record and constructors: sizes per element type, views, reshape,
// padding, arrays, refusal of counts beyond 32 bits, every constructor's
// failure forced by sizing the arena (which must come back to where it was),
// and the fast arctangent's fixed points.
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/algorithm/core/core_test_support.h"

namespace {

// Exercises the tensor constructors, reshape, padding and the release functions against a
// resizable arena, and pins exact results of the fast arctangent. An arena with nothing allocated
// has gm.count and gm.used at 1, so many tests end by expecting those values as proof that nothing
// leaked. The parameterized suite goes further: it runs one constructor in ever larger arenas, so
// that its allocations fail in turn, and compares the bookkeeping and the log after each attempt.
class TensorTest : public CoreTest {};

TEST_F(TensorTest, CreateSetsSizesPerElementType) {
    // Indexed by the element type constants, so the order matters. Index 7, named long long, takes
    // 4 bytes here. A type added without an entry would get 0 from the initializer.
    const uint32_t sizes[ELEMENT_TYPE_COUNT] = {1, 1, 2, 2, 4, 4, 4, 4, 4, 8, sizeof(void*)};
    for (int32_t type = 0; type < ELEMENT_TYPE_COUNT; ++type) {
        tensor_t* t = tensor_create(type, 2, 3u, 5u);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->type, type);
        EXPECT_EQ(t->dims, 2u);
        EXPECT_EQ(t->shape[0], 3u);
        EXPECT_EQ(t->shape[1], 5u);
        EXPECT_EQ(t->num, 15u);
        EXPECT_EQ(t->elem_size, sizes[type]) << element_type_names[type];
        EXPECT_EQ(t->volume, 15u * sizes[type]);
        EXPECT_EQ(t->origin, t->data);
        tensor_free(t);
    }
    EXPECT_EQ(gm.count, 1u);
    EXPECT_STREQ(element_type_names[7], "long long");
    EXPECT_STREQ(element_type_names[10], "void*");
}

TEST_F(TensorTest, CreateZeroFillsFromADirtyArena) {
    // Dirties the first 64 KiB, well beyond the 6400 bytes of data, so zeros found below must have
    // been written by tensor_create.
    std::memset(arena(), 0x5A, 1 << 16);
    tensor_t* t = tensor_create(ELEM_FLOAT, 3, 40u, 40u, 1u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->num, 1600u);
    EXPECT_EQ(t->volume, 6400u);
    const float* f = static_cast<const float*>(t->data);
    for (uint32_t i = 0; i < t->num; ++i) ASSERT_EQ(f[i], 0.0f) << i;
    tensor_free(t);
}

TEST_F(TensorTest, ZeroDimsAndZeroExtents) {
    tensor_t* scalar = tensor_create(ELEM_INT, 0);
    ASSERT_NE(scalar, nullptr);
    // No extents means an empty product: one element of 4 bytes.
    EXPECT_EQ(scalar->num, 1u);
    EXPECT_EQ(scalar->volume, 4u);
    tensor_t* empty = tensor_create(ELEM_FLOAT, 2, 0u, 7u);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->num, 0u);
    EXPECT_EQ(empty->volume, 0u);
    // An empty tensor still has a data pointer, so null data cannot be used as a test for
    // emptiness.
    EXPECT_NE(empty->data, nullptr);
    tensor_free(empty);
    tensor_free(scalar);
    EXPECT_EQ(gm.count, 1u);
    EXPECT_TRUE(captured_log().empty());
}

TEST_F(TensorTest, CountsBeyond32BitsAreRefused) {
    // Each case would look harmless after wrapping to 32 bits: 65536 * 65536 and 0x40000000 * 4
    // are both 2^32 and become 0, and 0x20000001 * 8 becomes 8.
    const struct {
        int32_t type;
        uint32_t a, b;
    } cases[] = {{ELEM_UCHAR, 65536u, 65536u}, {ELEM_FLOAT, 0x40000000u, 1u}, {ELEM_DOUBLE, 0x20000001u, 1u}};
    for (const auto& c : cases) {
        EXPECT_EQ(tensor_create(c.type, 2, c.a, c.b), nullptr) << c.a << " x " << c.b;
        // A refused size must leave neither a record nor a shape array behind.
        EXPECT_EQ(gm.count, 1u);
        EXPECT_EQ(gm.used, 1u);
    }
    uint8_t data[4] = {};
    // 4096 cubed is 2^36, which also wraps to 0. A view is refused on its element count, since it
    // has no bytes of its own; the small buffer only supplies a pointer.
    EXPECT_EQ(tensor_wrap(data, ELEM_UCHAR, 3, 4096u, 4096u, 4096u), nullptr);
    EXPECT_EQ(gm.count, 1u);

    tensor_t* t = tensor_create(ELEM_FLOAT, 1, 4u);
    const uint32_t used = gm.used;
    // The first reshape asks for 2^32 elements, the second for 2^30 floats of 4 bytes. Both must
    // leave rank, count, volume and arena use as they were.
    tensor_reshape(t, 2, 0x10000u, 0x10000u);
    tensor_reshape(t, 1, 0x40000000u);  // count fits, bytes do not
    EXPECT_EQ(t->dims, 1u);
    EXPECT_EQ(t->num, 4u);
    EXPECT_EQ(t->volume, 16u);
    EXPECT_EQ(gm.used, used);
    tensor_free(t);
}

TEST_F(TensorTest, ViewLeavesCallerDataAlone) {
    int32_t data[6] = {1, 2, 3, 4, 5, 6};
    tensor_t* v = tensor_wrap(data, ELEM_INT, 2, 3u, 2u);
    ASSERT_NE(v, nullptr);
    // Zero element size and volume mark a view, whose data belong to the caller; num still counts
    // the elements.
    EXPECT_EQ(v->elem_size, 0u);
    EXPECT_EQ(v->volume, 0u);
    EXPECT_EQ(v->num, 6u);
    EXPECT_EQ(v->data, data);
    tensor_free(v);
    EXPECT_EQ(gm.count, 1u);
    EXPECT_EQ(data[5], 6);
    EXPECT_TRUE(captured_log().empty());
}

TEST_F(TensorTest, CopiesOfAViewOwnTheirData) {
    int32_t data[3] = {7, 8, 9};
    tensor_t* v = tensor_wrap(data, ELEM_INT, 1, 3u);
    tensor_t* c = tensor_clone(v);
    ASSERT_NE(c, nullptr);
    // The view stores an element size of 0, so the clone has to derive 4 from the type: 3 * 4 = 12
    // bytes.
    EXPECT_EQ(c->elem_size, 4u);
    EXPECT_EQ(c->volume, 12u);
    EXPECT_NE(c->data, static_cast<void*>(data));
    EXPECT_EQ(static_cast<int32_t*>(c->data)[2], 9);
    tensor_free(c);
    tensor_free(v);
    EXPECT_EQ(gm.count, 1u);
    EXPECT_EQ(gm.used, 1u);
}

TEST_F(TensorTest, CloneIsIndependent) {
    // A dirty arena: the clone's data are not zeroed before the copy, the
    // copy-like's must be.
    std::memset(arena(), 0xA5, default_arena);
    tensor_t* a = tensor_create(ELEM_USHORT, 2, 2u, 2u);
    uint16_t* ad = static_cast<uint16_t*>(a->data);
    for (int i = 0; i < 4; ++i) ad[i] = uint16_t(100 + i);
    tensor_t* b = tensor_clone(a);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->data, a->data);
    // Separate shape arrays matter because a reshape of the same rank writes into the existing
    // array; a shared one would change both tensors.
    EXPECT_NE(b->shape, a->shape);
    EXPECT_EQ(std::memcmp(a->data, b->data, 8), 0);
    ad[0] = 1;
    EXPECT_EQ(static_cast<uint16_t*>(b->data)[0], 100);
    tensor_t* like = tensor_create_like(a);
    EXPECT_EQ(static_cast<uint16_t*>(like->data)[1], 0);
    EXPECT_EQ(like->shape[1], 2u);
    tensor_free(like);
    tensor_free(b);
    tensor_free(a);
}

TEST_F(TensorTest, ReshapeKeepsDataAndReusesShapeOfSameRank) {
    tensor_t* t = tensor_create(ELEM_FLOAT, 2, 40u, 40u);
    void* data = t->data;
    uint32_t* shape = t->shape;
    // The extents change but the product stays 1600. With the rank unchanged, the old shape array
    // is overwritten in place.
    tensor_reshape(t, 2, 20u, 80u);
    EXPECT_EQ(t->shape, shape);
    EXPECT_EQ(t->shape[0], 20u);
    tensor_reshape(t, 1, 1600u);
    EXPECT_EQ(t->dims, 1u);
    EXPECT_EQ(t->num, 1600u);
    EXPECT_EQ(t->volume, 6400u);
    // Neither reshape moves the data, so pointers into them stay valid.
    EXPECT_EQ(t->data, data);
    tensor_free(t);
    EXPECT_EQ(gm.count, 1u);
    EXPECT_EQ(gm.used, 1u);
}

TEST_F(TensorTest, Pad1dSurroundsWithZeros) {
    tensor_t* t = tensor_create(ELEM_INT, 1, 3u);
    int32_t* d = static_cast<int32_t*>(t->data);
    d[0] = 1, d[1] = 2, d[2] = 3;
    // Two zeros go in front and one behind: 2 + 3 + 1 = 6 elements.
    tensor_t* p = tensor_pad_1d(t, 2, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dims, 1u);
    const int32_t* pd = static_cast<const int32_t*>(p->data);
    EXPECT_EQ(std::vector<int32_t>(pd, pd + p->num), (std::vector<int32_t>{0, 0, 1, 2, 3, 0}));
    tensor_free(p);
    // A plane padded as a vector copies only its first row, inside the result.
    tensor_t* plane = tensor_create(ELEM_UCHAR, 2, 2u, 3u);
    std::memset(plane->data, 7, 6);
    // The length comes from the first extent, 1 + 2 + 1 = 4, not from the 6 elements of the plane.
    tensor_t* q = tensor_pad_1d(plane, 1, 1);
    const uint8_t* qd = static_cast<const uint8_t*>(q->data);
    EXPECT_EQ(std::vector<uint8_t>(qd, qd + q->num), (std::vector<uint8_t>{0, 7, 7, 0}));
    tensor_free(q);
    tensor_free(plane);
    tensor_free(t);
}

TEST_F(TensorTest, ArraysAndPointerArrays) {
    tensor_t** a = tensor_create_array(3, ELEM_FLOAT, 5);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(a[i], nullptr);
        EXPECT_EQ(a[i]->num, 5u);
    }
    tensor_free_array(a, 3);
    tensor_t** none = tensor_create_array(0, ELEM_FLOAT, 5);
    // A request for no tensors still gives a valid array, so null is left to mean failure.
    EXPECT_NE(none, nullptr);
    tensor_free_array(none, 0);
    void** ptrs = static_cast<void**>(algo_malloc(2 * sizeof(void*)));
    ptrs[0] = algo_malloc(8);
    ptrs[1] = algo_malloc(24);
    // Releases the pointed-to blocks and the pointer array itself; the count could not return to 1
    // otherwise.
    free_ptr_array(ptrs, 2);
    EXPECT_EQ(gm.count, 1u);
    EXPECT_EQ(gm.used, 1u);
    EXPECT_TRUE(captured_log().empty());
}

// Each constructor is run in arenas of growing size until it succeeds. Every
// failure must log one of the constructor's messages and leave the arena at
// the count and use it had before the call; together the failures must show
// every message the constructor can give.
struct ctor_case_t {
    // Also becomes the suffix of the test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // Makes the inputs (may allocate; returns false when the arena is too
    // small even for them).
    std::function<bool(tensor_t** src)> prepare;
    // Runs the constructor; returns true when it succeeded (and released its
    // result again).
    std::function<bool(tensor_t* src)> run;
    // Matched as an exact set: an unlisted message fails, and so does a listed one that was not
    // seen.
    std::set<std::string> messages;
};

// A failed shape allocation has two wordings. Some constructors report shape, others n->shape, so
// the expected sets below must name the right one.
const char* const rec = "-E-: memory alloc fail [n == NULL]!!";
const char* const shp = "-E-: memory alloc fail [shape == NULL]!!";
const char* const nshp = "-E-: memory alloc fail [n->shape == NULL]!!";
const char* const dat = "-E-: memory alloc fail [n->data == NULL]!!";

bool make_source(tensor_t** src) {
    *src = tensor_create(ELEM_SHORT, 2, 5u, 3u);
    return *src != nullptr;
}
bool no_source(tensor_t** src) {
    *src = nullptr;
    return true;
}
// Turns a constructor's result into a success flag and frees it at once, so that the arena can be
// compared with its state before the call.
bool release(tensor_t* t) {
    if (t == nullptr) return false;
    tensor_free(t);
    return true;
}

// Found by GoogleTest through argument-dependent lookup; without it a failing parameter is shown
// as raw bytes.
void PrintTo(const ctor_case_t& c, std::ostream* os) { *os << c.name; }

class ConstructorFailureTest : public CoreTest, public ::testing::WithParamInterface<ctor_case_t> {};

TEST_P(ConstructorFailureTest, ArenaComesBackOnEveryFailure) {
    const ctor_case_t& c = GetParam();
    std::set<std::string> seen;
    bool succeeded = false;
    // Stops at the first size that succeeds. The small step lets the arena run out at a later
    // allocation each time, so the failure branches are reached one after another.
    for (uint32_t size = 8; size <= 1024 && !succeeded; size += 8) {
        reset_arena(size);
        tensor_t* src = nullptr;
        // The arena cannot hold the source yet, so the constructor is not run at this size.
        if (!c.prepare(&src)) continue;
        // Taken after prepare, so the source counts as part of the state to return to.
        const uint32_t count = gm.count, used = gm.used;
        // Drops messages logged while making the source, which would otherwise be charged to the
        // constructor.
        captured_log().clear();
        succeeded = c.run(src);
        // Holds for success as well, because run has released the result by then.
        EXPECT_EQ(gm.count, count) << c.name << " arena " << size;
        EXPECT_EQ(gm.used, used) << c.name << " arena " << size;
        for (const auto& l : captured_log()) {
            if (l.text.rfind("-E-: memory alloc fail", 0) != 0) continue;  // the arena's own refusals
            EXPECT_TRUE(c.messages.count(l.text)) << c.name << ": " << l.text;
            seen.insert(l.text);
        }
        if (!succeeded) {
            EXPECT_FALSE(captured_log().empty()) << c.name << " arena " << size;
        }
        if (src != nullptr) tensor_free(src);
    }
    EXPECT_TRUE(succeeded) << c.name;
    // Equality shows that the walk really hit each expected failure, not just that nothing
    // unexpected was logged.
    EXPECT_EQ(seen, c.messages) << c.name;
}

// At namespace scope, so the lambda below needs no capture and the storage outlives the view.
uint8_t wrapped[6];

INSTANTIATE_TEST_SUITE_P(
    Constructors, ConstructorFailureTest,
    ::testing::Values(
        ctor_case_t{"create",
                    no_source,
                    [](tensor_t*) { return release(tensor_create(ELEM_FLOAT, 2, 6u, 5u)); },
                    {rec, shp, dat}},
        ctor_case_t{"wrap",
                    no_source,
                    [](tensor_t*) { return release(tensor_wrap(wrapped, ELEM_UCHAR, 2, 3u, 2u)); },
                    {rec, nshp}},
        ctor_case_t{"create_like",
                    make_source,
                    [](tensor_t* s) { return release(tensor_create_like(s)); },
                    {nshp, dat}},
        ctor_case_t{"clone", make_source, [](tensor_t* s) { return release(tensor_clone(s)); }, {nshp, dat}},
        ctor_case_t{"create_shape_unzeroed",
                    no_source,
                    [](tensor_t*) {
                        const uint32_t extents[3] = {6u, 5u, 1u};
                        return release(tensor_create_shape_unzeroed(ELEM_FLOAT, 3, extents));
                    },
                    {rec, shp, dat}},
        ctor_case_t{"pad_1d",
                    make_source,
                    [](tensor_t* s) { return release(tensor_pad_1d(s, 4, 4)); },
                    {rec, shp, dat}},
        ctor_case_t{"create_array",
                    no_source,
                    [](tensor_t*) {
                        tensor_t** a = tensor_create_array(2, ELEM_INT, 4);
                        if (a == nullptr) return false;
                        // An array with a null entry counts as a failure, yet it is still passed
                        // to tensor_free_array so that the tensors already made go back to the
                        // arena.
                        const bool all = a[0] != nullptr && a[1] != nullptr;
                        tensor_free_array(a, 2);
                        return all;
                    },
                    {rec, shp, dat}}),
    [](const ::testing::TestParamInfo<ctor_case_t>& info) { return info.param.name; });

TEST_F(TensorTest, ReshapeFailureLeavesTensorUnchanged) {
    reset_arena(128);
    tensor_t* t = tensor_create(ELEM_FLOAT, 1, 4u);
    ASSERT_NE(t, nullptr);
    // Uses up the small arena on purpose, so the shape array needed for the change from rank 1 to
    // rank 2 cannot be allocated.
    while (algo_malloc(8) != nullptr) {}
    captured_log().clear();
    uint32_t* shape = t->shape;
    tensor_reshape(t, 2, 2u, 2u);
    EXPECT_EQ(log_texts().back(), nshp);
    EXPECT_EQ(t->dims, 1u);
    EXPECT_EQ(t->shape, shape);
    EXPECT_EQ(t->shape[0], 4u);
    EXPECT_EQ(t->num, 4u);
    tensor_reshape(t, 1, 2u);  // same rank: no allocation needed
    EXPECT_EQ(t->num, 2u);
}

TEST(FastAtan2, FixedPointsAndPolynomial) {
    // Comparing bit patterns tells 0.0 from -0.0 and allows no rounding tolerance.
    const auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // The results sit one float step below the nearest values: 0x3F490FDA for pi / 4, where the
    // closest float is 0x3F490FDB. The last case lies so near the origin that it yields 0 instead
    // of an angle in the second quadrant.
    const struct {
        float y, x;
        uint32_t want;
    } cases[] = {
        {0.0f, 0.0f, 0x00000000u},   {1.0f, 1.0f, 0x3F490FDAu},  {1.0f, -1.0f, 0x4016CBE4u},
        {-1.0f, -1.0f, 0xC016CBE4u}, {-1.0f, 1.0f, 0xBF490FDAu}, {1.0f, 0.0f, 0x3FC90FDAu},
        {-1.0f, 0.0f, 0xBFC90FDAu},  {0.0f, 1.0f, 0x00000000u},  {0.0f, -1.0f, 0xC0490FDAu},
        {1e-11f, -1e-11f, 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(bits(fast_atan2_rad(c.y, c.x)), c.want) << c.y << ", " << c.x;
    EXPECT_FLOAT_EQ(fast_atan2_rad(1.0f, 2.0f), 0.46359748f);
    // The step accumulates rounding error, so the bound of 0.99 keeps the loop from depending on
    // whether r lands just below 1.
    for (float r = 0.05f; r < 0.99f; r += 0.05f)
        EXPECT_NEAR(fast_atan2_rad(r, 1.0f), std::atan2(r, 1.0f), 5e-3) << r;
}

}  // namespace

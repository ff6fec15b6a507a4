// Arena allocator and hooks: alloc/free sequences checked step by step
// against a small reference model of the arena's rules, the allocator's own
// fixtures, and the refusals that guard against 32-bit wrap-around and
// foreign pointers.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithm/core/simd.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

// Reference model: blocks are 1-based inclusive offset ranges; a request takes
// its size rounded up to 8 (at least 8) at the lowest offset where it fits
// inside offsets 1 .. limit-1; the total (sentinel byte included) may not pass
// the limit, and at most 63 blocks live at once.
enum class outcome { ok, total_refused, no_gap };

struct model_t {
    uint32_t limit = 0;
    uint32_t used = 1;
    std::vector<mem_block_t> blocks;  // sorted by start, sentinel excluded

    outcome alloc(uint32_t size, uint32_t* offset) {
        uint64_t s = (uint64_t{size} + 7) / 8 * 8;
        if (s == 0) s = 8;
        if (used + s > limit || blocks.size() >= 63) return outcome::total_refused;
        uint64_t candidate = 1;
        size_t at = 0;
        for (; at <= blocks.size(); ++at) {
            const uint64_t upper = at < blocks.size() ? blocks[at].start : uint64_t{limit};  // exclusive
            if (candidate + s <= upper && candidate + s - 1 <= uint64_t{limit} - 1) break;
            if (at < blocks.size()) candidate = uint64_t{blocks[at].end} + 1;
        }
        if (at > blocks.size()) return outcome::no_gap;
        blocks.insert(blocks.begin() + at, {uint32_t(candidate), uint32_t(candidate + s - 1)});
        used += uint32_t(s);
        *offset = uint32_t(candidate);
        return outcome::ok;
    }
    bool release(uint32_t offset) {
        for (size_t k = 0; k < blocks.size(); ++k)
            if (blocks[k].start == offset) {
                used -= blocks[k].end - blocks[k].start + 1;
                blocks.erase(blocks.begin() + k);
                return true;
            }
        return false;
    }
};

class ArenaTest : public CoreTest {
  protected:
    void expect_state(const model_t& m, const std::string& where) {
        ASSERT_EQ(gm.count, m.blocks.size() + 1) << where;
        EXPECT_EQ(gm.used, m.used) << where;
        EXPECT_EQ(gm.blocks[0].start, 0u) << where;
        EXPECT_EQ(gm.blocks[0].end, 0u) << where;
        for (size_t k = 0; k < m.blocks.size(); ++k) {
            EXPECT_EQ(gm.blocks[k + 1].start, m.blocks[k].start) << where << " entry " << k + 1;
            EXPECT_EQ(gm.blocks[k + 1].end, m.blocks[k].end) << where << " entry " << k + 1;
        }
    }
    // Last log line, or "" when nothing was logged since the last call.
    std::string take_log() {
        std::string last = captured_log().empty() ? "" : captured_log().back().text;
        captured_log().clear();
        return last;
    }
};

// One step of a sequence: allocate `value` bytes, or free the block made by
// allocation number `value` (a block already freed or never made is an
// illegal pointer to both the arena and the model).
struct step_t {
    char op;  // 'a' allocate, 'f' free, 'm' free a pointer into the middle of a block
    uint32_t value;
};

struct sequence_case_t {
    const char* name;
    uint32_t limit;
    std::vector<step_t> steps;
};

}  // namespace

class ArenaSequenceTest : public ArenaTest, public ::testing::WithParamInterface<sequence_case_t> {
  public:
    using ArenaTest::expect_state;
    using ArenaTest::take_log;
    using CoreTest::arena;
};

namespace {

void check_step(ArenaSequenceTest* t, model_t& m, const step_t& st, std::vector<void*>& made,
                std::vector<uint32_t>& made_offset, const std::string& where) {
    uint8_t* arena = t->arena();
    if (st.op == 'a') {
        uint32_t offset = 0;
        const outcome want = m.alloc(st.value, &offset);
        void* p = algo_malloc(st.value);
        const std::string log = t->take_log();
        made.push_back(p);
        made_offset.push_back(want == outcome::ok ? offset : 0);
        if (want == outcome::ok) {
            EXPECT_EQ(p, arena + offset - 1) << where;
            EXPECT_EQ(log, "") << where;
        } else {
            EXPECT_EQ(p, nullptr) << where;
            const char* text = want == outcome::total_refused ? "-E-: gm.used + size " : "-E-: index + size ";
            EXPECT_EQ(log.rfind(text, 0), 0u) << where << ": " << log;
        }
    } else {
        ASSERT_LT(st.value, made.size()) << where;
        uint8_t* p = static_cast<uint8_t*>(made[st.value]);
        if (p == nullptr) return;
        const bool middle = st.op == 'm';
        const bool known = !middle && m.release(made_offset[st.value]);
        algo_free(middle ? p + 1 : p);  // block starts are 8 apart: p + 1 starts none
        const std::string log = t->take_log();
        EXPECT_EQ(log, known ? "" : "-E-: ERROR: pointer is illegal!!!") << where;
    }
    t->expect_state(m, where);
}

}  // namespace

TEST_P(ArenaSequenceTest, FollowsReferenceModel) {
    const sequence_case_t& c = GetParam();
    reset_arena(c.limit);
    model_t m;
    m.limit = c.limit;
    std::vector<void*> made;
    std::vector<uint32_t> made_offset;
    for (size_t k = 0; k < c.steps.size(); ++k)
        check_step(this, m, c.steps[k], made, made_offset,
                   std::string(c.name) + " step " + std::to_string(k));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ArenaSequenceTest,
    ::testing::Values(
        sequence_case_t{"rounding", 256, {{'a', 1}, {'a', 7}, {'a', 8}, {'a', 9}, {'a', 0}, {'a', 17}}},
        sequence_case_t{"first_fit_lowest_hole",
                        256,
                        {{'a', 16}, {'a', 16}, {'a', 16}, {'f', 1}, {'a', 8}, {'a', 8}, {'a', 8}}},
        sequence_case_t{"hole_too_small_goes_to_tail",
                        256,
                        {{'a', 8}, {'a', 8}, {'a', 8}, {'f', 1}, {'a', 16}, {'a', 8}}},
        sequence_case_t{
            "exact_tail_refused", 72, {{'a', 8}, {'a', 8}, {'a', 40}, {'f', 0}, {'a', 16}, {'a', 8}}},
        sequence_case_t{
            "free_any_order", 128, {{'a', 8}, {'a', 24}, {'a', 8}, {'f', 2}, {'f', 0}, {'f', 1}, {'a', 40}}},
        sequence_case_t{
            "double_and_middle_free", 128, {{'a', 16}, {'a', 16}, {'f', 0}, {'f', 0}, {'m', 1}, {'f', 1}}},
        sequence_case_t{"total_limit_then_room_again",
                        64,
                        {{'a', 32}, {'a', 32}, {'a', 24}, {'f', 0}, {'a', 32}, {'a', 8}}}),
    [](const ::testing::TestParamInfo<sequence_case_t>& info) { return info.param.name; });

// Long seeded runs mixing sizes, frees and illegal frees, including the
// 63-block table limit.
TEST_F(ArenaSequenceTest, SeededRunFollowsReferenceModel) {
    // (limit, largest request): the last pair fills the table before the space.
    const std::pair<uint32_t, uint32_t> runs[] = {{200, 33}, {1024, 170}, {8192, 1365}, {4096, 24}};
    for (const auto& [limit, largest] : runs) {
        reset_arena(limit);
        model_t m;
        m.limit = limit;
        std::vector<void*> made;
        std::vector<uint32_t> made_offset;
        std::mt19937 rng(limit);
        for (int k = 0; k < 3000; ++k) {
            const uint32_t roll = rng() % 100;
            step_t st{'a', 0};
            if (roll < 55 || made.empty())
                st = {'a', uint32_t(rng() % (largest + 1))};
            else
                st = {roll < 97 ? 'f' : 'm', uint32_t(rng() % made.size())};
            check_step(this, m, st, made, made_offset,
                       "limit " + std::to_string(limit) + " step " + std::to_string(k));
            if (HasFailure()) return;
        }
    }
}

TEST_F(ArenaTest, ConsecutiveSmallBlocksAreEightBytesApart) {
    reset_arena(64);
    EXPECT_EQ(gm.used, 1u);
    EXPECT_EQ(algo_malloc(1), arena());
    EXPECT_EQ(gm.blocks[1].start, 1u);
    EXPECT_EQ(gm.blocks[1].end, 8u);
    EXPECT_EQ(algo_malloc(1), arena() + 8);
    EXPECT_EQ(gm.blocks[2].start, 9u);
    EXPECT_EQ(gm.blocks[2].end, 16u);
}

TEST_F(ArenaTest, RefusalsPrintTheSumAndTheLimit) {
    reset_arena(64);
    void* b[7];
    for (auto& p : b) ASSERT_NE(p = algo_malloc(8), nullptr);
    EXPECT_EQ(gm.used, 57u);
    EXPECT_EQ(algo_malloc(8), nullptr);
    EXPECT_EQ(take_log(), "-E-: gm.used + size 65 > limit 64. can't alloc !!!");

    algo_free(b[1]);
    algo_free(b[3]);
    algo_free(b[5]);
    EXPECT_EQ(gm.used, 33u);
    EXPECT_EQ(algo_malloc(16), nullptr);
    EXPECT_EQ(take_log(), "-E-: index + size 73 > limit 64. can't alloc !!!");

    // Blocks at 9..24 with 1..8 free: 40 bytes pass the total but the tail from
    // offset 25 holds only 39 usable bytes.
    reset_arena(64);
    void* first = algo_malloc(8);
    ASSERT_NE(algo_malloc(16), nullptr);
    algo_free(first);
    EXPECT_EQ(gm.used, 17u);
    EXPECT_EQ(algo_malloc(40), nullptr);
    const captured_line_t line = captured_log().back();
    EXPECT_EQ(line.text, "-E-: index + size 65 > limit 64. can't alloc !!!");
    EXPECT_EQ(line.level, ALGO_LOG_ERROR);
    EXPECT_NE(line.file, "");
    EXPECT_NE(line.line, 0);
}

TEST_F(ArenaTest, TableHoldsSixtyThreeBlocks) {
    reset_arena(4096);
    for (int k = 0; k < 63; ++k) ASSERT_NE(algo_malloc(8), nullptr) << k;
    EXPECT_EQ(gm.count, 64u);
    EXPECT_EQ(algo_malloc(8), nullptr);
    EXPECT_EQ(take_log(), "-E-: gm.used + size 513 > limit 4096. can't alloc !!!");
    EXPECT_EQ(gm.count, 64u);
}

TEST_F(ArenaTest, FreeIgnoresNullAndRefusesSecondFree) {
    void* p = algo_malloc(8);
    algo_free(nullptr);
    EXPECT_TRUE(captured_log().empty());
    algo_free(p);
    EXPECT_TRUE(captured_log().empty());
    algo_free(p);
    EXPECT_EQ(log_texts(), std::vector<std::string>{"-E-: ERROR: pointer is illegal!!!"});
    EXPECT_EQ(gm.count, 1u);
    EXPECT_EQ(gm.used, 1u);
}

TEST_F(ArenaTest, CallocZeroesExactlyTheRequestedBytes) {
    reset_arena(256);
    std::memset(arena(), 0xAA, 32);
    auto* p = static_cast<uint8_t*>(algo_calloc(3, 5));
    ASSERT_EQ(p, arena());
    EXPECT_EQ(gm.used, 17u);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(p[k], 0) << k;
    EXPECT_EQ(p[15], 0xAA);
}

TEST_F(ArenaTest, FreeingEverythingRestoresTheEmptyArena) {
    std::vector<void*> blocks;
    for (uint32_t size : {5u, 100u, 0u, 64u, 13u}) blocks.push_back(algo_malloc(size));
    std::reverse(blocks.begin() + 1, blocks.end());
    for (void* p : blocks) algo_free(p);
    EXPECT_EQ(gm.count, 1u);
    EXPECT_EQ(gm.used, 1u);
    EXPECT_TRUE(captured_log().empty());
}

// Requests whose size, rounded or multiplied, wraps in 32 bits are refused
// instead of turning into small blocks.
TEST_F(ArenaTest, RefusesSizesThatWrapIn32Bits) {
    struct wrap_case_t {
        uint32_t count, size;  // count 0: plain malloc of size
    };
    for (const wrap_case_t c : {wrap_case_t{0, 0xFFFFFFFFu}, wrap_case_t{0, 0xFFFFFFF9u},
                                wrap_case_t{0x10000u, 0x10001u}, wrap_case_t{0x80000000u, 2u}}) {
        captured_log().clear();
        void* p = c.count == 0 ? algo_malloc(c.size) : algo_calloc(c.count, c.size);
        EXPECT_EQ(p, nullptr) << c.count << " x " << c.size;
        ASSERT_EQ(captured_log().size(), 1u);
        EXPECT_EQ(captured_log()[0].text.rfind("-E-: gm.used + size ", 0), 0u);
        EXPECT_EQ(gm.count, 1u);
        EXPECT_EQ(gm.used, 1u);
    }
}

TEST_F(ArenaTest, ZeroByteRequestTakesAnEightByteBlockOfItsOwn) {
    void* zero = algo_malloc(0);
    void* next = algo_malloc(8);
    ASSERT_NE(zero, nullptr);
    EXPECT_NE(zero, next);
    EXPECT_EQ(gm.blocks[1].end - gm.blocks[1].start + 1, 8u);
    algo_free(zero);
    EXPECT_EQ(gm.count, 2u);
    EXPECT_EQ(gm.blocks[1].start, 9u);
}

// Pointers that start no block, whatever their distance from the buffer: one
// byte before it (where the sentinel's offset 0 would lie), past its end, and
// exactly 4 GiB past a live block (equal to it in 32-bit offsets; 64-bit
// builds only).
TEST_F(ArenaTest, ForeignPointersChangeNothing) {
    std::vector<uint64_t> storage(65, 0);
    uint8_t* base = reinterpret_cast<uint8_t*>(storage.data());
    mem_init(base + 8, 512);
    void* live = algo_malloc(16);
    int other = 0;
    std::vector<void*> foreign = {base + 7, base + 8 + 512, &other};
    if constexpr (sizeof(void*) > 4) {
        const uint64_t far = reinterpret_cast<uintptr_t>(live) + (uint64_t{1} << 32);
        foreign.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(far)));
    }
    for (void* p : foreign) {
        captured_log().clear();
        algo_free(p);
        EXPECT_EQ(log_texts(), std::vector<std::string>{"-E-: ERROR: pointer is illegal!!!"});
        EXPECT_EQ(gm.count, 2u);
        EXPECT_EQ(gm.used, 17u);
        EXPECT_EQ(gm.blocks[0].start, 0u);
    }
}

TEST_F(ArenaTest, ErrorsAreSilencedAboveErrorLevel) {
    reset_arena(16);
    log_set_level(6);
    EXPECT_EQ(algo_malloc(64), nullptr);
    algo_free(arena() + 3);
    EXPECT_TRUE(captured_log().empty());
}

TEST_F(ArenaTest, SettersReplaceHooksAndInitRestoresArena) {
    static int calls = 0;
    set_algo_malloc([](uint32_t) -> void* {
        ++calls;
        return nullptr;
    });
    set_algo_calloc([](uint32_t, uint32_t) -> void* {
        ++calls;
        return nullptr;
    });
    set_algo_free([](void*) { ++calls; });
    EXPECT_EQ(algo_malloc(8), nullptr);
    EXPECT_EQ(algo_calloc(1, 8), nullptr);
    algo_free(nullptr);
    EXPECT_EQ(calls, 3);
    reset_arena(64);
    EXPECT_EQ(algo_malloc(8), arena());
}

TEST(MemCopy, DirectionsHandleOverlap) {
    uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mem_copy(a, a + 2, 6);  // toward lower addresses
    EXPECT_EQ(std::vector<uint8_t>(a, a + 8), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 7, 8}));
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mem_copy_backward(b + 2, b, 6);  // toward higher addresses
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 6}));
    uint8_t c[4] = {9, 9, 9, 9};
    mem_copy(c, b, 0);
    EXPECT_EQ(c[0], 9);
}

// Disjoint copies of 64 bytes and more run in 32-byte moves on processors
// with AVX2 (aligned stores after an unaligned head, an overlapping tail):
// lengths around the block sizes and offsets of source and destination
// within 32 bytes, on both paths; the bytes around the destination stay.
TEST(MemCopy, DisjointCopiesMatchAByteLoop) {
    std::vector<uint8_t> src(3 * 4096 + 256), dst(3 * 4096 + 256);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131u + 7u);
    const bool allowed = algo_avx2_allowed;
    for (bool avx2 : {true, false}) {
        algo_avx2_allowed = avx2;
        for (uint32_t n : {1u, 63u, 64u, 65u, 96u, 127u, 128u, 129u, 161u, 255u, 1000u, 4096u, 8199u})
            for (uint32_t so : {0u, 1u, 8u, 17u, 31u})
                for (uint32_t doff : {0u, 5u, 8u, 16u, 24u, 31u}) {
                    std::fill(dst.begin(), dst.end(), uint8_t{0xEE});
                    mem_copy(dst.data() + 64 + doff, src.data() + so, n);
                    for (size_t i = 0; i < dst.size(); ++i) {
                        const bool inside = i >= 64 + doff && i < 64 + doff + n;
                        ASSERT_EQ(dst[i], inside ? src[so + i - 64 - doff] : 0xEE)
                            << "n " << n << " src offset " << so << " dst offset " << doff << " at " << i;
                    }
                }
        // Destinations just past the source modulo 4096 (copied backwards)
        // and just outside that band, within one buffer.
        std::vector<uint8_t> one(6 * 4096);
        for (uint32_t n : {64u, 65u, 127u, 128u, 129u, 161u, 1000u, 4096u, 8199u})
            for (uint32_t so : {0u, 3u, 32u})
                for (uint32_t ahead : {0u, 8u, 72u, 255u, 256u, 300u}) {
                    for (size_t i = 0; i < one.size(); ++i) one[i] = static_cast<uint8_t>(i * 131u + 7u);
                    const std::vector<uint8_t> before = one;
                    const size_t to = 3 * 4096 + so + ahead;
                    mem_copy(one.data() + to, one.data() + so, n);
                    for (size_t i = 0; i < one.size(); ++i) {
                        const bool inside = i >= to && i < to + n;
                        ASSERT_EQ(one[i], inside ? before[so + i - to] : before[i])
                            << "n " << n << " src offset " << so << " ahead " << ahead << " at " << i;
                    }
                }
    }
    algo_avx2_allowed = allowed;
}

// Allocation hooks and the first-fit arena of the algorithm library (see
// memory.h for the table's invariants). The arena never asks the system for
// memory, never aborts, and reports every refusal at error level through the
// log hook; a refused request or an unknown pointer leaves the state as it was.
#include "algorithm/core/memory.h"

#include <climits>
#include <cstring>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/simd.h"

algo_malloc_fn algo_malloc = mem_unset_malloc;
algo_calloc_fn algo_calloc = mem_unset_calloc;
algo_free_fn algo_free = mem_unset_free;

mem_arena_t gm;

namespace {

uint32_t limit = 0;

// Log values are printed with "%d"; a 64-bit sum is shown saturated so that
// the message still states a true "greater than".
int log_value(uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

void* refuse_total(uint64_t wanted) {
    ALGO_LOG_E("gm.used + size %d > limit %d. can't alloc !!!", log_value(wanted), log_value(limit));
    return nullptr;
}

}  // namespace

void* mem_unset_malloc(uint32_t) { return nullptr; }
void* mem_unset_calloc(uint32_t, uint32_t) { return nullptr; }
void mem_unset_free(void*) {}

void mem_unset_hooks() {
    algo_malloc = mem_unset_malloc;
    algo_calloc = mem_unset_calloc;
    algo_free = mem_unset_free;
    gm.count = 0;
    gm.used = 0;
    gm.buffer = nullptr;
    limit = 0;
}

void set_algo_malloc(algo_malloc_fn function) { algo_malloc = function; }
void set_algo_calloc(algo_calloc_fn function) { algo_calloc = function; }
void set_algo_free(algo_free_fn function) { algo_free = function; }

void mem_init(void* buffer, uint32_t size) {
    algo_malloc = mem_malloc;
    algo_calloc = mem_calloc;
    algo_free = mem_free;
    std::memset(gm.blocks, 0, sizeof gm.blocks);
    gm.count = 1;
    gm.used = 1;
    gm.buffer = static_cast<uint8_t*>(buffer);
    limit = size;
}

void* mem_malloc(uint32_t size) {
    // Round up to a multiple of 8; a zero-byte request takes 8 bytes so that its
    // address cannot equal the start of the next block.
    uint64_t s = (static_cast<uint64_t>(size) + 7u) & ~static_cast<uint64_t>(7u);
    if (s == 0) s = 8;
    const uint64_t total = static_cast<uint64_t>(gm.used) + s;
    // gm.count is 0 only before the first mem_init.
    if (total > limit || gm.count == 0 || gm.count >= MEM_TABLE_ENTRIES) return refuse_total(total);

    // First fit over the gaps after entries 0 .. count-1; the last gap ends at
    // the limit. Lengths are multiples of 8, so "upper - end >= s" is exact
    // between entries; at the tail the last usable offset is limit - 1 and the
    // bound check below refuses an exact tail.
    uint32_t i = 1;
    for (; i <= gm.count; ++i) {
        const uint64_t upper = i < gm.count ? gm.blocks[i].start : limit;
        if (upper - gm.blocks[i - 1].end >= s) break;
    }
    if (i > gm.count) i = gm.count;
    const uint64_t start = static_cast<uint64_t>(gm.blocks[i - 1].end) + 1u;
    if (start + s > limit) {
        ALGO_LOG_E("index + size %d > limit %d. can't alloc !!!", log_value(start + s), log_value(limit));
        return nullptr;
    }
    if (i < gm.count)
        mem_copy_backward(&gm.blocks[i + 1], &gm.blocks[i], (gm.count - i) * sizeof(mem_block_t));
    gm.blocks[i].start = static_cast<uint32_t>(start);
    gm.blocks[i].end = static_cast<uint32_t>(start + s - 1u);
    gm.count += 1;
    gm.used += static_cast<uint32_t>(s);
    return gm.buffer + (start - 1u);
}

void* mem_calloc(uint32_t count, uint32_t size) {
    const uint64_t n = static_cast<uint64_t>(count) * size;
    if (n > UINT32_MAX) return refuse_total(static_cast<uint64_t>(gm.used) + n);
    void* p = mem_malloc(static_cast<uint32_t>(n));
    if (p != nullptr) std::memset(p, 0, static_cast<size_t>(n));
    return p;
}

void mem_free(void* pointer) {
    if (pointer == nullptr) return;
    // Offsets in pointer width: a pointer outside the buffer can never alias a
    // block through 32-bit wrap-around.
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t b = reinterpret_cast<uintptr_t>(gm.buffer);
    uint32_t j = 0;
    if (gm.buffer != nullptr && p >= b && p - b < limit) {
        const uintptr_t offset = p - b + 1u;
        // Entry 0 is the sentinel: it is never a block.
        for (j = 1; j < gm.count; ++j)
            if (gm.blocks[j].start == offset) break;
    }
    if (j == 0 || j >= gm.count) {
        ALGO_LOG_E("ERROR: pointer is illegal!!!");
        return;
    }
    gm.count -= 1;
    gm.used -= gm.blocks[j].end - gm.blocks[j].start + 1u;
    mem_copy(&gm.blocks[j], &gm.blocks[j + 1], (gm.count - j) * sizeof(mem_block_t));
}

void mem_copy(void* dst, const void* src, uint32_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // Overlapping ranges are copied one byte after the other in increasing
    // order; disjoint ones may use the library copy, with the same result.
    const uintptr_t du = reinterpret_cast<uintptr_t>(d), su = reinterpret_cast<uintptr_t>(s);
    if (du + n <= su || su + n <= du) {
#if ALGO_SIMD_AVX2
        if (n >= 64 && algo_use_avx2()) {
            algo_copy_avx2(d, s, n);
            return;
        }
#endif
        if (n != 0) std::memcpy(d, s, n);
        return;
    }
    for (uint32_t k = 0; k < n; ++k) d[k] = s[k];
}

void mem_copy_backward(void* dst, const void* src, uint32_t n) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint32_t k = n; k > 0; --k) d[k - 1] = s[k - 1];
}

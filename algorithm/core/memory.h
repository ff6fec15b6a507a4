// Allocation hooks and the arena allocator of the algorithm library.
//
// Every allocation of the library goes through the three hook slots
// algo_malloc, algo_calloc and algo_free. mem_init points them at a first-fit
// arena inside one work buffer supplied by the host. The arena keeps no header
// in the buffer: a table of at most 64 entries (one sentinel, so at most 63
// live blocks) records every block as inclusive 1-based offsets {start, end},
// offset k standing for byte k - 1 of the buffer. Invariants:
//   - entries 0 .. count-1 are valid and sorted by start; entry 0 is the
//     sentinel {0, 0}, never handed out and never freed;
//   - every block length is a non-zero multiple of 8, so every block address
//     is the buffer's address plus a multiple of 8;
//   - used (sentinel's one byte included) never exceeds the limit, and no
//     block reaches the buffer's last byte (offset == limit).
// Sizes are checked in 64 bits: a request whose rounded size or whose
// count x size does not fit in 32 bits is refused with the "gm.used" message.
#pragma once

#include <cstdint>

typedef void* (*algo_malloc_fn)(uint32_t size);
typedef void* (*algo_calloc_fn)(uint32_t count, uint32_t size);
typedef void (*algo_free_fn)(void* pointer);

// The hook slots. Until mem_init or a setter fills them they hold the
// refusing defaults (every request gives null, a release does nothing), so a
// call before initialisation fails cleanly instead of calling through null.
extern algo_malloc_fn algo_malloc;
extern algo_calloc_fn algo_calloc;
extern algo_free_fn algo_free;

void set_algo_malloc(algo_malloc_fn function);
void set_algo_calloc(algo_calloc_fn function);
void set_algo_free(algo_free_fn function);
// The refusing defaults, and the return to them: the slots refuse again and
// the arena forgets its buffer (used when the host's work buffer is refused).
void* mem_unset_malloc(uint32_t size);
void* mem_unset_calloc(uint32_t count, uint32_t size);
void mem_unset_free(void* pointer);
void mem_unset_hooks();

enum { MEM_TABLE_ENTRIES = 64 };

struct mem_block_t {
    uint32_t start;  // first offset, inclusive
    uint32_t end;    // last offset, inclusive
};

// The arena state `gm`. The buffer address is kept as is (offset 1 is
// buffer[0]), never as a pointer one byte before the buffer.
struct mem_arena_t {
    uint32_t count;  // table entries in use, the sentinel included
    uint32_t used;   // bytes accounted as used, the sentinel's byte included
    mem_block_t blocks[MEM_TABLE_ENTRIES];
    uint8_t* buffer;
};

extern mem_arena_t gm;

// Installs the arena hooks and restarts the arena over buffer[0 .. size-1].
// Every block of an earlier arena is forgotten.
void mem_init(void* buffer, uint32_t size);

// The arena's allocator; callers go through the slots, not these names.
void* mem_malloc(uint32_t size);
void* mem_calloc(uint32_t count, uint32_t size);
void mem_free(void* pointer);

// Forward byte copy (safe for moving a range to lower addresses) and
// backward byte copy (safe for moving a range to higher addresses).
void mem_copy(void* dst, const void* src, uint32_t n);
void mem_copy_backward(void* dst, const void* src, uint32_t n);

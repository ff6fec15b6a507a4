// The sensor library's one allocator.
//
// XrSafeAlloc hands out zero-filled blocks whose first byte lies on a 16-byte
// boundary; the pointer the system allocator returned (the raw pointer) is kept
// in the pointer-wide slot just before the block, and only that raw pointer is
// ever given back to the system. Every function of the library allocates
// through it and releases, on every exit path, what it does not hand to its
// caller (XR_SAFE_FREE clears the owner's pointer as it releases).
//
// Test hooks: XrSafeAllocFailAt(n) makes the n-th allocation from now fail as
// if the system had refused it, so a test can walk every error exit of a
// function; XrSafeAllocLiveBlocks() counts blocks not yet released, so the
// same test can show that nothing leaked.
#pragma once

#include <cstdint>

// A zero-filled, 16-byte aligned block of size bytes, or null after the
// level-5 line "XrSafeAlloc...udata == NULL, size = %d". Size 0 gives a valid
// block with no usable bytes.
void* XrSafeAlloc(uint32_t size);

// The same block without the zero fill, for a buffer its caller writes
// wholly before it reads any of it (a filter's destination, a work image);
// a buffer read before it is written, or read in part, takes XrSafeAlloc.
// Refusal, log line, failure switch and live count as XrSafeAlloc; released
// by XrSafeFree.
void* XrSafeAllocUncleared(uint32_t size);

// Releases a block of XrSafeAlloc through its raw pointer; null is ignored.
void XrSafeFree(void* block);

// Releases the old block (if any) and returns a fresh zero-filled block of the
// new size; the old contents are not carried over.
void* XrSafeRealloc(void* oldBlock, uint32_t size);

// The address rounded up to a multiple of 16 (unchanged when aligned); null
// logs "alignPtr...ptr == NULL" and returns null.
void* alignPtr(void* ptr);

// The address rounded up to a multiple of align (a power of two); null logs
// "alignPtr64...ptr == NULL" and returns null.
void* alignPtr64(void* ptr, uintptr_t align);

// Release a block and clear the owner's pointer.
#define XR_SAFE_FREE(p) \
    do {                \
        XrSafeFree(p);  \
        (p) = nullptr;  \
    } while (0)

// Test hook: the n-th allocation from now (1 = the next) fails; 0 switches
// the failure off. The switch disarms itself once it has fired.
void XrSafeAllocFailAt(uint32_t n);

// Test hook: true once the armed failure has fired since the last
// XrSafeAllocFailAt call.
bool XrSafeAllocFailureFired(void);

// Test hook: blocks handed out and not yet released.
int64_t XrSafeAllocLiveBlocks(void);

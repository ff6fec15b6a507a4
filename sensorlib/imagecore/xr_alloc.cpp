// The sensor library's aligned, zero-filling allocator (see xr_alloc.h).
//
// Layout of one allocation: [raw ... slot(raw pointer) | block ...]. The
// request grows by the pointer's width plus 15 bytes of alignment slack, so
// the block (raw + pointer width, rounded up to 16) and its slot always fit;
// a request whose enlarged size does not fit the 32-bit size type is refused
// like a failed allocation. The counters of the test hooks are atomics so the
// allocator stays safe if a host thread ever allocates beside the library.
#include "sensorlib/imagecore/xr_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sensorlib/imagecore/xr_log.h"

namespace {

constexpr uint32_t kSlot = sizeof(void*);
constexpr uint32_t kExtra = kSlot + 16;  // slot + up to 15 bytes of slack, as 4 + 16 on 32 bits

std::atomic<uint32_t> g_failCountdown{0};
std::atomic<bool> g_failFired{false};
std::atomic<int64_t> g_liveBlocks{0};

// True when the armed failure switch says this allocation must fail.
bool FailThisOne() {
    uint32_t n = g_failCountdown.load(std::memory_order_relaxed);
    while (n != 0) {
        if (g_failCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            if (n == 1) {
                g_failFired.store(true, std::memory_order_relaxed);
                return true;
            }
            return false;
        }
    }
    return false;
}

}  // namespace

void* alignPtr(void* ptr) {
    if (ptr == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:alignPtr...ptr == NULL\n");
        return nullptr;
    }
    uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    return reinterpret_cast<void*>((a + 15u) & ~static_cast<uintptr_t>(15u));
}

void* alignPtr64(void* ptr, uintptr_t align) {
    if (ptr == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:alignPtr64...ptr == NULL\n");
        return nullptr;
    }
    uintptr_t a = reinterpret_cast<uintptr_t>(ptr);
    return reinterpret_cast<void*>((a + align - 1u) & ~(align - 1u));
}

namespace {

// Both allocations: the raw block, its slot, the live count; cleared or not.
void* AllocBlock(uint32_t size, bool clear) {
    void* raw = nullptr;
    if (size <= UINT32_MAX - kExtra && !FailThisOne()) {
        raw = std::malloc(static_cast<size_t>(size) + kExtra);
    }
    if (raw == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSafeAlloc...udata == NULL, size = %d\n",
               static_cast<int>(size));
        return nullptr;
    }
    unsigned char* block = static_cast<unsigned char*>(alignPtr(static_cast<unsigned char*>(raw) + kSlot));
    std::memcpy(block - kSlot, &raw, kSlot);
    if (clear) std::memset(block, 0, size);
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

}  // namespace

void* XrSafeAlloc(uint32_t size) { return AllocBlock(size, true); }

void* XrSafeAllocUncleared(uint32_t size) { return AllocBlock(size, false); }

void XrSafeFree(void* block) {
    if (block == nullptr) {
        return;
    }
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - kSlot, kSlot);
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(raw);
}

void* XrSafeRealloc(void* oldBlock, uint32_t size) {
    XrSafeFree(oldBlock);
    return XrSafeAlloc(size);
}

void XrSafeAllocFailAt(uint32_t n) {
    g_failFired.store(false, std::memory_order_relaxed);
    g_failCountdown.store(n, std::memory_order_relaxed);
}

bool XrSafeAllocFailureFired(void) { return g_failFired.load(std::memory_order_relaxed); }

int64_t XrSafeAllocLiveBlocks(void) { return g_liveBlocks.load(std::memory_order_relaxed); }

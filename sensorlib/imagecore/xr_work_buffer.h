// Work buffers of the filter units: overflow-checked array allocation.
//
// The filters size their work buffers from image dimensions (rows x cols x
// element size, padded sizes, label tables). XrAllocArray computes that size
// in 64 bits and hands a size that does not fit the allocator's 32-bit size
// type to XrSafeAlloc as a request it refuses, so an absurd size fails like
// any refused allocation (null, with the allocator's own log line) instead of
// wrapping to a small block that the filter would then overrun.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_alloc.h"

// The request for count elements of elemSize bytes: the byte count, or
// UINT32_MAX where it does not fit 32 bits (UINT32_MAX itself is beyond what
// the allocator can pad: refused there). Count must not be negative.
inline uint32_t XrArrayRequest(int64_t count, uint32_t elemSize) {
    const uint64_t bytes = static_cast<uint64_t>(count) * elemSize;
    if (count != 0 && bytes / static_cast<uint64_t>(count) != elemSize) return UINT32_MAX;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// A zero-filled, 16-byte aligned block of count elements of elemSize bytes,
// or null (negative count, size beyond 32 bits, or allocation refused).
inline void* XrAllocArray(int64_t count, uint32_t elemSize) {
    return count < 0 ? nullptr : XrSafeAlloc(XrArrayRequest(count, elemSize));
}

// Typed form: XrAllocTyped<int32_t>(n).
template <typename T>
inline T* XrAllocTyped(int64_t count) {
    return static_cast<T*>(XrAllocArray(count, static_cast<uint32_t>(sizeof(T))));
}

// XrAllocArray without the zero fill (XrSafeAllocUncleared), for a work
// buffer its caller writes wholly before it reads any of it; same checks.
inline void* XrAllocArrayUncleared(int64_t count, uint32_t elemSize) {
    return count < 0 ? nullptr : XrSafeAllocUncleared(XrArrayRequest(count, elemSize));
}

// Typed form: XrAllocTypedUncleared<float>(n).
template <typename T>
inline T* XrAllocTypedUncleared(int64_t count) {
    return static_cast<T*>(XrAllocArrayUncleared(count, static_cast<uint32_t>(sizeof(T))));
}

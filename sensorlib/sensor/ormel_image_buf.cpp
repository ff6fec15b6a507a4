// Image buffer set and image hand-over (see ormel_image_buf.h). Sizes are
// computed in 32 bits before they are compared, so no 16-bit product can wrap
// past a check.
#include "sensorlib/sensor/ormel_image_buf.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_config_info.h"

// Keeps one set of eight equally large image buffers, sized from the configured columns x rows at
// the moment of creation. The send functions check an incoming image against that size and store
// it in the current buffer, the algorithm buffer or both; the get functions copy a chosen buffer
// out to the caller. The configuration record must therefore exist and hold the final size before
// the set is created.
ST_OrmelImageBuf* g_fp_image_buf = nullptr;

namespace {

constexpr const char* kCreateName = "ormel_CreateOrmelImgeBufInstance";

// The eight buffers in field order, with the names of their failure lines.
struct BufferField {
    // A pointer to member lets creation and release walk the same table instead of naming the
    // buffers one by one.
    uint8_t* ST_OrmelImageBuf::*member;
    const char* failLine;
};
// Row order is allocation order. A new buffer needs a row here, or it is neither allocated nor
// freed; its message must take one %s, the creating function's name.
constexpr BufferField kBuffers[] = {
    {&ST_OrmelImageBuf::g_fpImageBuf, "brenvolta-lib:%s  create g_fp_image_buf->g_fpImageBuf FAIL!\n"},
    {&ST_OrmelImageBuf::g_fpImageBufBeforeSpa,
     "brenvolta-lib:%s  create g_fp_image_buf->g_fpImageBufBeforeSpa FAIL!\n"},
    {&ST_OrmelImageBuf::g_fpImageBufAfterSpa,
     "brenvolta-lib:%s  create g_fp_image_buf->g_fpImageBufAfterSpa FAIL!\n"},
    {&ST_OrmelImageBuf::g_fpImageBufAlg, "brenvolta-lib:%s  create g_fp_image_buf->g_fpImageBufAlg FAIL!\n"},
    {&ST_OrmelImageBuf::g_lastImageBuf, "brenvolta-lib:%s  create g_fp_image_buf->g_lastImageBuf FAIL!\n"},
    {&ST_OrmelImageBuf::g_forceEnrollBuf,
     "brenvolta-lib:%s  create g_fp_image_buf->g_forceEnrollBuf FAIL!\n"},
    {&ST_OrmelImageBuf::g_fpImageBufReserve1,
     "brenvolta-lib:%s  create g_fp_image_buf->g_fpImageBufReserve1 FAIL!\n"},
    {&ST_OrmelImageBuf::g_fpImageBufReserve2,
     "brenvolta-lib:%s  create g_fp_image_buf->g_fpImageBufReserve2 FAIL!\n"},
};

// Takes the pointer by reference so the caller's own variable is cleared. The buffers go first, as
// their addresses are lost with the set. A half-built set passes through here too, so members not
// yet allocated must read as null.
void ReleaseSet(ST_OrmelImageBuf*& set) {
    if (set == nullptr) return;
    for (const BufferField& f : kBuffers) XR_SAFE_FREE(set->*f.member);
    XR_SAFE_FREE(set);
}

// Bytes a hand-over may move: the set's size, and no more than the record's
// current columns x rows (a size change needs a new init). 0 without a set.
uint32_t HandOverLimit(void) {
    const ST_OrmelImageBuf* set = g_fp_image_buf;
    if (set == nullptr) return 0;
    uint32_t limit = set->imageSize;
    if (g_ormelConfigInfo != nullptr) {
        // Multiplied in 64 bits because both fields are 32 bits wide. With a set created for 80 x
        // 64 = 5120 bytes, a later 56 x 56 lowers the limit to 3136, while 96 x 96 = 9216 leaves
        // it at 5120.
        const uint64_t configured = uint64_t{g_ormelConfigInfo->columns} * g_ormelConfigInfo->rows;
        if (configured < limit) limit = static_cast<uint32_t>(configured);
    }
    return limit;
}

bool InputBuffersPresent(void) {
    const ST_OrmelImageBuf* set = g_fp_image_buf;
    return set != nullptr && set->g_fpImageBuf != nullptr && set->g_fpImageBufAlg != nullptr &&
           set->g_fpImageBufBeforeSpa != nullptr;
}

// Bounded by the size at creation, not by the currently configured one. A null result means
// nothing was copied; otherwise the caller gets its own buffer back.
uint8_t* CopyOut(uint8_t* buffer, uint16_t length, uint8_t* ST_OrmelImageBuf::*member) {
    const ST_OrmelImageBuf* set = g_fp_image_buf;
    if (buffer == nullptr || set == nullptr || set->*member == nullptr || length > set->imageSize)
        return nullptr;
    std::memcpy(buffer, set->*member, length);
    return buffer;
}

}  // namespace

// The set is built in a local variable and published only once all buffers exist, so
// g_fp_image_buf is either null or complete. The old set is already gone if this fails.
ST_OrmelImageBuf* ormel_CreateOrmelImgeBufInstance(void) {
    ormel_DestroyOrmelImgeBufInstance();
    ST_OrmelImageBuf* set = static_cast<ST_OrmelImageBuf*>(XrSafeAlloc(sizeof(ST_OrmelImageBuf)));
    if (set == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s FAIL!\n", kCreateName);
        return nullptr;
    }
    const uint64_t size =
        g_ormelConfigInfo != nullptr ? uint64_t{g_ormelConfigInfo->columns} * g_ormelConfigInfo->rows : 0;
    set->imageSize = static_cast<uint32_t>(size);
    const BufferField* failed = nullptr;
    // A missing record or a zero side gives size 0 and is reported as a failure of the first
    // buffer.
    if (size == 0 || size > UINT32_MAX) {
        failed = &kBuffers[0];
    } else {
        for (const BufferField& f : kBuffers) {
            set->*f.member = static_cast<uint8_t*>(XrSafeAlloc(set->imageSize));
            if (set->*f.member == nullptr) {
                failed = &f;
                break;
            }
        }
    }
    if (failed != nullptr) {
        ReleaseSet(set);
        XR_LOG(XR_LOG_ERROR, failed->failLine, kCreateName);
        return nullptr;
    }
    g_fp_image_buf = set;
    return set;
}

void ormel_DestroyOrmelImgeBufInstance(void) { ReleaseSet(g_fp_image_buf); }

// A shorter image is accepted and overwrites only the first length bytes; the rest of both buffers
// keeps its earlier content.
int32_t ormel_SendImage(const uint8_t* image, uint16_t length) {
    if (image == nullptr || length == 0 || !InputBuffersPresent()) return -1;
    if (length > HandOverLimit()) return -1;
    std::memcpy(g_fp_image_buf->g_fpImageBuf, image, length);
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, image, length);
    return 0;
}

// Stores the image without its row padding. For width 50, height 50 and stride 52, packed is 2500
// and row 1 moves from offset 52 to offset 50.
int32_t ormel_SendImageStride(const uint8_t* image, uint16_t width, uint16_t height, uint16_t stride) {
    if (image == nullptr || !InputBuffersPresent() || width == 0 || height == 0 || stride == 0) return -1;
    // Only 0 to 3 padding bytes per row are accepted, as in rows rounded up to a multiple of four.
    if (stride < width || stride - width >= 4) return -1;
    // 32-bit product: a 16-bit one wraps for large images and would pass the size check.
    const uint32_t packed = uint32_t{width} * height;
    if (packed > HandOverLimit()) return -1;
    // Sides set through ormel_SetFpSensorColsRows give at most 255 x 255 = 65025 bytes, which fits
    // the 16-bit length.
    if (width % 4 == 0 && stride == width) return ormel_SendImage(image, static_cast<uint16_t>(packed));
    uint8_t* cur = g_fp_image_buf->g_fpImageBuf;
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(cur + y * width, image + size_t{y} * stride, width);
    }
    // Copies from the packed buffer, not from the input, so the padding stays out here too.
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, cur, packed);
    return 0;
}

// Replaces the algorithm's copy alone; ormel_GetCurrentImageBuff still returns the image sent
// before. Unlike ormel_SendImage, a zero length succeeds and changes nothing.
int32_t ormel_SendAlgImage(const uint8_t* image, uint16_t length) {
    if (image == nullptr || g_fp_image_buf == nullptr || g_fp_image_buf->g_fpImageBufAlg == nullptr)
        return -1;
    if (length > HandOverLimit()) return -1;
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, image, length);
    return 0;
}

uint8_t* ormel_GetCurrentImageBuff(uint8_t* buffer, uint16_t length) {
    return CopyOut(buffer, length, &ST_OrmelImageBuf::g_fpImageBuf);
}

uint8_t* ormel_GetAlgImageBuff(uint8_t* buffer, uint16_t length) {
    return CopyOut(buffer, length, &ST_OrmelImageBuf::g_fpImageBufAlg);
}

// For 0 and 1 the trace line comes before the checks in CopyOut, so it appears even when the copy
// is refused.
uint8_t* ormel_GetFpSpaImageBuff(uint8_t* buffer, uint16_t length, uint8_t which) {
    if (which == 0) {
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel tips : ormel_GetFpSpaImageBuff before spa\n");
        return CopyOut(buffer, length, &ST_OrmelImageBuf::g_fpImageBufBeforeSpa);
    }
    if (which == 1) {
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel tips : ormel_GetFpSpaImageBuff after spa\n");
        return CopyOut(buffer, length, &ST_OrmelImageBuf::g_fpImageBufAfterSpa);
    }
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(which));
}

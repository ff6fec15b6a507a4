// Image record lifecycle (see xr_image.h). Callers: every image operation of
// the sensor library. Invariant kept: a record with data always satisfies the
// stride rule and imageSize == widthStep * height; XrCreateImageData checks
// both before it allocates, so no record can carry a block smaller than its
// rows.
#include "sensorlib/imagecore/xr_image.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"

namespace {

// Exact match on the code, not on the bit count: 0x80000008 is accepted, 0x80000001 is not. Depth
// 0, as a zeroed record holds, is not a known depth either.
bool KnownDepth(uint32_t depth) {
    switch (depth) {
        case DEPTH_1U:
        case DEPTH_8U:
        case DEPTH_8S:
        case DEPTH_16U:
        case DEPTH_16S:
        case DEPTH_32S:
        case DEPTH_32F:
        case DEPTH_64F:
            return true;
        default:
            return false;
    }
}

// Stride rule in 64 bits, so that a huge width cannot wrap into a small stride.
int64_t Stride64(uint32_t depth, int32_t width) {
    // The mask drops the sign bit so that only the bit count is multiplied. DEPTH_16S at width 5:
    // 80 bits, (80 + 7) / 8 = 10 bytes, rounded up to 12. DEPTH_1U at width 10: 2 bytes, rounded
    // up to 4.
    int64_t bytes = (static_cast<int64_t>(depth & 0x7fffffffu) * width + 7) / 8;
    return (bytes + 3) & ~static_cast<int64_t>(3);
}

}  // namespace

XrImage* XrInitImageHeader(XrImage* image, const XrSize* pSize, uint32_t depth) {
    if (image == nullptr || pSize == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitImageHeader...(image == NULL) || (pSize == NULL)\n");
        return nullptr;
    }
    // Cleared before the size and depth checks, so those refusals leave zeros. An imageData
    // pointer already in the record is overwritten, not released.
    std::memset(image, 0, sizeof(*image));
    if (pSize->col < 0 || pSize->row < 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitImageHeader...pSize->col < 0 || pSize->row < 0\n");
        return nullptr;
    }
    if (!KnownDepth(depth)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitImageHeader...depth error\n");
        return nullptr;
    }
    const int64_t stride = Stride64(depth, pSize->col);
    const int64_t imageSizeTmp = stride * pSize->row;
    image->depth = depth;
    image->width = pSize->col;
    image->height = pSize->row;
    image->widthStep = static_cast<int32_t>(stride);
    image->imageSize = static_cast<int32_t>(imageSizeTmp);
    // The fields are already stored when this refuses, so the record keeps truncated sizes.
    // Example: DEPTH_8U, 65536 x 65536 has stride 65536 and product 2^32, which is stored as
    // imageSize 0 and differs from the product.
    if (stride > INT32_MAX || static_cast<int64_t>(image->imageSize) != imageSizeTmp) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitImageHeader...(SINT64)image->imageSize != imageSizeTmp\n");
        return nullptr;
    }
    return image;
}

XrImage* XrCreateImageHeader(const XrSize* pSize, uint32_t depth) {
    if (pSize == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImageHeader...pSize == NULL\n");
        return nullptr;
    }
    XrImage* img = static_cast<XrImage*>(XrSafeAlloc(sizeof(XrImage)));
    if (img == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImageHeader...img == NULL\n");
        return nullptr;
    }
    // The result is dropped: a refused size still gives a non-null record. CreateData has to catch
    // truncated sizes later.
    XrInitImageHeader(img, pSize, depth);
    return img;
}

namespace {

// Reports failure only by leaving imageData null, so callers test that pointer afterwards.
void CreateData(XrImage* img, bool clear) {
    if (img == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImageData...img == NULL\n");
        return;
    }
    // Replacing an existing block would lose the only pointer the record has to it.
    if (img->imageData != nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImageData...img->imageData != 0\n");
        return;
    }
    const int64_t imageSizeTmp = static_cast<int64_t>(img->widthStep) * img->height;
    // The product test alone would miss a wrapped stride: DEPTH_64F at width 2^29 needs 2^32 bytes
    // a row, stored as widthStep 0, and 0 * height equals imageSize 0. Recomputing the stride
    // exposes it. An all-zero record passes both tests and asks for 0 bytes.
    const bool strideOk = img->width >= 0 && img->height >= 0 &&
                          static_cast<int64_t>(img->widthStep) == Stride64(img->depth, img->width);
    if (!strideOk || static_cast<int64_t>(img->imageSize) != imageSizeTmp) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImageData...(SINT64)img->imageSize != imageSizeTmp\n");
        return;
    }
    const auto bytes = static_cast<uint32_t>(img->imageSize);
    img->imageData = static_cast<uint8_t*>(clear ? XrSafeAlloc(bytes) : XrSafeAllocUncleared(bytes));
}

XrImage* CreateImage(const XrSize* pSize, uint32_t depth, bool clear) {
    if (pSize == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImage...pSize == NULL\n");
        return nullptr;
    }
    XrImage* img = XrCreateImageHeader(pSize, depth);
    if (img == nullptr) {
        return nullptr;
    }
    CreateData(img, clear);
    // Covers refused sizes and a failed allocation alike; the record is released so that nothing
    // stays allocated.
    if (img->imageData == nullptr) {
        XrReleaseImage(&img);
        return nullptr;
    }
    return img;
}

}  // namespace

void XrCreateImageData(XrImage* img) { CreateData(img, true); }

XrImage* XrCreateImage(const XrSize* pSize, uint32_t depth) { return CreateImage(pSize, depth, true); }

XrImage* XrCreateImageUncleared(const XrSize* pSize, uint32_t depth) {
    return CreateImage(pSize, depth, false);
}

void XrReleaseImageData(XrImage* img) {
    if (img == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrReleaseImageData...img == NULL\n");
        return;
    }
    uint8_t* data = img->imageData;
    // Detached before the free, so the record never points at a released block.
    img->imageData = nullptr;
    XrSafeFree(data);
}

// Frees the record alone. Pixel data still attached would lose its owner, so release it first.
void XrReleaseImageHeader(XrImage** image) {
    if (image == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrReleaseImageHeader...image == NULL\n");
        return;
    }
    XrImage* img = *image;
    if (img != nullptr) {
        *image = nullptr;
        XrSafeFree(img);
    }
}

void XrReleaseImage(XrImage** image) {
    if (image == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrReleaseImage...image == NULL\n");
        return;
    }
    XrImage* img = *image;
    if (img == nullptr) {
        return;
    }
    *image = nullptr;
    // Pixels go first, because the record holds the pointer to them.
    XrReleaseImageData(img);
    XrReleaseImageHeader(&img);
}

XrImage* XrCloneImage(const XrImage* src) {
    if (src == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCloneImage...src == NULL\n");
        return nullptr;
    }
    XrImage* dst = static_cast<XrImage*>(XrSafeAlloc(sizeof(XrImage)));
    if (dst == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCloneImage...dst == NULL\n");
        return nullptr;
    }
    *dst = *src;
    // The struct copy shares the source's block. Without this reset CreateData would refuse the
    // copy, and releasing the copy would free the source's pixels.
    dst->imageData = nullptr;
    if (src->imageData != nullptr) {
        // Every byte of the block is copied over below: no zero fill first.
        CreateData(dst, false);
        // Also reached when the source's own sizes break the stride rule, since CreateData checks
        // the copied fields.
        if (dst->imageData == nullptr) {
            XrReleaseImage(&dst);
            return nullptr;
        }
        // Copies whole rows including their fill bytes; the new block was sized from the same
        // imageSize.
        std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
    }
    return dst;
}

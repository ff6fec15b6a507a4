// Template records: create, empty, copy and free sub-templates and the five
// finger records; packed transforms and 2-bit match flags (see xr_template.h).
//
// Buffer sizes come from the configured sensor size, taken as unsigned 32-bit
// values (the setters store them from u32 arguments). Every buffer is freed
// through XR_SAFE_FREE, so no pointer dangles; a record whose init failed half
// way keeps what it got and is released by its owner's release operation.
#include "sensorlib/features/xr_template.h"

#include <cmath>
#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

// Owns the table of finger records and manages the memory of every sub-template slot in them.
// XrInitSubTemplate gives a slot its bit-image and mask buffers, which must be in place before
// XrSubTemplateCopy can write to it; the feature array is replaced by each copy that succeeds.
// Clearing empties a slot but keeps those two buffers, so it can take a copy straight away, while
// a destroyed slot must be initialised again. The transform and flag helpers stand apart and work
// only on the arrays passed to them.
ST_OrmelEnrollTemplate* gEnrolledTemplate[kXrFingerCount] = {};

namespace {

// Both factors are cast before the product, so a large one wraps modulo 2^32 instead of
// overflowing a signed type.
uint32_t PixelCount() {
    return static_cast<uint32_t>(g_sensor_infor.sensor_cols) *
           static_cast<uint32_t>(g_sensor_infor.sensor_rows);
}

// Low bits of a value truncated toward zero; 0 for NaN and values beyond int64.
int64_t TruncToInt(float v) {
    const float t = std::trunc(v);
    // The test is written negated so that NaN, for which both comparisons are false, also gives 0.
    // As a float the bound is exactly 2^63, so the strict comparison keeps the cast below in
    // range.
    if (!(t > -9.2233720e18f && t < 9.2233720e18f)) return 0;
    return static_cast<int64_t>(t);
}

// Zeroes every field of a slot except its header size, buffer sizes and the
// bit-image and mask buffers (whose contents stay). The feature array must be
// freed before.
void ZeroSlotKeepingBuffers(ST_OrmelTemplate* t) {
    // These five values are held across the memset; losing the two pointers would leak their
    // buffers and leave the slot unable to take a copy.
    const uint32_t headerSize = t->headerSize;
    const uint32_t binBufSize = t->binBufSize;
    const uint32_t maskBufSize = t->maskBufSize;
    uint64_t* bin = t->templateBinDiscr;
    uint8_t* mask = t->templatePixValid;
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->headerSize = headerSize;
    t->binBufSize = binBufSize;
    t->maskBufSize = maskBufSize;
    t->templateBinDiscr = bin;
    t->templatePixValid = mask;
}

}  // namespace

// Only H[2], H[5] and H[9] are read, so the angle must agree with the rotation entries. Example:
// dx -3.7 becomes -3 and is stored as 0xFD; angle 0.5 becomes 4096 (0x1000) and is stored as 0x00,
// 0x10. Angles from -4 to just under 4 radians fit the 16 bits.
void XrPackHMatrix(const float* H, uint8_t* packed) {
    if (H == nullptr || packed == nullptr) return;
    const int64_t dx = TruncToInt(H[2]);
    const int64_t dy = TruncToInt(H[5]);
    const float scaled = H[9] * 8192.0f;
    const int64_t angle = TruncToInt(scaled);
    packed[0] = static_cast<uint8_t>(dx & 0xFF);
    packed[1] = static_cast<uint8_t>(dy & 0xFF);
    packed[2] = static_cast<uint8_t>(angle & 0xFF);
    packed[3] = static_cast<uint8_t>((angle >> 8) & 0xFF);
}

void XrUnpackHMatrix(float* H, const uint8_t* packed) {
    if (H == nullptr || packed == nullptr) return;
    // Going through int8_t restores the sign: 0xFD reads back as -3, not 253.
    const float dx = static_cast<float>(static_cast<int8_t>(packed[0]));
    const float dy = static_cast<float>(static_cast<int8_t>(packed[1]));
    // The same holds for the angle: 0xF000 is -4096, which gives -0.5 radians. The fraction lost
    // in packing does not come back.
    const int16_t raw = static_cast<int16_t>(static_cast<uint16_t>(packed[2] | (packed[3] << 8)));
    const float a = static_cast<float>(raw) / 8192.0f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    H[0] = c;
    H[1] = -s;
    H[2] = dx;
    H[3] = s;
    H[4] = c;
    H[5] = dy;
    H[6] = 0.0f;
    H[7] = 0.0f;
    H[8] = 1.0f;
    H[9] = a;
}

// Slot 6 lies in byte 1 at shift 4. Writing 2 there turns 0xFF into 0xCF and then 0xEF, leaving
// the other three flags alone.
void XrSetMatchFlag(uint8_t* flags, uint8_t slot, uint8_t value) {
    if (flags == nullptr || slot >= kXrMatchFlagSlots) return;
    const unsigned shift = 2u * (slot % 4u);
    uint8_t& b = flags[slot / 4u];
    // The old pair is cleared first; a bare OR would turn an old 1 and a new 2 into 3.
    b = static_cast<uint8_t>((b & ~(3u << shift)) | ((value & 3u) << shift));
}

uint8_t XrGetMatchFlag(const uint8_t* flags, uint8_t slot) {
    if (flags == nullptr || slot >= kXrMatchFlagSlots) return 0;
    return static_cast<uint8_t>((flags[slot / 4u] >> (2u * (slot % 4u))) & 3u);
}

// The record must start zeroed or destroyed, since stray pointer values are refused as existing
// buffers. For 10000 pixels the bit image takes 156 x 8 + 8 = 1256 bytes and the mask 1251.
int32_t XrInitSubTemplate(ST_OrmelTemplate* t) {
    static const char kName[] = "XrInitSubTemplate";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter.\n", kName);
    if (t == nullptr || t->pTemplateFeature != nullptr || t->templateBinDiscr != nullptr ||
        t->templatePixValid != nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input err.\n", kName);
        return -1;
    }
    const uint32_t pixels = PixelCount();
    t->headerSize = HEADER_SIZE;
    t->featBufSize = 0;
    t->binBufSize = XrSubTemplateBinBytes(pixels);
    t->maskBufSize = XrSubTemplateMaskBytes(pixels);
    t->templateBinDiscr = static_cast<uint64_t*>(XrSafeAlloc(t->binBufSize));
    t->templatePixValid = static_cast<uint8_t*>(XrSafeAlloc(t->maskBufSize));
    if (t->templateBinDiscr == nullptr || t->templatePixValid == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc err.\n", kName);
        return -2;
    }
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave, ret = 0\n", kName);
    return 0;
}

// The counts in nFeatureNum are not reset here, so they no longer describe the array until the
// record is cleared or overwritten.
void XrDestroySubTemplate(ST_OrmelTemplate* t) {
    if (t == nullptr) return;
    XR_SAFE_FREE(t->pTemplateFeature);
    t->featBufSize = 0;
    XR_SAFE_FREE(t->templateBinDiscr);
    XR_SAFE_FREE(t->templatePixValid);
}

void XrClearSubTemplate(ST_OrmelTemplate* t) {
    if (t == nullptr) return;
    // The array has to go before the zeroing, which wipes the only pointer to it.
    XR_SAFE_FREE(t->pTemplateFeature);
    ZeroSlotKeepingBuffers(t);
}

int32_t XrSubTemplateCopy(ST_OrmelTemplate* dst, const ST_OrmelTemplate* src) {
    static const char kName[] = "XrSubTemplateCopy";
    if (dst == nullptr || src == nullptr || dst->templateBinDiscr == nullptr ||
        dst->templatePixValid == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input err, ret = -1\n", kName);
        return -1;
    }
    // Equal sizes are what let the whole-buffer copies below stay inside both records.
    if (dst->binBufSize != src->binBufSize || dst->maskBufSize != src->maskBufSize) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input tpl size err, ret = -2\n", kName);
        return -2;
    }
    // Copying a record onto itself must stop here, or freeing dst's features would free the
    // source's too.
    if (dst == src) return 0;
    // The new feature array comes first: dst (often a counted slot of a
    // finger) changes only once the copy has everything it needs, so a
    // refused allocation leaves it exactly as it was.
    const uint32_t n = static_cast<uint32_t>(src->nFeatureNum[0]) + src->nFeatureNum[1];
    // The size follows the counts, not src's featBufSize: 3 maxima and 2 minima ask for 5 x 44 =
    // 220 bytes.
    ST_Feature* features = static_cast<ST_Feature*>(XrSafeAlloc(n * kXrFeatureBytes));
    if (features == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc err, ret = -3\n", kName);
        return -3;
    }
    XR_SAFE_FREE(dst->pTemplateFeature);
    // The block copy overwrites dst's pointers with src's. Without putting dst's own back, its
    // buffers would leak and both records would free the same memory.
    uint64_t* bin = dst->templateBinDiscr;
    uint8_t* mask = dst->templatePixValid;
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof *dst);
    dst->pTemplateFeature = features;
    dst->templateBinDiscr = bin;
    dst->templatePixValid = mask;
    dst->featBufSize = n * kXrFeatureBytes;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...featBufSize = %d, templateBinDiscr = %d\n", kName,
           static_cast<int>(src->featBufSize), static_cast<int>(src->binBufSize));
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...maskBufSize = %d\n", kName, static_cast<int>(src->maskBufSize));
    // A source whose array is missing or shorter than its counts say gives
    // what it has; the rest of dst's array stays zero.
    if (src->pTemplateFeature != nullptr) {
        const uint32_t have = src->featBufSize < dst->featBufSize ? src->featBufSize : dst->featBufSize;
        std::memcpy(dst->pTemplateFeature, src->pTemplateFeature, have);
    }
    if (src->templateBinDiscr != nullptr)
        std::memcpy(dst->templateBinDiscr, src->templateBinDiscr, dst->binBufSize);
    if (src->templatePixValid != nullptr)
        std::memcpy(dst->templatePixValid, src->templatePixValid, dst->maskBufSize);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave, ret = 0\n", kName);
    return 0;
}

ST_OrmelTemplate* XrCreateSubTemplate(void) {
    ST_OrmelTemplate* t = static_cast<ST_OrmelTemplate*>(XrSafeAlloc(sizeof(ST_OrmelTemplate)));
    if (t == nullptr) return nullptr;
    // A failed init may have obtained one buffer, so the record is destroyed before it is freed; t
    // is then null and is what the caller gets.
    if (XrInitSubTemplate(t) != 0) {
        XrDestroySubTemplate(t);
        XR_SAFE_FREE(t);
    }
    return t;
}

// Only the local pointer is at hand here, so the caller must drop its own copy.
void XrReleaseSubTemplate(ST_OrmelTemplate* t) {
    if (t == nullptr) return;
    XrDestroySubTemplate(t);
    XrSafeFree(t);
}

// Sizes are compared in bytes, so pixel counts in the same group of eight are not told apart:
// 10000 and 10007 both need 1251.
bool XrSubTemplateMaskFits(const ST_OrmelTemplate* t, uint32_t pixels) {
    return t != nullptr && t->templatePixValid != nullptr && t->maskBufSize == XrSubTemplateMaskBytes(pixels);
}

int32_t XrInitErollTemplate(void) {
    static const char kName[] = "XrInitErollTemplate";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter.\n", kName);
    XrReleaseEnrollTemplate();
    int32_t ret = 0;
    for (uint16_t id = 0; id < kXrFingerCount && ret == 0; ++id) {
        ST_OrmelEnrollTemplate* e =
            static_cast<ST_OrmelEnrollTemplate*>(XrSafeAlloc(sizeof(ST_OrmelEnrollTemplate)));
        // The record enters the table before its slots are set up, so XrReleaseEnrollTemplate can
        // find one that was only partly initialised.
        gEnrolledTemplate[id] = e;
        if (e == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitAlgorithm...create gEnrolledTemplate[%d] FAIL!\n", id);
            ret = -1;
            break;
        }
        e->headerSize = kXrFingerHeaderSize;
        for (uint32_t i = 0; i < MAX_SUBTEMPLATES_PER_FINGER; ++i) {
            ret = XrInitSubTemplate(&e->subtemplates[i]);
            // This leaves only the slot loop; the outer loop then ends on its ret == 0 condition.
            if (ret != 0) break;
        }
    }
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave, ret = %d\n", kName, ret);
    return ret;
}

void XrReleaseEnrollTemplate(void) {
    // Iterating by reference lets the free null the table entry itself, so a second call finds
    // nothing to do.
    for (ST_OrmelEnrollTemplate*& e : gEnrolledTemplate) {
        if (e == nullptr) continue;
        for (ST_OrmelTemplate& t : e->subtemplates) XrDestroySubTemplate(&t);
        XR_SAFE_FREE(e);
    }
}

void XrClearEnrollTemplate(uint16_t fingerId) {
    if (fingerId > kXrMaxFingerId || gEnrolledTemplate[fingerId] == nullptr) return;
    ST_OrmelEnrollTemplate* e = gEnrolledTemplate[fingerId];
    // All 96 slots are cleared, not just the counted ones. The record is not zeroed as a block
    // because that would lose the slots' buffer pointers.
    for (ST_OrmelTemplate& t : e->subtemplates) XrClearSubTemplate(&t);
    std::memset(e->tplIndex, 0, sizeof e->tplIndex);
    e->currentSubtemplatesNum = 0;
    e->validFlg = 0;
    e->enrollReserved = 0;
    e->recordSize = 0;
    e->areaSum = 0;
}

int32_t XrClearFingerTemplate(uint16_t fingerId) {
    XrClearEnrollTemplate(fingerId);
    return 0;
}

int32_t XrDeleteFingerTemplate(uint16_t fingerId) {
    // Besides skipping missing records, this keeps fingerId within range for the recentTemplateId
    // index below.
    if (fingerId > kXrMaxFingerId || gEnrolledTemplate[fingerId] == nullptr) return 0;
    XrClearEnrollTemplate(fingerId);
    if (gOrmelMatchPriority != nullptr) {
        // The scan does not stop at the first hit, so repeated entries go too. 255 matches no
        // finger id (0..4) and no slot (0..95).
        for (uint32_t& f : gOrmelMatchPriority->recentFingerId) {
            if (f == fingerId) f = 255;
        }
        for (uint32_t& t : gOrmelMatchPriority->recentTemplateId[fingerId]) t = 255;
    }
    return 0;
}

// Stored template data of the current layout: CRC-16, sizes, writers and the
// loader (see xr_tpl_data.h for the byte layout).
//
// Loading runs in three stages that keep the finger untouched until the last:
// parse (every header decoded from the bytes and checked, every length
// checked in 64-bit arithmetic, nothing written), verify (the CRC) and commit
// (feature arrays allocated first; only when all exist are the records
// written, which then cannot fail). Writing sizes the whole output first and
// refuses a buffer that cannot hold it before writing a byte.
#include "sensorlib/features/xr_tpl_data.h"

#include <bit>
#include <cstring>

#include "sensorlib/features/xr_tpl_data_old.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

// Short names for the stored sizes, which are fixed by the byte layout and not by sizeof, so
// padding or pointer width in the in-memory structs never moves a stored field. kSlots also sets
// the length of the tplIndex and matchHmatrix tables inside the headers, so changing it changes
// the format.
constexpr uint32_t kSubHeader = kXrStoredSubHeaderBytes;
constexpr uint32_t kFingerHeader = kXrStoredFingerHeaderBytes;
constexpr uint32_t kSlots = MAX_SUBTEMPLATES_PER_FINGER;

// The readers and writers below go byte by byte, low byte first, so they work at unaligned offsets
// and give the same result on hosts of either byte order. The bytes 0x34 0x12 read as 0x1234.
uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Rd32(const uint8_t* p) {
    // Each byte is widened to unsigned 32 bits before the shift; a plain byte would be promoted to
    // signed int, and a top byte of 0x80 or more shifted by 24 would not fit in it.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
float RdF32(const uint8_t* p) { return std::bit_cast<float>(Rd32(p)); }
// Written as two positive comparisons on purpose: a comparison with NaN is false, so NaN fails the
// test. The form !(v < -limit || v > limit) would let it through.
bool Within(float v, float limit) { return v >= -limit && v <= limit; }  // false for NaN
void Wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void WrF32(uint8_t* p, float v) { Wr32(p, std::bit_cast<uint32_t>(v)); }

// Bit images are arrays of 64-bit words, stored little-endian; a tail shorter
// than a word is copied as bytes.
void LoadWords(uint64_t* dst, const uint8_t* src, uint32_t bytes) {
    // A little-endian host already holds the words in stored order, so a plain copy is enough; the
    // other branch exists for big-endian hosts only.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, src, bytes);
    } else {
        uint8_t* d = reinterpret_cast<uint8_t*>(dst);
        uint32_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            // Reverses the eight bytes of one word, so stored byte 7, the most significant, lands
            // at d[0], where a big-endian host expects it. StoreWords applies the same reversal,
            // so a store followed by a load restores the words.
            for (int k = 0; k < 8; ++k) d[i + k] = src[i + 7 - k];
        }
        for (; i < bytes; ++i) d[i] = src[i];
    }
}
// The counterpart of LoadWords. The two must treat whole words and the tail alike, otherwise
// images written on a big-endian host would not load correctly elsewhere.
void StoreWords(uint8_t* dst, const uint64_t* src, uint32_t bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, src, bytes);
    } else {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
        uint32_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            for (int k = 0; k < 8; ++k) dst[i + k] = s[i + 7 - k];
        }
        for (; i < bytes; ++i) dst[i] = s[i];
    }
}

bool ValidId(uint16_t fingerId) { return fingerId <= kXrMaxFingerId; }

// Folds two cases into one null result: an id above the maximum, which must not index
// gEnrolledTemplate, and a valid id whose record does not exist. Callers therefore need a single
// null test.
ST_OrmelEnrollTemplate* Finger(uint16_t fingerId) {
    return ValidId(fingerId) ? gEnrolledTemplate[fingerId] : nullptr;
}

// The header fields (headerSize .. matchFlag) of one stored record; p holds
// kSubHeader bytes. Pointers of h are left alone.
void DecodeSubHeader(const uint8_t* p, ST_OrmelTemplate* h) {
    h->headerSize = Rd32(p + 0);
    h->featBufSize = Rd32(p + 4);
    h->binBufSize = Rd32(p + 8);
    h->maskBufSize = Rd32(p + 12);
    h->reserved0 = Rd32(p + 16);
    h->binWordNum = Rd32(p + 20);
    h->extendArea = Rd16(p + 24);
    h->linkIndex = Rd16(p + 26);
    for (int i = 0; i < kXrHMatrixLen; ++i) h->H_matrix[i] = RdF32(p + 28 + 4 * i);
    for (uint32_t i = 0; i < kSlots; ++i) h->matchHmatrix[i] = Rd32(p + 68 + 4 * i);
    h->nFeatureNum[0] = p[452];
    h->nFeatureNum[1] = p[453];
    h->featureSetNum = p[454];
    h->templateArea = p[455];
    h->templateQuality = p[456];
    h->templateCond = p[457];
    h->templateContrast = p[458];
    std::memcpy(h->reserved1, p + 459, sizeof h->reserved1);
    std::memcpy(h->matchFlag, p + 464, sizeof h->matchFlag);
}

// The mirror of DecodeSubHeader; a field moved or resized in one must change in the other and in
// the stored header size. Pointers are not written, since they mean nothing after a reload.
void EncodeSubHeader(const ST_OrmelTemplate& h, uint8_t* p) {
    Wr32(p + 0, h.headerSize);
    Wr32(p + 4, h.featBufSize);
    Wr32(p + 8, h.binBufSize);
    Wr32(p + 12, h.maskBufSize);
    Wr32(p + 16, h.reserved0);
    Wr32(p + 20, h.binWordNum);
    Wr16(p + 24, h.extendArea);
    Wr16(p + 26, h.linkIndex);
    for (int i = 0; i < kXrHMatrixLen; ++i) WrF32(p + 28 + 4 * i, h.H_matrix[i]);
    for (uint32_t i = 0; i < kSlots; ++i) Wr32(p + 68 + 4 * i, h.matchHmatrix[i]);
    p[452] = h.nFeatureNum[0];
    p[453] = h.nFeatureNum[1];
    p[454] = h.featureSetNum;
    p[455] = h.templateArea;
    p[456] = h.templateQuality;
    p[457] = h.templateCond;
    p[458] = h.templateContrast;
    std::memcpy(p + 459, h.reserved1, sizeof h.reserved1);
    std::memcpy(p + 464, h.matchFlag, sizeof h.matchFlag);
}

void DecodeFeatures(const uint8_t* p, uint32_t bytes, ST_Feature* f) {
    // Whole records only. ParseSub has already required featBufSize to be exactly 44 bytes per
    // counted feature, so on the loading path nothing is left over.
    const uint32_t n = bytes / kXrFeatureBytes;
    for (uint32_t i = 0; i < n; ++i, p += kXrFeatureBytes) {
        f[i].x = RdF32(p);
        f[i].y = RdF32(p + 4);
        f[i].orientation = RdF32(p + 8);
        for (int k = 0; k < 8; ++k) f[i].descriptor[k] = Rd32(p + 12 + 4 * k);
    }
}

void EncodeFeatures(const ST_Feature* f, uint32_t bytes, uint8_t* p) {
    // The division rounds down: 100 bytes give n = 2 records (88 bytes) and leave a 12-byte tail
    // for the copy at the end. With an exact multiple of 44 that copy has length 0.
    const uint32_t n = bytes / kXrFeatureBytes;
    for (uint32_t i = 0; i < n; ++i, p += kXrFeatureBytes) {
        WrF32(p, f[i].x);
        WrF32(p + 4, f[i].y);
        WrF32(p + 8, f[i].orientation);
        for (int k = 0; k < 8; ++k) Wr32(p + 12 + 4 * k, f[i].descriptor[k]);
    }
    // A tail shorter than one record (never made by this library) as bytes.
    std::memcpy(p, reinterpret_cast<const uint8_t*>(f) + n * kXrFeatureBytes, bytes - n * kXrFeatureBytes);
}

// ---- writing ----

bool EmptySlot(const ST_OrmelTemplate* t) { return t->pTemplateFeature == nullptr; }

// An empty slot still takes a header and both images and saves only the feature bytes. The sum is
// 64-bit from its first addition, so large 32-bit sizes cannot wrap it. WriteSub must produce
// exactly this many bytes, because the callers check capacity and advance by this value.
uint64_t SubStoredSize(const ST_OrmelTemplate* t) {
    const uint64_t feat = EmptySlot(t) ? 0u : t->featBufSize;
    return kSubHeader + feat + t->binBufSize + t->maskBufSize;
}

uint64_t FingerStoredSize(const ST_OrmelEnrollTemplate* e) {
    uint64_t n = kFingerHeader;
    // Covers the whole slot array and not just the first currentSubtemplatesNum entries, because
    // ParseFinger expects a record for each slot.
    for (const ST_OrmelTemplate& t : e->subtemplates) n += SubStoredSize(&t);
    return n;
}

// Saturates instead of truncating: a total of 2^32 + 10 is reported as UINT32_MAX and not as 10,
// so a caller never allocates a tiny buffer for a huge template.
uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Writes one record at p (SubStoredSize bytes, checked by the caller).
void WriteSub(const ST_OrmelTemplate* t, uint8_t* p) {
    if (EmptySlot(t)) {
        // An empty slot is written from a fresh header, so leftovers of a former sample do not
        // reach the output. Its feature counts and featBufSize are 0, which meets ParseSub's rule
        // featBufSize = 44 x n, while the image sizes are kept because ParseSub compares them with
        // the target slot.
        ST_OrmelTemplate e{};
        e.headerSize = HEADER_SIZE;
        e.binBufSize = t->binBufSize;
        e.maskBufSize = t->maskBufSize;
        EncodeSubHeader(e, p);
        std::memset(p + kSubHeader, 0, static_cast<size_t>(t->binBufSize) + t->maskBufSize);
        return;
    }
    EncodeSubHeader(*t, p);
    p += kSubHeader;
    EncodeFeatures(t->pTemplateFeature, t->featBufSize, p);
    p += t->featBufSize;
    // A missing image is written as zeros of its full size, so the parts after it stay at the
    // offsets that the header sizes imply.
    if (t->templateBinDiscr != nullptr) {
        StoreWords(p, t->templateBinDiscr, t->binBufSize);
    } else {
        std::memset(p, 0, t->binBufSize);
    }
    p += t->binBufSize;
    if (t->templatePixValid != nullptr) {
        std::memcpy(p, t->templatePixValid, t->maskBufSize);
    } else {
        std::memset(p, 0, t->maskBufSize);
    }
}

// The slot table fills bytes 4 to 195 (2 x 96), so the count sits at 196. ParseFinger and
// CommitFinger read these same offsets directly, so the three have to change together.
void WriteFingerHeader(const ST_OrmelEnrollTemplate* e, uint8_t* p) {
    Wr32(p + 0, e->headerSize);
    for (uint32_t i = 0; i < kSlots; ++i) Wr16(p + 4 + 2 * i, e->tplIndex[i]);
    Wr16(p + 196, e->currentSubtemplatesNum);
    Wr16(p + 198, e->validFlg);
    Wr32(p + 200, e->enrollReserved);
    Wr32(p + 204, e->recordSize);
    Wr32(p + 208, e->areaSum);
}

// Does its work only once: a finger that is already valid keeps its tplIndex. The first call sets
// the identity order, slot i holding i, and the record size. XrGetEnrollTplData refuses a finger
// that has not been marked.
void MarkValid(ST_OrmelEnrollTemplate* e) {
    if (e->validFlg != 0) return;
    e->validFlg = 1;
    for (uint32_t i = 0; i < kSlots; ++i) e->tplIndex[i] = static_cast<uint16_t>(i);
    e->recordSize = kXrEnrollTemplateSize32;
}

// ---- loading ----

// Checks one stored record at offset against its target slot t; writes
// nothing. On 0, *end is the offset after the record.
int32_t ParseSub(const uint8_t* data, uint64_t size, uint64_t offset, const ST_OrmelTemplate* t,
                 uint64_t* end) {
    static const char kName[] = "XrInitSubTplData";
    // The first test protects the second: once offset is known to be at most size, size - offset
    // cannot wrap. Nothing of the record is read before this passes.
    if (offset > size || size - offset < kSubHeader) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...header past the data end (ofs = %d, tplSize = %d), ret = -3\n", kName,
               static_cast<int>(offset), static_cast<int>(size));
        return -3;
    }
    ST_OrmelTemplate h{};
    DecodeSubHeader(data + offset, &h);
    // Two 8-bit counts, so n is at most 510 and, through the featBufSize check below, the feature
    // array at most 510 x 44 = 22440 bytes. That bounds what the commit allocates for one slot.
    const uint32_t n = static_cast<uint32_t>(h.nFeatureNum[0]) + h.nFeatureNum[1];
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...n = %d, N[0] = %d, N[1] = %d\n", kName, static_cast<int>(n),
           h.nFeatureNum[0], h.nFeatureNum[1]);
    if (h.headerSize != HEADER_SIZE) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...headerSize( = %d) != HEADER_SIZE( = %d), ret = -1\n", kName,
               static_cast<int>(h.headerSize), static_cast<int>(HEADER_SIZE));
        return -1;
    }
    if (h.templateQuality > 100 || h.templateCond > 100) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...Q( = %d) > 100 || H( = %d) > 100, err = -2\n", kName,
               h.templateQuality, h.templateCond);
        return -2;
    }
    // Ties the byte length to the feature counts, since the check loop below runs over n while
    // CommitSub decodes by featBufSize. For example, counts of 120 and 80 require 200 x 44 = 8800
    // bytes.
    if (h.featureSetNum > 2 || h.featBufSize != n * kXrFeatureBytes) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...featureSetNum( = %d) > 2 || featBufSize( = %d) != 44 x %d, ret = -1\n",
               kName, h.featureSetNum, static_cast<int>(h.featBufSize), static_cast<int>(n));
        return -1;
    }
    // The image buffers belong to the slot and are not reallocated on loading. CommitSub copies
    // the stored sizes straight into them, so only sizes equal to those the slot already has may
    // pass; a template from a sensor with other image dimensions is refused here.
    if (h.binBufSize != t->binBufSize || h.maskBufSize != t->maskBufSize) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...binBufSize( = %d) != %d || maskBufSize( = %d) != %d of this sensor, ret = "
               "-1\n",
               kName, static_cast<int>(h.binBufSize), static_cast<int>(t->binBufSize),
               static_cast<int>(h.maskBufSize), static_cast<int>(t->maskBufSize));
        return -1;
    }
    const uint64_t ofs = offset + kSubHeader;
    // The first operand is widened so that the sum of three 32-bit lengths stays exact. A wrapped
    // sum could look small enough to pass the test below.
    const uint64_t body = static_cast<uint64_t>(h.featBufSize) + h.binBufSize + h.maskBufSize;
    if (ofs + body > size) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...ofs( = %d) + pSubTemplate->featBufSize( = %d) + pSubTemplate->binBufSize( "
               "= %d) + "
               "pSubTemplate->maskBufSize( = %d)) > tplSize( = %d), ret = -3\n",
               kName, static_cast<int>(ofs), static_cast<int>(h.featBufSize), static_cast<int>(h.binBufSize),
               static_cast<int>(h.maskBufSize), static_cast<int>(size));
        return -3;
    }
    bool sound = XrStoredTransformSound(h.H_matrix);
    // Runs after the length check because it reads the feature bytes themselves. It stops at the
    // first value out of range, and none of the features is looked at when the transform has
    // already failed.
    for (uint32_t i = 0; sound && i < n; ++i) {
        const uint8_t* f = data + ofs + static_cast<uint64_t>(i) * kXrFeatureBytes;
        sound = XrStoredFeatureSound(RdF32(f), RdF32(f + 4), RdF32(f + 8));
    }
    if (!sound) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...feature or transform values out of range, ret = -1\n",
               kName);
        return -1;
    }
    // The target slot must own both image buffers and no feature array. CommitSub overwrites the
    // feature pointer, so an array still held there would be leaked; a finger therefore has to
    // have its feature arrays released before it is loaded again.
    if (t->pTemplateFeature != nullptr || t->templateBinDiscr == nullptr || t->templatePixValid == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...NULL != pSubTemplate->pTemplateFeature || NULL == "
               "pSubTemplate->templateBinDiscr || "
               "NULL == pSubTemplate->templatePixValid, ret = -4\n",
               kName);
        return -4;
    }
    *end = ofs + body;
    return 0;
}

// Writes a parsed record into its slot and hands it the feature array feat
// (featBufSize bytes). Cannot fail.
void CommitSub(const uint8_t* data, uint64_t offset, ST_Feature* feat, ST_OrmelTemplate* t) {
    const uint8_t* p = data + offset;
    DecodeSubHeader(p, t);
    p += kSubHeader;
    DecodeFeatures(p, t->featBufSize, feat);
    t->pTemplateFeature = feat;
    p += t->featBufSize;
    LoadWords(t->templateBinDiscr, p, t->binBufSize);
    p += t->binBufSize;
    std::memcpy(t->templatePixValid, p, t->maskBufSize);
}

// Where each record of a parsed finger starts, and where the finger ends.
struct FingerParse {
    uint64_t subAt[kSlots];
    uint64_t end;
};

int32_t ParseFinger(uint16_t fingerId, const uint8_t* data, uint64_t size, uint64_t offset,
                    FingerParse* out) {
    static const char kName[] = "XrInitEnrollTplData";
    // The caller has already made sure that the finger record exists. It is only read here, for
    // the image sizes and pointers of the target slots.
    const ST_OrmelEnrollTemplate* e = gEnrolledTemplate[fingerId];
    if (offset > size || size - offset < kFingerHeader) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...finger header past the data end (ofs = %d, tplSize = %d), ret = -1\n",
               kName, static_cast<int>(offset), static_cast<int>(size));
        return -1;
    }
    const uint8_t* p = data + offset;
    const uint32_t headerSize = Rd32(p);
    if (headerSize != kXrFingerHeaderSize) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fid_%d->headerSize( = %d) != HEADER_SIZE( = %d), ret = -1\n",
               kName, fingerId, static_cast<int>(headerSize), static_cast<int>(kXrFingerHeaderSize));
        return -1;
    }
    const uint16_t count = Rd16(p + 196);
    // The count becomes currentSubtemplatesNum, which bounds later walks over the slots, so it may
    // equal the slot total but not exceed it.
    if (count > kSlots) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fid_%d sub tpl count( = %d) > %d, ret = -1\n", kName,
               fingerId, count, static_cast<int>(kSlots));
        return -1;
    }
    uint64_t ofs = offset + kFingerHeader;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s, offset = %d, tplSize = %d\n", kName, static_cast<int>(ofs),
           static_cast<int>(size));
    int32_t ret = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        out->subAt[i] = ofs;
        // ofs is passed by value as the start and by address as the end. ParseSub sets the end
        // only on success, so after a failure ofs still marks the record that was refused. The
        // negative code is returned unchanged.
        ret = ParseSub(data, size, ofs, &e->subtemplates[i], &ofs);
        if (ret < 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitSubTplData(, , , fid_%d, idx_%d) err\n", kName,
                   fingerId, static_cast<int>(i));
            break;
        }
    }
    out->end = ofs;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d\n", kName, ret);
    return ret;
}

// Allocates the feature arrays of a parsed finger, then writes the finger.
// -5 (nothing written) when an array cannot be had.
int32_t CommitFinger(uint16_t fingerId, const uint8_t* data, uint64_t offset, const FingerParse& parse) {
    ST_OrmelEnrollTemplate* e = gEnrolledTemplate[fingerId];
    // Starts with null entries so that the cleanup can walk the whole array, whichever allocation
    // failed.
    ST_Feature* feats[kSlots] = {};
    int32_t ret = 0;
    for (uint32_t i = 0; i < kSlots && ret == 0; ++i) {
        // Offset 4 of a stored record is featBufSize, already checked by ParseSub. It is 0 for a
        // slot stored as empty, and the load then depends on XrSafeAlloc returning a non-null
        // pointer for that size too.
        const uint32_t bytes = Rd32(data + parse.subAt[i] + 4);
        feats[i] = static_cast<ST_Feature*>(XrSafeAlloc(bytes));
        if (feats[i] == nullptr) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:XrInitSubTplData...NULL == pSubTemplate->pTemplateFeature, ret = -5\n");
            ret = -5;
        }
    }
    if (ret != 0) {
        for (ST_Feature*& f : feats) XR_SAFE_FREE(f);
        return ret;
    }
    const uint8_t* p = data + offset;
    e->headerSize = Rd32(p);
    for (uint32_t i = 0; i < kSlots; ++i) e->tplIndex[i] = Rd16(p + 4 + 2 * i);
    e->currentSubtemplatesNum = Rd16(p + 196);
    e->validFlg = Rd16(p + 198);
    e->enrollReserved = Rd32(p + 200);
    e->recordSize = Rd32(p + 204);
    e->areaSum = Rd32(p + 208);
    // Each array passes to its slot here, so feats must not be freed afterwards. A slot stored as
    // empty also receives a pointer, so after a load EmptySlot no longer reports it as empty.
    for (uint32_t i = 0; i < kSlots; ++i) CommitSub(data, parse.subAt[i], feats[i], &e->subtemplates[i]);
    return 0;
}

}  // namespace

// Accepts the limits themselves, so x = 4096 passes, and refuses NaN and infinities through
// Within. The orientation may lie anywhere from minus to plus one full turn, in radians.
bool XrStoredFeatureSound(float x, float y, float orientation) {
    constexpr float kTwoPi = 6.2831855f;
    return Within(x, 4096.0f) && Within(y, 4096.0f) && Within(orientation, kTwoPi);
}

bool XrStoredTransformSound(const float* H) {
    // The bound lies just below the largest finite float, about 3.4e38, so in effect the test asks
    // that each entry be finite; it does not judge whether the transform is plausible.
    for (int i = 0; i < kXrHMatrixLen; ++i)
        if (!Within(H[i], 3.0e38f)) return false;
    return true;
}

// Starts from 0 and applies no final inversion, so null data or a length of 0 gives 0. Writer and
// loader both depend on these parameters, and changing them would make stored templates fail their
// check. The single byte 0x01 gives table entry 1, which is 0xC0C1.
uint16_t XrCalCrc16(const uint8_t* data, uint32_t length) {
    static const char kName[] = "XrCalCrc16";
    // Table of the reflected polynomial 0xA001, built once.
    static const auto kTable = [] {
        struct T {
            uint16_t v[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            // Each step drops the lowest bit and applies the polynomial when that bit was 1; eight
            // steps process one byte value, so the main loop needs a single lookup per byte.
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? static_cast<uint16_t>((c >> 1) ^ 0xA001u) : (c >> 1);
            t.v[i] = c;
        }
        return t;
    }();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:'%s' enter.\n", kName);
    uint16_t crc = 0;
    if (data != nullptr) {
        for (uint32_t i = 0; i < length; ++i)
            crc = static_cast<uint16_t>((crc >> 8) ^ kTable.v[(crc ^ data[i]) & 0xFFu]);
    }
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:'%s' leave.\n", kName);
    return crc;
}

uint32_t XrGetSubTplDataSize(const ST_OrmelTemplate* t) {
    return t == nullptr ? 0u : Clamp32(SubStoredSize(t));
}

// The finger part alone, without flag and CRC. A result of 0 means a bad id or a missing record;
// an existing finger gives at least its header and the slot headers.
uint32_t XrGetEnrollTplDataSize(uint16_t fingerId) {
    const ST_OrmelEnrollTemplate* e = Finger(fingerId);
    return e == nullptr ? 0u : Clamp32(FingerStoredSize(e));
}

uint32_t XrGetTplDataSize(uint16_t fingerId) {
    static const char kName[] = "XrGetTplDataSize";
    if (!ValidId(fingerId)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fingerId (= %d) > MAX (= %d)\n", kName, fingerId,
               kXrMaxFingerId);
        return 0;
    }
    const ST_OrmelEnrollTemplate* e = Finger(fingerId);
    if (e == nullptr) return 0;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...sizeof(ST_OrmelEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n",
           kName, static_cast<int>(kXrEnrollTemplateSize32), static_cast<int>(kXrFeatureBytes));
    // This is the buffer size that XrGetTplData needs: the 4-byte flag, the finger and the 2-byte
    // CRC. It holds only while the finger is unchanged, since a sample with more features makes
    // the output longer.
    const uint32_t size = Clamp32(FingerStoredSize(e) + kXrTplFlagBytes + kXrTplCrcBytes);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...tplSize = %d\n", kName, static_cast<int>(size));
    return size;
}

uint32_t XrGetTplDataSize_v0(uint16_t fingerId) {
    static const char kName[] = "XrGetTplDataSize_v0";
    if (!ValidId(fingerId)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fingerId (= %d) > MAX (= %d)\n", kName, fingerId,
               kXrMaxFingerId);
        return 0;
    }
    const ST_OrmelEnrollTemplate* e = Finger(fingerId);
    if (e == nullptr) return 0;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...sizeof(ST_OrmelEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n",
           kName, static_cast<int>(kXrEnrollTemplateSize32), static_cast<int>(kXrFeatureBytes));
    // Counts differently from XrGetTplDataSize: one fixed record size for the whole finger, plus
    // 44 bytes per feature of the slots that have an array. Two such slots with 100 and 60
    // features add 7040 bytes. The result does not fit as the buffer size for XrGetTplData.
    uint64_t n = kXrTplFlagBytes + kXrEnrollTemplateSize32 + kXrTplCrcBytes;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const ST_OrmelTemplate& t = e->subtemplates[i];
        if (t.pTemplateFeature == nullptr) continue;
        n += kXrFeatureBytes * (static_cast<uint32_t>(t.nFeatureNum[0]) + t.nFeatureNum[1]);
        XR_LOG(XR_LOG_DETAIL,
               "brenvolta-lib:%s...n = %d, gEnrolledTemplate[%d]->subtemplates[%d].nFeatureNum[0] = %d, "
               "gEnrolledTemplate[%d]->subtemplates[%d].nFeatureNum[1] = %d\n",
               kName, static_cast<int>(n), fingerId, static_cast<int>(i), t.nFeatureNum[0], fingerId,
               static_cast<int>(i), t.nFeatureNum[1]);
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...tplSize = %d\n", kName, static_cast<int>(n));
    return Clamp32(n);
}

int32_t XrGetTplSize(void) {
    static const char kName[] = "XrGetTplSize";
    if (g_lastEnrollTemplate == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tpl == NULL\n", kName);
        return -1;
    }
    const uint32_t size = XrGetSubTplDataSize(g_lastEnrollTemplate);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...tplSize = %d\n", kName, static_cast<int>(size));
    // The return type is signed and -1 means failure, so a size above INT32_MAX is reported as -1
    // and not as some other negative number.
    return size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

int32_t XrGetSubTplData(uint8_t* data, uint32_t* offset, const ST_OrmelTemplate* t, uint32_t capacity) {
    if (data == nullptr || offset == nullptr || t == nullptr) return -1;
    const uint64_t size = SubStoredSize(t);
    // Testing *offset first keeps the subtraction from wrapping. On failure neither data nor
    // *offset is touched; on success *offset moves past the record, so calls can be chained.
    if (*offset > capacity || size > capacity - *offset) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrGetSubTplData...buffer too small (ofs = %d, need = %d, capacity = %d)\n",
               static_cast<int>(*offset), static_cast<int>(size), static_cast<int>(capacity));
        return -1;
    }
    WriteSub(t, data + *offset);
    *offset += static_cast<uint32_t>(size);
    return 0;
}

// The same operation as XrGetSubTplData with the arguments in another order.
int32_t XrOrmelTemplateToData(const ST_OrmelTemplate* t, uint32_t* offset, uint8_t* data, uint32_t capacity) {
    return XrGetSubTplData(data, offset, t, capacity);
}

int32_t XrGetEnrollTplData(uint16_t fingerId, uint8_t* data, uint32_t* offset, uint32_t capacity) {
    static const char kName[] = "XrGetEnrollTplData";
    const ST_OrmelEnrollTemplate* e = Finger(fingerId);
    if (e == nullptr || data == nullptr || offset == nullptr) return -1;
    // A finger without sub-templates is not worth storing, and one without the valid flag has no
    // tplIndex set up yet; XrSetTplValidFlag or XrGetTplData sets it. The results differ: -1 for
    // no finger or no sub-templates, -2 for not valid, -3 for too little room.
    if (e->currentSubtemplatesNum == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...cur tpls num = 0, ret = -1\n", kName);
        return -1;
    }
    if (e->validFlg == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...cur tpls is invalid, ret = -2\n", kName);
        return -2;
    }
    const uint64_t size = FingerStoredSize(e);
    if (*offset > capacity || size > capacity - *offset) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...buffer too small (ofs = %d, need = %d, capacity = %d), ret = -3\n", kName,
               static_cast<int>(*offset), static_cast<int>(size), static_cast<int>(capacity));
        return -3;
    }
    uint8_t* p = data + *offset;
    WriteFingerHeader(e, p);
    p += kFingerHeader;
    // Walks the slots in the order and with the sizes that FingerStoredSize summed, which is why
    // the single capacity check above covers all these writes.
    for (const ST_OrmelTemplate& t : e->subtemplates) {
        WriteSub(&t, p);
        p += SubStoredSize(&t);
    }
    *offset += static_cast<uint32_t>(size);
    return 0;
}

int32_t XrGetTplData(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
    static const char kName[] = "XrGetTplData";
    if (!ValidId(fingerId) || tplType == nullptr || tplSize == nullptr || tplData == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrGetTplData...(fingerId (= %d) > MAX (= %d) || (tplType == NULL) || (tplSize "
               "== NULL) || "
               "(tplData == NULL)\n",
               fingerId, kXrMaxFingerId);
        return -1;
    }
    ST_OrmelEnrollTemplate* e = Finger(fingerId);
    if (e == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...gEnrolledTemplate[%d] == NULL, ret = -1\n", kName, fingerId);
        return -1;
    }
    const uint64_t need = FingerStoredSize(e) + kXrTplFlagBytes + kXrTplCrcBytes;
    // *tplSize works both ways: on entry the capacity of tplData, on success the number of bytes
    // written. It keeps the caller's value on failure.
    const uint32_t capacity = *tplSize;
    if (need > capacity) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...buffer too small (capacity = %d, need = %d), ret = -1\n",
               kName, static_cast<int>(capacity), static_cast<int>(need));
        return -1;
    }
    // Must come before XrGetEnrollTplData, which refuses an unmarked finger, and comes after the
    // capacity check so that a buffer too small leaves the finger unchanged.
    MarkValid(e);
    *tplType = kXrTplType;
    XR_LOG(XR_LOG_DETAIL,
           "brenvolta-lib:XrGetTplData...sizeof(ST_OrmelEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n\n",
           static_cast<int>(kXrEnrollTemplateSize32), static_cast<int>(kXrFeatureBytes));
    Wr32(tplData, ORMEL_FLG_V1);
    uint32_t offset = kXrTplFlagBytes;
    // Holding back the CRC bytes from the capacity guarantees room for them after the finger. The
    // subtraction cannot wrap, because the needed size, which includes them, was found to fit. A
    // finger with no sub-templates fails here, with the type and the flag already written.
    if (XrGetEnrollTplData(fingerId, tplData, &offset, capacity - kXrTplCrcBytes) != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...cur tpls is invalid, ret = -1\n", kName);
        return -1;
    }
    // offset now stands at the end of the finger, so the CRC covers the flag and the finger but
    // not itself. The loader repeats exactly this range.
    const uint16_t crc = XrCalCrc16(tplData, offset);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...crcCode = 0x%x\n", kName, crc);
    Wr16(tplData + offset, crc);
    *tplSize = offset + kXrTplCrcBytes;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:XrGetTplData...validFlg = %d, tplSize = %d, tplType = %d\n\n",
           e->validFlg, static_cast<int>(*tplSize), *tplType);
    return 0;
}

int32_t XrSetTplValidFlag(uint16_t fingerId) {
    ST_OrmelEnrollTemplate* e = Finger(fingerId);
    if (e == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSetTplValidFlag...fingerId > MAX\n");
        return -1;
    }
    MarkValid(e);
    return 0;
}

// Checks its arguments and marks the finger valid, but writes nothing to tplType, tplSize or
// tplData; XrGetTplData is the call that produces the bytes.
int32_t XrSaveTplData(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
    ST_OrmelEnrollTemplate* e = Finger(fingerId);
    if (e == nullptr || tplType == nullptr || tplSize == nullptr || tplData == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrSaveTplData...(fingerId (= %d) > MAX (= %d) || (tplType == NULL) || (tplSize "
               "== NULL) || "
               "(tplData == NULL)\n",
               fingerId, kXrMaxFingerId);
        return -1;
    }
    MarkValid(e);
    return 0;
}

// Loads one record with the parse and commit stages but without a CRC, which covers whole fingers
// only. On each failure the slot and *offset stay as they were; on success *offset points just
// past the record.
int32_t XrInitSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset, ST_OrmelTemplate* t) {
    static const char kName[] = "XrInitSubTplData";
    if (data == nullptr || offset == nullptr || t == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input err, ret = -1\n", kName);
        return -1;
    }
    uint64_t end = 0;
    const int32_t ret = ParseSub(data, tplSize, *offset, t, &end);
    if (ret != 0) return ret;
    ST_Feature* feat = static_cast<ST_Feature*>(XrSafeAlloc(Rd32(data + *offset + 4)));
    if (feat == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NULL == pSubTemplate->pTemplateFeature, ret = -5\n", kName);
        return -5;
    }
    CommitSub(data, *offset, feat, t);
    *offset = static_cast<uint32_t>(end);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...leave, offset = %d, ret = %d\n", kName, static_cast<int>(end),
           0);
    return 0;
}

// Reads the record from offset 0 and drops the end position. The 16-bit size limits the input to
// 65535 bytes.
int32_t XrDataToOrmelTemplate(const uint8_t* data, uint16_t tplSize, ST_OrmelTemplate* t) {
    uint32_t offset = 0;
    return XrInitSubTplData(tplSize, data, &offset, t);
}

// Loads a finger without looking at a flag or CRC, so a caller that needs the integrity check uses
// XrIniAlgTplData_v1. *offset advances only when the whole finger has been written.
int32_t XrInitEnrollTplData(uint16_t fingerId, uint32_t tplSize, const uint8_t* data, uint32_t* offset) {
    if (Finger(fingerId) == nullptr || data == nullptr || offset == nullptr) return -1;
    FingerParse parse;
    int32_t ret = ParseFinger(fingerId, data, tplSize, *offset, &parse);
    if (ret == 0) ret = CommitFinger(fingerId, data, *offset, parse);
    if (ret == 0) *offset = static_cast<uint32_t>(parse.end);
    return ret;
}

// Does not test the flag itself; XrIniAlgTplData does so before calling. tplType is only logged.
// The result tells the stage: -1 for arguments, -2 for a refused parse or a failed allocation,
// whatever the inner code was, and -3 for a missing or wrong CRC.
int32_t XrIniAlgTplData_v1(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    static const char kName[] = "XrIniAlgTplData_v1";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...fingerId = %d, tplType = %d, tplSize = %d\n", kName, fingerId,
           tplType, static_cast<int>(tplSize));
    if (tplData == nullptr || Finger(fingerId) == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tplData == NULL, ret = -1\n", kName);
        return -1;
    }
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s...offset = %d, sizeof(ST_OrmelEnrollTemplate) = %d, sizeof(ST_Feature) = %d\n",
           kName, 0, static_cast<int>(kXrEnrollTemplateSize32), static_cast<int>(kXrFeatureBytes));
    if (tplSize < kXrTplFlagBytes) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tplSize( = %d) < 4, ret = -2\n", kName,
               static_cast<int>(tplSize));
        return -2;
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...dataFlg = 0x%x, ORMEL_FLG = 0x%x\n", kName, Rd32(tplData),
           ORMEL_FLG);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...dataFlg = ORMEL_FLG, offset = %d \n", kName,
           static_cast<int>(kXrTplFlagBytes));
    FingerParse parse;
    // Parsing has to come before the CRC because the CRC has no fixed place: it follows the last
    // record, and only the parsed lengths tell where that ends.
    if (ParseFinger(fingerId, tplData, tplSize, kXrTplFlagBytes, &parse) != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitEnrollTplData() err, ret = -2\n", kName);
        return -2;
    }
    const uint64_t ofs = parse.end;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...start XrCalCrc16, offset = %d\n", kName, static_cast<int>(ofs));
    // A successful parse guarantees that ofs is at most tplSize, so the difference cannot wrap.
    // Bytes after the CRC are accepted and ignored, which allows a buffer larger than the
    // template.
    if (tplSize - ofs < kXrTplCrcBytes) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...no crc after offset = %d, tplSize = %d, ret = -3\n", kName,
               static_cast<int>(ofs), static_cast<int>(tplSize));
        return -3;
    }
    const uint16_t calc = XrCalCrc16(tplData, static_cast<uint32_t>(ofs));
    const uint16_t read = Rd16(tplData + ofs);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...tplData[%d] = 0x%x, tplData[%d] = 0x%x \n", kName,
           static_cast<int>(ofs), tplData[ofs], static_cast<int>(ofs + 1), tplData[ofs + 1]);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...calculate code crc = 0x%x, read tpl crc = 0x%x\n", kName, calc,
           read);
    if (calc != read) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...code crc error! ret = -3\n", kName);
        return -3;
    }
    // The first point at which the finger changes. A wrong CRC has already returned, so damaged
    // data that happens to parse does not replace anything.
    if (CommitFinger(fingerId, tplData, kXrTplFlagBytes, parse) != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrInitEnrollTplData() err, ret = -2\n", kName);
        return -2;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...tpl size = %d, ret = 0\n", kName,
           static_cast<int>(ofs + kXrTplCrcBytes));
    return 0;
}

int32_t XrIniAlgTplData(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    static const char kName[] = "XrIniAlgTplData";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:XrIniAlgTplData...fingerId = %d, tplType = %d, tplSize = %d\n",
           fingerId, tplType, static_cast<int>(tplSize));
    if (tplData == nullptr || !ValidId(fingerId)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrIniAlgTplData...tplData == NULL\n");
        return -1;
    }
    if (tplSize < kXrTplFlagBytes) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tplSize( = %d) < 4, ret = -1\n", kName,
               static_cast<int>(tplSize));
        return -1;
    }
    // The first four bytes select the loader. The length test above is what makes this read valid
    // for very short input.
    const uint32_t flag = Rd32(tplData);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...dataFlg = 0x%x, ORMEL_FLG = 0x%x\n", kName, flag, ORMEL_FLG);
    if (flag == ORMEL_FLG_V1) {
        const int32_t ret = XrIniAlgTplData_v1(fingerId, tplType, tplSize, tplData);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...is new 96tpls, ret = %d\n", kName, ret);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, is new 96tpls\n", kName);
        return ret;
    }
    if (flag == ORMEL_FLG) {
        // One flag value is shared by four older layouts, so it cannot tell them apart. They are
        // tried in turn and the first loader to return 0 ends the search; when none does, the
        // caller receives the result of the last one tried.
        int32_t ret = XrIniAlgTplData_x86(fingerId, tplType, tplSize, tplData);
        if (ret == 0) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...is old 48tpls, x86\n", kName);
            return 0;
        }
        ret = XrIniAlgTplData_x64(fingerId, tplType, tplSize, tplData);
        if (ret == 0) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...is old 48tpls, x64\n", kName);
            return 0;
        }
        ret = XrIniAlgTplData_x86_96(fingerId, tplType, tplSize, tplData);
        if (ret == 0) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...is old 96tpls, x86\n", kName);
            return 0;
        }
        ret = XrIniAlgTplData_x64_96(fingerId, tplType, tplSize, tplData);
        if (ret == 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...is old 96tpls, x64\n", kName);
            return 0;
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, is new 96tpls\n", kName);
        return ret;
    }
    // Neither layout: nothing is loaded, and the caller is told so.
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...unknown dataFlg = 0x%x, ret = -1\n", kName, flag);
    return -1;
}

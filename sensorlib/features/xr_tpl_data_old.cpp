// Loaders and converters of the four older stored layouts (see
// xr_tpl_data_old.h). One table of field offsets per layout drives one loader
// and one converter; every field is read from the bytes, little-endian, so the
// loaders behave the same on any word size.
//
// A loader reads only from the caller's bytes (length checked first), checks
// in the order record size, count, per-slot limits, feature lengths and CRC,
// allocates every feature array, and only then converts the record image into
// the finger and hands it the arrays.
#include "sensorlib/features/xr_tpl_data_old.h"

#include <bit>
#include <cstring>

#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

// The pixel mask and bit image have these sizes in all four layouts; only their offsets differ.
// The kX86 offsets show the fit: mask at 33 + 1153 ends at 1186, the transform follows at 1188
// after two padding bytes, and the bit image at 1232 + 1160 ends at 2392, where the per-slot words
// start.
constexpr uint32_t kOldMaskBytes = 1153;  // the old builds' 96 x 96 buffers
constexpr uint32_t kOldBinBytes = 1160;

// Describes one old memory image so that the same code can read all four. The tables below fill it
// by position, so a member added or moved here must be added or moved in each of them. headerAt
// counts from the start of the record; the offsets from nFeature on count from the start of a
// slot.
struct OldLayout {
    const char* name;
    const char* subName;
    bool logs;  // the 48-slot converters log their enter and leave lines
    uint32_t slots, slotSize, recordSize, headerAt;
    // quality4 is the first of four adjacent bytes, read as area, quality, condition and contrast
    // in that order.
    uint32_t nFeature, featureSetNum, quality4, extendArea, linkIndex, reserved0;
    // flagBytes is a length, not an offset: 13 bytes of match flags in the 48-slot layouts and 25
    // in the 96-slot ones. transforms is the start of one 32-bit word per slot of the finger,
    // which is why the slot size depends on the slot count.
    uint32_t flags, flagBytes, mask, hMatrix, binWordNum, bin, transforms;
};

constexpr OldLayout kX86 = {"XrIniAlgTplData_x86",
                            "SubTplx86Convert",
                            true,
                            48,
                            2584,
                            124144,
                            124032,
                            4,
                            6,
                            7,
                            11,
                            12,
                            16,
                            20,
                            13,
                            33,
                            1188,
                            1228,
                            1232,
                            2392};
// The fields start four bytes later than in kX86 (nFeature at 8 instead of 4), and the bit image
// is aligned to 8, so 1232 + 4 is padded up to 1240. A slot therefore takes 2592 bytes instead of
// 2584.
constexpr OldLayout kX64 = {"XrIniAlgTplData_x64",
                            "SubTplx64Convert",
                            true,
                            48,
                            2592,
                            124528,
                            124416,
                            8,
                            10,
                            11,
                            15,
                            16,
                            20,
                            24,
                            13,
                            37,
                            1192,
                            1232,
                            1240,
                            2400};
constexpr OldLayout kX86_96 = {"XrIniAlgTplData_x86_96",
                               "SubTplx86Convert96",
                               false,
                               96,
                               2792,
                               268240,
                               268032,
                               4,
                               6,
                               7,
                               11,
                               12,
                               16,
                               20,
                               25,
                               45,
                               1200,
                               1240,
                               1248,
                               2408};
// Slot size, record size and header position equal those of kX86_96, because there the shift is
// absorbed by padding before the bit image at 1248. The length and the stored record size cannot
// tell these two apart; the counts, value checks and CRC have to.
constexpr OldLayout kX64_96 = {"XrIniAlgTplData_x64_96",
                               "SubTplx64Convert96",
                               false,
                               96,
                               2792,
                               268240,
                               268032,
                               8,
                               10,
                               11,
                               15,
                               16,
                               20,
                               24,
                               25,
                               49,
                               1204,
                               1244,
                               1248,
                               2408};

// A record is the slots, then one 16-bit index per slot, then 16 bytes of counters. For kX86 that
// is 48 x 2584 = 124032 for the header position, and 124032 + 96 + 16 = 124144 in all. A mistyped
// table entry here stops the build.
static_assert(kX86.headerAt == kX86.slots * kX86.slotSize && kX86.recordSize == kX86.headerAt + 2 * 48 + 16);
static_assert(kX64.headerAt == kX64.slots * kX64.slotSize && kX64.recordSize == kX64.headerAt + 2 * 48 + 16);
static_assert(kX86_96.headerAt == kX86_96.slots * kX86_96.slotSize &&
              kX86_96.recordSize == kX86_96.headerAt + 2 * 96 + 16);
static_assert(kX64_96.recordSize == kX86_96.recordSize);

uint16_t Rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since a byte of 0x80 or more shifted left by 24 would not
// fit a signed int. Reading by bytes also lets the source have any alignment, which matters
// because the record starts wherever the caller's buffer puts it.
uint32_t Rd32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
float RdF32(const uint8_t* p) { return std::bit_cast<float>(Rd32(p)); }

// Fills 64-bit words from little-endian bytes. On a big-endian machine each group of eight is
// reversed, so the stored bytes 01 00 00 00 00 00 00 00 give the value 1 on both kinds.
void LoadWords(uint64_t* dst, const uint8_t* src, uint32_t bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, src, bytes);
    } else {
        uint8_t* d = reinterpret_cast<uint8_t*>(dst);
        uint32_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            for (int k = 0; k < 8; ++k) d[i + k] = src[i + 7 - k];
        }
        for (; i < bytes; ++i) d[i] = src[i];
    }
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Overwrites one slot from its old image without checking any value; Load does its checks before
// it comes here. The slot's feature pointer and its buffer pointers and sizes stay as they are, so
// the caller must attach the features itself.
void ConvertSlot(const OldLayout& L, ST_OrmelTemplate* cur, const uint8_t* s) {
    if (L.logs) XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter \n", L.subName);
    cur->nFeatureNum[0] = s[L.nFeature];
    cur->nFeatureNum[1] = s[L.nFeature + 1];
    cur->featureSetNum = s[L.featureSetNum];
    cur->templateArea = s[L.quality4];
    cur->templateQuality = s[L.quality4 + 1];
    cur->templateCond = s[L.quality4 + 2];
    cur->templateContrast = s[L.quality4 + 3];
    cur->extendArea = s[L.extendArea];
    cur->linkIndex = Rd16(s + L.linkIndex);
    cur->reserved0 = Rd32(s + L.reserved0);
    // With a 48-slot layout this sets the first 13 flag bytes, and the rest of matchFlag keeps
    // what the slot held before. The same goes for the matchHmatrix entries from 48 on, which is
    // why loading expects a fresh or cleared record.
    std::memcpy(cur->matchFlag, s + L.flags, L.flagBytes);
    // The old image's own size fields are not used; the size is derived from the two counts. With
    // 30 and 12 features it is 44 x 42 = 1848, and Load later divides by 44 to get the 42 back.
    cur->featBufSize = kXrFeatureBytes * (static_cast<uint32_t>(cur->nFeatureNum[0]) + cur->nFeatureNum[1]);
    if (cur->templatePixValid != nullptr) {
        // The smaller of the two sizes is copied, so neither the slot's buffer nor the old field
        // is overrun. When the slot's buffer is larger, its tail keeps its former bytes.
        std::memcpy(cur->templatePixValid, s + L.mask, Min(cur->maskBufSize, kOldMaskBytes));
    }
    for (int i = 0; i < kXrHMatrixLen; ++i) cur->H_matrix[i] = RdF32(s + L.hMatrix + 4 * i);
    cur->binWordNum = Rd32(s + L.binWordNum);
    if (cur->templateBinDiscr != nullptr) {
        LoadWords(cur->templateBinDiscr, s + L.bin, Min(cur->binBufSize, kOldBinBytes));
    }
    for (uint32_t i = 0; i < L.slots; ++i) cur->matchHmatrix[i] = Rd32(s + L.transforms + 4 * i);
    if (L.logs) XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave \n", L.subName);
}

// Converts the header and then every slot of the layout, including those past the stored count. It
// also copies recordSize as stored, so after a kX86 load the finger holds 124144 there until the
// record is marked valid again.
void ConvertFinger(const OldLayout& L, ST_OrmelEnrollTemplate* cur, const uint8_t* old) {
    const uint8_t* h = old + L.headerAt;
    for (uint32_t i = 0; i < L.slots; ++i) cur->tplIndex[i] = Rd16(h + 2 * i);
    h += 2 * L.slots;
    cur->currentSubtemplatesNum = Rd16(h);
    cur->validFlg = Rd16(h + 2);
    // This field is one byte wide in the old header; the three bytes after it are skipped, and
    // recordSize follows at 8.
    cur->enrollReserved = h[4];
    cur->recordSize = Rd32(h + 8);
    cur->areaSum = Rd32(h + 12);
    for (uint32_t i = 0; i < L.slots; ++i) ConvertSlot(L, &cur->subtemplates[i], old + i * L.slotSize);
}

// Shared body of the four loaders. It returns 0 on success, -1 for any refused argument or data,
// and -2 when memory runs out. All checks and allocations come before ConvertFinger, the first
// step that writes to the finger, so each failure leaves the finger unchanged.
int32_t Load(const OldLayout& L, uint16_t fingerId, uint8_t tplType, uint32_t tplSize,
             const uint8_t* tplData) {
    const char* name = L.name;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...fingerId = %d, tplType = %d, tplSize = %d\n", name, fingerId,
           tplType, static_cast<int>(tplSize));
    ST_OrmelEnrollTemplate* e = fingerId <= kXrMaxFingerId ? gEnrolledTemplate[fingerId] : nullptr;
    if (tplData == nullptr || e == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrIniAlgTplData...tplData == NULL\n");
        return -1;
    }
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:XrIniAlgTplData...offset = %d, sizeof(ST_OrmelEnrollTemplate) = %d, "
           "sizeof(ST_Feature) = %d\n",
           0, static_cast<int>(L.recordSize), static_cast<int>(kXrFeatureBytes));
    // Sizes and offsets are kept in 64 bits so that the sums below cannot wrap, whatever length
    // the caller passes.
    const uint64_t size = tplSize;
    // The oldest builds wrote the record without the flag word and the CRC:
    // such data starts with the record and ends with the last feature array.
    const uint32_t flag = size >= kXrTplFlagBytes ? Rd32(tplData) : 0;
    // Decides where the record starts and whether a CRC is expected. Flagged kX86 data needs at
    // least 4 + 124144 + 2 = 124150 bytes, unflagged data 124144. Data shorter than four bytes
    // gets flag 0 and then fails the length check.
    const bool flagged = flag == ORMEL_FLG;
    const uint64_t base = flagged ? kXrTplFlagBytes : 0;
    const uint64_t crcBytes = flagged ? kXrTplCrcBytes : 0;
    if (size < base + static_cast<uint64_t>(L.recordSize) + crcBytes) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tplSize( = %d) too short for %d bytes of record\n", name,
               static_cast<int>(tplSize), static_cast<int>(L.recordSize));
        return -1;
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...dataFlg = 0x%x, ORMEL_FLG = 0x%x\n", name, flag, ORMEL_FLG);
    if (flagged) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...dataFlg = ORMEL_FLG, offset = %d \n", name,
               static_cast<int>(kXrTplFlagBytes));
    }
    const uint8_t* old = tplData + base;
    // From here offset is the end of the data accounted for so far. It starts at the first feature
    // array and grows by each slot's features until it points at the CRC.
    uint64_t offset = base + static_cast<uint64_t>(L.recordSize);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...offset = %d \n", name, static_cast<int>(offset));

    const uint8_t* h = old + L.headerAt + 2 * L.slots;
    const uint32_t count = Rd16(h);
    const uint32_t valid = Rd16(h + 2);
    const uint32_t recordSize = Rd32(h + 8);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...sub tpl count = %d \n", name, static_cast<int>(count));
    // The count later indexes the slots and the local array of feature pointers, so it is held to
    // the layout, the array and the sensor's configured maximum. A count of 0 passes and loads a
    // finger without features.
    const uint32_t maxCount =
        Min(Min(L.slots, MAX_SUBTEMPLATES_PER_FINGER), g_sensor_infor.alg_max_tpl_count);
    // The stored record size must match the layout exactly. This turns away most data of another
    // slot count early, before its bytes are read as slots at wrong offsets.
    if (recordSize != L.recordSize || count > maxCount || valid != 1) return -1;

    // Checks the used slots and adds up their feature bytes. Feature arrays lie back to back in
    // slot order with no lengths between them, so one wrong count would shift everything behind
    // it. The end is compared with the size after each slot, not just once at the end.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = old + i * L.slotSize;
        const uint32_t n = static_cast<uint32_t>(s[L.nFeature]) + s[L.nFeature + 1];
        const uint8_t area = s[L.quality4];
        const uint8_t quality = s[L.quality4 + 1];
        const uint8_t cond = s[L.quality4 + 2];
        // Condition and feature-set count are bounded too, so that what loads
        // here can be written and loaded again in the current layout.
        if (n > g_sensor_infor.max_feature_num || area > 100 || s[L.extendArea] > 100 || quality > 100 ||
            cond > 100 || s[L.featureSetNum] > 2) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tpl error!\n", name);
            return -1;
        }
        offset += static_cast<uint64_t>(n) * kXrFeatureBytes;
        if (offset > size) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tpl size error!\n", name);
            return -1;
        }
    }
    if (flagged) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...start XrCalCrc16, offset = %d\n", name,
               static_cast<int>(offset));
        // The subtraction cannot wrap because offset was kept at or below size. This check must
        // come before the CRC bytes are read, including by the log line. Bytes after the CRC are
        // tolerated and ignored.
        if (size - offset < kXrTplCrcBytes) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tpl size error!\n", name);
            return -1;
        }
        // The sum covers the flag word, the record and all feature arrays. The narrowing loses
        // nothing, since offset does not exceed the 32-bit tplSize.
        const uint16_t calc = XrCalCrc16(tplData, static_cast<uint32_t>(offset));
        const uint16_t read = Rd16(tplData + offset);
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...tplData[%d] = 0x%x, tplData[%d] = 0x%x \n", name,
               static_cast<int>(offset), tplData[offset], static_cast<int>(offset + 1), tplData[offset + 1]);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...calculate code crc = 0x%x, read tpl crc = 0x%x\n", name, calc,
               read);
        if (calc != read) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...code crc error!\n", name);
            return -1;
        }
    }
    // Every slot of the layout is examined, not just the used ones, since ConvertFinger writes
    // them all. An existing feature array would be lost when its pointer is replaced, and a
    // missing buffer would make ConvertSlot silently skip the image or mask.
    for (uint32_t i = 0; i < L.slots; ++i) {
        const ST_OrmelTemplate& t = e->subtemplates[i];
        if (t.pTemplateFeature != nullptr || t.templateBinDiscr == nullptr || t.templatePixValid == nullptr) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...gEnrolledTemplate[%d]->subtemplates[%d] not ready (features "
                   "present or buffers missing)\n",
                   name, fingerId, static_cast<int>(i));
            return -1;
        }
    }

    // Walks the feature arrays in the same back-to-back order as the final copy. With 3 features
    // in slot 0, slot 1 starts 132 bytes further on. The length loop has already shown that these
    // bytes exist. The walk loses its place after an unsound value, but the load then ends at
    // once.
    const uint8_t* stored = tplData + base + L.recordSize;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = old + i * L.slotSize;
        float H[kXrHMatrixLen];
        for (int k = 0; k < kXrHMatrixLen; ++k) H[k] = RdF32(s + L.hMatrix + 4 * k);
        bool sound = XrStoredTransformSound(H);
        const uint32_t n = static_cast<uint32_t>(s[L.nFeature]) + s[L.nFeature + 1];
        for (uint32_t k = 0; sound && k < n; ++k, stored += kXrFeatureBytes)
            sound = XrStoredFeatureSound(RdF32(stored), RdF32(stored + 4), RdF32(stored + 8));
        if (!sound) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...subtemplates[%d] values out of range\n", name,
                   static_cast<int>(i));
            return -1;
        }
    }

    // The new arrays stay in this local table until all of them exist. If the sixth allocation
    // fails, the first five are released and the finger has not been touched. Entries never
    // reached stay null from the initialiser.
    ST_Feature* feats[MAX_SUBTEMPLATES_PER_FINGER] = {};
    int32_t ret = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = old + i * L.slotSize;
        const uint32_t n = static_cast<uint32_t>(s[L.nFeature]) + s[L.nFeature + 1];
        feats[i] = static_cast<ST_Feature*>(XrSafeAlloc(n * kXrFeatureBytes));
        if (feats[i] == nullptr) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:XrIniAlgTplData...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature "
                   "== NULL\n",
                   fingerId, static_cast<int>(i));
            ret = -2;
            break;
        }
    }
    if (ret != 0) {
        for (ST_Feature*& f : feats) XR_SAFE_FREE(f);
    } else {
        // This must run before the copy loop, which takes its feature counts from the featBufSize
        // set here. Those counts come from the same two bytes that sized the arrays in feats, so
        // the copy fits them.
        ConvertFinger(L, e, old);
        const uint8_t* src = tplData + base + L.recordSize;
        for (uint32_t i = 0; i < count; ++i) {
            ST_OrmelTemplate& t = e->subtemplates[i];
            const uint32_t n = t.featBufSize / kXrFeatureBytes;
            for (uint32_t k = 0; k < n; ++k, src += kXrFeatureBytes) {
                ST_Feature& f = feats[i][k];
                f.x = RdF32(src);
                f.y = RdF32(src + 4);
                f.orientation = RdF32(src + 8);
                // The eight descriptor words follow the three floats, at bytes 12 to 43 of the
                // 44-byte feature.
                for (int w = 0; w < 8; ++w) f.descriptor[w] = Rd32(src + 12 + 4 * w);
            }
            // Ownership of the array passes to the finger here; nothing after this point can fail.
            t.pTemplateFeature = feats[i];
        }
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...tpl size = %d\n", name, static_cast<int>(offset + crcBytes));
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave ret = %d\n", name, ret);
    return ret;
}

// Converts a bare record image with no flag, length, limit or CRC check, and does nothing when
// either pointer is null. The caller must supply the layout's full recordSize in bytes, 124144 for
// kX86. Features are not part of the image, so the slots' feature pointers are left alone.
void ConvertFingerLogged(const OldLayout& L, const char* fingerName, ST_OrmelEnrollTemplate* cur,
                         const uint8_t* old) {
    if (cur == nullptr || old == nullptr) return;
    if (L.logs) XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter \n", fingerName);
    ConvertFinger(L, cur, old);
    if (L.logs) XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave \n", fingerName);
}

// Same contract for a single slot: L.slotSize readable bytes are needed, and a null pointer makes
// the call a silent no-op.
void ConvertSlotChecked(const OldLayout& L, ST_OrmelTemplate* cur, const uint8_t* oldSlot) {
    if (cur == nullptr || oldSlot == nullptr) return;
    ConvertSlot(L, cur, oldSlot);
}

}  // namespace

// The four loaders differ just in the table they pass, so a change to Load affects them all.
// Called directly, they also accept data without the flag word, which XrIniAlgTplData refuses.
int32_t XrIniAlgTplData_x86(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return Load(kX86, fingerId, tplType, tplSize, tplData);
}
int32_t XrIniAlgTplData_x64(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return Load(kX64, fingerId, tplType, tplSize, tplData);
}
int32_t XrIniAlgTplData_x86_96(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return Load(kX86_96, fingerId, tplType, tplSize, tplData);
}
int32_t XrIniAlgTplData_x64_96(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData) {
    return Load(kX64_96, fingerId, tplType, tplSize, tplData);
}

// The name passed on appears in the enter and leave lines, which the two 96-slot converters below
// do not log.
void Tplx86Convert(ST_OrmelEnrollTemplate* cur, const uint8_t* old) {
    ConvertFingerLogged(kX86, "Tplx86Convert", cur, old);
}
void Tplx64Convert(ST_OrmelEnrollTemplate* cur, const uint8_t* old) {
    ConvertFingerLogged(kX64, "Tplx64Convert", cur, old);
}
void Tplx86Convert96(ST_OrmelEnrollTemplate* cur, const uint8_t* old) {
    ConvertFingerLogged(kX86_96, "Tplx86Convert96", cur, old);
}
void Tplx64Convert96(ST_OrmelEnrollTemplate* cur, const uint8_t* old) {
    ConvertFingerLogged(kX64_96, "Tplx64Convert96", cur, old);
}

void SubTplx86Convert(ST_OrmelTemplate* cur, const uint8_t* oldSlot) {
    ConvertSlotChecked(kX86, cur, oldSlot);
}
void SubTplx64Convert(ST_OrmelTemplate* cur, const uint8_t* oldSlot) {
    ConvertSlotChecked(kX64, cur, oldSlot);
}
void SubTplx86Convert96(ST_OrmelTemplate* cur, const uint8_t* oldSlot) {
    ConvertSlotChecked(kX86_96, cur, oldSlot);
}
void SubTplx64Convert96(ST_OrmelTemplate* cur, const uint8_t* oldSlot) {
    ConvertSlotChecked(kX64_96, cur, oldSlot);
}

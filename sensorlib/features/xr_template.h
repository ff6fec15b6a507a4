// Template records of the sensor library's matcher: one feature point
// (ST_Feature), one sub-template (ST_OrmelTemplate: feature points, a bit image,
// a valid-pixel mask and the alignment to the other sub-templates of its
// finger), one finger (ST_OrmelEnrollTemplate, 96 sub-template slots) and the
// five finger records of gEnrolledTemplate; the packed 4-byte transform and the
// 2-bit match flags; create, empty, copy and free.
//
// Callers: template building, verification, matching, update, the stored
// data (xr_tpl_data.h) and the flows.
//
// What always holds:
// - Every buffer comes from XrSafeAlloc and a released buffer's pointer is null.
// - binBufSize and maskBufSize are fixed when XrInitSubTemplate gives a record
//   its buffers (from the configured sensor size, g_sensor_infor.sensor_cols /
//   sensor_rows) and keep their values for the life of the record, also after
//   XrDestroySubTemplate.
// - When pTemplateFeature is not null it holds featBufSize bytes, and
//   featBufSize = 44 x (nFeatureNum[0] + nFeatureNum[1]) (a template without
//   features has a zero-length array, not a null pointer). A null feature
//   pointer marks an empty slot.
// - A finger's enrolled sub-templates occupy slots 0 .. currentSubtemplatesNum - 1.
// - Finger ids are 0..4; an id outside that range never indexes gEnrolledTemplate.
//
// The in-memory records hold pointers, so their size depends on the word size;
// the sizes of the 32-bit build (504 and 48596 bytes), which the stored data and
// its log lines quote, are the constants below. The stored byte form is written
// field by field (xr_tpl_data.h) and never copies a record as a block.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t MAX_SUBTEMPLATES_PER_FINGER = 96;
inline constexpr uint16_t kXrFingerCount = 5;  // finger ids 0..4
inline constexpr uint16_t kXrMaxFingerId = kXrFingerCount - 1;
inline constexpr uint32_t HEADER_SIZE = 485;          // stored sub-template header bytes
inline constexpr uint32_t kXrFingerHeaderSize = 208;  // stored finger header (headerSize field)
inline constexpr uint32_t kXrFeatureBytes = 44;       // one ST_Feature
inline constexpr uint32_t kXrMatchFlagBytes = 25;     // 2-bit flags of 100 slots
inline constexpr uint32_t kXrMatchFlagSlots = kXrMatchFlagBytes * 4;
inline constexpr int kXrHMatrixLen = 10;
// Record sizes of the 32-bit build.
inline constexpr uint32_t kXrSubTemplateSize32 = 504;       // sizeof(ST_OrmelTemplate)
inline constexpr uint32_t kXrEnrollTemplateSize32 = 48596;  // sizeof(ST_OrmelEnrollTemplate); recordSize

// One feature point.
struct ST_Feature {
    float x;  // column in image pixels
    float y;  // row
    float orientation;
    uint32_t descriptor[8];  // bit k is bit (k mod 32) of word k / 32
};
static_assert(sizeof(ST_Feature) == kXrFeatureBytes, "feature point is 44 bytes");

// Rigid transform of a match: [cos a, -sin a, dx; sin a, cos a, dy; 0, 0, 1]
// row-major, then the angle a in radians. (x, y) maps to
// (H0 x + H1 y + H2, H3 x + H4 y + H5).
typedef float H_matrix[kXrHMatrixLen];

// One sub-template. Fields in declaration order; after the three pointers the
// fields are those of the stored header (xr_tpl_data.h) in its order.
struct ST_OrmelTemplate {
    ST_Feature* pTemplateFeature;  // nFeatureNum[0] maxima then nFeatureNum[1] minima; owned
    uint64_t* templateBinDiscr;    // bit image, one bit per pixel; owned
    uint8_t* templatePixValid;     // valid-pixel mask, one bit per pixel; owned
    uint32_t headerSize;           // HEADER_SIZE
    uint32_t featBufSize;          // bytes of the feature array
    uint32_t binBufSize;           // ((cols x rows) >> 6) x 8 + 8
    uint32_t maskBufSize;          // ((cols x rows) >> 3) + 1
    uint32_t reserved0;
    uint32_t binWordNum;            // 64-bit words of the bit image (bit-image builder)
    uint16_t extendArea;            // percent of the image this sub-template adds to its finger
    uint16_t linkIndex;             // slot of the reference sub-template H_matrix maps to
    float H_matrix[kXrHMatrixLen];  // transform to the reference sub-template
    uint32_t matchHmatrix[MAX_SUBTEMPLATES_PER_FINGER];  // packed transform to each slot
    uint8_t nFeatureNum[2];                              // maxima, minima
    uint8_t featureSetNum;                               // used entries of nFeatureNum (2)
    uint8_t templateArea;                                // quality record of the sample, 0..100
    uint8_t templateQuality;
    uint8_t templateCond;
    uint8_t templateContrast;
    uint8_t reserved1[5];
    uint8_t matchFlag[kXrMatchFlagBytes];  // 2-bit match flags, slot i in byte i / 4, bits 2 (i mod 4)
};

// One finger: 96 sub-template slots and the finger header.
struct ST_OrmelEnrollTemplate {
    ST_OrmelTemplate subtemplates[MAX_SUBTEMPLATES_PER_FINGER];
    uint32_t headerSize;                             // kXrFingerHeaderSize
    uint16_t tplIndex[MAX_SUBTEMPLATES_PER_FINGER];  // 0..95 once marked valid
    uint16_t currentSubtemplatesNum;                 // enrolled sub-templates, slots 0..n-1
    uint16_t validFlg;                               // 1: valid, a match candidate
    uint32_t enrollReserved;
    uint32_t recordSize;  // kXrEnrollTemplateSize32 once marked valid, else 0
    uint32_t areaSum;     // sum of extendArea
};

// The layout after the pointers is fixed: it is the 32-bit record's, on any
// word size.
namespace xr_layout {
inline constexpr size_t kPtrs = 3 * sizeof(void*);
static_assert(offsetof(ST_OrmelTemplate, headerSize) == kPtrs);
static_assert(offsetof(ST_OrmelTemplate, featBufSize) == kPtrs + 4);
static_assert(offsetof(ST_OrmelTemplate, binBufSize) == kPtrs + 8);
static_assert(offsetof(ST_OrmelTemplate, maskBufSize) == kPtrs + 12);
static_assert(offsetof(ST_OrmelTemplate, reserved0) == kPtrs + 16);
static_assert(offsetof(ST_OrmelTemplate, binWordNum) == kPtrs + 20);
static_assert(offsetof(ST_OrmelTemplate, extendArea) == kPtrs + 24);
static_assert(offsetof(ST_OrmelTemplate, linkIndex) == kPtrs + 26);
static_assert(offsetof(ST_OrmelTemplate, H_matrix) == kPtrs + 28);
static_assert(offsetof(ST_OrmelTemplate, matchHmatrix) == kPtrs + 68);
static_assert(offsetof(ST_OrmelTemplate, nFeatureNum) == kPtrs + 452);
static_assert(offsetof(ST_OrmelTemplate, featureSetNum) == kPtrs + 454);
static_assert(offsetof(ST_OrmelTemplate, templateArea) == kPtrs + 455);
static_assert(offsetof(ST_OrmelTemplate, templateQuality) == kPtrs + 456);
static_assert(offsetof(ST_OrmelTemplate, templateCond) == kPtrs + 457);
static_assert(offsetof(ST_OrmelTemplate, templateContrast) == kPtrs + 458);
static_assert(offsetof(ST_OrmelTemplate, reserved1) == kPtrs + 459);
static_assert(offsetof(ST_OrmelTemplate, matchFlag) == kPtrs + 464);
static_assert(sizeof(void*) != 4 || sizeof(ST_OrmelTemplate) == kXrSubTemplateSize32);
static_assert(sizeof(void*) != 4 || sizeof(ST_OrmelEnrollTemplate) == kXrEnrollTemplateSize32);
}  // namespace xr_layout

// The five finger records, index = finger id; null before XrInitErollTemplate
// and after XrReleaseEnrollTemplate.
extern ST_OrmelEnrollTemplate* gEnrolledTemplate[kXrFingerCount];

// Packed transform: byte 0 dx = H[2] truncated toward zero (low 8 bits), byte 1
// dy = H[5] likewise, bytes 2-3 the angle H[9] x 8192 truncated (low 16 bits,
// little-endian). Translations outside -128..127 wrap. Values outside the range
// of int64 (and NaN) pack as 0.
void XrPackHMatrix(const float* H, uint8_t* packed);
// The full transform of a packed one (rotation by the angle, the translation).
void XrUnpackHMatrix(float* H, const uint8_t* packed);

// 2-bit match flag of a slot (value 0..3, higher bits ignored). Slots from 100
// on lie outside the 25-byte array: set ignores them, get returns 0.
void XrSetMatchFlag(uint8_t* flags, uint8_t slot, uint8_t value);
uint8_t XrGetMatchFlag(const uint8_t* flags, uint8_t slot);

// Gives an empty record (three null pointers) its zeroed bit-image and mask
// buffers of the configured size. 0; -1 null record or a buffer already
// present (record unchanged); -2 no memory (the record keeps the buffer it got;
// the owner releases it with XrDestroySubTemplate).
int32_t XrInitSubTemplate(ST_OrmelTemplate* t);
// Frees the three buffers (pointers null, featBufSize 0); the sizes of the
// bit image and mask stay. Null is ignored.
void XrDestroySubTemplate(ST_OrmelTemplate* t);
// Frees the feature array and zeroes every field except headerSize,
// binBufSize, maskBufSize and the bit-image and mask pointers (the buffers'
// contents stay). Null is ignored.
void XrClearSubTemplate(ST_OrmelTemplate* t);
// Deep copy into an initialised record. 0; -1 dst without buffers (or a null
// argument); -2 buffer sizes differ; -3 no memory for the features. The new
// feature array is obtained before dst changes: on every refusal dst is
// unchanged (its old features included), so a finger slot never ends up
// counted without features.
int32_t XrSubTemplateCopy(ST_OrmelTemplate* dst, const ST_OrmelTemplate* src);
// A new initialised record, or null.
ST_OrmelTemplate* XrCreateSubTemplate(void);
// Destroys and frees a record of XrCreateSubTemplate; null is ignored.
void XrReleaseSubTemplate(ST_OrmelTemplate* t);
// The buffer sizes of a sub-template made for a frame of `pixels` pixels: the
// bit image in whole 64-bit words plus one, the mask one bit a pixel plus one byte.
constexpr uint32_t XrSubTemplateBinBytes(uint32_t pixels) { return (pixels >> 6) * 8u + 8u; }
constexpr uint32_t XrSubTemplateMaskBytes(uint32_t pixels) { return (pixels >> 3) + 1u; }
// Whether t has a valid-pixel mask sized for a frame of `pixels` pixels
// (XrSubTemplateMaskBytes). A record kept across a change of the configured
// sensor size fails this, and every reader of the mask at the frame's size
// passes it over rather than read past the buffer.
bool XrSubTemplateMaskFits(const ST_OrmelTemplate* t, uint32_t pixels);

// Creates the five finger records (releasing any that exist). 0; -1 a record
// could not be allocated; -2 a slot's buffers could not (records made before
// stay; XrReleaseEnrollTemplate frees them).
int32_t XrInitErollTemplate(void);
// Frees every finger record with its sub-template buffers; entries become null.
void XrReleaseEnrollTemplate(void);
// Empties one finger record (features freed, slots and header zeroed; every
// slot's bit-image and mask buffers stay). Nothing for a bad id or a missing record.
void XrClearEnrollTemplate(uint16_t fingerId);
// XrClearEnrollTemplate when the record exists; always 0.
int32_t XrClearFingerTemplate(uint16_t fingerId);
// Empties the finger's record and removes the finger from the match-priority
// table (its recent-finger entries and its 20 recent sub-templates become
// 255); always 0.
int32_t XrDeleteFingerTemplate(uint16_t fingerId);

// Stored template data: the byte form in which the host keeps one enrolled
// finger (the flag word, the finger header, the 96 sub-template records and a
// CRC-16/ARC), the single sub-template byte form of the offline calls, their
// sizes, the writers and the loaders.
//
// Callers: the flows' template services (get / load a finger's data, one
// sub-template's bytes), the configuration interface's template loader and the
// offline evaluation.
//
// Byte layout (little-endian, IEEE-754 f32; written and read field by field,
// so it is the same on any word size):
//   finger: 0 u32 flag ORMEL_FLG_V1 | 4 u32 headerSize 208 | 8 u16 tplIndex[96]
//           | 200 u16 currentSubtemplatesNum | 202 u16 validFlg | 204 u32
//           enrollReserved | 208 u32 recordSize | 212 u32 areaSum | 216 the 96
//           sub-template records | end-2 u16 CRC-16/ARC of every byte before it
//   sub-template (offsets from its start): 0 u32 headerSize 485 | 4 featBufSize
//           | 8 binBufSize | 12 maskBufSize | 16 reserved0 | 20 binWordNum
//           | 24 u16 extendArea | 26 u16 linkIndex | 28 f32 H_matrix[10]
//           | 68 u32 matchHmatrix[96] | 452 u8 nFeatureNum[2] | 454 featureSetNum
//           | 455 templateArea | 456 templateQuality | 457 templateCond
//           | 458 templateContrast | 459 reserved1[5] | 464 matchFlag[25]
//           | 489 features (44 bytes each: x, y, orientation f32, descriptor
//           u32[8]) | bit image (u64 words) | mask (bytes)
//
// What always holds:
// - The same finger always gives the same bytes: a slot without a feature
//   array (an empty slot) is written as an empty record (header zero except
//   its header and buffer sizes, zero bit image and mask), whatever its buffers
//   held before.
// - Writers take the caller's capacity and write nothing when it is too small.
// - A loader checks everything before it changes anything: every length is
//   checked (in 64 bits) before it is read, counts are bounded (96 sub-
//   templates, 2 feature sets, features = 44 x (n0 + n1), buffer sizes those of
//   the slot), the CRC is verified, all memory is obtained, and only then is
//   the finger record written. A refused load leaves the finger as it was.
// - Loading needs a freshly created or cleared finger record (no slot with a
//   feature array); linkIndex and tplIndex are loaded as stored, so users
//   bound them before indexing with them.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

inline constexpr uint32_t ORMEL_FLG_V1 = 0x1415927Du;  // current layout
inline constexpr uint32_t ORMEL_FLG = 0x1415926Du;     // the four older layouts
inline constexpr uint8_t kXrTplType = 'y';
inline constexpr uint32_t kXrTplFlagBytes = 4;
inline constexpr uint32_t kXrTplCrcBytes = 2;
inline constexpr uint32_t kXrStoredFingerHeaderBytes = 4 + kXrFingerHeaderSize;  // 212
inline constexpr uint32_t kXrStoredSubHeaderBytes = 4 + HEADER_SIZE;             // 489

// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final XOR;
// "123456789" gives 0xBB3D). Null data gives 0.
uint16_t XrCalCrc16(const uint8_t* data, uint32_t length);

// Buffer size the writer needs for a finger: XrGetEnrollTplDataSize + 6; 0 for
// an id above 4 or a missing record.
uint32_t XrGetTplDataSize(uint16_t fingerId);
// Finger data without flag and CRC: 212 + the stored size of every slot; 0 for
// an id above 4 or a missing record.
uint32_t XrGetEnrollTplDataSize(uint16_t fingerId);
// Stored size of one sub-template: 489 + its feature bytes (0 for an empty
// slot) + binBufSize + maskBufSize; 0 for null.
uint32_t XrGetSubTplDataSize(const ST_OrmelTemplate* t);
// Stored size of g_lastEnrollTemplate; -1 when there is none.
int32_t XrGetTplSize(void);
// Older size rule: 4 + 48596 + 44 x the features of every slot that has a
// feature array + 2; 0 for a bad id or a missing record.
uint32_t XrGetTplDataSize_v0(uint16_t fingerId);

// Writes the finger's data. *tplSize holds the capacity of tplData on entry
// and the bytes written on return; *tplType = 'y'. Marks the record valid
// first (validFlg 1, tplIndex 0..95, recordSize 48596) unless the call is
// refused for its arguments or the capacity. 0; -1 bad id, null argument,
// missing record, capacity below XrGetTplDataSize, no sub-template.
int32_t XrGetTplData(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);
// Writes the finger header and the 96 sub-templates at data + *offset and
// advances *offset. 0; -1 no sub-template (or a bad id, null argument,
// missing record); -2 the record is not valid; -3 the capacity (bytes of data
// in all) cannot hold them. Nothing is written unless the result is 0.
int32_t XrGetEnrollTplData(uint16_t fingerId, uint8_t* data, uint32_t* offset, uint32_t capacity);
// Writes one sub-template record at data + *offset and advances *offset. 0;
// -1 null argument or capacity (bytes of data in all) too small; nothing
// written then.
int32_t XrGetSubTplData(uint8_t* data, uint32_t* offset, const ST_OrmelTemplate* t, uint32_t capacity);
// XrGetSubTplData from *offset.
int32_t XrOrmelTemplateToData(const ST_OrmelTemplate* t, uint32_t* offset, uint8_t* data, uint32_t capacity);

// Loads stored data of any accepted layout into the finger's record: the
// current layout (ORMEL_FLG_V1) with XrIniAlgTplData_v1; ORMEL_FLG with the
// older layouts (48 slots 32-bit, 48 64-bit, 96 32-bit, 96 64-bit; the first
// that loads wins, else the last one's code). 0; -1 null data, bad id, data
// shorter than the flag word or an unknown flag word; otherwise the layout
// loader's code. tplType is only logged.
int32_t XrIniAlgTplData(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
// Loads the current layout. 0; -1 bad argument or missing record; -2 the
// finger header or a sub-template is not readable (or no memory); -3 the CRC
// is missing or differs.
int32_t XrIniAlgTplData_v1(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
// Reads the finger header and the 96 sub-templates at *offset (no CRC) and
// advances *offset. 0; -1 bad argument, header not 208 bytes, a count above
// 96 or data too short for the header; otherwise XrInitSubTplData's code of
// the first slot refused (-5 no memory).
int32_t XrInitEnrollTplData(uint16_t fingerId, uint32_t tplSize, const uint8_t* data, uint32_t* offset);
// Reads one sub-template record at *offset into an initialised slot without
// features and advances *offset. 0; -1 null argument, header size not 485, a
// feature-set count above 2, feature bytes not 44 x (n0 + n1), buffer
// sizes other than the slot's, or values that are not sound (below); -2 quality or condition above 100; -3 data too
// short; -4 slot not ready (has features or lacks its buffers); -5 no memory.
int32_t XrInitSubTplData(uint32_t tplSize, const uint8_t* data, uint32_t* offset, ST_OrmelTemplate* t);
// Stored values the matcher turns into integers must be finite and of a
// plausible size: a feature lies on the sensor (positions within 4096
// pixels) with an orientation in -pi .. pi (accepted up to 2 pi either way),
// and the transform to the reference sub-template is finite. Templates this
// library builds always pass; the loaders refuse foreign or damaged records
// that do not, before anything is written.
bool XrStoredFeatureSound(float x, float y, float orientation);
bool XrStoredTransformSound(const float* H);  // kXrHMatrixLen values
// XrInitSubTplData from offset 0.
int32_t XrDataToOrmelTemplate(const uint8_t* data, uint16_t tplSize, ST_OrmelTemplate* t);

// Marks the finger's record valid. 0; -1 bad id or missing record.
int32_t XrSetTplValidFlag(uint16_t fingerId);
// Marks the finger's record valid after XrGetTplData's argument checks; writes
// nothing to its out arguments. 0 or -1.
int32_t XrSaveTplData(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData);

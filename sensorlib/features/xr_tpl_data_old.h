// Older stored layouts of a finger's template data, still loaded: the flag
// word ORMEL_FLG, a raw image of an earlier build's finger record (R bytes:
// its sub-template slots with the bit image and mask embedded, then its finger
// header), the feature arrays of the enrolled sub-templates in slot order, and
// a CRC-16/ARC of every byte before it. Four layouts: 48 or 96 slots, each as
// written by a 32-bit or a 64-bit build.
//
//   layout        slots  slot size  R       finger header at
//   48, 32-bit    48     2584       124144  124032
//   48, 64-bit    48     2592       124528  124416
//   96, 32-bit    96     2792       268240  268032
//   96, 64-bit    96     2792       268240  268032
//
// The oldest builds wrote the record without the flag word and the CRC (the
// record at offset 0, the feature arrays up to the end); each loader also
// takes such data, with every check but the CRC.
//
// Callers: XrIniAlgTplData (xr_tpl_data.h) tries the four loaders in the
// order above for data flagged ORMEL_FLG; unflagged data reaches a loader only
// when called directly.
//
// What always holds: a loader checks the whole input (length, flag word,
// record size, count, per-slot limits, feature lengths, CRC) and obtains all
// memory before it writes the finger record; a refused load leaves the finger
// as it was. The count is bounded by the slots of the layout (and 96) and by
// the configured maximum (g_sensor_infor.alg_max_tpl_count); the features of a
// slot by g_sensor_infor.max_feature_num. The target finger must be freshly
// created or cleared (no slot of the layout with a feature array).
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

// Loaders: 0 loaded; -1 not this layout or bad data (also null data, a bad
// id, a missing record, data shorter than the layout, a target slot not
// ready); -2 no memory.
int32_t XrIniAlgTplData_x86(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t XrIniAlgTplData_x64(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t XrIniAlgTplData_x86_96(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);
int32_t XrIniAlgTplData_x64_96(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);

// Converters of an old record image (R bytes of its layout) into a current
// finger record: the old finger header (the current headerSize stays), then
// every old slot into the slot of the same index. Feature pointers are not
// touched; the slots need their bit-image and mask buffers.
void Tplx86Convert(ST_OrmelEnrollTemplate* cur, const uint8_t* old);
void Tplx64Convert(ST_OrmelEnrollTemplate* cur, const uint8_t* old);
void Tplx86Convert96(ST_OrmelEnrollTemplate* cur, const uint8_t* old);
void Tplx64Convert96(ST_OrmelEnrollTemplate* cur, const uint8_t* old);

// Converters of one old slot (slot-size bytes) into a current sub-template:
// every field the slot holds, featBufSize = 44 x (n0 + n1), the first
// min(maskBufSize, 1153) mask bytes and min(binBufSize, 1160) bit-image bytes,
// the 48 or 96 packed transforms. Fields the slot lacks keep their values.
void SubTplx86Convert(ST_OrmelTemplate* cur, const uint8_t* oldSlot);
void SubTplx64Convert(ST_OrmelTemplate* cur, const uint8_t* oldSlot);
void SubTplx86Convert96(ST_OrmelTemplate* cur, const uint8_t* oldSlot);
void SubTplx64Convert96(ST_OrmelTemplate* cur, const uint8_t* oldSlot);

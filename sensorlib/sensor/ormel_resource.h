// Resource lifecycle of the sensor library: creation of the instances and the
// configuration record with their defaults (and a reset of the flows' state),
// the algorithm init that builds what depends on the configuration (image
// buffer set, matcher buffers, predictor models, image-info buffer), and the
// destruction of everything.
//
// Callers: a host: create, the setters, chip selection and the size, then
// ormel_InitFpAlg; destroy at the end (the test library never destroys, and
// re-creates at every check).
//
// What always holds: create and init may be repeated, each replaces what it
// made before; destroy may be called in any state, also twice. What a failed
// create or init made before its failure stays until destroy.
#pragma once

#include <cstdint>

// 0, or -1 when an instance or the record cannot be created (one level-5 line).
int8_t ormel_SensorResourceCreate(void);
void ormel_SensorResourceDestroy(void);
// 0, or -1 (record missing, image buffers, matcher, predictor models or the
// image-info buffer could not be made; level-5 line).
int32_t ormel_InitFpAlg(void);
// Restores a finger's stored template data into the matcher (XrIniAlgTplData).
int32_t ormel_IniAlgTplData(uint16_t fingerId, uint8_t tplType, uint32_t tplSize, const uint8_t* tplData);

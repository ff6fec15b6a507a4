// Records of the feature detector: its parameter record, the keypoint record
// that its sequences carry and the keypoint's detection data, and the two
// process-wide bytes the last run leaves (smoothing table selector and the
// bit-forming variant of the histogram descriptor).
//
// Callers: the detector units (scale-space extrema, orientations and
// descriptors, entry points) and template building, which fills XrDetectParam.
//
// What always holds: a keypoint record owns its detection data; a copy of a
// record in a sequence owns it instead of the original, and whoever removes a
// record from a sequence without handing it on frees its ddata (XR_SAFE_FREE).
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_image.h"

struct XrDetectionData {
    int32_t row;     // row of the refined extremum in its octave's images
    int32_t col;     // column
    int32_t octv;    // octave index
    int32_t intv;    // interval, 1 .. intvls
    float octScale;  // sigma x 2^(intv / intvls)
};

struct XrDetectFeature {
    float x;            // column in input-image pixels
    float y;            // row
    float orientation;  // radians; 0 until orientations are assigned
    float response;     // |DoG| at the scan pixel; the sort key
    uint32_t isMax;     // 1 maximum of the DoG, 0 minimum
    uint32_t reserved[3];
    XrDetectionData* ddata;  // owned
};
// The classic 32-bit record is 36 bytes; with 8-byte pointers it is 40.
static_assert(sizeof(void*) != 4 || sizeof(XrDetectFeature) == 36, "keypoint record is 36 bytes on 32 bits");

struct XrDetectParam {
    uint32_t intvls;               // scale intervals per octave
    float sigma;                   // base scale of the feature scales
    float contrThr;                // contrast threshold
    int32_t curvThr;               // curvature (edge) threshold
    uint32_t imgDbl;               // not 0: the image is doubled first
    uint32_t descrWidth;           // 4 cells per side
    uint32_t descrHistBins;        // 8 bins per cell
    XrImage* img;                  // 8-bit input image
    uint8_t octvs;                 // number of octaves
    uint8_t area;                  // area percent; the valid-pixel filter runs below 100
    uint8_t* validFlg;             // valid-pixel bit mask (bit i % 8 of byte i / 8), or null
    uint8_t* badPixValidBitRefEn;  // good-pixel bit mask, or null
    uint8_t descrSel;              // 1: variant 0, 2: variant 1, other: unchanged
    uint8_t reduced;               // 1: reduced detection
    float scale;                   // reduced detection: factor of the output coordinates
};

// Smoothing table selector of the scale space: 0 for a 56 x 56 input, 4
// otherwise, 16 in reduced detection. Kept from the last run.
extern uint8_t gScaleSpaceMode;
// Bit-forming variant of the histogram descriptor (0 at load).
extern uint8_t gDescrVariant;

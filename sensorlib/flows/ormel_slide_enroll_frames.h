// Frame helpers shared by the slide enrolment versions: the size rule, the
// slide read chosen by the sensor IC type, the trims of a slide's saved
// frames (leading blank frames, near copies of their predecessor, trailing
// frames of too little area), the evenly spaced picks, and the common
// template checks (duplicate search, overlap rule).
//
// Callers: the slide enrolment versions 1 to 7 and the enrolment of all kept
// images (sensorlib/flows/ormel_slide_enroll_*.cpp).
//
// What always holds: a flow copies cols x rows bytes between the record's
// buffers, the saved-image list (frames of the SPI instance's frame size)
// and templates sized by the matcher; XrSlideFlowImageSize gives that size
// only when all of them agree, so no copy ever reads or writes past a
// buffer or node of another size. The picks are a pure function of the
// count and the number wanted.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

// The size every flow copy uses: cols x rows of the record when the record,
// the buffer set and the matcher agree on it (and, with slideFrames, the SPI
// instance's frame size too, the size of the saved frames); 0 otherwise.
uint32_t XrSlideFlowImageSize(bool slideFrames);

// The slide read of the IC type: 4 qv6104, 6 qv6106, 8 qv6108, 9 and 10
// qv6109; any other type (or no SPI instance) the single read, which leaves
// the saved-image list as it is. frameBuf (size bytes) ends holding the last
// image read; a raw frame larger than it (16-bit samples) is read into a
// buffer of its own (-1 when that cannot be had). The read's result.
int32_t XrSlideEnrollRead(uint8_t* frameBuf, uint32_t size);

// Evenly spaced picks of `wanted` frames out of frames 1..count: when
// count > wanted the step is count / wanted, else every frame is taken with
// step 1.0 (both f32); the position starts at 1.0, each pick is frame
// (position + 0.5) truncated and the position then grows by the step, summed
// in f32. Writes the frame numbers into picks (room for 255) and returns how
// many; nothing is picked (and nothing divided) when wanted or count is 0.
uint32_t XrSlidePickFrames(uint32_t count, uint32_t wanted, uint8_t* picks);
// The step the picks use (1.0 when count <= wanted, 0 when wanted is 0).
float XrSlidePickStep(uint32_t count, uint32_t wanted);

// Trims 2.1, 2.2 and 3 of the saved frames and removes the marked ones
// (ormel_GetSlideEnrollImageCnt); step4 is the format of the count line
// after the removal (fn, then two %d). The number of frames that survive
// (0: none, "NOT finger image" logged).
uint32_t XrSlideTrimFrames(const char* fn, const char* step4);

// Makes t the current template g_lastEnrollTemplate (the old record is
// destroyed and freed; nothing when t is current already).
void XrSlideKeepTemplate(ST_OrmelTemplate* t);

// Destroys and frees t unless g_lastEnrollTemplate holds it; clears t.
void XrSlideReleaseTemplate(ST_OrmelTemplate*& t);

// ---- the run of versions 6 and 7 ----

// Largest sensor the fixed 25600-byte image stores of versions 6 and 7 hold.
inline constexpr uint32_t kXrSlideStoreBytes = 25600;

// What one call of version 6 or 7 holds: the two image buffers, the two
// templates (enrolment "template_fist", comparison "template_end") and the
// chosen image's fixed store.
struct XrSlideRun {
    const char* fn = nullptr;
    uint32_t size = 0;
    uint8_t* readBuf = nullptr;
    uint8_t* analysisBuf = nullptr;
    ST_OrmelTemplate* fist = nullptr;
    ST_OrmelTemplate* end = nullptr;
    uint8_t* chosen = nullptr;  // kXrSlideStoreBytes, zeroed by XrSlideRunStart
};

// Step 0: clears imageInfoBuf (the slide image count's entries, at most the
// capacity), empties the rescan list, creates both templates, sets
// g_flowMode 1, refuses sizes that disagree or exceed the stores (-1), runs
// the slide read (-5), allocates both buffers (-1). 0 when the run may go on.
int32_t XrSlideRunStart(XrSlideRun& run);
// Steps 1, 2, 4 and 5: count (none: -8 "1.2"), the per-frame pass (copy,
// quality, rescan copy as read; with imageInfo also physical area, contrast
// stretch, pixel sum and the imageInfoBuf entry; area 0 marked), removal
// (none: -8 "4.2"), the near-copy pass and removal (none: -8 "5.3").
// 0 with *n frames left (at least 1).
int32_t XrSlideRunThin(XrSlideRun& run, bool imageInfo, uint32_t* n);
// Replaces t by a fresh empty template; false when none can be had.
bool XrSlideRunFresh(ST_OrmelTemplate*& t);
// Steps 13 to 16 on the chosen image: both buffers, the non-finger check
// (with nonFinger, -5), g_lastEnrollTemplate takes the enrolment template,
// tips (-6, chosen image into g_forceEnrollBuf), duplicate (-7),
// XrEnrollByTemplate (-2 or 0), then the enrol-image list and the rescan list.
int32_t XrSlideRunEnrol(XrSlideRun& run, uint8_t fingerId, uint8_t enrollIndex, uint8_t* out, bool nonFinger);
// Releases the enrolment template unless g_lastEnrollTemplate holds it, the
// comparison template and both buffers; g_flowMode 0.
void XrSlideRunFinish(XrSlideRun& run);

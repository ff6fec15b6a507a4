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
#include "sensorlib/imagecore/xr_state.h"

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

// The duplicate search of t (XrVerifyByTemplate, its time logged): 0 the
// finger is enrolled already, -1 it is new.
int32_t XrSlideDuplicateSearch(const char* fn, const ST_OrmelTemplate* t);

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

// ---- the steps every version shares ----

// A flow's entry: the time it starts (for XrSlideFlowClose), the enter line.
int32_t XrSlideFlowEnter(const char* fn);
// A flow's start on its template: false ("template_cur = NULL" logged) when
// there is none, else g_flowMode 1 and true.
bool XrSlideFlowOpen(const char* fn, const ST_OrmelTemplate* tpl);
// XrSlideFlowImageSize, with a 0 logged ("image sizes differ or no buffers").
uint32_t XrSlideFlowSizeLogged(const char* fn, bool slideFrames);
// A flow's end: g_flowMode 0, the leave line with result, the total time
// since tTotal.
void XrSlideFlowClose(const char* fn, int32_t result, int32_t tTotal);
// The frame of the versions that judge one image (3 and 4): entry, one
// template, the flow's start and size (of the record, not the saved
// frames), then body(tpl, size) for the result (-1 when it does not run),
// the template released (keepCurrent: unless g_lastEnrollTemplate holds
// it), the close.
template <class Body>
int32_t XrSlideSingleImageFlow(const char* fn, bool keepCurrent, Body body) {
    const int32_t tTotal = XrSlideFlowEnter(fn);
    int32_t result = -1;
    ST_OrmelTemplate* tpl = XrCreateSubTemplate();
    do {
        if (!XrSlideFlowOpen(fn, tpl)) break;
        const uint32_t size = XrSlideFlowSizeLogged(fn, false);
        if (size == 0) break;
        result = body(tpl, size);
    } while (false);
    if (keepCurrent)
        XrSlideReleaseTemplate(tpl);
    else
        XrReleaseSubTemplate(tpl);
    XrSlideFlowClose(fn, result, tTotal);
    return result;
}
// The current image of a single-image version: into the rescan list when
// image saving is on ("save <enrollIndex> image"), then measured into *info:
// 0, or -5 ("XrGetImageQuality error") when it cannot be measured.
int32_t XrSlideSaveAndMeasure(const char* fn, uint8_t enrollIndex, ST_FpSensorImageInfo* info);
// XrSlideEnrollRead into buf with its time and result logged: 0, or -5
// ("fail to get image") when the read failed.
int32_t XrSlideReadLogged(const char* fn, uint8_t* buf, uint32_t size);
// The slide read into the algorithm buffer (XrSlideReadLogged), then the
// work buffer's check (none: -1), "Enroll start!" and the saved-image count
// (none: -1 "NOT finger image"). 0 when frames were saved.
int32_t XrSlideReadSaved(const char* fn, uint32_t size, const uint8_t* work);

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
// Builds t afresh from image (copied into the analysis buffer): 0, -1 no
// template record (noTpl logged, fn then -1), -3 the build failed (failed
// logged, fn, the build's code, then -3).
int32_t XrSlideRunBuild(XrSlideRun& run, ST_OrmelTemplate*& t, const uint8_t* image, const char* noTpl,
                        const char* failed);
// Stores step 7 fills besides the marks (any may be null): the first and
// last frames, and the best frame by quality (strictly better than the best
// so far, starting from 0).
struct XrSlideJudgeStores {
    uint8_t* first = nullptr;
    uint8_t* last = nullptr;
    uint8_t* best = nullptr;
};
// Step 7 on frames 1..n: each into the analysis buffer and judged (quality,
// then condition, then valid area below its threshold marks it, "7.2", "7.4",
// "7.6" logged), then the removal and the "8.1" count line. The frames left;
// the best quality and valid area seen in *bestQuality and *bestArea.
uint32_t XrSlideRunJudge(XrSlideRun& run, uint32_t n, const XrSlideJudgeStores& stores, uint8_t* bestQuality,
                         uint8_t* bestArea);
// The quality and condition checks of a chosen image: -3 when its quality
// is below the enrolment threshold (lowQuality logged: fn, quality,
// threshold, -3), else -3 when its condition is below its threshold
// (lowCond, the same arguments), else 0.
int32_t XrSlideQualityCondCheck(const char* fn, const ST_FpSensorImageInfo& info, const char* lowQuality,
                                const char* lowCond);
// The step 12 verdict on the last two frames' speed: 0 ("12.6" logged), or -8
// ("12.7").
int32_t XrSlideSpeedVerdict(const char* fn, int32_t speed);
// What a version adds to the shared steps: whether the per-frame pass
// measures imageInfo and step 13 runs the non-finger check (version 6), the
// stores step 7 fills, and its own steps for one frame left after thinning,
// no frame passing step 7 (with the best quality and valid area seen), one
// frame passing, and the last two frames.
struct XrSlideVersion {
    bool imageInfo = false;
    XrSlideJudgeStores stores;
    int32_t (*oneLeft)(XrSlideRun& run) = nullptr;
    int32_t (*nonePassed)(XrSlideRun& run, uint8_t bestQuality, uint8_t bestArea) = nullptr;
    int32_t (*onePassed)(XrSlideRun& run) = nullptr;
    int32_t (*lastTwo)(XrSlideRun& run, uint32_t n) = nullptr;
};
// Steps 0 to 16 of version 6 or 7 in their order: XrSlideRunStart,
// XrSlideRunThin, then one frame left (oneLeft) or step 7 (XrSlideRunJudge)
// and the version's step for what passed, then XrSlideRunEnrol when that
// step gave 0. The first result that is not 0, else the enrolment's.
int32_t XrSlideRunSteps(XrSlideRun& run, const XrSlideVersion& v, uint8_t fingerId, uint8_t enrollIndex,
                        uint8_t* out);
// Releases the enrolment template unless g_lastEnrollTemplate holds it, the
// comparison template and both buffers; g_flowMode 0.
void XrSlideRunFinish(XrSlideRun& run);

// Press (non-slide) enrolment: ormel_NoneSlideEnroll takes one touch from the
// current image buffer, checks it (area, then quality, then cond, each
// strictly below its enrolment threshold refused), builds its template and
// adds it to the finger; the PC variant only collects the touch's image and
// stored template bytes for a later enrolment; the host's tips query and the
// cancel of an enrolment. The steps below the flows are exposed so that the
// slide, forced and offline enrolments reuse them with the same messages
// instead of copying them.
//
// Callers: the enrolment entry (press flow), the host (PC variant, tips
// query, cancel), the forced, slide and offline enrolments (the steps).
//
// What always holds:
// - g_flowMode is 1 only while a flow runs; every exit sets it back to 0.
// - A template record is never leaked: a flow either makes it the current
//   template g_lastEnrollTemplate or destroys it. Press enrolment keeps the
//   new template current once it is built, whatever the later checks say.
// - A refused touch leaves the finger's record as it was.
// - g_enrollImageStore is written only for finger ids 0..4, at most 96 images
//   a finger, at most 9216 bytes an image.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"
#include "sensorlib/imagecore/xr_state.h"

// Result codes of the enrolment flows.
inline constexpr int32_t kXrEnrollOk = 0;
inline constexpr int32_t kXrEnrollNoMemory = -1;
inline constexpr int32_t kXrEnrollFailed = -2;
inline constexpr int32_t kXrEnrollPoorImage = -3;  // quality, or too wet
inline constexpr int32_t kXrEnrollSmallArea = -4;
inline constexpr int32_t kXrEnrollNotFinger = -5;
inline constexpr int32_t kXrEnrollMoveALittle = -6;
inline constexpr int32_t kXrEnrollDuplicate = -7;
inline constexpr int32_t kXrEnrollIntakeFailed = -10;  // PC variant

// One touch: 0 enrolled (*progress from the finger record), or the codes
// above; -1 also for a refused image size (the intake's), other negative
// values are template building's.
int32_t ormel_NoneSlideEnroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress);
// Collects the touch's image (enrol-image list) and its stored template
// (image-template list) without enrolling: 0, -1, -3, -4, -5, -6, -7, -10.
// Leaves the tips switch at 1.
int32_t ormel_NoneSlideEnroll_PC(void);
// 0 without a current template, else XrEnrollTipsTemplate's answer for the
// current template (tipsParam3 is not passed on).
int16_t ormel_EnrollTipsTemplate(uint16_t compareIndex, int16_t fingerId, int16_t enrollIndex,
                                 uint32_t tipsParam1, uint32_t tipsParam2, uint8_t tipsParam3,
                                 uint8_t tipsParam4);
// Releases the current template and empties the enrol-image, image-template
// and rescan lists (any id); then -2 for an id above 4, else the finger's
// stored images (fake-finger method 1) and its record are emptied and 0.
int32_t ormel_CancelEnroll(uint16_t fingerId);

// ---- steps shared by the enrolment flows (fn: the calling flow's name for
// the log lines) ----

// The refusals of an image check, each logged with its message: -4 "image
// area is too small", -3 "poor image quality", -3 "image is too wet".
int32_t XrEnrollRefuseArea(const char* fn, uint32_t area, uint32_t threshold);
int32_t XrEnrollRefuseQuality(const char* fn, uint32_t quality, uint32_t threshold);
int32_t XrEnrollRefuseWet(const char* fn, uint32_t cond, uint32_t threshold);
// Press order against the configuration's enrolment thresholds: area, then
// quality, then cond, each refused only when strictly below; 0, -4 or -3
// (-1 without the record).
int32_t XrEnrollCheckImage(const char* fn, const ST_FpSensorImageInfo& info);
// Releases the current template and makes t current (t may be null).
void XrEnrollSetCurrentTemplate(ST_OrmelTemplate* t);
// Duplicate check when the configuration switches it on: -7 when t matches
// an enrolled finger, else 0.
int32_t XrEnrollCheckDuplicate(const char* fn, const ST_OrmelTemplate* t);
// Tips check when the tips value is not 0: -6 when t adds too little to the
// finger (the current image is then kept in the forced-enrolment buffer when
// keepForForce is set), else 0.
int32_t XrEnrollCheckTips(const char* fn, const ST_OrmelTemplate* t, uint8_t fingerId, uint8_t enrollIndex,
                          bool keepForForce);
// XrEnrollByTemplate with its messages: 0 (the current image then goes to
// the finger's stored images, XrEnrollKeepImage) or -2.
int32_t XrEnrollAddTemplate(const char* fn, const ST_OrmelTemplate* t, uint8_t fingerId, uint8_t enrollIndex,
                            uint8_t* progress);
// With the fake-finger method 1: appends the current image to the finger's
// part of g_enrollImageStore (at most 96 images, 9216 bytes each) and logs
// "save enroll image data"; nothing for an id above 4 or a full finger.
void XrEnrollKeepImage(const char* fn, uint8_t fingerId);
// The finger's sub-template count for the debug record (0 for an id above 4).
uint8_t XrEnrollSubTplsNum(uint8_t fingerId);

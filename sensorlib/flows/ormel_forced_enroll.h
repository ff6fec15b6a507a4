// Forced enrolment: a touch that the enrolment flows refused only because it
// adds too little to the finger (-6) is enrolled all the same when the host
// insists. ormel_ForceEnroll takes the current image (or, for slide versions
// 6 and 7, the image the refusal kept in the forced-enrolment buffer),
// ormel_ForceEnrollByImage an image the host hands over, and
// ormel_SlideForceEnroll only keeps the forced-enrolment image for the
// enrolment of all kept images. No quality, non-finger, duplicate or tips
// check runs for the first two except the by-image quality record's "no
// finger" (-5): the touch was judged when it was first taken.
//
// Callers: the host, after a refused ormel_Enroll touch of the same
// enrolment (the same finger id and the enrol index the refused touch had).
//
// What always holds: the working template never becomes g_lastEnrollTemplate
// and is destroyed on every exit; a failure leaves the finger's record as it
// was; g_flowMode is 0 after every call; g_lastMatchRet and g_lastIdentifyRet
// are not changed.
#pragma once

#include <cstdint>

// The result of ormel_NoneSlideForceEnroll, recorded (forceEnrollRet,
// failed, counts) in the enrolment debug record.
int32_t ormel_ForceEnroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress);
// 0; -1 no memory for a template record or image sizes that disagree; -3 no
// current image buffer; template building's failure code; -2 the enrolment
// failed.
int32_t ormel_NoneSlideForceEnroll(uint8_t fingerId, uint8_t enrollIndex, uint8_t* progress);
// 0; -1 null image, image sizes that disagree or no memory for a template;
// -2 the bad-pixel repair or the enrolment failed; -5 no usable quality
// (failed, area 0 or quality 0); template building's failure code.
int32_t ormel_ForceEnrollByImage(uint8_t fingerId, uint8_t enrollIndex, const uint8_t* image);
// Appends the forced-enrolment buffer's image to the enrol-image list when
// the buffer exists; always 0.
int32_t ormel_SlideForceEnroll(uint8_t fingerId, uint8_t enrollIndex);

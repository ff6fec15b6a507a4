// Frame helpers of the slide enrolment versions (see ormel_slide_enroll_frames.h).
//
// The trims mark frames in the numbering of the read and remove them once at
// the end, so every neighbour pair of step 2.2 is a pair of the read, marked
// or not. The picks compute their step only when something is picked.
#include "sensorlib/flows/ormel_slide_enroll_frames.h"

#include <cstring>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/features/xr_enroll_tips.h"
#include "sensorlib/features/xr_template_build.h"
#include "sensorlib/features/xr_verify_by_template.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "sensorlib/flows/ormel_press_enroll.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_quality_entry.h"
#include "sensorlib/sensor/ormel_read_image.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"
#include "sensorlib/sensor/ormel_slide_reads.h"

// Gives the image size a flow may use, or 0 when it must not run. With slideFrames set, the SPI
// instance's columns times rows must also equal that size: for a 64 by 80 frame, 5120 bytes. A
// mismatch would make the copies between saved frames and image buffers run with the wrong length.
uint32_t XrSlideFlowImageSize(bool slideFrames) {
    const uint32_t size = XrFlowImageBytes();
    if (size == 0 || !slideFrames) return size;
    // The saved frames are the SPI instance's frame size.
    const ST_SpiInstance* spi = g_spiInstance;
    if (spi == nullptr || uint32_t{spi->frame_cols} * spi->frame_rows != size) return 0;
    return size;
}

namespace {

// Chooses the slide read by the chip type of the SPI instance. A missing instance counts as type 0
// and, like every type not listed, takes the general sensor read.
int32_t ReadByIcType(uint8_t* frame) {
    const uint8_t ic = g_spiInstance != nullptr ? g_spiInstance->ic_type : 0;
    switch (ic) {
        case 4:
            return qv6104_SlideEnrollReadImage(frame);
        case 6:
            return qv6106_SlideEnrollReadImage(frame);
        case 8:
            return qv6108_SlideEnrollReadImage(frame);
        case 9:
        case 10:
            return qv6109_SlideEnrollReadImage(frame);
        default:
            return ormel_fp_sensor_read_image(frame);
    }
}

}  // namespace

int32_t XrSlideEnrollRead(uint8_t* frameBuf, uint32_t size) {
    // The reads receive the raw frame (two bytes a sample in the 16-bit bit
    // modes) in the buffer they are given: one larger than the image takes it,
    // and the image the read leaves there is copied into frameBuf afterwards.
    const uint32_t raw = g_spiInstance != nullptr ? XrFrameLength(g_spiInstance) : 0;
    // Without an SPI instance raw is 0, so the read goes straight into frameBuf.
    if (raw <= size) return ReadByIcType(frameBuf);
    uint8_t* frame = static_cast<uint8_t*>(XrSafeAlloc(raw));
    // This -1 is not told apart from a failed read by XrSlideReadLogged, which turns both into -5.
    if (frame == nullptr) return -1;
    const int32_t r = ReadByIcType(frame);
    std::memcpy(frameBuf, frame, size);
    XrSafeFree(frame);
    return r;
}

// Distance between two picks, as a fraction so that the picks spread over the whole read: 10
// frames with 4 wanted give 2.5. With no more frames than wanted the step is 1, which takes each
// frame in turn.
float XrSlidePickStep(uint32_t count, uint32_t wanted) {
    if (wanted == 0) return 0.0f;
    return count > wanted ? static_cast<float>(count) / static_cast<float>(wanted) : 1.0f;
}

// Fills picks with frame numbers counted from 1 and returns how many were written. For 10 frames
// and 4 wanted the positions 1, 3.5, 6 and 8.5 round to the frames 1, 4, 6 and 9. The caller's
// array needs room for the smaller of count and wanted, up to 255 entries.
uint32_t XrSlidePickFrames(uint32_t count, uint32_t wanted, uint8_t* picks) {
    if (count == 0 || wanted == 0 || picks == nullptr) return 0;
    const uint32_t n = count > wanted ? wanted : count;
    const float step = XrSlidePickStep(count, wanted);
    float position = 1.0f;
    uint32_t taken = 0;
    for (uint32_t k = 0; k < n && taken < 255; ++k) {
        // Adding 0.5 before the cut rounds to the nearest frame. The last position is count + 1 -
        // step, and since step is above 1 when frames are skipped, the rounded number stays within
        // count.
        const uint32_t frame = static_cast<uint32_t>(position + 0.5f);
        picks[taken++] = static_cast<uint8_t>(frame);
        position += step;
    }
    return taken;
}

// Hands back the search's answer unchanged, so that the caller can treat 0 as a match and -1 as a
// new finger.
int32_t XrSlideDuplicateSearch(const char* fn, const ST_OrmelTemplate* t) {
    uint16_t fingerFound = 0;
    uint16_t updateFlag = 0;
    float H[kXrHMatrixLen] = {};
    const int32_t t0 = XrTimeNow();
    const int32_t r = XrVerifyByTemplate(t, &fingerFound, &updateFlag, H);
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrVerifyByTemplate cost time = %d ms\n", fn);
    return r;
}

// The format in step4 must take the flow's name and two integers. A negative count from the intake
// is returned as 0, so the caller has one value to test for "no frames left".
uint32_t XrSlideTrimFrames(const char* fn, const char* step4) {
    // Steps 2.1, 2.2, 3 and 4 are the intake's trim of a slide's saved images.
    const int32_t left = ormel_GetSlideEnrollImageCnt();
    // The listed count is a byte, so index[listed - 1] stays inside the 256 entries; an empty list
    // logs 0.
    uint8_t index[256] = {};
    const uint8_t listed = ormel_get_sensor_image_index(index);
    XR_LOG(XR_LOG_INFO, step4, fn, left < 0 ? 0 : left, listed > 0 ? index[listed - 1] : 0);
    if (left <= 0) XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, ret = %d\n", fn, -1);
    return left < 0 ? 0u : static_cast<uint32_t>(left);
}

void XrSlideKeepTemplate(ST_OrmelTemplate* t) {
    if (g_lastEnrollTemplate != t) XrEnrollSetCurrentTemplate(t);
}

// Leaves the current template alone, since g_lastEnrollTemplate owns it. The reference is set to
// null either way, so a second call on the same pointer does nothing.
void XrSlideReleaseTemplate(ST_OrmelTemplate*& t) {
    if (t != nullptr && t != g_lastEnrollTemplate) XrReleaseSubTemplate(t);
    t = nullptr;
}

// The returned start time is meant for XrSlideFlowClose, which takes it as tTotal and logs the
// whole duration.
int32_t XrSlideFlowEnter(const char* fn) {
    const int32_t tTotal = XrTimeNow();
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter\n", fn);
    return tTotal;
}

// A null template is refused before g_flowMode is set, so a failed open leaves the mode as it was.
// After a true answer the mode stays 1 until XrSlideFlowClose.
bool XrSlideFlowOpen(const char* fn, const ST_OrmelTemplate* tpl) {
    if (tpl == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_cur = NULL, ret = %d\n", fn, -1);
        return false;
    }
    g_flowMode = 1;
    return true;
}

uint32_t XrSlideFlowSizeLogged(const char* fn, bool slideFrames) {
    const uint32_t size = XrSlideFlowImageSize(slideFrames);
    if (size == 0)
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image sizes differ or no buffers, ret = %d\n", fn, -1);
    return size;
}

void XrSlideFlowClose(const char* fn, int32_t result, int32_t tTotal) {
    g_flowMode = 0;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d\n", fn, result);
    XR_LOG_STEP_TIME(tTotal, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", fn);
}

// The image is saved before it is measured, so with image_save_en at 1 an image whose measurement
// fails is in the rescan list too.
int32_t XrSlideSaveAndMeasure(const char* fn, uint8_t enrollIndex, ST_FpSensorImageInfo* info) {
    uint8_t* current = g_fp_image_buf->g_fpImageBuf;
    if (g_ormelConfigInfo->image_save_en == 1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...save %d image\n", fn, enrollIndex);
        ormel_SaveRescanImage(current);
    }
    *info = ST_FpSensorImageInfo{0xFF, 0xFF, 0xFF, 0xFF};
    if (XrGetImageQuality(current, info) < 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetImageQuality error, ret = %d\n", fn, -5);
        return -5;
    }
    return 0;
}

// Any nonzero answer is a failure here, positive ones included, and the caller sees -5 for all of
// them.
int32_t XrSlideReadLogged(const char* fn, uint8_t* buf, uint32_t size) {
    const int32_t tRead = XrTimeNow();
    const int32_t read = XrSlideEnrollRead(buf, size);
    XR_LOG_STEP_TIME(tRead, XrTimeNow(), "brenvolta-lib:%s...ormel_GetImageData cost time = %d ms\n", fn);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...ormel_GetImageData ret = %d\n", fn, read);
    if (read != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to get image, error, ret = %d\n", fn, -5);
        return -5;
    }
    return 0;
}

// Reads the slide and makes sure that there is something to work on. The pointer work is tested
// for null and not otherwise used; the test comes after the read, so a failed read gives -5 even
// when the buffer is missing too.
int32_t XrSlideReadSaved(const char* fn, uint32_t size, const uint8_t* work) {
    const int32_t read = XrSlideReadLogged(fn, g_fp_image_buf->g_fpImageBufAlg, size);
    if (read != 0) return read;
    if (work == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrAlloc image buf error!, ret = %d\n", fn, -1);
        return -1;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...Enroll start!\n", fn);
    if (ormel_get_sensor_image_num(nullptr) == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, ret = %d\n", fn, -1);
        return -1;
    }
    return 0;
}

namespace {

// Count line with the number of the last saved frame's read index.
void CountLine(const char* format, const char* fn, uint32_t n) {
    // The format must take the flow's name, the count and the index, in that order.
    uint8_t index[256] = {};
    const uint8_t listed = ormel_get_sensor_image_index(index);
    XR_LOG(XR_LOG_INFO, format, fn, static_cast<int32_t>(n), listed > 0 ? index[listed - 1] : 0);
}

}  // namespace

// Prepares the run: clears the info buffer and the rescan list, creates both templates, reads the
// slide and allocates the work buffers. A failure returns at once and leaves what was already
// acquired in run, for XrSlideRunFinish to release. The pointers in run must therefore be null
// before this call.
int32_t XrSlideRunStart(XrSlideRun& run) {
    const char* fn = run.fn;
    if (imageInfoBuf != nullptr) {
        // The slide image count may have been raised after init fixed the capacity.
        const uint32_t count =
            g_slideEnrollGetImageCnt < imageInfoBufCapacity ? g_slideEnrollGetImageCnt : imageInfoBufCapacity;
        // Clears 8 bytes for each counted image plus 5 more. With an image count of 12 and a
        // capacity of 10 the smaller value is used, which makes 85 bytes; taking 12 would write
        // past the capacity fixed at init.
        std::memset(imageInfoBuf, 0, count * 8u + 5u);
    }
    ormel_DestroyRescanImage();
    run.fist = XrCreateSubTemplate();
    if (run.fist == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_fist = NULL, ret = %d\n", fn, -1);
        return -1;
    }
    run.end = XrCreateSubTemplate();
    if (run.end == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...template_end = NULL, ret = %d\n", fn, -1);
        return -1;
    }
    g_flowMode = 1;
    run.size = XrSlideFlowImageSize(true);
    // The run's image is kept in run.chosen, which is cleared below with kXrSlideStoreBytes. A
    // larger image would overrun it in the later copies.
    if (run.size == 0 || run.size > kXrSlideStoreBytes) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image sizes differ or exceed %d bytes, ret = %d\n", fn,
               static_cast<int32_t>(kXrSlideStoreBytes), -1);
        return -1;
    }
    std::memset(run.chosen, 0, kXrSlideStoreBytes);
    const int32_t read = XrSlideReadLogged(fn, g_fp_image_buf->g_fpImageBufAlg, run.size);
    if (read != 0) return read;
    run.readBuf = static_cast<uint8_t*>(XrSafeAlloc(run.size));
    // The second allocation is tried after the first has succeeded, so the one null test below
    // covers both buffers.
    run.analysisBuf = run.readBuf != nullptr ? static_cast<uint8_t*>(XrSafeAlloc(run.size)) : nullptr;
    if (run.analysisBuf == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrAlloc image buf error!, ret = %d\n", fn, -1);
        return -1;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...Enroll start!\n", fn);
    return 0;
}

// Thins the saved frames in two passes: first those without area go, then those the cover test
// finds redundant with, or not comparable to, their predecessor. On success *n is the number left,
// at least 1; -8 means that no frame was left at one of the three counts, and *n is then not
// written.
int32_t XrSlideRunThin(XrSlideRun& run, bool imageInfo, uint32_t* n) {
    const char* fn = run.fn;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint16_t len = static_cast<uint16_t>(run.size);
    uint32_t count = ormel_get_sensor_image_num(nullptr);
    CountLine("brenvolta-lib:%s...1.1..get_img_num = %d, get_img_index = %d\n", fn, count);
    if (count == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...1.2..NOT finger image, finger move too fast, ret = %d\n", fn,
               -8);
        return -8;
    }
    for (uint32_t i = 1; i <= count; ++i) {
        ormel_get_sensor_image_buff(run.readBuf, len, static_cast<uint8_t>(i));
        ST_FpSensorImageInfo info{0xFF, 0xFF, 0xFF, 0xFF};
        // A frame that cannot be measured is treated as having area 0, so it is marked invalid
        // below instead of ending the run.
        if (XrGetImageQuality(run.readBuf, &info) < 0) info = ST_FpSensorImageInfo{0, 0, 0, 0};
        // The rescan copy is taken before the contrast stretch, which overwrites readBuf in place.
        ormel_SaveRescanImage(run.readBuf);
        if (imageInfo) {
            // Measured on the unstretched frame, while the pixel value below is taken after the
            // stretch. Swapping the steps would change the reported values.
            const int32_t phy = XrGetPhyArea(run.readBuf);
            ormel_ImageContrastStretch(run.readBuf, static_cast<int16_t>(cfg->columns),
                                       static_cast<int16_t>(cfg->rows), cfg->contrast_enhance_param1,
                                       cfg->contrast_enhance_param2, run.readBuf, 0.001f, 0.001f);
            const uint32_t pixel = ormel_GetImagePixel(run.readBuf);
            // Frames are numbered from 1 and the info slots from 0, so frame 1 goes to slot 0.
            ormel_SetImageInfoBuf_v2(static_cast<uint8_t>(i - 1), info.area, info.quality, info.cond,
                                     static_cast<uint8_t>(phy < 0 ? 0 : phy), pixel);
        }
        if (info.area == 0) {
            ormel_set_sensor_image_invalid(static_cast<uint8_t>(i));
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...2.1 image %d is invalid\n", fn, static_cast<int32_t>(i));
        }
    }
    // Marking and removing are separate steps, so the numbers used by the loop stay valid until it
    // has ended. After the removal the remaining frames are addressed as 1 to the new count.
    ormel_delete_invalid_sensor_image();
    count = ormel_get_sensor_image_num(nullptr);
    CountLine("brenvolta-lib:%s...4.1..get_img_num = %d, get_img_index = %d\n", fn, count);
    if (count == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...4.2..NOT finger image, finger move too fast, ret = %d\n", fn,
               -8);
        return -8;
    }
    uint8_t* current = g_fp_image_buf->g_fpImageBuf;
    // Compares each frame with its follower; the condition i + 1 <= count keeps the second index
    // inside the list, and a single frame skips the loop. Frame 1 is not a follower, so this pass
    // cannot mark it.
    for (uint32_t i = 1; i + 1 <= count; ++i) {
        ormel_get_sensor_image_buff(current, len, static_cast<uint8_t>(i));
        ormel_get_sensor_image_buff(run.analysisBuf, len, static_cast<uint8_t>(i + 1));
        const int32_t r = XrCoverArea(current, run.analysisBuf, static_cast<uint16_t>(cfg->rows),
                                      static_cast<uint16_t>(cfg->columns), 0, cfg->cover_area_ratio);
        // The answers 1 and -1 both drop the follower. It stays in the list until the loop ends,
        // so with frame 3 marked, frame 4 is still compared with frame 3 and not with frame 2.
        if (r == 1 || r == -1) {
            ormel_set_sensor_image_invalid(static_cast<uint8_t>(i + 1));
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...5.1 image %d is invalid\n", fn,
                   static_cast<int32_t>(i + 1));
        }
    }
    ormel_delete_invalid_sensor_image();
    count = ormel_get_sensor_image_num(nullptr);
    CountLine("brenvolta-lib:%s...5.2..get_img_num = %d, get_img_index = %d\n", fn, count);
    if (count == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...5.3..NOT finger image, finger move too fast, ret = %d\n", fn,
               -8);
        return -8;
    }
    *n = count;
    return 0;
}

// Gives t a new, empty record and releases the old one unless it is the current template. On false
// t is null, so a later release does no harm.
bool XrSlideRunFresh(ST_OrmelTemplate*& t) {
    XrSlideReleaseTemplate(t);
    t = XrCreateSubTemplate();
    return t != nullptr;
}

// Builds a fresh template in t from image. The formats differ in their arguments: noTpl takes the
// name and the code, failed takes the name, the builder's answer and the code.
int32_t XrSlideRunBuild(XrSlideRun& run, ST_OrmelTemplate*& t, const uint8_t* image, const char* noTpl,
                        const char* failed) {
    if (!XrSlideRunFresh(t)) {
        XR_LOG(XR_LOG_ERROR, noTpl, run.fn, -1);
        return -1;
    }
    // The builder gets a copy, so the caller's image stays as it was. For the same reason image
    // must not be analysisBuf itself, since memcpy does not allow overlapping areas.
    std::memcpy(run.analysisBuf, image, run.size);
    const int32_t code = XrGetTemplate(run.analysisBuf, t, nullptr);
    if (code != 0) {
        XR_LOG(XR_LOG_ERROR, failed, run.fn, code, -3);
        // The record stays in t after a failed build and is released by the next XrSlideRunFresh
        // or by XrSlideRunFinish.
        return -3;
    }
    return 0;
}

// Measures every remaining frame, removes those below an enrolment threshold and returns how many
// are left. The best quality and area cover the refused frames as well, so the caller can still
// judge the touch when nothing passes. Null stores and null result pointers are skipped.
uint32_t XrSlideRunJudge(XrSlideRun& run, uint32_t n, const XrSlideJudgeStores& stores, uint8_t* bestQuality,
                         uint8_t* bestArea) {
    const char* fn = run.fn;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint16_t len = static_cast<uint16_t>(run.size);
    uint8_t topQuality = 0;
    uint8_t topArea = 0;
    uint32_t smallQuality = 0;
    uint32_t smallArea = 0;
    for (uint32_t i = 1; i <= n; ++i) {
        ormel_get_sensor_image_buff(run.analysisBuf, len, static_cast<uint8_t>(i));
        // The first and last frames are stored before they are judged, so either may be one that
        // is removed below. With n equal to 1 the same frame goes to both stores.
        if (i == 1 && stores.first != nullptr) std::memcpy(stores.first, run.analysisBuf, run.size);
        if (i == n && stores.last != nullptr) std::memcpy(stores.last, run.analysisBuf, run.size);
        ST_FpSensorImageInfo info{0xFF, 0xFF, 0xFF, 0xFF};
        // Zeros make a frame that cannot be measured fail the first threshold above 0, and keep it
        // from becoming the best one.
        if (XrGetImageQuality(run.analysisBuf, &info) < 0) info = ST_FpSensorImageInfo{0, 0, 0, 0};
        // The strict comparison keeps the earlier frame on a tie: qualities of 40, 55 and 55 store
        // frame 2. If every quality is 0, the best store is not written.
        if (info.quality > topQuality) {
            topQuality = info.quality;
            if (stores.best != nullptr) std::memcpy(stores.best, run.analysisBuf, run.size);
        }
        if (info.area > topArea) topArea = info.area;
        const auto frame = static_cast<uint8_t>(i);
        // The tests form one chain, so a frame is marked and counted once, under its first
        // failure: quality, then cond, then area. Quality and cond share one counter.
        if (info.quality < cfg->enroll_quality_threshold) {
            ormel_set_sensor_image_invalid(frame);
            ++smallQuality;
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...7.2..image %d is invalid, small_quality_cnt = %d\n", fn,
                   frame, static_cast<int32_t>(smallQuality));
        } else if (info.cond < cfg->enroll_cond_thr) {
            ormel_set_sensor_image_invalid(frame);
            ++smallQuality;
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...7.4..image %d is invalid, small_quality_cnt = %d\n", fn,
                   frame, static_cast<int32_t>(smallQuality));
        } else if (info.area < cfg->enroll_area_thr) {
            ormel_set_sensor_image_invalid(frame);
            ++smallArea;
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...7.6..image %d is invalid, small_area_cnt = %d\n", fn,
                   frame, static_cast<int32_t>(smallArea));
        }
    }
    // Removing the frames after the loop keeps the numbers 1 to n fixed while it runs.
    ormel_delete_invalid_sensor_image();
    const uint32_t left = ormel_get_sensor_image_num(nullptr);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...8.1..get_img_num = %d, get_img_index = %d\n", fn,
           static_cast<int32_t>(left), static_cast<int32_t>(left));
    if (bestQuality != nullptr) *bestQuality = topQuality;
    if (bestArea != nullptr) *bestArea = topArea;
    return left;
}

// Tests one chosen image for quality and then cond; area is not tested here. Both formats must
// take the flow's name, the value, the threshold and the code.
int32_t XrSlideQualityCondCheck(const char* fn, const ST_FpSensorImageInfo& info, const char* lowQuality,
                                const char* lowCond) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    if (info.quality < cfg->enroll_quality_threshold) {
        XR_LOG(XR_LOG_ERROR, lowQuality, fn, info.quality, cfg->enroll_quality_threshold, -3);
        return -3;
    }
    if (info.cond < cfg->enroll_cond_thr) {
        XR_LOG(XR_LOG_ERROR, lowCond, fn, info.cond, cfg->enroll_cond_thr, -3);
        return -3;
    }
    return 0;
}

// Any nonzero speed verdict is refused as -8, the same code the thinning gives when no frame is
// left.
int32_t XrSlideSpeedVerdict(const char* fn, int32_t speed) {
    if (speed != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...12.7..speed > thr, move too fast! ret = %d\n", fn, -8);
        return -8;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...12.6..speed < thr, image is ok\n", fn);
    return 0;
}

// Enrols the image in run.chosen with the template in run.fist; both must be ready before the
// call. The order is non-finger test, tips, duplicate search, finger record, and the first refusal
// ends it.
int32_t XrSlideRunEnrol(XrSlideRun& run, uint8_t fingerId, uint8_t enrollIndex, uint8_t* out,
                        bool nonFinger) {
    const char* fn = run.fn;
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    std::memcpy(run.readBuf, run.chosen, run.size);
    // The predictor works on this copy, so run.chosen still holds the untouched image for the
    // forced-enrolment buffer and the image lists.
    std::memcpy(run.analysisBuf, run.chosen, run.size);
    if (nonFinger && cfg->enroll_non_finger_detect == 1) {
        const int32_t t0 = XrTimeNow();
        const int32_t v = ormel_EnrollNonFingerPredict(run.analysisBuf);
        XR_LOG_STEP_TIME(t0, XrTimeNow(),
                         "brenvolta-lib:%s...ormel_EnrollNonFingerPredict cost time = %d ms\n", fn);
        if (v != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...13.1..NOT finger image, value = %d, ret = %d\n", fn, v,
                   -5);
            return -5;
        }
    }
    // Made current before the checks, so a touch refused by tips or duplicate keeps its template
    // current. XrSlideRunFinish then leaves the record alone, because g_lastEnrollTemplate owns
    // it.
    XrSlideKeepTemplate(run.fist);
    if (cfg->enroll_tips_en != 0) {
        const int32_t t0 = XrTimeNow();
        const int16_t tips =
            XrEnrollTipsTemplate(cfg->enroll_tips_en, run.fist, fingerId, enrollIndex,
                                 cfg->enroll_tips_param1, cfg->enroll_tips_param2, cfg->enroll_tips_param4);
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollTipsTemplate cost time = %d ms\n", fn);
        if (tips != 0) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...14.1..should move a little! XrEnrollTipsTemplate() = %d, ret = %d\n",
                   fn, tips, -6);
            // Forced enrolment takes this buffer, so it receives the chosen slide image and not
            // whatever frame g_fpImageBuf holds at this point.
            std::memcpy(g_fp_image_buf->g_forceEnrollBuf, run.chosen, run.size);
            return -6;
        }
    }
    if (cfg->duplicate_check_en == 1) {
        // A match gives -7. Every other answer goes on to the record, and -1 is logged as a new
        // finger.
        const int32_t r = XrSlideDuplicateSearch(fn, run.fist);
        if (r == 0) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...15.1.The finger already existence, enroll failed!, ret = %d\n", fn,
                   -7);
            return -7;
        }
        if (r == -1)
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...15.2..The finger is new, not existence!, ret = %d\n", fn,
                   0);
    }
    const int32_t t0 = XrTimeNow();
    const int16_t enrolled = XrEnrollByTemplate(run.fist, fingerId, enrollIndex, out);
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollByTemplate cost time = %d ms\n", fn);
    int32_t result = 0;
    if (enrolled != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to enroll! XrEnrollByTemplate() = %d, ret = %d\n", fn,
               enrolled, -2);
        // The code is held and not returned at once, because the image saving below runs in this
        // case too.
        result = -2;
    } else {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll success!, ret = %d\n", fn, 0);
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.1..save valid enroll image\n", fn);
    ormel_SaveEnrollImage(run.chosen);
    // The rescan list was filled with the slide's frames during thinning; it is emptied so that at
    // most the chosen image remains.
    ormel_DestroyRescanImage();
    if (cfg->image_save_en == 1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...16.2..save image\n", fn);
        ormel_SaveRescanImage(run.chosen);
    }
    return result;
}

// Drives a run from the read to the enrolment. The version's hooks handle the cases that differ:
// one frame left after thinning, none or one passed by the judging, or several. A hook that
// returns 0 must have left the image in run.chosen and its template in run.fist, since
// XrSlideRunEnrol uses both. No exit cleans up here; that is left to XrSlideRunFinish.
int32_t XrSlideRunSteps(XrSlideRun& run, const XrSlideVersion& v, uint8_t fingerId, uint8_t enrollIndex,
                        uint8_t* out) {
    int32_t result = XrSlideRunStart(run);
    if (result != 0) return result;
    uint32_t n = 0;
    result = XrSlideRunThin(run, v.imageInfo, &n);
    if (result != 0) return result;
    // A single frame left by the thinning skips the judging, so the enrolment thresholds have not
    // been applied to it when oneLeft is called.
    if (n == 1) {
        result = v.oneLeft(run);
        return result != 0 ? result : XrSlideRunEnrol(run, fingerId, enrollIndex, out, v.imageInfo);
    }
    // Step 7: judge every frame.
    uint8_t bestQuality = 0;
    uint8_t bestArea = 0;
    n = XrSlideRunJudge(run, n, v.stores, &bestQuality, &bestArea);
    // With no frame passed, the hook's answer is the result of the run and nothing is enrolled
    // from here, even if it is 0.
    if (n == 0) return v.nonePassed(run, bestQuality, bestArea);
    // The n used here is the count after the refused frames were removed, so lastTwo gets numbers
    // that match the renumbered list and at least 2 frames.
    result = n == 1 ? v.onePassed(run) : v.lastTwo(run, n);
    return result != 0 ? result : XrSlideRunEnrol(run, fingerId, enrollIndex, out, v.imageInfo);
}

// Belongs after every run, failed starts included, and copes with a run that is only partly set
// up. The templates are released unless one has become current, and g_flowMode goes back to 0.
void XrSlideRunFinish(XrSlideRun& run) {
    XrSlideReleaseTemplate(run.fist);
    XrSlideReleaseTemplate(run.end);
    XR_SAFE_FREE(run.readBuf);
    XR_SAFE_FREE(run.analysisBuf);
    g_flowMode = 0;
}

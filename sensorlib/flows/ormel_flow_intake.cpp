// Flow image intake and result accessors (see ormel_flow_intake.h).
//
// The intake copies cols x rows bytes of the record's size between buffers
// of the set made at init, and the matcher sizes its templates by
// g_sensor_infor: it refuses (-1, nothing copied) unless all three sizes
// agree. The image-info writers bound every offset by the capacity fixed at
// init, whatever the slide or rescan count is now.
#include "sensorlib/flows/ormel_flow_intake.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sensorlib/assess/xr_abnormal_image.h"
#include "sensorlib/assess/xr_block_quality.h"
#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_image_buf.h"
#include "sensorlib/sensor/ormel_lists.h"

// Brings a captured frame through repair and rating into the algorithm's buffer, keeps a byte
// buffer of per-image ratings for the host, thins out the stored slide frames and renders the last
// match record as text. The parts meet in globals: the intake leaves its rating in
// gLastImageQuality, and the accessors further down read or clear that and the matcher's counters.
// In the info buffer the entries have to be written before the trailer, since the trailer's place
// follows from the entry count. The debug text is built anew from the match record at each
// successful request.
ST_LastImageQuality gLastImageQuality = {0, 0, 0};
char gMatchDebugText[kXrMatchDebugTextBytes] = {};

namespace {

// The info buffer is one count byte, then 8-byte entries, then the 4 trailer bytes directly behind
// the last counted entry. With a capacity of 10 the host's copy is 10 x 8 + 5 = 85 bytes.
constexpr uint32_t kEntryBytes = 8;
constexpr uint32_t kTrailerBytes = 4;

// Bytes of the host's copy and of a clear: capacity x 8 + 5 (within the
// capacity x 16 + 5 allocated).
uint32_t InfoBytes() { return static_cast<uint32_t>(imageInfoBufCapacity) * kEntryBytes + 5; }

}  // namespace

// Returns the frame size only when every check passes; 0 is the one refusal value, so callers test
// for it before they touch the configuration or the buffers.
uint32_t XrFlowImageBytes(void) {
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const ST_OrmelImageBuf* set = g_fp_image_buf;
    if (cfg == nullptr || set == nullptr || set->g_fpImageBuf == nullptr || set->g_fpImageBufAlg == nullptr)
        return 0;
    const uint64_t size = static_cast<uint64_t>(cfg->columns) * cfg->rows;
    // The product is formed in 64 bits so that a wrapped value cannot pass for the buffer size:
    // 65536 x 65537 would come out as 65536 in 32 bits. The limit on each side is what lets
    // callers cast columns and rows to uint16_t without loss.
    if (size == 0 || size != set->imageSize || cfg->columns > 0xFFFF || cfg->rows > 0xFFFF) return 0;
    // Both sides are compared as signed 64-bit values, so a negative sensor size stays unequal and
    // is not converted to a large unsigned one.
    if (static_cast<int64_t>(cfg->columns) != g_sensor_infor.sensor_cols ||
        static_cast<int64_t>(cfg->rows) != g_sensor_infor.sensor_rows)
        return 0;
    return static_cast<uint32_t>(size);
}

namespace {

// Relies on the caller having filled the record with 0xFF: a field the callback did not write
// still reads 0xFF and disqualifies the whole answer. A rating of 0 counts as a value.
bool FwAnswerCounts(int32_t ret, const ST_FpSensorImageInfo& info) {
    return ret >= 0 && info.quality != 0xFF && info.area != 0xFF && info.cond != 0xFF &&
           info.contrast != 0xFF;
}

// Writes one entry and sets the count to index + 1, so the last index written decides how many
// entries count, not the highest one. Write indexes in ascending order: going back to index 2
// after index 5 lowers the count to 3 and moves the trailer with it.
int32_t WriteEntry(const char* fn, uint8_t index, uint8_t area, uint8_t quality, uint8_t cond,
                   uint8_t phyArea, uint32_t pixelValue) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...index = %d, phyArae = %d, pixelValue = %d\n", fn, index, phyArea,
           static_cast<int32_t>(pixelValue));
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...area = %d, quality = %d, cond = %d\n", fn, area, quality, cond);
    if (imageInfoBuf == nullptr || index >= imageInfoBufCapacity) return -1;
    imageInfoBuf[0] = static_cast<uint8_t>(index + 1);
    // Index 0 fills bytes 1 to 8, and index 2 starts at byte 17.
    uint8_t* e = imageInfoBuf + 1 + kEntryBytes * index;
    e[0] = area;
    e[1] = quality;
    e[2] = cond;
    e[3] = phyArea;
    // Stored lowest byte first whatever the machine's byte order: 0x00012345 becomes 45 23 01 00.
    for (int b = 0; b < 4; ++b) e[4 + b] = static_cast<uint8_t>(pixelValue >> (8 * b));
    return 0;
}

// First trailer byte after the n entries (n never above the capacity).
uint8_t* Trailer() {
    // With three entries the trailer starts at byte 25, which is also where a fourth entry would
    // begin. An entry added later therefore overwrites the trailer, and the trailer has to be
    // written again.
    const uint32_t n = imageInfoBuf[0] <= imageInfoBufCapacity ? imageInfoBuf[0] : imageInfoBufCapacity;
    return imageInfoBuf + 1 + kEntryBytes * n;
}

// Appends formatted text to gMatchDebugText; past the last character the
// rest is cut (characters, not whole pieces) and later pieces add nothing.
class DebugText {
  public:
    DebugText() { std::memset(gMatchDebugText, 0, sizeof gMatchDebugText); }
    __attribute__((format(printf, 2, 3))) void Add(const char* fmt, ...) {
        // The last byte is kept for the terminator, so a full buffer refuses further pieces here.
        if (len_ >= kXrMatchDebugTextBytes - 1) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(gMatchDebugText + len_, kXrMatchDebugTextBytes - len_, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        // vsnprintf returns the length the whole piece would have had, not what it stored. With 10
        // bytes left and a piece of 25 characters, 9 are stored and len_ overshoots, so the next
        // line pulls it back to the terminator's position.
        len_ += static_cast<uint32_t>(n);
        if (len_ > kXrMatchDebugTextBytes - 1) len_ = kXrMatchDebugTextBytes - 1;
    }
    uint32_t Length() const { return len_; }

  private:
    uint32_t len_ = 0;
};

}  // namespace

// Takes the current frame from raw to ready for the matcher. It returns -1 before anything is
// touched, -2 when the pixel repair fails and -5 when no rating can be had; in all three cases the
// algorithm's buffer and gLastImageQuality keep their earlier contents.
int32_t ormel_GetImageData(ST_FpSensorImageInfo* info) {
    static const char* const fn = "ormel_GetImageData";
    const uint32_t size = XrFlowImageBytes();
    if (info == nullptr || size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image sizes differ or no buffers, ret = %d\n", fn, -1);
        return -1;
    }
    ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    uint8_t* image = g_fp_image_buf->g_fpImageBuf;
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_GetImageData...interrupt_mode = %d\n", cfg->interrupt_mode);
    // Has to stay ahead of the repair, so that the rescan copy is taken from the frame as it
    // arrived.
    ormel_SaveRescanImage(image);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...Get Image OK, ret = %d\n", fn, 0);
    if (cfg->bad_pix_mode == 2) {
        const int32_t repaired =
            XrBadPixRepair(image, static_cast<uint16_t>(cfg->columns), static_cast<uint16_t>(cfg->rows));
        if (repaired != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBadPixRepair() = %d...error, ret = %d\n", repaired, -2);
            return -2;
        }
    }
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_GetImageData...image_repeat_mode = %d\n",
           cfg->image_repeat_mode);
    // 0xFF means "no value" here. Filling the record before the callback runs is what lets
    // FwAnswerCounts notice fields that were left out.
    std::memset(info, 0xFF, sizeof(*info));
    bool have = false;
    if (g_pfnImgQualityByFw != nullptr) {
        const int32_t ret = g_pfnImgQualityByFw(&info->quality, &info->area, &info->cond, &info->contrast);
        have = FwAnswerCounts(ret, *info);
    }
    if (!have) {
        // An answer that does not count leaves nothing behind: the computed
        // record starts from "no value" again (the general variant does not
        // rate contrast).
        std::memset(info, 0xFF, sizeof(*info));
    }
    // The computed rating runs only when there is no callback or its answer did not count.
    if (!have && XrGetImageQuality(image, info) < 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGetImageQuality error, ret = %d\n", fn, -5);
        return -5;
    }
    gLastImageQuality.quality = info->quality;
    gLastImageQuality.area = info->area;
    gLastImageQuality.cond = info->cond;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...last area = %d, quality = %d, ret = %d\n", fn, info->area,
           info->quality, 0);
    // Copied last, so the algorithm's buffer changes only for a frame that passed both repair and
    // rating. The size was checked against the buffer set's imageSize at the top.
    std::memcpy(g_fp_image_buf->g_fpImageBufAlg, image, size);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...leave, ret = %d\n", fn, 0);
    return 0;
}

// The comparison is strict and signed: with a threshold of 60, 60 gives false and 61 gives true,
// and a negative percentage is not turned into a large unsigned number. Without a configuration
// the answer is false.
bool XrWetAboveThreshold(int32_t wetPercent) {
    if (g_ormelConfigInfo == nullptr) return false;
    return static_cast<int64_t>(wetPercent) > static_cast<int64_t>(g_ormelConfigInfo->wet_thr);
}

// Sums columns x rows bytes, so the caller's buffer must hold at least that many. The 32-bit sum
// cannot wrap up to 16843009 pixels, even when each is 255.
uint32_t ormel_GetImagePixel(const uint8_t* image) {
    if (image == nullptr || g_ormelConfigInfo == nullptr) return 0;
    const uint64_t n = static_cast<uint64_t>(g_ormelConfigInfo->columns) * g_ormelConfigInfo->rows;
    uint32_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += image[i];
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...pixel = %d\n", "ormel_GetImagePixel", static_cast<int32_t>(sum));
    return sum;
}

// Contrast is the one rating of the record that is not passed on, because an entry has no byte for
// it.
int32_t ormel_SetImageInfoBuf(uint8_t index, uint8_t phyArea, ST_FpSensorImageInfo info,
                              uint32_t pixelValue) {
    return WriteEntry("ormel_SetImageInfoBuf", index, info.area, info.quality, info.cond, phyArea,
                      pixelValue);
}

int32_t ormel_SetImageInfoBuf_v2(uint8_t index, uint8_t area, uint8_t quality, uint8_t cond, uint8_t phyArea,
                                 uint32_t pixelValue) {
    return WriteEntry("ormel_SetImageInfoBuf_v2", index, area, quality, cond, phyArea, pixelValue);
}

// Fills the first two trailer bytes and leaves the other two to ormel_SetValidImageIndexInfoBuf,
// so these two calls may come in either order once the entries are complete.
int32_t ormel_SetValidImageInfoBuf(uint8_t validCount, uint8_t score) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...n = %d, score = %d\n", "ormel_SetValidImageInfoBuf", validCount,
           score);
    if (imageInfoBuf == nullptr) return -1;
    uint8_t* t = Trailer();
    t[0] = validCount;
    t[1] = score;
    return 0;
}

// Records the positions of the last two entries whose area and quality are both strictly above
// their thresholds. Positions count from 1, which leaves 0 free to mean "none". If entries 1, 3
// and 4 pass, the trailer gets 3 and 4.
int32_t ormel_SetValidImageIndexInfoBuf(uint8_t areaThr, uint8_t qualityThr) {
    static const char* const fn = "ormel_SetValidImageIndexInfoBuf";
    if (imageInfoBuf == nullptr) return -1;
    uint8_t* t = Trailer();
    // Gets the entry count back from the trailer's position, so the loops use the same capped
    // number: a trailer at byte 25 gives (25 - 1) / 8 = 3.
    const uint32_t n = static_cast<uint32_t>(t - imageInfoBuf - 1) / kEntryBytes;
    uint32_t cnt = 0;
    uint8_t last = 0;
    uint8_t beforeLast = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = imageInfoBuf + 1 + kEntryBytes * i;
        if (e[0] > areaThr && e[1] > qualityThr) {
            beforeLast = last;
            last = static_cast<uint8_t>(i + 1);
            ++cnt;
        }
    }
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...cnt = %d\n", fn, static_cast<int32_t>(cnt));
    // This second pass serves the trace alone; the buffer is not changed by it.
    uint32_t rank = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = imageInfoBuf + 1 + kEntryBytes * i;
        if (e[0] > areaThr && e[1] > qualityThr)
            XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...valibTab[%d] = %d\n", fn, static_cast<int32_t>(rank++),
                   static_cast<int32_t>(i + 1));
    }
    if (cnt >= 2) {
        t[2] = beforeLast;
        t[3] = last;
    } else {
        t[2] = last;  // the only valid entry, or 0
        t[3] = 0;
    }
    // Covers the count byte, the entries and the trailer: 29 bytes for three entries.
    for (uint32_t i = 0; i < kEntryBytes * n + 1 + kTrailerBytes; ++i)
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...imageInfoBuf[%d] = %d\n", fn, static_cast<int32_t>(i),
               imageInfoBuf[i]);
    return 0;
}

// Copies the full capacity and not just the counted entries, so out must hold capacity x 8 + 5
// bytes whatever the count is.
int32_t ormel_GetImageInfoBuf(uint8_t* out) {
    if (out == nullptr || imageInfoBuf == nullptr) return -1;
    std::memcpy(out, imageInfoBuf, InfoBytes());
    return 0;
}

// Clearing also sets the count to 0, which puts the trailer at byte 1, where entry 0 will go. A
// trailer written before the first entry is therefore overwritten by it.
int32_t ormel_ClearImageInfoBuf(void) {
    if (imageInfoBuf == nullptr) return -1;
    std::memset(imageInfoBuf, 0, InfoBytes());
    return 0;
}

uint8_t ormel_GetDumpImageIndex(uint8_t* out) {
    if (out == nullptr) return 0;
    const uint8_t n = ormel_get_sensor_image_index(out);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...index num = %d\n", "ormel_GetDumpImageIndex", n);
    return n;
}

// Thins out the stored slide frames in three passes and returns how many remain, or -1 when none
// do. The passes only mark frames; the removal is a single call after them, so the loops can work
// with the count taken at the start. g_fpImageBuf serves as a scratch buffer, so the frame it held
// is lost.
int32_t ormel_GetSlideEnrollImageCnt(void) {
    static const char* const fn = "ormel_GetSlideEnrollImageCnt";
    const uint32_t size = XrFlowImageBytes();
    // The list calls take a 16-bit length, so a frame above 65535 bytes is refused. That case, a
    // size of 0 and a failed allocation all leave work null and share the error path below.
    uint8_t* work = size != 0 && size <= 0xFFFF ? static_cast<uint8_t*>(XrSafeAlloc(size)) : nullptr;
    if (work == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrAlloc image buf error!, ret = %d\n", fn, -1);
        return -1;
    }
    const ST_OrmelConfigInfo* cfg = g_ormelConfigInfo;
    const uint16_t cols = static_cast<uint16_t>(cfg->columns);
    const uint16_t rows = static_cast<uint16_t>(cfg->rows);
    const uint16_t len = static_cast<uint16_t>(size);
    uint8_t* current = g_fp_image_buf->g_fpImageBuf;
    uint8_t index = 0;
    const uint8_t n = ormel_get_sensor_image_num(&index);
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...get_img_num = %d, get_img_index = %d\n", fn, n, index);
    int32_t kept = 0;
    if (n != 0) {
        // 1. Leading images without area (a record that cannot be had counts as none).
        uint32_t i = 1;
        // On leaving, i is the first frame with area, and the next pass starts from it. If no
        // frame has any, i ends at n + 1 and the next pass does not run.
        for (; i <= n; ++i) {
            ormel_get_sensor_image_buff(current, len, static_cast<uint8_t>(i));
            ST_FpSensorImageInfo info;
            std::memset(&info, 0xFF, sizeof info);
            if (XrGetImageQuality(current, &info) >= 0 && info.area != 0) break;
            ormel_set_sensor_image_invalid(static_cast<uint8_t>(i));
        }
        // 2. A frame that covers the same place as the one before it.
        for (; i < n; ++i) {
            ormel_get_sensor_image_buff(current, len, static_cast<uint8_t>(i));
            // Each frame is compared with its direct predecessor even if that one has just been
            // marked: when frame 4 is dropped for covering frame 3, frame 5 is still measured
            // against frame 4.
            ormel_get_sensor_image_buff(work, len, static_cast<uint8_t>(i + 1));
            const int32_t cover = XrCoverArea(current, work, rows, cols, 0, cfg->cover_area_ratio);
            // Both 1 and -1 drop the later frame of the pair.
            if (cover == 1 || cover == -1) ormel_set_sensor_image_invalid(static_cast<uint8_t>(i + 1));
        }
        // 3. Trailing images whose area is not above the enrolment threshold.
        uint32_t j = n;
        // Walks back from the end and stops at the first frame whose area is large enough, so
        // small frames in the middle stay. If none qualifies, j reaches 0 and the loop ends with
        // all of them marked.
        for (; j >= 1; --j) {
            ormel_get_sensor_image_buff(work, len, static_cast<uint8_t>(j));
            // Starting from 0 means that a rating which writes no area cannot rise above the
            // threshold, so its frame is marked.
            uint8_t area = 0, quality = 0, cond = 0, contrast = 0;
            if (g_chipId >= 8 && g_chipId <= 11)
                XrImgQuality_Block(work, cols, rows, &area, &quality, &contrast, &cond, nullptr);
            else
                XrImgQuality_Other(work, cols, rows, &area, &quality, &cond, nullptr);
            if (area > cfg->enroll_area_thr) break;
            ormel_set_sensor_image_invalid(static_cast<uint8_t>(j));
        }
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...3...last_valid_image = %d\n", fn, static_cast<int32_t>(j));
        ormel_delete_invalid_sensor_image();
        // The count is read again because the removal has just changed it; n is out of date from
        // here on.
        const uint8_t left = ormel_get_sensor_image_num(&index);
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...4...get_img_num = %d, get_img_index = %d\n", fn, left,
               index);
        kept = left;
    }
    // Reached with 0 both when the list was empty at the start and when the passes removed
    // everything; the caller sees -1 for either.
    if (kept == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NOT finger image, ret = %d\n", fn, -1);
        kept = -1;
    }
    // Both outcomes come through here, so the work buffer is released once on each path after the
    // allocation.
    XrSafeFree(work);
    return kept;
}

int32_t ormel_CoverArea(const uint8_t* imageA, const uint8_t* imageB, uint16_t rows, uint16_t cols) {
    if (g_ormelConfigInfo == nullptr) return -1;
    return XrCoverArea(imageA, imageB, rows, cols, 0, g_ormelConfigInfo->cover_area_ratio);
}

int32_t ormel_GetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* result) {
    return XrGetWhiteAbnormal(image, cols, rows, 0, 0, result);
}

void ormel_GetSensorImageBuff(uint8_t* dst, uint8_t index) {
    if (g_ormelConfigInfo == nullptr) return;
    const uint64_t size = static_cast<uint64_t>(g_ormelConfigInfo->columns) * g_ormelConfigInfo->rows;
    // A 256 x 256 frame has 65536 bytes and is one too many. Nothing is reported in that case: dst
    // stays as it was.
    if (size > 0xFFFF) return;  // the list's fetch takes a 16-bit length
    ormel_get_sensor_image_buff(dst, static_cast<uint16_t>(size), index);
}

int16_t ormel_GetTplData(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
    return static_cast<int16_t>(XrGetTplData(fingerId, tplType, tplSize, tplData));
}
int16_t ormel_GetTplData_v2(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
    return ormel_GetTplData(fingerId, tplType, tplSize, tplData);
}
int16_t ormel_GetTplData_v3(uint16_t fingerId, uint8_t* tplType, uint32_t* tplSize, uint8_t* tplData) {
    return ormel_GetTplData(fingerId, tplType, tplSize, tplData);
}

// The index goes back to 0 before the call and stays there whatever the call returns.
int16_t ormel_SetTplValidFlag(uint16_t fingerId) {
    gFrrFarEnrollIndex = 0;
    return static_cast<int16_t>(XrSetTplValidFlag(fingerId));
}

void ormel_ResetFrrFarEnrollIndex(void) { gFrrFarEnrollIndex = 0; }

// Both globals are reset first, so they are cleared even when the deletion reports a failure.
int32_t ormel_DeleteFingerTemplate(void) {
    gFrrFarEnrollIndex = 0;
    g_lastPredictRate = 0.0f;  // the fake-finger rate
    return XrDeleteFingerTemplate(0);
}

uint32_t ormel_GetTplDataSize(uint16_t fingerId) { return XrGetTplDataSize(fingerId); }

int32_t ormel_SpaFilter(uint8_t* image) {
    if (image == nullptr || g_ormelConfigInfo == nullptr) return -1;
    const uint32_t cols = g_ormelConfigInfo->columns;
    const uint32_t rows = g_ormelConfigInfo->rows;
    // Checked before the casts below, which would turn 65537 into 1.
    if (cols < 1 || cols > 0xFFFF || rows < 1 || rows > 0xFFFF) return -1;
    // The filter call receives nothing but the image, so size, radius and weight have to be set
    // before it, on each run.
    XrSpaSetSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    XrSpaSetRadius(5);
    XrSpaSetWeight(0.0f);
    return XrSpaFilterCore(image);
}

// Each pointer may be null on its own. The values are those of the last intake that got as far as
// a rating, or 0 after ormel_ClearImageQualityInfo.
void ormel_GetImageQualityInfo(uint8_t* area, uint8_t* quality, uint8_t* cond) {
    if (area != nullptr) *area = gLastImageQuality.area;
    if (quality != nullptr) *quality = gLastImageQuality.quality;
    if (cond != nullptr) *cond = gLastImageQuality.cond;
}

void ormel_ClearImageQualityInfo(void) { gLastImageQuality = {0, 0, 0}; }

void ormel_GetFeatureNum(uint32_t* maxNum, uint32_t* minNum) {
    if (maxNum != nullptr) *maxNum = gFeatureMaxNum;
    if (minNum != nullptr) *minNum = gFeatureMinNum;
}

void ormel_ClearFeatureNum(void) {
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
}

// Stores the result that the debug text prints on its first line; ormel_ResetMatchDebugInfo puts
// it back to -2.
void ormel_SetMatchRet(int32_t value) { g_lastMatchRet = value; }

void ormel_PrintNeonConfig(void) {
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:neon config                       = NEON OFF\n");
}

void XrSetMaxMatchNum(uint32_t value) { gMaxMatchNum = value; }
uint32_t XrGetMaxMatchNum(void) { return gMaxMatchNum; }
void XrClearMaxMatchNum(void) { gMaxMatchNum = 0; }

// Copies the record as raw bytes, so out must hold sizeof gOrmelMachInfo bytes and the reader has
// to know its packed layout.
int32_t ormel_GetMatchDebugInfo(uint8_t* out) {
    if (out == nullptr) return -1;
    std::memcpy(out, &gOrmelMachInfo, sizeof gOrmelMachInfo);
    return 0;
}

// Builds the text from the match record and the current globals and returns a pointer to
// gMatchDebugText itself. The next call or a reset overwrites it, so a caller that needs it longer
// must copy it. A null length is refused before the old text is cleared.
const char* ormel_GetMatchDebugText(uint32_t* length) {
    if (length == nullptr) return nullptr;
    const ST_OrmelMachInfo m = gOrmelMachInfo;  // packed: read fields from an aligned copy
    DebugText t;
    t.Add("matchRet = %d\n", g_lastMatchRet);
    t.Add("area = %d, quality = %d, cond = %d\n", m.area, m.quality, m.cond);
    t.Add("maxNum = %d, minNum = %d, all = %d\n", static_cast<int32_t>(gFeatureMaxNum),
          static_cast<int32_t>(gFeatureMinNum), static_cast<int32_t>(gFeatureMaxNum + gFeatureMinNum));
    t.Add("fingerId = %d, matchIndex = %d, updateIndex = %d\n", static_cast<int32_t>(m.fingerId),
          static_cast<int32_t>(m.matchIndex), static_cast<int32_t>(m.updateIndex));
    t.Add("buffEnTotalCnt = %d, buffEnMatchCnt = %d, buffEnUpdateCnt = %d, updateIndex = ", m.buffEnTotalCnt,
          m.buffEnMatchCnt, m.buffEnUpdateCnt);
    // With no updates the list is printed as the single value 255, the same number that stands for
    // "no index" after a reset.
    if (m.buffEnUpdateCnt == 0) {
        t.Add("255\n");
    } else {
        const uint32_t n =
            m.buffEnUpdateCnt < sizeof m.buffUpdateIndex ? m.buffEnUpdateCnt : sizeof m.buffUpdateIndex;
        for (uint32_t i = 0; i < n; ++i) t.Add("%d, ", m.buffUpdateIndex[i]);
        t.Add("\n");
    }
    t.Add("subTempNum = %d\n", m.subTempNum);
    t.Add("subTempIndex = ");
    // The count comes from the record, so it is capped before it drives the loop; a larger one
    // prints just the first MAX_SUBTEMPLATES_PER_FINGER pairs.
    const uint32_t subs =
        m.subTempNum < MAX_SUBTEMPLATES_PER_FINGER ? m.subTempNum : MAX_SUBTEMPLATES_PER_FINGER;
    for (uint32_t i = 0; i < subs; ++i)
        t.Add("%d-%d, ", m.subTempIndex[i], static_cast<int32_t>(m.subTempScore[i]));
    t.Add("\n");
    // This line appears only with adjustment switched on, so a reader of the text should look for
    // names and not for line positions.
    if (g_sensor_infor.adjust_match_en == 1)
        t.Add("continueSucessUpdateNum = %d, continueSucessMatchNum = %d\n",
              gAutoMatchLevel.continueSucessUpdateNum, gAutoMatchLevel.continueSucessMatchNum);
    t.Add("ransacScore = %d, binScore = %d, recallScore = %d, recallEn = %d, matchScoreThr = %d\n",
          static_cast<int32_t>(m.ransacScore), static_cast<int32_t>(m.binScore),
          static_cast<int32_t>(m.recallScore), m.recallEn, m.matchScoreThr);
    t.Add("uniformSizeMaxValue = %d, uniformSizeMinValue = %d, minMaxRatio = %.6f\n",
          static_cast<int32_t>(m.uniformSizeMaxValue), static_cast<int32_t>(m.uniformSizeMinValue),
          static_cast<double>(m.minMaxRatio));
    t.Add("uniformSize = %d, overlapSize = %d, ration = %.6f\n", static_cast<int32_t>(m.uniformSize),
          static_cast<int32_t>(m.overlapsize), static_cast<double>(m.ration));
    t.Add("H_matrix = ");
    for (int i = 0; i < kXrHMatrixLen; ++i) t.Add("%.6f, ", static_cast<double>(m.H_matrix[i]));
    t.Add("\n");
    *length = t.Length();
    return gMatchDebugText;
}

// Measures the stored text without building it, so it gives 0 after a reset until
// ormel_GetMatchDebugText runs again.
uint32_t ormel_GetMatchDebugTextLen(void) {
    return static_cast<uint32_t>(strnlen(gMatchDebugText, kXrMatchDebugTextBytes));
}

void ormel_ResetMatchDebugInfo(void) {
    std::memset(gMatchDebugText, 0, sizeof gMatchDebugText);
    std::memset(&gOrmelMachInfo, 0, sizeof gOrmelMachInfo);
    // 0 is a valid finger and a valid slot, so the zeroed fields are set to 255 to mean "none".
    gOrmelMachInfo.fingerId = 255;
    gOrmelMachInfo.matchIndex = 255;
    gOrmelMachInfo.updateIndex = 255;
    gFeatureMaxNum = 0;
    gFeatureMinNum = 0;
    // Differs from the 0 and -1 that XrVerifyByTemplate returns, so a record without a match run
    // can be told apart.
    g_lastMatchRet = -2;
}

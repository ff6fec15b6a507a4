// Multi-part base-compensated reads of QV6108 (see ormel_slide_reads_qv6108.h).
// Differences are kept in 32 bits (base minus frame where the base is
// greater, else 0), so scaling cannot wrap.
#include "sensorlib/sensor/ormel_slide_reads_qv6108.h"

#include <cstring>

#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"
#include "sensorlib/sensor/ormel_slide_reads.h"
#include "sensorlib/sensor/ormel_slide_reads_x.h"

namespace {

// Takes one 16-bit frame and turns its distance from the stored base image into an 8-bit picture.
// Both public functions call Read, which checks the instances, runs the hooks, takes its settings
// from behind the base in frameBuf2, reads the frame into s_frame and then reworks s_diff in
// place: low end removed, scaled, shifted, repaired, inverted. Enrol empties the saved list first
// and saves the picture if its variance is high enough; verify only fills the caller's buffer. The
// two work arrays are shared, so one call must finish before another starts.
int16_t s_frame[kXrSlideRawBytes / 2];
// One entry per pixel, rewritten by each stage of Read, so the stages depend on their order.
int32_t s_diff[kXrSlideRawBytes / 2];

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The buffer must hold two bytes per pixel, 10240 for a 64 x 80 frame, because the raw samples are
// copied into it first; the finished picture fills only the first half.
int32_t Read(const char* name, bool enrol, uint8_t* image) {
    if (image == nullptr) return -1;
    ST_SpiInstance* spi = g_spiInstance;
    // Without an SPI instance the length is 0. The lines after the check use spi directly, so they
    // rely on the check refusing that case.
    const uint32_t length = spi ? 2u * spi->frame_cols * spi->frame_rows : 0;
    const int32_t ok = XrSlideXCheck(name, length);
    if (ok != 0) return ok;
    const uint32_t cols = spi->frame_cols, rows = spi->frame_rows;
    const uint32_t n = length / 2;
    // Placed after the check, so a refused call leaves the saved images alone.
    if (enrol) ormel_DestroyImage();
    if (XrSlideXHooks(name) != 0) return -1;
    // The settings follow the base image in frameBuf2, so they are read only once the hooks have
    // run. In bytes 3, 4, 6, 9 and 10 a zero selects a default; bytes 5, 7 and 8 are used as they
    // are.
    const uint8_t* p = spi->frameBuf2 + length;
    const uint32_t imgCnt = p[3] == 0 ? 1 : p[3];
    const uint32_t bigSmall = p[4] == 0 ? 1 : p[4];
    const uint32_t blackImgEn = p[5];
    // A byte of 0 or 1 ends up as 1, which further down means the computed offset; 2 to 255 force
    // that offset.
    const int32_t forceOffset = p[6] == 0 ? 1 : p[6];
    const int32_t badPixEn = p[7];
    const int32_t floor = p[8];
    // In steps of 100: a byte of 20 caps the top difference at 2000.
    const int32_t cap = p[9] == 0 ? 10000 : p[9] * 100;
    const uint32_t parts = p[10] == 0 ? 1 : p[10];
    const uint32_t t = spi->TransferBytesMax;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
           spi->baseLen, length, p[3]);
    XR_LOG(
        XR_LOG_INFO,
        "brenvolta-lib:%s......QV6108 imgCnt = %d, BigSmallExchange = %d, BlackImgEn = %d, forceoffset = %d, "
        "Bad_Pixel_En = %d\n",
        name, enrol ? imgCnt : 1, bigSmall, blackImgEn, forceOffset, badPixEn);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......QV6108 ucimgparts:%d loop:%d, remainder:%d\n", name, parts,
           parts * length / t, parts * length % t);
    // Several parts lie side by side in rows of 128 samples: only 64-column
    // frames of at least 64 rows hold them, and all parts must fit the raw frame.
    if (parts * length > kXrSlideRawBytes || (parts > 1 && (cols != 64 || rows < 64))) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...%d parts of %d bytes refused\n", name, parts, length);
        // The hooks have already run, so this exit goes through XrSlideXEnd instead of returning
        // directly.
        return XrSlideXEnd(name, -1);
    }
    // Only tells zero from non-zero: one frame is read whatever the count. imgCnt is at least 1,
    // so zero comes from enrollImageCnt. The slide instance is read for verify as well.
    const uint32_t count =
        imgCnt < g_slideEnrollInstance->enrollImageCnt ? imgCnt : g_slideEnrollInstance->enrollImageCnt;
    if (enrol && count == 0) return XrSlideXEnd(name, 0);

    const int16_t* raw = XrSlideXRead(0x9A05, parts * length, spi->imagebit != 1 && bigSmall == 1);
    std::memcpy(s_frame, raw, parts * n * sizeof(int16_t));
    if (parts > 1) {
        for (uint32_t r = 0; r < 64; ++r) {
            for (uint32_t c = 0; c < 64; ++c) {
                // Adds the left and right halves of each 128-sample row: raw[128] + raw[192]
                // becomes s_frame[64], the first pixel of row 1.
                s_frame[r * 64 + c] = static_cast<int16_t>(raw[r * 128 + c] + raw[r * 128 + 64 + c]);
            }
        }
    }
    std::memcpy(image, s_frame, length);
    if (!g_pfnReadBaseImage) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image base error!\n", name);
        return -1;
    }
    // No base is held yet: the raw frame goes to frameBuf1 and the caller, with no conversion or
    // save.
    if (spi->baseLen == 0) {
        std::memcpy(spi->frameBuf1, image, length);
        return 0;
    }
    // Here the caller gets the content of frameBuf2 in place of the new frame.
    if (spi->baseLen == 1) {
        std::memcpy(image, spi->frameBuf2, length);
        return 0;
    }
    if (spi->baseLen != length) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image lenth error!\n", name);
        return -1;
    }
    const int16_t* backraw = s_frame;

    for (uint32_t k = 0; k < n; ++k) {
        const int32_t base = XrSlideXBase(k);
        // Base 900 and frame 700 give 200; a frame value at or above its base gives 0.
        s_diff[k] = base > backraw[k] ? base - backraw[k] : 0;
    }
    // Slots for the low end. A value overwrites the first slot it does not exceed and the old
    // entry is dropped: 50, 40, 60 leave 40 and 60. If the last slot is never filled, it stays
    // 10000 and the subtraction below is skipped unless a difference exceeds that.
    int32_t m[5] = {10000, 10000, 10000, 10000, 10000};
    int32_t top = 1;
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t d = s_diff[k];
        const uint32_t col = k % 64;
        // The outer columns are left out because they are replaced by their neighbours at the end.
        if (d <= floor || col == 0 || col == 63) continue;
        if (d <= m[0]) {
            m[0] = d;
        } else if (d <= m[1]) {
            m[1] = d;
        } else if (d <= m[2]) {
            m[2] = d;
        } else if (d <= m[3]) {
            m[3] = d;
        } else if (d < m[4]) {
            m[4] = d;
        }
        if (d > top) top = d;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......usMinDiffArray : %d, %d, %d, %d, %d\n", name, m[0], m[1], m[2],
           m[3], m[4]);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......usMinDiff:%d  usMaxDiff:%d\n", name, m[4], top);
    int32_t minD = m[4];
    if (minD < floor) {
        minD = floor;
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......usMinDiff1:%d\n", name, minD);
    }
    // With minD 120, 300 becomes 180 and 90 becomes 0. If minD reached top, this would wipe out
    // the whole inner picture, so it is skipped.
    if (minD < top) {
        for (uint32_t k = 0; k < n; ++k) s_diff[k] = s_diff[k] > minD ? s_diff[k] - minD : 0;
    }
    // The same scheme for the high end. Scaling uses the lowest slot, so a single extreme pixel,
    // which sits in a[0], does not set it.
    int32_t a[5] = {0, 0, 0, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t d = s_diff[k];
        if (d >= a[0]) {
            a[0] = d;
        } else if (d >= a[1]) {
            a[1] = d;
        } else if (d >= a[2]) {
            a[2] = d;
        } else if (d >= a[3]) {
            a[3] = d;
        } else if (d > a[4]) {
            a[4] = d;
        }
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......usMaxDiffArray : %d, %d, %d, %d, %d\n", name, a[4], a[3], a[2],
           a[1], a[0]);
    int32_t maxD = a[4];
    if (maxD > cap) {
        maxD = cap;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......usMaxDiff1:%d\n", name, maxD);
    }
    // The divisor in tenths that brings maxD to about 250: 1000 gives 40, and 1000 * 10 / 40 =
    // 250. The minimum of 10 means division by one, so weak frames are not amplified and a blank
    // one does not divide by zero.
    int32_t divTimes = maxD * 10 / 250;
    if (divTimes < 10) divTimes = 10;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......divTimes = %d\n", name, divTimes);
    for (uint32_t k = 0; k < n; ++k) s_diff[k] = s_diff[k] * 10 / divTimes;
    int64_t sum = 0;
    int32_t strong = 0;
    // Skips a border of two pixels; writing r + 2 < rows avoids an unsigned wrap on tiny frames.
    for (uint32_t r = 2; r + 2 < rows; ++r) {
        for (uint32_t c = 2; c + 2 < cols; ++c) {
            const int32_t v = s_diff[r * cols + c];
            if (v > 50) {
                sum += v;
                ++strong;
            }
        }
    }
    const int32_t average = static_cast<int32_t>(sum / (strong != 0 ? strong : 1));
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......averageDiff = %d,  averagecnt = %d\n", name, average,
           strong);
    // Moves the mean of the strong pixels to 127: a mean of 180 gives 53. With no strong pixel the
    // mean is 0 and the offset -127, which brightens s_diff everywhere.
    int32_t offset = average - 127;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......diffOffset = 0x%x\n", name, offset);
    if (forceOffset != 1) {
        offset = forceOffset;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......diffOffset1 = 0x%x\n", name, offset);
    }
    for (uint32_t k = 0; k < n; ++k) {
        // With blackImgEn set, fewer than 200 strong pixels blank the frame; the inversion below
        // turns these zeros into 255.
        s_diff[k] = (blackImgEn != 0 && strong < 200) ? 0 : Clamp255(s_diff[k] - offset);
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPixEn:%d\n", name, badPixEn);
    if (badPixEn != 0) {
        // The repair's index range and column rule are those of a 64 x 80 frame.
        for (uint32_t i = 1; i < 5120 && i + 1 < n; ++i) {
            const uint32_t col = i % 64;
            if (col < 2 || col > 61) continue;
            const int32_t base = XrSlideXBase(i);
            if (!(s_diff[i] < 10 && base != 0)) continue;
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPix2 i:%d bmp:%d backraw:%d  base:%d row:%d\n", name,
                   i, s_diff[i], backraw[i], base, col);
            const int32_t baseL = XrSlideXBase(i - 1), baseR = XrSlideXBase(i + 1);
            // Repairs a pixel that barely differs from its base while both neighbours differ by
            // more than 100. These tests use raw samples, so one repair does not influence the
            // next.
            if (base < backraw[i] + badPixEn && backraw[i - 1] + 100 < baseL &&
                backraw[i + 1] + 100 < baseR) {
                // Neighbour differences of 400 and 600 with divTimes 40 and offset 53 give 500 *
                // 10 / 40 - 53 = 72.
                s_diff[i] =
                    ((baseL - backraw[i - 1]) + (baseR - backraw[i + 1])) / 2 * 10 / divTimes - offset;
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPix2 new:%d\n", name, s_diff[i]);
            }
        }
    }
    // Inverts, so the largest differences come out darkest: 255 becomes 0.
    for (uint32_t k = 0; k < n; ++k) image[k] = static_cast<uint8_t>(255 - static_cast<uint8_t>(s_diff[k]));
    for (uint32_t r = 0; r < rows; ++r) {
        image[r * cols] = image[r * cols + 1];
        image[r * cols + cols - 1] = image[r * cols + cols - 2];
    }
    // A picture below the threshold is not saved, but the call still returns 0.
    if (enrol && ormel_StandardDeviation(image, spi->frame_cols, spi->frame_rows) >=
                     g_slideEnrollInstance->stdDevThr) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......qv6108 save %d image\n", name, 1);
        ormel_SaveImage(image);
    }
    return 0;
}

}  // namespace

// Saves at most one picture per call, and since each call empties the list, pictures do not build
// up over calls.
int32_t qv6108_SlideEnrollReadImage_X(uint8_t* image) {
    return Read("qv6108_SlideEnrollReadImage_X", true, image);
}

int32_t qv6108_SlideVerifyReadImage_X(uint8_t* image) {
    return Read("qv6108_SlideVerifyReadImage_X", false, image);
}

// Per-model image readers (see ormel_model_readers.h). The QV6104 reader's
// arrays are sized for a 10240-byte frame: raw frame and transfer buffer of
// 10260 bytes, last accepted value and running sum of 5120 and 5130 signed
// 16-bit samples; sums, differences and the minimum's subtraction wrap in
// 16 bits as the chip's own arithmetic does.
#include "sensorlib/sensor/ormel_model_readers.h"

#include <cstdlib>
#include <cstring>

#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_read_image.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

namespace {

// The largest permitted transfer of 10254 bytes plus the 6 extra bytes given to the transfer check
// fill this size exactly.
constexpr uint32_t kRawBytes = 10260;

uint8_t s_raw[kRawBytes];
uint8_t s_xfer[kRawBytes];
// Last accepted value of each pixel, against which the next frame is compared. Like the other
// arrays here it is one static block for all calls, so two QV6104 reads must not overlap.
int16_t s_last[5120];
int16_t s_sum[5130];
int16_t s_diff[5130];

// Common body of the four host readers; the name serves the log only. The leave line is written
// before the callback runs, so it tells nothing about the read's result.
int32_t HostRead(const char* name, uint8_t* image, uint32_t index) {
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s Enter...\n", name);
    if (g_pfnReadImage) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s Leave...\n", name);
        return g_pfnReadImage(image, index);
    }
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s Leave...\n", name);
    return -1;
}

// Builds sample k from two bytes: 12 34 gives 0x1234 with the swap and 0x3412 without. Values from
// 0x8000 on come out negative, because the samples are signed.
int16_t Sample(const uint8_t* raw, uint32_t k, bool swap) {
    // The sensor sends high byte first; bit mode 1 keeps the bytes as read.
    return swap ? static_cast<int16_t>(raw[2 * k] << 8 | raw[2 * k + 1])
                : static_cast<int16_t>(raw[2 * k] | raw[2 * k + 1] << 8);
}

// Copies the two bytes because a byte pointer need not be aligned for 16-bit access. The base is
// taken in the host's byte order, with no swap in any bit mode.
int16_t BaseSample(const uint8_t* base, uint32_t k) {
    int16_t v;
    std::memcpy(&v, base + 2 * k, 2);
    return v;
}

}  // namespace

int32_t ormel_fp_sensor_read_qv6106_image(uint8_t* image, uint32_t index) {
    return HostRead("ormel_fp_sensor_read_qv6106_image", image, index);
}
int32_t ormel_fp_sensor_read_qv6108_image(uint8_t* image, uint32_t index) {
    return HostRead("ormel_fp_sensor_read_qv6108_image", image, index);
}
int32_t ormel_fp_sensor_read_qv6109_image(uint8_t* image, uint32_t index) {
    return HostRead("ormel_fp_sensor_read_qv6109_image", image, index);
}
int32_t ormel_fp_sensor_read_qv6112_image(uint8_t* image, uint32_t index) {
    return HostRead("ormel_fp_sensor_read_qv6112_image", image, index);
}
int32_t ormel_fp_sensor_read_qv6106_image_first(uint8_t* image) {
    return ormel_fp_sensor_read_qv6106_image(image, 0);
}
int32_t ormel_fp_sensor_read_qv6108_image_first(uint8_t* image) {
    return ormel_fp_sensor_read_qv6108_image(image, 0);
}
int32_t ormel_fp_sensor_read_qv6109_image_first(uint8_t* image) {
    return ormel_fp_sensor_read_qv6109_image(image, 0);
}
int32_t ormel_fp_sensor_read_qv6112_image_first(uint8_t* image) {
    return ormel_fp_sensor_read_qv6112_image(image, 0);
}

int32_t qv6104_NoneSlideEnrollReadImage(uint8_t* image) {
    static const char* kName = "qv6104_NoneSlideEnrollReadImage";
    if (!g_pfnReadStart) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read start error!\n", kName);
        return -1;
    }
    g_pfnReadStart();
    if (!g_pfnReadBaseImage || g_spiInstance == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read base error!\n", kName);
        return -1;
    }
    // Must come before the read: the reader takes the base image, its length and the parameter
    // bytes behind it from these two fields.
    g_pfnReadBaseImage(g_spiInstance->frameBuf2, &g_spiInstance->baseLen);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...baselen = %d\n", g_spiInstance->baseLen);
    // The result is held back so that the read-end hook also runs after a failed read. Without
    // that hook the wrapper returns -1 even when the read went well.
    const int32_t rc = ormel_fp_sensor_read_qv6104_image(image);
    if (g_pfnReadEnd) {
        g_pfnReadEnd();
        return rc;
    }
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read end error!\n", kName);
    return -1;
}

// Works in this order: check sizes, add up the frames, subtract the sum from the base, stretch,
// centre, invert, replace the border. All refusals for size, transfer maximum or missing callback
// come before the first transfer.
int32_t ormel_fp_sensor_read_qv6104_image(uint8_t* image) {
    static const char* kName = "ormel_fp_sensor_read_qv6104_image";
    ST_SpiInstance* spi = g_spiInstance;
    if (spi == nullptr || image == nullptr) return -1;
    const uint32_t length = XrFrameLength(spi);
    const uint32_t transferMax = spi->TransferBytesMax;
    // The quotient and remainder are for the log only, but the transfer maximum has not been
    // checked yet, hence the guards against dividing by 0.
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s image_length = %d, loop = %d, remainder = %d: imagebit = %d \n\n",
           kName, length, transferMax ? length / transferMax : 0, transferMax ? length % transferMax : length,
           spi->imagebit);
    const uint32_t cols = spi->frame_cols;
    const uint32_t rows = spi->frame_rows;
    const uint32_t pixels = cols * rows;
    // The steps count two-byte samples: a frame of one byte a pixel, or one
    // larger than the working arrays, cannot be read soundly.
    if (length != 2 * pixels || length == 0 || length > kXrQv6104MaxFrame) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image_length = %d (imagebit %d) refused\n", kName, length,
               spi->imagebit);
        return -1;
    }
    if (!XrTransferMaxOk(transferMax, kRawBytes, 6, true, kName)) return -1;
    if (g_pfnSpiWriteRead == nullptr) return -2;

    // The parameters start right behind the base image, so the second frame buffer must hold at
    // least 8 bytes more than the frame length.
    const uint8_t* params = spi->frameBuf2 + length;
    // Kept within 1 to 3 frames: a parameter of 0 reads one frame and 7 reads three.
    const uint32_t imgCnt = params[3] == 0 ? 1 : (params[3] > 3 ? 3 : params[3]);
    const uint32_t divCnt = params[4] == 0 ? 1 : params[4];
    const uint32_t diffOffset = params[5];
    const int32_t thr = params[6];
    // Upper limit for the brightness range, in steps of 100: a parameter of 25 gives 2500, and 0
    // stands for 10000.
    const int32_t maxCap = params[7] == 0 ? 10000 : params[7] * 100;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n", imgCnt,
           divCnt, diffOffset);
    const uint32_t n = length / 2;
    const bool swap = spi->imagebit != 1;

    for (uint32_t t = 0; t < imgCnt; ++t) {
        std::memset(s_xfer, 0, sizeof s_xfer);
        XrReadChunks(XrChunkMode::ImageAddress, 0x9905, transferMax, s_raw, length, s_xfer);
        int32_t maxD = 0;
        int32_t replaced = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const int16_t s = Sample(s_raw, k, swap);
            // The first frame has nothing to be compared with; it starts both the reference and
            // the sum.
            if (t == 0) {
                s_last[k] = s;
                s_sum[k] = s;
                continue;
            }
            // Only the low 8 bits of the difference count, so the result lies in 0 to 255: a
            // difference of 300 is compared as 44.
            const int32_t d = std::abs(static_cast<int32_t>(s) - s_last[k]) & 0xFF;
            if (d > maxD) maxD = d;
            // Threshold 0 turns the replacement off: every sample is added and the reference stays
            // at the first frame.
            if (thr == 0) {
                s_sum[k] = static_cast<int16_t>(s_sum[k] + s);
            } else if (d > thr) {
                // A jump adds the reference again instead of the new sample, so each pixel still
                // sums the same number of values. With threshold 20 and samples 1000, 1015, 1050
                // the third differs by 35, and the sum is 1000 + 1015 + 1015 = 3030.
                s_sum[k] = static_cast<int16_t>(s_sum[k] + s_last[k]);
                ++replaced;
            } else {
                s_last[k] = s;
                s_sum[k] = static_cast<int16_t>(s_sum[k] + s);
            }
        }
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:***t:%d  usMaxDiff:%d averagecont:%d TowImageSubThr:%d\n", t,
               maxD, replaced, thr);
        // Cleared so that the next round does not start with this frame's bytes.
        std::memset(s_raw, 0, sizeof s_raw);
    }

    // The hook is only tested here, not called; the base must already be in place when this
    // function is entered.
    if (!g_pfnReadBaseImage) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read base error!\n", kName);
        return -1;
    }
    const uint32_t baseLen = spi->baseLen;
    if (baseLen == 0) {
        std::memcpy(spi->frameBuf1, image, length);
        return 0;
    }
    // Length 1 is a marker, not a size: the caller gets the second frame buffer as it is, without
    // compensation.
    if (baseLen == 1) {
        std::memcpy(image, spi->frameBuf2, length);
        return 0;
    }
    if (baseLen != length) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:image lenth error! xrSpiObj->baseLen = %d, image_length = %d\n",
               baseLen, length);
        return -1;
    }

    // The sum is subtracted undivided, so the base has to be on the scale of the added frames:
    // three frames of 2900 against a base of 9000 leave 300.
    for (uint32_t k = 0; k < n; ++k)
        s_diff[k] = static_cast<int16_t>(BaseSample(spi->frameBuf2, k) - s_sum[k]);
    int16_t minD = 10000;
    int16_t maxD = 1;
    for (uint32_t k = 0; k < n; ++k) {
        if (s_diff[k] > maxD) maxD = s_diff[k];
        const uint32_t col = k % cols;
        // The outer columns stay out of the minimum, 55 being the last column of a 56-column
        // frame; the maximum takes in every column.
        if (col != 0 && col != 55 && s_diff[k] < minD) minD = s_diff[k];
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......usMinDiff:%d  usMaxDiff:%d\n", kName, minD, maxD);
    // The amount subtracted is at least the threshold. With threshold 20 and a minimum of 5, a
    // pixel at 5 goes to -15; the clamp further down takes care of negative values.
    if (minD < thr) {
        minD = static_cast<int16_t>(thr);
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......usMinDiff1:%d\n", kName, minD);
    }
    // Skipped for a frame without range between minimum and maximum, whose values then stay as
    // they are.
    if (minD < maxD) {
        for (uint32_t k = 0; k < n; ++k) s_diff[k] = static_cast<int16_t>(s_diff[k] - minD);
    }
    int32_t top = 1;
    for (uint32_t k = 0; k < n; ++k) {
        if (s_diff[k] > top) top = s_diff[k];
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......usMaxDiff = %d\n", kName, top);
    if (top > maxCap) {
        top = maxCap;
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......usMaxDiff1:%d\n", kName, top);
    }
    // The divisor counts in tenths, so the top lands near 250: top 1000 gives 40, and 1000 * 10 /
    // 40 = 250. The floor of 10 leaves frames with a top below 250 unchanged instead of amplifying
    // them.
    int32_t divisor = top * 10 / 250;
    if (divisor < 10) divisor = 10;
    for (uint32_t k = 0; k < n; ++k) s_diff[k] = static_cast<int16_t>(s_diff[k] * 10 / divisor);

    int64_t sum = 0;
    int32_t count = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 1; c + 1 < cols; ++c) {
            // The average takes only inner columns and values of at least 50, so dark pixels do
            // not pull it down. If none qualifies it is 0, and the offset of -127 lifts the whole
            // image.
            const int16_t v = s_diff[r * cols + c];
            if (v >= 50) {
                sum += v;
                ++count;
            }
        }
    }
    const int32_t average = count != 0 ? static_cast<int32_t>(sum / count) : 0;
    const int32_t offset = average - 127;
    // Moves the average to 127. With an average of 180 the offset is 53, so a value of 250 becomes
    // 197 here and 58 after the inversion.
    for (uint32_t k = 0; k < n; ++k) {
        int32_t v = s_diff[k] - offset;
        s_diff[k] = static_cast<int16_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // Writes one byte per pixel, half the frame length. The caller's buffer must still hold the
    // full length, because the last copy reads that much.
    for (uint32_t k = 0; k < pixels; ++k)
        image[k] = static_cast<uint8_t>(255 - static_cast<uint8_t>(s_diff[k]));

    // Border: the outer columns and the two outer rows repeat their neighbours.
    if (cols >= 2 && rows >= 3) {
        // Columns first, so that the rows copied afterwards already carry repaired corners. The
        // guard on the size keeps rows - 3 from wrapping.
        for (uint32_t r = 0; r < rows; ++r) {
            image[r * cols] = image[r * cols + 1];
            image[r * cols + cols - 1] = image[r * cols + cols - 2];
        }
        std::memcpy(image, image + 2 * cols, cols);
        std::memcpy(image + cols, image + 2 * cols, cols);
        std::memcpy(image + (rows - 1) * cols, image + (rows - 3) * cols, cols);
        std::memcpy(image + (rows - 2) * cols, image + (rows - 3) * cols, cols);
    }
    std::memcpy(spi->frameBuf1, image, length);
    return 0;
}

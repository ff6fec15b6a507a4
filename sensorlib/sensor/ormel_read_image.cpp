// Sensor image read (see ormel_read_image.h). The transfer buffer is a fixed
// block of 18452 bytes (a 96 x 96 frame of two bytes a pixel plus 20),
// cleared at entry; each request is built in it and the reply received into
// the same bytes.
#include "sensorlib/sensor/ormel_read_image.h"

#include <cstring>

#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_mcu_frames.h"
#include "sensorlib/sensor/ormel_model_readers.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

namespace {

constexpr uint32_t kTransferBufBytes = 18452;

// Works in place and undoes itself when run twice, so each read path must call it at most once.
void Invert(uint8_t* image, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) image[k] = static_cast<uint8_t>(255 - image[k]);
}

}  // namespace

// Frame size in bytes, not pixels. For 96 x 96 (9216 pixels), imagebit 1 gives 9216 and 0 gives
// 18432; 2 gives 13824 on QV6107 and 18432 on other chips. An unknown imagebit gives 0, which
// makes XrReadChunks stop without a transfer.
uint32_t XrFrameLength(const ST_SpiInstance* spi) {
    const uint32_t px = static_cast<uint32_t>(spi->frame_cols) * spi->frame_rows;
    switch (spi->imagebit) {
        case 1:
            return px;
        case 0:
            return 2 * px;
        case 2:
            // Multiplying before dividing keeps the one and a half bytes per pixel from being
            // rounded down to one.
            return spi->ic_type == kIcQV6107 ? (6 * px) / 4 : 2 * px;
        default:
            return 0;
    }
}

// Must pass before XrReadChunks runs, which divides by transferMax and writes transferMax + header
// bytes into the transfer buffer. With 18452 bytes of room, the limit is 18446 for a 6-byte header
// and 18444 for 8. Word-addressed chips also need an even size, because their addresses and counts
// are in words.
bool XrTransferMaxOk(uint32_t transferMax, uint32_t room, uint32_t header, bool words, const char* who) {
    if (transferMax == 0 || transferMax + header > room || (words && transferMax % 2 != 0)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...TransferBytesMax = %u refused\n", who, transferMax);
        return false;
    }
    return true;
}

// Reads length bytes in pieces of at most transferMax. For length 9216 and transferMax 4096 there
// are two full chunks and a remainder of 1024; in ByteAddress mode from 0x3400 they start at
// 0x3400, 0x4400 and 0x5400. Only ByteAddress mode can return anything but 0.
int32_t XrReadChunks(XrChunkMode mode, uint16_t address, uint32_t transferMax, uint8_t* dst, uint32_t length,
                     uint8_t* xfer) {
    const uint32_t loops = length / transferMax;
    const uint32_t remainder = length % transferMax;
    // Payload starts after the six request bytes; ByteAddress replies carry two check bytes more.
    // The value must agree with the header that the caller gave to XrTransferMaxOk.
    const uint32_t header = mode == XrChunkMode::ByteAddress ? 8 : 6;
    // The extra pass, i equal to loops, fetches the remainder; when the length divides evenly, n
    // is 0 and the loop ends.
    for (uint32_t i = 0; i <= loops; ++i) {
        const uint32_t n = i < loops ? transferMax : remainder;
        if (n == 0) break;
        uint16_t addr = address;
        uint16_t count = static_cast<uint16_t>(n);
        if (mode == XrChunkMode::ByteAddress) {
            addr = static_cast<uint16_t>(address + i * transferMax);
        } else if (mode == XrChunkMode::WordAddress) {
            // The address counts words, so 4096 bytes move it by 2048.
            addr = static_cast<uint16_t>(address + i * (transferMax / 2));
        } else {
            // The address stays the same for each chunk in this mode, and the count is words minus
            // one: 4096 bytes are sent as 2047.
            count = static_cast<uint16_t>(n / 2 - 1);
        }
        xfer[0] = mode == XrChunkMode::ImageAddress ? 0x06 : 0x04;
        // The second byte is the bitwise complement of the first, in both modes.
        xfer[1] = mode == XrChunkMode::ImageAddress ? 0xF9 : 0xFB;
        xfer[2] = static_cast<uint8_t>(addr >> 8);
        xfer[3] = static_cast<uint8_t>(addr);
        xfer[4] = static_cast<uint8_t>(count >> 8);
        xfer[5] = static_cast<uint8_t>(count);
        // The reply overwrites the request in the same buffer, which is why all six request bytes
        // are rebuilt on each pass.
        g_pfnSpiWriteRead(xfer, xfer, n + header);
        std::memcpy(dst + i * transferMax, xfer + header, n);
        // Checked once, on the first full chunk; a frame shorter than transferMax has no full
        // chunk and skips it. The expected bytes derive from the chunk size: for 4096 (0x1000),
        // eccH is 0x10 ^ 0xCF = 0xDF and eccL is 0x00 ^ 0xDF = 0xDF.
        if (mode == XrChunkMode::ByteAddress && i == 0 && i < loops) {
            const uint8_t eccH = static_cast<uint8_t>(((transferMax >> 8) & 0xFF) ^ 0xCF);
            const uint8_t eccL = static_cast<uint8_t>((transferMax & 0xFF) ^ eccH);
            if (xfer[6] != eccH || xfer[7] != eccL) {
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ecc_h = %d ecc_l = %d  buff[6] = %d buff[7] = %d \n\n",
                       eccH, eccL, xfer[6], xfer[7]);
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:ormel esd check error!\n\n");
                // The first chunk is already in dst by now, so the caller's image is partly
                // overwritten after this failure.
                return -3;
            }
        }
    }
    return 0;
}

int32_t ormel_fp_sensor_read_image(uint8_t* image) {
    static const char* kName = "ormel_fp_sensor_read_image";
    ST_SpiInstance* spi = g_spiInstance;
    if (spi == nullptr || image == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...no spi instance or image buffer\n", kName);
        return -1;
    }
    const uint32_t length = XrFrameLength(spi);
    const uint32_t transferMax = spi->TransferBytesMax;
    // Guards the log line below against dividing by zero; a zero transfer size is refused only
    // later, by XrTransferMaxOk, and only for chips read in this function.
    const uint32_t loops = transferMax != 0 ? length / transferMax : 0;
    const uint32_t remainder = transferMax != 0 ? length % transferMax : length;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s..image_length = %d, loop = %d, remainder = %d: imagebit = %d\n",
           kName, length, loops, remainder, spi->imagebit);
    if (g_pfnSpiWriteRead == nullptr) return -2;

    const uint8_t ic = spi->ic_type;
    // Chips with their own reader leave here, before the transfer size is checked. The five that
    // break out share the code below, and any other type returns 0 with the image untouched.
    switch (ic) {
        case kIcQV6104:
            return qv6104_NoneSlideEnrollReadImage(image);
        case kIcQV6106:
        case kIcQV6111:
            return ormel_fp_sensor_read_qv6106_image(image, 0);
        case kIcQV6108:
            return ormel_fp_sensor_read_qv6108_image(image, 0);
        case kIcQV6109:
        case kIcQV6110:
            return ormel_fp_sensor_read_qv6109_image(image, 0);
        case kIcQV6112:
            return ormel_fp_sensor_read_qv6112_image(image, 0);
        case kIcXR6101:
        case kIcXR6102:
        case kIcXR6103:
        case kIcQV61A5K:
        case kIcQV6107:
            break;
        default:
            return 0;
    }
    const bool words = ic == kIcXR6102 || ic == kIcXR6103 || ic == kIcQV61A5K;
    const uint32_t header = (ic == kIcXR6101 || ic == kIcQV6107) ? 8 : 6;
    if (!XrTransferMaxOk(transferMax, kTransferBufBytes, header, words, kName)) return -1;
    const uint32_t pixels = static_cast<uint32_t>(spi->frame_cols) * spi->frame_rows;
    if (ic == kIcQV61A5K && (g_QV61A5KScanTimes == 0 || length != 2 * pixels)) {
        // The conversion divides by the scan count and reads two bytes a pixel.
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...QV61A5K scan count %u or image bit %u refused\n", kName,
               g_QV61A5KScanTimes, spi->imagebit);
        return -1;
    }

    // This lives on the stack, so the calling thread needs over 18 KB free.
    uint8_t xfer[kTransferBufBytes];
    std::memset(xfer, 0, sizeof xfer);
    if (ic == kIcXR6101 || ic == kIcQV6107) {
        const int32_t rc = XrReadChunks(XrChunkMode::ByteAddress, 0x3400, transferMax, image, length, xfer);
        if (rc != 0) return rc;
        // XR6101 is always inverted; QV6107 only at one byte per pixel, since its other depths are
        // returned as read.
        if (ic == kIcXR6101 || spi->imagebit == 1) Invert(image, pixels);
        return 0;
    }
    if (ic == kIcXR6102 || ic == kIcXR6103) {
        if (ic == kIcXR6103 && g_pfnReadPrepare) g_pfnReadPrepare();
        XrReadChunks(XrChunkMode::WordAddress, 0x9A00, transferMax, image, length, xfer);
        Invert(image, pixels);
        return 0;
    }

    // QV61A5K: the chip adds up g_QV61A5KScanTimes scans into each 14-bit sample.
    if (g_pfnReadStart) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......QV61A5K read image start\n", kName);
        g_pfnReadStart();
    }
    // The raw samples land in the caller's image first, so it must hold two bytes per pixel
    // although the result needs one.
    XrReadChunks(XrChunkMode::ImageAddress, 0x9A05, transferMax, image, length, xfer);
    if (g_pfnReadEnd) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......QV61A5K read image end\n", kName);
        g_pfnReadEnd();
    }
    // Has to come before the conversion, which overwrites these raw bytes.
    for (uint32_t k = 0; k < 20 && k < length; ++k) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......QV61A5K buf[%d] = 0x%x\n", kName, k, image[k]);
    }
    // Converting in place works only in ascending order: pixel k is written after bytes 2k and 2k
    // + 1 are read, so no unread sample is lost.
    for (uint32_t k = 0; k < pixels; ++k) {
        // High byte first, with the two low bits dropped. Bytes 0x08 0x00 give 2048 >> 2 = 512;
        // with 4 scans that averages to 128, and Invert makes it 127. Averages above 255 are
        // capped and end as 0.
        const uint32_t sample = static_cast<uint32_t>(image[2 * k] << 8 | image[2 * k + 1]) >> 2;
        const uint32_t q = sample / g_QV61A5KScanTimes;
        image[k] = static_cast<uint8_t>(q > 255 ? 255 : q);
    }
    Invert(image, pixels);
    return 0;
}

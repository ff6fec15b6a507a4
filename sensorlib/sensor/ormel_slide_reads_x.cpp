// Base-compensated slide reads of QV6104 and QV6106, BitConventer, and the
// steps the QV6108 variants share (see ormel_slide_reads_x.h). Working
// arrays are fixed blocks sized for frames of 51200 bytes: the raw frame,
// the transfer buffer of 51220 bytes, the samples, the work copy, the
// differences and the image being built.
#include "sensorlib/sensor/ormel_slide_reads_x.h"

#include <cstring>
#include <utility>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_read_image.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"
#include "sensorlib/sensor/ormel_slide_reads.h"

namespace {

// Each entry function runs the same sequence: the check, the start and base hooks, a comparison of
// the base length, one or more frames, then the end hook. A frame passes from s_raw to s_samples,
// is subtracted from the base held in the SPI instance's frameBuf2, and is centred near 127 in
// s_diff. It is then built as inverted bytes in s_image, which is saved and, for verify, copied to
// the caller. The QV6106 path also reverses sample groups, scales strong frames down and can
// repair pixels; the QV6104 path cuts out a window. The arrays are shared by every read, so two
// reads must not overlap.
constexpr uint32_t kXferBytes = kXrSlideRawBytes + 20;
constexpr uint32_t kSamples = kXrSlideRawBytes / 2;
constexpr uint32_t kParamBytes = 11;  // parameter bytes behind the base image

uint8_t s_raw[kXrSlideRawBytes];
uint8_t s_xfer[kXferBytes];
int16_t s_samples[kSamples];
int16_t s_work[kSamples];
// Keeps the reordered raw samples of the current frame, so that the repair can go back to them
// after s_diff has been scaled and clamped.
int16_t s_backraw[kSamples];
// Wider than the samples because a difference is multiplied by 10 before it is divided, which
// would overflow 16 bits.
int32_t s_diff[kSamples];
uint8_t s_image[kXrSpiFrameBufBytes];

// Length in bytes at two bytes a pixel: a 56 x 56 frame gives 6272. Half of it is both the sample
// count and the byte count of the 8-bit image.
uint32_t Length(const ST_SpiInstance* spi) { return 2u * spi->frame_cols * spi->frame_rows; }

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Reverses the order of the four samples of each group of four.
void ReverseGroups(int16_t* s, uint32_t groups) {
    // Samples 1 2 3 4 become 4 3 2 1. Samples behind the last full group stay where they are.
    for (uint32_t g = 0; g < groups; ++g) {
        std::swap(s[4 * g], s[4 * g + 3]);
        std::swap(s[4 * g + 1], s[4 * g + 2]);
    }
}

// Changes the base in frameBuf2 itself, so it must run exactly once for each base the hook
// delivers: a second run would restore the old order. All four values are fetched first because
// the writes go to the same places.
void ReverseBaseGroups(uint32_t groups) {
    for (uint32_t g = 0; g < groups; ++g) {
        int16_t v[4];
        for (uint32_t j = 0; j < 4; ++j) v[j] = XrSlideXBase(4 * g + j);
        for (uint32_t j = 0; j < 4; ++j) XrSlideXSetBase(4 * g + j, v[3 - j]);
    }
}

// The host's count byte can lower the configured number of enrol frames but not raise it: with
// enrollImageCnt 5, a byte of 3 gives 3 and a byte of 8 gives 5. A byte of 0 means one frame. The
// slide instance must already have been checked for null.
uint32_t EnrolCount(uint8_t imgCntByte) {
    const uint32_t enrol = g_slideEnrollInstance->enrollImageCnt;
    if (imgCntByte == 0) return 1;
    return imgCntByte < enrol ? imgCntByte : enrol;
}

bool BaseLengthOk(const char* name, uint32_t length) {
    // baseLen is set through the base hook, so this comparison only means something after
    // XrSlideXHooks.
    if (g_spiInstance->baseLen == length) return true;
    // The differences run over the base's samples: any other length would
    // read past the frame or leave samples uncompensated.
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image lenth error!\n", name);
    return false;
}

// One QV6106 image from a fresh raw frame into img (frame columns x rows).
void Qv6106Image(const char* name, uint32_t badPixEn, uint8_t* img) {
    const ST_SpiInstance* spi = g_spiInstance;
    const uint32_t cols = spi->frame_cols, rows = spi->frame_rows;
    const uint32_t length = Length(spi);
    const uint32_t n = length / 2;
    // An imagebit of 1 means the samples arrive low byte first; any other value has them swapped
    // from high byte first.
    const int16_t* raw = XrSlideXRead(0x9A05, length, spi->imagebit != 1);
    std::memcpy(s_work, raw, n * sizeof(int16_t));
    // The caller has already reversed the base the same way; without this step each pixel would be
    // compared with another pixel's base.
    ReverseGroups(s_work, n / 4);
    std::memcpy(s_backraw, s_work, n * sizeof(int16_t));

    // Base minus raw, so a sample that lies below its base gives a positive difference.
    for (uint32_t k = 0; k < n; ++k) s_diff[k] = static_cast<int16_t>(XrSlideXBase(k) - s_work[k]);
    // Starting at 1 keeps the maximum positive even when no sample lies below its base.
    int32_t top = 1;
    for (uint32_t k = 0; k < n; ++k) {
        if (s_diff[k] > top) top = s_diff[k];
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......usMaxDiff = %d\n", name, top);
    // The divisor is held in tenths and chosen to bring the largest difference to about 250: a
    // maximum of 500 gives 20, a division by 2.0. The floor of 10, a division by 1.0, keeps weak
    // frames from being amplified.
    int32_t divTimes = top * 10 / 250;
    if (divTimes < 10) divTimes = 10;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......divTimes = %d\n", name, divTimes);
    for (uint32_t k = 0; k < n; ++k) s_diff[k] = s_diff[k] * 10 / divTimes;
    for (uint32_t k = 0; k < 10 && k < n; ++k) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......diff[%d] = %d\n", name, k, s_diff[k]);
    }

    int64_t sum = 0;
    int32_t strong = 0;
    // The two outermost rows and columns on each side are left out, and only differences above 50
    // count, so background does not pull the mean down.
    for (uint32_t r = 2; r + 2 < rows; ++r) {
        for (uint32_t c = 2; c + 2 < cols; ++c) {
            const int32_t v = s_diff[r * cols + c];
            if (v > 50) {
                sum += v;
                ++strong;
            }
        }
    }
    // With no strong pixel the sum is 0 too, and the divisor 1 only avoids a division by zero.
    const int32_t average = static_cast<int32_t>(sum / (strong != 0 ? strong : 1));
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......averageDiff = %d,  averagecnt = %d\n", name, average,
           strong);
    // Subtracting this moves the mean of the strong pixels to 127: a mean of 180 gives 53, and a
    // pixel of 180 becomes 127.
    const int32_t offset = average - 127;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......diffOffset = 0x%x\n", name, offset);
    // With fewer than 200 strong pixels the whole frame is set to 0, which the inversion below
    // turns into 255.
    for (uint32_t k = 0; k < n; ++k) s_diff[k] = strong < 200 ? 0 : Clamp255(s_diff[k] - offset);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPixEn:%d\n", name, badPixEn);

    if (badPixEn != 0) {
        // The repair's index range and column rule are those of a 56 x 56 frame.
        for (uint32_t i = 1; i < 3136 && i + 1 < n; ++i) {
            const uint32_t col = i % 56;
            // Keeping to columns 2 to 53 ensures that both neighbours belong to the same row.
            if (col < 2 || col > 53) continue;
            const int32_t base = XrSlideXBase(i);
            // Only pixels left almost without a difference after centring are candidates, and a
            // base of 0 rules a pixel out.
            if (!(s_diff[i] < 10 && base != 0)) continue;
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPix i:%d bmp:%d backraw:%d  base:%d row:%d\n", name, i,
                   s_diff[i], s_backraw[i], base, col);
            const int32_t baseL = XrSlideXBase(i - 1), baseR = XrSlideXBase(i + 1);
            // badPixEn is both the switch and the threshold. The pixel's own raw sample must be
            // less than badPixEn below its base while both neighbours are more than 100 below
            // theirs, so a flat area is not taken for a defect.
            if (base < s_backraw[i] + static_cast<int32_t>(badPixEn) && s_backraw[i - 1] + 100 < baseL &&
                s_backraw[i + 1] + 100 < baseR) {
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPix raw:%d bas:%d\n", name, s_backraw[i], base);
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPix raw-1:%d raw-1 base:%d\n", name,
                       s_backraw[i - 1], baseL);
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPix raw+1:%d raw+1 base:%d\n", name,
                       s_backraw[i + 1], baseR);
                // The mean of the neighbours' raw differences gets the same scale and offset as
                // the other pixels. Differences of 200 and 240 with divTimes 20 and offset -20
                // give 220, then 110, then 130. Since the neighbours come from the raw copy, a
                // repaired pixel never feeds into the next repair.
                s_diff[i] =
                    ((baseL - s_backraw[i - 1]) + (baseR - s_backraw[i + 1])) / 2 * 10 / divTimes - offset;
                XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s BadPix new:%d\n", name, s_diff[i]);
            }
        }
    }
    // A difference of 0 becomes 255 and one of 255 becomes 0, so strong differences come out dark.
    for (uint32_t k = 0; k < n; ++k) img[k] = static_cast<uint8_t>(255 - static_cast<uint8_t>(s_diff[k]));
    for (uint32_t r = 0; r < rows; ++r) {
        // The outer columns take the value of the column two further in. The minimum of five
        // columns keeps source and target apart.
        img[r * cols] = img[r * cols + 2];
        img[r * cols + cols - 1] = img[r * cols + cols - 3];
    }
}

// One QV6104 image: compensated, centred, cut to the window and inverted.
void Qv6104Image(const char* name, uint32_t index, uint8_t* img) {
    const ST_SpiInstance* spi = g_spiInstance;
    const uint32_t cols = spi->frame_cols, rows = spi->frame_rows;
    const uint32_t length = Length(spi);
    const uint32_t n = length / 2;
    const int16_t* raw = XrSlideXRead(0x9905, length, spi->imagebit != 1);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......qv6104 save %d image\n", name, index);
    // Unlike the QV6106 path, samples and base are used in the order they arrive, and no scaling
    // follows.
    for (uint32_t k = 0; k < n; ++k) s_diff[k] = static_cast<int16_t>(XrSlideXBase(k) - raw[k]);
    int64_t sum = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        // The mean covers every row without the first and last column, and takes in all
        // differences, negative ones included.
        for (uint32_t c = 1; c + 1 < cols; ++c) sum += s_diff[r * cols + c];
    }
    const int32_t average =
        static_cast<int32_t>(sum / static_cast<int64_t>(rows) / static_cast<int64_t>(cols - 2));
    const int32_t offset = average - 127;
    // With a mean of 200 the offset is 73, so a difference of 300 becomes 227 and one of 50
    // becomes 0.
    for (uint32_t k = 0; k < n; ++k) s_diff[k] = Clamp255(s_diff[k] - offset);
    for (uint32_t k = 0; k < n; ++k) img[k] = static_cast<uint8_t>(s_diff[k]);
    BitConventer(img);
    // After the cut only the first window bytes hold the image, so only these are inverted.
    const uint32_t window = static_cast<uint32_t>(spi->image_cols) * spi->image_rows;
    for (uint32_t k = 0; k < window; ++k) img[k] = static_cast<uint8_t>(255 - img[k]);
}

}  // namespace

// ---- shared steps ----

int32_t XrSlideXCheck(const char* name, uint32_t rawBytes) {
    const ST_SpiInstance* spi = g_spiInstance;
    if (spi == nullptr || g_slideEnrollInstance == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...no spi or slide instance\n", name);
        return -1;
    }
    const uint32_t length = Length(spi);
    // The minimum of five leaves a middle pixel inside the two-pixel borders and keeps the column
    // copies within a row. The base and its parameter bytes share one buffer, so a 56 x 56 frame
    // needs 6272 + 11 = 6283 bytes there.
    if (spi->frame_cols < 5 || spi->frame_rows < 5 || length + kParamBytes > kXrSpiFrameBufBytes ||
        rawBytes > kXrSlideRawBytes || spi->image_cols > spi->frame_cols ||
        spi->image_rows > spi->frame_rows) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...frame %d x %d (%u bytes to read) refused\n", name,
               spi->frame_cols, spi->frame_rows, rawBytes);
        return -1;
    }
    // The chunked read goes through s_xfer, so the maximum is held against that buffer's size.
    // Ruling out 0 also protects the division by it in the enrol log line.
    if (!XrTransferMaxOk(spi->TransferBytesMax, kXferBytes, 6, true, name)) return -1;
    if (g_pfnSpiWriteRead == nullptr) return -2;
    return 0;
}

int32_t XrSlideXHooks(const char* name) {
    if (!g_pfnReadStart) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read start error!\n", name);
        return -1;
    }
    g_pfnReadStart();
    if (!g_pfnReadBaseImage) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read base error!\n", name);
        return -1;
    }
    // Hands over the address of baseLen as well; callers read the base, its length and the
    // parameter bytes only after this call.
    g_pfnReadBaseImage(g_spiInstance->frameBuf2, &g_spiInstance->baseLen);
    return 0;
}

int32_t XrSlideXEnd(const char* name, int32_t result) {
    // A missing end hook turns even a successful read into -1, although images may already have
    // been saved or copied out.
    if (!g_pfnReadEnd) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read end error!\n", name);
        return -1;
    }
    g_pfnReadEnd();
    return result;
}

const int16_t* XrSlideXRead(uint16_t address, uint32_t bytes, bool swap) {
    // Clearing first means that bytes a transfer leaves unwritten read as 0 and not as part of the
    // previous frame.
    std::memset(s_raw, 0, sizeof s_raw);
    std::memset(s_xfer, 0, sizeof s_xfer);
    XrReadChunks(XrChunkMode::ImageAddress, address, g_spiInstance->TransferBytesMax, s_raw, bytes, s_xfer);
    for (uint32_t k = 0; k < bytes / 2; ++k) {
        // Bytes 0x12 0x34 give 0x1234 when swapped and 0x3412 otherwise.
        s_samples[k] = swap ? static_cast<int16_t>(s_raw[2 * k] << 8 | s_raw[2 * k + 1])
                            : static_cast<int16_t>(s_raw[2 * k] | s_raw[2 * k + 1] << 8);
    }
    // The result points into a shared array that the next read overwrites, so a caller needing it
    // longer must copy it.
    return s_samples;
}

int16_t XrSlideXBase(uint32_t k) {
    int16_t v;
    // Copying the bytes avoids reading an int16_t through a byte pointer, which need not be
    // aligned for it. The index is not checked here; callers keep it below half the base length.
    std::memcpy(&v, g_spiInstance->frameBuf2 + 2 * k, 2);
    return v;
}

void XrSlideXSetBase(uint32_t k, int16_t v) { std::memcpy(g_spiInstance->frameBuf2 + 2 * k, &v, 2); }

// ---- the variants ----

int32_t qv6106_SlideEnrollReadImage_X(void) {
    static const char* kName = "qv6106_SlideEnrollReadImage_X";
    // Length would dereference a null instance, so 0 is passed instead and the check itself
    // reports the missing instance.
    const int32_t ok = XrSlideXCheck(kName, g_spiInstance ? Length(g_spiInstance) : 0);
    if (ok != 0) return ok;
    ST_SpiInstance* spi = g_spiInstance;
    const uint32_t length = Length(spi);
    const uint32_t t = spi->TransferBytesMax;
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:read image...loop = %d, remainder = %d, image_length = %d, TransferBytesMax = %d\n",
           length / t, length % t, length, t);
    ormel_DestroyImage();
    if (XrSlideXHooks(kName) != 0) return -1;
    // The parameter bytes start right behind the base samples. Only p[3], the image count, and
    // p[7], the repair threshold, steer the read; p[4] to p[6] are just logged, as divisor and
    // offset are worked out afresh for each frame.
    const uint8_t* p = spi->frameBuf2 + length;
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s......QV6106 imgCnt = %d, divCnt = %d, diffOffset = %d, divTimes = %d, "
           "Bad_Pixel_En = %d\n",
           kName, p[3] ? p[3] : 1, p[4] ? p[4] : 1, p[5], p[6] ? p[6] : 1, p[7]);
    // The start hook has run by now, so this failure leaves through the end hook.
    if (!BaseLengthOk(kName, length)) return XrSlideXEnd(kName, -1);
    const uint32_t cols = spi->frame_cols, rows = spi->frame_rows;
    ReverseBaseGroups(cols * rows / 4);
    const uint32_t count = EnrolCount(p[3]);
    const uint32_t badPixEn = p[7];
    // Counts weak frames in a row: weak, weak, good, weak, weak, weak stops at the sixth. Weak
    // frames use up turns of the loop as well, so fewer images than count may be saved while the
    // result is still 0.
    uint32_t noUseful = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Qv6106Image(kName, badPixEn, s_image);
        if (ormel_StandardDeviation(s_image, spi->frame_cols, spi->frame_rows) >=
            g_slideEnrollInstance->stdDevThr) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......qv6106 save %d image\n", kName, i + 1);
            ormel_SaveImage(s_image);
            noUseful = 0;
        } else if (++noUseful >= 3) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......read image finish! no_usefull_image = %d\n", kName,
                   noUseful);
            break;
        }
        std::memset(s_work, 0, sizeof s_work);
    }
    return XrSlideXEnd(kName, 0);
}

int32_t qv6106_SlideVerifyReadImage_X(uint8_t* image) {
    static const char* kName = "qv6106_SlideVerifyReadImage_X";
    if (image == nullptr) return -1;
    const int32_t ok = XrSlideXCheck(kName, g_spiInstance ? Length(g_spiInstance) : 0);
    if (ok != 0) return ok;
    ST_SpiInstance* spi = g_spiInstance;
    const uint32_t length = Length(spi);
    if (XrSlideXHooks(kName) != 0) return -1;
    const uint8_t* p = spi->frameBuf2 + length;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
           spi->baseLen, length, p[3]);
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s......QV6106 imgCnt = %d, divCnt = %d, diffOffset = %d, divTimes = %d, "
           "Bad_Pixel_En = %d\n",
           kName, 1, p[4] ? p[4] : 1, p[5], p[6] ? p[6] : 1, p[7]);
    if (!BaseLengthOk(kName, length)) return XrSlideXEnd(kName, -1);
    const uint32_t pixels = static_cast<uint32_t>(spi->frame_cols) * spi->frame_rows;
    ReverseBaseGroups(pixels / 4);
    // Verify takes a single frame whatever p[3] says, and saves it without the deviation test that
    // enrolment applies.
    Qv6106Image(kName, p[7], s_image);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......qv6106 save %d image\n", kName, 1);
    ormel_SaveImage(s_image);
    // The caller's buffer needs one byte a pixel, half the frame length: 3136 bytes for 56 x 56.
    std::memcpy(image, s_image, pixels);
    return XrSlideXEnd(kName, 0);
}

int32_t qv6104_SlideEnrollReadImage_X(void) {
    static const char* kName = "qv6104_SlideEnrollReadImage_X";
    const int32_t ok = XrSlideXCheck(kName, g_spiInstance ? Length(g_spiInstance) : 0);
    if (ok != 0) return ok;
    ST_SpiInstance* spi = g_spiInstance;
    const uint32_t length = Length(spi);
    ormel_DestroyImage();
    if (XrSlideXHooks(kName) != 0) return -1;
    const uint8_t* p = spi->frameBuf2 + length;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
           spi->baseLen, length, p[3]);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n",
           p[3] ? p[3] : 1, p[4] ? p[4] : 1, p[5]);
    if (!BaseLengthOk(kName, length)) return XrSlideXEnd(kName, -1);
    const uint32_t count = EnrolCount(p[3]);
    uint32_t noUseful = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Qv6104Image(kName, i, s_image);
        // The deviation is taken over the window size, because Qv6104Image has already cut s_image
        // down to it.
        if (ormel_StandardDeviation(s_image, spi->image_cols, spi->image_rows) >=
            g_slideEnrollInstance->stdDevThr) {
            ormel_SaveImage(s_image);
            noUseful = 0;
        } else if (++noUseful >= 3) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......read image finish! no_usefull_image = %d\n", kName,
                   noUseful);
            break;
        }
    }
    return XrSlideXEnd(kName, 0);
}

int32_t qv6104_SlideVerifyReadImage_X(uint8_t* image) {
    static const char* kName = "qv6104_SlideVerifyReadImage_X";
    if (image == nullptr) return -1;
    const int32_t ok = XrSlideXCheck(kName, g_spiInstance ? Length(g_spiInstance) : 0);
    if (ok != 0) return ok;
    ST_SpiInstance* spi = g_spiInstance;
    const uint32_t length = Length(spi);
    if (XrSlideXHooks(kName) != 0) return -1;
    const uint8_t* p = spi->frameBuf2 + length;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...baselen = %d, image_length = %d, read_image_cnt = %d\n",
           spi->baseLen, length, p[3]);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...imgCnt = %d, divCnt = %d, diffOffset = %d\n", 1,
           p[4] ? p[4] : 1, p[5]);
    if (!BaseLengthOk(kName, length)) return XrSlideXEnd(kName, -1);
    Qv6104Image(kName, 0, s_image);
    ormel_SaveImage(s_image);
    // Only the window is copied, so the caller's buffer needs image columns x image rows bytes,
    // not the whole frame.
    std::memcpy(image, s_image, static_cast<size_t>(spi->image_cols) * spi->image_rows);
    return XrSlideXEnd(kName, 0);
}

void BitConventer(uint8_t* frame) {
    const ST_SpiInstance* spi = g_spiInstance;
    if (frame == nullptr || spi == nullptr || spi->frame_cols == spi->image_cols) return;
    const uint32_t fc = spi->frame_cols, fr = spi->frame_rows, ic = spi->image_cols, ir = spi->image_rows;
    if (ic > fc || ir > fr) return;  // no window to cut
    // The margin is split evenly and an odd one rounds down: a frame 64 wide with a window of 56
    // starts at column 4, one of 61 at column 2.
    const uint32_t startW = (fc - ic) / 2;
    const uint32_t startH = (fr - ir) / 2;
    // The rows are gathered in a separate block because source and target overlap within the
    // frame, which memcpy does not allow. If the allocation fails, the frame stays uncut.
    uint8_t* block = static_cast<uint8_t*>(XrSafeAlloc(ic * ir));
    if (block == nullptr) return;
    for (uint32_t r = 0; r < ir; ++r) std::memcpy(block + r * ic, frame + (startH + r) * fc + startW, ic);
    std::memset(frame, 0, ic * ir);
    // Bytes behind the packed window keep their old frame content.
    std::memcpy(frame, block, ic * ir);
    XrSafeFree(block);
    // The last value logged is the sample offset of the window's first row, not the row number.
    XR_LOG(XR_LOG_DETAIL,
           "brenvolta-lib:BitConventer......sXrSensor->image_cols = %d, sXrSensor->image_rows = %d, start_w "
           "= %d, "
           "start_h = %d\n",
           ic, ir, startW, startH * fc);
}

// Slide enrol and verify reads (see ormel_slide_reads.h). Every loop is one
// run of the same steps; a member record says where each loop differs
// (count, hooks, reader, what a failed read does, which images are kept,
// the stop limit, the save-index line).
#include "sensorlib/sensor/ormel_slide_reads.h"

#include <cstring>

#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_lists.h"
#include "sensorlib/sensor/ormel_mcu_frames.h"
#include "sensorlib/sensor/ormel_model_readers.h"
#include "sensorlib/sensor/ormel_read_image.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

namespace {

// Each public loop below hands its own constant Member record to Run, which does all the reading,
// testing and saving. ormel_SlideReadImage picks enrol or verify by mode, and the two dispatchers
// then pick the loop by IC type; types without a loop get a single plain read with no test or save
// here. All images of a run pass through the caller's one buffer, so each is judged and saved
// before the next read overwrites it. Run needs both g_spiInstance (frame size, base buffer) and
// g_slideEnrollInstance (counts, threshold, stop limit) to exist.
enum class OnFail { Abort, ClearAndGoOn, GoOn, GoOnQuiet };
// Useful saves only images that reach the threshold. All also saves the weak ones but still counts
// them towards the stop limit. AllUntested skips the variance, so nothing is counted and no stop
// limit can take effect.
enum class Keep { Useful, All, AllUntested };
// Marker outside the real limits (0 and up). Run must replace it before the cast to unsigned,
// where -1 would become a huge limit.
constexpr int kInstanceLimit = -1;

struct Member {
    const char* name;
    bool enrol;
    bool hooks;
    // The index passed is the position in the run, from 0. The QV6104 reader takes no index and so
    // does not fit this type, which is why null stands for it.
    int32_t (*reader)(uint8_t* image, uint32_t index);  // null: the QV6104 reader
    OnFail onFail;
    Keep keep;
    // Counts weak images in a row, not in total, because a useful image resets the count.
    int stopLimit;  // 0 none, kInstanceLimit the slide instance's limit
    bool indexLine;
};

int32_t Run(const Member& m, uint8_t* image) {
    ST_SpiInstance* spi = g_spiInstance;
    ST_SlideEnrollInstance* slide = g_slideEnrollInstance;
    if (spi == nullptr || slide == nullptr || image == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...no instance or image buffer\n", m.name);
        return -1;
    }
    // Count and limit are taken once here, so changes to the slide instance during the run have no
    // effect on it.
    const uint32_t count = m.enrol ? slide->enrollImageCnt : slide->verifyImageCnt;
    const uint32_t limit =
        m.stopLimit == kInstanceLimit ? slide->noUsefulLimit : static_cast<uint32_t>(m.stopLimit);
    uint32_t noUseful = 0;
    int32_t result = 0;
    // The list is emptied before the hooks are checked, so an enrol run that fails on a missing
    // hook has already dropped the earlier images.
    if (m.enrol) ormel_DestroyImage();
    if (m.hooks) {
        if (!g_pfnReadStart) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read start error!\n", m.name);
            return -1;
        }
        g_pfnReadStart();
        if (!g_pfnReadBaseImage) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read base error!\n", m.name);
            return -1;
        }
        g_pfnReadBaseImage(spi->frameBuf2, &spi->baseLen);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:read image...baselen = %d\n", spi->baseLen);
    }
    if (m.enrol) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll_image_cnt = %d\n", m.name, count);
    } else {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...identify_image_cnt = %d\n", m.name, count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Only negative results are failures; zero or a positive result is kept and returned if
        // this was the last read.
        result = m.reader ? m.reader(image, i) : ormel_fp_sensor_read_qv6104_image(image);
        if (result < 0) {
            switch (m.onFail) {
                case OnFail::Abort:
                    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...get image error = %d\n", m.name, result);
                    // Images saved earlier in this run stay in the list.
                    return -1;
                case OnFail::ClearAndGoOn:
                    // Without the clearing, leftover pixels could pass as a new image. An all-zero
                    // frame has variance 0, so it counts as weak for any threshold above 0, yet
                    // Keep::All still saves it.
                    std::memset(image, 0, static_cast<size_t>(spi->frame_cols) * spi->frame_rows);
                    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...get image error = %d\n", m.name, result);
                    break;
                // The buffer is not cleared here or in the quiet case, so whatever the reader left
                // in it goes on to the test and save below.
                case OnFail::GoOn:
                    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...get image error = %d\n", m.name, result);
                    break;
                case OnFail::GoOnQuiet:
                    XR_LOG(XR_LOG_WARN, "brenvolta-lib:%s...get image error, ret = %d\n", m.name, result);
                    break;
            }
            result = 0;
        }
        if (m.keep == Keep::AllUntested) {
            // A threshold of 0 accepts every image, even one too small to measure, since the
            // measure then returns 0.
            ormel_SaveImage(image);
        } else if (ormel_StandardDeviation(image, spi->frame_cols, spi->frame_rows) >= slide->stdDevThr) {
            ormel_SaveImage(image);
            noUseful = 0;
        } else {
            ++noUseful;
            // Saving comes before the limit check, so the weak image that ends the run is in the
            // list too.
            if (m.keep == Keep::All) ormel_SaveImage(image);
        }
        // The test for 0 is needed because noUseful >= 0 would hold at the first image. With limit
        // 3, the order weak, weak, useful, weak, weak, weak stops at the sixth image. Leaving by
        // break rather than return lets the end hook still run.
        if (limit != 0 && noUseful >= limit) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......read image finish! no_usefull_image = %d\n", m.name,
                   noUseful);
            break;
        }
        if (m.indexLine) XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s......save image index = %d\n", m.name, i);
    }
    if (!m.hooks) return result;
    if (!g_pfnReadEnd) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s.....image read end error!\n", m.name);
        return -1;
    }
    g_pfnReadEnd();
    return result;
}

}  // namespace

// Returns the variance, not its root, so stdDevThr must be given in squared units: a deviation of
// 50 grey levels needs 2500. The size test also keeps the unsigned subtractions below from
// wrapping.
uint32_t ormel_StandardDeviation(const uint8_t* image, uint8_t cols, uint8_t rows) {
    if (image == nullptr || cols < 16 || rows < 16) return 0;
    // For a 64 x 80 image x0 is 24 and y0 is 32, so the first copied row starts at byte 32 * 64 +
    // 24 = 2072.
    const uint32_t x0 = (cols - 16u) / 2;
    const uint32_t y0 = (rows - 16u) / 2;
    uint8_t window[256];
    for (uint32_t r = 0; r < 16; ++r) std::memcpy(window + 16 * r, image + (y0 + r) * cols + x0, 16);
    uint32_t sum = 0;
    for (uint8_t v : window) sum += v;
    // The shift divides by the 256 pixels and drops the fraction. Half the window at 100 and half
    // at 200 gives 38400 >> 8 = 150; each square is then 2500 and the result 2500.
    const int32_t mean = static_cast<int32_t>(sum >> 8);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......pixel_average = %d\n", "ormel_StandardDeviation", mean);
    // At most 256 * 255 * 255, about 16.6 million, so 32 bits are enough.
    uint32_t squares = 0;
    for (uint8_t v : window) squares += static_cast<uint32_t>((v - mean) * (v - mean));
    const uint32_t variance = squares >> 8;
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s......standard_deviation = %d\n", "ormel_StandardDeviation",
           variance);
    return variance;
}

int32_t qv6104_SlideEnrollReadImage(uint8_t* image) {
    static const Member m = {
        "qv6104_SlideEnrollReadImage", true, true, nullptr, OnFail::Abort, Keep::Useful, 3, false};
    return Run(m, image);
}
int32_t qv6104_SlideVerifyReadImage(uint8_t* image) {
    // Differs from the enrol record only in the name and the enrol flag: the count comes from
    // verifyImageCnt and the list is not emptied.
    static const Member m = {
        "qv6104_SlideVerifyReadImage", false, true, nullptr, OnFail::Abort, Keep::Useful, 3, false};
    return Run(m, image);
}
int32_t qv6106_SlideEnrollReadImage(uint8_t* image) {
    // The one loop that clears the buffer after a failed read. It has no hooks, so Run fetches no
    // base image for it.
    static const Member m = {
        "qv6106_SlideEnrollReadImage", true,      false,          ormel_fp_sensor_read_qv6106_image,
        OnFail::ClearAndGoOn,          Keep::All, kInstanceLimit, true};
    return Run(m, image);
}
int32_t qv6106_SlideVerifyReadImage(uint8_t* image) {
    // Runs the full verify count: failed reads are survived and nothing is tested, so every pass
    // ends in a save.
    static const Member m = {"qv6106_SlideVerifyReadImage",
                             false,
                             true,
                             ormel_fp_sensor_read_qv6106_image,
                             OnFail::GoOn,
                             Keep::AllUntested,
                             0,
                             true};
    return Run(m, image);
}
int32_t qv6108_SlideEnrollReadImage(uint8_t* image) {
    static const Member m = {"qv6108_SlideEnrollReadImage",
                             true,
                             false,
                             ormel_fp_sensor_read_qv6108_image,
                             OnFail::GoOnQuiet,
                             Keep::All,
                             kInstanceLimit,
                             true};
    return Run(m, image);
}
int32_t qv6108_SlideVerifyReadImage(uint8_t* image) {
    // Stricter than the enrol loop of this model: a failed read ends the run, weak images are
    // dropped, and three of them in a row stop it.
    static const Member m = {"qv6108_SlideVerifyReadImage",
                             false,
                             true,
                             ormel_fp_sensor_read_qv6108_image,
                             OnFail::Abort,
                             Keep::Useful,
                             3,
                             false};
    return Run(m, image);
}
int32_t qv6109_SlideEnrollReadImage(uint8_t* image) {
    static const Member m = {"qv6109_SlideEnrollReadImage",
                             true,
                             false,
                             ormel_fp_sensor_read_qv6109_image,
                             OnFail::GoOnQuiet,
                             Keep::All,
                             kInstanceLimit,
                             true};
    return Run(m, image);
}
int32_t qv6109_SlideVerifyReadImage(uint8_t* image) {
    // The one verify loop without hooks, so its result goes straight back after the last image.
    static const Member m = {"qv6109_SlideVerifyReadImage",
                             false,
                             false,
                             ormel_fp_sensor_read_qv6109_image,
                             OnFail::Abort,
                             Keep::Useful,
                             3,
                             false};
    return Run(m, image);
}
int32_t qv6112_SlideEnrollReadImage(uint8_t* image) {
    // Same settings as the QV6109 enrol loop with another reader. The dispatcher below has no case
    // for it, so a caller has to name it directly.
    static const Member m = {"qv6112_SlideEnrollReadImage",
                             true,
                             false,
                             ormel_fp_sensor_read_qv6112_image,
                             OnFail::GoOnQuiet,
                             Keep::All,
                             kInstanceLimit,
                             true};
    return Run(m, image);
}

int32_t ormel_SlideEnrollReadImage(uint8_t* image) {
    switch (ormel_fp_ic_type()) {
        case kIcQV6104:
            return qv6104_SlideEnrollReadImage(image);
        case kIcQV6106:
            return qv6106_SlideEnrollReadImage(image);
        case kIcQV6108:
            return qv6108_SlideEnrollReadImage(image);
        case kIcQV6109:
        case kIcQV6110:
            return qv6109_SlideEnrollReadImage(image);
        default:
            // One image only: the saved list is neither emptied nor added to here.
            return ormel_fp_sensor_read_image(image);
    }
}

int32_t ormel_SlideVerifyReadImage(uint8_t* image) {
    switch (ormel_fp_ic_type()) {
        case kIcQV6104:
            return qv6104_SlideVerifyReadImage(image);
        case kIcQV6106:
            return qv6106_SlideVerifyReadImage(image);
        case kIcQV6108:
            return qv6108_SlideVerifyReadImage(image);
        case kIcQV6109:
        case kIcQV6110:
            return qv6109_SlideVerifyReadImage(image);
        default:
            return ormel_fp_sensor_read_image(image);
    }
}

int32_t ormel_SlideReadImage(uint8_t mode, uint8_t* image) {
    // Tested before the mode, so a null buffer gives -1 for any mode. A result of 0 does not prove
    // that an image was read, as unknown modes return it too.
    if (image == nullptr) return -1;
    if (mode == 2) return ormel_SlideEnrollReadImage(image);
    if (mode == 3) return ormel_SlideVerifyReadImage(image);
    return 0;
}

// Sensor instances (see ormel_sensor_instance.h). Each creator logs, releases
// the record of its kind that exists, allocates the record and its buffers
// through one cleanup path, and writes the defaults; a frame buffer that
// cannot be had fails the whole creation.
#include "sensorlib/sensor/ormel_sensor_instance.h"

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/sensor/ormel_lists.h"

// Holds the process-wide device records and lets other code replace, edit and release them. A
// creator frees the old record, fills a new one with defaults and only then publishes it through
// its global pointer, so after a failure that pointer is null. The one-value setters write through
// the pointer, which makes creation the first step: a value set earlier is dropped, and one set
// before a re-creation is lost. A pointer taken from a _ptr getter goes stale at the next create
// or destroy of its record.
ST_SpiInstance* g_spiInstance = nullptr;
ST_SlideEnrollInstance* g_slideEnrollInstance = nullptr;
ST_SensorInstance* g_sensorInstance = nullptr;
// This and the filter threshold live outside the records, so re-creating an instance leaves them
// as they were set.
uint32_t g_QV61A5KScanTimes = 12;
// The default is the upper end of the range that ormel_set_qv6106_filter_thr accepts.
float g_filterThr = 0.4f;
uint8_t g_spareFlag = 0;

namespace {

// Takes the pointer by reference so that the caller's own variable, the global or the creator's
// local, becomes null. The buffers go before the record because their addresses are stored in it.
// After a partial creation some of them are null, so each release has to accept null.
void ReleaseSpi(ST_SpiInstance*& spi) {
    if (spi == nullptr) return;
    XR_SAFE_FREE(spi->frameBuf1);
    XR_SAFE_FREE(spi->frameBuf2);
    XR_SAFE_FREE(spi->frameBuf3);
    XR_SAFE_FREE(spi);
}

}  // namespace

// Releases the old record before allocating, so two sets of three 25600-byte buffers never exist
// at once; the price is that a failed call also loses the old record.
ST_SpiInstance* ormel_create_spi_instance(void) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_create_spi_instance enter.\n");
    ReleaseSpi(g_spiInstance);
    ST_SpiInstance* spi = nullptr;
    // Runs once; the loop exists so that break leads to the shared failure check below.
    do {
        spi = static_cast<ST_SpiInstance*>(XrSafeAlloc(sizeof(ST_SpiInstance)));
        if (spi == nullptr) break;
        spi->imagebit = 1;
        spi->mcuInterruptMode = 0;
        // Even, as the reads that count chunks in 16-bit words require; with the 8-byte header a
        // full transfer is 1014 + 8 = 1022 bytes.
        spi->TransferBytesMax = 1014;
        spi->frame_cols = 96;
        spi->frame_rows = 96;
        spi->image_cols = 96;
        spi->image_rows = 96;
        spi->ic_type = 2;
        spi->image_adjust = 0;
        spi->baseLen = 0;
        spi->optionA = 1;
        spi->optionB = 0;
        spi->frameBuf1 = static_cast<uint8_t*>(XrSafeAlloc(kXrSpiFrameBufBytes));
        spi->frameBuf2 = static_cast<uint8_t*>(XrSafeAlloc(kXrSpiFrameBufBytes));
        spi->frameBuf3 = static_cast<uint8_t*>(XrSafeAlloc(kXrSpiFrameBufBytes));
        // Tested only after all three assignments, so the release never meets a pointer that was
        // not set.
        if (spi->frameBuf1 == nullptr || spi->frameBuf2 == nullptr || spi->frameBuf3 == nullptr) {
            // Also sets the local pointer to null, which is how the check after the loop sees a
            // missing buffer.
            ReleaseSpi(spi);
        }
    } while (false);
    if (spi == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_create_spi_instance FAIL!\n");
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_create_spi_instance leave.\n");
        return nullptr;
    }
    // Published last: other code finds either no record or a complete one.
    g_spiInstance = spi;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:ormel_create_spi_instance OK!\n");
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_create_spi_instance leave.\n");
    return spi;
}

// Despite the name this discards the current record and its settings; ormel_get_spi_instance_ptr
// returns the existing one.
ST_SpiInstance* ormel_get_spi_instance(void) { return ormel_create_spi_instance(); }

void ormel_destroy_spi_instance(void) { ReleaseSpi(g_spiInstance); }

void ormel_release_spi_resources(void) {
    ormel_destroy_spi_instance();
    ormel_DestroyImage();
}

// The old record is released before the allocation, so after a failure the global is null and the
// setters of this record do nothing.
ST_SlideEnrollInstance* ormel_create_slide_enroll_instance(void) {
    static const char kName[] = "ormel_create_slide_enroll_instance";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s  enter.\n", kName);
    ormel_destroy_slide_enroll_instance();
    ST_SlideEnrollInstance* s =
        static_cast<ST_SlideEnrollInstance*>(XrSafeAlloc(sizeof(ST_SlideEnrollInstance)));
    if (s == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s  FAIL!\n", kName);
    } else {
        s->slideEnrollEn = 0;
        s->secondOption = 0;
        s->enrollImageCnt = 50;
        s->verifyImageCnt = 3;
        // A standard deviation of 15 kept squared, 225, because the images are judged by their
        // variance.
        s->stdDevThr = 15 * 15;
        s->noUsefulLimit = 3;
        g_slideEnrollInstance = s;
    }
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s leave.\n", kName);
    return s;
}

// Creates anew and resets the counts and thresholds; ormel_get_slide_enroll_instance_ptr only
// reads the pointer.
ST_SlideEnrollInstance* ormel_get_slide_enroll_instance(void) { return ormel_create_slide_enroll_instance(); }

void ormel_destroy_slide_enroll_instance(void) { XR_SAFE_FREE(g_slideEnrollInstance); }

ST_SensorInstance* CreateSensorInstance(void) {
    ormel_destroy_sensor_instance();
    ST_SensorInstance* s = static_cast<ST_SensorInstance*>(XrSafeAlloc(sizeof(ST_SensorInstance)));
    if (s == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:CreateSensorInstance FAIL!\n");
        return nullptr;
    }
    s->cols = 96;
    s->rows = 96;
    s->optionA = 0;
    s->optionB = 0;
    g_sensorInstance = s;
    return s;
}

ST_SensorInstance* ormel_CreateSensorInstance(void) { return CreateSensorInstance(); }

void ormel_destroy_sensor_instance(void) { XR_SAFE_FREE(g_sensorInstance); }

// ---- SPI record ----

void ormel_set_imagebit(uint32_t bit) {
    if (g_spiInstance != nullptr) g_spiInstance->imagebit = bit;
}
void ormel_set_mcu_interrupt_field(uint32_t mode) {
    if (g_spiInstance != nullptr) g_spiInstance->mcuInterruptMode = mode;
}
void ormel_set_transfer_bytes_max(uint32_t bytes) {
    if (g_spiInstance != nullptr) g_spiInstance->TransferBytesMax = bytes;
}
void ormel_set_frame_cols(uint8_t cols) {
    if (g_spiInstance != nullptr) g_spiInstance->frame_cols = cols;
}
void ormel_set_frame_rows(uint8_t rows) {
    if (g_spiInstance != nullptr) g_spiInstance->frame_rows = rows;
}
void ormel_set_image_cols(uint8_t cols) {
    if (g_spiInstance != nullptr) g_spiInstance->image_cols = cols;
}
void ormel_set_image_rows(uint8_t rows) {
    if (g_spiInstance != nullptr) g_spiInstance->image_rows = rows;
}
// The type decides how ormel_set_spi_sizes splits frame and window, so it has to be set before the
// sizes.
void ormel_set_icinfo(uint8_t icType) {
    if (g_spiInstance == nullptr) return;
    g_spiInstance->ic_type = icType;
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_set_icinfo %d\n\n", icType);
}
void ormel_set_image_adjust(uint8_t adjust) {
    if (g_spiInstance == nullptr) return;
    g_spiInstance->image_adjust = adjust;
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:ormel_set_image_adjust %d\n\n", adjust);
}
void ormel_set_spi_option_a(uint8_t v) {
    if (g_spiInstance != nullptr) g_spiInstance->optionA = v;
}
void ormel_set_spi_option_b(uint8_t v) {
    if (g_spiInstance != nullptr) g_spiInstance->optionB = v;
}

// Reads the IC type already in the record; changing the type later does not recompute the sizes.
void ormel_set_spi_sizes(uint8_t cols, uint8_t rows) {
    ST_SpiInstance* spi = g_spiInstance;
    if (spi == nullptr) return;
    if (spi->ic_type == 4 && cols == 56 && rows == 56) {
        // The QV6104 delivers a 64 x 80 frame; the image is its centred 56 x 56 window.
        spi->frame_cols = 64;
        // The margins are (64 - 56) / 2 = 4 columns and (80 - 56) / 2 = 12 rows on each side.
        spi->frame_rows = 80;
        spi->image_cols = 56;
        spi->image_rows = 56;
    } else if (spi->ic_type == 4) {
        // All four fields are written, so a window left by an earlier 56 x 56 call cannot outlive
        // a change of size.
        spi->frame_cols = cols;
        spi->frame_rows = rows;
        spi->image_cols = cols;
        spi->image_rows = rows;
    } else {
        // The image window keeps its value here and is set through ormel_set_image_cols and
        // ormel_set_image_rows.
        spi->frame_cols = cols;
        spi->frame_rows = rows;
    }
}

// Never creates: the result is null before the first creation and after a release.
ST_SpiInstance* ormel_get_spi_instance_ptr(void) { return g_spiInstance; }

// ---- slide-enrolment record ----

void ormel_set_slide_enroll_enable(uint8_t v) {
    if (g_slideEnrollInstance != nullptr) g_slideEnrollInstance->slideEnrollEn = v;
}
void ormel_set_slide_enroll_option(uint8_t v) {
    if (g_slideEnrollInstance != nullptr) g_slideEnrollInstance->secondOption = v;
}
void ormel_set_slide_enroll_image_cnt(uint8_t n) {
    if (g_slideEnrollInstance != nullptr) g_slideEnrollInstance->enrollImageCnt = n;
}
void ormel_set_slide_verify_image_cnt(uint8_t n) {
    if (g_slideEnrollInstance != nullptr) g_slideEnrollInstance->verifyImageCnt = n;
}
void ormel_set_slide_std_dev_thr(uint32_t thr) {
    if (g_slideEnrollInstance != nullptr) g_slideEnrollInstance->stdDevThr = thr;
}
void ormel_set_slide_no_useful_limit(uint8_t n) {
    if (g_slideEnrollInstance != nullptr) g_slideEnrollInstance->noUsefulLimit = n;
}
ST_SlideEnrollInstance* ormel_get_slide_enroll_instance_ptr(void) { return g_slideEnrollInstance; }

// ---- sensor record ----

void ormel_set_sensor_size(uint8_t cols, uint8_t rows) {
    // Writes the sensor record only; the frame and window of the SPI record have their own
    // setters.
    if (g_sensorInstance == nullptr) return;
    g_sensorInstance->cols = cols;
    g_sensorInstance->rows = rows;
}
void ormel_set_sensor_option_a(uint8_t v) {
    if (g_sensorInstance != nullptr) g_sensorInstance->optionA = v;
}
void ormel_set_sensor_option_b(uint8_t v) {
    if (g_sensorInstance != nullptr) g_sensorInstance->optionB = v;
}

// ---- model globals ----

void ormel_set_qv61a5k_scan_time(uint32_t times) {
    // Stored unchecked, 0 included; the image read is where a count of 0 is refused with -1.
    g_QV61A5KScanTimes = times;
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s......g_QV61A5KScanTimes = %d\n", "ormel_set_qv61a5k_scan_time",
           static_cast<int>(times));
}

void ormel_set_qv6106_filter_thr(float thr) {
    // Written as a test for acceptance, so NaN fails it and the old value stays, as it does for
    // 0.5.
    if (thr >= 0.35f && thr <= 0.4f) g_filterThr = thr;
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s......g_filterThr = %f\n", "ormel_set_qv6106_filter_thr",
           static_cast<double>(g_filterThr));
}

// ---- second entries of the log and clock setters ----

void ormel_log_callback_set(PFN_XrLogOutput fn) { g_pfnLogOutput = fn; }
void ormel_time_callback_set(PFN_XrGetTimeMs fn) { g_pfnGetTimeMs = fn; }
// From here the calls go through the setters of ormel_callbacks.h, while the two above write the
// log and clock pointers directly.
void ormel_read_image_callback_set(PFN_XrReadImage fn) { ormel_SetReadImageCallback(fn); }
void ormel_spi_write_callback_set(PFN_XrSpiWrite fn) { ormel_SetSpiWriteCallback(fn); }
void ormel_spi_write_read_callback_set(PFN_XrSpiWriteRead fn) { ormel_SetSpiWriteReadCallback(fn); }
void ormel_delay_callback_set(PFN_XrDelayMs fn) { ormel_SetDelayCallback(fn); }
void ormel_mcu_busy_callback_set(PFN_XrMcuBusy fn) { ormel_SetMcuBusyCallback(fn); }
void ormel_read_prepare_callback_set(PFN_XrReadHook fn) { ormel_SetReadImagePrepareCallback(fn); }
void ormel_read_start_callback_set(PFN_XrReadHook fn) { ormel_SetReadImageStartCallback(fn); }
void ormel_read_end_callback_set(PFN_XrReadHook fn) { ormel_SetReadImageEndCallback(fn); }
void ormel_read_base_image_callback_set(PFN_XrReadBaseImage fn) { ormel_SetReadBaseImageCallback(fn); }
// This and the next two change the live value only; ormel_DebugInfoSwitch, ormel_PrintFuncTime and
// ormel_SetLogLevel also keep it in the configuration record.
void ormel_log_mode_set(uint8_t mode) { ormel_log_mode = mode; }
void ormel_print_func_time_set(uint8_t on) { ormel_print_func_time = on; }
void ormel_log_level_set(uint8_t level) { ormel_log_level = level; }

void ormel_set_spare_flag(uint8_t v) { g_spareFlag = v; }
void ormel_noop_entry(void) {}
int32_t ormel_return_zero(void) { return 0; }

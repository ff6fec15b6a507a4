// Sensor instances: the SPI record (image bit mode, transfer size, frame and
// image window, IC type, three frame buffers), the slide-enrolment record and
// the sensor record, each one per process behind its own global pointer, with
// their creators, releases and one-value accessors; the two model-specific
// globals of the image reads; second entries of the log, clock and
// host-callback setters.
//
// Callers: resource creation and destruction create and release the records
// (SPI, slide enrolment, sensor, in this order); the setters, chip selection
// and the sensor size write them; controller commands and image reads read
// the SPI record at every step.
//
// What always holds: a record is either absent (null pointer) or complete
// with its defaults and, for the SPI record, all three zeroed 25600-byte frame
// buffers; a creator releases any record of its kind first, and a failed
// creation leaves nothing allocated. The accessors do nothing while their
// record is absent.
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_callbacks.h"

inline constexpr uint32_t kXrSpiFrameBufBytes = 25600;

struct ST_SpiInstance {
    uint32_t imagebit;          // 1 one byte a pixel, 0 two, 2 two (IC 7: 12-bit packed) (1)
    uint32_t mcuInterruptMode;  // last interrupt mode sent to the controller (0)
    uint32_t TransferBytesMax;  // largest payload of one image transfer (1014)
    uint8_t frame_cols;         // full frame (96 x 96)
    uint8_t frame_rows;
    uint8_t image_cols;  // centred image window cut out of the frame (96 x 96)
    uint8_t image_rows;
    uint8_t ic_type;       // chip number 0..12 of chip selection (2)
    uint8_t image_adjust;  // stored and logged only (0)
    uint8_t* frameBuf1;    // last image of the base-compensated reads
    uint8_t* frameBuf2;    // base image of the host's base-image callback
    uint8_t* frameBuf3;    // work buffer copied out by a flow status getter
    uint16_t baseLen;      // length of the base image delivered (0)
    uint8_t optionA;       // (1)
    uint8_t optionB;       // (0)
};

struct ST_SlideEnrollInstance {
    uint8_t slideEnrollEn;   // (0)
    uint8_t secondOption;    // (0)
    uint8_t enrollImageCnt;  // images of one slide enrol loop (50)
    uint8_t verifyImageCnt;  // images of one slide verify loop (3)
    uint32_t stdDevThr;      // centre-window variance below which an image is not useful (225)
    uint8_t noUsefulLimit;   // consecutive not-useful images that end an enrol loop (3)
};

struct ST_SensorInstance {
    uint8_t cols;     // (96)
    uint8_t rows;     // (96)
    uint8_t optionA;  // third byte (0)
    uint8_t optionB;  // fourth byte (0)
};

extern ST_SpiInstance* g_spiInstance;
extern ST_SlideEnrollInstance* g_slideEnrollInstance;
extern ST_SensorInstance* g_sensorInstance;

extern uint32_t g_QV61A5KScanTimes;  // divisor of the QV61A5K samples (12)
extern float g_filterThr;            // QV6106 filter threshold, 0.35..0.4 (0.4)

// ---- lifecycle ----
ST_SpiInstance* ormel_create_spi_instance(void);
ST_SpiInstance* ormel_get_spi_instance(void);  // the same operation
void ormel_destroy_spi_instance(void);
// ormel_destroy_spi_instance, then the saved-image list.
void ormel_release_spi_resources(void);
ST_SlideEnrollInstance* ormel_create_slide_enroll_instance(void);
ST_SlideEnrollInstance* ormel_get_slide_enroll_instance(void);  // the same operation
void ormel_destroy_slide_enroll_instance(void);
ST_SensorInstance* CreateSensorInstance(void);
ST_SensorInstance* ormel_CreateSensorInstance(void);  // the same operation
void ormel_destroy_sensor_instance(void);

// ---- SPI record ----
void ormel_set_imagebit(uint32_t bit);
void ormel_set_mcu_interrupt_field(uint32_t mode);
void ormel_set_transfer_bytes_max(uint32_t bytes);
void ormel_set_frame_cols(uint8_t cols);
void ormel_set_frame_rows(uint8_t rows);
void ormel_set_image_cols(uint8_t cols);
void ormel_set_image_rows(uint8_t rows);
// IC type, then "ormel_set_icinfo %d" (level 1).
void ormel_set_icinfo(uint8_t icType);
void ormel_set_image_adjust(uint8_t adjust);
void ormel_set_spi_option_a(uint8_t v);
void ormel_set_spi_option_b(uint8_t v);
// IC type 4: 56 x 56 gives frame 64 x 80 with a 56 x 56 window, any other
// size frame and window c x r; other IC types: the frame only.
void ormel_set_spi_sizes(uint8_t cols, uint8_t rows);
ST_SpiInstance* ormel_get_spi_instance_ptr(void);

// ---- slide-enrolment record ----
void ormel_set_slide_enroll_enable(uint8_t v);
void ormel_set_slide_enroll_option(uint8_t v);
void ormel_set_slide_enroll_image_cnt(uint8_t n);
void ormel_set_slide_verify_image_cnt(uint8_t n);
void ormel_set_slide_std_dev_thr(uint32_t thr);
void ormel_set_slide_no_useful_limit(uint8_t n);
ST_SlideEnrollInstance* ormel_get_slide_enroll_instance_ptr(void);

// ---- sensor record ----
void ormel_set_sensor_size(uint8_t cols, uint8_t rows);
void ormel_set_sensor_option_a(uint8_t v);
void ormel_set_sensor_option_b(uint8_t v);

// ---- model globals ----
void ormel_set_qv61a5k_scan_time(uint32_t times);
// Taken only within 0.35..0.4 (both included); logs the stored value.
void ormel_set_qv6106_filter_thr(float thr);

// ---- second entries of the log, clock and host-callback setters ----
void ormel_log_callback_set(PFN_XrLogOutput fn);
void ormel_time_callback_set(PFN_XrGetTimeMs fn);
void ormel_log_mode_set(uint8_t mode);
void ormel_print_func_time_set(uint8_t on);
void ormel_log_level_set(uint8_t level);
// Each stores its pointer in the same slot as the setter of ormel_callbacks.h.
void ormel_read_image_callback_set(PFN_XrReadImage fn);
void ormel_spi_write_callback_set(PFN_XrSpiWrite fn);
void ormel_spi_write_read_callback_set(PFN_XrSpiWriteRead fn);
void ormel_delay_callback_set(PFN_XrDelayMs fn);
void ormel_mcu_busy_callback_set(PFN_XrMcuBusy fn);
void ormel_read_prepare_callback_set(PFN_XrReadHook fn);
void ormel_read_start_callback_set(PFN_XrReadHook fn);
void ormel_read_end_callback_set(PFN_XrReadHook fn);
void ormel_read_base_image_callback_set(PFN_XrReadBaseImage fn);

// A byte that nothing reads; entries that return at once or return 0.
extern uint8_t g_spareFlag;
void ormel_set_spare_flag(uint8_t v);
void ormel_noop_entry(void);
int32_t ormel_return_zero(void);

// Public interface of the algorithm library: the operations a host calls, the
// initialisation record and the template-output record.
//
// The host owns five memory areas and hands them over: the raw 16-bit frame,
// the 8-bit image, the work arena and the two stores (finger store: 10 finger
// slots; template store: 10 x max_subtemplates sub-template slots). It calls
// ormel_algo_set_buffers, then ormel_algo_init, then
// ormel_algo_get_store_sizes; every operation that logs or allocates needs a
// successful ormel_algo_init first, and fails with -1 (never calling an unset
// hook) before it. One thread at a time; the library keeps global state.
//
// Records the host keeps between calls (finger_t, jigsaw_t, see
// algorithm/api/subtpl_record.h) hold no addresses, so the host may move or
// save its stores. The two records below carry addresses for the length of
// one exchange only, so their pointer fields follow the platform: the
// initialisation record is 40 bytes on 32-bit builds and 56 on 64-bit builds
// (same field order, pointers 8-byte aligned), the template output 12 or 24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algorithm/core/algo_log.h"

struct finger_t;

// Passed by value to ormel_algo_init; the host fills every field.
struct ormel_algo_init_param_t {
    uint32_t height;           // image rows; with width it names a sensor profile
    uint32_t width;            // image columns
    uint32_t arena_size;       // bytes of the work buffer handed to the arena
    uint8_t max_subtemplates;  // sub-templates kept per finger, 0..16
    uint8_t enroll_samples;    // samples that complete a finger
    uint8_t similar_check;     // non-zero: enrolment rejects too similar samples
    uint8_t duplicate_check;   // non-zero: enrolment rejects an enrolled finger
    uint8_t quality_gate;      // non-zero: template building rejects poor images
    uint8_t update_enabled;    // non-zero: template update may change templates
    uint8_t log_level;         // initial log threshold
    uint8_t reserved0;         // not read
    void* finger_store;        // 10 finger slots, 4-byte aligned
    void* template_store;      // 10 x max_subtemplates template slots, 4-byte aligned
    uint32_t store_align;      // slot alignment in bytes, a power of two
    uint8_t reserved_option;   // stored, read by nothing
    uint8_t adaptive_pairs;    // non-zero: the minimum pair count adapts
    uint8_t reserved1[2];      // not read
    algo_log_fn log_callback;  // null selects the default sink (standard output)
};

// What the host copies into its stores after a stored sample (enrolment or
// update): the finger record and the sample data of (finger_id, subtpl_index).
struct template_output_t {
    uint8_t finger_id;
    uint8_t subtpl_index;
    uint8_t reserved[2];
    finger_t* finger;  // the finger record under enrolment or update (2376 bytes)
    uint8_t* data;     // the 1-bit image padded to 4 bytes, then the keypoints
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ormel_algo_init_param_t) == 40);
static_assert(offsetof(ormel_algo_init_param_t, template_store) == 24);
static_assert(offsetof(ormel_algo_init_param_t, store_align) == 28);
static_assert(offsetof(ormel_algo_init_param_t, log_callback) == 36);
static_assert(sizeof(template_output_t) == 12);
#else
static_assert(sizeof(ormel_algo_init_param_t) == 56);
static_assert(offsetof(ormel_algo_init_param_t, template_store) == 32);
static_assert(offsetof(ormel_algo_init_param_t, store_align) == 40);
static_assert(offsetof(ormel_algo_init_param_t, log_callback) == 48);
static_assert(sizeof(template_output_t) == 24);
#endif
static_assert(offsetof(ormel_algo_init_param_t, max_subtemplates) == 12);
static_assert(offsetof(ormel_algo_init_param_t, log_level) == 18);
static_assert(offsetof(ormel_algo_init_param_t, finger_store) % sizeof(void*) == 0);

// Stores the three buffers whatever the outcome; -1 when one is not 4-byte
// aligned (raw, then isp, then algo; the first failure is logged), else 0.
// After a refusal ormel_algo_init fails until the buffers are accepted.
int32_t ormel_algo_set_buffers(void* raw_buf, void* isp_buf, void* algo_buf);
// 0 initialised; -4 max_subtemplates above 16; -3 no profile for (height,
// width); -1 a record could not be had, a store is missing or misaligned, the
// buffers were refused, or the store alignment is 0, not a power of two or
// gives a slot stride of 65536 or more.
int32_t ormel_algo_init(ormel_algo_init_param_t param);
// The two slot strides of the last init, widened to 32 bits (0 before one
// succeeded in computing them). A null pointer is skipped.
void ormel_algo_get_store_sizes(uint32_t* finger_slot_size, uint32_t* template_slot_size);
// Writes the 25 characters "VQL_FP_RECOGNITION_v2.3.6" without a terminator.
int32_t ormel_algo_get_version(char* out);
int32_t ormel_algo_set_log_level(uint8_t level);
int32_t ormel_algo_timer_init(uint32_t value);
// Copies the template-output record; -1 before a successful init.
int32_t ormel_algo_get_template_output(template_output_t* out);
// Writes 16, the capacity of a finger record; returns out.
uint8_t* ormel_algo_get_max_subtemplates(uint8_t* out);
// Returns the number of characters stored of the template name.
int32_t ormel_algo_set_debug_names(const char* image_name, const char* template_name);
int32_t ormel_algo_set_flag(int32_t value);

// Quality (0..100) and valid area (percent of 8 x 8 blocks with texture) of a
// height x width 8-bit image; 0, or -1 for a null argument, a block grid of
// no block or more than 255 blocks, or work memory that cannot be had
// (always before a successful init). Outputs are written only on 0.
int32_t ormel_algo_get_quality(const uint8_t* image, uint8_t* quality, uint8_t* valid_area);

// Anti-spoofing verdict on the raw frame (raw_buf: height x width 16-bit
// values of the current sensor profile, row-major): 0 the live class won, -2
// it did not, -1 no verdict (before a successful init, no raw frame, or work
// memory that cannot be had). Writes "real" (0) or "fake" (-2, -1) into the
// finger type of the debug record. The verdict is only what the loaded
// weights make of the frame: with the shipped placeholder weights every frame
// gets -2, which says nothing about liveness.
int32_t ormel_algo_anti_spoofing();

// Names of the stored sub-templates of finger finger_id, each at buffer +
// j x stride (at most stride bytes, terminated).
void ormel_algo_get_subtpl_names(uint8_t finger_id, char* buffer, uint32_t stride);

// Folder of the anti-spoofing weight files ("as_weights_128x80.bin",
// "as_weights_80x64.bin"); null or "" selects the folder of the binary that
// holds the library. Read at the next ormel_algo_init. -1 for a text of 4096
// characters or more (the setting is then unchanged).
int32_t ormel_algo_set_data_dir(const char* dir);

// --- flows: enrolment, identification, template update (see algorithm/api/
// enroll.h, identify.h, template_update.h for the steps) ---

// Enrols sample index of finger finger_id from isp_buf: 0 stored (*out 0),
// -1 null out, memory or before init, -2 refused (finger id, index other than
// the finger's count, an index above 0 for another finger than the one begun
// or after an identification or update), -3 / -4 quality gate, -6 too
// similar, -7 finger already enrolled (*out its id unchanged; see the log).
int32_t ormel_algo_enroll(uint8_t finger_id, uint8_t index, uint8_t* out);
// Forgets the finger under enrolment; 0.
int32_t ormel_algo_enroll_cancel();
// Identifies isp_buf: 0 match (*finger_id, *update_flag 1), -2 none (255, 0),
// -3 / -4 quality gate, -1 error. The outputs are written only when the
// template could be built.
int32_t ormel_algo_identify(uint8_t* finger_id, uint8_t* update_flag);
// After a successful identification: 0 updated (*finger_id the finger), -1 no
// verified sample or null out, -2 nothing changed, -3 update disabled, -4 no
// identified finger.
int32_t ormel_algo_update_template(uint8_t* finger_id);
// Forgets finger finger_id in the match priority and the update state: 0, or
// -1 for an id above 9 or before init. The host clears the finger slot.
int32_t ormel_algo_remove_template(uint8_t finger_id);

// --- debug record, checks, comparison report, raw conversion ---

// 25: the column names before "END".
int32_t ormel_algo_get_csv_column_count();
// The row of the last identification: *count text pointers (512 bytes each)
// in a malloc'ed array; the caller frees every text and the array. Null (and
// *count 0) before init or when the heap refuses.
char** ormel_algo_get_csv_row(int32_t* count);
// Logs how many keypoint bytes of stored sub-template index of the finger under
// enrolment differ from the last stored sample's (finger_id is not read).
void ormel_algo_check_template(uint8_t finger_id, uint8_t index);
// Logs how many bytes of finger slot finger_id differ from the finger under
// enrolment.
void ormel_algo_check_finger(uint8_t finger_id);
enum { COMPARE_REPORT_TEXTS = 17, COMPARE_REPORT_TEXT = 64 };
// Builds templates of images a and b, matches b against a and writes 17 texts
// (decision, pairs, dx, dy, angle, overlap, similarity, logistic score, H[0]
// .. H[8]) into out[0..16], each at most COMPARE_REPORT_TEXT bytes with its
// terminator. The two leading arguments are not read.
void ormel_algo_compare_report(const void* reserved0, const void* reserved1, const uint8_t* a,
                               const uint8_t* b, char** out);
// Flips, stretches and ramps a raw height x width frame into out: 0, or -1 for
// a null buffer, a size of 0 or above 65535, a radius outside 0..10 or whose
// window 2 radius + 1 is wider than the image, a ramp width below 1, or memory
// that cannot be had.
int32_t ormel_algo_raw_to_8bit(uint8_t* out, const uint16_t* raw, uint32_t height, uint32_t width,
                               uint16_t valid_min, uint16_t valid_max, int32_t radius, int32_t ramp);

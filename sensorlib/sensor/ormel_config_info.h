// Configuration record of the sensor library: every choice a host makes about
// the sensor and the algorithm, in one 124-byte record with fixed defaults,
// its creation and release, and the configuration dump.
//
// Callers: resource creation makes the record, the setters and chip
// selection write single fields, acquisition, assessment, template building
// and the flows read it; the dump prints it as the calls a host makes to
// reach it.
//
// What always holds: g_ormelConfigInfo is null before creation and after
// destruction, and otherwise points to one complete record; creating again
// releases the old record and writes every default anew. The layout below is
// the one of the original 32-bit library and does not depend on the word size
// (pinned by static_assert).
#pragma once

#include <cstddef>
#include <cstdint>

struct ST_OrmelConfigInfo {
    uint32_t columns;                     // image width (80)
    uint32_t rows;                        // image height (64)
    uint8_t module_type;                  // low byte of the module type (0)
    uint8_t algo_mode;                    // matching mode as set (0)
    uint8_t enroll_max_tpl;               // sub-templates an enrolment collects (12)
    uint8_t alg_max_tpl;                  // sub-templates a finger may hold (48)
    uint8_t enroll_quality_threshold;     // (30)
    uint8_t verify_quality_threshold;     // (30)
    uint32_t enroll_tips_en;              // enrolment tips mode (1)
    uint32_t enroll_tips_param1;          // (40)
    uint32_t enroll_tips_param2;          // (80)
    uint8_t enroll_tips_param3;           // (0)
    uint8_t enroll_tips_param4;           // (10)
    uint8_t duplicate_check_en;           // (0)
    uint8_t verify_quickly_en;            // stored only (0)
    uint8_t spa_en;                       // spatial filter before template building (1)
    uint8_t filter_enhance_en;            // (0)
    uint8_t image_repeat_mode;            // (1)
    uint8_t image_rescan_cnt;             // (2)
    uint8_t normal_image_rescan_cnt;      // (5)
    uint8_t rescan_overlap_area_thr;      // percent, at most 100 (80)
    uint16_t enroll_area_thr;             // enrol valid-area scale x 100, truncated (90)
    float enroll_valid_area_scale;        // (0.9)
    uint16_t slide_area_thr;              // (80)
    uint16_t verify_area_thr;             // verify valid-area scale x 100, truncated (30)
    float verify_valid_area_scale;        // (0.3)
    uint16_t area_thr;                    // identify area threshold (80)
    uint16_t result_area_thr;             // (50)
    uint16_t enroll_cond_thr;             // (20)
    uint16_t verify_cond_thr;             // (30)
    uint16_t filter_enhance_param;        // (50)
    uint32_t wet_thr;                     // highest wet percentage accepted by the slide flows (2)
    uint8_t dirty_param1;                 // (75)
    uint8_t dirty_param2;                 // (50)
    uint8_t dirty_param3;                 // (40)
    uint8_t interrupt_mode;               // MCU interrupt mode (0)
    uint8_t image_bit;                    // image bit mode last set (0)
    uint8_t enroll_non_finger_detect;     // (0)
    uint8_t identify_non_finger_detect;   // (0)
    uint8_t non_finger_detect_mode;       // 0 feature classifier, 1 convolutional models (0)
    uint8_t non_finger_version;           // (0)
    uint8_t non_finger_level;             // (2)
    uint8_t enroll_non_finger_net;        // (0)
    uint8_t identify_non_finger_net;      // 0 or 2 (0)
    uint8_t fake_finger_method;           // 0 off, 1 pair model, 2 single-image model (0)
    uint8_t fake_finger_param3;           // stored only (1)
    uint8_t fake_finger_param2;           // read by the press identification (0)
    uint8_t image_save_en;                // (0)
    uint8_t slide_enroll_en;              // 0 press flows, others the slide variants (0)
    uint8_t slide_enroll_option;          // stored only (0)
    uint8_t one_slide_max_tpls;           // (12)
    uint8_t slide_arealap_thr;            // percent (60)
    uint8_t slide_enroll_speed_thr;       // (60)
    uint8_t slide_verify_speed_thr;       // (60)
    float cover_area_ratio;               // (0.7)
    uint8_t spare_option;                 // stored only (0)
    uint8_t small_area_image_update_en;   // (1)
    uint8_t far_level;                    // 0..28 (14)
    uint8_t update_far_level;             // 0..28 (15)
    uint8_t image_noise_filter;           // stored only (0)
    uint8_t mlogo_enhance;                // 0 or 1, stored only (0)
    uint8_t contrast_enhance_en;          // 0 or 1 (0)
    uint8_t contrast_enhance_param1;      // (0)
    uint8_t contrast_enhance_param2;      // (0)
    uint8_t spare_option2;                // stored only (0)
    uint8_t force_identify_en;            // (1)
    uint8_t bad_pix_mode;                 // 2 repairs bad pixels before use (0)
    uint8_t foreign_body_attack;          // (1)
    uint8_t multi_area_match_en;          // (0)
    uint8_t template_buff_en;             // (0)
    uint8_t update_outside_en;            // (1)
    uint8_t image_stretch_en;             // (0)
    uint8_t bin_image_enhance;            // (0)
    uint8_t classifier_on;                // (0)
    uint8_t improve_feature_en;           // (0)
    uint8_t negative_template_buff_en;    // (0)
    uint8_t mul_template_cross_check_en;  // (0)
    uint8_t abnormal_img_detect_mode;     // (0)
    uint8_t adjust_match_en;              // (1)
    uint8_t debug_info_switch;            // last log mode set (0)
    uint8_t log_level;                    // last log level set (6; the library's own starts at 3)
    uint8_t print_func_time;              // last timing switch set (0)
};

static_assert(sizeof(ST_OrmelConfigInfo) == 124, "configuration record is 124 bytes");
static_assert(offsetof(ST_OrmelConfigInfo, enroll_tips_en) == 16);
static_assert(offsetof(ST_OrmelConfigInfo, enroll_area_thr) == 38);
static_assert(offsetof(ST_OrmelConfigInfo, enroll_valid_area_scale) == 40);
static_assert(offsetof(ST_OrmelConfigInfo, verify_area_thr) == 46);
static_assert(offsetof(ST_OrmelConfigInfo, verify_valid_area_scale) == 48);
static_assert(offsetof(ST_OrmelConfigInfo, wet_thr) == 64);
static_assert(offsetof(ST_OrmelConfigInfo, image_bit) == 72);
static_assert(offsetof(ST_OrmelConfigInfo, fake_finger_method) == 80);
static_assert(offsetof(ST_OrmelConfigInfo, cover_area_ratio) == 92);
static_assert(offsetof(ST_OrmelConfigInfo, far_level) == 98);
static_assert(offsetof(ST_OrmelConfigInfo, print_func_time) == 122);

extern ST_OrmelConfigInfo* g_ormelConfigInfo;

// Releases any record, allocates a new one with every default, clears
// gOfflineMode; the record, or null after the level-5 line
// "ormel_CreateOrmelConfigInfoInstance FAIL!".
ST_OrmelConfigInfo* ormel_CreateOrmelConfigInfoInstance(void);
// Releases the record if there is one and clears the pointer.
void ormel_DestroyOrmelConfigInfoInstance(void);
// Logs the configuration (level 3) as the calls that reach it, then the
// version block. Nothing without the record and the SPI instance.
void ormel_ShowSensorConfig(void);

// Version texts; each writes its text with the terminator (a null buffer is
// ignored). The API version is "v1.5.69" (8 bytes); the core, non-finger,
// fake-finger and classifier versions are empty.
void ormel_GetAlgoApiVersion(char* buf);
void ormel_GetClassifyVersion(char* buf);
void ormel_GetAlgoCoreVersion(char* buf);
void ormel_GetNoneFingerVersion(char* buf);
void ormel_GetFakeFingerVersion(char* buf);
void ormel_GetClassifierVersion(char* buf);

// Constant and no-op entries of the configuration interface; nothing in the
// library calls them. The first returns the feature count every sensor size
// configures (160), the next three return 0, the last eight do nothing.
uint8_t ormel_GetDefaultFeatureNum(void);
uint8_t ormel_GetReservedValue1(void);
uint8_t ormel_GetReservedValue2(void);
uint8_t ormel_GetReservedValue3(void);
void ormel_ReservedNoOp1(void);
void ormel_ReservedNoOp2(void);
void ormel_ReservedNoOp3(void);
void ormel_ReservedNoOp4(void);
void ormel_ReservedNoOp5(void);
void ormel_ReservedNoOp6(void);
void ormel_ReservedNoOp7(void);
void ormel_ReservedNoOp8(void);

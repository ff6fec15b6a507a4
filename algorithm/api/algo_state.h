// The global state of the algorithm library: the parameter block algo_param,
// the host's buffers and stores, the derived sizes and the records that
// ormel_algo_init creates, shared by every unit of the library.
//
// One instance per process, no locking. ormel_algo_init fills algo_param from
// its defaults, the init record and the sensor profile, then creates the
// records. Always: the record pointers below are either null or point at
// records of the current arena (init clears them when it restarts the arena);
// g_algo_ready is true only between a successful init and the next init;
// g_enroll_fingers[i] is finger_store + i x finger_slot_size or null.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"
#include "algorithm/core/tensor.h"

struct template_output_t;
struct as_weights_t;

struct algo_param_t {
    uint32_t similar_reject_run;    // consecutive rejections of too similar samples
    uint32_t identify_fail_run;     // consecutive failed identifications
    uint32_t matches_since_update;  // identifications since update last added a sub-template
    uint32_t similar_reject_count;  // rejections of too similar samples, current finger
    uint32_t min_pairs_base;        // profile
    uint32_t min_pairs_strict;      // profile
    uint32_t fail_run_limit;        // profile
    uint32_t update_min_matches;    // profile
    uint32_t similar_reject_limit;  // profile
    uint32_t width;
    uint32_t height;
    uint8_t quality_gate;
    uint8_t min_quality;     // quality threshold of the gate
    int16_t min_valid_area;  // valid-area threshold of the gate (percent)
    uint8_t enroll_samples;
    uint8_t max_subtemplates;
    uint8_t similar_check;
    uint8_t duplicate_check;
    uint8_t update_enabled;
    uint16_t strong_pairs;  // a match with at least this many pairs is strong
    uint16_t min_pairs;     // current minimum pair count of a match
    float relation_strong;
    float logistic_threshold;
    uint16_t update_hit_limit;
    uint8_t adaptive_pairs;  // not reset by init defaults
    uint32_t feat_candidate_limit;
    uint32_t feat_max_num;
    int32_t binary_size;          // (height x width + 7) >> 3
    uint16_t desc_words;          // descriptor length in 32-bit words
    uint8_t desc_min_similarity;  // not reset by init defaults
    uint16_t feat_record_size;    // bytes of one keypoint record
    uint8_t ori_radius;
    float feat_scale;
    uint32_t extrema_border;         // not reset by init defaults
    const uint8_t* desc_pair_table;  // pairs of pattern points, two bytes each; not reset
};

extern algo_param_t algo_param;

// Host buffers as last given to ormel_algo_set_buffers.
extern void* raw_buf;
extern void* isp_buf;
extern void* algo_buf;
// Copies of the init record.
extern uint32_t arena_size;
extern void* finger_store;
extern void* template_store;
extern uint32_t store_align;
extern uint8_t reserved_option;
// Computed at init.
extern uint16_t finger_slot_size;
extern uint16_t template_slot_size;
extern uint32_t feature_size;  // feat_record_size x feat_max_num

// Records of the library (see algo_records.h for their layouts).
struct verify_info_t;
struct template_update_info_t;
struct match_priority_t;
struct duplicate_info_t;
struct update_slot_t;
struct last_update_t;

extern verify_info_t* g_verify_info;  // process heap, 1604 bytes
extern template_update_info_t* g_template_update_info;
extern uint8_t* cluster_buf;    // one sample: image rounded up to 4 bytes, then keypoints
extern uint8_t* cluster_feats;  // the keypoint part of cluster_buf
extern finger_t* g_curr_enroll_finger;
extern finger_t* g_enroll_fingers[FINGER_SLOTS];
extern template_output_t* g_template_output_data;
extern match_priority_t* g_match_priority;
extern duplicate_info_t* g_duplicate_info;

// Operation in progress: 0 none, 1 enrol, 2 identify, 3 update.
enum { ALGO_OP_NONE = 0, ALGO_OP_ENROLL = 1, ALGO_OP_IDENTIFY = 2, ALGO_OP_UPDATE = 3 };
extern uint8_t g_algo_op;
extern bool g_algo_ready;

extern char debug_image_name[SUBTPL_NAME_SIZE];
extern char debug_template_name[SUBTPL_NAME_SIZE];
extern char cur_image_name[SUBTPL_NAME_SIZE];
// Name of sub-template s of finger f: subtpl_names[f x 16 + s].
extern char subtpl_names[FINGER_SLOTS * FINGER_MAX_SUBTPL][SUBTPL_NAME_SIZE];

// Process-wide, kept across re-initialisation.
extern uint8_t similar_check_armed;
extern uint8_t last_quality;
extern uint8_t last_valid_area;
extern int32_t reserved_flag;  // ormel_algo_set_flag

// The current profile's anti-spoofing input transform and weight loader;
// null until a profile was applied.
typedef void (*as_transform_fn)(tensor_t* t);
typedef as_weights_t* (*as_load_weights_fn)(as_weights_t* w);
extern as_transform_fn as_transform;
extern as_load_weights_fn as_load_weights;

// (binary_size + 3) & ~3: the image part of a sample's data or a slot.
uint32_t binary_size_padded();

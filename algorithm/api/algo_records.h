// Layouts of the records that ormel_algo_init creates for the flows: the
// debug record (process heap), the verified sample of a template update, the
// match priority, the duplicate list, and the probation entries of template
// update. The flows own their contents; init creates them zeroed (the match
// priority with its magic) and this header fixes their sizes.
//
// None of these is kept by the host, so the pointers of update_slot_t and
// last_update_t may be addresses (into the arena's finger under enrolment).
#pragma once

#include <cstddef>
#include <cstdint>

#include "algorithm/api/subtpl_record.h"

// The debug record of the last identification (and the finger type of the
// last anti-spoofing call, the sub-template replaced by the last update).
struct verify_info_t {
    uint8_t match_sub;  // matched sub-template, 255 none
    uint8_t match_fid;  // matched finger, 255 none
    uint8_t match_num;  // pair count of the match
    int8_t result;      // 0 match, -2 none
    int8_t dx;
    int8_t dy;
    float angle;  // degrees
    uint8_t quality_score;
    uint8_t valid_area;
    uint16_t area;
    float H[10];
    char update_sub_template[SUBTPL_NAME_SIZE];
    char matched_template[SUBTPL_NAME_SIZE];  // the "template" field and column (a keyword in C++)
    char finger_type[SUBTPL_NAME_SIZE];       // "real" or "fake"
    float ssim;
    float logis;
    uint8_t reserved[4];  // the record is 1604 bytes; the fields end at 1600
};
static_assert(sizeof(verify_info_t) == 1604);
static_assert(offsetof(verify_info_t, angle) == 8);
static_assert(offsetof(verify_info_t, H) == 16);
static_assert(offsetof(verify_info_t, update_sub_template) == 56);

struct template_update_info_t {
    jigsaw_t update_verify_template;
    uint8_t finger_id;
    uint8_t subtpl_index;
    uint8_t reserved[2];
};
static_assert(sizeof(template_update_info_t) == 152);

struct match_priority_t {
    uint8_t magic[4];                       // "OGLA"
    uint8_t hist_pos;                       // 0..49
    uint8_t subtpl_hist[FINGER_SLOTS][20];  // 255 = empty
    uint8_t finger_hist[50];                // 255 = empty
    uint8_t subtpl_hist_pos[FINGER_SLOTS];  // 0..19
};
static_assert(sizeof(match_priority_t) == 265);
static_assert(offsetof(match_priority_t, finger_hist) == 205);

struct duplicate_info_t {
    uint8_t finger_id;
    uint8_t entries[160][2];  // {finger id, sub-template index}
    uint8_t reserved[3];
    uint32_t count;
    uint32_t next;
};
static_assert(sizeof(duplicate_info_t) == 332);
static_assert(offsetof(duplicate_info_t, count) == 324);

// A probation entry of template update: subtpl null = free.
struct update_slot_t {
    jigsaw_t* subtpl;
    uint8_t finger_id;
    uint8_t subtpl_index;
    uint8_t hits;
};
struct last_update_t {
    jigsaw_t* subtpl;  // null = none
    uint8_t finger_id;
    uint8_t subtpl_index;
};
enum { UPDATE_SLOTS_PER_FINGER = 4 };
extern update_slot_t update_slots[FINGER_SLOTS][UPDATE_SLOTS_PER_FINGER];
extern last_update_t last_update;

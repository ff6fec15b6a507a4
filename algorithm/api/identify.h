// Identification and match priority: ormel_algo_identify builds a sample
// template from isp_buf and searches the enrolled fingers of the finger store
// in match-priority order (fingers identified often first, and within a finger
// its most often matched sub-templates), after a first try of the sub-template
// the last template update added. A match prepares the template update
// (g_template_update_info, the matched finger copied into
// g_curr_enroll_finger) and fills the debug record.
//
// Always: only fingers whose slot carries "OGLA" are tried, and only their
// stored sub-templates (index below the slot's count); history positions stay
// within 0..49 and 0..19; every scratch buffer is released on every path.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"

enum { PRIORITY_FINGER_HIST = 50, PRIORITY_SUBTPL_HIST = 20 };

// 0 match, -2 none, -1 a null argument or no memory. Both outputs are written
// (255 and 0 without a match).
int32_t verify_by_template(jigsaw_t* sample_tpl, uint8_t* fid, uint8_t* update_flag);
// Finger order (10 ids) and, per finger, the order of its sub-templates
// (max_subtemplates indices, the rest of the 16 bytes 255): 0, or -1 for a
// null output. Purges history entries of fingers that are not enrolled.
int32_t calc_match_priority(uint8_t* pp_finger_priority, uint8_t (*pp_subtpl_priority)[FINGER_MAX_SUBTPL]);
// Records one match of (finger, sub-template) in the histories.
void priority_record_match(uint8_t finger_id, uint8_t subtpl_index);
// Removes every history entry of a finger, or of one of its sub-templates.
void priority_remove_finger(uint8_t finger_id);
void priority_remove_subtpl(uint8_t finger_id, uint8_t subtpl_index);
// The verified sample and (finger, sub-template) for the next template update.
void fill_update_info(const jigsaw_t* sample, uint8_t finger_id, uint8_t subtpl_index);
// True when an in-use probation entry of finger f holds index s with at least
// min_hits hits.
bool probation_holds(uint8_t finger_id, uint8_t subtpl_index, uint32_t min_hits);

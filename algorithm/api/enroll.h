// Enrolment: a finger is enrolled from enroll_samples images, one per call of
// ormel_algo_enroll, into g_curr_enroll_finger. Each accepted sample is
// related to the stored sub-templates (overlap, transform, match strength),
// may be rejected as too similar to them, and the whole finger may be rejected
// as a duplicate of an enrolled one; then it is stored (store_sample_subtpl)
// and the host copies the data into its stores.
//
// Always: samples arrive in order, index 0 first and each further index equal
// to the finger's count, all for the finger begun at index 0 with no
// identification or update in between (anything else is refused with -2
// before the record changes); a refused or rejected sample changes nothing
// of the record but the reset of index 0; the sample and scratch are released
// on every path and g_algo_op is 0 on return.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"

// Checks and relation of one sample: 0, -1 null sample, -2 refused.
int32_t enroll_save_template(jigsaw_t* sample_tpl, uint8_t finger_id, uint8_t index, uint8_t* out);
// Relation of a sample to the stored sub-templates of the finger under
// enrolment or update (flags, transforms, relation bytes, placement): 0 / -1.
int32_t build_sample_subtpl_relation(uint8_t finger_id, jigsaw_t* sample);
// 0 accept, -1 too similar.
int32_t enroll_similar_check(const jigsaw_t* sample, int32_t max_related, int32_t max_relation_sum,
                             int32_t max_run);
// Fills g_duplicate_info with the enrolled sub-templates in match-priority
// order, round by round.
void build_duplicate_list(uint8_t finger_id);
// Checks an even share of the unchecked duplicate entries: 0 a duplicate of
// *out found, -2 none.
int32_t check_duplicate_finger(jigsaw_t* candidate, uint8_t index, uint8_t* out);
// Identification and update replace the finger under enrolment: the next
// sample must start again at index 0.
void enroll_forget_begun();

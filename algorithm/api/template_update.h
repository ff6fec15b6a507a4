// Template update and finger removal: after a successful identification the
// verified sample joins the matched finger, as an additional sub-template
// while the finger has room, or in place of its most redundant sub-template.
// A sub-template that joined with only weak relations is held on probation
// (update_slots: left out of ordinary searches) until a later strongly related
// sample confirms it. ormel_algo_remove_template forgets a finger in the match
// priority and the update state.
//
// Always: probation entries and last_update keep (finger, index), never an
// address; the verified sample is cleared on every path of an update, so a
// second update without a new identification gives -1; refusals leave the
// finger record unchanged; g_algo_op is 0 on return.
#pragma once

#include <cstdint>

#include "algorithm/api/subtpl_record.h"

int32_t template_update(uint8_t* finger_id);
// Replaces sub-template index of the finger under update by the sample: 0 / -1.
int32_t template_replace(uint8_t finger_id, uint8_t index, jigsaw_t* sample, const uint8_t* match_flags);
// 0 when the sample matches the sub-template on probation, else -2.
int32_t recheck_probation(const jigsaw_t* probation, jigsaw_t* sample);
// Forgets a finger in the match priority, last_update and its probation
// entries: 0, or -1 for an id above 9 or before init.
int32_t remove_finger(uint8_t finger_id);

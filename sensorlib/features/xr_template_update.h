// Template update and the automatic match level. XrTemplateUpdate learns the
// sample kept by the last identification (gOrmelTempupdateInfor) into its
// finger: it relates the sample to every slot, adds it while the finger has
// room and otherwise replaces the slot that contributes least.
// XrTemplateBuffRefresh and XrTemplateUpdateEnhance keep 16 recent samples
// (gOrmelTemplateBuff) so that samples that failed to match are learned once
// an identified sample links them to a finger. XrUpdateAutoMatchLevel
// tightens the verify and update far levels after a run of low-score
// failures and relaxes them after successes.
//
// Callers: the identify flow (after each identification, and from
// ormel_UpdateTemplate), the offline FAR evaluation (XrRestoreVerifyFarLevel).
//
// Names: the verify far level is g_sensor_infor.far_level, the update far
// level L g_sensor_infor.update_far_level, the update threshold T(L)
// gUpdateFarLevelScoreThr[L], the maximum sub-template count M
// g_sensor_infor.alg_max_tpl_count (taken as at most 96, the slots of a
// finger), the algorithm mode g_sensor_infor.algo_mode, the adjust-match
// switch g_sensor_infor.adjust_match_en, the buffer switch
// g_sensor_infor.template_buff_en.
//
// Buffer counters of the match debug record (gOrmelMachInfo) written by
// XrTemplateUpdateEnhance:
//   buffEnMatchCnt   the number of marked buffer slots (states 2 and 3)
//   buffEnUpdateCnt  the number of updates done from the buffer
//   buffUpdateIndex  the finger slots written, in order (255 = none)
//   buffEnTotalCnt   the running count of occupied buffer slots (8 bits, wraps)
//
// What always holds:
// - XrTemplateUpdate empties the kept sample on every exit (its feature
//   array freed, finger, slot, decision and area cleared), so a refused
//   update is never retried; its map and transforms are freed on every exit.
// - A finger id outside 0..4 or a missing finger record is refused (-1) and
//   never indexes gEnrolledTemplate; slots at or above the count are never
//   read as sub-templates.
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

// 0 updated; -1 refused or failed (also a null fingerOut); -2 no update
// needed or possible. *fingerOut receives the finger when the sample matched it.
int32_t XrTemplateUpdate(uint32_t update, uint32_t* fingerOut);
// Copies the kept sample into slot v of finger f with the new match flags
// (25 bytes), relinks the later slots and recomputes their extend areas.
// 0; -1 no sample, no flags, a bad finger or slot, or a failed copy.
int32_t XrTemplateReplace(int16_t f, uint16_t v, const uint8_t* newFlags);
// Recomputes extendArea of slots start .. count - 1 that have a reference
// other than themselves. 0; -1 no memory or a bad finger.
int32_t XrRecalcExtendArea(int16_t f, uint16_t start);

// The recent-sample buffer (nothing when the buffer switch is 0).
void XrTemplateBuffRefresh(const ST_OrmelTemplate* T, uint8_t failed, uint8_t fingerId);
int32_t XrTemplateUpdateEnhance(void);

// Automatic match level (nothing unless the adjust-match switch is 1).
void XrUpdateAutoMatchLevel(uint16_t result, uint16_t score);
void XrRestoreVerifyFarLevel(void);
// The score above which a failure resets the levels: 10 in algorithm mode 4
// on sensor model 10, else 6.
uint16_t XrAutoMatchScoreLimit(void);

uint16_t XrGetSubTemplateNum(uint8_t fingerId);  // 0 for an id of 5 or more or a missing record
void XrSetUpdateTemplateThreshold(uint16_t v);
void XrSetUpdateTemplateAreaThreshold(uint16_t v);
void XrSetImprovedFrrEn(void);
void XrSetImprovedLevel(uint8_t v);
void XrSetTemplateBuffEn(uint8_t v);
// The unit's entry point without callers; 0.
int32_t XrTemplateUpdateReserved(void);

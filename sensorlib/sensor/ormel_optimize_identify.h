// Identify optimisation levels: seven rules (levels 0 to 6) that may still
// accept a failed identification when the recent history of match scores
// speaks for the finger, the setting that chooses one, and the histories
// they keep.
//
// Callers: press identification applies the chosen level to every result at
// its end (through ormel_OptimizeIdentifyLevelDispatch or the same choice);
// the configuration's per-model setup writes the setting (0, 5, 70: no level
// runs); resource creation and the enrolment and deletion flows clear a
// finger's history with ormel_ClearFingerHistory.
//
// What always holds: histories are newest first and live for the life of the
// library; a level records into its own history on every identification it
// sees, accepted or not. Per-finger state is indexed only by finger ids 0..4:
// a finger id of 5 or more (outside the matcher's contract except 255 with a
// score of 0) is never accepted and records like "no finger".
#pragma once

#include <cstdint>

#include "sensorlib/imagecore/xr_state.h"

inline constexpr uint32_t kXrScoreHistoryLen = 5;
inline constexpr int32_t kXrMaxSuccessMatchTimes = 30;

extern uint8_t g_optimizeIdentifyLevel;    // 0 none; 1..7 select level 0..6 (0)
extern uint8_t g_optimizeIdentifyCount;    // average-score threshold of levels 2 and 3 (5)
extern uint8_t g_optimizeIdentifyQuality;  // quality threshold (70)

extern uint32_t g_fingerScoreHistory[5][kXrScoreHistoryLen];  // levels 0 and 3
extern uint32_t g_scoreHistory[kXrScoreHistoryLen];           // levels 1 and 2
extern int32_t successMachTimes[5];                           // level 6, 0..30

// Stores the three settings in this order (no range check; a level above 7
// acts as 0).
void ormel_SetOptimizeIdentifyLevel(uint8_t level, uint8_t count, uint8_t quality);

// For a finger id 0..4: its row of g_fingerScoreHistory, its successMachTimes
// and the entry of g_scoreHistory at the position of the id become 0. Larger
// ids change nothing.
void ormel_ClearFingerHistory(uint32_t fingerId);

// Each level: score of the last verification, the matcher's finger id (255
// with score 0 when nothing scored), the last capture's quality record (only
// its quality byte is read; level 6 reads none). 0 accepted (the finger id
// written to *fingerIdOut as a byte), -1 not accepted. A null info counts as
// quality 100 (the best), so a quality-bound level does not accept.
int32_t ormel_OptimizeIdentifyLevel0(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut);
int32_t ormel_OptimizeIdentifyLevel1(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut);
int32_t ormel_OptimizeIdentifyLevel2(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut);
int32_t ormel_OptimizeIdentifyLevel3(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut);
int32_t ormel_OptimizeIdentifyLevel4(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut);
int32_t ormel_OptimizeIdentifyLevel5(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut);
int32_t ormel_OptimizeIdentifyLevel6(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut);
// Setting 1..7 runs level setting - 1 and returns its result; any other -1.
int32_t ormel_OptimizeIdentifyLevelDispatch(uint32_t score, uint32_t fingerId,
                                            const ST_FpSensorImageInfo* info, uint8_t* fingerIdOut);

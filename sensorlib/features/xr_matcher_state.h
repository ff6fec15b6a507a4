// Matcher state and lifecycle: the buffers the matcher keeps between calls
// (the sample kept for the next template update, the five finger records, the
// match-priority table, the recent-verify buffer, a scratch buffer), their
// creation by XrInitAlgorithm and release by XrReleaseAlgorithm, the far-level
// state of the automatic match level, and the results of the last match.
//
// Callers: the configuration interface's algorithm init and resource destroy
// (XrInitAlgorithm / XrReleaseAlgorithm) and far-level setters
// (XrFarLevelUpper, XrClampFarLevel); matching, verification, update and the
// flows read and write the state.
//
// What always holds:
// - Before XrInitAlgorithm and after XrReleaseAlgorithm every buffer pointer
//   here (and gEnrolledTemplate) is null; after a successful XrInitAlgorithm all
//   exist. XrInitAlgorithm starts by releasing, so it may be called again; a
//   failed init leaves everything released.
// - Far levels index the 29-entry tables gFarLevelScoreThr /
//   gUpdateFarLevelScoreThr (xr_state.h) only after clamping to 0..28.
// - The verify and update far levels themselves are g_sensor_infor.far_level
//   and g_sensor_infor.update_far_level; the automatic-match-level record is
//   gAutoMatchLevel (both in xr_state.h).
#pragma once

#include <cstdint>

#include "sensorlib/features/xr_template.h"

inline constexpr uint8_t kXrMaxFarLevel = 28;
inline constexpr uint32_t kXrRecentFingers = 50;
inline constexpr uint32_t kXrRecentTemplates = 20;
inline constexpr uint32_t kXrTemplateBuffSlots = 16;
inline constexpr uint32_t kXrMatchWorkBufSize = 6256;
inline constexpr uint32_t kXrPriorityEmpty = 0xFFFFFFFFu;  // an empty ring entry

// The sample kept for the next template update.
struct ST_OrmelTempupdateInfor {
    ST_OrmelTemplate updateVerifyTemplate;  // copy of the last identified sample
    int16_t updateFingerId;                 // 255 = none
    int16_t updateTemplateId;
    uint16_t updateDecision;  // 0 = no update for this sample
    uint16_t imageArea;       // area percent of the sample
};

// Order in which fingers and sub-templates are tried. A recentFingerId entry
// of 5 or more, and a recentTemplateId entry of 96 or more, is empty.
struct ST_OrmelMatchPriority {
    uint32_t recentFingerId[kXrRecentFingers];
    uint32_t recentTemplateId[kXrFingerCount][kXrRecentTemplates];
    uint32_t recentTemplatePos[kXrFingerCount];  // next write position 0..19
    uint32_t recentFingerPos;                    // next write position 0..49
};

// Recent-verify buffer of the template update.
struct ST_OrmelTemplateBuff {
    ST_OrmelTemplate bufTemplate[kXrTemplateBuffSlots];
    uint8_t bufState[kXrTemplateBuffSlots];     // 0 empty, 1 stored, 2 matched, 3 linked through its group
    uint8_t bufFingerId[kXrTemplateBuffSlots];  // finger of states 2 and 3; 255 otherwise
    uint8_t bufOrder[kXrTemplateBuffSlots];     // leader of the slot's group (own index for a leader)
    uint8_t bufFlag[kXrTemplateBuffSlots];      // 1: a leader with members
    uint8_t bufCnt;                             // next slot to overwrite, 0..15
    uint8_t workState;                          // 0 start, 1 workTemplate matched, 255 not copied
    uint8_t updateFailFlg;                      // 1: the last update ended with -2
    uint8_t workFingerId;                       // finger of workTemplate; 255 = none
    ST_OrmelTemplate workTemplate;
};

extern ST_OrmelTempupdateInfor* gOrmelTempupdateInfor;
extern ST_OrmelMatchPriority* gOrmelMatchPriority;
extern uint32_t gOrmelPriorityInited;  // 1 once matching has reset the priority table after start (0)
extern ST_OrmelTemplateBuff* gOrmelTemplateBuff;
extern uint8_t* gMatchWorkBuf;  // kXrMatchWorkBufSize zeroed bytes of verification scratch

// Results of the last match and template build.
extern uint32_t gVerifyScores;      // best score of the last match (0)
extern uint32_t gVerifyFingerId;    // its finger (255 = none)
extern uint32_t gVerifyTemplateId;  // its sub-template (255)
extern H_matrix gVerifyHMatrix;     // its transform (zero)
extern uint32_t gVerifyMatchScore;  // match score of the last match's debug record (0)
extern uint32_t gUpdateTemplateId;  // sub-template written by the last update (255)
extern uint32_t gFeatureMaxNum;     // feature counts of the last template built (0)
extern uint32_t gFeatureMinNum;

// Far levels: a level clamped to 0..28.
inline uint8_t XrClampFarLevel(uint8_t level) { return level > kXrMaxFarLevel ? kXrMaxFarLevel : level; }
// The upper far level of a base level on a 29-entry table: the first level at
// or above the base whose entry is at least the base's entry + 5; 28 when no
// level qualifies. A base above 28 is taken as 28. The far-level setters and
// XrInitAlgorithm use it with gFarLevelScoreThr (verify) and
// gUpdateFarLevelScoreThr (update).
uint8_t XrFarLevelUpper(const uint8_t* table, uint8_t level);
// The far-level fields of gAutoMatchLevel as algorithm init sets them from the
// current verify and update far levels (thresholds 6 and 6, counters 0,
// recall flag 1).
void XrResetAutoMatchLevel(void);

// Creates every matcher buffer and sets the far-level state. 0; -1 on any
// failure (logged, everything released). The predictor models are the
// configuration's (ormel_InitFpAlg sets them up after this).
int32_t XrInitAlgorithm(void);
// Releases the predictor models (all of them, whatever the settings now) and
// frees every matcher buffer that exists; always 0. Far levels,
// gAutoMatchLevel and the result globals stay.
int32_t XrReleaseAlgorithm(void);
// Creates gOrmelTemplateBuff (17 initialised sub-templates). 0; -2 no memory
// (the record, if made, stays for XrReleaseTemplateBuff).
int32_t XrInitTempalteBuf(void);
// Frees gOrmelTemplateBuff; nothing when it does not exist.
void XrReleaseTemplateBuff(void);

// Last results.
uint32_t XrGetVerifyScore(void);  // gVerifyMatchScore in algorithm mode 4 on model 10, else gVerifyScores
void XrClearVerifyScore(void);
int32_t XrGetVerifyHMatrix(float* out);  // -1 for null, else copies 10 values, 0
void XrClearVerifyHMatrix(void);
uint32_t XrGetVerifyFingerId(void);
void XrClearVerifyFingerId(void);  // sets 0 (not 255)
uint32_t XrGetVerifyTemplateId(void);
void XrClearVerifyTemplateId(void);  // sets 255
uint32_t XrGetUpdateTemplateId(void);
void XrClearUpdateTemplateId(void);                        // sets 255
void XrGetFeatureNum(uint32_t* maxNum, uint32_t* minNum);  // both required
void XrClearFeatureNum(void);
// The verify far level and its score threshold (both required).
void XrGetVerifyFarLevel(uint8_t* level, uint8_t* thr);

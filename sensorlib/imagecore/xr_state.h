// Shared state of the sensor library: the process-wide globals that several of
// its subsystems read and write (configuration setters write them; assessment,
// predictors, matcher and flows read them). Each value has exactly one name
// here; other names used for the same value are listed in
// docs/ARCHITECTURE.md ("Sensor image core: calling notes"). Values below are
// those at load. The library is used from one thread at a time, so the globals
// carry no locks.
#pragma once

#include <cstdint>

// Chip identity.
extern uint16_t g_chipId;            // id last given to chip selection, whatever its value (0)
extern uint16_t g_sensorModelIndex;  // the same id, stored only when it is 0..12 (2)
extern uint16_t g_moduleType;        // module sub-type (0)

// Rate (winning output) of the last predictor run; reset to 0 by algorithm init.
extern float g_lastPredictRate;

// Feature-detector switches.
extern uint8_t g_validBitRef;   // 1: the detector takes a valid-pixel flag (0)
extern uint8_t g_badPixBitRef;  // bad-pixel reference mode (0)

// Images a slide enrolment takes (0).
extern uint8_t g_slideEnrollGetImageCnt;

// The matcher's settings: copies of configuration values that the setters
// write beside the configuration record.
struct ST_SensorInfor {
    int32_t sensor_cols;                  // configured image width (96)
    int32_t sensor_rows;                  // configured image height (96)
    uint32_t enroll_max_tpl_count;        // sub-templates a finger may get by enrolment (16)
    uint32_t alg_max_tpl_count;           // sub-templates up to which update adds samples (48)
    uint8_t far_level;                    // current verify far level 0..28 (15)
    uint8_t algo_mode;                    // 0..4; other values stored as 1 (1)
    uint8_t improved_frr_en;              // (0)
    uint8_t improved_level;               // (0)
    uint8_t update_outside_en;            // (0)
    uint8_t update_far_level;             // current update far level 0..28 (16)
    uint16_t update_threshold;            // (0)
    uint16_t update_area_threshold;       // (16)
    uint8_t template_buff_en;             // recent-sample buffer switch (0)
    uint8_t spa_en;                       // spatial filter of template building (1)
    uint8_t foreign_body_attack;          // 0 or 1 (0)
    uint8_t small_square_sensor;          // 1 for 56x56, 52x52, 50x50 (0)
    uint16_t max_feature_num;             // requested maximum feature count (160)
    uint8_t bad_pix_bit_ref;              // (0)
    uint8_t multi_area_match_en;          // (0)
    uint8_t bin_image_enhance;            // (0)
    uint8_t non_finger_detect;            // non-finger detection version 0 or 1 (0)
    uint8_t fake_finger_method;           // 0..2 (0)
    uint8_t image_stretch_en;             // (0)
    uint8_t classifier_on;                // (0)
    uint8_t negative_template_buff_en;    // (0)
    uint8_t mul_template_cross_check_en;  // (0)
    uint8_t adjust_match_en;              // automatic match level switch (1)
};
extern ST_SensorInfor g_sensor_infor;

// Far-level state of the automatic match level (all zero at load; filled by
// the far-level setters and by algorithm init).
struct ST_AutoMatchLevel {
    uint8_t continueFailMatchThr;
    uint8_t continueSucessMatchThr;
    uint8_t continueFailMatchNum;
    uint8_t continueSucessMatchNum;
    uint8_t continueSucessUpdateNum;
    uint8_t verifyFarLevelLow;
    uint8_t verifyFarLevelHigh;  // next verify far level
    uint8_t verifyFarLevelBase;
    uint8_t updateFarLevelBase;
    uint8_t updateFarLevelHigh;  // next update far level
    uint8_t recallEn;            // far-level-set flag
};
extern ST_AutoMatchLevel gAutoMatchLevel;

// Least verification score that counts as a match, by far level 0..28.
inline constexpr int kXrFarLevelCount = 29;
extern const uint8_t gFarLevelScoreThr[kXrFarLevelCount];
extern const uint8_t gUpdateFarLevelScoreThr[kXrFarLevelCount];

// Quality record of one image (assessment writes it, the matcher copies it into
// a template, the flows read it): four bytes 0..100, 0xFF in all four meaning
// no value yet.
struct ST_FpSensorImageInfo {
    uint8_t quality;
    uint8_t area;
    uint8_t cond;
    uint8_t contrast;
};

// Flow state that the matcher reads (the flows set it).
struct ST_OrmelTemplate;
extern uint32_t g_flowMode;           // 0 none, 1 enrolment, 2 first identify capture, 5 second, 4 later (0)
extern uint8_t g_improveFeatureFlag;  // 1 while the improve-feature rule rebuilds a template (0)
extern ST_OrmelTemplate* g_lastEnrollTemplate;  // template of the last enrolment attempt (null)

// Flow state that resource creation and destruction reset (the enrolment,
// identification and offline-evaluation flows own and use it).
extern uint8_t gOfflineMode;       // 1 once an offline evaluation handed in a template (0)
extern int32_t g_lastIdentifyRet;  // result waiting for the automatic match level, -2 none (-2)
extern int32_t g_lastMatchRet;     // result of the last flow for the match debug text (-2)

inline constexpr uint32_t kXrEnrollStoreSlots = 96;
inline constexpr uint32_t kXrEnrollStoreSlotBytes = 9216;  // 96 x 96 pixels
// Images of one finger kept for the pair fake-finger check (finger ids 0..4).
struct ST_EnrollImageStore {
    uint32_t count;
    uint8_t image[kXrEnrollStoreSlots][kXrEnrollStoreSlotBytes];
};
extern ST_EnrollImageStore g_enrollImageStore[5];

// Debug record of the last enrolment; every byte 0xFF when nothing was recorded.
struct ST_EnrollDebugInfo {
    ST_FpSensorImageInfo imageInfo;
    int32_t enrollRet;
    int32_t forceEnrollRet;
    uint8_t fingerId;
    uint8_t enrollIndex;
    uint8_t subTplsNum;
    uint8_t maxNum;
    uint8_t minNum;
    uint8_t failed;
};
extern ST_EnrollDebugInfo gEnrollDebugInfo;

// Image-info buffer of the flows: imageInfoBufCapacity x 16 + 5 zeroed bytes,
// made by algorithm init (capacity = the slide image count raised to the
// rescan count) and released by resource destroy; null and 0 otherwise.
extern uint8_t* imageInfoBuf;
extern uint8_t imageInfoBufCapacity;

// Enrolment index of the offline evaluation on finger 0; the template
// validity, reset and delete entries of the flows set it to 0 (0).
extern uint32_t gFrrFarEnrollIndex;

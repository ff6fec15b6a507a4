// Identify optimisation levels (see ormel_optimize_identify.h).
//
// Levels 0 to 3 decide from the history as it stood before this
// identification and then record the score; levels 4 and 5 choose one of
// them by the capture's quality; level 6 compares with the far level's
// threshold and counts successes. History entries are u32 and count as
// positive when they are above 0 read as signed.
#include "sensorlib/sensor/ormel_optimize_identify.h"

#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/imagecore/xr_log.h"

// One above the level it selects: 1 runs level 0 and 7 runs level 6. The initial 0 accepts
// nothing.
uint8_t g_optimizeIdentifyLevel = 0;
// Lowest history average with which levels 2 and 3 accept.
uint8_t g_optimizeIdentifyCount = 5;
// Exclusive upper bound for the capture quality in levels 0 to 3, and the point at which levels 4
// and 5 change from one method to the other.
uint8_t g_optimizeIdentifyQuality = 70;

// One row per finger, newest score at index 0. Levels 0 and 3 use these rows.
uint32_t g_fingerScoreHistory[5][kXrScoreHistoryLen] = {};
// Scores of all fingers in one sequence, newest first, for levels 1 and 2.
uint32_t g_scoreHistory[kXrScoreHistoryLen] = {};
int32_t successMachTimes[5] = {};

namespace {

constexpr uint32_t kFingers = 5;
constexpr uint32_t kMinScore = 4;     // levels 0 to 3 never accept a weaker score
constexpr uint32_t kMinPositive = 3;  // of the five entries, levels 0 and 1

bool IsFinger(uint32_t f) { return f < kFingers; }

// A capture without info counts as quality 100, which fails the quality test of levels 0 to 3 for
// any threshold up to 100.
uint8_t QualityOf(const ST_FpSensorImageInfo* info) { return info != nullptr ? info->quality : 100; }

uint32_t Positives(const uint32_t* row) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < kXrScoreHistoryLen; ++i) n += static_cast<int32_t>(row[i]) > 0 ? 1u : 0u;
    return n;
}

// Summed in 64 bits so that large entries cannot overflow. The division drops the remainder: 5, 5,
// 5, 5, 4 sum to 24 and average 4, which misses a count of 5.
uint64_t AverageOf(const uint32_t* row) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kXrScoreHistoryLen; ++i) sum += row[i];
    return sum / kXrScoreHistoryLen;
}

// Shifts the row by one and drops the oldest score; memmove because source and target overlap.
// Entry 0 keeps its old value until the caller overwrites it.
void Age(uint32_t* row) { std::memmove(row + 1, row, (kXrScoreHistoryLen - 1) * sizeof *row); }

void RecordGlobal(uint32_t s) {
    Age(g_scoreHistory);
    g_scoreHistory[0] = s;
}

// Adds one identification to the per-finger rows. A finger with a positive score changes its own
// row only; the other two cases reach into all rows.
void RecordFinger(uint32_t s, uint32_t f) {
    if (!IsFinger(f)) {
        // No finger: every row ages and gets a 0 as its newest entry.
        for (auto& row : g_fingerScoreHistory) {
            Age(row);
            row[0] = 0;
        }
        return;
    }
    Age(g_fingerScoreHistory[f]);
    if (s != 0) {
        g_fingerScoreHistory[f][0] = s;
    } else {
        // A score of 0 replaces the newest entry of every row, but only this finger's row has
        // aged. Its row 7 6 5 4 3 becomes 0 7 6 5 4, while another row 9 8 7 6 5 becomes 0 8 7 6
        // 5.
        for (auto& row : g_fingerScoreHistory) row[0] = 0;
    }
}

// The only place that writes the caller's finger number, so after a refusal that variable keeps
// its old content. A null pointer is allowed.
int32_t Accept(uint32_t f, uint8_t* out) {
    if (out != nullptr) *out = static_cast<uint8_t>(f);
    return 0;
}

int32_t Leave(const char* name, int32_t ret) {
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...leave, ret = %d\n", name, ret);
    return ret;
}

}  // namespace

// Takes the three values unchecked. The histories are not cleared, so a new level starts with the
// scores recorded under the old one.
void ormel_SetOptimizeIdentifyLevel(uint8_t level, uint8_t count, uint8_t quality) {
    g_optimizeIdentifyLevel = level;
    g_optimizeIdentifyCount = count;
    g_optimizeIdentifyQuality = quality;
}

// Numbers from 5 on are ignored. Otherwise the finger's score row and its level 6 success count
// start again from 0.
void ormel_ClearFingerHistory(uint32_t fingerId) {
    if (!IsFinger(fingerId)) return;
    std::memset(g_fingerScoreHistory[fingerId], 0, sizeof g_fingerScoreHistory[fingerId]);
    successMachTimes[fingerId] = 0;
    g_scoreHistory[fingerId] = 0;
}

// Accepts a low-quality capture when this finger has matched often enough before. From an empty
// row, three matches of score 8 are refused but recorded, and the fourth finds three positive
// entries and is accepted.
int32_t ormel_OptimizeIdentifyLevel0(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut) {
    static const char kName[] = "ormel_OptimizeIdentifyLevel0";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enter\n", kName);
    // Settled before the recording below, so that the present score cannot vote for itself. The
    // finger test must stand before the row lookup: the && chain stops there and a number out of
    // range never indexes the array.
    const bool ok = QualityOf(info) < g_optimizeIdentifyQuality && score >= kMinScore && IsFinger(fingerId) &&
                    Positives(g_fingerScoreHistory[fingerId]) >= kMinPositive;
    // Recorded whether accepted or not, so a capture refused for its quality still builds up the
    // history.
    RecordFinger(IsFinger(fingerId) ? score : 0, fingerId);
    return Leave(kName, ok ? Accept(fingerId, fingerIdOut) : -1);
}

int32_t ormel_OptimizeIdentifyLevel1(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut) {
    static const char kName[] = "ormel_OptimizeIdentifyLevel1";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enter\n", kName);
    // Counts positives in the shared history, so earlier matches of other fingers help this one to
    // be accepted.
    const bool ok = QualityOf(info) < g_optimizeIdentifyQuality && score >= kMinScore && IsFinger(fingerId) &&
                    Positives(g_scoreHistory) >= kMinPositive;
    // Stores the score as it is, also when the finger number is out of range, unlike the
    // per-finger recording, which replaces it with 0.
    RecordGlobal(score);
    return Leave(kName, ok ? Accept(fingerId, fingerIdOut) : -1);
}

int32_t ormel_OptimizeIdentifyLevel2(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut) {
    static const char kName[] = "ormel_OptimizeIdentifyLevel2";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enter\n", kName);
    // Asks for strength instead of number of matches: entries 10, 0, 8, 7, 0 sum to 25 and average
    // 5, just enough for a count of 5 although two entries are 0.
    const bool ok = QualityOf(info) < g_optimizeIdentifyQuality && score >= kMinScore && IsFinger(fingerId) &&
                    AverageOf(g_scoreHistory) >= g_optimizeIdentifyCount;
    RecordGlobal(score);
    return Leave(kName, ok ? Accept(fingerId, fingerIdOut) : -1);
}

int32_t ormel_OptimizeIdentifyLevel3(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut) {
    static const char kName[] = "ormel_OptimizeIdentifyLevel3";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enter\n", kName);
    // The same average test as level 2, but on this finger's own row, so matches of other fingers
    // do not help it. As in level 0, the finger test protects the row lookup.
    const bool ok = QualityOf(info) < g_optimizeIdentifyQuality && score >= kMinScore && IsFinger(fingerId) &&
                    AverageOf(g_fingerScoreHistory[fingerId]) >= g_optimizeIdentifyCount;
    RecordFinger(IsFinger(fingerId) ? score : 0, fingerId);
    return Leave(kName, ok ? Accept(fingerId, fingerIdOut) : -1);
}

namespace {

// Runs a quality-bound level with the quality threshold raised to 100 for the
// call, so that its quality condition holds for any quality below 100.
int32_t WithQualityCeiling(int32_t (*level)(uint32_t, uint32_t, const ST_FpSensorImageInfo*, uint8_t*),
                           uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                           uint8_t* out) {
    // The levels read the threshold from the global, so it is swapped around the call and must be
    // put back before any return. Quality 100, or no info, still fails 100 < 100, but the level
    // records the score all the same.
    const uint8_t saved = g_optimizeIdentifyQuality;
    g_optimizeIdentifyQuality = 100;
    const int32_t ret = level(score, fingerId, info, out);
    g_optimizeIdentifyQuality = saved;
    return ret;
}

}  // namespace

int32_t ormel_OptimizeIdentifyLevel4(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut) {
    static const char kName[] = "ormel_OptimizeIdentifyLevel4";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enter\n", kName);
    // With threshold 70, a capture of quality 85 goes to level 2 and one of 60 to level 0. The
    // first feeds the shared history and the second the finger's row, so each branch learns only
    // from the captures sent to it.
    const int32_t ret =
        QualityOf(info) >= g_optimizeIdentifyQuality
            ? WithQualityCeiling(ormel_OptimizeIdentifyLevel2, score, fingerId, info, fingerIdOut)
            : ormel_OptimizeIdentifyLevel0(score, fingerId, info, fingerIdOut);
    return Leave(kName, ret);
}

int32_t ormel_OptimizeIdentifyLevel5(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut) {
    static const char kName[] = "ormel_OptimizeIdentifyLevel5";
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enter\n", kName);
    // Mirrors level 4 with the histories exchanged: good captures are judged by the finger's own
    // average, poor ones by the number of positives in the shared history.
    const int32_t ret =
        QualityOf(info) >= g_optimizeIdentifyQuality
            ? WithQualityCeiling(ormel_OptimizeIdentifyLevel3, score, fingerId, info, fingerIdOut)
            : ormel_OptimizeIdentifyLevel1(score, fingerId, info, fingerIdOut);
    return Leave(kName, ret);
}

int32_t ormel_OptimizeIdentifyLevel6(uint32_t score, uint32_t fingerId, const ST_FpSensorImageInfo* info,
                                     uint8_t* fingerIdOut) {
    static const char kName[] = "ormel_OptimizeIdentifyLevel6";
    (void)info;
    const uint8_t farLevel = g_sensor_infor.far_level;
    // The far level is clamped before it is used as index. The score may fall one short of the
    // threshold read here: with a threshold of 6, a score of 5 is accepted.
    const uint32_t t = gFarLevelScoreThr[XrClampFarLevel(farLevel)];
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enter, farLevel = %d, machScoreThr = %d\n", kName, farLevel,
           static_cast<int>(t));
    // At threshold 0 (far levels 0 to 3) the bound t - 1 wraps as an
    // unsigned number: nothing is accepted there.
    const bool ok = t >= 1 && score >= t - 1;
    // Counts any non-zero score of a valid finger, also one that is refused below. The count stops
    // at its maximum instead of growing on, and it plays no part in the decision here.
    if (score != 0 && IsFinger(fingerId)) {
        if (successMachTimes[fingerId] < kXrMaxSuccessMatchTimes) ++successMachTimes[fingerId];
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...successMachTimes[%d] = %d\n", kName,
               static_cast<int>(fingerId), successMachTimes[fingerId]);
    }
    return Leave(kName, ok ? Accept(fingerId, fingerIdOut) : -1);
}

int32_t ormel_OptimizeIdentifyLevelDispatch(uint32_t score, uint32_t fingerId,
                                            const ST_FpSensorImageInfo* info, uint8_t* fingerIdOut) {
    // Each case number is one above the level it calls. Any other value returns -1 without
    // recording a score or writing the finger number.
    switch (g_optimizeIdentifyLevel) {
        case 1:
            return ormel_OptimizeIdentifyLevel0(score, fingerId, info, fingerIdOut);
        case 2:
            return ormel_OptimizeIdentifyLevel1(score, fingerId, info, fingerIdOut);
        case 3:
            return ormel_OptimizeIdentifyLevel2(score, fingerId, info, fingerIdOut);
        case 4:
            return ormel_OptimizeIdentifyLevel3(score, fingerId, info, fingerIdOut);
        case 5:
            return ormel_OptimizeIdentifyLevel4(score, fingerId, info, fingerIdOut);
        case 6:
            return ormel_OptimizeIdentifyLevel5(score, fingerId, info, fingerIdOut);
        case 7:
            return ormel_OptimizeIdentifyLevel6(score, fingerId, info, fingerIdOut);
        default:
            return -1;
    }
}

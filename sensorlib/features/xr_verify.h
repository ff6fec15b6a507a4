// Two-template verification: how well a sample sub-template matches one
// enrolled sub-template, as a 16-bit score and the rigid transform (sample
// onto enrolled) of the best registration.
//
// Steps: descriptor pairing by a ratio test on 256-bit similarities, removal
// of duplicate pairs, 10-degree bins of the orientation difference,
// registration over adjacent bin pairs, the bit-image agreement inside the
// overlap of the masks (BinCheck), the foreign-body rule, the recall of
// sample features at their mapped place, the model-10 rule and the
// table-driven classifier.
//
// Callers: matching against the enrolled fingers (forward and reverse), the
// sub-template verification of template update, enrolment, the enrolment
// tips, the image overlap rules, the contour overlap check, offline
// evaluation.
//
// What always holds:
// - The debug record gOrmelMachInfo is written only in the flows each step
//   names (g_flowMode 1, 2, 4, 5, or 2, 4, 5); matchScore is written in every
//   flow that reaches the checks.
// - A verification without a registration leaves H, gMaxMatchNum and
//   gRansacHMatrix as they were.
// - A failed bit-image comparison (0xFFFF) counts as no agreement.
// - Every buffer is allocated per call and freed on every exit; the four
//   classifier images only when the classifier runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sensorlib/features/xr_registration.h"
#include "sensorlib/features/xr_template.h"

#pragma pack(push, 1)
// Debug record of the last match (661 bytes, packed; host-visible bytes).
struct ST_OrmelMachInfo {
    uint8_t quality;
    uint8_t area;
    uint8_t cond;
    uint32_t fingerId;     // 255 = none
    uint32_t matchIndex;   // 255 = none
    uint32_t updateIndex;  // 255 = none
    uint32_t pointNum;
    uint32_t ransacScore;
    uint32_t binScore;
    uint32_t recallScore;
    uint32_t matchScore;
    uint8_t matchScoreThr;
    uint8_t recallEn;
    uint32_t uniformSizeMaxValue;
    uint32_t uniformSizeMinValue;
    float minMaxRatio;
    uint32_t uniformSize;
    uint32_t overlapsize;
    float ration;
    float H_matrix[kXrHMatrixLen];
    uint8_t subTempIndex[MAX_SUBTEMPLATES_PER_FINGER];
    uint32_t subTempScore[MAX_SUBTEMPLATES_PER_FINGER];
    uint8_t subTempNum;
    uint8_t buffEnTotalCnt;
    uint8_t buffEnMatchCnt;
    uint8_t buffEnUpdateCnt;
    uint8_t buffUpdateIndex[16];
    uint8_t uniformPercent;
    uint8_t overlapPercent;
    uint8_t finalScore;
    uint8_t recallNum;
    uint8_t recallPercent;
    uint8_t contrast;
    uint8_t tplQuality;
    uint8_t tplArea;
    uint8_t tplCond;
    uint8_t tplContrast;
    uint8_t overlapWidth;
    uint16_t overlapRows;
    uint16_t mismatchArea;
    uint32_t ransacPercent;
    int32_t classifierRet;
    uint8_t reverseFlag;
    float matchRatio[9];
};

// One recorded pair of the work buffer: an enrolled point mapped into the
// sample frame, then the sample point.
struct XrMatchPairRec {
    float enX, enY;
    float smX, smY;
};
inline constexpr uint32_t kXrMatchPairsPerEntry = 15;
inline constexpr uint32_t kXrMatchCandidates = 20;

// Scratch entry of gMatchWorkBuf (written by verification).
struct XrMatchScratch {
    uint32_t pairCount;
    XrMatchPairRec pairs[kXrMatchPairsPerEntry];
    uint8_t entryCount;  // entries of the candidate list
    uint32_t pairSum;    // sum of the pair counts of the list
    float ratio;         // agreement ratio of the last verification
};
// Candidate entry (written by matching against the enrolled fingers).
struct XrMatchCandidate {
    uint32_t pairCount;
    XrMatchPairRec pairs[kXrMatchPairsPerEntry];
    uint32_t used;
    float ratio;
    uint32_t fingerId;
};
struct XrMatchWorkBuf {
    XrMatchScratch scratch;
    XrMatchCandidate candidates[kXrMatchCandidates];
};
#pragma pack(pop)

// Summary of a candidate match (filled by matching against the enrolled
// fingers, read by the contour overlap check).
struct ST_OrmelBestMatch {
    uint8_t linkIndex;                  // linkIndex of the matched sub-template
    uint8_t templateIndex;              // the matched slot
    uint32_t matchScore;                // the debug record's matchScore after the candidate's verification
    float linkHMatrix[kXrHMatrixLen];   // sample to the link slot
    float matchHMatrix[kXrHMatrixLen];  // sample to the matched slot
};

static_assert(sizeof(ST_OrmelMachInfo) == 661, "the debug record is 661 packed bytes");
static_assert(offsetof(ST_OrmelMachInfo, H_matrix) == 61);
static_assert(offsetof(ST_OrmelMachInfo, subTempScore) == 197);
static_assert(offsetof(ST_OrmelMachInfo, uniformPercent) == 601);
static_assert(offsetof(ST_OrmelMachInfo, overlapRows) == 612);
static_assert(offsetof(ST_OrmelMachInfo, classifierRet) == 620);
static_assert(offsetof(ST_OrmelMachInfo, matchRatio) == 625);
static_assert(sizeof(ST_OrmelBestMatch) == 88);
static_assert(sizeof(XrMatchWorkBuf) <= 6256, "the work buffer layout fits gMatchWorkBuf");

extern ST_OrmelMachInfo gOrmelMachInfo;
extern uint8_t gReverseMatchFlag;  // 0 before a forward, 1 before a reverse verification
extern uint32_t gMaxMatchNum;      // best registration count of the last verification that found one

// The work buffer as its typed layout (null when the matcher is not initialised).
XrMatchWorkBuf* XrMatchWork(void);

// The pairing's similarity search: for each of the m sample features, the
// best and second-best similarity (256 minus the differing descriptor bits)
// over the n enrolled features and the index of the first best, both starting
// at enrolled feature 0 and updated in enrolled order (a higher similarity
// moves the best to second; else a higher one than second replaces it).
// n of 0 gives -1, -1, 0. With AVX2 (chosen at run time) sixteen samples run
// side by side with the same results.
void XrDescriptorBestTwo(const ST_Feature* samples, int32_t m, const ST_Feature* enrolled, int32_t n,
                         int32_t* best, int32_t* second, int32_t* bestIdx);
// The reverse direction's pairing (for each enrolled feature, the best and
// second best over the samples in sample order and the first best's index)
// from the same similarities. XrDescriptorBestTwoKeep is XrDescriptorBestTwo
// that, on the AVX2 path (1), also writes the similarities to kept:
// kXrPairBlockInts int32 for each block of sixteen samples, 32-byte aligned;
// 0 means nothing was kept (plain path, no buffer, or m or n of 0).
// XrDescriptorColumnsBestTwo reads them back as the columns of that matrix:
// what XrDescriptorBestTwo(enrolled, n, samples, m, ...) gives.
constexpr int32_t kXrMaxSetFeatures = 255;
constexpr int32_t kXrPairBlockInts = 2 * 256 * 8;
constexpr int32_t kXrPairKeptInts = 16 * kXrPairBlockInts;  // room for a set of 255 samples
int32_t XrDescriptorBestTwoKeep(const ST_Feature* samples, int32_t m, const ST_Feature* enrolled, int32_t n,
                                int32_t* best, int32_t* second, int32_t* bestIdx, int32_t* kept);
void XrDescriptorColumnsBestTwo(const int32_t* kept, int32_t m, int32_t n, int32_t* colBest,
                                int32_t* colSecond, int32_t* colBestIdx);

// The similarities that a forward verification of (sample, enrolled) keeps
// for the reverse one of (enrolled, sample), per feature set. The caller
// sets kept[k] (kXrPairKeptInts, 32-byte aligned, or null: not kept); the
// forward call sets rows[k] to the enrolled set's count and cols[k] to the
// sample set's where it kept set k, else -1, which makes the reverse pair
// that set itself.
struct XrReversePairing {
    int32_t rows[2];
    int32_t cols[2];
    int32_t* kept[2];
};

// Score of sample against enrolled; H (10 values, required) receives the best
// registration's transform. 0 for a missing template, feature array or H, and
// for no memory.
uint16_t XrVerifyTwoTemplate(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, float* H,
                             uint8_t recallReq);
// XrVerifyTwoTemplate with the reverse pairing passed between the two calls
// of a forward and reverse verification: keep (non-null) receives the reverse
// pairing of this call's two templates; given (non-null) must be what the
// forward call of the same two templates, in the other order, kept, and
// stands in for this call's pairing. Results are those of XrVerifyTwoTemplate.
uint16_t XrVerifyTwoTemplatePaired(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, float* H,
                                   uint8_t recallReq, XrReversePairing* keep, const XrReversePairing* given);
// The same against sub-template templateIndex of finger fingerId.
int32_t XrVerifySubTemplate(const ST_OrmelTemplate* sample, int16_t templateIndex, int16_t fingerId, float* H,
                            uint8_t recallReq);

// Bit-image check of a registration count m; overLapSize holds the six counts
// of the uniform-region comparison. 0, or -1 for a null array.
int32_t XrBinCheck(uint32_t m, uint8_t recallReq, uint16_t uniformSize, const uint16_t* overLapSize,
                   uint16_t* passFlag, uint32_t* score);
// Algorithm mode 3's variant, which also weighs the recall gain (*weight).
int32_t XrBinCheckWeighted(uint32_t m, uint8_t recallReq, uint16_t uniformSize, const uint16_t* overLapSize,
                           uint16_t* passFlag, uint32_t* score, float* weight);
// The quarter statistics of the record; 0, or -1 for null.
int32_t XrUniformSizeStat(const uint16_t* overLapSize);
// Sample features found again (within 1 pixel) at their mapped place; *percent
// = found x 100 / (inside + 1), at most 100.
uint16_t XrCalRecallRatio(const ST_OrmelTemplate* sample, const ST_OrmelTemplate* enrolled, const float* H,
                          uint8_t* percent, uint16_t rows, uint16_t cols);

// Classifier.
inline constexpr int kXrClassifierFeatures = 35;
void XrGetClassifierFeature(int32_t* feature, ST_OrmelMachInfo info);
void XrClassifierRuleCheck(int32_t n, const int32_t* rules, const int32_t* index, const int32_t* sign,
                           const int32_t* feature, int32_t* result);
// The built-in rule set of a sensor model and algorithm mode; null (n 0) when none.
const int32_t* XrClassifierRules(uint16_t modelIndex, uint8_t algoMode, int32_t* n);

// Transforms.
void XrMulHMatrix(float* out, const float* first, const float* second);  // out = second after first
void XrInverseHMatrix(float* out, const float* H);

// Sample mask pixels that land on the target's mask under H: coverMap marks
// them (newCount counts the first marks), overlapCount counts all. Nothing
// is marked or counted when either mask is missing or was made for another
// sensor size (XrSubTemplateMaskFits).
void XrCalMaskOverlapArea(const ST_OrmelTemplate* target, const ST_OrmelTemplate* sample, const float* H,
                          uint8_t* coverMap, uint32_t* newCount, uint32_t* overlapCount);
// Set bits of the update sample's valid mask; 0 when there is none or it was
// made for another sensor size.
int32_t XrGetUpdateTplValidArea(void);

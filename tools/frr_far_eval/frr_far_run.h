// One offline evaluation run on the sensor library: the image set (synthetic
// fingers or a folder of BMP files), the per-finger protocol that keeps every
// attempt independent, and the score lists it produces for the rate unit.
//
// Protocol, per enrolled finger: ormel_DeleteFingerTemplate and
// ormel_ResetFrrFarEnrollIndex, its first E impressions through
// ormel_Enroll_frr_far, the finger marked valid and its stored bytes kept
// (ormel_GetTplData). Every attempt then starts from those bytes
// (ormel_DeleteFingerTemplate, which also empties finger 0's priority
// entries, then ormel_IniAlgTplData) with the automatic match level off and no
// template update, so nothing one attempt teaches the matcher reaches the
// next. Genuine attempts are the finger's other impressions, impostor attempts
// every impression of every other finger. Every attempt runs at every far
// level of the run (RunLevels): one level per score threshold (SweepLevels)
// and the asked ones; ormel_Identify_frr_far's result 0 at a level is the
// library's acceptance there. The raw score of an attempt is
// ormel_GetVerifyScore at far level 28 (kScoreLevel); an attempt refused
// before matching (quality, area, no template) has no score. Enrolment runs
// at the far level the set-up left (enrolment reads it), for every finger.
//
// The one-to-one mode runs the same levels over single sub-templates
// (ormel_GetImageTemplate): every enrolled impression against every other
// impression, accepted at a level when ormel_VerifyTwoTemplate with that
// level's threshold returns 0 while the library is at that level.
//
// Callers: the evaluation program and its benchmark. Not part of the shipped
// library. What always holds: the library is set up by Setup() and torn down
// by Teardown(); a run leaves the far level as it found it and changes no
// other setting it does not report; its results do not depend on the number
// of worker processes (each enrolled finger is run whole by one process from
// the same set-up, and results merge in finger order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/frr_far_eval/frr_far_rates.h"

namespace frrfar {

struct ImageSet {
    uint32_t cols = 80, rows = 128;
    // images[finger][k]: cols x rows bytes each, the impressions of a finger in
    // the order of their numbers.
    std::vector<std::vector<std::vector<uint8_t>>> images;
    std::vector<int> fingerNames;                   // the number each finger has in its source
    std::vector<std::vector<int>> impressionNames;  // and each impression
    std::string source;                             // "synthetic, seed N" or the folder
};

// Synthetic fingers 1..fingers, impressions 0..impressions-1, with the
// generator's variation (rotation up to 30 degrees, shift up to half the
// sensor, elastic distortion, pressure, noise, dry and wet skin chosen per
// impression), all from `seed`.
ImageSet SyntheticSet(int fingers, int impressions, uint32_t cols, uint32_t rows, uint64_t seed);
// Every "<finger>_<impression>.bmp" of a folder, 8-bit, all of one size
// (read with XrLoadBmp); empty images (and *error set) when none can be read
// or the sizes differ.
ImageSet BmpFolderSet(const std::string& folder, std::string* error);

struct RunSettings {
    int enrolled = 8;        // impressions enrolled per finger
    uint8_t algoMode = 255;  // ormel_SetAlgoMode; 255 keeps the library's own
    std::vector<int> levels{10, 15, 20};
    bool oneToOne = false;  // single sub-templates, ormel_VerifyTwoTemplate
    int jobs = 1;           // worker processes (fork after the set-up), one finger at a time each
};

// The far level of the raw scores: its threshold is the highest, so a search
// stops only at a score of 20 or more.
inline constexpr int kScoreLevel = 28;

// One far level per distinct threshold of the far-level table, by rising
// threshold: the first asked level with that threshold, else the lowest.
std::vector<ThresholdLevel> SweepLevels(const std::vector<int>& asked);
// The levels a run visits: kScoreLevel first, then those of the sweep and the
// asked ones, each once.
std::vector<int> RunLevels(const std::vector<ThresholdLevel>& sweep, const std::vector<int>& asked);

struct ScoredAttempt {
    int enrolledFinger = 0, probeFinger = 0, impression = 0;
    int32_t result = 0;  // the call's result at kScoreLevel (0 accepted)
    Attempt attempt;
};

struct RunResult {
    std::vector<ThresholdLevel> sweep;             // the level of each threshold's row
    std::vector<ScoredAttempt> genuine, impostor;  // with their acceptances at every run level
    // The library's decisions at each asked level (same order as the settings).
    std::vector<DecisionRates> levelDecisions;
    int enrolFarLevel = 0;                       // the far level enrolment ran at
    uint32_t enrolImages = 0, enrolRefused = 0;  // images offered to enrolment and refused
    uint32_t fingersNotEnrolled = 0;             // not one image accepted
    uint32_t acquireFailures = 0;                // attempts refused before matching
};

// Resources, sensor size, algorithm; the automatic match level off. 0 or the
// failing call's result.
int32_t Setup(const ImageSet& set, const RunSettings& settings);
void Teardown();

// Enrols finger `finger` of the set as finger 0 from its first E impressions;
// its stored bytes, or empty when no image was accepted.
std::vector<uint8_t> EnrolFinger(const ImageSet& set, int finger, int enrolled, uint32_t* refused);
// One attempt from the finger's stored bytes at the current far level:
// reset, identify, score (attempt.acceptedAt is left to the caller).
ScoredAttempt IdentifyAttempt(const std::vector<uint8_t>& stored, const std::vector<uint8_t>& image);

RunResult Run(const ImageSet& set, const RunSettings& settings);

}  // namespace frrfar

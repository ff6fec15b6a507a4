// Match rates from score lists: the rate unit of the offline evaluation
// program. It turns the genuine and impostor attempts of a run (each a score
// and whether the attempt reached matching at all) into FAR(t) and FRR(t) for
// every integer threshold, FRR at a few target FARs, the equal error rate, and
// the FAR and FRR of the library's own accept/reject decision.
//
// Callers: the evaluation program (tools/frr_far_eval/) and its tests. Not
// part of the shipped library.
//
// Definitions (what always holds):
// - FAR(t) = impostor attempts that reached matching with score >= t, over all
//   impostor attempts; an impostor rejected before matching is never accepted.
// - FRR(t) = genuine attempts with score < t or rejected before matching, over
//   all genuine attempts. A score equal to t is accepted (ties go to accept).
// - The table runs t = 0 .. max score + 1, so its last row has FAR 0 (and FRR
//   1) whenever anything reached matching; FAR never rises and FRR never falls
//   along it.
// - FRR at FAR p uses the smallest t with FAR(t) <= p. It is resolved only when
//   the impostor count can show a FAR of p, i.e. impostors x p >= 1; otherwise
//   the run is too small and the value is "not resolved".
// - EER: at the first t where FRR(t) >= FAR(t); when that is t = 0, the mean of
//   the two there; otherwise the crossing of the two curves drawn straight
//   between t - 1 and t (threshold t - 1 + s, rate FAR(t - 1) + s x (FAR(t) -
//   FAR(t - 1)), s the crossing fraction). Needs both lists non-empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frrfar {

struct Attempt {
    int32_t score = 0;      // the matcher's score (ignored when !matched)
    bool matched = true;    // false: rejected before matching (quality, area, no template)
    bool accepted = false;  // the library's own decision at the level of the run
};

struct RatePoint {
    int32_t threshold = 0;
    uint32_t impostorsAccepted = 0;  // impostors at or above the threshold
    uint32_t genuineRejected = 0;    // genuine below it or rejected before matching
    double far = 0.0;
    double frr = 0.0;
};

struct Eer {
    double rate = 0.0;
    double threshold = 0.0;
};

// FAR(t) and FRR(t) for t = 0 .. max score + 1 (empty when either list is empty).
std::vector<RatePoint> RateTable(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor);

// FRR at the smallest threshold whose FAR is at most `far`; nullopt when the
// impostor count does not resolve that FAR (impostors x far < 1) or a list is empty.
std::optional<double> FrrAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount, double far);
// The threshold used for FrrAtFar (same conditions).
std::optional<int32_t> ThresholdAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount,
                                      double far);

// nullopt for an empty table.
std::optional<Eer> EqualErrorRate(const std::vector<RatePoint>& table);

// FAR and FRR of the library's own decision (Attempt::accepted).
struct DecisionRates {
    uint32_t genuine = 0, genuineRejected = 0;
    uint32_t impostor = 0, impostorsAccepted = 0;
    double far = 0.0;  // 0 without impostors
    double frr = 0.0;  // 0 without genuine attempts
};
DecisionRates Decisions(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor);

// Nearest-rank percentile (p in 0..100) of the scores of attempts that reached
// matching; nullopt when none did.
std::optional<int32_t> ScorePercentile(const std::vector<Attempt>& attempts, double p);

// "0.0123" style text of a rate, or "not resolved".
std::string RateText(const std::optional<double>& rate);

}  // namespace frrfar

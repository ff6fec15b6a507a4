// Match rates from attempt lists: the rate unit of the offline evaluation
// program. It turns the genuine and impostor attempts of a run (each with the
// far levels at which the library accepted it, whether it reached matching at
// all, and its raw score) into FAR(t) and FRR(t) for every score threshold,
// FRR at a few target FARs, the equal error rate, and the FAR and FRR of the
// library's decision at a far level.
//
// Callers: the evaluation program (tools/frr_far_eval/) and its tests. Not
// part of the shipped library.
//
// Why decisions and not a sweep over scores: the matcher's score depends on
// the far level it runs at (its bit-image check covers the registration counts
// from min(6, t) to max(15, t) of that level's threshold t, and the search
// stops at the first sub-template scoring t), so scores from one level
// thresholded at another give rates no level has. Every row of the table is
// therefore the library's own accept decision at a far level whose threshold
// is t.
//
// Definitions (what always holds):
// - FAR(t) = impostor attempts accepted at the row's far level, over all
//   impostor attempts; FRR(t) = genuine attempts not accepted there (a refusal
//   before matching included), over all genuine attempts. Neither needs to be
//   monotonic in t.
// - A FAR of p is resolved (rule of three: with n attempts and no error, the
//   95 % upper bound of the FAR is about 3 / n) only when the run has at least
//   ImpostorsToResolve(p) = ceil(3 / p) impostor attempts.
// - FRR at FAR p: among the rows with FAR <= p, the lowest FRR (ties: the
//   lower threshold); "not resolved" below ImpostorsToResolve(p) impostors.
// - EER: the row whose larger error is smallest (ties: the smaller difference
//   of the two, then the lower threshold) is the operating point reported. The
//   crossing of the two curves drawn straight between neighbouring rows (at
//   the first row with FRR >= FAR) is given too; it is exact only when a row
//   has FAR == FRR, otherwise it is interpolated across a jump and no
//   threshold gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frrfar {

inline constexpr int kFarLevels = 29;  // far levels 0 .. 28

struct Attempt {
    int32_t score = 0;        // the matcher's raw score at the score level (ignored when !matched)
    bool matched = true;      // false: rejected before matching (quality, area, no template)
    uint32_t acceptedAt = 0;  // bit L: the library accepted the attempt at far level L
    bool AcceptedAt(int level) const {
        return level >= 0 && level < kFarLevels && ((acceptedAt >> level) & 1u) != 0;
    }
};

// One score threshold and the far level whose decision gives its row.
struct ThresholdLevel {
    int32_t threshold = 0;
    int level = 0;
};

struct RatePoint {
    int32_t threshold = 0;
    int level = 0;                   // the far level of the decision
    uint32_t impostorsAccepted = 0;  // impostors accepted at that level
    uint32_t genuineRejected = 0;    // genuine not accepted there (or rejected before matching)
    double far = 0.0;
    double frr = 0.0;
};

// One row per entry of `levels` (in its order; callers give them by rising
// threshold); empty when either list is empty.
std::vector<RatePoint> DecisionTable(const std::vector<Attempt>& genuine,
                                     const std::vector<Attempt>& impostor,
                                     const std::vector<ThresholdLevel>& levels);

// Impostor attempts needed before a FAR of `far` (> 0) counts as resolved:
// ceil(3 / far), the rule of three.
uint32_t ImpostorsToResolve(double far);

// FRR at the best row whose FAR is at most `far`; nullopt when the impostor
// count does not resolve that FAR, no row qualifies, or the table is empty.
std::optional<double> FrrAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount, double far);
// The row used for FrrAtFar (same conditions).
std::optional<RatePoint> RowAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount, double far);

struct Eer {
    RatePoint point;         // the operating point that exists (see above)
    bool crossed = false;    // some row has FRR >= FAR (else no crossing below)
    bool exact = false;      // the first such row has FAR == FRR: the crossing is that row
    double rate = 0.0;       // the crossing of the straight-drawn curves
    double threshold = 0.0;  // where it lies (t - 1 + s); the first row's when that row crosses
};
// nullopt for an empty table.
std::optional<Eer> EqualErrorRate(const std::vector<RatePoint>& table);

// FAR and FRR of the library's decision at far level `level`.
struct DecisionRates {
    uint32_t genuine = 0, genuineRejected = 0;
    uint32_t impostor = 0, impostorsAccepted = 0;
    double far = 0.0;  // 0 without impostors
    double frr = 0.0;  // 0 without genuine attempts
};
DecisionRates Decisions(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor, int level);

// Nearest-rank percentile (p in 0..100) of the scores of attempts that reached
// matching; nullopt when none did.
std::optional<int32_t> ScorePercentile(const std::vector<Attempt>& attempts, double p);

// "0.0123" style text of a rate, or "not resolved".
std::string RateText(const std::optional<double>& rate);

}  // namespace frrfar

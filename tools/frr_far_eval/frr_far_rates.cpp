// Match rates from attempt lists (see frr_far_rates.h). Counts are kept as
// integers and turned into ratios once per row, so a table row is exact.
#include "tools/frr_far_eval/frr_far_rates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace frrfar {

DecisionRates Decisions(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor,
                        int level) {
    DecisionRates r;
    r.genuine = static_cast<uint32_t>(genuine.size());
    r.impostor = static_cast<uint32_t>(impostor.size());
    for (const Attempt& a : genuine)
        if (!a.AcceptedAt(level)) ++r.genuineRejected;
    for (const Attempt& a : impostor)
        if (a.AcceptedAt(level)) ++r.impostorsAccepted;
    if (r.genuine != 0) r.frr = static_cast<double>(r.genuineRejected) / r.genuine;
    if (r.impostor != 0) r.far = static_cast<double>(r.impostorsAccepted) / r.impostor;
    return r;
}

std::vector<RatePoint> DecisionTable(const std::vector<Attempt>& genuine,
                                     const std::vector<Attempt>& impostor,
                                     const std::vector<ThresholdLevel>& levels) {
    std::vector<RatePoint> table;
    if (genuine.empty() || impostor.empty()) return table;
    for (const ThresholdLevel& tl : levels) {
        const DecisionRates d = Decisions(genuine, impostor, tl.level);
        table.push_back(
            RatePoint{tl.threshold, tl.level, d.impostorsAccepted, d.genuineRejected, d.far, d.frr});
    }
    return table;
}

uint32_t ImpostorsToResolve(double far) {
    if (!(far > 0.0)) return UINT32_MAX;
    // 3 / p in floating point can land a hair above the integer it stands for
    // (p itself is rarely exact); the margin keeps such a quotient on it.
    const double n = std::ceil(3.0 / far - 1e-9);
    return n >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(n);
}

std::optional<RatePoint> RowAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount, double far) {
    if (table.empty() || far <= 0.0 || impostorCount < ImpostorsToResolve(far)) return std::nullopt;
    std::optional<RatePoint> best;
    for (const RatePoint& p : table)
        if (p.far <= far && (!best || p.frr < best->frr)) best = p;
    return best;
}

std::optional<double> FrrAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount, double far) {
    const std::optional<RatePoint> p = RowAtFar(table, impostorCount, far);
    if (!p) return std::nullopt;
    return p->frr;
}

std::optional<Eer> EqualErrorRate(const std::vector<RatePoint>& table) {
    if (table.empty()) return std::nullopt;
    Eer e;
    // The existing operating point: smallest larger error, then the smaller gap.
    e.point = table[0];
    for (const RatePoint& p : table) {
        const double worst = std::max(p.far, p.frr), bestWorst = std::max(e.point.far, e.point.frr);
        if (worst < bestWorst ||
            (worst == bestWorst && std::fabs(p.far - p.frr) < std::fabs(e.point.far - e.point.frr)))
            e.point = p;
    }
    for (size_t i = 0; i < table.size(); ++i) {
        const RatePoint& b = table[i];
        if (b.frr < b.far) continue;
        e.crossed = true;
        e.exact = b.frr == b.far;
        if (i == 0) {
            // At the first row the curves start crossed: their mean, at that row.
            e.rate = (b.far + b.frr) / 2.0;
            e.threshold = b.threshold;
            return e;
        }
        const RatePoint& a = table[i - 1];
        const double before = a.far - a.frr;  // > 0
        const double after = b.frr - b.far;   // >= 0; 0 lands on the exact row b (s = 1)
        const double s = before / (before + after);
        e.rate = a.far + s * (b.far - a.far);
        e.threshold = a.threshold + s * (b.threshold - a.threshold);
        return e;
    }
    return e;  // FAR above FRR at every row: no crossing
}

std::optional<int32_t> ScorePercentile(const std::vector<Attempt>& attempts, double p) {
    std::vector<int32_t> s;
    for (const Attempt& a : attempts)
        if (a.matched) s.push_back(a.score);
    if (s.empty()) return std::nullopt;
    std::sort(s.begin(), s.end());
    // Nearest rank: the ceil(p / 100 x n)-th smallest (1-based), at least the first.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(s.size())));
    rank = std::clamp<size_t>(rank, 1, s.size());
    return s[rank - 1];
}

std::string RateText(const std::optional<double>& rate) {
    if (!rate) return "not resolved";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", *rate);
    return text;
}

}  // namespace frrfar

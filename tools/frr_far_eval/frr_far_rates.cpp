// Match rates from score lists (see frr_far_rates.h). Counts are kept as
// integers and turned into ratios once per row, so a table row is exact.
#include "tools/frr_far_eval/frr_far_rates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace frrfar {

std::vector<RatePoint> RateTable(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor) {
    std::vector<RatePoint> table;
    if (genuine.empty() || impostor.empty()) return table;
    int32_t top = 0;
    for (const Attempt& a : genuine)
        if (a.matched) top = std::max(top, a.score);
    for (const Attempt& a : impostor)
        if (a.matched) top = std::max(top, a.score);
    // Histograms by score, then running sums: O(attempts + scores).
    std::vector<uint32_t> gen(static_cast<size_t>(top) + 2, 0), imp(static_cast<size_t>(top) + 2, 0);
    uint32_t genNotMatched = 0;
    for (const Attempt& a : genuine) {
        if (!a.matched) {
            ++genNotMatched;
        } else {
            ++gen[static_cast<size_t>(std::max(a.score, 0))];
        }
    }
    for (const Attempt& a : impostor)
        if (a.matched) ++imp[static_cast<size_t>(std::max(a.score, 0))];
    uint32_t impAtOrAbove = 0;
    for (uint32_t v : imp) impAtOrAbove += v;
    uint32_t genBelow = 0;
    table.resize(static_cast<size_t>(top) + 2);
    for (int32_t t = 0; t <= top + 1; ++t) {
        RatePoint& p = table[static_cast<size_t>(t)];
        p.threshold = t;
        p.impostorsAccepted = impAtOrAbove;
        p.genuineRejected = genBelow + genNotMatched;
        p.far = static_cast<double>(p.impostorsAccepted) / static_cast<double>(impostor.size());
        p.frr = static_cast<double>(p.genuineRejected) / static_cast<double>(genuine.size());
        impAtOrAbove -= imp[static_cast<size_t>(t)];
        genBelow += gen[static_cast<size_t>(t)];
    }
    return table;
}

std::optional<int32_t> ThresholdAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount,
                                      double far) {
    if (table.empty() || static_cast<double>(impostorCount) * far < 1.0) return std::nullopt;
    for (const RatePoint& p : table)
        if (p.far <= far) return p.threshold;
    return std::nullopt;  // cannot happen: the last row has FAR 0
}

std::optional<double> FrrAtFar(const std::vector<RatePoint>& table, uint32_t impostorCount, double far) {
    const std::optional<int32_t> t = ThresholdAtFar(table, impostorCount, far);
    if (!t) return std::nullopt;
    return table[static_cast<size_t>(*t)].frr;
}

std::optional<Eer> EqualErrorRate(const std::vector<RatePoint>& table) {
    if (table.empty()) return std::nullopt;
    for (size_t i = 0; i < table.size(); ++i) {
        const RatePoint& b = table[i];
        if (b.frr < b.far) continue;
        if (i == 0) return Eer{(b.far + b.frr) / 2.0, 0.0};
        const RatePoint& a = table[i - 1];
        const double before = a.far - a.frr;  // > 0
        const double after = b.frr - b.far;   // >= 0
        const double s = before / (before + after);
        return Eer{a.far + s * (b.far - a.far), static_cast<double>(a.threshold) + s};
    }
    return std::nullopt;  // cannot happen: the last row has FRR >= FAR
}

DecisionRates Decisions(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor) {
    DecisionRates r;
    r.genuine = static_cast<uint32_t>(genuine.size());
    r.impostor = static_cast<uint32_t>(impostor.size());
    for (const Attempt& a : genuine)
        if (!a.accepted) ++r.genuineRejected;
    for (const Attempt& a : impostor)
        if (a.accepted) ++r.impostorsAccepted;
    if (r.genuine != 0) r.frr = static_cast<double>(r.genuineRejected) / r.genuine;
    if (r.impostor != 0) r.far = static_cast<double>(r.impostorsAccepted) / r.impostor;
    return r;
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

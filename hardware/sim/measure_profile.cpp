// Text forms of the measurement-test parts of a module profile: see
// measure_profile.h.
#include "hardware/sim/measure_profile.h"

#include <cctype>
#include <cstdlib>

// `out` is written only when the whole text parses, so a caller's earlier tuples survive a
// failure.
bool SimParseIntTuples(const std::string& text, int arity, std::vector<std::vector<int>>* out) {
    std::vector<std::vector<int>> tuples;
    std::size_t i = 0;
    auto separator = [&](char c) { return c == ' ' || c == ',' || c == '\t'; };
    while (i < text.size()) {
        while (i < text.size() && separator(text[i])) ++i;
        if (i >= text.size()) break;
        std::vector<int> tuple;
        for (int k = 0; k < arity; ++k) {
            if (k > 0) {
                if (i >= text.size() || text[i] != ':') return false;
                ++i;
            }
            const char* start = text.c_str() + i;
            char* end = nullptr;
            const long v = std::strtol(start, &end, 10);
            // No digits leave `end` at `start`. A number too large for long comes back as the
            // largest or smallest long, which the range check also refuses.
            if (end == start || v < -100000 || v > 100000) return false;
            tuple.push_back(static_cast<int>(v));
            i += static_cast<std::size_t>(end - start);
        }
        // With arity 2, "3:4:5" stops at the second colon and is refused here instead of passing
        // as a pair with leftovers.
        if (i < text.size() && !separator(text[i])) return false;
        tuples.push_back(std::move(tuple));
    }
    if (out) *out = std::move(tuples);
    return true;
}

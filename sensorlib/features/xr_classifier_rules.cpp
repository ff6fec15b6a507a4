// The built-in classifier rule sets of verification, selected by sensor model
// index and algorithm mode. The table is generated at build time from
// sensorlib/data/classifier/xr_classifier_rules.txt (checked there: counts,
// six values per rule, value ranges). Only the first and last rule of each
// set are known values; the others are placeholders with t0 = -1 that never
// hold (a ransacScore is never negative).
#include <cstdint>

#include "sensorlib/features/xr_verify.h"

namespace {
struct XrClassifierSet {
    int32_t model;
    int32_t mode;  // -1: any mode
    int32_t count;
    int32_t offset;  // first rule in kXrClassifierRuleData
};
#include "xr_classifier_rules.inc"
}  // namespace

const int32_t* XrClassifierRules(uint16_t modelIndex, uint8_t algoMode, int32_t* n) {
    if (n != nullptr) *n = 0;
    for (const auto& s : kXrClassifierSets) {
        if (s.model == modelIndex && (s.mode == -1 || s.mode == algoMode)) {
            if (n != nullptr) *n = s.count;
            return kXrClassifierRuleData + 6 * s.offset;
        }
    }
    return nullptr;
}

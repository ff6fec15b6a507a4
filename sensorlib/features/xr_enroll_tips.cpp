// Enrolment tips (see xr_enroll_tips.h). Each rule measures one comparison
// (score, DeltaAng, DeltaOverlap) and hands the measures to its pure
// decision function; the log lines around the decision report the branch it
// took. All comparisons of the rules are unsigned.
#include "sensorlib/features/xr_enroll_tips.h"

#include <cmath>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

// A size that is zero or negative becomes 0, which the overlap code treats as an empty grid,
// instead of turning into a huge unsigned count.
uint32_t GridCols() {
    return g_sensor_infor.sensor_cols > 0 ? static_cast<uint32_t>(g_sensor_infor.sensor_cols) : 0;
}
uint32_t GridRows() {
    return g_sensor_infor.sensor_rows > 0 ? static_cast<uint32_t>(g_sensor_infor.sensor_rows) : 0;
}

// One verification of T against R in recall mode 1.
struct Measure {
    // True when the score reaches the threshold of the current far level; a score equal to the
    // threshold matches.
    bool matched;
    uint16_t score;
    // Elements 0 to 5 are the affine map used for the overlap, element 9 the rotation in radians.
    // Measure m{} zeroes them before the verification.
    float H[kXrHMatrixLen];
};

Measure Verify(const char* name, const ST_OrmelTemplate* T, const ST_OrmelTemplate* R) {
    Measure m{};
    const int32_t t0 = XrTimeNow();
    m.score = XrVerifyTwoTemplate(T, R, m.H, 1);
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrVerifyTwoTemplate cost time = %d ms\n", name);
    // far_level is clamped first because it serves as an index into the threshold table.
    m.matched = m.score >= gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)];
    return m;
}

// The reference of slot number j of a finger, or null when the slot is not
// one of the finger's enrolled sub-templates (the host's id and index are
// not trusted).
const ST_OrmelTemplate* Reference(int16_t fingerId, int16_t j) {
    // Both ends are valid ids: 0 and kXrMaxFingerId itself are accepted.
    if (fingerId < 0 || fingerId > static_cast<int16_t>(kXrMaxFingerId)) return nullptr;
    const ST_OrmelEnrollTemplate* f = gEnrolledTemplate[fingerId];
    // Slots count from 1, so j = 3 reads subtemplates[2]. j is held against the array's capacity
    // as well as the finger's own count, so a count above the capacity cannot lead past the array.
    if (f == nullptr || j < 1 || j > static_cast<int16_t>(f->currentSubtemplatesNum) ||
        j > static_cast<int16_t>(MAX_SUBTEMPLATES_PER_FINGER))
        return nullptr;
    return &f->subtemplates[j - 1];
}

// Rule 2 after its measure (shared by the press and slide forms).
int16_t Rule2(const char* name, const Measure& m, uint32_t low, uint32_t high, uint8_t angThr) {
    // The answers shared by all rules are 0 for enroll, -1 for an overlap that is already high
    // enough and -2 for a rotation that is too small to add anything. Without a match H is not
    // consulted and the answer is to enroll.
    if (!m.matched) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...NO Mach, ret = 0, need enroll\n", name);
        return 0;
    }
    const uint32_t ang = XrTipsDeltaAng(m.H);
    const uint32_t ov =
        XrTipsDeltaOverlap(XrTipsOverlapCount(m.H, GridCols(), GridRows()), GridCols(), GridRows());
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...DeltaAng = %d, angThr = %d, DeltaOverlap = %d, overlapThr = %d\n",
           name, static_cast<int>(ang), static_cast<int>(angThr), static_cast<int>(ov),
           static_cast<int>(high));
    // The decision function gives the answer; the branches below repeat its bounds merely to pick
    // the log line. A change to the order or the inclusive ends in XrTipsRule2Decide has to be
    // repeated here, or the log will report another branch than the one taken.
    const int16_t ret = XrTipsRule2Decide(true, ang, ov, low, high, angThr);
    if (ov <= low) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...DeltaOverlap( = %d) <= %d, ret = 0, need enroll\n", name,
               static_cast<int>(ov), static_cast<int>(low));
    } else if (ov >= high) {
        XR_LOG(XR_LOG_DETAIL,
               "brenvolta-lib:%s...DeltaOverlap( = %d) >= Threshold(= %d), ret = -1, no need enroll\n", name,
               static_cast<int>(ov), static_cast<int>(high));
    } else if (ret == -2) {
        XR_LOG(XR_LOG_DETAIL,
               "brenvolta-lib:%s...DeltaAng(= %d) < Threshold(= %d), ret = -2, no need enroll\n", name,
               static_cast<int>(ang), static_cast<int>(angThr));
    } else {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...DeltaAng(= %d) > Threshold(= %d), ret = 0, need enroll\n",
               name, static_cast<int>(ang), static_cast<int>(angThr));
    }
    return ret;
}

// Like Rule2, but the angle limit depends on the overlap band instead of being the same
// throughout.
int16_t Rule3(const char* name, const Measure& m, uint32_t low, uint32_t high, uint8_t angThr) {
    if (!m.matched) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...NO Mach, ret = 0, need enroll\n", name);
        return 0;
    }
    const uint32_t ang = XrTipsDeltaAng(m.H);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...DeltaAng = %d, Threshold = %d\n", name, static_cast<int>(ang),
           static_cast<int>(angThr));
    const uint32_t ov =
        XrTipsDeltaOverlap(XrTipsOverlapCount(m.H, GridCols(), GridRows()), GridCols(), GridRows());
    const int16_t ret = XrTipsRule3Decide(true, ang, ov, low, high, angThr);
    // The bands and the index u are worked out again just for the log, with the same search as
    // XrTipsRule3Decide, so that the angle limit printed is the one that was applied.
    const XrTipsBands b = XrTipsRule3Bands(low, high, angThr);
    uint32_t u = 0;
    while (u < 6 && b.limit[u] < ov) ++u;
    // Happens for example with a high limit of 95 and an overlap of 97: 95 has replaced the last
    // limit, 100, and all six lie below 97. The decision function returns -1 for the same case.
    if (u == 6) return -1;  // above every limit
    if (u == 0) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...DeltaOverlap( = %d) <= %d, ret = 0, need enroll\n", name,
               static_cast<int>(ov), static_cast<int>(low));
    } else if (ov >= high) {
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...DeltaOverlap( = %d) >= Threshold( = %d), ret = -1, no need enroll\n", name,
               static_cast<int>(ov), static_cast<int>(high));
    } else if (ret == -2) {
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...DeltaAng( = %d) < Threshold( = %d), ret = -2, no need enroll\n", name,
               static_cast<int>(ang), static_cast<int>(b.angle[u - 1]));
    } else {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...DeltaAng( = %d) > Threshold( = %d), ret = 0, need enroll\n",
               name, static_cast<int>(ang), static_cast<int>(b.angle[u - 1]));
    }
    return ret;
}

// Steps 1 to 4 of the press rules. Returns true when the rule goes on to its
// measure (*m filled); else *ret holds the answer.
bool PressPrologue(const char* name, const char* nullText, const char* noMatchText, const ST_OrmelTemplate* T,
                   int16_t fingerId, int16_t j, Measure* m, int16_t* ret) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter!\n", name);
    if (T == nullptr) {
        // A null template answers -1. Being negative, it also ends the scan of a caller that walks
        // several slots.
        XR_LOG(XR_LOG_ERROR, nullText, name);
        *ret = -1;
        return false;
    }
    // Slot 0 means that nothing is enrolled yet. XrTipsPressWindow yields it for selector 1 with
    // an enrollIndex of 0.
    if (j == 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll_index = 0, leave\n", name);
        *ret = 0;
        return false;
    }
    const ST_OrmelTemplate* R = Reference(fingerId, j);
    if (R == nullptr) {  // no such finger or slot: nothing to compare with
        *ret = 0;
        return false;
    }
    *m = Verify(name, T, R);
    // With a null noMatchText a failed match still returns true, and the rule that follows answers
    // it. Both callers use it this way.
    if (noMatchText != nullptr && !m->matched) {
        XR_LOG(XR_LOG_INFO, noMatchText, name);
        *ret = 0;
        return false;
    }
    return true;
}

}  // namespace

// The sign is dropped, so turns in either direction count alike, and the added 0.5 rounds to the
// nearest degree: 0.36 rad is about 20.6 degrees and gives 21.
uint32_t XrTipsDeltaAng(const float* H) {
    const float deg = std::fabs(H[9]) * 180.0f / 3.1415927f + 0.5f;
    // Converting a float outside the range of uint32_t is undefined, so such values are caught
    // first. 4294967040 is the largest float below 2^32. The negated comparison also catches NaN,
    // which then fails deg >= 0 and gives 0, while infinity gives UINT32_MAX.
    if (!(deg < 4294967040.0f)) return deg >= 0.0f ? UINT32_MAX : 0;  // NaN or beyond u32
    return static_cast<uint32_t>(deg);
}

// Maps each grid position through H, rounds it and counts those that land inside the same grid.
// For a pure shift of 10 columns on a 56 x 56 grid, columns 0 to 45 stay inside, so the count is
// 46 x 56 = 2576. A NaN coordinate fails the comparisons and is not counted.
uint32_t XrTipsOverlapCount(const float* H, uint32_t cols, uint32_t rows) {
    // trunc(v) lies in 0 .. n - 1 exactly when -1 < v < n.
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    uint32_t count = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const float x = H[0] * static_cast<float>(c) + H[1] * static_cast<float>(r) + H[2] + 0.5f;
            const float y = H[3] * static_cast<float>(c) + H[4] * static_cast<float>(r) + H[5] + 0.5f;
            if (x > -1.0f && x < fc && y > -1.0f && y < fr) ++count;
        }
    }
    return count;
}

// Whole percent, rounded down: 2576 of 3136 positions give 82. The product is formed in 64 bits so
// that count x 100 cannot wrap, and an empty grid gives 0 instead of a division by zero.
uint32_t XrTipsDeltaOverlap(uint32_t count, uint32_t cols, uint32_t rows) {
    const uint64_t area = uint64_t{cols} * rows;
    return area == 0 ? 0 : static_cast<uint32_t>(uint64_t{count} * 100u / area);
}

// With low 50, high 85 and an angle limit of 20: overlap 50 gives 0, overlap 85 gives -1, and
// overlap 51 gives -2 at 19 degrees but 0 at 20. The low bound is tested first, so it wins if the
// two bounds cross.
int16_t XrTipsRule2Decide(bool matched, uint32_t deltaAng, uint32_t deltaOverlap, uint32_t overlapLow,
                          uint32_t overlapHigh, uint32_t angleThr) {
    if (!matched || deltaOverlap <= overlapLow) return 0;
    if (deltaOverlap >= overlapHigh) return -1;
    return deltaAng < angleThr ? -2 : 0;
}

// Splits the range between the low and high overlap into bands and gives each its own angle limit.
// Low 50, high 85 and angle 20 make the limits 50, 60, 70, 80, 85 with top = 4, and the angles 5,
// 10, 15, 20. The more two templates overlap, the larger the rotation that still counts as nothing
// new.
XrTipsBands XrTipsRule3Bands(uint32_t overlapLow, uint32_t overlapHigh, uint8_t angleThr) {
    XrTipsBands b{{overlapLow, 60, 70, 80, 90, 100}, {}, 0};
    for (uint32_t i = 0; i < 6; ++i) {
        // The first limit at or above the high bound is replaced by it and ends the bands. Later
        // limits keep their initial values, and top is that entry's index.
        if (b.limit[i] >= overlapHigh) {
            b.limit[i] = overlapHigh;
            b.top = i;
            break;
        }
    }
    // This fill covers the case top = 0, when the low bound reaches the high one or the high bound
    // exceeds 100: the loop after it does not run, so there is no division by zero and the full
    // angle limit applies. Since i is at most top, the scaled value does not exceed angleThr and
    // fits in 8 bits.
    for (uint8_t& a : b.angle) a = angleThr;
    for (uint32_t i = 1; i <= b.top; ++i) b.angle[i - 1] = static_cast<uint8_t>(i * angleThr / b.top);
    return b;
}

int16_t XrTipsRule3Decide(bool matched, uint32_t deltaAng, uint32_t deltaOverlap, uint32_t overlapLow,
                          uint32_t overlapHigh, uint8_t angleThr) {
    if (!matched) return 0;
    const XrTipsBands b = XrTipsRule3Bands(overlapLow, overlapHigh, angleThr);
    // u counts the leading limits that lie strictly below the overlap, so a band includes its
    // upper limit: with the limits 50, 60, 70, an overlap of 60 gives u = 1 and 61 gives u = 2.
    uint32_t u = 0;
    while (u < 6 && b.limit[u] < deltaOverlap) ++u;
    if (u == 6) return -1;
    // At or below the low bound. This must come before the angle lookup, where u - 1 would wrap.
    if (u == 0) return 0;
    if (deltaOverlap >= overlapHigh) return -1;
    // With the angles 5, 10, 15, 20 and an overlap of 65, u is 2 and the limit is 10: a turn of 9
    // degrees gives -2, one of 10 gives 0.
    return deltaAng < b.angle[u - 1] ? -2 : 0;
}

// Here the angle comes first, so a small rotation gives -2 whatever the overlap; the other two
// rules look at the overlap first.
int16_t XrTipsRule1Decide(bool matched, uint32_t deltaAng, uint32_t count, uint32_t cols, uint32_t rows,
                          uint32_t overlapThr, uint8_t angleThr) {
    if (!matched) return 0;
    if (deltaAng < angleThr) return -2;
    // Compares the percentages multiplied out in 64 bits. With 2576 positions of a 56 x 56 grid,
    // 257600 reaches 82 x 3136 = 257152 but not 83 x 3136 = 260288.
    return uint64_t{count} * 100u >= uint64_t{overlapThr} * cols * rows ? -1 : 0;
}

// The low byte of tipsValue is the window size and the bits from 16 up are the selector; bits 8 to
// 15 are ignored. Slots in the result count from 1, both ends included.
XrTipsWindow XrTipsPressWindow(uint32_t tipsValue, int32_t enrollIndex) {
    const int32_t n = static_cast<int32_t>(tipsValue & 0xFFu);
    const uint32_t selector = tipsValue >> 16;
    if (selector == 1) {
        // One slot: with n = 3, an enrollIndex of 2 gives slot 2 and an enrollIndex of 5 gives
        // slot 4.
        const int32_t j = n >= enrollIndex ? enrollIndex : n + 1;
        return {j, j};
    }
    // The last n slots: enrollIndex 5 with n = 3 gives 3 to 5, and enrollIndex 2 gives 1 to 2.
    // When n or enrollIndex is 0, first lies above last and the window is empty.
    const int32_t first = enrollIndex - n > 0 ? enrollIndex - n : 0;
    return {first + 1, enrollIndex};
}

int16_t XrEnrollTipsTemplate(uint32_t tipsValue, const ST_OrmelTemplate* T, int16_t fingerId,
                             int16_t enrollIndex, uint32_t overlapLow, uint32_t overlapHigh,
                             uint8_t angleThr) {
    static const char* const kName = "XrEnrollTipsTemplate";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter!\n", kName);
    const uint32_t selector = tipsValue >> 16;
    const XrTipsWindow w = XrTipsPressWindow(tipsValue, enrollIndex);
    // Stays 0, the answer to enroll, when the window is empty.
    int16_t ret = 0;
    if (selector == 1) {
        ret = XrEnrollTipsTemplate_v2(T, fingerId, static_cast<int16_t>(w.first), overlapLow, overlapHigh,
                                      angleThr);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...ret = %d, tpl_index = %d\n", kName, ret, w.first - 1);
    } else {
        for (int32_t j = w.first; j <= w.last; ++j) {
            // Selector 0 applies rule 2 to each slot, selectors from 2 up apply rule 3.
            ret = selector == 0 ? XrEnrollTipsTemplate_v2(T, fingerId, static_cast<int16_t>(j), overlapLow,
                                                          overlapHigh, angleThr)
                                : XrEnrollTipsTemplate_v3(T, fingerId, static_cast<int16_t>(j), overlapLow,
                                                          overlapHigh, angleThr);
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...ret = %d, tpl_index = %d\n", kName, ret, j - 1);
            // One slot that makes the new template unnecessary settles the answer, so a result of
            // 0 means that no slot in the window objected.
            if (ret < 0) break;
        }
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...overlap area, ret = %d, leave\n", kName, ret);
    return ret;
}

int16_t XrEnrollTipsTemplate_v2(const ST_OrmelTemplate* T, int16_t fingerId, int16_t j, uint32_t overlapLow,
                                uint32_t overlapHigh, uint8_t angleThr) {
    static const char* const kName = "XrEnrollTipsTemplate_v2";
    Measure m{};
    int16_t ret = 0;
    if (!PressPrologue(kName, "brenvolta-lib:%s...ormelTemplate = NULL, leave\n", nullptr, T, fingerId, j, &m,
                       &ret))
        return ret;
    return Rule2(kName, m, overlapLow, overlapHigh, angleThr);
}

int16_t XrEnrollTipsTemplate_v3(const ST_OrmelTemplate* T, int16_t fingerId, int16_t j, uint32_t overlapLow,
                                uint32_t overlapHigh, uint8_t angleThr) {
    static const char* const kName = "XrEnrollTipsTemplate_v3";
    Measure m{};
    int16_t ret = 0;
    if (!PressPrologue(kName, "brenvolta-lib:%s...ormelTemplate = NULL, leave\n", nullptr, T, fingerId, j, &m,
                       &ret))
        return ret;
    return Rule3(kName, m, overlapLow, overlapHigh, angleThr);
}

// Rule 1 against one slot. It has its own prologue instead of PressPrologue because it tests for a
// match and for the angle before it counts the overlap.
int16_t XrEnrollTipsTemplate_v1(const ST_OrmelTemplate* T, int16_t fingerId, int16_t j, uint32_t overlapThr,
                                uint8_t angleThr) {
    static const char* const kName = "XrEnrollTipsTemplate_v1";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter!\n", kName);
    if (T == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...ormelTemplate = NULL, return = -1, leave\n", kName);
        return -1;
    }
    if (j == 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...enroll_index = 0, leave\n", kName);
        return 0;
    }
    const ST_OrmelTemplate* R = Reference(fingerId, j);
    if (R == nullptr) return 0;
    Measure m{};
    const int32_t t0 = XrTimeNow();
    m.score = XrVerifyTwoTemplate(T, R, m.H, 1);
    XR_LOG_STEP_TIME(t0, XrTimeNow(),
                     "brenvolta-lib:XrEnrollTipsTemplate...XrVerifyTwoTemplate cost time = %d ms\n");
    m.matched = m.score >= gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)];
    if (!m.matched) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...NO Mach, ret = 0, leave\n", kName);
        return 0;
    }
    const uint32_t ang = XrTipsDeltaAng(m.H);
    // Decided before the overlap count, which visits the whole grid and is not needed for this
    // answer.
    if (ang < angleThr) {
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...matchPointNum, DeltaAng( = %d) < Threshold( = %d), ret = -2, leave\n",
               kName, static_cast<int>(ang), static_cast<int>(angleThr));
        return -2;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...Mach score = %d, DeltaAng = %d, Threshold = %d\n", kName,
           static_cast<int>(m.score), static_cast<int>(ang), static_cast<int>(angleThr));
    const uint32_t cols = GridCols(), rows = GridRows();
    const uint32_t count = XrTipsOverlapCount(m.H, cols, rows);
    // The match and the angle are already settled, so the result can be just -1 or 0.
    const int16_t ret = XrTipsRule1Decide(true, ang, count, cols, rows, overlapThr, angleThr);
    // For the log alone; the decision above uses the integer comparison.
    const double pct =
        cols * rows == 0
            ? 0.0
            : static_cast<double>(static_cast<float>(count) * 100.0f / static_cast<float>(cols * rows));
    if (ret == -1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...DeltaOverlap( = %3.2f) > Threshold( = %d), ret = -1\n", kName,
               pct, static_cast<int>(overlapThr));
    } else {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...DeltaOverlap( = %3.2f) < Threshold( = %d), ret = 0\n", kName,
               pct, static_cast<int>(overlapThr));
    }
    return ret;
}

int16_t XrEnrollTipsAllTemplate(const ST_OrmelTemplate* T, int16_t fingerId, int16_t n, uint32_t overlapThr,
                                uint8_t angleThr) {
    static const char* const kName = "XrEnrollTipsAllTemplate";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter!\n", kName);
    const int32_t t0 = XrTimeNow();
    int16_t ret = 0;
    // Slots that Reference rejects answer 0 and do not stop the scan; the first negative answer
    // does. With n below 1 the result is 0.
    for (int16_t j = 1; j <= n; ++j) {
        ret = XrEnrollTipsTemplate_v1(T, fingerId, j, overlapThr, angleThr);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...ret = %d, tpl_index = %d\n", kName, ret, j - 1);
        if (ret < 0) break;
    }
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollTipsTemplate cost time = %d ms\n", kName);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...overlap area, ret = %d, leave\n", kName, ret);
    return ret;
}

int16_t XrSlideEnrollTipsTemplate(uint32_t tipsValue, int32_t n, const ST_OrmelTemplate* A,
                                  const ST_OrmelTemplate* B, uint32_t overlapLow, uint32_t overlapHigh,
                                  uint8_t angleThr) {
    static const char* const kName = "XrSlideEnrollTipsTemplate";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter!\n", kName);
    const int32_t window = static_cast<int32_t>(tipsValue & 0xFFu);
    const uint32_t selector = tipsValue >> 16;
    const int32_t t0 = XrTimeNow();
    int16_t ret = 0;
    // Makes as many rounds as the smaller of n and the window: n = 5 with a window of 3 runs i =
    // 2, 3, 4. With either of them 0 there is no round and the answer stays 0.
    for (int32_t i = n - window > 0 ? n - window : 0; i < n; ++i) {
        // Any selector other than 0 takes rule 3 here, including 1, which has its own meaning in
        // the press form. The two callees take B before A, the reverse of this function's own
        // order.
        ret = selector == 0 ? XrSlideEnrollTipsTemplate_v1(B, A, overlapLow, overlapHigh, angleThr)
                            : XrSlideEnrollTipsTemplate_v2(B, A, overlapLow, overlapHigh, angleThr);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...ret = %d, tpl_index = %d\n", kName, ret, static_cast<int>(i));
        if (ret < 0) break;
    }
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrEnrollTipsTemplate cost time = %d ms\n", kName);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...overlap area, ret = %d, leave\n", kName, ret);
    return ret;
}

// Rule 2 on two templates handed in directly, so there is no slot lookup and a null on either side
// answers -1.
int16_t XrSlideEnrollTipsTemplate_v1(const ST_OrmelTemplate* B, const ST_OrmelTemplate* A,
                                     uint32_t overlapLow, uint32_t overlapHigh, uint8_t angleThr) {
    static const char* const kName = "XrSlideEnrollTipsTemplate_v1";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter!\n", kName);
    if (A == nullptr || B == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...ormelTemplate or ormelSample = NULL, leave\n", kName);
        return -1;
    }
    Measure m{};
    // A goes first, in the place the press rules give to the new template, and B takes that of the
    // reference.
    m.score = XrVerifyTwoTemplate(A, B, m.H, 1);
    m.matched = m.score >= gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)];
    return Rule2(kName, m, overlapLow, overlapHigh, angleThr);
}

// The same steps as the _v1 form, but with the banded angle limits of rule 3.
int16_t XrSlideEnrollTipsTemplate_v2(const ST_OrmelTemplate* B, const ST_OrmelTemplate* A,
                                     uint32_t overlapLow, uint32_t overlapHigh, uint8_t angleThr) {
    static const char* const kName = "XrSlideEnrollTipsTemplate_v2";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter!\n", kName);
    if (A == nullptr || B == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...ormelTemplate or ormelSample = NULL, leave\n", kName);
        return -1;
    }
    Measure m{};
    m.score = XrVerifyTwoTemplate(A, B, m.H, 1);
    m.matched = m.score >= gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)];
    return Rule3(kName, m, overlapLow, overlapHigh, angleThr);
}

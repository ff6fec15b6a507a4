// Matching against the enrolled fingers and enrolment by template (see
// xr_verify_by_template.h). The search's working tables (finger order, slot
// votes and orders, marks, exclusions) live on the stack; the multi-area
// stage's three arrays and enrolment's transforms and map are taken per call
// and released on the one exit path of each function.
#include "sensorlib/features/xr_verify_by_template.h"

#include <cmath>
#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_registration.h"
#include "sensorlib/features/xr_template_overlap.h"
#include "sensorlib/features/xr_tpl_data.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

// Number of template slots a finger record holds. It sizes the per-finger tables of the search and
// caps enrolment; slot numbers are kept in single bytes in those tables.
constexpr uint32_t kSlots = MAX_SUBTEMPLATES_PER_FINGER;
// Marks "no finger" or "no slot". It lies above the five finger ids, so a range test against
// kXrFingerCount rejects it before it can index a table.
constexpr uint8_t kNone = 255;

// The range test comes first because the other two terms index gEnrolledTemplate with f. A finger
// whose record exists but whose validFlg is not 1 stays out of the search.
bool FingerValid(uint32_t f) {
    return f < kXrFingerCount && gEnrolledTemplate[f] != nullptr && gEnrolledTemplate[f]->validFlg == 1;
}
// Caps the stored count at the array size, so loops over sub-templates stay inside the record even
// if the count field holds a larger number.
uint32_t CountOf(const ST_OrmelEnrollTemplate* e) {
    return e->currentSubtemplatesNum < kSlots ? e->currentSubtemplatesNum : kSlots;
}
// Cells of the sensor grid, or 0 when either dimension is zero or negative. Testing the signed
// values first keeps a negative dimension from turning into a huge unsigned area.
uint32_t GridArea() {
    const int32_t c = g_sensor_infor.sensor_cols, r = g_sensor_infor.sensor_rows;
    return c > 0 && r > 0 ? static_cast<uint32_t>(c) * static_cast<uint32_t>(r) : 0;
}
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The range test is written negated so
// that NaN fails it as well; anything refused becomes 0 instead of an undefined float-to-integer
// conversion.
int16_t RoundHalfAway(float v) {
    const float r = std::round(v);
    if (!(r > -32768.0f && r < 32767.0f)) return 0;
    return static_cast<int16_t>(r);
}
// Packs through a byte array and copies the bytes, so the stored word keeps the byte order the
// packer wrote, whatever the byte order of the machine.
void PackInto(const float* H, uint32_t* slot) {
    uint8_t b[4];
    XrPackHMatrix(H, b);
    std::memcpy(slot, b, 4);
}

// Records the sample's image values into the debug record.
void SampleInfo(ST_OrmelMachInfo& r, const ST_OrmelTemplate* s, uint8_t thr) {
    r.area = s->templateArea;
    r.quality = s->templateQuality;
    r.cond = s->templateCond;
    r.contrast = s->templateContrast;
    r.matchScoreThr = thr;
}
// order and votes run in parallel by rank: votes[k] belongs to slot order[k], not to slot k. The
// second copy is sized by the record's own field, so votes must hold at least that many bytes.
void SlotOrderInfo(ST_OrmelMachInfo& r, const uint8_t* order, const uint32_t* votes, uint32_t count) {
    std::memcpy(r.subTempIndex, order, kSlots);
    std::memcpy(r.subTempScore, votes, sizeof r.subTempScore);
    r.subTempNum = static_cast<uint8_t>(count);
}

// Copies a sample into a working record (the kept sample, the buffer's work
// template). A refused copy leaves the record without features, so no older
// sample stays there to be learned under this identification's finger.
int32_t CopyIntoWork(ST_OrmelTemplate* work, const ST_OrmelTemplate* sample) {
    const int32_t r = XrSubTemplateCopy(work, sample);
    if (r != 0 && work != nullptr) {
        // The capacity drops to zero together with the released array, so the record does not
        // claim feature bytes it no longer has.
        XR_SAFE_FREE(work->pTemplateFeature);
        work->featBufSize = 0;
    }
    return r;
}

}  // namespace

// Decides whether pairs pooled from several weak matches are enough. With adjustMatchEn 1 the
// plain threshold suffices, but only after a recent run of successes or with a group ratio of at
// least 0.85. With 0 three extra matches are needed: at thr 10, m must reach 13. Any other setting
// refuses.
bool XrMultiAreaAccept(uint8_t adjustMatchEn, uint32_t m, uint32_t thr, uint8_t continueSucessMatchNum,
                       float groupRatio) {
    if (adjustMatchEn == 1) return m >= thr && (continueSucessMatchNum > 0 || groupRatio >= 0.85f);
    return adjustMatchEn == 0 && m >= thr + 3;
}

// Searches the enrolled fingers for the sample and returns 0 on a match, -1 otherwise. Likely
// fingers and slots go first, and the search ends at the first candidate that reaches the
// threshold and is not rejected by the cross-check, so the result need not be the highest score
// over all slots. If no single slot suffices, pairs saved from weak candidates are pooled per
// finger and tried once more. The result also goes into the gVerify globals, which on failure
// describe the best attempt.
int32_t XrVerifyByTemplate(const ST_OrmelTemplate* sample, uint16_t* fingerId, uint16_t* updateFlag,
                           float* H) {
    static const char* const kName = "XrVerifyByTemplate";
    const uint32_t mode = g_flowMode;
    const bool flows1245 = mode == 1 || mode == 2 || mode == 4 || mode == 5;
    // Flows 2, 4 and 5 fill the debug record and keep the sample for learning. Flow 1 only has the
    // record cleared, which is why there are two flags.
    const bool flows245 = mode == 2 || mode == 4 || mode == 5;
    // The global results are reset before the arguments are checked, so a call refused with -1
    // does not leave the previous identification's finger or score in place.
    gVerifyScores = 0;
    gMaxMatchNum = 0;
    gVerifyMatchScore = 0;
    gVerifyFingerId = kNone;
    gVerifyTemplateId = kNone;
    std::memset(gVerifyHMatrix, 0, sizeof gVerifyHMatrix);
    ST_OrmelMachInfo saved{}, result{};
    if (flows1245) {
        std::memset(&gOrmelMachInfo, 0, sizeof gOrmelMachInfo);
        gOrmelMachInfo.fingerId = gOrmelMachInfo.matchIndex = gOrmelMachInfo.updateIndex = kNone;
        // Both copies start from the cleared record with its ids at 255, so the record written
        // back at the end is well defined even if no candidate was compared.
        saved = result = gOrmelMachInfo;
    }
    XrMatchWorkBuf* work = XrMatchWork();
    if (sample == nullptr || fingerId == nullptr || updateFlag == nullptr || H == nullptr ||
        work == nullptr || gOrmelMatchPriority == nullptr || gOrmelTempupdateInfor == nullptr ||
        gOrmelTemplateBuff == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrVerifyByTemplate...input error\n");
        return -1;
    }
    ST_OrmelMatchPriority& pri = *gOrmelMatchPriority;
    // On first use every history entry becomes all ones, which fails the range tests below and so
    // casts no vote. The ring positions must then go back to zero, because they are indexes and
    // not ids.
    if (gOrmelPriorityInited == 0) {
        gOrmelPriorityInited = 1;
        std::memset(&pri, 0xFF, sizeof pri);
        std::memset(pri.recentTemplatePos, 0, sizeof pri.recentTemplatePos);
        pri.recentFingerPos = 0;
    }
    *fingerId = kNone;
    *updateFlag = 0;
    gOrmelTemplateBuff->workState = 0;
    gOrmelTemplateBuff->workFingerId = kNone;
    ST_OrmelTempupdateInfor& upd = *gOrmelTempupdateInfor;
    upd.updateDecision = 0;
    upd.imageArea = 0;
    upd.updateFingerId = kNone;
    // Cleared here because the flags are only switched on at the end, for the slots marked during
    // this search; flags of an earlier search would otherwise mix in.
    std::memset(upd.updateVerifyTemplate.matchFlag, 0, kXrMatchFlagBytes);

    // Finger order: recent matches, highest first; equal counts by id.
    uint32_t fingerCount[kXrFingerCount] = {};
    uint8_t fingerOrder[kXrFingerCount] = {0, 1, 2, 3, 4};
    // Iterates by reference, so the write in the else branch changes the stored history itself. A
    // finger that is deleted and enrolled again therefore does not inherit the old votes.
    for (uint32_t& id : pri.recentFingerId) {
        if (id >= kXrFingerCount) continue;
        if (FingerValid(id)) {
            ++fingerCount[id];
        } else {
            id = kNone;  // a finger no longer enrolled loses its entry for good
        }
    }
    // Bubble sort with a strict comparison, so equal counts are not swapped and stay in id order.
    // Counts {0, 2, 0, 1, 2} give the order 1, 4, 3, 0, 2.
    for (uint32_t i = 0; i < kXrFingerCount; ++i)
        for (uint32_t j = 0; j + 1 < kXrFingerCount - i; ++j)
            if (fingerCount[fingerOrder[j]] < fingerCount[fingerOrder[j + 1]])
                std::swap(fingerOrder[j], fingerOrder[j + 1]);
    // Slot order per finger: votes of the 20 recent slots, highest first, stable.
    uint32_t votes[kXrFingerCount][kSlots] = {};
    uint8_t slotOrder[kXrFingerCount][kSlots];
    for (uint32_t f = 0; f < kXrFingerCount; ++f) {
        uint32_t v[kSlots] = {};
        for (uint32_t id : pri.recentTemplateId[f])
            if (id < kSlots) ++v[id];
        // A slot's votes cannot exceed the number of history entries, so the descending loop
        // places every slot exactly once. With three votes for slot 7 and one for slot 2 the order
        // starts 7, 2, 0, 1, 3. The vote is stored under the same rank as its slot.
        uint32_t placed = 0;  // counting sort by vote, descending, keeps slot order on ties
        for (int32_t vote = static_cast<int32_t>(kXrRecentTemplates); vote >= 0; --vote)
            for (uint32_t s = 0; s < kSlots; ++s)
                if (v[s] == static_cast<uint32_t>(vote)) {
                    slotOrder[f][placed] = static_cast<uint8_t>(s);
                    votes[f][placed++] = v[s];
                }
    }
    const uint8_t thr = gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)];
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...verify far level = %d\n", kName, thr);
    // entryCount and pairSum are only added to during the search, so the work buffer has to start
    // each identification at zero.
    std::memset(gMatchWorkBuf, 0, kXrMatchWorkBufSize);

    const uint32_t area = GridArea();
    // With automatic adjustment on, the current level decides whether recall is requested; in the
    // other settings it is requested.
    const uint8_t recallReq = g_sensor_infor.adjust_match_en == 1 ? gAutoMatchLevel.recallEn : 1;
    // Slots that were the best candidate so far while still below the threshold. After a match,
    // the row of the best finger becomes match flags in the update record.
    uint8_t marks[kXrFingerCount][kSlots] = {};
    // Set once the cross-check rejects a candidate. It then closes the multi-area stage and, if
    // nothing else matches, keeps the sample out of the work template.
    bool anyExcluded = false;
    uint32_t bestScore = 0;
    uint8_t bestFinger = kNone, bestSlot = kNone;
    float bestH[kXrHMatrixLen] = {};
    ST_OrmelBestMatch bestMatch{};
    uint32_t largestReg = 0, matchCnts = 0, reverseCnts = 0;
    int32_t ret = -1;
    bool accepted = false;
    XrPoint16* tempPoints = nullptr;
    XrPoint16* samplePoints = nullptr;
    uint16_t* index = nullptr;
    // The forward calls keep their similarities here for the reverse calls
    // (the matcher is single-threaded, as all of its state is global).
    alignas(32) static int32_t keptSims[2][kXrPairKeptInts];
    // One object serves all candidates: the forward call fills it and the reverse call of the same
    // pair reads it. No other forward call may come between the two, or the reverse would use
    // another template's similarities.
    XrReversePairing reversePairing{{-1, -1}, {-1, -1}, {keptSims[0], keptSims[1]}};

    // The outer loop runs over ranks and the inner one over fingers, so the top-ranked slot of
    // every valid finger is tried before any finger's second slot. p is a rank; the slot number
    // comes from slotOrder.
    for (uint32_t p = 0; p < kSlots && !accepted; ++p) {
        for (uint32_t q = 0; q < kXrFingerCount && !accepted; ++q) {
            const uint8_t fid = fingerOrder[q];
            // Fingers with fewer sub-templates drop out at deeper ranks while the others continue.
            if (!FingerValid(fid) || p >= CountOf(gEnrolledTemplate[fid])) continue;
            ST_OrmelEnrollTemplate* rec = gEnrolledTemplate[fid];
            const uint8_t t = slotOrder[fid][p];
            const ST_OrmelTemplate* E = &rec->subtemplates[t];
            XR_LOG(
                XR_LOG_DETAIL,
                "brenvolta-lib:%s...verify index = %d,finger_id[%d]->subtemplates[%d],total_subtemp = %d\n",
                kName, static_cast<int>(p), fid, t, static_cast<int>(CountOf(rec)));
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...matchSubTempIndexByPriority inx = %d\n", kName, t);
            // Cleared for each candidate, so the pairs read after the forward call cannot be left
            // over from the previous one.
            work->scratch.pairCount = 0;
            gReverseMatchFlag = 0;
            float Hp[kXrHMatrixLen] = {};
            const int32_t t0 = XrTimeNow();
            // The forward call keeps the reverse direction's pairing (the
            // columns of the same similarity matrix) for the reverse below.
            uint32_t s = XrVerifyTwoTemplatePaired(sample, E, Hp, recallReq, &reversePairing, nullptr);
            ++matchCnts;
            XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...XrVerifySubTemplate() score = %d, matchCnts = %d\n",
                   kName, static_cast<int>(s), static_cast<int>(matchCnts));
            XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrVerifySubTemplate cost time = %d ms\n",
                             kName);
            // Keeps weak candidates for the multi-area stage; scores of 0 and 1 are too poor to
            // keep and those at the threshold do not need it. The copy is made before the reverse
            // call, so the stored pairs are those of sample against template. When the list is
            // full, further candidates are still scored but not stored.
            if (s > 1 && s < thr && work->scratch.pairCount != 0 &&
                work->scratch.entryCount < kXrMatchCandidates) {
                XrMatchCandidate& c = work->candidates[work->scratch.entryCount++];
                // The stored count is capped to the entry's array, and pairSum adds the capped
                // number, so it is the exact total the multi-area stage may have to hold.
                const uint32_t n = work->scratch.pairCount < kXrMatchPairsPerEntry ? work->scratch.pairCount
                                                                                   : kXrMatchPairsPerEntry;
                std::memcpy(c.pairs, work->scratch.pairs, n * sizeof(XrMatchPairRec));
                c.pairCount = n;
                c.ratio = work->scratch.ratio;
                c.fingerId = fid;
                c.used = 0;
                work->scratch.pairSum += n;
            }
            if (s != 0 && s < thr) {
                // The reverse call writes into the same debug record, so the forward result is put
                // aside in case it turns out to be the better one.
                if (flows245) saved = gOrmelMachInfo;
                gReverseMatchFlag = 1;
                float H2[kXrHMatrixLen] = {};
                const uint32_t s2 =
                    XrVerifyTwoTemplatePaired(E, sample, H2, recallReq, nullptr, &reversePairing);
                ++reverseCnts;
                XR_LOG(XR_LOG_DETAIL,
                       "brenvolta-lib:%s...reverse mach XrVerifyTwoTemplate() score = %d, reverseMachCnts = "
                       "%d\n",
                       kName, static_cast<int>(s2), static_cast<int>(reverseCnts));
                // The better direction wins and a tie keeps the forward result. With s = 5 and s2
                // = 8 the score becomes 8, and H2 is inverted because the reverse call mapped
                // template to sample while everything below expects sample to template. If the
                // reverse does not win, the debug record of the forward call is put back to agree
                // with the score.
                if (s2 > s) {
                    s = s2;
                    XrInverseHMatrix(Hp, H2);
                } else if (flows245) {
                    gOrmelMachInfo = saved;
                }
            }
            float Hc[kXrHMatrixLen];
            // A slot linked to another stores its own transform to that slot. Chaining it after Hp
            // carries the sample into the linked slot's coordinates: for slot 5 linked to slot 2,
            // Hc maps sample to 5 and then to 2. A slot linked to itself keeps Hp as it is.
            if ((E->linkIndex & 0xFFu) != t) {
                XrMulHMatrix(Hc, Hp, E->H_matrix);
            } else {
                std::memcpy(Hc, Hp, sizeof Hc);
            }
            // Carries both transforms, to the slot itself and to its link target, for the
            // cross-check. It is built for each candidate but kept only when the candidate becomes
            // the best.
            ST_OrmelBestMatch bm{};
            bm.linkIndex = static_cast<uint8_t>(E->linkIndex);
            bm.templateIndex = t;
            bm.matchScore = gOrmelMachInfo.matchScore;
            std::memcpy(bm.linkHMatrix, Hc, sizeof Hc);
            std::memcpy(bm.matchHMatrix, Hp, sizeof Hp);
            // At threshold 0 the first candidate verified is the best even
            // with score 0, so that acceptance always has a finger.
            const bool newBest = s > bestScore || (thr == 0 && bestFinger == kNone);
            // The score test is strict, so on equal scores the earlier candidate, which had the
            // higher priority, stays the best.
            if (newBest) {
                bestScore = s;
                std::memcpy(bestH, Hc, sizeof bestH);
                bestFinger = fid;
                bestSlot = t;
                bestMatch = bm;
            }
            XR_LOG(XR_LOG_DETAIL,
                   "brenvolta-lib:%s...MaxMatchSccores = %d, MatchIndex = %d, MatchIndexSubTemplate = %d\n",
                   kName, static_cast<int>(bestScore), bestFinger, bestSlot);
            // Once the cross-check has rejected a candidate, every new best is
            // reported in full, even at or below the rejected score: a match
            // never reports a rejected candidate's slot, transform, ratios or
            // record, and the cross-check below reads the new best's H.
            if (bestScore > gVerifyScores || (anyExcluded && newBest)) {
                gVerifyTemplateId = bestSlot;
                gVerifyFingerId = bestFinger;
                gVerifyScores = bestScore;
                std::memcpy(H, bestH, sizeof bestH);
                std::memcpy(gVerifyHMatrix, bestH, sizeof bestH);
                // The all-ones bytes read as NaN. XrCalMatchPointRatio writes the ratios only when
                // it succeeds, so after a failure NaN remains, which can be told apart from the -1
                // it uses for "nothing to compare".
                std::memset(gOrmelMachInfo.matchRatio, 0xFF, sizeof gOrmelMachInfo.matchRatio);
                float ratio[9];
                std::memcpy(ratio, gOrmelMachInfo.matchRatio, sizeof ratio);
                XrCalMatchPointRatio(sample, E, static_cast<uint32_t>(g_sensor_infor.sensor_cols),
                                     static_cast<uint32_t>(g_sensor_infor.sensor_rows), H, ratio);
                std::memcpy(gOrmelMachInfo.matchRatio, ratio, sizeof ratio);
                if (flows245) {
                    ST_OrmelMachInfo& r = gOrmelMachInfo;
                    r.recallScore = bestScore;
                    r.matchIndex = bestSlot;
                    r.fingerId = bestFinger;
                    SampleInfo(r, sample, thr);
                    std::memcpy(r.H_matrix, bestH, sizeof bestH);
                    SlotOrderInfo(r, slotOrder[bestFinger], votes[bestFinger],
                                  CountOf(gEnrolledTemplate[bestFinger]));
                    // Snapshot of the full record for this best. Later candidates overwrite
                    // gOrmelMachInfo, and the snapshot is put back when the search is over.
                    result = r;
                }
            } else if (flows245 && gVerifyScores == 0) {
                SampleInfo(gOrmelMachInfo, sample, thr);
                SampleInfo(result, sample, thr);
                // Until a score above zero is reported, the candidate that raises gMaxMatchNum
                // beyond the largest value seen supplies the reported slot and transform, with
                // recallScore 0 to show that it did not score. A candidate that only equals the
                // value changes nothing.
                if (gMaxMatchNum > largestReg) {
                    largestReg = gMaxMatchNum;
                    std::memcpy(H, Hp, sizeof Hp);
                    std::memcpy(gVerifyHMatrix, Hp, sizeof Hp);
                    gVerifyTemplateId = t;
                    gVerifyFingerId = fid;
                    ST_OrmelMachInfo& r = gOrmelMachInfo;
                    r.fingerId = fid;
                    r.matchIndex = t;
                    r.recallScore = 0;
                    std::memcpy(r.H_matrix, Hp, sizeof Hp);
                    SlotOrderInfo(r, slotOrder[fid], votes[fid], CountOf(rec));
                    result = r;
                }
            }
            gVerifyMatchScore = gOrmelMachInfo.matchScore;
            // No best exists before the first scoring candidate or right after a rejection.
            // Leaving here keeps 255 from indexing the marks table below.
            if (bestFinger == kNone) continue;
            if (bestScore < thr) {
                // The mark goes to the best so far, not to the candidate just compared. If slot 3
                // scored 6 and slot 8 then scores 4, slot 3 is simply marked again.
                marks[bestFinger][bestSlot] = 1;
                continue;
            }
            XR_LOG(XR_LOG_DETAIL,
                   "brenvolta-lib:%s...value = %d, H_matrix[1] = %f, gOrmelMachInfo.matchScore = %d, "
                   "gOrmelMachInfo.overlapsize = %d, imgArea = %d, ormelTemplate->templateArea = %d\n",
                   kName, 0, static_cast<double>(H[1]), static_cast<int>(gOrmelMachInfo.matchScore),
                   static_cast<int>(gOrmelMachInfo.overlapsize), static_cast<int>(area),
                   sample->templateArea);
            // Cross-check a weak, rotated match with a small overlap against
            // the finger's other sub-templates; the debug record is kept.
            bool crossRan = false;
            // The cross-check's answer: -1 rejects the candidate, 1 accepts it with updateFlag 1,
            // and any other value accepts it with updateFlag 0. A match that needed no cross-check
            // also gets updateFlag 1.
            int32_t mulCheckRet = 0;
            // All four conditions must hold. For a pure rotation, |H[1]| above 0.25 means more
            // than about 14.5 degrees. The overlap test asks for less than a third of the sample's
            // area: with 10000 cells and templateArea 80 the right side is 264000, so an overlap
            // under about 2640 cells qualifies.
            if (std::fabs(H[1]) > 0.25f && gOrmelMachInfo.matchScore <= 12 &&
                static_cast<float>(gOrmelMachInfo.overlapsize) * 100.0f <
                    static_cast<float>(area) * 0.33f * static_cast<float>(sample->templateArea) &&
                g_sensor_infor.mul_template_cross_check_en != 0) {
                const ST_OrmelMachInfo keep = gOrmelMachInfo;
                const int32_t c0 = XrTimeNow();
                mulCheckRet = XrTemplate2TemplateMatch(sample, gEnrolledTemplate[bestFinger],
                                                       slotOrder[bestFinger], g_sensor_infor.sensor_rows,
                                                       g_sensor_infor.sensor_cols, bestMatch);
                XR_LOG_STEP_TIME(c0, XrTimeNow(),
                                 "brenvolta-lib:%s...XrTemplate2TemplateMatch cost time = %d ms\n", kName);
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...mulCheckRet = %d\n", kName, mulCheckRet);
                gOrmelMachInfo = keep;
                crossRan = true;
                if (mulCheckRet == -1) {
                    // The rejected candidate leaves the search: no later
                    // candidate is compared with it or reported as it.
                    ret = -1;
                    bestScore = 0;
                    bestFinger = bestSlot = kNone;
                    *updateFlag = 0;
                    anyExcluded = true;
                    continue;
                }
            }
            *fingerId = bestFinger;
            *updateFlag = crossRan && mulCheckRet != 1 ? 0 : 1;
            ret = 0;
            accepted = true;
            if (flows245) {
                upd.updateDecision = 1;
                upd.updateFingerId = bestFinger;
                upd.updateTemplateId = bestSlot;
                // A failed copy is only logged. The match itself stands, and the record is left
                // without features.
                if (CopyIntoWork(&upd.updateVerifyTemplate, sample) != 0)
                    XR_LOG(XR_LOG_ERROR,
                           "brenvolta-lib:%s...gOrmelTempupdateInfor->updateVerifyTemplate.pTemplateFeature "
                           "== NULL\n",
                           kName);
                gOrmelTemplateBuff->workState = 1;
                gOrmelTemplateBuff->workFingerId = bestFinger;
                if (CopyIntoWork(&gOrmelTemplateBuff->workTemplate, sample) != 0)
                    XR_LOG(XR_LOG_ERROR,
                           "brenvolta-lib:%s...gOrmelTempupdateInfor->updateVerifyTemplate.pTemplateFeature "
                           "== NULL\n",
                           kName);
            }
            // Both histories are rings: the new entry replaces the oldest and the position wraps.
            // The next call derives its finger and slot order from them. Only a match found by the
            // slot search is entered, not one from the multi-area stage.
            pri.recentFingerId[pri.recentFingerPos % kXrRecentFingers] = bestFinger;
            pri.recentTemplateId[bestFinger][pri.recentTemplatePos[bestFinger] % kXrRecentTemplates] =
                bestSlot;
            pri.recentFingerPos = (pri.recentFingerPos + 1) % kXrRecentFingers;
            pri.recentTemplatePos[bestFinger] = (pri.recentTemplatePos[bestFinger] + 1) % kXrRecentTemplates;
            XR_LOG(
                XR_LOG_INFO,
                "brenvolta-lib:%s...Verify Success! finger_id = %d, MaxMatchSccores = %d, MatchIndex = %d\n",
                kName, bestFinger, static_cast<int>(bestScore), bestFinger);
        }
    }

    // Multi-area stage: the pairs of several weak matches of one finger registered together.
    if (!accepted && !anyExcluded && work->scratch.entryCount >= 2 &&
        g_sensor_infor.multi_area_match_en == 1) {
        // Each stored pair is used in at most one group, so the sum of all pairs bounds the size
        // of any group.
        const uint32_t cap = work->scratch.pairSum + 1;
        tempPoints = static_cast<XrPoint16*>(XrSafeAlloc(cap * sizeof(XrPoint16)));
        samplePoints = static_cast<XrPoint16*>(XrSafeAlloc(cap * sizeof(XrPoint16)));
        index = static_cast<uint16_t*>(XrSafeAlloc(cap * sizeof(uint16_t)));
        if (tempPoints == nullptr) XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...tempPointPos == NULL\n", kName);
        if (samplePoints == nullptr)
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...samplePointPos == NULL\n", kName);
        if (index == nullptr) XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...matchIndex == NULL\n", kName);
        const uint32_t entries = work->scratch.entryCount;
        // If any of the three allocations failed, the loop body is not entered and the call ends
        // as no match; arrays that were obtained are released below.
        for (uint32_t e = 0; e < entries && tempPoints && samplePoints && index; ++e) {
            XrMatchCandidate& ce = work->candidates[e];
            if (ce.used) continue;
            uint32_t n = 0;
            float ratio = ce.ratio;
            // Gathers all unused entries of the same finger, starting with e, and marks them so
            // the finger is handled once. Entries of fingers 1, 3, 1 form the groups {0, 2} and
            // {1}. The group takes the highest ratio among its members.
            for (uint32_t g = e; g < entries; ++g) {
                XrMatchCandidate& cg = work->candidates[g];
                if (g != e && (cg.used || cg.fingerId != ce.fingerId)) continue;
                cg.used = 1;
                if (cg.ratio > ratio) ratio = cg.ratio;
                for (uint32_t k = 0; k < cg.pairCount && n < cap; ++k, ++n) {
                    tempPoints[n] = {RoundHalfAway(cg.pairs[k].enX), RoundHalfAway(cg.pairs[k].enY)};
                    samplePoints[n] = {RoundHalfAway(cg.pairs[k].smX), RoundHalfAway(cg.pairs[k].smY)};
                }
            }
            // Counted before thinning: a group with fewer pairs than the threshold is not
            // registered at all.
            if (n < thr) continue;
            // Thins the pairs in place; kept does not pass k, so no unread pair is overwritten.
            // Points at (0, 0), which is also what refused coordinates round to, are dropped, and
            // so are sample points within 2 on both axes of one already kept. Of (10, 10), (12, 9)
            // and (13, 10) the second goes and the third stays. Without this, one spot seen in
            // several templates would count several times.
            uint32_t kept = 0;
            for (uint32_t k = 0; k < n; ++k) {
                const XrPoint16 sp = samplePoints[k];
                if (sp.x == 0 && sp.y == 0) continue;
                bool near = false;
                for (uint32_t m = 0; m < kept && !near; ++m)
                    near = std::abs(sp.x - samplePoints[m].x) <= 2 && std::abs(sp.y - samplePoints[m].y) <= 2;
                if (near) continue;
                tempPoints[kept] = tempPoints[k];
                samplePoints[kept++] = sp;
            }
            float localH[kXrHMatrixLen] = {};
            const uint32_t m =
                XrRansacNew(tempPoints, samplePoints, static_cast<uint16_t>(kept), localH, index);
            // A higher count is reported even if it is not accepted below. gVerifyTemplateId is
            // left alone, because a pooled match has no single slot.
            if (m > gVerifyScores) {
                gVerifyScores = m;
                gVerifyFingerId = ce.fingerId;
            }
            if (XrMultiAreaAccept(g_sensor_infor.adjust_match_en, m, thr,
                                  gAutoMatchLevel.continueSucessMatchNum, ratio)) {
                ret = 0;
                *fingerId = static_cast<uint16_t>(ce.fingerId);
                *updateFlag = 0;
                // A pooled match identifies the finger but is not offered for learning.
                upd.updateDecision = 0;
                break;
            }
        }
    }

    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:%s...leave, gVerifyScores = %d, gVerifyFingerId = %d, gVerifyTemplateId = %d, ret "
           "= %d, "
           "machCnts = %d, reverseMachCnts = %d\n",
           kName, static_cast<int>(gVerifyScores), static_cast<int>(gVerifyFingerId),
           static_cast<int>(gVerifyTemplateId), ret, static_cast<int>(matchCnts),
           static_cast<int>(reverseCnts));
    // Puts back the record of the reported candidate, since candidates compared after it have
    // overwritten the global one. The match score is read again afterwards so that it agrees with
    // it.
    if (flows245) gOrmelMachInfo = result;
    gVerifyMatchScore = gOrmelMachInfo.matchScore;
    XrSafeFree(tempPoints);
    XrSafeFree(samplePoints);
    XrSafeFree(index);
    if (ret == 0) {
        // Hands the marked slots to the update record. The range test is needed because bestFinger
        // may be 255.
        if (bestFinger < kXrFingerCount)
            for (uint32_t s = 0; s < kSlots; ++s)
                if (marks[bestFinger][s])
                    XrSetMatchFlag(upd.updateVerifyTemplate.matchFlag, static_cast<uint8_t>(s), 1);
    } else if (flows245) {
        // After a rejection the sample is not copied and workState becomes 255. Without one, the
        // unmatched sample is kept in the work template while workState stays 0 and workFingerId
        // stays 255.
        if (anyExcluded) {
            gOrmelTemplateBuff->workState = kNone;
        } else if (CopyIntoWork(&gOrmelTemplateBuff->workTemplate, sample) != 0) {
            XR_LOG(
                XR_LOG_ERROR,
                "brenvolta-lib:%s...gOrmelTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n",
                kName);
        }
    }
    return ret;
}

// Adds the sample as the next sub-template of a finger and returns 0, or -1 if refused. The sample
// is compared with every earlier slot; the results give its match flags, its link to a reference
// slot and the share of its area that is new. The caller must pass indexes in sequence, each equal
// to the current count, starting with 0. validFlg is not raised here, so a restarted finger stays
// out of the search until it is set.
int16_t XrEnrollByTemplate(const ST_OrmelTemplate* sample, uint16_t fingerId, int16_t enrollIndex,
                           uint8_t* reservedOut) {
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:XrEnrollByTemplate...finger_id = %d, enroll_index = %d\n", fingerId,
           enrollIndex);
    ST_OrmelEnrollTemplate* rec = fingerId < kXrFingerCount ? gEnrolledTemplate[fingerId] : nullptr;
    const uint32_t enrolMax = g_sensor_infor.enroll_max_tpl_count;
    // This runs before the sample is checked, so a call with index 0 empties an existing finger
    // record even if it is then refused. Otherwise the sequence test further down would not let
    // index 0 through.
    if (enrollIndex == 0 && rec != nullptr) {  // a restart, area included
        rec->currentSubtemplatesNum = 0;
        rec->validFlg = 0;
        rec->areaSum = 0;
    }
    if (sample == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrEnrollByTemplate...ormel_template = NULL, ret = %d\n", -1);
        return -1;
    }
    if (fingerId > kXrMaxFingerId) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrEnrollByTemplate...finger_id > %d, ret = %d\n", 4, -1);
        return -1;
    }
    if (enrollIndex > static_cast<int16_t>(kSlots - 1)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrEnrollByTemplate...enroll_index > %d, ret = %d\n", 95, -1);
        return -1;
    }
    if (enrollIndex < 0 || static_cast<uint32_t>(enrollIndex) >= enrolMax) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrEnrollByTemplate...enroll_index > %d, ret = %d\n",
               static_cast<int>(enrolMax) - 1, -1);
        return -1;
    }
    if (rec == nullptr) return -1;
    const uint32_t n0 = rec->currentSubtemplatesNum;
    if (n0 >= kSlots || n0 >= enrolMax) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrEnrollByTemplate...gEnrolledTemplate[%d]->currentSubtemplatesNum(=%d) >= "
               "MAX_SUBTEMPLATES_PER_FINGER(=%d) or gSensorInfor.enrollMaxTplCount(=%d)\n",
               fingerId, static_cast<int>(n0), 96, static_cast<int>(enrolMax));
        return -1;
    }
    // The slot written is the slot counted: any other index would leave an
    // empty slot counted or a filled one uncounted.
    if (static_cast<uint32_t>(enrollIndex) != n0) return -1;
    const uint32_t idx = n0;
    ST_OrmelTemplate* slots = rec->subtemplates;
    ST_OrmelTemplate& slot = slots[idx];
    const uint32_t area = GridArea();
    // Declared ahead of the first goto: C++ does not allow a jump past an initialised local, and
    // the shared exit releases both pointers whichever step failed.
    float* T = nullptr;
    uint8_t* map = nullptr;
    // Per earlier slot: 0 no match, 1 reached the looser limit, 2 reached the update threshold, 3
    // matched with more than 80 percent overlap. The new slot's own entry stays 0.
    uint8_t flags[kSlots] = {};
    // The first slot, in slot order, that reaches the update threshold; not necessarily the one
    // with the best score.
    int32_t reference = -1;
    uint32_t newArea = 0;
    int16_t ret = -1;
    const uint32_t n = n0 + 1;

    // The work memory comes before the copy and the copy obtains its feature
    // array before it touches the slot: a refusal leaves the slot beyond the
    // count exactly as it was, so the host can retry the same index.
    T = static_cast<float*>(XrSafeAlloc(n * kXrHMatrixLen * sizeof(float)));
    if (T == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrEnrollByTemplate...pTempMatchHmatrix == NULL\n");
        goto done;
    }
    map = static_cast<uint8_t*>(XrSafeAlloc(area));
    if (map == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrEnrollByTemplate...pMatchPointFlg == NULL\n");
        goto done;
    }
    if (XrSubTemplateCopy(&slot, sample) != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrSubTemplateCopy() err, ret = -1\n", "XrEnrollByTemplate");
        goto done;
    }
    // Starts out linked to itself, which remains if no reference is found. The match data is
    // cleared because the first sub-template has nothing to compare with and skips the code that
    // fills it.
    slot.linkIndex = static_cast<uint16_t>(idx);
    std::memset(slot.matchHmatrix, 0, sizeof slot.matchHmatrix);
    std::memset(slot.matchFlag, 0, sizeof slot.matchFlag);
    XR_LOG(XR_LOG_INFO,
           "brenvolta-lib:XrEnrollByTemplate...gEnrolledTemplate[%d]->currentSubtemplatesNum = %d\n",
           fingerId, static_cast<int>(n0));
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrEnrollByTemplate...MAX_SUBTEMPLATES_PER_FINGER = %d\n", 96);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:XrEnrollByTemplate...g_sensor_infor.alg_max_tpl_count = %d\n",
           static_cast<int>(g_sensor_infor.alg_max_tpl_count));
    if (idx == 0) {
        // The first sub-template has no predecessor, so its whole area counts as new.
        slot.extendArea = 100;
    } else {
        const uint8_t vLevel = XrClampFarLevel(g_sensor_infor.far_level);
        const uint8_t uThr = gUpdateFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.update_far_level)];
        for (uint32_t i = 0; i + 1 < n; ++i) {
            float* Ti = T + i * kXrHMatrixLen;
            const uint32_t s = XrVerifyTwoTemplate(sample, &slots[i], Ti, 0);
            // The looser limit is one entry below the verify level in the update table: level 3
            // uses entry 2. Level 0 has no entry below it, so the test for 0 must come before the
            // index. The stronger flag is written afterwards and replaces this one.
            if (vLevel != 0 && s >= gUpdateFarLevelScoreThr[vLevel - 1]) flags[i] = 1;
            if (s >= uThr) {
                flags[i] = 2;
                if (reference < 0) reference = static_cast<int32_t>(i);
            }
            if (flags[i] != 0) {
                // The same map and newArea go through every overlap call of this enrolment, while
                // overlap is fresh for each slot and only decides flag 3. The products are 64-bit
                // so they cannot overflow; with an area of 10000, an overlap of 8000 is not enough
                // but 8001 is.
                uint32_t overlap = 0;
                XrCalMaskOverlapArea(&slots[i], sample, Ti, map, &newArea, &overlap);
                if (uint64_t{overlap} * 100u > uint64_t{area} * 80u) flags[i] = 3;
            }
        }
        for (uint32_t i = 0; i + 1 < n; ++i) {
            // Reaches a linked slot the sample did not match directly, going through the one it
            // did match. If the sample matches slot 4 and slot 4 is linked to slot 1, the chained
            // transform maps the sample to 4 and then to 1. Slot 1 is skipped if it has a flag
            // itself, as its area was already taken in the first loop.
            const uint32_t j = slots[i].linkIndex;
            // The reference's area too, when it is an earlier slot not matched itself.
            if (flags[i] == 0 || j == i || j + 1 >= n || flags[j] != 0) continue;
            float Hj[kXrHMatrixLen];
            XrMulHMatrix(Hj, T + i * kXrHMatrixLen, slots[i].H_matrix);
            XrCalMaskOverlapArea(&slots[j], sample, Hj, map, &newArea, nullptr);
        }
        // Flag k and packed transform k describe the same earlier slot. The loop includes the new
        // slot itself, whose flag is 0.
        for (uint32_t k = 0; k < n; ++k) {
            XrSetMatchFlag(slot.matchFlag, static_cast<uint8_t>(k), flags[k]);
            PackInto(T + k * kXrHMatrixLen, &slot.matchHmatrix[k]);
        }
        // Percentage of the sample not covered by earlier slots. The covered share is cut to a
        // whole number, so the new share rounds up: 3550 of 10000 cells give 35 covered and 65
        // new.
        slot.extendArea = static_cast<uint8_t>(100u - static_cast<uint8_t>(uint64_t{newArea} * 100u / area));
        // Links stay one step deep. If the reference is linked to itself, the new slot links to it
        // directly; otherwise it takes over the reference's target and chains the transforms. A
        // new slot whose reference is 4, itself linked to 1, gets link 1 and not 4, so the search
        // needs a single multiplication to reach the common coordinates.
        if (reference >= 0) {
            const ST_OrmelTemplate& r = slots[reference];
            if (r.linkIndex == reference) {
                slot.linkIndex = static_cast<uint16_t>(reference);
                std::memcpy(slot.H_matrix, T + reference * kXrHMatrixLen, sizeof slot.H_matrix);
            } else {
                slot.linkIndex = r.linkIndex;
                XrMulHMatrix(slot.H_matrix, T + reference * kXrHMatrixLen, r.H_matrix);
            }
        }
    }
    // The count goes up last, when the slot is completely filled; until then the new slot is
    // outside what the search looks at.
    rec->currentSubtemplatesNum = static_cast<uint16_t>(n);
    rec->areaSum += slot.extendArea;
    if (reservedOut != nullptr) *reservedOut = static_cast<uint8_t>(rec->enrollReserved & 0xFFu);
    ret = 0;

done:
    XrSafeFree(T);
    XrSafeFree(map);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:XrEnrollByTemplate...leave, ret = %d\n", ret);
    return ret;
}

// Restores the kept update sample from serialised bytes. They are decoded into a temporary record
// first, so data that fails to decode leaves the existing sample as it was. Returns 0 on success,
// -2 if decoding fails, and -1 for bad ids, a missing update record, or a failed allocation or
// copy.
int32_t XrLoadCurrentUpdateTemplate(uint16_t fingerId, uint16_t templateId, uint16_t size,
                                    const uint8_t* data) {
    static const char* const kName = "XrLoadCurrentUpdateTemplate";
    // The ids go into 16-bit signed fields: refuse what no finger or slot can be.
    if (fingerId > kXrMaxFingerId || templateId >= kSlots || gOrmelTempupdateInfor == nullptr) return -1;
    int32_t ret = -1;
    ST_OrmelTemplate* tmp = XrCreateSubTemplate();
    if (tmp == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...fail to creat tpl! ormelTemplate = NULL, ret = %d\n", kName,
               -1);
        return -1;
    }
    const int32_t c = XrDataToOrmelTemplate(data, size, tmp);
    if (c != 0) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...fail to get sample template! XrDataToOrmelTemplate() != %d, ret = %d\n",
               kName, c, -2);
        ret = -2;
    } else if (CopyIntoWork(&gOrmelTempupdateInfor->updateVerifyTemplate, tmp) != 0) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:%s...gOrmelTempupdateInfor->updateVerifyTemplate.pTemplateFeature == NULL\n",
               kName);
        ret = -1;
    } else {
        // The decision and the ids are written only after the copy succeeded, so they are not set
        // for a sample that never arrived.
        gOrmelTempupdateInfor->updateDecision = 1;
        gOrmelTempupdateInfor->updateFingerId = static_cast<int16_t>(fingerId);
        gOrmelTempupdateInfor->updateTemplateId = static_cast<int16_t>(templateId);
        ret = 0;
    }
    XrReleaseSubTemplate(tmp);  // its buffers with the record
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...ret = %d\n", kName, ret);
    return ret;
}

namespace {

// kFree has to be 0, because the state arrays are used as allocated, without a fill here. kInside
// means the mapped feature fell within the grid but has no partner yet; the second pass can still
// turn it into kPaired. kDuplicate is final.
enum PointState : uint8_t { kFree = 0, kDuplicate, kInside, kPaired };

// Marks duplicates within each set: a feature within less than 0.5 on both
// axes of an earlier free or paired feature of the same set.
void MarkDuplicates(const ST_OrmelTemplate* t, uint8_t* state) {
    // The two feature sets lie one after the other in a single array; base is where the current
    // set starts.
    uint32_t base = 0;
    for (int set = 0; set < 2; ++set) {
        const uint32_t n = t->nFeatureNum[set];
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < i; ++j) {
                const ST_Feature& a = t->pTemplateFeature[base + i];
                const ST_Feature& b = t->pTemplateFeature[base + j];
                if ((state[base + j] == kFree || state[base + j] == kPaired) && std::fabs(a.x - b.x) < 0.5f &&
                    std::fabs(a.y - b.y) < 0.5f) {
                    state[base + i] = kDuplicate;
                    break;
                }
            }
        base += n;
    }
}

// Maps every unpaired, non-duplicate feature of `from` by H and pairs it with
// the nearest free feature of `to`'s same set.
void PairPass(const ST_OrmelTemplate* from, uint8_t* fs, const ST_OrmelTemplate* to, uint8_t* ts,
              const float* H, float cols, float rows) {
    // Separate offsets, because the two templates may hold different numbers of features in the
    // first set.
    uint32_t fb = 0, tb = 0;
    for (int set = 0; set < 2; ++set) {
        const uint32_t fn = from->nFeatureNum[set], tn = to->nFeatureNum[set];
        for (uint32_t i = 0; i < fn; ++i) {
            if (fs[fb + i] == kDuplicate || fs[fb + i] == kPaired) continue;
            const ST_Feature& a = from->pTemplateFeature[fb + i];
            const float x = H[0] * a.x + H[1] * a.y + H[2];
            const float y = H[3] * a.x + H[4] * a.y + H[5];
            // Features mapped closer than 3 to the border or outside are left unmarked and so do
            // not lower the ratio. The negated form rejects NaN coordinates too.
            if (!(x >= 3.0f && x <= cols - 3.0f && y >= 3.0f && y <= rows - 3.0f)) continue;
            // Marked before the search, so a feature that finds no partner counts as unmatched
            // where both images overlap.
            fs[fb + i] = kInside;
            float best = 1e6f;
            int32_t bi = -1;
            for (uint32_t j = 0; j < tn; ++j) {
                if (ts[tb + j] == kPaired || ts[tb + j] == kDuplicate) continue;
                const ST_Feature& b = to->pTemplateFeature[tb + j];
                const float d = (b.x - x) * (b.x - x) + (b.y - y) * (b.y - y);
                if (d < best) {
                    best = d;
                    bi = static_cast<int32_t>(j);
                }
            }
            // best is a squared distance, so 8 is the corner of the 2 by 2 limit checked next. An
            // offset of 2.5 on one axis gives 6.25, passes here and fails there. Only the nearest
            // feature is tried; if it fails, no farther one is considered.
            if (bi < 0 || !(best < 8.0f)) continue;
            const ST_Feature& b = to->pTemplateFeature[tb + bi];
            if (std::fabs(b.x - x) < 2.0f && std::fabs(b.y - y) < 2.0f) {
                // Both sides are marked together and paired features are skipped from then on, so
                // pairs are one to one. Earlier features choose first.
                fs[fb + i] = kPaired;
                ts[tb + bi] = kPaired;
            }
        }
        fb += fn;
        tb += tn;
    }
}

// Share of paired features in percent: 3 paired and 1 unpaired give 75. With nothing to compare it
// returns -1, which differs from a real 0 percent.
float Percent(uint32_t p, uint32_t rest) {
    return p + rest == 0 ? -1.0f : 100.0f * p / static_cast<float>(p + rest);
}

}  // namespace

// Measures how well two templates agree by position under H, which maps a's coordinates to b's. It
// fills nine values in threes: first set, second set, both together; each three holds the share
// among a's features, b's features and both. Returns 0 on success, -1 for unusable input and -2 if
// memory is short; ratio is written only on success.
int32_t XrCalMatchPointRatio(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b, uint32_t cols,
                             uint32_t rows, const float* H, float* ratio) {
    if (a == nullptr || b == nullptr || H == nullptr || ratio == nullptr || a->pTemplateFeature == nullptr ||
        b->pTemplateFeature == nullptr)
        return -1;
    const uint32_t na = uint32_t{a->nFeatureNum[0]} + a->nFeatureNum[1];
    const uint32_t nb = uint32_t{b->nFeatureNum[0]} + b->nFeatureNum[1];
    // Checks that the feature buffers really cover the stated counts, since the passes below index
    // them by count alone.
    if (na == 0 || nb == 0 || a->featBufSize < na * kXrFeatureBytes || b->featBufSize < nb * kXrFeatureBytes)
        return -1;
    uint8_t* sa = static_cast<uint8_t*>(XrSafeAlloc(na));
    uint8_t* sb = static_cast<uint8_t*>(XrSafeAlloc(nb));
    int32_t ret = -2;
    if (sa != nullptr && sb != nullptr) {
        MarkDuplicates(a, sa);
        MarkDuplicates(b, sb);
        const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
        // Duplicates must be marked before pairing. The second pass uses the inverse transform to
        // find which of b's features fall on a, and it may pair features the first pass left over.
        PairPass(a, sa, b, sb, H, fc, fr);
        float inv[kXrHMatrixLen];
        XrInverseHMatrix(inv, H);
        PairPass(b, sb, a, sa, inv, fc, fr);
        uint32_t P[2] = {}, Ua[2] = {}, Ub[2] = {};
        uint32_t base = 0;
        for (int set = 0; set < 2; ++set) {
            for (uint32_t i = 0; i < a->nFeatureNum[set]; ++i) {
                // Pairs are counted on a's side only; every pair marks one feature on each side,
                // so b would give the same number.
                P[set] += sa[base + i] == kPaired ? 1 : 0;
                Ua[set] += sa[base + i] == kInside ? 1 : 0;
            }
            base += a->nFeatureNum[set];
        }
        base = 0;
        for (int set = 0; set < 2; ++set) {
            for (uint32_t i = 0; i < b->nFeatureNum[set]; ++i) Ub[set] += sb[base + i] == kInside ? 1 : 0;
            base += b->nFeatureNum[set];
        }
        for (int k = 0; k < 2; ++k) {
            // With 6 pairs, 2 unmatched in a and 4 in b, the three values are 75, 60 and 50.
            ratio[3 * k] = Percent(P[k], Ua[k]);
            ratio[3 * k + 1] = Percent(P[k], Ub[k]);
            ratio[3 * k + 2] = Percent(P[k], Ua[k] + Ub[k]);
        }
        // The combined figures come from summed counts and not from averaged percentages, so the
        // larger set weighs more and an empty set has no effect.
        const uint32_t Ps = P[0] + P[1], Uas = Ua[0] + Ua[1], Ubs = Ub[0] + Ub[1];
        ratio[6] = Percent(Ps, Uas);
        ratio[7] = Percent(Ps, Ubs);
        ratio[8] = Percent(Ps, Uas + Ubs);
        ret = 0;
    }
    XrSafeFree(sa);
    XrSafeFree(sb);
    return ret;
}

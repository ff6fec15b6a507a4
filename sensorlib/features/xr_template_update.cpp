// Template update, the recent-sample buffer and the automatic match level
// (see xr_template_update.h). XrTemplateUpdate takes its coverage map and
// transforms at the start and releases them, with the kept sample's
// features, on its one exit path.
#include "sensorlib/features/xr_template_update.h"

#include <cmath>
#include <cstring>

#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_verify.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

constexpr uint32_t kSlots = MAX_SUBTEMPLATES_PER_FINGER;
constexpr uint8_t kNone = 255;

uint32_t MaxTpl() {
    return g_sensor_infor.alg_max_tpl_count < kSlots ? g_sensor_infor.alg_max_tpl_count : kSlots;
}
uint32_t GridArea() {
    const int32_t c = g_sensor_infor.sensor_cols, r = g_sensor_infor.sensor_rows;
    return c > 0 && r > 0 ? static_cast<uint32_t>(c) * static_cast<uint32_t>(r) : 0;
}
uint8_t UpdThr(int32_t level) {
    return gUpdateFarLevelScoreThr[XrClampFarLevel(static_cast<uint8_t>(level))];
}
uint8_t VerifyThr() { return gFarLevelScoreThr[XrClampFarLevel(g_sensor_infor.far_level)]; }

ST_OrmelEnrollTemplate* FingerRecord(int32_t f) {
    if (f < 0 || f > static_cast<int32_t>(kXrMaxFingerId)) return nullptr;
    return gEnrolledTemplate[f];
}
uint32_t CountOf(const ST_OrmelEnrollTemplate* e) {
    return e->currentSubtemplatesNum < kSlots ? e->currentSubtemplatesNum : kSlots;
}
void Pack(const float* H, uint32_t* slot) {
    uint8_t b[4];
    XrPackHMatrix(H, b);
    std::memcpy(slot, b, 4);
}
void Unpack(uint32_t slot, float* H) {
    uint8_t b[4];
    std::memcpy(b, &slot, 4);
    XrUnpackHMatrix(H, b);
}

// Empties the kept sample after an update (step 14).
void ReleaseSample(ST_OrmelTempupdateInfor* info) {
    XR_SAFE_FREE(info->updateVerifyTemplate.pTemplateFeature);
    info->updateVerifyTemplate.featBufSize = 0;
    info->updateFingerId = 0;
    info->updateTemplateId = 0;
    info->updateDecision = 0;
    info->imageArea = 0;
}

// Index of the smallest key among candidates (first on ties), or -1.
template <typename Pred, typename Key>
int32_t SmallestWhere(uint32_t n, Pred ok, Key key) {
    int32_t best = -1;
    for (uint32_t s = 0; s < n; ++s)
        if (ok(s) && (best < 0 || key(s) < key(static_cast<uint32_t>(best)))) best = static_cast<int32_t>(s);
    return best;
}

// The extend areas of slots start .. count - 1 over a coverage map of area
// bytes that the caller obtained (no step here can fail).
void RecalcExtendAreaWith(ST_OrmelEnrollTemplate* finger, uint32_t start, uint8_t* map, uint32_t area) {
    const uint32_t n = CountOf(finger);
    ST_OrmelTemplate* sub = finger->subtemplates;
    for (uint32_t k = start; k < n; ++k) {
        const uint32_t l = sub[k].linkIndex;
        if (l == k || l >= n) continue;
        std::memset(map, 0, area);
        uint32_t covered = 0;
        uint8_t done[kSlots] = {};
        XrCalMaskOverlapArea(&sub[l], &sub[k], sub[k].H_matrix, map, &covered, nullptr);
        done[l] = 1;
        for (uint32_t m = 0; m < k; ++m) {
            if (XrGetMatchFlag(sub[k].matchFlag, static_cast<uint8_t>(m)) != 0 && !done[m]) {
                float H[kXrHMatrixLen];
                Unpack(sub[k].matchHmatrix[m], H);
                XrCalMaskOverlapArea(&sub[m], &sub[k], H, map, &covered, nullptr);
                done[m] = 1;
            }
            if (sub[m].linkIndex == l && m != l && !done[m]) {
                float inv[kXrHMatrixLen], H[kXrHMatrixLen];
                XrInverseHMatrix(inv, sub[m].H_matrix);
                XrMulHMatrix(H, sub[k].H_matrix, inv);
                XrCalMaskOverlapArea(&sub[m], &sub[k], H, map, &covered, nullptr);
                done[m] = 1;
            }
        }
        const uint32_t c = covered < area ? covered : area;
        sub[k].extendArea = static_cast<uint8_t>((area - c) * 100u / area);
    }
}

}  // namespace

int32_t XrTemplateUpdate(uint32_t update, uint32_t* fingerOut) {
    static const char* const kName = "XrTemplateUpdate";
    ST_OrmelTempupdateInfor* info = gOrmelTempupdateInfor;
    if (info == nullptr) return -1;  // matcher not initialised
    ST_OrmelTemplate* sample = &info->updateVerifyTemplate;
    const int32_t f = info->updateFingerId;
    const int32_t L = XrClampFarLevel(g_sensor_infor.update_far_level);
    const uint32_t M = MaxTpl();
    const uint32_t area = GridArea();
    uint8_t* map = nullptr;
    float* Hs = nullptr;
    ST_OrmelEnrollTemplate* finger = nullptr;
    uint32_t levels[kSlots] = {};
    uint8_t newFlags[kXrMatchFlagBytes] = {};
    int32_t ret = -1;
    uint32_t n = 0, covered = 0, maxScore = 0;
    int32_t anchor = -1;
    float Ha[kXrHMatrixLen] = {};
    uint32_t cnt1 = 0, cnt2 = 0;
    bool matched = false;
    uint8_t newArea = 0;

    if (sample->pTemplateFeature == nullptr) goto finish;
    if (update == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...error, update = %d, ret = %d\n", kName, 0, -1);
        goto finish;
    }
    if (info->updateDecision == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...error, update decision disable, ret = %d\n", kName, -1);
        goto finish;
    }
    finger = FingerRecord(f);
    if (finger == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...finger_id > %d, error, ret = %d\n", kName, 4, -1);
        goto finish;
    }
    if (fingerOut == nullptr || area == 0) goto finish;
    if (g_sensor_infor.algo_mode == 3 && info->imageArea <= 40) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...imageArea < %d, error, ret = %d\n", kName, 40, -1);
        goto finish;
    }
    n = CountOf(finger);
    map = static_cast<uint8_t*>(XrSafeAlloc(area));
    if (map == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pMatchPointFlg == NULL\n", kName);
        goto finish;
    }
    Hs = static_cast<float*>(
        XrSafeAlloc(static_cast<uint32_t>((M > n ? M : n) * kXrHMatrixLen * sizeof(float))));
    if (Hs == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pTempMatchHmatrix == NULL\n", kName);
        goto finish;
    }
    gUpdateTemplateId = kNone;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...finger_id[%d]->subtemplates_num= %d\n", kName, f,
           static_cast<int>(n));

    for (uint32_t k = 0; k < n; ++k) {
        if (XrGetMatchFlag(sample->matchFlag, static_cast<uint8_t>(k)) != 0) continue;
        float* Hk = Hs + k * kXrHMatrixLen;
        const int32_t r1 =
            XrVerifySubTemplate(sample, static_cast<int16_t>(k), static_cast<int16_t>(f), Hk, 0);
        const uint32_t s1 = r1 > 0 ? static_cast<uint32_t>(r1) : 0;
        uint32_t score = s1, s2 = 0;
        if (s1 >= 5 && s1 < UpdThr(L)) {
            float Hr[kXrHMatrixLen] = {};
            s2 = XrVerifyTwoTemplate(&finger->subtemplates[k], sample, Hr, 0);
            if (s2 > s1) {
                score = s2;
                XrInverseHMatrix(Hk, Hr);
            }
        }
        uint32_t level = 0;
        if (L > 1 && score >= UpdThr(L - 1)) level = 1;
        if (score > maxScore) maxScore = score;
        if (score >= UpdThr(L)) {
            level = 2;
            XrSetMatchFlag(newFlags, static_cast<uint8_t>(k), 2);
            if (anchor < 0) {
                anchor = static_cast<int32_t>(k);
                std::memcpy(Ha, Hk, sizeof Ha);
            }
        } else if (L > 2 && s1 >= UpdThr(L - 2) && s2 >= UpdThr(L - 2)) {
            level = 1;
        }
        if (level != 0) {
            uint32_t nk = 0;
            XrCalMaskOverlapArea(&finger->subtemplates[k], sample, Hk, map, &covered, &nk);
            if (uint64_t{nk} * 100u > uint64_t{80} * area) {
                level = 3;
                XrSetMatchFlag(newFlags, static_cast<uint8_t>(k), 3);
            }
            Pack(Hk, &sample->matchHmatrix[k]);
        }
        levels[k] = level;
    }

    if (g_sensor_infor.adjust_match_en == 1) {
        const ST_AutoMatchLevel& a = gAutoMatchLevel;
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...ucMaxMatchPointNum = %d, continueSucessUpdateNum = %d, "
               "continueSucessMatchNum = %d\n",
               kName, static_cast<int>(maxScore), a.continueSucessUpdateNum, a.continueSucessMatchNum);
        if (g_sensor_infor.algo_mode == 2 && maxScore <= uint32_t{UpdThr(L)} + 1 &&
            a.continueSucessUpdateNum == 0 && a.continueSucessMatchNum < 3) {
            XR_LOG(
                XR_LOG_ERROR,
                "brenvolta-lib:%s...NO need update, ucMaxMatchPointNum( = %d) <= updateFarLevel + 1( = %d), "
                "continueSucessUpdateNum( = %d) < 1, continueSucessMatchNum( = %d) < 3\n",
                kName, static_cast<int>(maxScore), UpdThr(L) + 1, a.continueSucessUpdateNum,
                a.continueSucessMatchNum);
            ret = -2;
            goto finish;
        }
    }

    // Coverage of the references that the matched slots link to.
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t l = finger->subtemplates[j].linkIndex;
        if (levels[j] == 0 || l == j || l >= n || levels[l] != 0) continue;
        float Hl[kXrHMatrixLen];
        XrMulHMatrix(Hl, Hs + j * kXrHMatrixLen, finger->subtemplates[j].H_matrix);
        XrCalMaskOverlapArea(&finger->subtemplates[l], sample, Hl, map, &covered, nullptr);
    }
    if (anchor >= 0) {
        const ST_OrmelTemplate& a = finger->subtemplates[anchor];
        if (a.linkIndex == anchor) {
            sample->linkIndex = static_cast<uint16_t>(anchor);
            std::memcpy(sample->H_matrix, Ha, sizeof Ha);
        } else {
            sample->linkIndex = a.linkIndex;
            XrMulHMatrix(sample->H_matrix, Ha, a.H_matrix);
        }
    }
    for (uint32_t k = 0; k < n; ++k) {
        cnt1 += levels[k] >= 1 ? 1 : 0;
        cnt2 += levels[k] >= 2 ? 1 : 0;
    }
    matched = cnt1 > 1 || cnt2 > 0;
    if (matched) *fingerOut = static_cast<uint32_t>(f);
    {
        const int32_t valid = XrGetUpdateTplValidArea();
        if (valid > 0 && static_cast<uint32_t>(valid) > covered) {
            const float pct = static_cast<float>(static_cast<uint32_t>(valid) - covered) * 100.0f /
                              static_cast<float>(area);
            newArea = static_cast<uint8_t>(std::lround(pct));
        }
    }

    if (n < M) {
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...finger_id[%d]->currentSubtemplatesNum(= %d) < %d\n", kName,
               f, static_cast<int>(n), static_cast<int>(M));
        if (!matched) {
            XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...updatE FAIL, ret = %d\n", kName, -2);
            ret = -2;
            goto finish;
        }
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...MatchLevelCnt_1(= %d) > 1,or MatchLevelCnt_2(= %d) > 0\n",
               kName, static_cast<int>(cnt1), static_cast<int>(cnt2));
        ST_OrmelTemplate& slot = finger->subtemplates[n];
        if (XrSubTemplateCopy(&slot, sample) != 0) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:%s...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature == NULL\n",
                   kName, f, static_cast<int>(n));
            ret = -1;  // a refused copy leaves the slot beyond the count as it was
            goto finish;
        }
        gUpdateTemplateId = n;
        gOrmelMachInfo.updateIndex = n;
        finger->currentSubtemplatesNum = static_cast<uint16_t>(n + 1);
        XR_LOG(XR_LOG_DETAIL,
               "brenvolta-lib:%s...increase subtemplates! finger_id[%d]->currentSubtemplatesNum= %d\n", kName,
               f, static_cast<int>(n + 1));
        std::memcpy(slot.matchFlag, newFlags, sizeof newFlags);
        std::memcpy(slot.matchHmatrix, sample->matchHmatrix, sizeof slot.matchHmatrix);
        slot.extendArea = newArea;
        finger->areaSum += newArea;
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...updata success! condition: finger_id[%d]->currentSubtemplatesNum(=%d) < "
               "current_tpls(=%d)\n",
               kName, f, static_cast<int>(n), static_cast<int>(M));
        ret = 0;
        goto finish;
    }
    if (!matched) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...update FAIL, ret = %d\n", kName, -2);
        ret = -2;
        goto finish;
    }
    {
        const ST_OrmelTemplate* sub = finger->subtemplates;
        auto extend = [&](uint32_t s) { return sub[s].extendArea; };
        int32_t v = SmallestWhere(
            n,
            [&](uint32_t s) {
                return XrGetMatchFlag(newFlags, static_cast<uint8_t>(s)) == 3 && sub[s].extendArea < newArea;
            },
            extend);
        if (v >= 0) {
            XR_LOG(XR_LOG_INFO,
                   "brenvolta-lib:%s...update success! condition: extend area is batter! replace template "
                   "finger_id[%d]->subtemplates[%d]\n",
                   kName, f, v);
        } else {
            v = SmallestWhere(
                n,
                [&](uint32_t s) {
                    if (sub[s].extendArea >= newArea) return false;
                    for (uint32_t t = 0; t < M; ++t)
                        if (XrGetMatchFlag(sub[s].matchFlag, static_cast<uint8_t>(t)) == 3) return true;
                    return false;
                },
                extend);
            if (v >= 0) {
                XR_LOG(XR_LOG_INFO,
                       "brenvolta-lib:%s...updata success! condition: area is batter! replace template "
                       "finger_id[%d]\n",
                       kName, f);
            } else {
                const int32_t least = SmallestWhere(
                    n, [&](uint32_t s) { return sub[s].extendArea < 100; }, extend);
                if (least >= 0 && newArea >= sub[least].extendArea + 3) {
                    v = least;
                } else {
                    v = SmallestWhere(
                        n,
                        [&](uint32_t s) {
                            return sub[s].extendArea <= newArea &&
                                   sub[s].templateArea < sample->templateArea && sub[s].templateArea < 100;
                        },
                        [&](uint32_t s) { return sub[s].templateArea; });
                }
                if (v >= 0) {
                    XR_LOG(XR_LOG_INFO,
                           "brenvolta-lib:%s...update success! condition:  replace no usefull subtemplate! "
                           "finger_id[%d]\n",
                           kName, f);
                }
            }
        }
        if (v < 0) goto finish;  // ret stays -1: no slot to give up
        XrSetMatchFlag(newFlags, static_cast<uint8_t>(v), 0);
        // A failed replacement is reported, not taken for an update.
        ret = XrTemplateReplace(static_cast<int16_t>(f), static_cast<uint16_t>(v), newFlags) == 0 ? 0 : -1;
        if (ret == 0) {
            gUpdateTemplateId = static_cast<uint32_t>(v);
            gOrmelMachInfo.updateIndex = static_cast<uint32_t>(v);
        }
    }

finish:
    XrSafeFree(map);
    XrSafeFree(Hs);
    ReleaseSample(info);
    if (gOrmelTemplateBuff != nullptr) gOrmelTemplateBuff->updateFailFlg = ret == -2 ? 1 : 0;
    if (g_sensor_infor.adjust_match_en == 1) {
        uint8_t& c = gAutoMatchLevel.continueSucessUpdateNum;
        c = ret == 0 ? static_cast<uint8_t>(c < 255 ? c + 1 : 255) : 0;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...continueSucessUpdateNum = %d\n", kName,
           gAutoMatchLevel.continueSucessUpdateNum);
    return ret;
}

int32_t XrTemplateReplace(int16_t f, uint16_t v, const uint8_t* newFlags) {
    ST_OrmelTemplate* sample =
        gOrmelTempupdateInfor != nullptr ? &gOrmelTempupdateInfor->updateVerifyTemplate : nullptr;
    if (sample == nullptr || newFlags == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrTemplateReplace...(pScrTemplate == NULL) || (pCoinMatchFlg == NULL), ret = "
               "-1, leave\n");
        return -1;
    }
    if (sample->pTemplateFeature == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrTemplateReplace...pScrTemplate->pTemplateFeature == "
               "NULLpScrTemplate->pTemplateFeature "
               "== NULL, ret = -1, leave\n");
        return -1;
    }
    ST_OrmelEnrollTemplate* finger = FingerRecord(f);
    const uint32_t area = GridArea();
    if (finger == nullptr || v >= CountOf(finger) || area == 0) return -1;
    const uint32_t n = CountOf(finger);
    ST_OrmelTemplate* sub = finger->subtemplates;
    // Everything that can fail comes before the first change: the coverage
    // map of the extend-area pass, then the copy (which obtains its feature
    // array before it touches the slot). A refusal leaves the finger as it was.
    uint8_t* map = static_cast<uint8_t*>(XrSafeAlloc(area));
    if (map == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrTemplateUpdate...pMatchPointFlg == NULL\n");
        return -1;
    }
    if (XrSubTemplateCopy(&sub[v], sample) != 0) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrTemplateReplace...gEnrolledTemplate[%d]->subtemplates[%d].pTemplateFeature "
               "== NULL\n",
               f, v);
        XrSafeFree(map);
        return -1;
    }
    std::memcpy(sub[v].matchFlag, newFlags, kXrMatchFlagBytes);
    std::memcpy(sub[v].matchHmatrix, sample->matchHmatrix, sizeof sub[v].matchHmatrix);
    const uint8_t thrV = VerifyThr();
    for (uint32_t j = v + 1u; j < n; ++j) {
        if (sub[j].linkIndex == v) sub[j].linkIndex = static_cast<uint16_t>(j);
        const uint8_t flag = XrGetMatchFlag(newFlags, static_cast<uint8_t>(j));
        if (flag != 2 && flag != 3) continue;
        float H[kXrHMatrixLen] = {};
        const int32_t score = XrVerifySubTemplate(&sub[j], static_cast<int16_t>(v), f, H, 0);
        if (score < thrV) continue;
        if (sub[v].linkIndex == v) {
            sub[j].linkIndex = v;
            std::memcpy(sub[j].H_matrix, H, sizeof H);
        } else {
            sub[j].linkIndex = sub[v].linkIndex;
            XrMulHMatrix(sub[j].H_matrix, H, sub[v].H_matrix);
        }
    }
    RecalcExtendAreaWith(finger, v, map, area);
    XrSafeFree(map);
    return 0;
}

int32_t XrRecalcExtendArea(int16_t f, uint16_t start) {
    ST_OrmelEnrollTemplate* finger = FingerRecord(f);
    const uint32_t area = GridArea();
    if (finger == nullptr || area == 0) return -1;
    uint8_t* map = static_cast<uint8_t*>(XrSafeAlloc(area));
    if (map == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrTemplateUpdate...pMatchPointFlg == NULL\n");
        return -1;
    }
    RecalcExtendAreaWith(finger, start, map, area);
    XrSafeFree(map);
    return 0;
}

void XrUpdateAutoMatchLevel(uint16_t result, uint16_t score) {
    static const char* const kName = "XrUpdateAutoMatchLevel";
    if (g_sensor_infor.adjust_match_en != 1) return;
    ST_AutoMatchLevel& a = gAutoMatchLevel;
    auto reset = [&] {
        g_sensor_infor.far_level = a.verifyFarLevelBase;
        g_sensor_infor.update_far_level = a.updateFarLevelBase;
        a.recallEn = 1;
    };
    bool logIt = false;
    if (result == 0) {
        if (a.continueSucessMatchNum == 0) {
            a.continueFailMatchNum = 0;
            a.continueSucessMatchNum = 1;
            reset();
        } else if (a.continueSucessMatchNum < a.continueSucessMatchThr) {
            ++a.continueSucessMatchNum;
            logIt = true;
        } else if (a.continueSucessMatchNum == a.continueSucessMatchThr) {
            ++a.continueSucessMatchNum;
            g_sensor_infor.far_level = a.verifyFarLevelLow;
            logIt = true;
        }
    } else {
        a.continueSucessUpdateNum = 0;
        if (score > XrAutoMatchScoreLimit()) {
            a.continueFailMatchNum = 0;
            reset();
        } else if (a.continueFailMatchNum == 0) {
            a.continueFailMatchNum = 1;
            a.continueSucessMatchNum = 0;
            g_sensor_infor.far_level = a.verifyFarLevelBase;
        } else if (g_sensor_infor.algo_mode == 4) {
            if (a.continueFailMatchNum < 20) ++a.continueFailMatchNum;
            if (a.continueFailMatchNum >= 5) g_sensor_infor.update_far_level = a.updateFarLevelHigh;
            if (a.continueFailMatchNum >= 10) a.recallEn = 0;
            if (a.continueFailMatchNum >= 20) g_sensor_infor.far_level = a.verifyFarLevelHigh;
            logIt = true;
        } else if (a.continueFailMatchNum < a.continueFailMatchThr) {
            ++a.continueFailMatchNum;
            logIt = true;
        } else if (a.continueFailMatchNum == a.continueFailMatchThr) {
            ++a.continueFailMatchNum;
            g_sensor_infor.far_level = a.verifyFarLevelHigh;
            g_sensor_infor.update_far_level = a.updateFarLevelHigh;
            a.recallEn = 0;
            logIt = true;
        }
    }
    if (logIt) {
        XR_LOG(XR_LOG_INFO,
               "brenvolta-lib:%s...continueSucessMatchNum= %d, continueFailMatchNum = %d, recallEn = %d\n",
               kName, a.continueSucessMatchNum, a.continueFailMatchNum, a.recallEn);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...algVerifyFarLevel = %d, updateFarLevel = %d\n", kName,
               g_sensor_infor.far_level, g_sensor_infor.update_far_level);
    }
}

uint16_t XrAutoMatchScoreLimit(void) {
    return g_sensor_infor.algo_mode == 4 && g_sensorModelIndex == 10 ? 10 : 6;
}

void XrRestoreVerifyFarLevel(void) {
    if (g_sensor_infor.adjust_match_en != 1) return;
    g_sensor_infor.far_level = gAutoMatchLevel.verifyFarLevelHigh;
    gAutoMatchLevel.recallEn = 0;
}

uint16_t XrGetSubTemplateNum(uint8_t fingerId) {
    const ST_OrmelEnrollTemplate* e = FingerRecord(fingerId);
    return e == nullptr ? 0 : e->currentSubtemplatesNum;
}
void XrSetUpdateTemplateThreshold(uint16_t v) { g_sensor_infor.update_threshold = v; }
void XrSetUpdateTemplateAreaThreshold(uint16_t v) { g_sensor_infor.update_area_threshold = v; }
void XrSetImprovedFrrEn(void) { g_sensor_infor.improved_frr_en = 1; }
void XrSetImprovedLevel(uint8_t v) { g_sensor_infor.improved_level = v; }
void XrSetTemplateBuffEn(uint8_t v) { g_sensor_infor.template_buff_en = v; }
int32_t XrTemplateUpdateReserved(void) { return 0; }

namespace {

// Detaches slot s from its group: its own leader, no finger, no members.
void MakeOwnLeader(ST_OrmelTemplateBuff* b, uint32_t s) {
    b->bufOrder[s] = static_cast<uint8_t>(s);
    b->bufFingerId[s] = kNone;
    b->bufFlag[s] = 0;
}
bool LeaderWithoutMembers(const ST_OrmelTemplateBuff* b, uint32_t s) {
    return b->bufOrder[s] == s && b->bufFlag[s] == 0;
}
bool BufMatches(ST_OrmelTemplateBuff* b, uint32_t j, const ST_OrmelTemplate* T) {
    float H[kXrHMatrixLen] = {};
    const uint32_t score = b->bufState[j] != 0 ? XrVerifyTwoTemplate(&b->bufTemplate[j], T, H, 0) : 0;
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...match score = %d, thr = %d\n", "XrTemplateBuffRefresh",
           static_cast<int>(score), UpdThr(g_sensor_infor.update_far_level));
    return score >= uint32_t{VerifyThr()} + 2;
}

}  // namespace

void XrTemplateBuffRefresh(const ST_OrmelTemplate* T, uint8_t failed, uint8_t fingerId) {
    static const char* const kName = "XrTemplateBuffRefresh";
    ST_OrmelTemplateBuff* b = gOrmelTemplateBuff;
    if (g_sensor_infor.template_buff_en == 0 || b == nullptr || T == nullptr ||
        T->pTemplateFeature == nullptr)
        return;
    constexpr uint32_t kN = kXrTemplateBuffSlots;
    if (failed == 0 && b->updateFailFlg != 1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...match ok\n", kName);
        std::memset(b->bufFingerId, kNone, sizeof b->bufFingerId);
        for (uint32_t j = 0; j < kN; ++j) {
            if (b->bufState[j] == 0 || !BufMatches(b, j, T)) continue;
            b->bufState[j] = 2;
            b->bufFingerId[j] = fingerId;
            if (b->bufOrder[j] == kNone) continue;
            for (uint32_t m = 0; m < kN; ++m) {
                if (b->bufOrder[m] != b->bufOrder[j]) continue;
                b->bufFingerId[m] = fingerId;
                if (b->bufState[m] == 1) b->bufState[m] = 3;
            }
        }
        return;
    }
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...match fail or update fail, add tpl to buf\n", kName);
    const uint32_t c = b->bufCnt % kN;
    int32_t empty = -1;
    for (uint32_t s = 0; s < kN && empty < 0; ++s)
        if (b->bufState[s] == 0) empty = static_cast<int32_t>(s);
    if (empty >= 0) {
        MakeOwnLeader(b, static_cast<uint32_t>(empty));
    } else {
        // P = c, c + 1, ..., 15, 0, ..., c - 1; entries P[c] .. P[15].
        int32_t pick = -1;
        for (uint32_t i = c; i < kN && pick < 0; ++i) {
            const uint32_t s = (c + i) % kN;
            if (b->bufState[s] != 0 && LeaderWithoutMembers(b, s)) pick = static_cast<int32_t>(s);
        }
        for (uint32_t i = c; i < kN && pick < 0; ++i) {
            const uint32_t s = (c + i) % kN;
            if (b->bufState[s] != 0 && b->bufOrder[s] != s) pick = static_cast<int32_t>(s);
        }
        if (pick >= 0) MakeOwnLeader(b, static_cast<uint32_t>(pick));
    }
    if (b->bufState[c] != 0 && b->bufOrder[c] == c) {
        for (uint32_t s = 0; s < kN; ++s)
            if (s != c && b->bufState[s] != 0 && b->bufOrder[s] == c)
                b->bufOrder[s] = static_cast<uint8_t>(s);
    }
    b->bufState[c] = 0;
    MakeOwnLeader(b, c);
    if (XrSubTemplateCopy(&b->bufTemplate[c], T) != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...bufTemplate[%d].pTemplateFeature == NULL\n", kName,
               static_cast<int>(c));
        XR_SAFE_FREE(b->bufTemplate[c].pTemplateFeature);
        b->bufTemplate[c].featBufSize = 0;
        return;  // the slot stays empty
    }
    b->bufState[c] = 1;
    for (uint32_t j = 0; j < kN; ++j) {
        if (j == c || !BufMatches(b, j, T)) continue;
        if (LeaderWithoutMembers(b, j)) {
            b->bufOrder[j] = b->bufOrder[c];
            b->bufFlag[b->bufOrder[c]] = 1;
        } else if (LeaderWithoutMembers(b, c)) {
            b->bufOrder[c] = b->bufOrder[j];
        }
        const uint8_t from = b->bufOrder[j], to = b->bufOrder[c];
        if (from != to) {
            for (uint32_t m = 0; m < kN; ++m) {
                if (b->bufOrder[m] != from) continue;
                b->bufOrder[m] = to;
                b->bufFlag[m] = 0;
            }
        }
    }
    b->bufCnt = static_cast<uint8_t>((c + 1) % kN);
}

int32_t XrTemplateUpdateEnhance(void) {
    static const char* const kName = "XrTemplateUpdateEnhance";
    ST_OrmelTemplateBuff* b = gOrmelTemplateBuff;
    ST_OrmelTempupdateInfor* info = gOrmelTempupdateInfor;
    if (g_sensor_infor.template_buff_en == 0 || b == nullptr || info == nullptr) return 0;
    constexpr uint32_t kN = kXrTemplateBuffSlots;
    if (b->workState == 1) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...match ok, fresh buf\n", kName);
        b->workState = 0;
        XrTemplateBuffRefresh(&b->workTemplate, 0, b->workFingerId);
        XR_SAFE_FREE(b->workTemplate.pTemplateFeature);
        b->workTemplate.featBufSize = 0;
    } else if (b->workState == 0) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...match fail, fresh buf\n", kName);
        XrTemplateBuffRefresh(&b->workTemplate, 1, kNone);
        XR_SAFE_FREE(b->workTemplate.pTemplateFeature);
        b->workTemplate.featBufSize = 0;
    }
    uint32_t marked = 0;
    for (uint32_t i = 0; i < kN; ++i) marked += b->bufState[i] == 2 || b->bufState[i] == 3 ? 1 : 0;
    const uint32_t keptIndex = gOrmelMachInfo.updateIndex;
    gOrmelMachInfo.buffEnMatchCnt = static_cast<uint8_t>(marked);
    gOrmelMachInfo.buffEnUpdateCnt = 0;
    std::memset(gOrmelMachInfo.buffUpdateIndex, kNone, sizeof gOrmelMachInfo.buffUpdateIndex);
    if (marked > 0) {
        std::memset(info->updateVerifyTemplate.matchFlag, 0, kXrMatchFlagBytes);
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...buff cnts = %d\n", kName, static_cast<int>(marked));
        for (uint32_t p = 0; p < marked; ++p) {
            for (uint32_t i = 0; i < kN; ++i) {
                const bool turn = (b->bufState[i] == 2 && p % 2 == 0) || (b->bufState[i] == 3 && p % 2 == 1);
                if (!turn || b->bufFingerId[i] >= kXrFingerCount) continue;
                info->updateDecision = 1;
                info->updateFingerId = b->bufFingerId[i];
                info->updateTemplateId = 0;
                uint32_t fid = kNone;
                if (XrSubTemplateCopy(&info->updateVerifyTemplate, &b->bufTemplate[i]) != 0 ||
                    XrTemplateUpdate(1, &fid) != 0)
                    continue;
                XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...update ok, buf idx = %d, fingerId = %d\n", kName,
                       static_cast<int>(i), static_cast<int>(fid));
                b->bufState[i] = 0;
                b->bufOrder[i] = static_cast<uint8_t>(i);
                b->bufFlag[i] = 0;
                if (gOrmelMachInfo.buffEnUpdateCnt < 16)
                    gOrmelMachInfo.buffUpdateIndex[gOrmelMachInfo.buffEnUpdateCnt++] =
                        static_cast<uint8_t>(gUpdateTemplateId);
            }
        }
        // A failed copy leaves a partial sample: empty it.
        XR_SAFE_FREE(info->updateVerifyTemplate.pTemplateFeature);
        info->updateVerifyTemplate.featBufSize = 0;
        for (uint32_t i = 0; i < kN; ++i) {
            if (b->bufState[i] != 2 && b->bufState[i] != 3) continue;
            b->bufState[i] = 1;
            const uint32_t leader = b->bufOrder[i] < kN ? b->bufOrder[i] : i;
            if (b->bufState[leader] != 0) continue;
            bool others = false;
            for (uint32_t m = 0; m < kN; ++m) {
                if (b->bufState[m] == 0 || b->bufOrder[m] != leader) continue;
                b->bufOrder[m] = static_cast<uint8_t>(i);
                if (b->bufState[m] != 1) b->bufState[m] = 1;
                others = others || m != i;
            }
            b->bufOrder[i] = static_cast<uint8_t>(i);
            b->bufFlag[i] = others ? 1 : 0;
        }
        std::memset(b->bufFingerId, kNone, sizeof b->bufFingerId);
    }
    gOrmelMachInfo.updateIndex = keptIndex;
    uint32_t occupied = 0;
    for (uint32_t i = 0; i < kN; ++i) occupied += b->bufState[i] != 0 ? 1 : 0;
    gOrmelMachInfo.buffEnTotalCnt = static_cast<uint8_t>(gOrmelMachInfo.buffEnTotalCnt + occupied);
    return 0;
}

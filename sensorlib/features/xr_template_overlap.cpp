// Template overlap by contours (see xr_template_overlap.h).
#include "sensorlib/features/xr_template_overlap.h"

#include <cmath>
#include <cstring>

#include "sensorlib/features/xr_contour.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"

namespace {

// This is room for 250 points of 44 bytes, fewer than the 510 that two full sets can hold, so
// XrInitCrossTemplate has to check the room for each point it stores.
constexpr uint32_t kCrossBytes = kXrCrossTemplateFeatures * sizeof(ST_Feature);  // 11000

// Releases what the template holds first and the record second, since the first step still reads
// the record. The pointer is taken by reference so that the caller's copy is reset, and null is
// accepted, so exit paths can call this without a test.
void ReleaseTemplate(ST_OrmelTemplate*& t) {
    if (t == nullptr) return;
    XrDestroySubTemplate(t);
    XR_SAFE_FREE(t);
}

// T is a 2 x 3 matrix stored by rows, with the shift in elements 2 and 5: {1, 0, 10, 0, 1, -5}
// takes (20, 30) to (30, 25).
inline void Map(const float* T, float x, float y, float* xo, float* yo) {
    *xo = T[0] * x + T[1] * y + T[2];
    *yo = T[3] * x + T[4] * y + T[5];
}

}  // namespace

// Makes an empty template with a feature buffer of fixed size, the form XrInitCrossTemplate needs
// as its target. The caller owns the result; a failure at any step releases what was built and
// returns null.
ST_OrmelTemplate* XrSafeAllocTemplateForCopy(void) {
    ST_OrmelTemplate* t = static_cast<ST_OrmelTemplate*>(XrSafeAlloc(sizeof(ST_OrmelTemplate)));
    if (t == nullptr) return nullptr;
    if (XrInitSubTemplate(t) != 0) goto fail;
    t->nFeatureNum[0] = 0;
    t->nFeatureNum[1] = 0;
    t->pTemplateFeature = static_cast<ST_Feature*>(XrSafeAlloc(kCrossBytes));
    if (t->pTemplateFeature == nullptr) goto fail;
    t->featBufSize = kCrossBytes;
    return t;
fail:
    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrSafeAlloc() == NULL\n", "XrSafeAllocTemplateForCopy");
    ReleaseTemplate(t);
    return nullptr;
}

// Copies the source with its mask and bit image, but keeps only the points that the transform
// places in or near the w x h frame. Kept points stay in source coordinates; the mapped position
// serves the test alone. A refusal returns -1 before dst is changed.
int32_t XrInitCrossTemplate(const ST_OrmelTemplate* src, const float* transform, int32_t w, int32_t h,
                            ST_OrmelTemplate* dst) {
    if (src == nullptr || transform == nullptr || dst == nullptr || src->pTemplateFeature == nullptr ||
        dst->pTemplateFeature == nullptr) {
        return -1;
    }
    // dst's buffers were made for its own sizes: a larger source is refused.
    if (src->binBufSize > dst->binBufSize || src->maskBufSize > dst->maskBufSize ||
        (src->binBufSize > 0 && (src->templateBinDiscr == nullptr || dst->templateBinDiscr == nullptr)) ||
        (src->maskBufSize > 0 && (src->templatePixValid == nullptr || dst->templatePixValid == nullptr))) {
        return -1;
    }
    // The margin grows as the matrix element shrinks: 1.0 gives 5 pixels, 0.5 gives 10. At 0.2 or
    // below it falls back to 5, which avoids a division by nearly zero and keeps the margin from
    // exceeding 25.
    const float a0 = std::fabs(transform[0]), a1 = std::fabs(transform[1]);
    const int32_t mx = a0 > 0.2f ? static_cast<int32_t>(5.0f / a0) : 5;
    const int32_t my = a1 > 0.2f ? static_cast<int32_t>(5.0f / a1) : 5;
    // The whole-record copy below overwrites dst's pointers with those of src. They are saved here
    // and put back, or both templates would own the same buffers and dst's own would be lost.
    ST_Feature* feat = dst->pTemplateFeature;
    uint64_t* bits = dst->templateBinDiscr;
    uint8_t* mask = dst->templatePixValid;
    const uint32_t featBytes = dst->featBufSize;
    std::memcpy(dst, src, sizeof *dst);
    dst->pTemplateFeature = feat;
    dst->templateBinDiscr = bits;
    dst->templatePixValid = mask;
    dst->featBufSize = featBytes;  // the buffer's real size
    if (src->binBufSize > 0) std::memcpy(bits, src->templateBinDiscr, src->binBufSize);
    if (src->maskBufSize > 0) std::memcpy(mask, src->templatePixValid, src->maskBufSize);
    // The limit comes from dst's real buffer size, not from the size that the record copy brought
    // over from src.
    const uint32_t room = featBytes / sizeof(ST_Feature);
    uint32_t out = 0;
    int32_t start = 0;
    // Both sets lie back to back in one array. start marks where the current set begins in src,
    // while out runs on across the sets, so dst is packed without gaps. A set beyond featureSetNum
    // counts as empty.
    for (int s = 0; s < 2; ++s) {
        const int32_t n = s < src->featureSetNum ? src->nFeatureNum[s] : 0;
        uint32_t kept = 0;
        for (int32_t i = 0; i < n; ++i) {
            const ST_Feature& f = src->pTemplateFeature[start + i];
            float x, y;
            Map(transform, f.x, f.y, &x, &y);
            if (x >= static_cast<float>(-mx) && x <= static_cast<float>(w + mx) &&
                y >= static_cast<float>(-my) && y < static_cast<float>(h + my)) {
                // When the buffer is full, further points are dropped with a log line, and kept
                // still equals the number stored.
                if (out >= kXrCrossTemplateFeatures || out >= room) {
                    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...leak out of range\n", "XrInitCrossTemplate");
                    continue;
                }
                feat[out++] = f;
                ++kept;
            }
        }
        dst->nFeatureNum[s] = static_cast<uint8_t>(kept > 255 ? 255 : kept);
        start += n;
    }
    return 0;
}

// Drops points in place that the transform puts 5 or more pixels outside the frame. out cannot run
// ahead of in, so no unread point is overwritten: if set 0 keeps 1 of 3 points, set 1 is read from
// index 3 and written from index 1. A template without features is not an error.
int32_t XrCropTemplateByTransform(ST_OrmelTemplate* t, int32_t w, int32_t h, const float* transform) {
    if (t == nullptr || transform == nullptr) return -1;
    if (t->pTemplateFeature == nullptr) return 0;
    int32_t in = 0, out = 0;
    for (int s = 0; s < 2; ++s) {
        const int32_t n = s < t->featureSetNum ? t->nFeatureNum[s] : 0;
        int32_t kept = 0;
        for (int32_t i = 0; i < n; ++i, ++in) {
            const ST_Feature f = t->pTemplateFeature[in];
            float x, y;
            Map(transform, f.x, f.y, &x, &y);
            if (x > -5.0f && x < static_cast<float>(w + 5) && y > -5.0f && y < static_cast<float>(h + 5)) {
                t->pTemplateFeature[out++] = f;
                ++kept;
            }
        }
        if (s < t->featureSetNum) t->nFeatureNum[s] = static_cast<uint8_t>(kept);
    }
    return 0;
}

// Counts the valid pixels of the mask that the transform brings into the frame, widened by 3
// pixels, in 16.16 fixed point. Returns -1 for bad input or no memory, which callers must tell
// apart from a count of 0.
int32_t XrCountMaskOverlap(const uint8_t* mask, int32_t w, int32_t h, const float* transform) {
    if (mask == nullptr || transform == nullptr || w <= 0 || h <= 0) return -1;
    int64_t a[6];
    for (int j = 0; j < 6; ++j) {
        const double v = static_cast<double>(transform[j]) * 65536.0;
        // Beyond 16.16 (or not finite) no pixel can land near the frame.
        if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) return 0;
        a[j] = static_cast<int64_t>(v);
    }
    // The tables are indexed by column and by row, so they need the longer side.
    const int32_t n = w > h ? w : h;
    int64_t* tx = static_cast<int64_t*>(XrSafeAlloc(static_cast<uint32_t>(n) * 8u));
    int64_t* ty = static_cast<int64_t*>(XrSafeAlloc(static_cast<uint32_t>(n) * 8u));
    int32_t count = -1;
    if (tx != nullptr && ty != nullptr) {
        for (int32_t i = 0; i < n; ++i) {
            tx[i] = i * a[0];
            ty[i] = i * a[1];
        }
        // 32-bit index and count: frames above 65536 pixels count right.
        count = 0;
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                const uint32_t p =
                    static_cast<uint32_t>(r) * static_cast<uint32_t>(w) + static_cast<uint32_t>(c);
                // Y is built from the first matrix row, as T[0] * r - T[1] * c + T[5], so the
                // result holds for transforms whose second row is (-T[1], T[0]). The shift rounds
                // down: -0.5, held as -32768, becomes -1.
                const int64_t X = (tx[c] + ty[r] + a[2]) >> 16;
                const int64_t Y = (tx[r] - ty[c] + a[5]) >> 16;
                if (X >= -3 && X <= w + 3 && Y >= -3 && Y <= h + 3) count += (mask[p >> 3] >> (p & 7)) & 1;
            }
        }
    }
    XR_SAFE_FREE(tx);
    XR_SAFE_FREE(ty);
    return count;
}

// Measures how far two transforms agree, as a share of the frame. M is A combined with the inverse
// of B, taken as a pure rotation and shift, so equal transforms give the identity. With shifts of
// 10 and 4 and no rotation, M shifts by 6. Note that h comes before w here.
float XrCalcTransformPairOverlap(const float* A, const float* B, int32_t h, int32_t w) {
    if (A == nullptr || B == nullptr) return -1.0f;
    const float c = A[0] * B[0] + A[1] * B[1];
    const float s = A[0] * B[3] + A[1] * B[4];
    const float M[6] = {c, s, A[2] - (c * B[2] + s * B[5]), -s, c, A[5] - (c * B[5] - s * B[2])};
    const int32_t grid = w * h;
    if (grid <= 0) return 0.0f;
    return XrCalcTransformOverlapArea(M, w, h) / static_cast<float>(grid);
}

// The caller owns the copy and must release it. If copying fails, the new template is released and
// null returned, so no half-filled copy gets out.
ST_OrmelTemplate* XrCloneSubTemplate(const ST_OrmelTemplate* src) {
    if (src == nullptr) return nullptr;
    ST_OrmelTemplate* t = XrCreateSubTemplate();
    if (t == nullptr) return nullptr;
    if (XrSubTemplateCopy(t, src) != 0) {
        XrReleaseSubTemplate(t);
        return nullptr;
    }
    return t;
}

namespace {
// A verification's registration count when it scored, else 0.
uint32_t PairCount(const ST_OrmelTemplate* a, const ST_OrmelTemplate* b, float* H) {
    // The count is left in a global, so it has to be read before another verification runs.
    return XrVerifyTwoTemplate(a, b, H, 1) != 0 ? (gMaxMatchNum & 0xFFFFu) : 0u;
}
}  // namespace

// Tests a match of S against further subtemplates of the same link group: their expected position
// follows from the link transforms, and a verification must bear it out. Returns 1 at the first
// confirmation, -1 for a contradiction, for tested candidates without confirmation or for null
// input, 0 when no candidate allowed a verdict, and -2 without memory.
int32_t XrTemplate2TemplateMatch(const ST_OrmelTemplate* S, const ST_OrmelEnrollTemplate* E, const uint8_t* L,
                                 int32_t h, int32_t w, ST_OrmelBestMatch R) {
    static const char* kName = "XrTemplate2TemplateMatch";
    // These and the variables below are declared ahead of the first goto, because C++ does not let
    // a jump pass an initialised variable, and the release block needs them in a defined state.
    XrContour A = XrInitContours(8), B = XrInitContours(8), CI = XrInitContours(33);
    ST_OrmelTemplate* X1 = nullptr;
    ST_OrmelTemplate* X2 = nullptr;
    int32_t result = 0;
    uint32_t multinums = 0;
    float inv[kXrHMatrixLen];
    float coinArea1 = 0.0f;
    int32_t t0 = 0;
    if (S == nullptr || E == nullptr || L == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...input err\n", kName);
        result = -1;
        goto done;
    }
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...img_area = %d\n", kName, w * h);
    t0 = XrTimeNow();
    XrInverseHMatrix(inv, R.matchHMatrix);
    {
        const int32_t rc = XrCalcInterSectionContour(inv, w, h, &A);
        XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...XrCalcInterSectionContour() = %d\n", kName, rc);
    }
    coinArea1 = XrCalcContourArea(A);
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...coinArea1 = %f\n", kName, static_cast<double>(coinArea1));
    X1 = XrSafeAllocTemplateForCopy();
    X2 = X1 != nullptr ? XrSafeAllocTemplateForCopy() : nullptr;
    if (X1 == nullptr || X2 == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrSafeAlloc() == NULL, ret = %d\n", kName, -2);
        result = -2;
        goto done;
    }
    for (int i = 0; i < static_cast<int>(MAX_SUBTEMPLATES_PER_FINGER); ++i) {
        const uint8_t k = L[i];
        if (k >= E->currentSubtemplatesNum || k == R.templateIndex) continue;
        const ST_OrmelTemplate& sk = E->subtemplates[k];
        if ((sk.linkIndex & 0xFF) != R.linkIndex) continue;
        float Hk[kXrHMatrixLen], Hki[kXrHMatrixLen], tmp[kXrHMatrixLen];
        // Hk takes the sample into the candidate's frame and Hki goes back. For the subtemplate
        // that heads the link group the stored link transform is used directly; for another member
        // it is combined with the inverse of that member's own H_matrix.
        if (k == (sk.linkIndex & 0xFF)) {
            std::memcpy(Hk, R.linkHMatrix, sizeof Hk);
        } else {
            XrInverseHMatrix(tmp, sk.H_matrix);
            XrMulHMatrix(Hk, R.linkHMatrix, tmp);
        }
        XrInverseHMatrix(Hki, Hk);
        XrCalcInterSectionContour(Hki, w, h, &B);
        const float areaB = XrCalcContourArea(B);
        // Small overlaps are skipped, which also keeps the division by areaB below away from zero.
        if (areaB <= 800.0f) continue;
        float rectArea = 0.0f, sB = 0.0f, longSide = 0.0f;
        XrContourRectSides(&rectArea, &sB, B, &longSide);
        CI.count = 0;
        float coinArea = 0.0f;
        XrIntersectContours(&CI, &coinArea, A, B);
        // The share of the candidate's overlap that the first match already covers; the smaller it
        // is, the more new area the candidate tests.
        const float ratio = coinArea / areaB;
        // A mask made for another frame size cannot be counted on this one.
        if (!XrSubTemplateMaskFits(&sk, static_cast<uint32_t>(w) * static_cast<uint32_t>(h)) ||
            !XrSubTemplateMaskFits(S, static_cast<uint32_t>(w) * static_cast<uint32_t>(h)))
            continue;
        XrInitCrossTemplate(&sk, Hki, w, h, X1);
        XrInitCrossTemplate(S, Hk, w, h, X2);
        const int32_t mkr = XrCountMaskOverlap(sk.templatePixValid, w, h, Hki);
        const int32_t msr = XrCountMaskOverlap(S->templatePixValid, w, h, Hk);
        // A failed count is no overlap evidence: skip the candidate.
        if (mkr < 0 || msr < 0) continue;
        const uint16_t mk = static_cast<uint16_t>(mkr), ms = static_cast<uint16_t>(msr);
        if (mk < 400 || ms < 400) continue;
        float Hv1[kXrHMatrixLen] = {}, Hv2[kXrHMatrixLen] = {};
        const uint32_t m1 = PairCount(X2, X1, Hv1);
        if (m1 > 12) {
            result = 1;
            break;
        }
        uint32_t m2 = 0;
        const float matchScore = static_cast<float>(static_cast<int32_t>(R.matchScore));
        if (coinArea > 0.0f && m1 > 0) {
            // Cuts the sample's points further, to those that also fall on the subtemplate matched
            // first, so m2 counts pairs in the shared part. X2 is changed by this, but it is
            // refilled for the next candidate.
            XrCropTemplateByTransform(X2, w, h, R.matchHMatrix);
            m2 = PairCount(X2, X1, Hv2);
            if (m2 >= 7) {
                result = 1;
                break;
            }
            if (m2 > 0) {
                // The bracket is the union of both overlaps, so T asks for 12 per unit of area.
                // With areaB 2000, coinArea1 3000 and coinArea 1000, the union is 4000 and T
                // 48000; m2 = 4 and a match score of 15 give 4000 + 45000 = 49000, which is
                // accepted.
                const float T = 12.0f * (areaB + coinArea1 - coinArea);
                if ((areaB - coinArea) * static_cast<float>(m2) + matchScore * coinArea1 > T ||
                    (coinArea1 - coinArea) * matchScore + static_cast<float>(m1) * areaB > T) {
                    result = 1;
                    break;
                }
                // Compares the expected transform with the one just found. Below 0.7 they
                // contradict each other and the search ends with -1.
                const float ov = XrCalcTransformPairOverlap(Hk, Hv2, h, w);
                if (ov < 0.7f) {
                    result = -1;
                    break;
                }
                // The more area is shared, the closer the agreement must be: an ov of 0.85 is
                // enough at ratio 0.1 but not at 0.3, where more than 0.87 is needed.
                if ((ratio < 0.23f && ov > 0.8f) || (ratio >= 0.23f && ratio < 0.45f && ov > 0.87f) ||
                    (ratio >= 0.45f && ov > 0.95f)) {
                    result = 1;
                    break;
                }
            }
        }
        const float d = areaB - coinArea;
        if (d / 4.0f > static_cast<float>(mk) || d / 4.0f > static_cast<float>(ms)) {
            if (m2 > 0 && coinArea < 1.0f) {
                result = 1;
                break;
            }
            continue;
        }
        // With over 70 percent already covered by the first match, the candidate adds too little
        // and counts neither for nor against.
        if (ratio > 0.7f) continue;
        const float ov2 = XrCalcTransformPairOverlap(Hk, Hv1, h, w);
        if (S->templateQuality < 55 && m1 >= 5 && ratio < 0.2f && ov2 > 0.85f) {
            result = 1;
            break;
        }
        if (m1 >= 6) {
            result = 1;
            break;
        }
        if (m1 == 5 && coinArea < 0.1f) {
            if ((sB <= 15.0f && ov2 > 0.8f) || ov2 > 0.9f) {
                result = 1;
                break;
            }
            if (ov2 < 0.7f) {
                // Unlike the contradiction above, this one does not end the loop; a later
                // candidate can still turn the result into 1.
                result = -1;
                continue;
            }
        } else if (m1 == 0) {
            // No pairs at all counts against the match only if sB is above 15; otherwise the
            // candidate is passed over.
            if (sB > 15.0f) ++multinums;
            continue;
        }
        if ((sB < 15.0f && ov2 > 0.8f) || (sB <= 15.0f && ratio < 0.3f)) {
            result = 1;
            break;
        }
        ++multinums;
    }
    // A candidate that was tested without confirming turns an open result into -1, so 0 is left
    // for the case where none could be judged.
    if (multinums > 0 && result != 1) result = -1;
    if (XrTimingOn()) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s... cost time = %d ms, multinums is = %d\n", kName,
               XrTimeDiff(XrTimeNow(), t0), static_cast<int>(multinums));
    }
done:
    // X1 and X2 are still null when the input was refused, which ReleaseTemplate accepts.
    ReleaseTemplate(X1);
    ReleaseTemplate(X2);
    XrReleaseContours(&A);
    XrReleaseContours(&B);
    XrReleaseContours(&CI);
    return result;
}

// Scale-space extrema detection (see xr_scale_space.h). Every image, array
// and record comes from XrSafeAlloc; a function that builds several releases
// all of them on a failure and hands out nothing.
//
// Arithmetic: derivatives, Hessian, offsets and contrasts are single
// precision, in the order of their formulas; the preliminary threshold is
// double (contrThr x 127.5 / intvls) and the feature scales are computed in
// double and stored as floats.
#include "sensorlib/features/xr_scale_space.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "sensorlib/features/xr_descriptors.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_convert.h"
#include "sensorlib/imagecore/xr_gauss_gabor.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_resize.h"
#include "sensorlib/imagecore/xr_simd.h"

uint8_t gScaleSpaceMode = 4;
uint8_t gDescrVariant = 0;

namespace {

inline float Px(const XrImage* img, int32_t r, int32_t c) {
    float v;
    std::memcpy(&v, img->imageData + static_cast<intptr_t>(r) * img->widthStep + 4 * static_cast<intptr_t>(c),
                sizeof v);
    return v;
}

// cleared false only for a level that is written whole before it is read.
XrImage* NewFloatImage(int32_t rows, int32_t cols, bool cleared = true) {
    const XrSize size{rows, cols};
    XrImage* img = cleared ? XrCreateImage(&size, DEPTH_32F) : XrCreateImageUncleared(&size, DEPTH_32F);
    if (img != nullptr && img->imageData == nullptr) XrReleaseImage(&img);
    return img;
}

// A pyramid skeleton: the top array and zeroed octave arrays of n pointers.
XrPyramid NewPyramid(uint32_t octvs, uint32_t n, const char* topLine, const char* octaveLine) {
    auto pyr = static_cast<XrPyramid>(XrSafeAlloc(octvs * sizeof(XrImage**)));
    if (pyr == nullptr) {
        XR_LOG(XR_LOG_ERROR, "%s", topLine);
        return nullptr;
    }
    for (uint32_t o = 0; o < octvs; ++o) {
        pyr[o] = static_cast<XrImage**>(XrSafeAlloc(n * sizeof(XrImage*)));
        if (pyr[o] == nullptr) {
            XR_LOG(XR_LOG_ERROR, octaveLine, static_cast<int>(o));
            XrReleasePyr(&pyr, static_cast<int32_t>(octvs), static_cast<int32_t>(n));
            return nullptr;
        }
    }
    return pyr;
}

int32_t Border(int32_t intv) { return kXrImgBorder[intv - 1]; }

#if XR_SIMD_AVX2
// The largest float not above t: for every float x, x > t (compared in
// double) exactly when x > this value (compared in float), so the
// preliminary threshold can be tested eight floats at a time.
float FloatBelowOrAt(double t) {
    float f = static_cast<float>(t);
    if (static_cast<double>(f) > t) f = std::nextafter(f, -INFINITY);
    return f;
}

// Rows r - 1, r and r + 1 (index 0 .. 2) of DoG images intv - 1, intv and
// intv + 1 (index 0 .. 2) of one octave, each from the scan's first column.
struct ScanRows {
    const float* p[3][3];
};

// The largest and smallest of the nine values of one level around columns
// c .. c + 7 (rows a = 0 .. 2 of s.p[level], columns c - 1 .. c + 1), joined
// into *hi and *lo. max(w, hi) gives hi back for a NaN w, and hi never is
// NaN (it starts at -inf), so a NaN value counts for nothing (the same for
// lo); which zero a tie of zeros hands back changes no comparison.
XR_TARGET_AVX2 __attribute__((always_inline)) inline void LevelHiLo(const ScanRows& s, int32_t level,
                                                                    int32_t c, __m256* hi, __m256* lo) {
    for (int32_t a = 0; a < 3; ++a) {
        const float* p = s.p[level][a] + c;
        for (int32_t b = -1; b <= 1; ++b) {
            const __m256 w = _mm256_loadu_ps(p + b);
            *hi = _mm256_max_ps(w, *hi);
            *lo = _mm256_min_ps(w, *lo);
        }
    }
}

// The largest and smallest of columns c - 1 .. c + 1 of one row and of a
// start value each (hi0, lo0), for columns c .. c + 7 (NaN for nothing, as
// above: a start value is never a NaN lane, or every lane's).
struct RowHiLo {
    __m256 hi, lo;
};
XR_TARGET_AVX2 __attribute__((always_inline)) inline RowHiLo RowHiLoAt(const float* p, __m256 hi0,
                                                                       __m256 lo0) {
    RowHiLo h{hi0, lo0};
    for (int32_t b = -1; b <= 1; ++b) {
        const __m256 w = _mm256_loadu_ps(p + b);
        h.hi = _mm256_max_ps(w, h.hi);
        h.lo = _mm256_min_ps(w, h.lo);
    }
    return h;
}

// Lanes of the eight values at p that are at least hi or at most lo.
XR_TARGET_AVX2 __attribute__((always_inline)) inline uint32_t Unbeaten(const float* p, __m256 hi, __m256 lo) {
    const __m256 v = _mm256_loadu_ps(p);
    return static_cast<uint32_t>(
        _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(v, hi, _CMP_GE_OQ), _mm256_cmp_ps(v, lo, _CMP_LE_OQ))));
}

// Lanes of v that some value of (hi, lo) beats: above a maximum (v > 0),
// below a minimum.
XR_TARGET_AVX2 __attribute__((always_inline)) inline __m256 Beaten(__m256 v, __m256 isMax, __m256 hi,
                                                                   __m256 lo) {
    const __m256 above = _mm256_cmp_ps(hi, v, _CMP_GT_OQ);
    const __m256 below = _mm256_cmp_ps(lo, v, _CMP_LT_OQ);
    return _mm256_blendv_ps(below, above, isMax);
}

// A strip of up to kStripRows scan rows, kStripWords 64-column words each.
constexpr int32_t kStripRows = 8;
constexpr int32_t kStripWords = 16;

// Rows r0 .. r0 + rows - 1 (rows <= kStripRows) of the scan of DoG level
// lv[1] (lv[0] and lv[2] the levels below and above), columns b .. b + n - 1
// (8 <= n <= 64 kStripWords): bit k of bits[t][w] set when column
// b + 64 w + k of row r0 + t passes the preliminary threshold and is an
// extremum (the answer of XrIsExtremum's 27 comparisons, taken as one
// comparison with the largest or smallest of the 27 values), the same bit of
// maxBits[t][w] when it is a maximum (read only where bits has it). Blocks of
// 8 columns, the last ending at the row's end with its columns seen in the
// block before masked out, so every column is answered once.
// A block walks down the strip: the largest and smallest of each row's
// three columns are taken once and serve the three scan rows that read that
// row of level lv[1] (joining three NaN-free values needs no care for NaN),
// two scan rows at a time sharing the join of their two middle rows.
// With prelimF >= 0 (no caller passes less) a value passes and beats level
// lv[1] exactly when it is at least the largest of its nine values there and
// of up, the next float above prelimF (so above 0 and a maximum), or at most
// the smallest of them and of -up: up starts both joins, one comparison each.
// An infinite or NaN prelimF passes nothing, and up NaN fails every lane.
// A lane level lv[1] beats stays beaten by all 27, so the levels below and
// above are read only for a block with a lane it does not beat (about one
// block in eight).
XR_TARGET_AVX2 void ExtremaStripAvx2(const XrImage* const lv[3], int32_t r0, int32_t rows, int32_t b,
                                     int32_t n, float prelimF, uint64_t bits[][kStripWords],
                                     uint64_t maxBits[][kStripWords]) {
    const float upF = std::isfinite(prelimF) ? std::nextafter(prelimF, INFINITY) : NAN;
    const __m256 up = _mm256_set1_ps(upF), down = _mm256_set1_ps(-upF);
    const __m256 zero = _mm256_setzero_ps();
    const int32_t words = (n + 63) / 64;
    for (int32_t t = 0; t < rows; ++t) {
        for (int32_t w = 0; w < words; ++w) bits[t][w] = maxBits[t][w] = 0;
    }
    const uint8_t* base[3];
    intptr_t step[3];
    for (int32_t k = 0; k < 3; ++k) {
        base[k] = lv[k]->imageData + 4 * static_cast<intptr_t>(b);
        step[k] = lv[k]->widthStep;
    }
    auto rowAt = [&](int32_t level, int32_t r) {
        return reinterpret_cast<const float*>(base[level] + static_cast<intptr_t>(r) * step[level]);
    };
    // Blocks with a lane level lv[1] does not beat, taken in a second loop
    // (appended without a branch: which blocks they are follows no pattern).
    struct Candidate {
        int32_t t, j;
        uint32_t live;
    };
    Candidate cand[kStripRows * (64 * kStripWords / 8)];
    int32_t nCand = 0;
    for (int32_t j = 0; j < n; j += 8) {
        const int32_t start = j + 8 <= n ? j : n - 8;
        const int32_t drop = j - start;  // lanes answered by the block before
        auto keep = [&](int32_t t, uint32_t live) {
            cand[nCand] = {t, j, (live >> drop) << drop};
            nCand += live >> drop != 0 ? 1 : 0;
        };
        RowHiLo above = RowHiLoAt(rowAt(1, r0 - 1) + start, up, down);
        RowHiLo here = RowHiLoAt(rowAt(1, r0) + start, up, down);
        int32_t t = 0;
        for (; t + 2 <= rows; t += 2) {
            const RowHiLo next = RowHiLoAt(rowAt(1, r0 + t + 1) + start, up, down);
            const RowHiLo after = RowHiLoAt(rowAt(1, r0 + t + 2) + start, up, down);
            const __m256 midHi = _mm256_max_ps(here.hi, next.hi);
            const __m256 midLo = _mm256_min_ps(here.lo, next.lo);
            keep(t, Unbeaten(rowAt(1, r0 + t) + start, _mm256_max_ps(above.hi, midHi),
                             _mm256_min_ps(above.lo, midLo)));
            keep(t + 1, Unbeaten(rowAt(1, r0 + t + 1) + start, _mm256_max_ps(midHi, after.hi),
                                 _mm256_min_ps(midLo, after.lo)));
            above = next;
            here = after;
        }
        if (t < rows) {
            const RowHiLo below = RowHiLoAt(rowAt(1, r0 + t + 1) + start, up, down);
            keep(t,
                 Unbeaten(rowAt(1, r0 + t) + start, _mm256_max_ps(above.hi, _mm256_max_ps(here.hi, below.hi)),
                          _mm256_min_ps(above.lo, _mm256_min_ps(here.lo, below.lo))));
        }
    }
    for (int32_t q = 0; q < nCand; ++q) {
        const int32_t t = cand[q].t, j = cand[q].j, r = r0 + t;
        const int32_t start = j + 8 <= n ? j : n - 8;
        const int32_t drop = j - start;
        const __m256 v = _mm256_loadu_ps(rowAt(1, r) + start);
        const __m256 isMax = _mm256_cmp_ps(v, zero, _CMP_GT_OQ);
        ScanRows s;
        for (const int32_t level : {0, 2}) {
            for (int32_t a = 0; a < 3; ++a) s.p[level][a] = rowAt(level, r - 1 + a);
        }
        __m256 hi = _mm256_set1_ps(-INFINITY), lo = _mm256_set1_ps(INFINITY);
        LevelHiLo(s, 0, start, &hi, &lo);
        LevelHiLo(s, 2, start, &hi, &lo);
        const uint32_t live =
            cand[q].live & ~static_cast<uint32_t>(_mm256_movemask_ps(Beaten(v, isMax, hi, lo)));
        bits[t][j / 64] |= static_cast<uint64_t>(live >> drop) << (j % 64);
        maxBits[t][j / 64] |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(isMax)) >> drop)
                              << (j % 64);
    }
}
#endif

}  // namespace

XrImage* XrConvertToGray32(const XrImage* img) {
    if (img == nullptr || img->imageData == nullptr || img->depth != DEPTH_8U) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrConvertToGray32...img == NULL\n");
        return nullptr;
    }
    XrImage* gray = NewFloatImage(img->height, img->width, false);  // every pixel is written
    if (gray == nullptr) return nullptr;
    for (int32_t r = 0; r < img->height; ++r) {
        const uint8_t* src = img->imageData + static_cast<intptr_t>(r) * img->widthStep;
        auto* dst = reinterpret_cast<float*>(gray->imageData + static_cast<intptr_t>(r) * gray->widthStep);
        for (int32_t c = 0; c < img->width; ++c) dst[c] = static_cast<float>(src[c]);
    }
    return gray;
}

XrImage* XrCreateInitImg(const XrImage* img, uint32_t imgDbl) {
    if (img == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateInitImg...img == NULL\n");
        return nullptr;
    }
    XrImage* gray = XrConvertToGray32(img);
    if (gray == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateInitImg...gray == NULL\n");
        return nullptr;
    }
    XrImage* out = gray;
    if (imgDbl != 0) {
        // The doubling writes every pixel; when it fails the image is
        // cleared, as a new image would be.
        XrImage* dbl = NewFloatImage(gray->height * 2, gray->width * 2, false);
        if (dbl == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateInitImg...XrCreateImage return dbl==NULL\n");
            XrReleaseImage(&gray);
            return nullptr;
        }
        if (XrResizeDouble(gray, dbl) == 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateInitImg...XrResize fail\n");
            std::memset(dbl->imageData, 0, static_cast<size_t>(dbl->imageSize));
        }
        XrReleaseImage(&gray);
        out = dbl;
    }
    // A failed smoothing leaves a level the pyramid would not match: fail.
    if (XrGaussianSmoothBox(out, out, 0, gScaleSpaceMode) == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateInitImg...XrGaussianSmoothBox fail\n");
        XrReleaseImage(&out);
    }
    return out;
}

XrImage* XrDownSample(const XrImage* img) {
    if (img == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrDownSample...img == NULL\n");
        return nullptr;
    }
    XrImage* small = NewFloatImage(img->height / 2, img->width / 2, false);  // written whole or released
    if (small == nullptr) return nullptr;
    if (XrResize(img, small) != 0) XrReleaseImage(&small);
    return small;
}

void XrReleasePyr(XrPyramid* pyr, int32_t octvs, int32_t n) {
    if (pyr == nullptr || *pyr == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrReleasePyr...pyr == NULL\n");
        return;
    }
    XrPyramid p = *pyr;
    for (int32_t o = 0; o < octvs; ++o) {
        if (p[o] == nullptr) continue;
        for (int32_t i = 0; i < n; ++i) XrReleaseImage(&p[o][i]);
        XR_SAFE_FREE(p[o]);
    }
    XrSafeFree(p);
    *pyr = nullptr;
}

XrPyramid XrBuildGaussPyr(XrImage* base, uint32_t octvs, uint32_t intvls) {
    if (base == nullptr || octvs < 1 || intvls < 1 || intvls > kXrMaxPyrIntervals) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBuildGaussPyr...gaussPyr == NULL\n");
        return nullptr;
    }
    const uint32_t n = intvls + 3;
    XrPyramid pyr = NewPyramid(octvs, n, "brenvolta-lib:XrBuildGaussPyr...gaussPyr == NULL\n",
                               "brenvolta-lib:XrBuildGaussPyr...gaussPyr[%d] == NULL\n");
    if (pyr == nullptr) return nullptr;
    for (uint32_t o = 0; o < octvs; ++o) {
        XrImage** level = pyr[o];
        level[0] = o == 0 ? XrCloneImage(base) : XrDownSample(pyr[o - 1][intvls]);
        bool ok = level[0] != nullptr;
        for (uint32_t i = 1; ok && i < n; ++i) {
            // The smoothing writes the whole level (or the pyramid fails).
            level[i] = NewFloatImage(level[0]->height, level[0]->width, false);
            // Smoothing level i also filters level i - 1 in place: the DoG is
            // taken from the levels as they stand once the pyramid is whole.
            ok = level[i] != nullptr &&
                 XrGaussianSmoothBox(level[i - 1], level[i], static_cast<uint16_t>(i), gScaleSpaceMode) != 0;
        }
        if (!ok) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBuildGaussPyr...gaussPyr[%d] == NULL\n",
                   static_cast<int>(o));
            XrReleasePyr(&pyr, static_cast<int32_t>(octvs), static_cast<int32_t>(n));
            return nullptr;
        }
    }
    return pyr;
}

XrPyramid XrBuildDogPyr(XrPyramid gaussPyr, uint32_t octvs, uint32_t intvls) {
    if (gaussPyr == nullptr || octvs < 1 || intvls < 1) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBuildDogPyr...dogPyr == NULL\n");
        return nullptr;
    }
    const uint32_t n = intvls + 3;
    XrPyramid dog = NewPyramid(octvs, n, "brenvolta-lib:XrBuildDogPyr...dogPyr == NULL\n",
                               "brenvolta-lib:XrBuildDogPyr...dogPyr[%d] == NULL\n");
    if (dog == nullptr) return nullptr;
    for (uint32_t o = 0; o < octvs; ++o) {
        const XrImage* g0 = gaussPyr[o][0];
        for (uint32_t i = 0; i < n; ++i) {
            // Levels up to intvls + 1 are differences written whole; the
            // last stays zero (the gradient caches reuse these images).
            dog[o][i] = NewFloatImage(g0->height, g0->width, i > intvls + 1);
            if (dog[o][i] == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBuildDogPyr...dogPyr[%d] == NULL\n",
                       static_cast<int>(o));
                XrReleasePyr(&dog, static_cast<int32_t>(octvs), static_cast<int32_t>(n));
                return nullptr;
            }
        }
        // D(i) = G(i) - G(i + 1), XrSubImage's values, all levels a stretch
        // at a time. Levels of one octave have one size, so no refusal here.
        if (XrSubImageStack(gaussPyr[o], dog[o], static_cast<int32_t>(intvls + 2)) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrBuildDogPyr...dogPyr[%d] == NULL\n", static_cast<int>(o));
            XrReleasePyr(&dog, static_cast<int32_t>(octvs), static_cast<int32_t>(n));
            return nullptr;
        }
    }
    return dog;
}

void XrClearDogPyr(XrPyramid dogPyr, int32_t octvs, uint32_t intvls) {
    if (dogPyr == nullptr) return;
    for (int32_t o = 0; o < octvs; ++o) {
        for (uint32_t i = 0; i < intvls + 3; ++i) {
            XrImage* img = dogPyr[o][i];
            if (img != nullptr && img->imageData != nullptr) {
                std::memset(img->imageData, 0, static_cast<size_t>(img->imageSize));
            }
        }
    }
}

float XrGetPixel(const XrImage* img, int32_t r, int32_t c) {
    if (img == nullptr) return 0.0f;
    return Px(img, r, c);
}

int32_t XrIsExtremum(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c) {
    if (dogPyr == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrIsExtremum...dog_pyr == NULL\n");
        return 0;
    }
    const float v = Px(dogPyr[octv][intv], r, c);
    const bool isMax = v > 0.0f;
#if XR_SIMD_SSE2
    // All 27 comparisons without the early exit (the answer does not depend on
    // their order): each 3-pixel row as lanes 0..2, lane 3 zero and ignored.
    const __m128 vv = _mm_set1_ps(v);
    __m128 above = _mm_setzero_ps(), below = _mm_setzero_ps();
    for (int32_t i = -1; i <= 1; ++i) {
        const XrImage* d = dogPyr[octv][intv + i];
        for (int32_t a = -1; a <= 1; ++a) {
            const uint8_t* p =
                d->imageData + static_cast<intptr_t>(r + a) * d->widthStep + 4 * static_cast<intptr_t>(c - 1);
            const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
            float third;
            std::memcpy(&third, p + 8, sizeof third);
            const __m128 w = _mm_movelh_ps(lo, _mm_set_ss(third));
            above = _mm_or_ps(above, _mm_cmpgt_ps(w, vv));
            below = _mm_or_ps(below, _mm_cmplt_ps(w, vv));
        }
    }
    if ((_mm_movemask_ps(isMax ? above : below) & 7) != 0) return 0;
#else
    for (int32_t i = -1; i <= 1; ++i) {
        const XrImage* d = dogPyr[octv][intv + i];
        for (int32_t a = -1; a <= 1; ++a) {
            for (int32_t b = -1; b <= 1; ++b) {
                const float w = Px(d, r + a, c + b);
                if (isMax ? w > v : w < v) return 0;
            }
        }
    }
#endif
    return isMax ? 1 : -1;
}

namespace {

// The 3 x 3 x 3 neighbourhood of (r, c) in DoG images intv - 1, intv and
// intv + 1 of one octave: each level's address of (r, c) and its row step.
struct Around {
    const uint8_t* p[3];
    intptr_t step[3];
};

Around AroundAt(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c) {
    Around n;
    for (int32_t k = 0; k < 3; ++k) {
        const XrImage* d = dogPyr[octv][intv - 1 + k];
        n.step[k] = d->widthStep;
        n.p[k] = d->imageData + static_cast<intptr_t>(r) * d->widthStep + 4 * static_cast<intptr_t>(c);
    }
    return n;
}

// Level k (0 below, 1 own, 2 above), row offset a, column offset b.
inline float At(const Around& n, int32_t k, int32_t a, int32_t b) {
    float v;
    std::memcpy(&v, n.p[k] + a * n.step[k] + 4 * b, sizeof v);
    return v;
}

// Gradient and Hessian of the neighbourhood (each value read once), every
// entry by its formula in its order: XrDeriv3D's and XrHessian3D's values.
void DerivHessian(const Around& n, float g[3], float H[9]) {
    const float v = At(n, 1, 0, 0);
    const float up = At(n, 1, -1, 0), down = At(n, 1, 1, 0);
    const float left = At(n, 1, 0, -1), right = At(n, 1, 0, 1);
    const float s0 = At(n, 0, 0, 0), s2 = At(n, 2, 0, 0);
    g[0] = (down - up) / 2.0f;
    g[1] = (right - left) / 2.0f;
    g[2] = (s2 - s0) / 2.0f;
    const float drr = up + down - 2.0f * v;
    const float dcc = left + right - 2.0f * v;
    const float dss = s0 + s2 - 2.0f * v;
    const float drc = (At(n, 1, 1, 1) - At(n, 1, 1, -1) - At(n, 1, -1, 1) + At(n, 1, -1, -1)) / 4.0f;
    const float drs = (At(n, 2, 1, 0) - At(n, 2, -1, 0) - At(n, 0, 1, 0) + At(n, 0, -1, 0)) / 4.0f;
    const float dcs = (At(n, 2, 0, 1) - At(n, 2, 0, -1) - At(n, 0, 0, 1) + At(n, 0, 0, -1)) / 4.0f;
    H[0] = drr;
    H[1] = drc;
    H[2] = drs;
    H[3] = drc;
    H[4] = dcc;
    H[5] = dcs;
    H[6] = drs;
    H[7] = dcs;
    H[8] = dss;
}

// One refinement step from the gradient and Hessian (XrInterpStep's values).
void StepFrom(const float g[3], const float H[9], float* xi, float* xr, float* xc) {
    float Hi[9];
    XrInvertHessian3D(H, Hi);
    *xr = -(Hi[0] * g[0] + Hi[1] * g[1] + Hi[2] * g[2]);
    *xc = -(Hi[3] * g[0] + Hi[4] * g[1] + Hi[5] * g[2]);
    *xi = -(Hi[6] * g[0] + Hi[7] * g[1] + Hi[8] * g[2]);
}

// The edge test on the own level's second derivatives (XrIsTooEdgeLike).
uint32_t TooEdgeLike(float drr, float dcc, float drc, int32_t curvThr) {
    const float tr = drr + dcc;
    const float det = drr * dcc - drc * drc;
    if (det <= 0.0f) return 1;
    const float k = static_cast<float>(curvThr + 1);
    return k * k * det > tr * tr * static_cast<float>(curvThr) ? 0u : 1u;
}

}  // namespace

void XrDeriv3D(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float g[3]) {
    const Around n = AroundAt(dogPyr, octv, intv, r, c);
    g[0] = (At(n, 1, 1, 0) - At(n, 1, -1, 0)) / 2.0f;
    g[1] = (At(n, 1, 0, 1) - At(n, 1, 0, -1)) / 2.0f;
    g[2] = (At(n, 2, 0, 0) - At(n, 0, 0, 0)) / 2.0f;
}

void XrHessian3D(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float H[9]) {
    float g[3];
    DerivHessian(AroundAt(dogPyr, octv, intv, r, c), g, H);
}

void XrInvertHessian3D(const float H[9], float out[9]) {
    const float a = H[0], b = H[1], c = H[2], d = H[4], e = H[5], f = H[8];
    const float c00 = d * f - e * e;
    const float c01 = c * e - b * f;
    const float c02 = b * e - c * d;
    const float c11 = a * f - c * c;
    const float c12 = b * c - a * e;
    const float c22 = a * d - b * b;
    const float det = a * c00 + b * c01 + c * c02;
    const float inv = 1.0f / det;  // a singular matrix gives non-finite entries; callers test them
    out[0] = c00 * inv;
    out[1] = c01 * inv;
    out[2] = c02 * inv;
    out[3] = c01 * inv;
    out[4] = c11 * inv;
    out[5] = c12 * inv;
    out[6] = c02 * inv;
    out[7] = c12 * inv;
    out[8] = c22 * inv;
}

void XrInterpStep(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float* xi, float* xr,
                  float* xc) {
    float g[3], H[9];
    DerivHessian(AroundAt(dogPyr, octv, intv, r, c), g, H);
    StepFrom(g, H, xi, xr, xc);
}

float XrInterpContr(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, float xi, float xr,
                    float xc) {
    float g[3];
    XrDeriv3D(dogPyr, octv, intv, r, c, g);
    return Px(dogPyr[octv][intv], r, c) + 0.5f * (g[0] * xr + g[1] * xc + g[2] * xi);
}

XrDetectFeature* XrNewFeature(void) {
    auto* feat = static_cast<XrDetectFeature*>(XrSafeAlloc(sizeof(XrDetectFeature)));
    if (feat == nullptr) return nullptr;
    feat->ddata = static_cast<XrDetectionData*>(XrSafeAlloc(sizeof(XrDetectionData)));
    if (feat->ddata == nullptr) {
        // Every later stage needs both parts: a half record is no record.
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrNewFeature...ddata == NULL\n");
        XrSafeFree(feat);
        return nullptr;
    }
    return feat;
}

namespace {

// XrInterpExtremum, also handing back the own level's drr, dcc and drc at the
// point it settles on (the edge test's values there: the last step was taken
// at that point). The contrast takes the last step's gradient and value,
// which XrInterpContr would read again at the same point.
XrDetectFeature* Refine(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c, int32_t intvls,
                        float contrThr, float edge[3]) {
    const XrImage* d = dogPyr[octv][0];
    const int32_t width = d->width, height = d->height;
    // An offset beyond the image can only come from a (near) singular Hessian.
    const float limit = static_cast<float>(width > height ? width : height);
    float xi = 0.0f, xr = 0.0f, xc = 0.0f;
    float g[3], H[9], v = 0.0f;
    bool ok = false;
    for (int step = 0; step < kXrInterpMaxSteps; ++step) {
        const Around n = AroundAt(dogPyr, octv, intv, r, c);
        DerivHessian(n, g, H);
        StepFrom(g, H, &xi, &xr, &xc);
        if (!std::isfinite(xi) || !std::isfinite(xr) || !std::isfinite(xc) || std::fabs(xi) > limit ||
            std::fabs(xr) > limit || std::fabs(xc) > limit) {
            break;
        }
        if (std::fabs(xi) < 0.5f && std::fabs(xr) < 0.5f && std::fabs(xc) < 0.5f) {
            v = At(n, 1, 0, 0);
            ok = true;
            break;
        }
        // Half away from zero (std::round's value; the offsets are at most
        // the image's size here).
        c += XrRoundHalfAway(xc);
        r += XrRoundHalfAway(xr);
        intv += XrRoundHalfAway(xi);
        if (intv < 1 || intv > intvls || c < Border(intv) || r < Border(intv) || c >= width - Border(intv) ||
            r >= height - Border(intv)) {
            break;
        }
    }
    if (ok) {
        const float contr = v + 0.5f * (g[0] * xr + g[1] * xc + g[2] * xi);  // XrInterpContr's value
        ok = !(contrThr > static_cast<float>(intvls) * std::fabs(contr));
    }
    if (!ok) {
        XR_LOG(XR_LOG_TRACE,
               "brenvolta-lib:XrInterpExtremum...return NULL, intvl = %d, intvls = %d, contrThr = %f\n",
               static_cast<int>(intv), static_cast<int>(intvls), static_cast<double>(contrThr));
        return nullptr;
    }
    XrDetectFeature* feat = XrNewFeature();
    if (feat == nullptr) return nullptr;
    const float scale = static_cast<float>(1 << octv);
    feat->x = (static_cast<float>(c) + xc) * scale;
    feat->y = (static_cast<float>(r) + xr) * scale;
    feat->ddata->row = r;
    feat->ddata->col = c;
    feat->ddata->octv = octv;
    feat->ddata->intv = intv;
    edge[0] = H[0];
    edge[1] = H[4];
    edge[2] = H[1];
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrInterpExtremum...feat = 0x%p, ddata->octv = %d, ddata->intv = %d\n",
           static_cast<void*>(feat), static_cast<int>(octv), static_cast<int>(intv));
    return feat;
}

}  // namespace

XrDetectFeature* XrInterpExtremum(XrPyramid dogPyr, int32_t octv, int32_t intv, int32_t r, int32_t c,
                                  int32_t intvls, float contrThr) {
    float edge[3];
    return Refine(dogPyr, octv, intv, r, c, intvls, contrThr, edge);
}

uint32_t XrIsTooEdgeLike(const XrImage* dog, const XrDetectFeature* feat, int32_t r, int32_t c,
                         int32_t curvThr) {
    (void)feat;
    if (dog == nullptr) return 1;
    const float v = Px(dog, r, c);
    const float drr = Px(dog, r - 1, c) + Px(dog, r + 1, c) - 2.0f * v;
    const float dcc = Px(dog, r, c - 1) + Px(dog, r, c + 1) - 2.0f * v;
    const float drc =
        (Px(dog, r + 1, c + 1) - Px(dog, r + 1, c - 1) - Px(dog, r - 1, c + 1) + Px(dog, r - 1, c - 1)) /
        4.0f;
    return TooEdgeLike(drr, dcc, drc, curvThr);
}

void XrFreeSeqDetectionData(XrSeq* seq) {
    if (seq == nullptr) return;
    for (int32_t i = 0; i < seq->total; ++i) {
        auto* f = static_cast<XrDetectFeature*>(XrGetSeqElem(seq, i));
        XR_SAFE_FREE(f->ddata);
    }
}

int32_t XrScaleSpaceExtrema(XrPyramid dogPyr, int32_t octvs, int32_t intvls, int32_t curvThr,
                            XrSeq** features, XrMemStorage* storage, float contrThr) {
    // The border table ends at interval 5.
    if (dogPyr == nullptr || features == nullptr || storage == nullptr || octvs < 1 || intvls < 1 ||
        intvls > 5) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrScaleSpaceExtrema...input error\n");
        return -1;
    }
    XrSeq* seq = XrCreateSeq(storage);
    if (seq == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrScaleSpaceExtrema...(features1 == NULL) || (features2 == NULL)\n");
        return -2;
    }
    const int32_t width0 = dogPyr[0][0]->width;
    const uint64_t matBytes = static_cast<uint64_t>(width0) * static_cast<uint64_t>(dogPyr[0][0]->height);
    // Cleared at the start of every octave, before any read.
    uint8_t* featureMat = matBytes <= 0xFFFFFFFFull
                              ? static_cast<uint8_t*>(XrSafeAllocUncleared(static_cast<uint32_t>(matBytes)))
                              : nullptr;
    if (featureMat == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrScaleSpaceExtrema...featureMat == NULL\n");
        return -2;
    }
    const double prelim = contrThr * 127.5 / intvls;
    int32_t result = 0;
    int32_t o = 0, i = 0;
    // One extremum (k 1 maximum, -1 minimum) at (r, c) of DoG image i of
    // octave o, in scan order: refined, tested and kept. False on no memory.
    auto visit = [&](int32_t r, int32_t c, int32_t k) {
        const float v = Px(dogPyr[o][i], r, c);
        float edge[3];  // drr, dcc, drc where the refinement settles
        XrDetectFeature* f = Refine(dogPyr, o, i, r, c, intvls, contrThr, edge);
        if (f == nullptr) return true;
        f->isMax = k == 1 ? 1u : 0u;
        const XrDetectionData* dd = f->ddata;
        uint8_t& mark = featureMat[static_cast<uint32_t>(dd->row) * static_cast<uint32_t>(width0) +
                                   static_cast<uint32_t>(dd->col)];
        const uint8_t bit = static_cast<uint8_t>(1u << (dd->intv - 1));
        bool ok = true;
        // XrIsTooEdgeLike's answer at (dd->row, dd->col) of level dd->intv.
        if (TooEdgeLike(edge[0], edge[1], edge[2], curvThr) == 1 || (mark & bit) != 0) {
            XR_SAFE_FREE(f->ddata);
        } else {
            f->response = std::fabs(v);
            if (XrSeqPush(seq, f) == nullptr) {
                XR_SAFE_FREE(f->ddata);
                ok = false;
            } else {
                mark |= bit;
            }
        }
        XrSafeFree(f);
        return ok;
    };
#if XR_SIMD_AVX2
    const bool wide = XrUseAvx2();
    const float prelimF = FloatBelowOrAt(prelim);
#endif
    for (o = 0; o < octvs && result == 0; ++o) {
        std::memset(featureMat, 0, static_cast<size_t>(matBytes));
        const int32_t width = dogPyr[o][0]->width;
        const int32_t height = dogPyr[o][0]->height;
        for (i = 1; i <= intvls && result == 0; ++i) {
            const int32_t b = Border(i);
            const XrImage* d = dogPyr[o][i];
            [[maybe_unused]] const int32_t n = width - 2 * b;  // read by the AVX2 scan only
#if XR_SIMD_AVX2
            if (wide && n >= 8 && n <= 64 * kStripWords && !(prelimF < 0.0f)) {
                // A strip's points are found first, then visited in scan
                // order (the visits read nothing the scan reads).
                const XrImage* const lv[3] = {dogPyr[o][i - 1], d, dogPyr[o][i + 1]};
                for (int32_t r = b; r < height - b && result == 0; r += kStripRows) {
                    const int32_t rows = height - b - r < kStripRows ? height - b - r : kStripRows;
                    uint64_t bits[kStripRows][kStripWords], maxBits[kStripRows][kStripWords];
                    ExtremaStripAvx2(lv, r, rows, b, n, prelimF, bits, maxBits);
                    for (int32_t t = 0; t < rows && result == 0; ++t) {
                        for (int32_t w = 0; w < (n + 63) / 64 && result == 0; ++w) {
                            uint64_t m = bits[t][w];
                            while (m != 0) {
                                const int32_t k = __builtin_ctzll(m);
                                m &= m - 1;
                                if (!visit(r + t, b + 64 * w + k,
                                           ((maxBits[t][w] >> k) & 1u) != 0 ? 1 : -1)) {
                                    result = -2;
                                    break;
                                }
                            }
                        }
                    }
                }
                continue;
            }
#endif
            for (int32_t r = b; r < height - b && result == 0; ++r) {
                for (int32_t c = b; c < width - b; ++c) {
                    const float v = Px(d, r, c);
                    if (!(std::fabs(v) > prelim)) continue;
                    const int32_t k = XrIsExtremum(dogPyr, o, i, r, c);
                    if (k == 0) continue;
                    if (!visit(r, c, k)) {
                        result = -2;
                        break;
                    }
                }
            }
        }
    }
    XrSafeFree(featureMat);
    if (result != 0) {
        XrFreeSeqDetectionData(seq);
        return result;
    }
    *features = seq;
    return 0;
}

void XrCalcFeatureScales(XrSeq* features, uint32_t intvls, float sigma) {
    if (features == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCalcFeatureScales...features == NULL\n");
        return;
    }
    for (int32_t i = 0; i < features->total; ++i) {
        auto* f = static_cast<XrDetectFeature*>(XrGetSeqElem(features, i));
        const double intvl = static_cast<double>(f->ddata->intv);
        f->ddata->octScale = static_cast<float>(sigma * std::pow(2.0, intvl / intvls));
    }
}

void XrAdjustForImgDbl(XrSeq* features) {
    if (features == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrAdjustForImgDbl...features == NULL\n");
        return;
    }
    for (int32_t i = 0; i < features->total; ++i) {
        auto* f = static_cast<XrDetectFeature*>(XrGetSeqElem(features, i));
        f->x *= 0.5f;
        f->y *= 0.5f;
    }
}

void XrInValidPixelSet(XrSeq* features, const uint8_t* bits, uint16_t rows, uint16_t cols) {
    if (features == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInValidPixelSet...features == NULL\n");
        return;
    }
    if (bits == nullptr) return;
    const int32_t n = features->total;
    for (int32_t k = 0; k < n; ++k) {
        XrDetectFeature f;
        XrSeqPopFront(features, &f);
        const int32_t r0 = static_cast<int32_t>(f.y - 1.0f);
        bool keep = false;  // no test pixel inside the image: dropped
        if (r0 >= 0 && r0 < rows) {
            for (int32_t c = static_cast<int32_t>(f.x - 1.0f); static_cast<float>(c) < f.x + 1.0f; ++c) {
                if (c < 0 || c >= cols) continue;
                const uint32_t idx = static_cast<uint32_t>(r0) * cols + static_cast<uint32_t>(c);
                keep = ((bits[idx >> 3] >> (idx & 7u)) & 1u) != 0;
                break;
            }
        }
        // A point that cannot be put back (no memory) is dropped with its data.
        if (!keep || XrSeqPush(features, &f) == nullptr) XR_SAFE_FREE(f.ddata);
    }
}

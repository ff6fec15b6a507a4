// Template building (see xr_template_build.h). The full builder owns its
// masks (M valid, G good pixels, U unsaturated), the region maps A and Bm,
// three 8-bit images (W working copy, R the copy before the fill, B the
// mode-4 1.5 x image) with one dense scratch for the resize, and the
// detector's two arrays; the quick builder owns one image copy and the two
// arrays. In both every exit goes through the release block at the end. The
// algorithm mode and the switches are read from g_sensor_infor (algo_mode,
// spa_en, image_stretch_en, bin_image_enhance, small_square_sensor) and
// xr_state.h (g_validBitRef, g_badPixBitRef, g_improveFeatureFlag).
#include "sensorlib/features/xr_template_build.h"

#include <cstring>

#include "sensorlib/assess/xr_image_checks.h"
#include "sensorlib/assess/xr_image_quality.h"
#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/assess/xr_stretch_enhance.h"
#include "sensorlib/enhance/xr_bin_v3.h"
#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/enhance/xr_column_stats.h"
#include "sensorlib/enhance/xr_contrast_texture.h"
#include "sensorlib/enhance/xr_hist_stretch.h"
#include "sensorlib/enhance/xr_ridge_nlm.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/enhance/xr_spa_settings.h"
#include "sensorlib/features/xr_detector.h"
#include "sensorlib/features/xr_matcher_state.h"
#include "sensorlib/features/xr_template.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_bilinear.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

constexpr uint32_t kMaxSetPoints = 255;  // nFeatureNum holds 8 bits

// Runs once the arguments are accepted and again when a build fails, so a template cannot show
// counts for points it no longer holds. featureSetNum keeps its old value.
void ClearFeatures(ST_OrmelTemplate* t) {
    XR_SAFE_FREE(t->pTemplateFeature);
    t->nFeatureNum[0] = t->nFeatureNum[1] = 0;
    t->featBufSize = 0;
}

// Copies the two sets (each cut to 255 points) into a new feature array.
bool FillFeatures(ST_OrmelTemplate* t, const ST_Feature* f1, uint32_t n1, const ST_Feature* f2, uint32_t n2) {
    // The cut comes before the size and the casts: 300 and 100 points become 255 and 100, so 355 x
    // 44 = 15620 bytes. Uncut, 300 would be stored as 44 in a uint8_t and the second set would be
    // looked for at the wrong index.
    if (n1 > kMaxSetPoints) n1 = kMaxSetPoints;
    if (n2 > kMaxSetPoints) n2 = kMaxSetPoints;
    const uint32_t bytes = (n1 + n2) * kXrFeatureBytes;
    t->pTemplateFeature = static_cast<ST_Feature*>(XrSafeAlloc(bytes));
    if (t->pTemplateFeature == nullptr) return false;
    // The counts are written after the allocation has succeeded; on failure they stay at the zeros
    // left by ClearFeatures.
    t->featureSetNum = 2;
    t->nFeatureNum[0] = static_cast<uint8_t>(n1);
    t->nFeatureNum[1] = static_cast<uint8_t>(n2);
    t->featBufSize = bytes;
    // The second set follows directly behind the first, from index n1. The tests on zero also keep
    // memcpy away from a null f1 or f2, which both builders pass with a count of 0.
    if (n1 > 0) std::memcpy(t->pTemplateFeature, f1, n1 * kXrFeatureBytes);
    if (n2 > 0) std::memcpy(t->pTemplateFeature + n1, f2, n2 * kXrFeatureBytes);
    // The two match fields may still hold results for the previous points, so they are reset along
    // with the new array.
    std::memset(t->matchFlag, 0, sizeof t->matchFlag);
    std::memset(t->matchHmatrix, 0, sizeof t->matchHmatrix);
    return true;
}

constexpr uint8_t kMaxQualityByte = 100;  // the stored-data loader refuses more

// Pixel i is bit i % 8, lowest first, of byte i / 8: pixel 10 is bit 2 of byte 1. Bits are ORed in
// and none is cleared, so a mask must be zeroed before it is built anew.
void SetBit(uint8_t* bits, uint32_t i) {
    bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
}

#if XR_SIMD_SSE2
// The per-pixel loops below take sixteen pixels at a time (whole bytes of
// the bit masks, no branch per pixel) and the last pixels one by one.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bits i .. i + 15 (i a multiple of 16) set where `on` holds 0xFF.
inline void SetBits16(uint8_t* bits, uint32_t i, __m128i on) {
    // movemask puts the top bit of lane k into bit k, so the low eight bits belong to the first
    // mask byte and the next eight to the second, the same order as SetBit. A lane holding 1
    // instead of 0xFF would give no bit, which is why callers pass compare results.
    const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(on));
    bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (m & 0xFFu));
    bits[(i >> 3) + 1] = static_cast<uint8_t>(bits[(i >> 3) + 1] | (m >> 8));
}

// Lanes whose byte is 0 become 0xFF, so the result reads as "excluded"; map values of 1 and 255
// both count as kept.
inline __m128i IsZero16(const uint8_t* p) { return _mm_cmpeq_epi8(Load16(p), _mm_setzero_si128()); }
#endif

// Dense rows x cols bytes into an 8-bit image (rows through widthStep), and back.
void CopyIn(XrImage* img, const uint8_t* dense, int32_t rows, int32_t cols) {
    // widthStep may be larger than cols; a single memcpy of rows x cols would then shift the rows
    // after the first.
    for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(img->imageData + static_cast<intptr_t>(r) * img->widthStep,
                    dense + static_cast<intptr_t>(r) * cols, static_cast<size_t>(cols));
    }
}
void CopyOut(const XrImage* img, uint8_t* dense, int32_t rows, int32_t cols) {
    for (int32_t r = 0; r < rows; ++r) {
        std::memcpy(dense + static_cast<intptr_t>(r) * cols,
                    img->imageData + static_cast<intptr_t>(r) * img->widthStep, static_cast<size_t>(cols));
    }
}

XrImage* NewImage8(int32_t rows, int32_t cols) {
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    // An image record without pixels is released and treated like a failed creation, so callers
    // need a single null test. The return relies on XrReleaseImage resetting the pointer it is
    // given.
    if (img != nullptr && img->imageData == nullptr) XrReleaseImage(&img);
    return img;
}

// Fills excluded pixels with 128 and writes the valid mask (outside mode 4).
void FillExcluded(uint8_t* image, uint32_t n, const uint8_t* keepA, const uint8_t* keepB, uint8_t* M) {
    // i is shared by the two loops: with n = 100 the block loop handles pixels 0 to 95 and the
    // plain loop the last 4. Without SSE2 the plain loop does the whole image. A null keepB means
    // that keepA decides alone.
    uint32_t i = 0;
#if XR_SIMD_SSE2
    const __m128i fill = _mm_set1_epi8(static_cast<char>(128));
    for (; i + 16 <= n; i += 16) {
        __m128i out = IsZero16(keepA + i);
        if (keepB != nullptr) out = _mm_or_si128(out, IsZero16(keepB + i));
        const __m128i img = Load16(image + i);
        // A select without a branch: where out is 0xFF the old grey value is masked away and 128
        // put in, elsewhere the old value passes through.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + i),
                         _mm_or_si128(_mm_andnot_si128(out, img), _mm_and_si128(out, fill)));
        // Comparing out with zero inverts it, so kept pixels get their bit. Bits of excluded
        // pixels are not cleared, so M must arrive zeroed.
        SetBits16(M, i, _mm_cmpeq_epi8(out, _mm_setzero_si128()));
    }
#endif
    for (; i < n; ++i) {
        if (keepA[i] != 0 && (keepB == nullptr || keepB[i] != 0)) {
            SetBit(M, i);
        } else {
            image[i] = 128;
        }
    }
}

}  // namespace

// The order of the steps matters because they overwrite the image: the stretch, then the quality
// record and pixel maps from the still unfiltered image, then the filters, the exclusion mask, the
// detector and last the bit image. A refused argument returns before the image or the template is
// changed; later exits pass through the release block.
int32_t XrGetTemplate(uint8_t* pImageBuff, ST_OrmelTemplate* ormel_template,
                      const ST_FpSensorImageInfo* info) {
    if (pImageBuff == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...pImageBuff = NULL, ret = %d\n", -1);
        return -1;
    }
    if (ormel_template == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...ormel_template = NULL, ret = %d\n", -1);
        return -1;
    }
    const int32_t rows = g_sensor_infor.sensor_rows;
    const int32_t cols = g_sensor_infor.sensor_cols;
    const uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
    const uint32_t maskBytes = XrSubTemplateMaskBytes(n);
    // The mask and the bit image are written into the template's own buffers:
    // they must exist and have been sized for this sensor size.
    if (rows < 1 || cols < 1 || ormel_template->templatePixValid == nullptr ||
        ormel_template->templateBinDiscr == nullptr || ormel_template->maskBufSize != maskBytes ||
        ormel_template->binBufSize != XrSubTemplateBinBytes(n)) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrGetTemplate...template buffers do not fit the sensor size, ret = %d\n", -1);
        return -1;
    }
    const int32_t tStart = XrTimeNow();
    // From here on the old points are gone, even if the build fails later.
    ClearFeatures(ormel_template);
    const uint8_t mode = g_sensor_infor.algo_mode;

    int32_t ret = 0;
    // These start as null so that a break from any step can reach the release block, which hands
    // over the pointers whether or not they were allocated.
    uint8_t* M = nullptr;
    uint8_t* G = nullptr;
    uint8_t* U = nullptr;
    uint8_t* P = nullptr;
    uint8_t* A = nullptr;
    uint8_t* Bm = nullptr;
    uint8_t* dense = nullptr;  // mode 4: the 1.5 x image before it goes into B
    XrImage* W = nullptr;
    XrImage* R = nullptr;
    XrImage* B = nullptr;
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    do {
        // Input and output are the same buffer, so what is measured below, from the quality to the
        // masks, sees the stretched grey values.
        if (g_sensor_infor.image_stretch_en != 0) {
            const int32_t tStretch = XrTimeNow();
            (void)XrNonLinearStretch_U8(pImageBuff, rows, cols, pImageBuff);
            XR_LOG_STEP_TIME(tStretch, XrTimeNow(),
                             "brenvolta-lib:XrGetTemplate...XrNonLinearStretch_U8 cost time = %d ms\n");
        }
        M = static_cast<uint8_t*>(XrSafeAlloc(maskBytes));
        G = static_cast<uint8_t*>(XrSafeAlloc(maskBytes));
        if (M == nullptr || G == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...XrSafeAlloc = NULL, ret = %d\n", -1);
            ret = -1;
            break;
        }
        // The sizes are cut to whole pixels: 81 rows give 243 / 2 = 121.
        const int32_t bRows = rows * 3 / 2;
        const int32_t bCols = cols * 3 / 2;
        W = NewImage8(rows, cols);
        // R is tried after W succeeded and B after R, so a null R also covers a failed W in the
        // test below.
        R = W != nullptr ? NewImage8(rows, cols) : nullptr;
        // B holds the 1.5 x image, which only mode 4 builds.
        B = R != nullptr && mode == 4 ? NewImage8(bRows, bCols) : nullptr;
        if (R == nullptr || (mode == 4 && B == nullptr)) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...XrCreateImage() = NULL, ret = %d\n", -1);
            ret = -1;
            break;
        }
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrGetTemplate...templatePixValid sucess!\n");

        // Quality record: the caller's, else computed (its status is not
        // checked; a failed computation leaves the zeroed record).
        ST_FpSensorImageInfo q{};
        const int32_t tQuality = XrTimeNow();
        if (info != nullptr) {
            q = *info;
        } else {
            (void)XrGetImageQualityInter(pImageBuff, nullptr, &q);
            XR_LOG_STEP_TIME(tQuality, XrTimeNow(),
                             "brenvolta-lib:XrGetTemplate...XrGetImageQualityInter cost time = %d ms\n");
        }
        // Quality bytes from a caller or the firmware callback can reach 254.
        if (q.quality > kMaxQualityByte) q.quality = kMaxQualityByte;
        if (q.area > kMaxQualityByte) q.area = kMaxQualityByte;
        if (q.cond > kMaxQualityByte) q.cond = kMaxQualityByte;
        if (q.contrast > kMaxQualityByte) q.contrast = kMaxQualityByte;

        U = static_cast<uint8_t*>(XrSafeAlloc(n));
        A = static_cast<uint8_t*>(XrSafeAlloc(n));
        Bm = static_cast<uint8_t*>(XrSafeAlloc(n));
        if (U == nullptr || A == nullptr || Bm == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...XrSafeAlloc = NULL, ret = %d\n", -1);
            ret = -1;
            break;
        }
        uint32_t nU = 0;
        uint32_t i0 = 0;
#if XR_SIMD_SSE2
        __m128i usableSums = _mm_setzero_si128();  // the ones of U, summed in two 64-bit halves
        for (; i0 + 16 <= n; i0 += 16) {
            const __m128i x = Load16(pImageBuff + i0);
            // SSE2 has no unsigned less-than compare for bytes, so x <= 250 is tested as min(x,
            // 250) == x: 250 stays equal and is usable, 251 becomes 250 and is not.
            const __m128i usable = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(250))), x);
            const __m128i ones = _mm_and_si128(usable, _mm_set1_epi8(1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(U + i0), ones);
            // The sum of absolute differences against zero adds the ones of eight lanes into one
            // 64-bit half, at most 8 per half and block, so the count cannot overflow a byte lane.
            usableSums = _mm_add_epi64(usableSums, _mm_sad_epu8(ones, _mm_setzero_si128()));
            SetBits16(M, i0, usable);
        }
        // Joins the two halves. The low 32 bits of each are enough because the total cannot exceed
        // n.
        nU = static_cast<uint32_t>(_mm_cvtsi128_si32(usableSums)) +
             static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(usableSums, 8)));
#endif
        // Continues where the block loop stopped. The limit of 250 must equal the one used there,
        // or a pixel's class would depend on its position in the image.
        for (uint32_t i = i0; i < n; ++i) {
            if (pImageBuff[i] <= 250) {
                U[i] = 1;
                ++nU;
                SetBit(M, i);
            }
        }
        if (g_badPixBitRef != 0) {
            // A failed detection would leave no good pixel, and the detector's
            // bad-pixel filter would then drop every point of a good image.
            P = static_cast<uint8_t*>(XrSafeAlloc(n));
            if (P == nullptr || XrBadPixselDetect(pImageBuff, static_cast<uint16_t>(rows),
                                                  static_cast<uint16_t>(cols), P) != 0) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...XrSafeAlloc = NULL, ret = %d\n", -1);
                ret = -1;
                break;
            }
            // Bits are ORed into G, so it must start from zero. A 1 in P marks a good pixel;
            // another value leaves the bit clear.
            std::memset(G, 0, maskBytes);
            uint32_t i = 0;
#if XR_SIMD_SSE2
            for (; i + 16 <= n; i += 16) SetBits16(G, i, _mm_cmpeq_epi8(Load16(P + i), _mm_set1_epi8(1)));
#endif
            for (; i < n; ++i) {
                if (P[i] == 1) SetBit(G, i);
            }
        }

        // Both stay 0 in mode 4, which decides its mask without them.
        uint32_t nB = 0;
        uint32_t nAB = 0;
        if (mode == 4) {
            // Keeps the grey values from before the column and spatial filters; the mode-4 texture
            // mask is computed from this copy further down.
            std::memcpy(A, pImageBuff, n);
        } else {
            (void)XrHistStretch(pImageBuff, rows, cols, A, Bm);
            // nB and nAB are compared with pixel counts below, so the sums rely on maps that hold
            // 0 and 1.
            for (uint32_t i = 0; i < n; ++i) {
                nB += Bm[i];
                nAB += (A[i] & Bm[i]);
            }
        }
        if (mode == 4 && g_improveFeatureFlag == 0) XrColumnNormalize(pImageBuff, rows, cols);
        if (g_sensor_infor.spa_en != 0) {
            // The filter core is given nothing but the image, so size, radius and weight must be
            // set before it runs; the quick builder sets its own values through the same calls.
            // Columns come before rows here, unlike in the neighbouring calls.
            XrSpaSetSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
            XrSpaSetRadius(mode == 3 ? 4 : 5);
            XrSpaSetWeight(0.0f);
            (void)XrSpaFilterCore(pImageBuff);
            // The contrast step depends on the filter switch too: with spa_en off, mode 4 goes
            // without it.
            if (mode == 4) (void)XrLocalContrastEnhance(pImageBuff, rows, cols);
        }
        // Taken before excluded pixels turn 128: XrGenBinImg_v3 works from this copy, the other
        // two bit-image builders from W, which has the grey fill.
        CopyIn(R, pImageBuff, rows, cols);

        if (mode == 4) {
            std::memset(M, 0, maskBytes);
            // The order is fixed: the band-pass rewrites A in place, and the variance mask is made
            // from that result into Bm only if the first step succeeded.
            if (XrBoxBandPass(A, rows, cols) != 0 || XrVarianceMask(A, rows, cols, 0, 9.0f, Bm) != 0) {
                ret = -2;
                break;
            }
            uint32_t i = 0;
#if XR_SIMD_SSE2
            for (; i + 16 <= n; i += 16) {
                // A pixel is out when either map holds 0, so one brighter than 250 stays invalid
                // even where the texture mask accepts it.
                const __m128i out = _mm_or_si128(IsZero16(Bm + i), IsZero16(U + i));
                SetBits16(M, i, _mm_cmpeq_epi8(out, _mm_setzero_si128()));
            }
#endif
            for (; i < n; ++i) {
                if (Bm[i] != 0 && U[i] != 0) SetBit(M, i);
            }
        } else {
            // With n = 10000, t90 is 9000 and t20 is 2000. nU 9500 and nAB 7000 give a gap of
            // 2500, so U alone decides. nU 9500, nAB 8500 and nB 8800 give a gap of 1000, and a
            // pixel must be set in both A and Bm. With nB 9200 instead, A alone decides.
            const uint32_t t90 = static_cast<uint32_t>(0.9 * n);
            const uint32_t t20 = static_cast<uint32_t>(0.2 * n);
            // The counts are unsigned, so the smaller is taken from the larger; a plain difference
            // could wrap to a huge gap.
            const uint32_t gap = nU > nAB ? nU - nAB : nAB - nU;
            std::memset(M, 0, maskBytes);
            if ((nU < t90 && nAB < t90) || gap > t20) {
                FillExcluded(pImageBuff, n, U, nullptr, M);
            } else if (nB < t90) {
                FillExcluded(pImageBuff, n, A, Bm, M);
            } else {
                FillExcluded(pImageBuff, n, A, nullptr, M);
            }
        }
        if (gOrmelTempupdateInfor != nullptr) gOrmelTempupdateInfor->imageArea = q.area;
        // W takes the image after the fill, so outside mode 4 the detector sees flat grey in the
        // excluded areas.
        CopyIn(W, pImageBuff, rows, cols);
        XR_LOG(XR_LOG_TRACE,
               "brenvolta-lib:XrGetTemplate...gAlgInfor.intvls = %d, gAlgInfor.sigma = %f, "
               "gAlgInfor.contrThr = %f, "
               "gAlgInfor.curvThr = %d\n",
               static_cast<int>(gAlgInfor.intvls), static_cast<double>(gAlgInfor.sigma),
               static_cast<double>(gAlgInfor.contrThr), static_cast<int>(gAlgInfor.curvThr));

        // p borrows the image and both masks, so they must live until the detector returns. Fields
        // not assigned below stay zero.
        XrDetectParam p{};
        p.intvls = gAlgInfor.intvls;
        p.sigma = gAlgInfor.sigma;
        p.contrThr = gAlgInfor.contrThr;
        p.curvThr = gAlgInfor.curvThr;
        p.imgDbl = 1;
        p.descrWidth = 4;
        p.descrHistBins = 8;
        p.img = W;
        p.octvs = 2;
        p.area = q.area;
        p.validFlg = M;
        p.badPixValidBitRefEn = G;
        // Modes 2 and 4 take 1, mode 3 takes 2 and the others 0; the quick builder gives mode 3
        // the value 1.
        p.descrSel = mode == 2 || mode == 4 ? 1 : mode == 3 ? 2 : 0;
        p.reduced = 0;
        p.scale = 1.0f;
        if (mode == 4) {
            // The enlargement is done here, so imgDbl is switched off. The scale of 0.667 is about
            // 1 / 1.5: column 150 of B lies near column 100 of the sensor image. M and G stay at
            // the sensor size.
            p.imgDbl = 0;
            p.octvs = 1;
            p.reduced = 1;
            p.scale = 0.667f;
            // Resized densely, then row by row into B (its stride stays the
            // image record's rule).
            dense = static_cast<uint8_t*>(
                XrSafeAlloc(static_cast<uint32_t>(bRows) * static_cast<uint32_t>(bCols)));
            if (dense == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...XrSafeAlloc = NULL, ret = %d\n", -1);
                ret = -1;
                break;
            }
            XrResizeBilinear_8u(pImageBuff, rows, cols, dense, bRows, bCols);
            CopyIn(B, dense, bRows, bCols);
            p.img = B;
        }

        const int32_t tDetect = XrTimeNow();
        uint64_t counts = 0;
        // A mode above 4 runs no detector; both sets stay null and the build ends with -3.
        if (mode == 1) {
            counts = XrGetMfbFeatures(&f1, &f2, p);
        } else if (mode <= 4) {
            counts = XrGetMfsFeatures(&f1, &f2, p);
        }
        XR_LOG_STEP_TIME(tDetect, XrTimeNow(),
                         "brenvolta-lib:XrGetTemplate...XrGetMfsFeatures cost time = %d ms\n");
        // counts packs the sizes of both sets into one 64-bit value. A null set is taken as 0
        // whatever counts says, so FillFeatures does not read through a null pointer.
        const uint32_t n1 = f1 != nullptr ? XrMaxExtremumCount(counts) : 0;
        const uint32_t n2 = f2 != nullptr ? XrMinExtremumCount(counts) : 0;
        // The published counts are cut at 255 as in FillFeatures, so they agree with the template.
        // They are also set, to 0, when both sets are missing.
        gFeatureMaxNum = n1 > kMaxSetPoints ? kMaxSetPoints : n1;
        gFeatureMinNum = n2 > kMaxSetPoints ? kMaxSetPoints : n2;
        XR_LOG(XR_LOG_TRACE, "brenvolta-lib:XrGetTemplate...XrGetMfsFeatures sucess!\n");
        // One missing set is accepted and stored as an empty one; the build fails when both are
        // missing.
        if (f1 == nullptr && f2 == nullptr) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:XrGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n",
                   -3);
            ret = -3;
            break;
        }
        if (!FillFeatures(ormel_template, f1, n1, f2, n2)) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:XrGetTemplate...ormelTemplate->pTemplateFeature == NULL, ret = %d\n", -1);
            ret = -1;
            break;
        }
        // The mask and quality are written after the features are stored, so a failure up to here
        // leaves the previous ones in the template.
        std::memcpy(ormel_template->templatePixValid, M, maskBytes);
        ormel_template->templateArea = q.area;
        ormel_template->templateQuality = q.quality;
        ormel_template->templateCond = q.cond;
        ormel_template->templateContrast = q.contrast;
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:XrGetTemplate...Area = %d, Quality = %d, Condition = %d\n",
               static_cast<int>(q.area), static_cast<int>(q.quality), static_cast<int>(q.cond));

        if (mode == 4) {
            // The blend works on dense rows; A is free scratch by now.
            CopyOut(W, A, rows, cols);
            // A failed blend does not end the build: W then keeps the filtered image. R is not
            // blended, so XrGenBinImg_v3 works without this step.
            if (XrRidgeEnhanceBlend(A, rows, cols) == 0) CopyIn(W, A, rows, cols);
        }
        const int32_t tBin = XrTimeNow();
        ormel_template->binWordNum = 0;
        // Starts at 0, so a builder that fails without writing it leaves a template with no
        // bit-image words.
        uint16_t words = 0;
        int16_t rc = 0;
        // bin_image_enhance wins when both switches are on.
        if (g_sensor_infor.bin_image_enhance != 0) {
            rc = XrGenBinImg_v3(R, &ormel_template->templateBinDiscr, &words);
        } else if (g_sensor_infor.small_square_sensor != 0) {
            rc = XrGenBinImg_v2(W, &ormel_template->templateBinDiscr, &words);
        } else {
            rc = XrGenBinImg(W, &ormel_template->templateBinDiscr, &words);
        }
        (void)rc;  // a failed bit image is not reported; the word count says what was built
        ormel_template->binWordNum = words;
        XR_LOG_STEP_TIME(tBin, XrTimeNow(), "brenvolta-lib:XrGetTemplate...XrGenBinImg cost time = %d ms\n");
    } while (false);
    // The template holds its own copies of the points and the mask, so these working buffers are
    // released on success as well.
    XrReleaseImage(&W);
    XrReleaseImage(&R);
    XrReleaseImage(&B);
    XrSafeFree(f1);
    XrSafeFree(f2);
    XrSafeFree(M);
    XrSafeFree(G);
    XrSafeFree(P);
    XrSafeFree(U);
    XrSafeFree(A);
    XrSafeFree(Bm);
    XrSafeFree(dense);
    if (ret != 0) ClearFeatures(ormel_template);
    XR_LOG_STEP_TIME(tStart, XrTimeNow(), "brenvolta-lib:XrGetTemplate...total cost time = %d ms\n");
    return ret;
}

// A shorter path: spatial filter in place, one image copy, detector, features, bit image. It has
// no stretch, quality or mask step, so the template's mask and quality fields keep what they held
// before.
int32_t XrGetQuickTemplate(uint8_t* pImageBuff, ST_OrmelTemplate* ormel_template) {
    if (pImageBuff == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...pImageBuff = NULL, ret = %d\n", -1);
        return -1;
    }
    if (ormel_template == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...ormel_template = NULL, ret = %d\n", -1);
        return -1;
    }
    const int32_t rows = g_sensor_infor.sensor_rows;
    const int32_t cols = g_sensor_infor.sensor_cols;
    const uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
    // The bit image is written at the configured size into the template's own
    // buffer: a buffer sized for another sensor size is refused, as the full
    // builder refuses it, before the image or the template is touched. A
    // template without a bit-image buffer gets no bit image.
    if (rows < 1 || cols < 1 ||
        (ormel_template->templateBinDiscr != nullptr &&
         ormel_template->binBufSize != XrSubTemplateBinBytes(n))) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrGetTemplate...template buffers do not fit the sensor size, ret = %d\n", -1);
        return -1;
    }
    ClearFeatures(ormel_template);
    const uint8_t mode = g_sensor_infor.algo_mode;
    if (g_sensor_infor.spa_en != 0) {
        XrSpaSetSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
        // The radius is 5 in every mode here, where the full builder uses 4 for mode 3.
        XrSpaSetRadius(5);
        XrSpaSetWeight(0.0f);
        XrSpaFilterCore(pImageBuff);
    }
    int32_t ret = 0;
    XrImage* W = nullptr;
    ST_Feature* f1 = nullptr;
    ST_Feature* f2 = nullptr;
    do {
        const XrSize size{rows, cols};
        W = XrCreateImage(&size, DEPTH_8U);
        if (W == nullptr || W->imageData == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...XrCreateImage() = NULL, ret = %d\n", -1);
            ret = -1;
            break;
        }
        for (int32_t r = 0; r < rows; ++r) {
            std::memcpy(W->imageData + static_cast<intptr_t>(r) * W->widthStep,
                        pImageBuff + static_cast<intptr_t>(r) * cols, static_cast<size_t>(cols));
        }
        XR_LOG(XR_LOG_TRACE,
               "brenvolta-lib:XrGetTemplate...gAlgInfor.intvls = %d, gAlgInfor.sigma = %f, "
               "gAlgInfor.contrThr = %f, "
               "gAlgInfor.curvThr = %d\n",
               static_cast<int>(gAlgInfor.intvls), static_cast<double>(gAlgInfor.sigma),
               static_cast<double>(gAlgInfor.contrThr), static_cast<int>(gAlgInfor.curvThr));

        // The detector settings are globals, so they are swapped around the call. There is no exit
        // between here and the restore, and it must stay that way, or the quick values would leak
        // into later full builds.
        const uint16_t keptMax = gMaxFeatureNum;
        const uint8_t keptValid = g_validBitRef;
        const uint8_t keptBad = g_badPixBitRef;
        gMaxFeatureNum = kXrQuickMaxFeatureNum;
        // This builder hands the detector neither a valid mask nor a good-pixel mask, so both mask
        // switches are off while it runs.
        g_validBitRef = 0;
        g_badPixBitRef = 0;
        XrDetectParam p{};
        p.intvls = gAlgInfor.intvls;
        p.sigma = gAlgInfor.sigma;
        // contrThr and curvThr are fixed here; intvls and sigma still come from gAlgInfor.
        p.contrThr = 0.04f;
        p.curvThr = 15;
        p.imgDbl = 1;
        p.descrWidth = 4;
        p.descrHistBins = 8;
        p.img = W;
        p.octvs = 1;
        // A fixed value, because no quality record is computed on this path.
        p.area = 50;
        p.descrSel = mode == 2 || mode == 3 || mode == 4 ? 1 : 0;
        p.reduced = 0;
        p.scale = 1.0f;
        f1 = f2 = nullptr;
        uint64_t counts = 0;
        if (mode == 1) {
            counts = XrGetMfbFeatures(&f1, &f2, p);
        } else if (mode <= 4) {
            counts = XrGetMfsFeatures(&f1, &f2, p);
        }
        // A kept limit of 300 is put back; 301 is not, and the quick limit of 50 stays in force
        // with a log line.
        if (keptMax <= kXrMaxFeatureLimit) {
            gMaxFeatureNum = keptMax;
        } else {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:The maximum feature num of setting is too large!\n");
        }
        // Comes back as 0 or 1, so a kept 2 returns as 1; g_badPixBitRef returns unchanged.
        g_validBitRef = keptValid != 0 ? 1 : 0;
        g_badPixBitRef = keptBad;

        // The settings are already restored when this exit is taken. Two missing sets give -1
        // here, not the -3 of the full builder.
        if (f1 == nullptr && f2 == nullptr) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:XrGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n",
                   -1);
            ret = -1;
            break;
        }
        const uint32_t n1 = f1 != nullptr ? XrMaxExtremumCount(counts) : 0;
        const uint32_t n2 = f2 != nullptr ? XrMinExtremumCount(counts) : 0;
        if (!FillFeatures(ormel_template, f1, n1, f2, n2)) {
            XR_LOG(XR_LOG_ERROR,
                   "brenvolta-lib:XrGetTemplate...ormelTemplate->pTemplateFeature == NULL, ret = %d\n", -1);
            ret = -1;
            break;
        }
        // Set before the buffer test, so a template without a bit-image buffer reports 0 words.
        ormel_template->binWordNum = 0;
        if (ormel_template->templateBinDiscr != nullptr) {
            uint16_t words = 0;
            const int16_t rc = g_sensor_infor.small_square_sensor != 0
                                   ? XrGenBinImg_v2(W, &ormel_template->templateBinDiscr, &words)
                                   : XrGenBinImg(W, &ormel_template->templateBinDiscr, &words);
            (void)rc;  // a failed bit image is not reported; the word count says what was built
            ormel_template->binWordNum = words;
        }
    } while (false);
    XrReleaseImage(&W);
    XrSafeFree(f1);
    XrSafeFree(f2);
    if (ret != 0) ClearFeatures(ormel_template);
    return ret;
}

uint16_t XrGetSensorModelIndex(void) { return g_sensorModelIndex; }
// Reads the live setting, which is 50 while the detector of XrGetQuickTemplate runs.
uint16_t XrGetMaxFeatureNum(void) { return gMaxFeatureNum; }
// Stays at 160 whatever gMaxFeatureNum is currently set to.
uint16_t XrGetDefaultMaxFeatureNum(void) { return kXrDefaultMaxFeatureNum; }
uint8_t XrGetValidFlgEn(void) { return g_validBitRef; }
uint8_t XrGetBadPixValidBitRefEn(void) { return g_badPixBitRef; }

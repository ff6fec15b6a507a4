// Feature detector entry points (see xr_detector.h). One flow serves both
// detectors; every exit after the first allocation goes through the release
// block at the end, which frees the detection data still held by any
// sequence, both pyramids and every storage.
#include "sensorlib/features/xr_detector.h"

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/features/xr_descriptors.h"
#include "sensorlib/features/xr_mem_storage.h"
#include "sensorlib/features/xr_scale_space.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

// Moves the front point of `from` to the end of `to`; false (the point's data
// freed) when `to` cannot grow.
bool MoveFront(XrSeq* from, XrSeq* to) {
    // The copy in f carries the ddata pointer, so ownership travels with the record: out of
    // `from`, through f, into `to`. When the push fails, f holds the last pointer to that data and
    // must free it. Points still waiting in `from` keep theirs for the release block.
    XrDetectFeature f;
    XrSeqPopFront(from, &f);
    if (XrSeqPush(to, &f) != nullptr) return true;
    XR_SAFE_FREE(f.ddata);
    return false;
}

// Takes the last point. On a list sorted by XrFeatureCmp that is the one with the smallest
// response.
void PopAndFree(XrSeq* seq) {
    XrDetectFeature f;
    XrSeqPop(seq, &f);
    XR_SAFE_FREE(f.ddata);
}

// Frees the detection data before the storage that holds the records, since the pointers to it are
// lost with them. seq can be null here, when a storage was made but creating its sequence failed.
void ReleaseStorage(XrMemStorage** storage, XrSeq* seq) {
    if (*storage == nullptr) return;
    XrFreeSeqDetectionData(seq);
    XrReleaseMemStorage(storage);
}

uint64_t RunDetector(ST_Feature** feat1, ST_Feature** feat2, const XrDetectParam& p, bool binary) {
    const char* name = binary ? "XrGetMfbFeatures" : "XrGetMfsFeatures";
    const int32_t tStart = XrTimeNow();
    XR_LOG(XR_LOG_DETAIL, "brenvolta-lib:%s...sigma = %f, intvls = %d, contrThr = %f, curvThr = %d\n", name,
           static_cast<double>(p.sigma), static_cast<int>(p.intvls), static_cast<double>(p.contrThr),
           static_cast<int>(p.curvThr));
    // The checks from here down to the interval range may return directly because nothing has been
    // allocated yet. This one must also precede the reads of p.img->width and height.
    if (p.img == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...img == NULL\n", name);
        return 0;
    }
    if (feat1 == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...feat1 == NULL\n", name);
        return 0;
    }
    if (feat2 == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...feat2 == NULL\n", name);
        return 0;
    }
    // The reduced flag counts for histogram runs alone; a binary run ignores it in the table
    // selector, the masks, the feature limit and the coordinates.
    const bool reduced = !binary && p.reduced != 0;
    // A 56 x 56 input selects 0, a 56 x 64 input selects 4, and reduced detection overrides both
    // with 16. It is set ahead of the pyramid building further down.
    gScaleSpaceMode = p.img->width == 56 && p.img->height == 56 ? 0 : 4;
    if (reduced) gScaleSpaceMode = 16;
    // The variant has to be settled before the gradient caches are filled, because the stored
    // magnitudes depend on it as well as the later bit forming.
    if (!binary) {
        if (p.descrSel == 1) gDescrVariant = 0;
        if (p.descrSel == 2) gDescrVariant = 1;
    }
    if (g_validBitRef == 1 && p.validFlg == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...validFlg == NULL\n", name);
        return 0;
    }
    if (g_badPixBitRef == 1 && p.badPixValidBitRefEn == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...badPixValidBitRefEn == NULL\n", name);
        return 0;
    }
    // The binary descriptor samples Gaussian level 4, which needs 2 intervals.
    if (p.octvs < 1 || p.intvls < 1 || p.intvls > kXrMaxPyrIntervals || (binary && p.intvls < 2)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...intvls = %d, octvs = %d not supported\n", name,
               static_cast<int>(p.intvls), static_cast<int>(p.octvs));
        return 0;
    }
    const uint32_t octvs = p.octvs;
    const uint32_t intvls = p.intvls;
    uint32_t nMaxExtremum = 0, nMinExtremum = 0;
    // All handles start as null so that a break at any stage can reach the release block, which
    // skips what was not made.
    XrPyramid gaussPyr = nullptr, dogPyr = nullptr;
    XrMemStorage *storage1 = nullptr, *storage2 = nullptr, *storage3 = nullptr, *storage4 = nullptr;
    XrSeq *features = nullptr, *oriFeats = nullptr, *maxSeq = nullptr, *minSeq = nullptr;
    do {
        int32_t t0 = XrTimeNow();
        XrImage* init = XrCreateInitImg(p.img, p.imgDbl);
        if (init == nullptr) break;
        gaussPyr = XrBuildGaussPyr(init, octvs, intvls);
        // Released before the null test, so the initial image goes whether or not the pyramid
        // could be built.
        XrReleaseImage(&init);
        if (gaussPyr == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrBuildGaussPyr return gaussPyr==NULL\n", name);
            break;
        }
        dogPyr = XrBuildDogPyr(gaussPyr, octvs, intvls);
        if (dogPyr == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrBuildDogPyr return dogPyr==NULL\n", name);
            break;
        }
        XR_LOG_STEP_TIME(t0, XrTimeNow(),
                         "brenvolta-lib:%s...XrBuildGaussPyr and XrBuildDogPyr cost time = %d ms\n", name);
        t0 = XrTimeNow();
        storage1 = XrCreateMemStorage(0);
        if (storage1 == nullptr) break;
        if (XrScaleSpaceExtrema(dogPyr, static_cast<int32_t>(octvs), static_cast<int32_t>(intvls), p.curvThr,
                                &features, storage1, p.contrThr) != 0) {
            break;
        }
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrScaleSpaceExtrema cost time = %d ms\n", name);
        // Largest response first. The cuts below drop points from the end, so they rely on this
        // order.
        XrSeqSort(features, XrFeatureCmp);
        if (binary) {
            if (features->total > kXrCandidateCut) PopAndFree(features);
        } else {
            // With 300 candidates a normal histogram run drops the 38 weakest to reach 262; a
            // reduced one drops 140 to reach 160.
            const int32_t cut = reduced ? kXrReducedCandidateCut : kXrCandidateCut;
            while (features->total > cut) PopAndFree(features);
        }
        XrCalcFeatureScales(features, intvls, p.sigma);
        if (p.imgDbl != 0) XrAdjustForImgDbl(features);
        // The DoG images become the gradient caches: cleared, and for the
        // histogram descriptor filled where the points' windows read, eight
        // entries at a time where it can.
        if (binary ||
            !XrClearAndFillGradientCaches(gaussPyr, dogPyr, static_cast<int32_t>(octvs), intvls, features))
            XrClearDogPyr(dogPyr, static_cast<int32_t>(octvs), intvls);
        // The masks are addressed with the input image's size, so the points are tested after the
        // correction for a doubled image. The caches were filled for the points before this
        // filtering, which can cover more windows than are read later, not fewer.
        const auto rows = static_cast<uint16_t>(p.img->height);
        const auto cols = static_cast<uint16_t>(p.img->width);
        if (g_validBitRef != 0 && p.area < 100 && !reduced)
            XrInValidPixelSet(features, p.validFlg, rows, cols);
        // This mask does not depend on p.area, unlike the one above.
        if (g_badPixBitRef == 1 && !reduced) XrInValidPixelSet(features, p.badPixValidBitRefEn, rows, cols);

        t0 = XrTimeNow();
        storage2 = XrCreateMemStorage(0);
        if (storage2 == nullptr) break;
        oriFeats = XrCreateSeq(storage2);
        if (oriFeats == nullptr) break;
        if (binary) {
            XrCalcBriskFeatureOris(features, oriFeats, gaussPyr, dogPyr);
        } else {
            XrCalcMfsFeatureOris(features, oriFeats, gaussPyr, dogPyr);
        }
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrCalcFeatureOris cost time = %d ms\n", name);
        // Counted before the merge; once oriFeats has been emptied into features, that sequence
        // holds exactly n points.
        const int32_t n = features->total + oriFeats->total;
        storage3 = XrCreateMemStorage(0);
        storage4 = XrCreateMemStorage(0);
        if (storage3 == nullptr || storage4 == nullptr) break;
        maxSeq = XrCreateSeq(storage3);
        minSeq = XrCreateSeq(storage4);
        if (maxSeq == nullptr || minSeq == nullptr || n < 1) break;
        // The clones are sorted among themselves and then appended, so the merged list is not in
        // overall response order. With 200 points in features, 80 in oriFeats and a limit of 230,
        // all 200 and the 30 strongest of the 80 are kept.
        XrSeqSort(oriFeats, XrFeatureCmp);
        bool moved = true;
        while (moved && oriFeats->total > 0) moved = MoveFront(oriFeats, features);
        if (!moved) break;
        ReleaseStorage(&storage2, oriFeats);
        // The sequence lived in storage2, so its pointer is dropped too and the release block is
        // not handed a dangling one.
        oriFeats = nullptr;
        if (reduced) gMaxFeatureNum = kXrReducedMaxFeatureNum;
        // Taken after the reduced limit is stored, so that the limit applies to this run. As keep
        // is at most n, the loop below does not pop from an empty sequence.
        const int32_t keep = n < gMaxFeatureNum ? n : gMaxFeatureNum;
        for (int32_t i = 0; moved && i < keep; ++i) {
            // isMax has to be read before MoveFront pops this element. Appending to the two sets
            // keeps the merged order within each.
            const auto* front = static_cast<const XrDetectFeature*>(XrGetSeqElem(features, 0));
            moved = MoveFront(features, front->isMax == 1 ? maxSeq : minSeq);
        }
        if (!moved) break;
        // Points past the limit get no descriptor, so their detection data can go now.
        XrFreeSeqDetectionData(features);

        t0 = XrTimeNow();
        const int32_t nMax = maxSeq->total, nMin = minSeq->total;
        auto* f1 = static_cast<ST_Feature*>(XrSafeAlloc(static_cast<uint32_t>(nMax) * sizeof(ST_Feature)));
        auto* f2 = static_cast<ST_Feature*>(XrSafeAlloc(static_cast<uint32_t>(nMin) * sizeof(ST_Feature)));
        XrSeq* seqs[2] = {maxSeq, minSeq};
        ST_Feature* arrays[2] = {f1, f2};
        for (int s = 0; s < 2; ++s) {
            // One failed allocation costs just its own set; the other is still built and returned.
            if (arrays[s] == nullptr) continue;  // its points' data go in the release block
            if (binary) {
                XrComputeBinaryDescriptors(seqs[s], arrays[s], gaussPyr);
            } else {
                XrComputeDescriptors(seqs[s], arrays[s], gaussPyr, dogPyr, static_cast<int32_t>(p.descrWidth),
                                     static_cast<int32_t>(p.descrHistBins));
                // Done after the descriptors are built, so the factor changes the output
                // coordinates and not the sampling.
                if (reduced) {
                    for (int32_t k = 0; k < seqs[s]->total; ++k) {
                        arrays[s][k].x *= p.scale;
                        arrays[s][k].y *= p.scale;
                    }
                }
            }
        }
        XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...XrComputeDescriptors x 2 cost time = %d ms\n",
                         name);
        *feat1 = f1;
        *feat2 = f2;
        nMaxExtremum = f1 != nullptr ? static_cast<uint32_t>(nMax) : 0;
        nMinExtremum = f2 != nullptr ? static_cast<uint32_t>(nMin) : 0;
    } while (false);

    // Both pyramids are released with intvls + 3 images per octave. For 3 intervals that is
    // indices 0 to 5, and the magnitudes of Gaussian level 3 are cached in DoG image 5.
    if (gaussPyr != nullptr)
        XrReleasePyr(&gaussPyr, static_cast<int32_t>(octvs), static_cast<int32_t>(intvls + 3));
    if (dogPyr != nullptr)
        XrReleasePyr(&dogPyr, static_cast<int32_t>(octvs), static_cast<int32_t>(intvls + 3));
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...XrReleaseMemStorage(&storage1)\n", name);
    // After an early break each point's data still belongs to one sequence, because MoveFront
    // hands it on or frees it, so these calls do not free it twice.
    ReleaseStorage(&storage1, features);
    ReleaseStorage(&storage2, oriFeats);
    ReleaseStorage(&storage3, maxSeq);
    ReleaseStorage(&storage4, minSeq);
    XR_LOG(XR_LOG_INFO, "brenvolta-lib:%s...nMaxExtremum = %d, nMinExtremum = %d\n", name,
           static_cast<int>(nMaxExtremum), static_cast<int>(nMinExtremum));
    XR_LOG_STEP_TIME(tStart, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", name);
    return static_cast<uint64_t>(nMaxExtremum) | (static_cast<uint64_t>(nMinExtremum) << 32);
}

}  // namespace

// Histogram form: descrSel, reduced, descrWidth and descrHistBins take effect here.
uint64_t XrGetMfsFeatures(ST_Feature** feat1, ST_Feature** feat2, XrDetectParam p) {
    return RunDetector(feat1, feat2, p, false);
}

// Binary form: needs at least 2 intervals and leaves gDescrVariant as it was.
uint64_t XrGetMfbFeatures(ST_Feature** feat1, ST_Feature** feat2, XrDetectParam p) {
    return RunDetector(feat1, feat2, p, true);
}

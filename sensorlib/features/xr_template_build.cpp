// Template building (see xr_template_build.h). The quick builder owns one
// 8-bit copy of the image and the detector's two arrays; every exit goes
// through the release block at its end. The algorithm mode and the switches
// are read from g_sensor_infor (algo_mode, spa_en, small_square_sensor) and
// xr_state.h (g_validBitRef, g_badPixBitRef).
#include "sensorlib/features/xr_template_build.h"

#include <cstring>

#include "sensorlib/enhance/xr_binarise.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/enhance/xr_spa_settings.h"
#include "sensorlib/features/xr_detector.h"
#include "sensorlib/features/xr_matcher_settings.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"

namespace {

constexpr uint32_t kMaxSetPoints = 255;  // nFeatureNum holds 8 bits

void ClearFeatures(ST_OrmelTemplate* t) {
    XR_SAFE_FREE(t->pTemplateFeature);
    t->nFeatureNum[0] = t->nFeatureNum[1] = 0;
    t->featBufSize = 0;
}

// Copies the two sets (each cut to 255 points) into a new feature array.
bool FillFeatures(ST_OrmelTemplate* t, const ST_Feature* f1, uint32_t n1, const ST_Feature* f2, uint32_t n2) {
    if (n1 > kMaxSetPoints) n1 = kMaxSetPoints;
    if (n2 > kMaxSetPoints) n2 = kMaxSetPoints;
    const uint32_t bytes = (n1 + n2) * kXrFeatureBytes;
    t->pTemplateFeature = static_cast<ST_Feature*>(XrSafeAlloc(bytes));
    if (t->pTemplateFeature == nullptr) return false;
    t->featureSetNum = 2;
    t->nFeatureNum[0] = static_cast<uint8_t>(n1);
    t->nFeatureNum[1] = static_cast<uint8_t>(n2);
    t->featBufSize = bytes;
    if (n1 > 0) std::memcpy(t->pTemplateFeature, f1, n1 * kXrFeatureBytes);
    if (n2 > 0) std::memcpy(t->pTemplateFeature + n1, f2, n2 * kXrFeatureBytes);
    std::memset(t->matchFlag, 0, sizeof t->matchFlag);
    std::memset(t->matchHmatrix, 0, sizeof t->matchHmatrix);
    return true;
}

}  // namespace

int32_t XrGetQuickTemplate(uint8_t* pImageBuff, ST_OrmelTemplate* ormel_template) {
    if (pImageBuff == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...pImageBuff = NULL, ret = %d\n", -1);
        return -1;
    }
    if (ormel_template == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...ormel_template = NULL, ret = %d\n", -1);
        return -1;
    }
    ClearFeatures(ormel_template);
    const int32_t rows = g_sensor_infor.sensor_rows;
    const int32_t cols = g_sensor_infor.sensor_cols;
    const uint8_t mode = g_sensor_infor.algo_mode;
    if (g_sensor_infor.spa_en != 0) {
        XrSpaSetSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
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
            std::memcpy(W->imageData + static_cast<intptr_t>(r) * W->widthStep, pImageBuff + static_cast<intptr_t>(r) * cols,
                        static_cast<size_t>(cols));
        }
        XR_LOG(XR_LOG_TRACE,
               "brenvolta-lib:XrGetTemplate...gAlgInfor.intvls = %d, gAlgInfor.sigma = %f, gAlgInfor.contrThr = %f, "
               "gAlgInfor.curvThr = %d\n",
               static_cast<int>(gAlgInfor.intvls), static_cast<double>(gAlgInfor.sigma),
               static_cast<double>(gAlgInfor.contrThr), static_cast<int>(gAlgInfor.curvThr));

        const uint16_t keptMax = gMaxFeatureNum;
        const uint8_t keptValid = g_validBitRef;
        const uint8_t keptBad = g_badPixBitRef;
        gMaxFeatureNum = kXrQuickMaxFeatureNum;
        g_validBitRef = 0;
        g_badPixBitRef = 0;
        XrDetectParam p{};
        p.intvls = gAlgInfor.intvls;
        p.sigma = gAlgInfor.sigma;
        p.contrThr = 0.04f;
        p.curvThr = 15;
        p.imgDbl = 1;
        p.descrWidth = 4;
        p.descrHistBins = 8;
        p.img = W;
        p.octvs = 1;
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
        if (keptMax <= kXrMaxFeatureLimit) {
            gMaxFeatureNum = keptMax;
        } else {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:The maximum feature num of setting is too large!\n");
        }
        g_validBitRef = keptValid != 0 ? 1 : 0;
        g_badPixBitRef = keptBad;

        if (f1 == nullptr && f2 == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n",
                   -1);
            ret = -1;
            break;
        }
        const uint32_t n1 = f1 != nullptr ? XrMaxExtremumCount(counts) : 0;
        const uint32_t n2 = f2 != nullptr ? XrMinExtremumCount(counts) : 0;
        if (!FillFeatures(ormel_template, f1, n1, f2, n2)) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetTemplate...ormelTemplate->pTemplateFeature == NULL, ret = %d\n", -1);
            ret = -1;
            break;
        }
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
uint16_t XrGetMaxFeatureNum(void) { return gMaxFeatureNum; }
uint16_t XrGetDefaultMaxFeatureNum(void) { return kXrDefaultMaxFeatureNum; }
uint8_t XrGetValidFlgEn(void) { return g_validBitRef; }
uint8_t XrGetBadPixValidBitRefEn(void) { return g_badPixBitRef; }

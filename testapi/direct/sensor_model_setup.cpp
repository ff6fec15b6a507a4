// The per-model configuration of the sensor library (see sensor_model_setup.h).
//
// One table row per routine holds the values that differ; RunModelSetup makes
// the 70 calls in their order with the row's values. The order is that of the
// sensor library's configuration dump without its log-level and dump lines.
// Nothing is released afterwards: the next run's resource creation replaces
// everything, so repeated runs leave one set of resources.
#include "testapi/direct/sensor_model_setup.h"

#include "sensorlib/sensor/ormel_sensor_api.h"
#include "testapi/core/globals.h"
#include "testapi/direct/module_comm.h"

namespace {

// The sensor library's resources live until the test library is unloaded (the
// checks re-create them and never destroy them); unloading releases them, so
// a host that loads and unloads the library loses no memory.
struct SensorResourcesAtUnload {
    ~SensorResourcesAtUnload() { ormel_SensorResourceDestroy(); }
} g_sensorResourcesAtUnload;

struct ModelSetup {
    std::uint8_t cols, rows, chip, algoMode, badPix, enrollMaxTpl;
    float enrollScale;
    std::uint8_t enrollQuality, enrollCond;
    std::uint32_t tipsMode, tipsParam2;
    std::uint8_t farLevel;
    float verifyScale;
    std::uint8_t verifyQuality, crossCheck, classifier, abnormal, updateFarLevel, filterEnhance,
        improveFeature;
};

constexpr ModelSetup kQV6112 = {80, 128, 12, 2, 0, 14, 0.7f, 50, 30, 2, 70, 15, 0.7f, 50, 0, 1, 0, 16, 1, 0};
constexpr ModelSetup kQV6108 = {64, 80, 8, 2, 0, 14, 0.7f, 50, 30, 2, 70, 15, 0.7f, 50, 0, 1, 0, 16, 1, 0};
constexpr ModelSetup kQV6106 = {56, 56, 6, 0, 0, 16, 0.9f, 30, 20, 1, 80, 14, 0.3f, 30, 0, 0, 0, 16, 1, 0};
constexpr ModelSetup kQV6111 = {56, 56, 11, 0, 2, 16, 0.7f, 50, 30, 2, 70, 14, 0.7f, 50, 0, 1, 0, 16, 1, 0};
constexpr ModelSetup kQV6109 = {40, 196, 9, 4, 2, 18, 0.7f, 50, 30, 2, 70, 14, 0.7f, 50, 1, 1, 0, 14, 0, 1};
constexpr ModelSetup kQV6110 = {36, 176, 10, 4, 2, 24, 0.7f, 50, 30, 2, 70, 14, 0.7f, 50, 1, 1, 1, 14, 0, 1};

void RunModelSetup(const ModelSetup& m) {
    ormel_SensorResourceCreate();
    ormel_SetFpSensorColsRows(m.cols, m.rows);
    ormel_IcInfoSwitch(m.chip);
    ormel_SetImageBit(2);
    ormel_SetModuleType(0);
    ormel_SetAlgoMode(m.algoMode);
    ormel_SetNonFingerDetect(1, 0, 1);
    ormel_SetFakeFingerDetect(0, 0, 1);
    ormel_SetForeignBodyAttackSwitch(1);
    ormel_SpaEn(1);
    ormel_SetBadPixBitRef(m.badPix);
    ormel_SetValidBitRef(0);
    ormel_SetAdjustMatchEn(1);
    ormel_SetSlideEnrollEn(0);
    ormel_EnrollNonFingerDetect(1);
    ormel_EnrollNonFingerDetectNet(0);
    ormel_EnrollmentDuplicateCheckEn(1);
    ormel_SetFpAlgMaxTpl(96);
    ormel_SetEnrollMaxTpl(m.enrollMaxTpl);
    ormel_SetImageValidAreaScale(m.enrollScale);
    ormel_SetImageQualityScore(m.enrollQuality);
    ormel_SetImageValidCondScale(m.enrollCond);
    ormel_SetEnrollmentTipsEn(m.tipsMode);
    ormel_SetEnrollmentTipsParameter(40, m.tipsParam2, 0, 10);
    ormel_IdentifyNonFingerDetect(1);
    ormel_IdentifyNonFingerDetectNet(0);
    ormel_SetAlgFarLevel(m.farLevel);
    ormel_SetImageVerifyValidAreaScale(m.verifyScale);
    ormel_SetImageVerifyQualityScore(m.verifyQuality);
    ormel_SetImageVerifyValidCondScale(30);
    ormel_SetImageRescanCnt(3);
    ormel_SetNormalImageRescanCnt(5);
    ormel_SetRescanOverlapAreaThreshold(100);
    ormel_SetForceIdentifyEnable(1);
    ormel_SetMultiAreaMatchEn(0);
    ormel_SetMulTemplateCrossCheckEn(m.crossCheck);
    ormel_SetTemplateBuffEn(1);
    ormel_SetNegativeTemplateBuffEn(0);
    ormel_SetClassifierOn(m.classifier);
    ormel_SetAbnormalImgDetectMode(m.abnormal);
    ormel_SetUpdateTemplateFarLevel(m.updateFarLevel);
    ormel_UpdateTemplateOutsideEn(1);
    ormel_SetSmallAreaImageUpdateEn(1);
    ormel_SetBinImageEnhance(0);
    ormel_SetImageContrastEnhance(0, 0, 0);
    ormel_SetImageStretchEn(0);
    ormel_FilterEnhance(m.filterEnhance, 80);
    ormel_SetImproveFeatureEn(m.improveFeature);
    ormel_DebugInfoSwitch(0);  // the library's log output off
    ormel_PrintFuncTime(0);
    ormel_SetImageSaveEn(0);
    ormel_SetMcuInterrupMode(1);
    ormel_SetMcuStateCheckMode(1);
    ormel_SetTransferBytesMax(7752);
    ormel_SetSlideEnrollGetImageCnt(2);
    ormel_InitStandardDeviationThr(225);
    ormel_SetOneSlideEnrollMaxTpls(12);
    ormel_SetSlideEnrollArealapThreshold(60);
    ormel_SetSlideEnrollSpeedThreshold(60);
    ormel_SetSlideVerifySpeedThreshold(60);
    ormel_SetImageNoiseFilter(0);
    ormel_SetMLOGOEnhance(0);
    ormel_SetOptimizeIdentifyLevel(0, 5, 70);
    ormel_SetDirtyParameter(1, 20, 20);
    ormel_VerifyQuicklyEn(1);
    ormel_SetImprovedLevel(15);
    ormel_SetImprovedFrrEn(1);
    ormel_SetUpdateTemplateAreaThreshold(15);
    ormel_SetUpdateTemplateThreshold(60);
    ormel_InitFpAlg();
}

// The sensor types in the order they are compared, with their routine.
struct TypeChoice {
    const wchar_t* type;
    const ModelSetup* setup;
};
constexpr TypeChoice kTypes[] = {
    {L"6112", &kQV6112}, {L"6108", &kQV6108}, {L"6113", &kQV6108}, {L"6109", &kQV6109},
    {L"6114", &kQV6109}, {L"6110", &kQV6110}, {L"6115", &kQV6110},
};

const ModelSetup* SetupOf(const std::wstring& sensorType) {
    for (const TypeChoice& t : kTypes)
        if (sensorType == t.type) return t.setup;  // exact, case-sensitive
    return nullptr;
}

}  // namespace

void SetupSensorLibQV6112() { RunModelSetup(kQV6112); }
void SetupSensorLibQV6108() { RunModelSetup(kQV6108); }
void SetupSensorLibQV6106() { RunModelSetup(kQV6106); }
void SetupSensorLibQV6111() { RunModelSetup(kQV6111); }
void SetupSensorLibQV6109() { RunModelSetup(kQV6109); }
void SetupSensorLibQV6110() { RunModelSetup(kQV6110); }

bool SensorModelImageSize(const std::wstring& sensorType, std::uint16_t* cols, std::uint16_t* rows) {
    const ModelSetup* m = SetupOf(sensorType);
    if (m == nullptr) return false;
    *cols = m->cols;
    *rows = m->rows;
    return true;
}

void CModuleComm::SelectSensorModelSetup() {
    if (const ModelSetup* m = SetupOf(g_SensorType)) RunModelSetup(*m);
}

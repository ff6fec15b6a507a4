// Matcher settings (see xr_matcher_settings.h). Plain values with their
// load-time defaults; nothing is allocated but by the allocation entry.
#include "sensorlib/assess/xr_matcher_settings.h"

#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/enhance/xr_spa_filter.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_state.h"

// Holds the feature detector's tunable values and the setters that guard them, plus an overlap
// measure and a filter entry built on shared state. Setters range-check where a bound exists and
// write straight to globals without locking, so a new value applies to whatever reads them next.
// The remaining functions forward to other units or do trivial work.
XrAlgInfor gAlgInfor = {3u, 15, 1.6f, 0.02f};
uint16_t gMaxFeatureNum = 160;

void XrSetSensorModelIndex(uint16_t index) {
    if (index < kXrSensorModelCount) {
        g_sensorModelIndex = index;
    } else {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:There is no such chip!!\n");
    }
}

void XrSetMaxFeatureNum(uint16_t n) {
    if (n <= kXrMaxFeatureLimit) {
        gMaxFeatureNum = n;
    } else {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:The maximum feature num of setting is too large!\n");
    }
    g_sensor_infor.max_feature_num = n;
}

void XrSetValidFlgEn(uint8_t v) { g_validBitRef = v != 0 ? 1 : 0; }

void XrSetBadPixValidBitRefEn(uint8_t v) { g_badPixBitRef = v; }

void XrSetFeatureThreshold(int32_t curvThr, float contrThr) {
    // The two parameters are judged separately, so one can be taken while the other is ignored. A
    // NaN fails both comparisons and leaves the old threshold.
    if (contrThr > 0.001f && contrThr < 0.2f) gAlgInfor.contrThr = contrThr;
    // Compared as an unsigned number converted to float: a negative value is
    // 2^31 or more and never passes.
    const float curv = static_cast<float>(static_cast<uint32_t>(curvThr));
    if (curv > 10.0f && curv < 30.0f) gAlgInfor.curvThr = curvThr;
}

// Only H[0] to H[5] are read, row by row as an affine map, with x along columns. A pure shift of
// H[2] = 10 on 100 columns keeps columns 0 to 89, giving 0.9.
float XrGetOverlapRatio(const float* H, uint16_t rows, uint16_t cols) {
    if (H == nullptr || rows == 0 || cols == 0) return -1.0f;
    const float fRows = static_cast<float>(rows);
    const float fCols = static_cast<float>(cols);
    uint32_t count = 0;
    float rowX = H[2];
    float rowY = H[5];
    for (uint32_t r = 0; r < rows; ++r) {
        float x = rowX;
        float y = rowY;
        for (uint32_t c = 0; c < cols; ++c) {
            if (x >= 0.0f && x < fCols && y >= 0.0f && y < fRows) ++count;
            x += H[0];
            y += H[3];
        }
        rowX += H[1];
        rowY += H[4];
    }
    // Widening rows first keeps the product unsigned: 65535 * 65535 fits 32 bits but would
    // overflow a signed int.
    return static_cast<float>(count) / static_cast<float>(static_cast<uint32_t>(rows) * cols);
}

int32_t XrSpaFilter(uint8_t* image) {
    const int32_t rows = g_sensor_infor.sensor_rows;
    const int32_t cols = g_sensor_infor.sensor_cols;
    // The range check must precede the 16-bit casts below, where 65536 would become 0.
    if (image == nullptr || rows < 1 || rows > 65535 || cols < 1 || cols > 65535) return -1;
    XrSpaSetSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    XrSpaSetRadius(5);
    XrSpaSetWeight(0.0f);
    // The core reports success as nonzero, the reverse of this function's 0.
    return XrSpaFilterCore(image) != 0 ? 0 : -1;
}

namespace {

void ClearByte(uint8_t* byte) {
    if (byte != nullptr) *byte = 0;
}

}  // namespace

void XrClearSettingByte1(uint8_t* byte) { ClearByte(byte); }
void XrClearSettingByte2(uint8_t* byte) { ClearByte(byte); }
void XrClearSettingByte3(uint8_t* byte) { ClearByte(byte); }
void XrClearSettingByte4(uint8_t* byte) { ClearByte(byte); }

int32_t XrSettingsReturnZero1(void) { return 0; }
int32_t XrSettingsReturnZero2(void) { return 0; }

int XrSettingsFilterDispatch(const uint8_t* src, uint16_t height, uint16_t width, uint8_t code,
                             uint8_t* dst) {
    return XrFilterDispatch(src, height, width, code, dst);
}

int32_t XrSettingsIsNoiseImage(const uint8_t* image, uint16_t height, uint16_t width) {
    return XrIsNoiseImage(image, height, width);
}

void* XrSettingsAlloc(uint32_t size) { return XrSafeAlloc(size); }

void XrSettingsFree(void* block) { XrSafeFree(block); }

// Chip selection and sensor size (see ormel_chip_select.h). The feature
// settings by size follow one table; its first matching row applies.
#include "sensorlib/sensor/ormel_chip_select.h"

#include "sensorlib/assess/xr_matcher_settings.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

// Takes a host's choice of chip and image size and copies it into the state other code reads. The
// chip id goes to the SPI instance, g_chipId and the model index. The size goes to g_sensor_infor,
// the configuration record if there is one and two further size setters, and last picks the
// feature detector settings through an exact match on columns and rows.
const char* const kOrmelChipTable[kOrmelChipCount + 4] = {
    "NONE",   "XR6101", "XR6102", "XR6103", "QV6104", "QV61A5K", "QV6106", "QV6107", "QV6108",
    "QV6109", "QV6110", "QV6111", "QV6112", "16bit",  "8bit",    "10bit",  "12bit",
};

namespace {

bool Is(uint8_t c, uint8_t r, uint8_t wc, uint8_t wr) { return c == wc && r == wr; }

bool InSmallSideList(uint8_t v) { return v == 36 || v == 40 || v == 48 || v == 112 || v == 120 || v == 128; }

// The match depends on orientation, so turned sizes are listed separately. Order matters: 64 x 64
// must be tested before the general list of sides. The 96 x 96 row writes only the contrast
// threshold and leaves the curvature from an earlier call in force.
void TuneFeatureDetector(uint8_t c, uint8_t r) {
    uint16_t maxFeatures = 160;
    if (Is(c, r, 96, 96)) {
        gAlgInfor.contrThr = 0.08f;
    } else if (Is(c, r, 64, 80) || Is(c, r, 80, 64)) {
        gAlgInfor.curvThr = 15;
        gAlgInfor.contrThr = 0.02f;
    } else if (Is(c, r, 56, 56)) {
        XrSetFeatureThreshold(20, 0.02f);
    } else if (Is(c, r, 52, 52) || Is(c, r, 50, 50)) {
        XrSetFeatureThreshold(20, 0.01f);
    } else if (Is(c, r, 64, 64) || Is(c, r, 64, 128) || Is(c, r, 80, 128) || Is(c, r, 128, 64) ||
               Is(c, r, 128, 80) || Is(c, r, 88, 88)) {
        XrSetFeatureThreshold(15, 0.02f);
    } else if (InSmallSideList(c) && InSmallSideList(r)) {
        XR_LOG(XR_LOG_INFO, "brenvolta-lib:Image size: %d x %d\n\n", c, r);
        XrSetFeatureThreshold(10, 0.01f);  // the curvature 10 lies outside 11..29 and is not taken
    } else if (Is(c, r, 120, 80) || Is(c, r, 134, 80) || Is(c, r, 80, 120) || Is(c, r, 80, 134)) {
        XrSetFeatureThreshold(15, 0.02f);
        maxFeatures = 200;
    } else {
        XrSetFeatureThreshold(15, 0.04f);
        maxFeatures = 200;
    }
    XrSetMaxFeatureNum(maxFeatures);
}

}  // namespace

void ormel_IcInfoSwitch(uint8_t chip) {
    ormel_set_icinfo(chip);
    g_chipId = chip;
    XrSetSensorModelIndex(chip);  // ids above 12: "There is no such chip!!", index kept
}

void ormel_SetFpSensorColsRows(uint8_t cols, uint8_t rows) {
    g_sensor_infor.sensor_cols = cols;
    g_sensor_infor.sensor_rows = rows;
    g_sensor_infor.small_square_sensor =
        (Is(cols, rows, 56, 56) || Is(cols, rows, 52, 52) || Is(cols, rows, 50, 50)) ? 1 : 0;
    // Without a record the size still reaches the other places, but a record created later starts
    // at 80 x 64, so the size has to be set after creation.
    if (g_ormelConfigInfo != nullptr) {
        g_ormelConfigInfo->columns = cols;
        g_ormelConfigInfo->rows = rows;
    }
    ormel_set_spi_sizes(cols, rows);
    ormel_set_sensor_size(cols, rows);
    TuneFeatureDetector(cols, rows);
}

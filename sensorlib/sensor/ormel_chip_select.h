// Chip selection and sensor size: which of the thirteen chips the library
// serves, and the image size in pixels, stored in every record that keeps a
// size and used to tune the feature detector.
//
// Callers: a host once after resource creation and before algorithm init
// (the image buffers and the matcher's templates are sized from these).
//
// What always holds: the chip id reaches the SPI instance's IC type and
// g_chipId whatever its value; g_sensorModelIndex takes only ids 0..12. The
// size is limited to 255 x 255 by the argument width and never refused.
#pragma once

#include <cstdint>

inline constexpr uint8_t kOrmelChipCount = 13;
// Model names by chip id, then the four bit-depth names.
extern const char* const kOrmelChipTable[kOrmelChipCount + 4];

void ormel_IcInfoSwitch(uint8_t chip);
void ormel_SetFpSensorColsRows(uint8_t cols, uint8_t rows);

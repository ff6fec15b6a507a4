// Globals of the sensor library's log and timing conventions (see xr_log.h).
// They live for the whole process; the library is silent until a host sets
// ormel_log_mode, and times nothing until it sets ormel_print_func_time and a
// clock callback.
#include "sensorlib/imagecore/xr_log.h"

uint8_t ormel_log_mode = 0;
int32_t ormel_log_level = 3;
uint8_t ormel_print_func_time = 0;
PFN_XrLogOutput g_pfnLogOutput = nullptr;
PFN_XrGetTimeMs g_pfnGetTimeMs = nullptr;

int32_t XrTimeNow(void) { return XrTimingOn() ? g_pfnGetTimeMs() : 0; }

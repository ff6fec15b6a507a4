// Export mark of the device simulation library (libfpsim.so): its control API is
// used by tests and the station program; everything else stays hidden.
#pragma once

#define FPSIM_API __attribute__((visibility("default")))

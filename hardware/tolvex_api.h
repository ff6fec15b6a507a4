/* The USB-bridge download library ("Tolvex.dll" there, libTolvex.so here),
 * which the test library loads at run time and looks its functions up by name.
 * These are the types of those functions.
 *
 * Our implementation (hardware/tolvex/) reaches the bridge only through the
 * platform layer: SetupAPI-shaped enumeration of the present devices of the
 * bridge interface class, CreateFileW on the interface path, and WinUSB
 * control and bulk transfers (device_classes.h). Each call opens the bridge
 * anew and closes it before it returns.
 *
 * Results are 8-bit truth values. FP_Download takes the load address, then for
 * each of the three files a count of 1 (write it) and its path (8-bit text of
 * the active code page), then a 1 (check the bridge afterwards). */
#ifndef TOLVEX_API_H
#define TOLVEX_API_H

#include <stdint.h>

#define TOLVEX_API __attribute__((visibility("default")))

typedef uint8_t (*FP_GetDevInfoFn)(void* devInfo); /* 848 bytes, caller's */
typedef uint8_t (*FP_EraseFn)(void);
typedef uint8_t (*FP_DownloadFn)(uint32_t address, uint32_t romPatchCount, const char* romPatch,
                                 uint32_t iapCount, const char* iap, uint32_t appCount, const char* app,
                                 uint32_t check);
typedef uint8_t (*FP_ResetToCacheFn)(void);

#define TOLVEX_DEV_INFO_SIZE 848

#endif /* TOLVEX_API_H */

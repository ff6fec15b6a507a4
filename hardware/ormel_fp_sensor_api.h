/* The sensor-board USB library: the C interface that the test library imports by
 * name ("OrmelFpSensorApi.dll" there, libOrmelFpSensorApi.so here).
 *
 * Our implementation (hardware/sensor_api/) reaches the boards only through the
 * platform layer, as a port for real boards would: SetupAPI-shaped enumeration of
 * the present devices of the board interface class (platform/setupapi.h),
 * CreateFileW on the device's interface path, and WinUSB pipes and control
 * transfers on the opened device (platform/winusb.h). Another implementation of
 * this interface (a port for real boards, a recorder) can stand in its place
 * through LD_LIBRARY_PATH.
 *
 * Contract the callers rely on:
 * - A device reference is the address of a record of this library that stays
 *   valid until the library is unloaded; the zero-terminated wide interface path
 *   of the device starts 8 bytes after that address
 *   ("\\?\usb#vid_7a3c&pid_9e69#6&2f0a3c&0&1#{...}": enumerator, hardware id and
 *   instance parts separated by '#', then the interface class).
 * - A board handle is a handle of the platform layer's handle table (the handle
 *   CreateFileW returned for the device), so platform calls that take a device
 *   handle accept it too. 0 is never a valid board handle.
 * - A board that left the bus makes every later transfer on its handle fail, also
 *   when the same board comes back (it then needs a new connection).
 * All functions may be called from any thread; transfers on one handle are
 * serialised by the caller.
 */
#ifndef ORMEL_FP_SENSOR_API_H
#define ORMEL_FP_SENSOR_API_H

#include <stdint.h>
#include <wchar.h>

#define ORMEL_FP_SENSOR_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Searches the present boards for one whose hardware id contains `hardwareId`
 * ("VID_7A3C&PID_9E69"; compared without regard to case). 0 when found, with
 * *deviceRef set to the device reference; 1 when none matches (also for a null
 * or empty id), *deviceRef then unchanged. The first matching board in bus order
 * wins. */
ORMEL_FP_SENSOR_API int32_t UT_FindSensorDeviceW(uintptr_t* deviceRef, const wchar_t* hardwareId);

/* Opens the board a device reference names: a nonzero board handle, 0 when the
 * reference is unknown or the board cannot be opened (gone from the bus). Every
 * call opens anew; an older handle of the same board stays valid. */
ORMEL_FP_SENSOR_API uintptr_t UT_ConnectSensorDeviceW(uintptr_t deviceRef);

/* Closes a board handle: 0 done, -1 unknown handle. */
ORMEL_FP_SENSOR_API int32_t UT_CloseSensorDevice(uintptr_t board);

/* Writes `count` bytes to the board's bulk OUT pipe as one transfer: 0 when the
 * board accepted them, 1 when the transfer failed (board gone, pipe stalled), -1
 * for an unknown handle or null bytes with a nonzero count. */
ORMEL_FP_SENSOR_API int32_t UT_BulkWrite(uintptr_t board, const uint8_t* bytes, uint32_t count);

/* Reads one transfer from the board's bulk IN pipe into `buffer` (at most `size`
 * bytes; the rest of a longer transfer is dropped). Waits up to
 * UT_BULK_READ_TIMEOUT_MS on the platform clock for an answer. 0 when an answer
 * was read; 1 when none came in time or the board failed (the buffer may then
 * hold what a failed transfer delivered); -1 for an unknown handle or a null
 * buffer with a nonzero size. The bytes of the buffer beyond the answer are left
 * as they were. */
ORMEL_FP_SENSOR_API int32_t UT_BulkRead(uintptr_t board, uint8_t* buffer, uint32_t size);
#define UT_BULK_READ_TIMEOUT_MS 1000

/* Port access of the board (a vendor control request each): the read returns the
 * level byte (0..255) of port `value`, the write sets port `a` to `b` and returns
 * 0. Negative on failure (-1 unknown handle, -2 board gone or request refused). */
ORMEL_FP_SENSOR_API int32_t UT_MP_PORT_Read(uintptr_t board, uint32_t value);
ORMEL_FP_SENSOR_API int32_t UT_MP_PORT_Write(uintptr_t board, uint8_t a, uint8_t b);

/* INT frequency: the set stores `value` on the board; the get writes the board's
 * measured INT frequency to *value. 0 done, negative on failure. */
ORMEL_FP_SENSOR_API int32_t UT_SetIntfrequency(uintptr_t board, uint32_t value);
ORMEL_FP_SENSOR_API int32_t UT_GetIntFrequency(uintptr_t board, uint32_t* value);

/* The WinUSB interface handle of an open board (for WinUsb_SetPowerPolicy), 0 for
 * an unknown handle. It belongs to the board handle and is released with it. */
ORMEL_FP_SENSOR_API uintptr_t UT_GetWinUSBHandle(uintptr_t board);

#ifdef __cplusplus
}
#endif

#endif /* ORMEL_FP_SENSOR_API_H */

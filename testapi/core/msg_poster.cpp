// The message channel, its ring, and the exports that hand the host's windows
// to the library: FP_SetLogger, FP_DeleteLogger, FP_SetWindowsHandle.
//
// The ring is a function-local static, so it is created on the first post and
// destroyed at unload after the file-level globals' later registrations. The
// write index is guarded by the mutex of whichever poster posts; after
// FP_SetLogger all posters share one mutex.
#include "testapi/core/msg_poster.h"

#include <array>

#include "brenvolta/fp_test_api.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"

namespace {

int g_ringIndex = 0;
bool g_ringCreated = false;

std::array<MsgSlot, kMsgRingSize>& Ring() {
    static std::array<MsgSlot, kMsgRingSize> ring;
    g_ringCreated = true;
    return ring;
}

}  // namespace

CMsgPoster::CMsgPoster(HWND w) : window(w), mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

BOOL CMsgPoster::Post(std::wstring_view text, COLORREF colour, std::uint32_t style) {
    bool locked = WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0;
    auto& ring = Ring();
    MsgSlot& slot = ring[static_cast<std::size_t>(g_ringIndex)];
    slot.text.assign(text);
    slot.style = style;
    slot.colour = colour;
    BOOL posted = PostMessageW(window, kMsgLogText, reinterpret_cast<WPARAM>(&slot), 0);
    g_ringIndex = (g_ringIndex + 1) % kMsgRingSize;
    if (locked) ReleaseMutex(mutex);
    return posted;
}

void CMsgPoster::PostClose() { PostMessageW(window, kMsgLogClose, 0, 0); }

const MsgSlot* MsgRingSlot(int index) {
    if (!g_ringCreated || index < 0 || index >= kMsgRingSize) return nullptr;
    return &Ring()[static_cast<std::size_t>(index)];
}

void CFpSensorTest::SetLogger(HWND w) {
    // A second call replaces the poster; the old one is freed (its mutex stays
    // open: a post on another thread may still hold it).
    CMsgPoster* old = g_Logger;
    g_Logger = new CMsgPoster(w);
    g_MsgPoster.window = g_Logger->window;
    g_MsgPoster.mutex = g_Logger->mutex;
    delete old;
}

void CFpSensorTest::DeleteLogger() {
    if (!g_Logger) return;
    delete g_Logger;
    g_Logger = nullptr;
}

void CFpSensorTest::SetWindowsHandle(HWND w) { g_TestWindow = w; }

FP_EXPORT void FP_SetLogger(HWND window) { g_FpSensorTest.SetLogger(window); }
FP_EXPORT void FP_DeleteLogger() { g_FpSensorTest.DeleteLogger(); }
FP_EXPORT void FP_SetWindowsHandle(HWND window) { g_FpSensorTest.SetWindowsHandle(window); }

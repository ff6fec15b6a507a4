// CMsgPoster: the message channel to the host's log window, its ring of 256
// posted lines, and the ids of the messages to the host's windows.
//
// Every line of every test goes through g_MsgPoster.Post: the text is copied
// into the next slot of the ring and the slot's address is posted with message
// 1527; the host reads the slot when it handles the message. Invariants: the
// ring is created on the first post and shared by every poster; the write index
// wraps from 255 to 0, so a slot stays valid for 256 further posts; posts are
// serialised by the poster's mutex; a post never fails visibly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "brenvolta/fp_test_api.h"
#include "platform/win_types.h"

// Window messages of the library to the host (their meaning: the public header).
inline constexpr UINT kMsgLogText = FP_MSG_LOG_TEXT;        // 1527, wParam = &MsgSlot
inline constexpr UINT kMsgLogClose = FP_MSG_LOG_CLOSE;      // 1528
inline constexpr UINT kMsgShowImage = FP_MSG_SHOW_IMAGE;    // 1534
inline constexpr UINT kMsgErrorCodes = FP_MSG_ERROR_CODES;  // 1541
inline constexpr UINT kMsgWaitStart = FP_MSG_WAIT_START;    // 1543
inline constexpr UINT kMsgWaitEnd = FP_MSG_WAIT_END;        // 1544

// Colours (RGB values) and the style value of every post.
inline constexpr COLORREF kColourInfo = FP_COLOUR_INFO;  // 0 black
inline constexpr COLORREF kColourFail = FP_COLOUR_FAIL;  // 250 red
inline constexpr COLORREF kColourPass = FP_COLOUR_PASS;  // 38400 green
inline constexpr std::uint32_t kPostStyle = 220;

inline constexpr int kMsgRingSize = 256;

// MsgSlot, the record of a ring slot, is public (brenvolta/fp_test_api.h).

class CMsgPoster {
  public:
    // Takes the window (may be null) and creates a new unnamed mutex, not owned.
    explicit CMsgPoster(HWND window = nullptr);
    // Does nothing: neither closes the mutex nor touches the window.
    ~CMsgPoster() {}

    // Posts one line (steps: lock, copy into the slot at the write index, post
    // 1527 with the slot's address, advance the index, unlock). Returns the
    // result of the post, which no caller uses.
    BOOL Post(std::wstring_view text, COLORREF colour, std::uint32_t style = kPostStyle);
    // Posts 1528 with both parameters 0.
    void PostClose();

    HWND window;
    HANDLE mutex;
};

// The slot at a ring index (0..255), for the host side of tests; null before
// the first post.
const MsgSlot* MsgRingSlot(int index);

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

#include "platform/win_types.h"

// Window messages of the library to the host.
inline constexpr UINT kMsgLogText = 1527;     // posted to the log window: wParam = &MsgSlot
inline constexpr UINT kMsgLogClose = 1528;    // posted: close request
inline constexpr UINT kMsgShowImage = 1534;   // sent to the test window: wParam = 8-bit image
inline constexpr UINT kMsgErrorCodes = 1541;  // sent: wParam = text of the joined codes
inline constexpr UINT kMsgWaitStart = 1543;   // sent: the test waits for the operator
inline constexpr UINT kMsgWaitEnd = 1544;     // sent: the wait is over (1 press, 2 release, 0 time-out)

// Colours (RGB values) and the style value of every post.
inline constexpr COLORREF kColourInfo = 0;       // black: information
inline constexpr COLORREF kColourFail = 250;     // red 250/0/0: failures and warnings
inline constexpr COLORREF kColourPass = 38400;   // green 0/150/0: passes
inline constexpr std::uint32_t kPostStyle = 220;

inline constexpr int kMsgRingSize = 256;

struct MsgSlot {
  std::wstring text;
  std::uint32_t style = 0;
  std::uint32_t colour = 0;
};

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

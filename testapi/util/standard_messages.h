// The standard window messages the utility unit's helpers send (the platform's
// own values), so that a host window sees text, selections and positions as
// messages. Header only.
#pragma once

#include "platform/win_types.h"

inline constexpr UINT kWmSetText = 0x000C;
inline constexpr UINT kWmGetText = 0x000D;
inline constexpr UINT kWmGetTextLength = 0x000E;
inline constexpr UINT kWmChar = 0x0102;
inline constexpr UINT kWmPaste = 0x0302;
inline constexpr UINT kEmSetSel = 0x00B1;
inline constexpr UINT kEmReplaceSel = 0x00C2;
inline constexpr UINT kEmLineIndex = 0x00BB;
inline constexpr UINT kEmGetLine = 0x00C4;
inline constexpr UINT kCbDeleteString = 0x0144;
inline constexpr UINT kCbGetCount = 0x0146;
inline constexpr UINT kCbGetCurSel = 0x0147;
inline constexpr UINT kCbGetLbText = 0x0148;
inline constexpr UINT kCbGetLbTextLen = 0x0149;
inline constexpr UINT kCbSetCurSel = 0x014E;
inline constexpr UINT kWmVScroll = 0x0115;
inline constexpr UINT kSbBottom = 7;
inline constexpr UINT kEmSetCharFormat = 0x0444;  // WM_USER + 68: lParam the colour here

// A progress bar that carries its own text, and the two progress callbacks
// that the removable-drive download hands to the USB library, which reports
// to the host's test window through them.
//
// Invariants: a bar's record (ProgressTextRecord, public header) lives in a
// table of its own (the window's "Pb_Text" property) until the bar is
// destroyed (ProgressBarDestroy); every change of a record is sent to the bar
// as FP_MSG_PROGRESS_TEXT, a position as FP_MSG_PROGRESS_POS (PBM_SETPOS).
#pragma once

#include <string>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/win_types.h"

inline constexpr UINT kPbmSetPos = FP_MSG_PROGRESS_POS;  // 0x0402, WM_USER + 2

// Sent by the progress-bar helpers after a record changed: wParam the bar,
// lParam the ProgressTextRecord (the host paints it).
inline constexpr UINT kMsgProgressText = FP_MSG_PROGRESS_TEXT;  // 0x0400 + 0x1F0

// ProgressTextRecord, the record a bar's text message carries, is public
// (brenvolta/fp_test_api.h).
void ProgressBarSetText(HWND bar, const ProgressTextRecord& record);
BOOL ProgressBarSetTextColor(HWND bar, COLORREF colour);
// The bar's record, or false when it has none.
bool ProgressBarText(HWND bar, ProgressTextRecord* record);
void ProgressBarDestroy(HWND bar);
void ProgressInitText(HWND bar, const std::wstring& text);
// The USB library's progress callbacks: the text with a blue bar and olive text,
// and the position.
void ProgressSetDownloadText(HWND bar, const wchar_t* text);
void ProgressSetPos(HWND bar, int position);
// The filled width of a bar of `width` pixels at `position` in [minimum, maximum],
// and the colours of a gradient cut into slices (colour A alone when A = B).
int ProgressFilledWidth(int width, int position, int minimum, int maximum);
std::vector<COLORREF> ProgressGradient(COLORREF a, COLORREF b);

// Counters of the platform's contacts with the outside: file opens, device
// opens, window messages, message boxes, library loads and debugger output.
//
// Tests read them to prove that something touched nothing (loading the test
// library opens no file and no device). Counting is atomic and never blocks.
#pragma once

#include "platform/win_types.h"

enum class PlatIoKind : int {
    FileOpen,
    DeviceOpen,
    MessagePost,
    MessageSend,
    MessageBox,
    LibraryLoad,
    DebugOutput,
    Count_
};

FP_PLATFORM_API void PlatCountIo(PlatIoKind kind);
FP_PLATFORM_API unsigned long long PlatIoCount(PlatIoKind kind);
FP_PLATFORM_API void PlatResetIoCounters();

// Atomic counters behind platform/io_counters.h.
#include "platform/io_counters.h"

#include <atomic>

namespace {
// Keeps one process-wide count per kind, indexed by the enum's value, so `Count_` sizes the array
// and is no valid argument; relaxed order suffices because counts guard no other data.
std::atomic<unsigned long long> g_counts[static_cast<int>(PlatIoKind::Count_)];
}

void PlatCountIo(PlatIoKind kind) {
    g_counts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

unsigned long long PlatIoCount(PlatIoKind kind) {
    return g_counts[static_cast<int>(kind)].load(std::memory_order_relaxed);
}

void PlatResetIoCounters() {
    for (auto& c : g_counts) c.store(0, std::memory_order_relaxed);
}

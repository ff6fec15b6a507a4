// Helpers shared by the image-core tests: a log capture that records every
// line the library hands to the host callback, and the allocation-failure walk
// that runs an operation with its 1st, 2nd, 3rd ... allocation refused until it
// no longer allocates that often, checking after each run that the operation
// failed cleanly and that no block leaked.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"

namespace xrtest {

inline std::vector<std::string>& CapturedLines() {
    static std::vector<std::string> lines;
    return lines;
}

inline int CaptureLine(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    CapturedLines().emplace_back(buf);
    return n;
}

// Routes log lines of every level to CapturedLines() while it lives and
// restores the load-time switches afterwards.
class LogCapture {
  public:
    LogCapture() {
        CapturedLines().clear();
        ormel_log_mode = 2;
        ormel_log_level = 1;
        g_pfnLogOutput = &CaptureLine;
    }
    ~LogCapture() {
        ormel_log_mode = 0;
        ormel_log_level = 3;
        g_pfnLogOutput = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Has(const std::string& text) const {
        for (const auto& l : CapturedLines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    size_t Count() const { return CapturedLines().size(); }
};

// Runs op() with allocation n refused for n = 1, 2, ... until a run does not
// reach its n-th allocation. For each refused run, failed(result) must hold
// and the live block count must be back where it started after cleanup(result).
// Returns the number of allocations the successful run made.
template <typename Op, typename Failed, typename Cleanup>
int WalkAllocFailures(Op op, Failed failed, Cleanup cleanup) {
    const int64_t before = XrSafeAllocLiveBlocks();
    for (uint32_t n = 1; n < 1000; ++n) {
        XrSafeAllocFailAt(n);
        auto result = op();
        const bool fired = XrSafeAllocFailureFired();
        XrSafeAllocFailAt(0);
        if (!fired) {
            cleanup(result);
            EXPECT_EQ(XrSafeAllocLiveBlocks(), before) << "leak after the successful run";
            return static_cast<int>(n - 1);
        }
        EXPECT_TRUE(failed(result)) << "allocation " << n << " refused but the call succeeded";
        cleanup(result);
        EXPECT_EQ(XrSafeAllocLiveBlocks(), before) << "leak with allocation " << n << " refused";
    }
    ADD_FAILURE() << "operation never completed";
    return -1;
}

}  // namespace xrtest

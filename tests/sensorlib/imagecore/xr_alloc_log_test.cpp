// Allocator, log routing and step timing of the sensor library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_work_buffer.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

void* RawOf(void* block) {
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
    return raw;
}

// Both allocations: the same block layout, zeros from XrSafeAlloc only.
TEST(XrSafeAlloc, BlocksAreAlignedZeroedAndKeepTheirRawPointer) {
    for (const bool cleared : {true, false})
        for (uint32_t size : {0u, 1u, 3u, 15u, 16u, 17u, 100u, 4096u, 65537u}) {
            const int64_t live = XrSafeAllocLiveBlocks();
            unsigned char* b =
                static_cast<unsigned char*>(cleared ? XrSafeAlloc(size) : XrSafeAllocUncleared(size));
            ASSERT_NE(b, nullptr) << size;
            EXPECT_EQ(XrSafeAllocLiveBlocks(), live + 1);
            EXPECT_TRUE(Aligned16(b)) << size;
            for (uint32_t i = 0; cleared && i < size; ++i) ASSERT_EQ(b[i], 0) << size;
            void* raw = RawOf(b);
            // The block lies after the whole pointer slot and within the slack.
            const uintptr_t off = reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(raw);
            EXPECT_GE(off, sizeof(void*));
            EXPECT_LT(off, sizeof(void*) + 16);
            if (Aligned16(raw)) {
                EXPECT_EQ(off, 16u);
            }
            std::memset(b, 0xAB, size);  // every requested byte is writable (ASan checks)
            XrSafeFree(b);
        }
}

TEST(XrSafeAlloc, RefusesSizesWhosePaddingOverflowsAndLogsTheSize) {
    for (void* (*alloc)(uint32_t) : {XrSafeAlloc, XrSafeAllocUncleared}) {
        xrtest::LogCapture log;
        EXPECT_EQ(alloc(UINT32_MAX), nullptr);
        EXPECT_EQ(alloc(UINT32_MAX - 10), nullptr);
        EXPECT_TRUE(log.Has("brenvolta-lib:XrSafeAlloc...udata == NULL, size = -1\n"));
    }
}

// Array requests: a size past 32 bits, or one whose product wraps 64 bits,
// is refused as the allocator refuses it, never wrapped to a small block.
TEST(XrAllocArray, SizesThatDoNotFitAreRefusedNotWrapped) {
    struct Case {
        int64_t count;
        uint32_t elemSize;
        bool given;
    };
    const Case cases[] = {
        {0, 4, true},                        // a valid empty block
        {1000, 4, true},                     //
        {-1, 4, false},                      // negative count
        {int64_t{1} << 30, 4, false},        // exactly 2^32 bytes
        {(int64_t{1} << 30) - 1, 4, false},  // 2^32 - 4: past what the allocator pads
        {int64_t{1} << 62, 8, false},        // wraps 64 bits to 0
        {(int64_t{1} << 62) + 1, 4, false},  // wraps 64 bits to 4
    };
    for (const bool cleared : {true, false})
        for (const Case& c : cases) {
            const int64_t live = XrSafeAllocLiveBlocks();
            void* b =
                cleared ? XrAllocArray(c.count, c.elemSize) : XrAllocArrayUncleared(c.count, c.elemSize);
            EXPECT_EQ(b != nullptr, c.given)
                << c.count << " x " << c.elemSize << (cleared ? "" : " uncleared");
            if (b != nullptr) {
                std::memset(b, 0xAB, static_cast<size_t>(c.count) * c.elemSize);  // all of it is there (ASan)
                XrSafeFree(b);
            }
            EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
        }
}

TEST(XrSafeAlloc, FreeAndReallocHandleNullAndClearTheOwner) {
    XrSafeFree(nullptr);
    void* p = XrSafeRealloc(nullptr, 8);
    ASSERT_NE(p, nullptr);
    static_cast<unsigned char*>(p)[0] = 7;
    const int64_t live = XrSafeAllocLiveBlocks();
    p = XrSafeRealloc(p, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[0], 0);  // fresh block, contents not carried over
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    XR_SAFE_FREE(p);
    EXPECT_EQ(p, nullptr);
}

TEST(XrSafeAlloc, FailureSwitchRefusesExactlyTheNthAllocation) {
    xrtest::LogCapture log;
    XrSafeAllocFailAt(3);
    void* a = XrSafeAlloc(4);
    void* b = XrSafeAlloc(4);
    EXPECT_FALSE(XrSafeAllocFailureFired());
    void* c = XrSafeAlloc(4);
    void* d = XrSafeAlloc(4);
    EXPECT_TRUE(XrSafeAllocFailureFired());
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);  // the switch disarms after firing
    EXPECT_TRUE(log.Has("XrSafeAlloc...udata == NULL, size = 4"));
    XrSafeFree(a);
    XrSafeFree(b);
    XrSafeFree(d);
    // The uncleared blocks count in the same switch.
    XrSafeAllocFailAt(2);
    a = XrSafeAllocUncleared(4);
    b = XrSafeAllocUncleared(4);
    EXPECT_TRUE(XrSafeAllocFailureFired());
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    XrSafeFree(a);
}

TEST(AlignPtr, RoundsUpToTheAlignment) {
    alignas(64) unsigned char buf[256];
    EXPECT_EQ(alignPtr(buf), buf);
    EXPECT_EQ(alignPtr(buf + 1), buf + 16);
    EXPECT_EQ(alignPtr(buf + 16), buf + 16);
    EXPECT_EQ(alignPtr64(buf + 1, 64), buf + 64);
    EXPECT_EQ(alignPtr64(buf + 64, 64), buf + 64);
    xrtest::LogCapture log;
    EXPECT_EQ(alignPtr(nullptr), nullptr);
    EXPECT_EQ(alignPtr64(nullptr, 64), nullptr);
    EXPECT_TRUE(log.Has("brenvolta-lib:alignPtr...ptr == NULL\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:alignPtr64...ptr == NULL\n"));
}

// Mode and level decide where a line goes; a filtered line is never formatted.
TEST(XrLog, ModesAndLevelsRouteLines) {
    struct Case {
        uint8_t mode;
        int32_t threshold;
        bool callback;
        int level;
        bool toCallback;
        bool toStdout;
    };
    const Case cases[] = {
        {0, 1, true, 5, false, false},                                  // mode 0: silent
        {1, 3, true, 1, false, true},                                   // mode 1: every level to stdout
        {2, 3, true, 2, false, false},                                  // below the threshold: dropped
        {2, 3, true, 3, true, false},                                   // at the threshold: passed on
        {2, 3, true, 5, true, false},  {2, 3, false, 5, false, false},  // no callback: nothing, no failure
        {7, 1, true, 5, false, false},                                  // unknown mode behaves as silent
    };
    for (const Case& c : cases) {
        xrtest::LogCapture log;
        ormel_log_mode = c.mode;
        ormel_log_level = c.threshold;
        if (!c.callback) g_pfnLogOutput = nullptr;
        testing::internal::CaptureStdout();
        XR_LOG(c.level, "brenvolta-lib:%s...value = %d\n", "Fn", 42);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.Has("brenvolta-lib:Fn...value = 42\n"), c.toCallback) << int(c.mode) << "/" << c.level;
        EXPECT_EQ(out == "brenvolta-lib:Fn...value = 42\n", c.toStdout) << int(c.mode) << "/" << c.level;
        if (!c.toStdout) {
            EXPECT_TRUE(out.empty());
        }
    }
}

int32_t g_fakeNow = 0;
int32_t FakeClock() { return g_fakeNow; }

TEST(XrLog, StepTimingNeedsSwitchAndClock) {
    xrtest::LogCapture log;
    // Switch on, no clock: no time read, no line.
    ormel_print_func_time = 1;
    int32_t t0 = XrTimeNow();
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", "Step");
    EXPECT_EQ(log.Count(), 0u);

    // Clock, switch off: nothing.
    g_pfnGetTimeMs = &FakeClock;
    ormel_print_func_time = 0;
    g_fakeNow = 100;
    EXPECT_EQ(XrTimeNow(), 0);
    XR_LOG_STEP_TIME(0, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", "Step");
    EXPECT_EQ(log.Count(), 0u);

    // Both: the difference in signed 32-bit arithmetic, also across a wrap.
    ormel_print_func_time = 1;
    g_fakeNow = INT32_MAX - 4;
    t0 = XrTimeNow();
    g_fakeNow = INT32_MIN + 5;
    XR_LOG_STEP_TIME(t0, XrTimeNow(), "brenvolta-lib:%s...total cost time = %d ms\n", "Step");
    EXPECT_TRUE(log.Has("brenvolta-lib:Step...total cost time = 10 ms\n"));

    g_pfnGetTimeMs = nullptr;
    ormel_print_func_time = 0;
}

}  // namespace

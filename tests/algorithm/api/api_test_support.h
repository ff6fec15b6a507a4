// Shared fixture of the algorithm-interface tests: the host's five memory
// areas (aligned, owned by the fixture), the initialisation record the test
// library's image-quality check passes (307200-byte arena, 12
// sub-templates, 10 samples, alignment 4096, stores of 204800 and 2048000
// bytes), a log callback that records every line, and an allocation hook that
// refuses the n-th request so that error paths can be walked.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"

namespace algotest {

struct line_t {
    int32_t level;
    std::string file;
    std::string text;
};

inline std::vector<line_t>& lines() {
    static std::vector<line_t> captured;
    return captured;
}

inline void capture(const char*, int32_t level, const char* file, int32_t, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines().push_back({level, file, text});
}

inline bool logged(const std::string& text) {
    for (const line_t& l : lines())
        if (l.text == text) return true;
    return false;
}

inline int count_logged(const std::string& part) {
    int n = 0;
    for (const line_t& l : lines())
        if (l.text.find(part) != std::string::npos) ++n;
    return n;
}

// Refuses request number `fail_at` (1-based, counted over malloc and calloc)
// and passes every other request to the arena.
struct alloc_failer {
    static inline int fail_at = 0;
    static inline int calls = 0;
    static inline bool fired = false;
    static void* malloc_hook(uint32_t size) {
        if (++calls == fail_at) {
            fired = true;
            return nullptr;
        }
        return mem_malloc(size);
    }
    static void* calloc_hook(uint32_t count, uint32_t size) {
        if (++calls == fail_at) {
            fired = true;
            return nullptr;
        }
        return mem_calloc(count, size);
    }
    static void install(int n) {
        fail_at = n;
        calls = 0;
        fired = false;
        set_algo_malloc(malloc_hook);
        set_algo_calloc(calloc_hook);
    }
    static void remove() {
        set_algo_malloc(mem_malloc);
        set_algo_calloc(mem_calloc);
    }
};

class AlgoTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kArena = 307200;
    static constexpr size_t kFingerStore = 204800;
    static constexpr size_t kTemplateStore = 2048000;

    void SetUp() override {
        lines().clear();
        raw_.assign(128 * 80, 0);
        isp_.assign(128 * 80 / 8, 0);
        arena_.assign(kArena / 8, 0);
        fingers_.assign(kFingerStore / 8, 0);
        templates_.assign(kTemplateStore / 8, 0);
        ASSERT_EQ(ormel_algo_set_buffers(raw_.data(), isp_.data(), arena_.data()), 0);
    }
    void TearDown() override {
        alloc_failer::remove();
        log_set_level(6);
        algo_log = nullptr;
    }

    // The record of the test library's image-quality check, for a sensor of
    // height x width, logging into the capture at every level.
    ormel_algo_init_param_t record(uint32_t height = 128, uint32_t width = 80) {
        ormel_algo_init_param_t p{};
        p.height = height;
        p.width = width;
        p.arena_size = kArena;
        p.max_subtemplates = 12;
        p.enroll_samples = 10;
        p.similar_check = 1;
        p.duplicate_check = 1;
        p.quality_gate = 0;
        p.update_enabled = 1;
        p.log_level = 0;
        p.finger_store = fingers_.data();
        p.template_store = templates_.data();
        p.store_align = 4096;
        p.reserved_option = 5;
        p.adaptive_pairs = 0;
        p.log_callback = capture;
        return p;
    }

    uint8_t* finger_bytes() { return reinterpret_cast<uint8_t*>(fingers_.data()); }
    uint8_t* template_bytes() { return reinterpret_cast<uint8_t*>(templates_.data()); }
    uint8_t* arena_bytes() { return reinterpret_cast<uint8_t*>(arena_.data()); }
    uint16_t* raw() { return raw_.data(); }

  private:
    std::vector<uint16_t> raw_;
    std::vector<uint64_t> isp_, arena_, fingers_, templates_;
};

}  // namespace algotest

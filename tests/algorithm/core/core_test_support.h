// Shared fixture of the tensor-core tests: an arena over a local buffer with
// the hooks installed, and a log callback that records every line it is given
// (level, file, line and the formatted text) so that tests can check messages.
// Each test starts with a fresh arena, the level at 0 (everything passes) and
// an empty log; teardown silences the library again.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"

struct captured_line_t {
    int32_t level;
    std::string file;
    int32_t line;
    std::string text;
};

inline std::vector<captured_line_t>& captured_log() {
    static std::vector<captured_line_t> lines;
    return lines;
}

inline void capture_log_line(const char* tag, int32_t level, const char* file, int32_t line,
                             const char* format, ...) {
    (void)tag;
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    captured_log().push_back({level, file, line, text});
}

class CoreTest : public ::testing::Test {
  protected:
    static constexpr uint32_t default_arena = 1u << 20;

    void SetUp() override {
        captured_log().clear();
        log_set_callback(capture_log_line);
        log_set_level(0);
        reset_arena(default_arena);
    }
    void TearDown() override {
        log_set_level(6);
        algo_log = nullptr;
    }
    // Restarts the arena over the first size bytes of the fixture's buffer.
    void reset_arena(uint32_t size) {
        buffer_.assign(size / 8 + 1, 0);
        mem_init(buffer_.data(), size);
    }
    uint8_t* arena() { return reinterpret_cast<uint8_t*>(buffer_.data()); }
    // Texts of the captured lines, in order.
    std::vector<std::string> log_texts() const {
        std::vector<std::string> out;
        for (const auto& l : captured_log()) out.push_back(l.text);
        return out;
    }

  private:
    std::vector<uint64_t> buffer_;
};

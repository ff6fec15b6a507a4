// The host side of the algorithm-library benchmarks: the buffers a host hands
// to ormel_algo_set_buffers and ormel_algo_init, kept for the benchmark's
// lifetime, the initialisation parameters over them, and one real
// initialisation at a sensor size.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithm/api/ormel_algo.h"

namespace algobench {

struct host_t {
    std::vector<uint64_t> raw, isp, arena, fingers, templates;
};

// Sizes the host's buffers for rows x cols, hands them to the library and
// returns the initialisation parameters over them (12 sub-templates, 10
// enrolment samples); a benchmark may change them before ormel_algo_init.
inline ormel_algo_init_param_t host_params(host_t& h, uint32_t rows, uint32_t cols) {
    h.raw.assign(rows * cols / 4 + 1, 0);
    h.isp.assign(rows * cols / 8 + 1, 0);
    h.arena.assign(307200 / 8, 0);
    h.fingers.assign(204800 / 8, 0);
    h.templates.assign(2048000 / 8, 0);
    ormel_algo_set_buffers(h.raw.data(), h.isp.data(), h.arena.data());
    ormel_algo_init_param_t p{};
    p.height = rows;
    p.width = cols;
    p.arena_size = 307200;
    p.max_subtemplates = 12;
    p.enroll_samples = 10;
    p.log_level = 6;
    p.finger_store = h.fingers.data();
    p.template_store = h.templates.data();
    p.store_align = 4096;
    return p;
}

inline void init_library(host_t& h, uint32_t rows, uint32_t cols) {
    ormel_algo_init(host_params(h, rows, cols));
}

}  // namespace algobench

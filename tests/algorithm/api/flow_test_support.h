// Shared fixture of the flow tests (template building, enrolment,
// identification, template update, debug row): the library initialised with
// the test library's record over an arena filled with a chosen byte, an isp
// buffer the tests write images into, the host's copies after every stored
// sample (sample data -> template slot, finger record -> finger slot), and
// seeded synthetic impressions with a small pose change, so that impressions
// of one finger overlap the way repeated touches on a small sensor do.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/subtpl_record.h"
#include "algorithm/core/memory.h"
#include "hardware/sim/fingers/fingers.h"
#include "tests/algorithm/api/api_test_support.h"

namespace flowtest {

using algotest::alloc_failer;

class FlowTest : public algotest::AlgoTest {
  protected:
    void SetUp() override {
        AlgoTest::SetUp();
        isp_.assign(128 * 80 / 4 + 8, 0);
    }

    // Initialises for rows x cols with the arena first filled with `fill`;
    // `edit` may change the record before init.
    template <typename Edit>
    int32_t init_with(uint32_t rows, uint32_t cols, uint8_t fill, Edit edit) {
        std::memset(arena_bytes(), fill, kArena);
        ormel_algo_init_param_t p = record(rows, cols);
        edit(p);
        if (ormel_algo_set_buffers(raw(), isp_.data(), arena_bytes()) != 0) return -100;
        return ormel_algo_init(p);
    }
    int32_t init(uint32_t rows = 128, uint32_t cols = 80, uint8_t fill = 0) {
        return init_with(rows, cols, fill, [](ormel_algo_init_param_t&) {});
    }

    uint8_t* isp() { return reinterpret_cast<uint8_t*>(isp_.data()); }
    void put(const std::vector<uint8_t>& pixels) { std::memcpy(isp(), pixels.data(), pixels.size()); }
    void put(const fingers::GreyImage& g) { put(g.pixels); }

    // An impression of a finger: small rotation and shift, seeded noise.
    fingers::GreyImage finger_image(int finger, int impression) const {
        fingers::ImpressionDesc d;
        d.rows = int(algo_param.height);
        d.cols = int(algo_param.width);
        d.maxRotationDeg = 6;
        d.maxShift = 8;
        d.distortion = 0.3;
        d.noise = 2.0;
        return fingers::Impression(finger, impression, d);
    }

    // What the host does after a stored sample: the sample data into the
    // template slot of (finger, index), the finger record into finger slot f.
    void host_copy() {
        template_output_t out{};
        ASSERT_EQ(ormel_algo_get_template_output(&out), 0);
        ASSERT_LT(out.finger_id, FINGER_SLOTS);
        std::memcpy(template_bytes() + template_slot_offset(out.finger_id, out.subtpl_index), out.data,
                    binary_size_padded() + feature_size);
        std::memcpy(finger_bytes() + size_t{out.finger_id} * finger_slot_size, out.finger, FINGER_SIZE);
    }

    // Enrols one image, named "e<finger>_<index>.bmp" for the debug row.
    int32_t enroll(uint8_t f, uint8_t i, const fingers::GreyImage& g) {
        put(g);
        char name[32];
        std::snprintf(name, sizeof name, "e%d_%d.bmp", f, i);
        ormel_algo_set_debug_names(name, "tpl");
        uint8_t out = 9;
        const int32_t r = ormel_algo_enroll(f, i, &out);
        if (r == 0) {
            EXPECT_EQ(out, 0);
            host_copy();
        }
        return r;
    }

    // Enrols finger f from impressions first, first + 1, ... until the finger
    // is complete, repeating an index with the next impression after a
    // rejection; returns the rejections by result (index 0 .. 7 = -0 .. -7).
    std::vector<int> enroll_finger(uint8_t f, int image_finger, int first = 0, int limit = 40) {
        std::vector<int> rejected(8, 0);
        int imp = first;
        for (uint8_t i = 0; i < algo_param.enroll_samples && imp < first + limit; ++imp) {
            const int32_t r = enroll(f, i, finger_image(image_finger, imp));
            if (r == 0)
                ++i;
            else if (r < 0 && r >= -7)
                ++rejected[-r];
        }
        return rejected;
    }

    int32_t identify(const fingers::GreyImage& g, uint8_t* fid = nullptr, uint8_t* flag = nullptr) {
        put(g);
        uint8_t f = 77, u = 77;
        const int32_t r = ormel_algo_identify(&f, &u);
        if (fid != nullptr) *fid = f;
        if (flag != nullptr) *flag = u;
        return r;
    }

    finger_t* slot(uint8_t f) {
        return reinterpret_cast<finger_t*>(finger_bytes() + size_t{f} * finger_slot_size);
    }

    // The row as texts (the texts and the array are freed here).
    std::vector<std::string> row() {
        int32_t n = -1;
        char** r = ormel_algo_get_csv_row(&n);
        std::vector<std::string> v;
        if (r == nullptr) return v;
        for (int32_t i = 0; i < n; ++i) {
            v.emplace_back(r[i]);
            std::free(r[i]);
        }
        std::free(r);
        return v;
    }

  private:
    std::vector<uint64_t> isp_;
};

}  // namespace flowtest

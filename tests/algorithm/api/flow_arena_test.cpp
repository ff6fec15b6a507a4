// The flows over arenas of different contents and under refused requests:
// enrolment, identification, update and the debug row give identical results,
// records and rows over an arena zero-filled and one filled with 0xA5 (no
// flow reads memory it did not write); every refused request of an
// enrolment, identification or update gives the documented result, leaves
// g_algo_op 0 and the arena as it was. Accuracy on the synthetic set is
// printed for looking (fixed seeds, both profiles), never claimed.
#include <cstring>
#include <string>

#include "tests/algorithm/api/flow_test_support.h"

namespace {

using flowtest::alloc_failer;
using flowtest::FlowTest;

struct outcome_t {
    std::vector<int32_t> results;
    std::vector<uint8_t> fingers, templates;
    std::vector<std::string> row;
};

class FlowArenaTest : public FlowTest {
  protected:
    outcome_t run_flow(uint32_t rows, uint32_t cols, uint8_t fill) {
        outcome_t o;
        std::memset(finger_bytes(), 0, kFingerStore);
        std::memset(template_bytes(), 0, kTemplateStore);
        EXPECT_EQ(init(rows, cols, fill), 0);
        similar_check_armed = 0;  // process-wide: both runs start alike
        for (int r : enroll_finger(3, 3)) o.results.push_back(r);
        for (int r : enroll_finger(6, 12)) o.results.push_back(r);
        for (int imp : {50, 51, 52}) {
            uint8_t fid = 0, flag = 0;
            o.results.push_back(identify(finger_image(3, imp), &fid, &flag));
            o.results.push_back(fid);
            uint8_t uf = 0;
            const int32_t u = ormel_algo_update_template(&uf);
            o.results.push_back(u);
            if (u == 0) host_copy();
        }
        o.row = row();
        o.fingers.assign(finger_bytes(), finger_bytes() + 10 * finger_slot_size);
        o.templates.assign(template_bytes(), template_bytes() + 10 * 12 * template_slot_size);
        return o;
    }
};

TEST_F(FlowArenaTest, ZeroAndPatternArenasAgree) {
    for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        const outcome_t a = run_flow(rows, cols, 0x00);
        const outcome_t b = run_flow(rows, cols, 0xA5);
        EXPECT_EQ(a.results, b.results) << rows;
        EXPECT_EQ(a.row, b.row) << rows;
        EXPECT_TRUE(a.fingers == b.fingers) << rows;
        EXPECT_TRUE(a.templates == b.templates) << rows;
    }
}

// Walks request n = 1, 2, ... of one call until a call runs without a
// refusal. `prepare` runs before each attempt without the hook.
template <typename Prepare, typename Call, typename Check>
int walk(Prepare prepare, Call call, Check check) {
    int refused = 0;
    for (int n = 1; n < 2000; ++n) {
        prepare();
        const uint32_t count = gm.count, used = gm.used;
        alloc_failer::install(n);
        const int32_t r = call();
        alloc_failer::remove();
        EXPECT_EQ(g_algo_op, ALGO_OP_NONE) << n;
        EXPECT_EQ(gm.count, count) << n;
        EXPECT_EQ(gm.used, used) << n;
        if (!alloc_failer::fired) return refused;
        ++refused;
        check(n, r);
    }
    ADD_FAILURE() << "walk did not end";
    return refused;
}

TEST_F(FlowArenaTest, RefusedRequestsThroughEnrolIdentifyUpdate) {
    ASSERT_EQ(init(), 0);
    enroll_finger(3, 3);
    // Enrolment at index 0 of a new finger: refused build steps give -1; the
    // keypoint step absorbs some refusals (see the template building tests)
    // and a refused match during the duplicate walk reads as no duplicate, so
    // those calls store the sample (0). Nothing else is possible.
    const fingers::GreyImage e0 = finger_image(12, 0);
    int failed = 0;
    walk([&] { ormel_algo_enroll_cancel(); },
         [&] {
             put(e0);
             uint8_t out = 0;
             return ormel_algo_enroll(6, 0, &out);
         },
         [&](int n, int32_t r) {
             EXPECT_TRUE(r == -1 || r == 0) << n << ": " << r;
             failed += r == -1;
         });
    EXPECT_GT(failed, 5);
    // Identification: -1 for refused build steps; a refused match or
    // similarity reads as no match (-2). Never a different finger.
    const fingers::GreyImage probe = finger_image(3, 51);
    failed = 0;
    walk([] {},
         [&] {
             uint8_t fid = 0, flag = 0;
             put(probe);
             const int32_t r = ormel_algo_identify(&fid, &flag);
             if (r == 0) {
                 EXPECT_EQ(fid, 3);
             }
             return r;
         },
         [&](int n, int32_t r) {
             EXPECT_TRUE(r == -1 || r == -2 || r == 0) << n << ": " << r;
             failed += r == -1;
         });
    EXPECT_GT(failed, 5);
    // Update after a fresh identification each time: -1 for the relation's
    // matrix; refused matches relate nothing (-2).
    const finger_t saved = *slot(3);
    failed = 0;
    walk(
        [&] {
            *slot(3) = saved;
            uint8_t fid = 0, flag = 0;
            ASSERT_EQ(identify(probe, &fid, &flag), 0);
        },
        [] {
            uint8_t f = 0;
            return ormel_algo_update_template(&f);
        },
        [&](int n, int32_t r) {
            EXPECT_TRUE(r == -1 || r == -2 || r == 0) << n << ": " << r;
            failed += r == -1;
            // The sample is cleared on every path.
            EXPECT_EQ(g_template_update_info->update_verify_template.pp_features, 0u) << n;
        });
    EXPECT_GE(failed, 1);
}

// Accuracy on the synthetic set, printed: 10 fingers enrolled (full store of
// fingers 0..9 from synthetic fingers 30..39), genuine probes of each and
// impostor probes of fingers 60..69.
TEST_F(FlowArenaTest, PrintAccuracyOnTheSyntheticSet) {
    for (auto [rows, cols] : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        ASSERT_EQ(init(rows, cols), 0);
        std::vector<int> rejections(8, 0);
        int complete = 0;
        for (uint8_t f = 0; f < 10; ++f) {
            const std::vector<int> r = enroll_finger(f, 30 + f);
            for (int k = 0; k < 8; ++k) rejections[k] += r[k];
            complete += finger_has_magic(slot(f));
        }
        int hits = 0, wrong = 0, misses = 0, impostors = 0;
        std::vector<int> pairs;
        for (uint8_t f = 0; f < 10; ++f)
            for (int imp = 60; imp < 63; ++imp) {
                uint8_t fid = 0, flag = 0;
                const int32_t r = identify(finger_image(30 + f, imp), &fid, &flag);
                if (r == 0 && fid == f)
                    ++hits;
                else if (r == 0)
                    ++wrong;
                else
                    ++misses;
                if (r == 0) pairs.push_back(g_verify_info->match_num);
            }
        for (int o = 60; o < 70; ++o) {
            uint8_t fid = 0, flag = 0;
            if (identify(finger_image(o, 0), &fid, &flag) == 0) ++impostors;
        }
        std::string p;
        for (int n : pairs) {
            p += ' ';
            p.append(std::to_string(n));
        }
        std::printf(
            "%ux%u: %d of 10 fingers enrolled; rejections: gate %d, too similar %d, duplicate %d, refused "
            "%d\n"
            "  genuine: %d hits, %d wrong finger, %d misses of 30; impostors accepted %d of 10\n"
            "  pairs of the hits:%s\n",
            rows, cols, complete, rejections[3] + rejections[4], rejections[6], rejections[7], rejections[2],
            hits, wrong, misses, impostors, p.c_str());
        EXPECT_EQ(complete, 10);
    }
}

}  // namespace

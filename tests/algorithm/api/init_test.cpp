// Buffers and initialisation: every result of ormel_algo_init for its cause,
// the store strides, what a failed init leaves usable (the quality measure
// after -3 and -4), refused buffers, the records init creates, and the small
// operations beside it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/api/algo_records.h"
#include "tests/algorithm/api/api_test_support.h"

namespace {

using algotest::AlgoTest;
using algotest::logged;

// The error line init logs on leaving with a non-zero result, whatever the cause; the tests pair
// it with the line that names the failed test.
const char* const kInitError = "-E-: [ORMEL_ALGO_INIT_EXIT -> ret != 0] ERROR!!";

class InitTest : public AlgoTest {};

// One row of the result table. Each row changes a fresh record in one respect, so its result can
// have no other cause.
struct init_case_t {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(ormel_algo_init_param_t&);
    int32_t result;
    const char* message;  // the failed test logged, or null
};

TEST_F(InitTest, EachResultHasItsCause) {
    // The rows sit on both sides of each limit: 16 sub-templates pass and 17 give -4, alignment
    // 32768 passes and 65536 gives -1. Successful and failing rows are mixed, so state left by an
    // earlier row would show in a later one.
    const init_case_t cases[] = {
        {"16 sub-templates", [](ormel_algo_init_param_t& p) { p.max_subtemplates = 16; }, 0, nullptr},
        {"17 sub-templates", [](ormel_algo_init_param_t& p) { p.max_subtemplates = 17; }, -4, nullptr},
        {"255 sub-templates", [](ormel_algo_init_param_t& p) { p.max_subtemplates = 255; }, -4, nullptr},
        {"80 x 64", [](ormel_algo_init_param_t& p) { p.height = 80, p.width = 64; }, 0, nullptr},
        {"80 x 128 (rows and columns swapped)",
         [](ormel_algo_init_param_t& p) { p.height = 80, p.width = 128; }, -3, nullptr},
        {"64 x 80", [](ormel_algo_init_param_t& p) { p.height = 64, p.width = 80; }, -3, nullptr},
        {"arena too small", [](ormel_algo_init_param_t& p) { p.arena_size = 2048; }, -1,
         "-E-: memory alloc fail [cluster_buf == NULL]!!"},
        {"no finger store", [](ormel_algo_init_param_t& p) { p.finger_store = nullptr; }, -1,
         "-E-: memory alloc fail [g_enroll_fingers[i] == NULL]!!"},
        {"no template store", [](ormel_algo_init_param_t& p) { p.template_store = nullptr; }, -1,
         "-E-: memory alloc fail [template_store == NULL]!!"},
        {"misaligned finger store",
         [](ormel_algo_init_param_t& p) { p.finger_store = static_cast<uint8_t*>(p.finger_store) + 2; }, -1,
         "-E-: memory alloc fail [((uintptr_t)store & 0x3) > 0]!!"},
        {"alignment 0", [](ormel_algo_init_param_t& p) { p.store_align = 0; }, -1,
         "-E-: memory alloc fail [store_align is not a power of two]!!"},
        {"alignment 24", [](ormel_algo_init_param_t& p) { p.store_align = 24; }, -1,
         "-E-: memory alloc fail [store_align is not a power of two]!!"},
        {"alignment 32768", [](ormel_algo_init_param_t& p) { p.store_align = 32768; }, 0, nullptr},
        {"alignment 65536: the finger stride wraps 16 bits",
         [](ormel_algo_init_param_t& p) { p.store_align = 65536; }, -1,
         "-E-: memory alloc fail [finger_slot_size > 0xFFFF]!!"},
        {"alignment 2^31", [](ormel_algo_init_param_t& p) { p.store_align = 0x80000000u; }, -1,
         "-E-: memory alloc fail [finger_slot_size > 0xFFFF]!!"},
    };
    for (const init_case_t& c : cases) {
        // Without this, a message logged for an earlier row could satisfy the checks of this one.
        algotest::lines().clear();
        ormel_algo_init_param_t p = record();
        c.change(p);
        EXPECT_EQ(ormel_algo_init(p), c.result) << c.what;
        // The flag has to fall again as well as rise: the second row fails directly after the
        // first has set it.
        EXPECT_EQ(g_algo_ready, c.result == 0) << c.what;
        EXPECT_EQ(logged(kInitError), c.result != 0) << c.what;
        // The -3 and -4 rows carry no message, so for them only the result, the ready flag and the
        // exit line are checked.
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << c.what;
        }
    }
}

// Both strides are the record's size rounded up to the alignment. With 64, a finger of 2376 bytes
// takes 38 * 64 = 2432 and a slot of 3880 bytes takes 61 * 64 = 3904. Alignments 1 and 4 change
// nothing, since both sizes are already multiples of 4. The finger's size is the same for both
// profiles; only the slot's depends on the sensor.
TEST_F(InitTest, StoreStridesFollowProfileAndAlignment) {
    struct {
        uint32_t height, width, align, finger, slot;
    } const cases[] = {
        {128, 80, 4096, 4096, 4096},  // 1280 + 2600 = 3880 bytes of slot
        {128, 80, 4, 2376, 3880},    {128, 80, 1, 2376, 3880},
        {128, 80, 64, 2432, 3904},   {80, 64, 4, 2376, 2240},  // 640 + 1600
        {80, 64, 2048, 4096, 4096},  {80, 64, 32768, 32768, 32768},
    };
    for (const auto& c : cases) {
        ormel_algo_init_param_t p = record(c.height, c.width);
        p.store_align = c.align;
        ASSERT_EQ(ormel_algo_init(p), 0) << c.height << "x" << c.width << " align " << c.align;
        uint32_t finger = 0, slot = 0;
        ormel_algo_get_store_sizes(&finger, &slot);
        EXPECT_EQ(finger, c.finger) << c.align;
        EXPECT_EQ(slot, c.slot) << c.align;
    }
    // The log is not cleared inside the loop, so these lines may come from any of its inits. 1600
    // and 640 belong to the 80 x 64 rows, since 128 x 80 has 2600 and 1280.
    EXPECT_TRUE(logged("-D-: feature_size: 1600"));
    EXPECT_TRUE(logged("-D-: binary_size: 640"));
    EXPECT_TRUE(logged("-D-: finger_size: 2376"));
}

// The sensor types without a profile: init returns -3, yet the image-quality
// check rates the image at the size it gave.
TEST_F(InitTest, QualityStillRatesAfterNoProfile) {
    ASSERT_EQ(ormel_algo_init(record(196, 40)), -3);
    // The size is stored before the profile is looked up, so it survives the -3. The quality call
    // takes no size of its own and depends on this.
    EXPECT_EQ(algo_param.height, 196u);
    EXPECT_EQ(algo_param.width, 40u);
    EXPECT_EQ(algo_param.min_pairs_base, 0u);  // profile fields keep their defaults
    std::vector<uint8_t> image(196 * 40, 32);
    // Neither expected result is 0xEE, so both outputs must really have been written, including
    // the area of 0.
    uint8_t quality = 0xEE, area = 0xEE;
    EXPECT_EQ(ormel_algo_get_quality(image.data(), &quality, &area), 0);
    EXPECT_EQ(quality, 50);
    EXPECT_EQ(area, 0);
}

// Unlike -3, the result -4 comes before any of these values is taken over. The record asks for 80
// x 64 and gate 0, both different from the defaults, so a partial copy would show.
TEST_F(InitTest, TooManySubtemplatesKeepsDefaultsAndHooks) {
    ormel_algo_init_param_t p = record(80, 64);
    p.max_subtemplates = 17;
    p.quality_gate = 0;
    ASSERT_EQ(ormel_algo_init(p), -4);
    EXPECT_EQ(algo_param.height, 128u);
    EXPECT_EQ(algo_param.width, 80u);
    EXPECT_EQ(algo_param.quality_gate, 1);
    EXPECT_EQ(algo_param.max_subtemplates, 16);
    EXPECT_EQ(g_curr_enroll_finger, nullptr);
    // The image is built for 128 x 80, the size algo_param still holds, and not for the 80 x 64
    // that was asked for.
    std::vector<uint8_t> image(128 * 80, 128);
    uint8_t quality = 0, area = 0;
    EXPECT_EQ(ormel_algo_get_quality(image.data(), &quality, &area), 0);
    EXPECT_EQ(quality, 100);
}

// Growing the arena eight bytes at a time meets each record's allocation in
// the order of creation, each failure logged by name, until init succeeds.
TEST_F(InitTest, ArenaTooSmallFailsAtEachRecordInTurn) {
    // The order is part of what is tested: a record added, dropped or moved in init changes this
    // list. The 2048-byte row of the result table stops at the second name, so the first record
    // fits in that size and cluster_buf no longer does.
    const std::vector<std::string> expected = {
        "g_template_update_info == NULL", "cluster_buf == NULL",      "g_curr_enroll_finger == NULL",
        "g_template_output_data == NULL", "g_match_priority == NULL", "g_duplicate_info == NULL"};
    std::vector<std::string> seen;
    int32_t ret = -1;
    // The bound only keeps the loop finite. If 16384 bytes were not enough, ret would still be -1
    // afterwards and the check below would fail.
    for (uint32_t size = 0; size <= 16384 && ret != 0; size += 8) {
        algotest::lines().clear();
        ormel_algo_init_param_t p = record();
        p.arena_size = size;
        ret = ormel_algo_init(p);
        if (ret == 0) break;
        ASSERT_EQ(ret, -1) << size;
        ASSERT_FALSE(g_algo_ready);
        for (const auto& l : algotest::lines()) {
            const std::string prefix = "-E-: memory alloc fail [";
            if (l.text.rfind(prefix, 0) != 0) continue;
            // Cuts the prefix and the closing three characters "]!!", which leaves the bare test,
            // such as "cluster_buf == NULL".
            const std::string test = l.text.substr(prefix.size(), l.text.size() - prefix.size() - 3);
            // Many sizes in a row fail at the same record, so repeats are folded. Only the last
            // name is compared: falling back to an earlier record would add a further entry and
            // break the match.
            if (seen.empty() || seen.back() != test) seen.push_back(test);
        }
    }
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(seen, expected);
}

TEST_F(InitTest, RecordsOfASuccessfulInit) {
    log_set_callback(algotest::capture);
    // The entry and exit lines counted at the end are verbose ones, so the level is lowered before
    // init runs.
    log_set_level(0);
    // The names are dirtied first, so the zeros found afterwards must come from init.
    std::memset(cur_image_name, 'x', 10);
    std::memset(subtpl_names[7], 'y', 10);
    ASSERT_EQ(ormel_algo_init(record()), 0);
    EXPECT_EQ(cur_image_name[0], 0);
    EXPECT_EQ(subtpl_names[7][0], 0);
    ASSERT_NE(g_verify_info, nullptr);
    ASSERT_NE(cluster_buf, nullptr);
    // cluster_buf starts with the binary image, one bit per pixel: 128 * 80 / 8 = 1280 bytes. The
    // features follow directly.
    EXPECT_EQ(cluster_feats, cluster_buf + 1280);
    ASSERT_NE(g_template_output_data, nullptr);
    EXPECT_EQ(g_template_output_data->data, cluster_buf);
    EXPECT_EQ(std::memcmp(g_match_priority->magic, "OGLA", 4), 0);
    EXPECT_EQ(g_match_priority->hist_pos, 0);
    // The fingers lie in the host's store one stride apart, here 2376 rounded up to 4096, so
    // finger 3 starts at byte 12288.
    for (uint32_t i = 0; i < FINGER_SLOTS; ++i)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(g_enroll_fingers[i]), finger_bytes() + i * 4096) << i;
    EXPECT_EQ(last_update.subtpl, nullptr);
    EXPECT_EQ(last_update.finger_id, 255);
    // An entry freed during an update can keep its hit count, so the zero here has to be set by
    // init itself.
    for (const auto& finger_slots : update_slots)
        for (const update_slot_t& s : finger_slots) {
            EXPECT_EQ(s.subtpl, nullptr);
            EXPECT_EQ(s.subtpl_index, 255);
            EXPECT_EQ(s.hits, 0);
        }
    // Every record lies in the host's arena.
    const uint8_t* arena = arena_bytes();
    for (const void* r :
         {static_cast<const void*>(g_template_update_info), static_cast<const void*>(cluster_buf),
          static_cast<const void*>(g_curr_enroll_finger), static_cast<const void*>(g_match_priority),
          static_cast<const void*>(g_duplicate_info)}) {
        EXPECT_GE(static_cast<const uint8_t*>(r), arena);
        EXPECT_LT(static_cast<const uint8_t*>(r), arena + kArena);
    }
    template_output_t out{};
    EXPECT_EQ(ormel_algo_get_template_output(&out), 0);
    EXPECT_EQ(out.data, cluster_buf);
    EXPECT_EQ(algotest::count_logged("-V-: <- ormel_init_memory_addr ["), 1);
    EXPECT_EQ(algotest::count_logged("-V-: -> ormel_algo_init ["), 1);
    EXPECT_EQ(algotest::count_logged("-V-: <- ormel_algo_init ["), 1);
}

// The stores hold what the host has enrolled, so init may place pointers into them but must not
// write there.
TEST_F(InitTest, SecondInitLeavesHostStoresAlone) {
    ASSERT_EQ(ormel_algo_init(record()), 0);
    // The patterns run through all 256 byte values, so clearing or filling a region would be
    // noticed.
    for (size_t i = 0; i < kFingerStore; ++i) finger_bytes()[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < kTemplateStore; ++i) template_bytes()[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> fingers(finger_bytes(), finger_bytes() + kFingerStore);
    const std::vector<uint8_t> templates(template_bytes(), template_bytes() + kTemplateStore);
    ASSERT_EQ(ormel_algo_init(record()), 0);
    // The second profile has another slot size, and even this change must leave the old bytes in
    // place.
    ASSERT_EQ(ormel_algo_init(record(80, 64)), 0);
    EXPECT_TRUE(std::equal(fingers.begin(), fingers.end(), finger_bytes()));
    EXPECT_TRUE(std::equal(templates.begin(), templates.end(), template_bytes()));
}

// A failed init leaves no record of the earlier arena reachable.
TEST_F(InitTest, FailedInitForgetsEarlierRecords) {
    // The first init has to succeed, otherwise the null pointers below would prove nothing.
    ASSERT_EQ(ormel_algo_init(record()), 0);
    ASSERT_EQ(ormel_algo_init(record(80, 128)), -3);
    EXPECT_EQ(g_curr_enroll_finger, nullptr);
    EXPECT_EQ(cluster_buf, nullptr);
    EXPECT_EQ(g_enroll_fingers[0], nullptr);
    template_output_t out{};
    EXPECT_EQ(ormel_algo_get_template_output(&out), -1);
    // Starting from 1 shows that the call writes the zeros.
    uint32_t finger = 1, slot = 1;
    ormel_algo_get_store_sizes(&finger, &slot);
    EXPECT_EQ(finger, 0u);
    EXPECT_EQ(slot, 0u);
}

// A refusal does not restore the previous pointers: all three are stored, bad or not. The caller
// must set good buffers again before init can succeed.
TEST_F(InitTest, RefusedBufferIsStoredAndFailsTheNextInit) {
    struct {
        int which;
        const char* message;
    } const cases[] = {
        {0, "-E-: memory alloc fail [((uint32_t)raw_buf & 0x3) > 0]!!"},
        {1, "-E-: memory alloc fail [((uint32_t)isp_buf & 0x3) > 0]!!"},
        {2, "-E-: memory alloc fail [((uint32_t)algo_buf & 0x3) > 0]!!"},
    };
    // Elements of eight bytes give aligned starts, so adding 1 or 2 is sure to break the 4-byte
    // alignment.
    std::vector<uint64_t> a(64), b(64), c(64);
    ormel_algo_init_param_t p = record();
    for (const auto& k : cases) {
        ASSERT_EQ(ormel_algo_init(p), 0);
        algotest::lines().clear();
        uint8_t* bufs[3] = {reinterpret_cast<uint8_t*>(a.data()), reinterpret_cast<uint8_t*>(b.data()),
                            reinterpret_cast<uint8_t*>(c.data())};
        // With which = 0 the offsets become 1, 2, 2; with which = 2 they are 0, 0, 1. The buffers
        // before the tested one stay aligned.
        bufs[k.which] += 1;
        // The two later buffers are misaligned too: only the first is named.
        for (int later = k.which + 1; later < 3; ++later) bufs[later] += 2;
        EXPECT_EQ(ormel_algo_set_buffers(bufs[0], bufs[1], bufs[2]), -1);
        EXPECT_EQ(raw_buf, bufs[0]);
        EXPECT_EQ(isp_buf, bufs[1]);
        EXPECT_EQ(algo_buf, bufs[2]);
        // Exactly one line means the check stops at the first misaligned buffer.
        ASSERT_EQ(algotest::lines().size(), 1u);
        EXPECT_EQ(algotest::lines()[0].text, k.message);
        EXPECT_EQ(algotest::lines()[0].level, 5);

        EXPECT_EQ(ormel_algo_init(p), -1);
        EXPECT_TRUE(logged(kInitError));
        // Nothing allocates in the earlier arena any more.
        std::vector<uint8_t> image(128 * 80, 128);
        uint8_t quality = 7, area = 7;
        // Here the quality call fails and leaves its outputs alone, whereas after -3 and -4, where
        // the work buffer was good, it still rates.
        EXPECT_EQ(ormel_algo_get_quality(image.data(), &quality, &area), -1);
        EXPECT_EQ(quality, 7);
        EXPECT_EQ(g_curr_enroll_finger, nullptr);
        // The next round begins with an init that must succeed, so the real arena is put back.
        ASSERT_EQ(ormel_algo_set_buffers(a.data(), b.data(), arena_bytes()), 0);
    }
    EXPECT_EQ(ormel_algo_init(p), 0);
}

// Null counts as aligned, so the buffers are accepted here and the missing work buffer is found
// only by init.
TEST_F(InitTest, NoWorkBufferFailsInit) {
    ASSERT_EQ(ormel_algo_set_buffers(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ormel_algo_init(record()), -1);
    EXPECT_TRUE(logged("-E-: memory alloc fail [algo_buf == NULL]!!"));
}

// Before the first init the hooks refuse: the quality call fails cleanly.
// Run in a fresh process, where no test has initialised the library.
void rate_before_init_and_exit() {
    std::vector<uint8_t> image(128 * 80, 128);
    uint8_t quality = 7, area = 9;
    const int32_t ret = ormel_algo_get_quality(image.data(), &quality, &area);
    // The parent process sees only the exit code, so all the conditions are folded into it: 0 when
    // every one holds, otherwise 1.
    std::exit(ret == -1 && quality == 7 && area == 9 && !g_algo_ready ? 0 : 1);
}

TEST(InitBeforeAnyInit, QualityFailsWithOutputsUntouched) {
    // This style starts the test program anew for the child instead of only forking, so globals
    // set by earlier tests are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(rate_before_init_and_exit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, SmallOperations) {
    char version[32];
    std::memset(version, 0x55, sizeof version);
    log_set_callback(algotest::capture);
    log_set_level(0);
    EXPECT_EQ(ormel_algo_get_version(version), 0);
    EXPECT_EQ(std::string(version, 25), "VQL_FP_RECOGNITION_v2.3.6");
    // Only the 25 characters are written, with no terminating zero, which is why the string above
    // is built with an explicit length.
    EXPECT_EQ(static_cast<uint8_t>(version[25]), 0x55);
    EXPECT_TRUE(logged("-D-: VQL_FP_RECOGNITION_v2.3.6"));

    uint8_t max = 0;
    EXPECT_EQ(ormel_algo_get_max_subtemplates(&max), &max);
    EXPECT_EQ(max, 16);
    // The result is the stored length of the template name: 7 for "finger3". A name of 600
    // characters is cut to 511, and a null name is stored as an empty one.
    EXPECT_EQ(ormel_algo_set_debug_names("image.bmp", "finger3"), 7);
    EXPECT_STREQ(debug_image_name, "image.bmp");
    EXPECT_STREQ(debug_template_name, "finger3");
    const std::string long_name(600, 'n');
    EXPECT_EQ(ormel_algo_set_debug_names(nullptr, long_name.c_str()), 511);
    EXPECT_STREQ(debug_image_name, "");
    EXPECT_EQ(ormel_algo_set_flag(-42), -42);
    EXPECT_EQ(ormel_algo_set_log_level(4), 0);
    EXPECT_EQ(g_log_level, 4);
}

}  // namespace

// Finger and sub-template records: the fixed layouts, slot addressing, the
// references that survive the host moving its stores, damaged records that
// cannot reach outside the buffers, storing a sample, match flags, packed
// transforms, the overlap count and the small record helpers.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/subtpl_transform.h"
#include "tests/algorithm/api/api_test_support.h"

namespace {

using algotest::AlgoTest;
using algotest::alloc_failer;

// Test bodies work on two kinds of finger record: slot() reaches into the host's finger store,
// while g_curr_enroll_finger is the separate working record. Data written to one reaches the other
// only by an explicit copy, as StoringASample does with memcpy.
class RecordsTest : public AlgoTest {
  protected:
    void SetUp() override {
        AlgoTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on globals
        // that init has not filled.
        ASSERT_EQ(ormel_algo_init(record()), 0);  // 128 x 80, 12 sub-templates, slots of 4096
    }
    // Records lie 4096 bytes apart although finger_t takes 2376, so the address is worked out in
    // bytes; indexing a finger_t array would land inside the wrong slot. The index is not checked,
    // so callers must keep it within the store.
    finger_t& slot(int f) { return *reinterpret_cast<finger_t*>(finger_bytes() + f * 4096); }
    // A sample built in the arena with recognisable keypoints and image.
    jigsaw_t* sample(uint8_t fill) {
        jigsaw_t* s = nullptr;
        // EXPECT is needed here because ASSERT returns without a value and does not compile in a
        // function that returns a pointer. The record comes from the arena, and the caller hands
        // it back with free_jigsaw_t.
        EXPECT_EQ(init_jigsaw_t(&s, algo_param.feat_max_num), 0);
        std::memset(jigsaw_features(s), fill, feature_size);
        // The image is the bitwise complement of the keypoint fill, so 0x10 gives 0xEF. A mix-up
        // of the two blocks then shows up in any byte compared.
        std::memset(jigsaw_binary(s), fill ^ 0xFF, algo_param.binary_size);
        return s;
    }
};

// The jigsaw_t and finger_t offsets hold for 32-bit and 64-bit builds alike, because pp_features
// and p_binary_simple are four bytes wide rather than pointers. Records that do hold pointers
// carry two expected sizes. The finger count sits at 2368 because 16 sub-template records of 148
// bytes come before it.
TEST(RecordLayout, OffsetsHoldOnEveryBuild) {
    struct {
        const char* field;
        size_t offset, expected;
    } const fields[] = {
        {"invalid_area", offsetof(jigsaw_t, invalid_area), 0},
        {"ref_index", offsetof(jigsaw_t, ref_index), 1},
        {"cluster", offsetof(jigsaw_t, cluster), 2},
        {"position", offsetof(jigsaw_t, position), 3},
        {"relation_sum", offsetof(jigsaw_t, relation_sum), 4},
        {"match_flags", offsetof(jigsaw_t, match_flags), 8},
        {"feat_num_max", offsetof(jigsaw_t, feat_num_max), 13},
        {"feat_num_min", offsetof(jigsaw_t, feat_num_min), 14},
        {"pp_features", offsetof(jigsaw_t, pp_features), 16},
        {"p_binary_simple", offsetof(jigsaw_t, p_binary_simple), 20},
        {"overlap_area", offsetof(jigsaw_t, overlap_area), 24},
        {"transforms", offsetof(jigsaw_t, transforms), 26},
        {"relation", offsetof(jigsaw_t, relation), 122},
        {"ssim", offsetof(jigsaw_t, ssim), 140},
        {"name", offsetof(jigsaw_t, name), 144},
        {"sizeof jigsaw_t", sizeof(jigsaw_t), 148},
        {"finger count", offsetof(finger_t, count), 2368},
        {"finger complete", offsetof(finger_t, complete), 2369},
        {"finger magic", offsetof(finger_t, magic), 2372},
        {"sizeof finger_t", sizeof(finger_t), 2376},
        {"sizeof template_update_info_t", sizeof(template_update_info_t), 152},
        {"sizeof match_priority_t", sizeof(match_priority_t), 265},
        {"subtpl_hist_pos", offsetof(match_priority_t, subtpl_hist_pos), 255},
        {"sizeof duplicate_info_t", sizeof(duplicate_info_t), 332},
        {"duplicate next", offsetof(duplicate_info_t, next), 328},
        {"sizeof verify_info_t", sizeof(verify_info_t), 1604},
        {"init record log_level", offsetof(ormel_algo_init_param_t, log_level), 18},
        {"init record finger_store", offsetof(ormel_algo_init_param_t, finger_store),
         sizeof(void*) == 4 ? 20u : 24u},
        {"sizeof init record", sizeof(ormel_algo_init_param_t), sizeof(void*) == 4 ? 40u : 56u},
        {"sizeof template_output_t", sizeof(template_output_t), sizeof(void*) == 4 ? 12u : 24u},
    };
    for (const auto& f : fields) EXPECT_EQ(f.offset, f.expected) << f.field;
}

TEST_F(RecordsTest, SlotAddressing) {
    finger_t& f = *g_curr_enroll_finger;
    // The call writes references for finger 2, index 5 into f.subtpl[5], which the two accessors
    // below then resolve to addresses.
    ASSERT_EQ(get_subtpl_slot(&f, 2, 5), 0);
    // 2 x 12 + 5 = 29 slots in; the keypoints 1280 bytes further.
    EXPECT_EQ(jigsaw_binary(&f.subtpl[5]), template_bytes() + 29 * 4096);
    // The image takes one bit per pixel, 128 x 80 / 8 = 1280 bytes, and the keypoints follow it in
    // the same slot.
    EXPECT_EQ(jigsaw_features(&f.subtpl[5]), template_bytes() + 29 * 4096 + 1280);
    // Finger 9, index 11 is the last valid pair: 9 x 12 + 11 = 119, the end of 120 slots.
    EXPECT_EQ(template_slot_offset(9, 11), 119u * 4096);
    ASSERT_EQ(get_subtpl_slot(&f, 9, 11), 0);
    EXPECT_EQ(jigsaw_features(&f.subtpl[11]), template_bytes() + 119 * 4096 + 1280);
    // A bad finger number gives -1 and a bad index -2. Index 3 is the one the refused call for
    // finger 10 would write, so comparing that record shows that a refusal changes nothing.
    const jigsaw_t before = f.subtpl[3];
    EXPECT_EQ(get_subtpl_slot(&f, 10, 3), -1);
    EXPECT_EQ(get_subtpl_slot(&f, 1, 12), -2);
    EXPECT_EQ(get_subtpl_slot(nullptr, 1, 1), -1);
    EXPECT_EQ(std::memcmp(&before, &f.subtpl[3], sizeof before), 0);
}

// The host copies its stores elsewhere (or saves and reloads them) and hands
// the new addresses to the next init: every stored record still finds its
// data.
TEST_F(RecordsTest, StoresSurviveBeingMoved) {
    finger_t& f = slot(4);
    for (uint8_t s = 0; s < 3; ++s) {
        ASSERT_EQ(get_subtpl_slot(&f, 4, s), 0);
        std::memset(jigsaw_binary(&f.subtpl[s]), 0x40 + s, algo_param.binary_size);
        std::memset(jigsaw_features(&f.subtpl[s]), 0x50 + s, feature_size);
    }
    f.count = 3;
    // Vectors of uint64_t give the moved stores 8-byte alignment, which a plain byte vector does
    // not promise by its type.
    std::vector<uint64_t> moved_fingers(kFingerStore / 8), moved_templates(kTemplateStore / 8);
    std::memcpy(moved_fingers.data(), finger_bytes(), kFingerStore);
    std::memcpy(moved_templates.data(), template_bytes(), kTemplateStore);
    // With the old store zeroed, a lookup that still used the old address would read zeros instead
    // of the 0x40 and 0x50 patterns.
    std::memset(template_bytes(), 0, kTemplateStore);
    ormel_algo_init_param_t p = record();
    p.finger_store = moved_fingers.data();
    p.template_store = moved_templates.data();
    ASSERT_EQ(ormel_algo_init(p), 0);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(moved_templates.data());
    const finger_t& g = *g_enroll_fingers[4];
    ASSERT_EQ(finger_subtpl_count(&g), 3);
    for (uint8_t s = 0; s < 3; ++s) {
        const uint8_t* image = jigsaw_binary(&g.subtpl[s]);
        // The address is checked with ASSERT before the bytes are read, so a null or stray pointer
        // ends the test instead of being followed.
        ASSERT_EQ(image, base + (4 * 12 + s) * 4096) << int{s};
        EXPECT_EQ(image[0], 0x40 + s);
        EXPECT_EQ(jigsaw_features(&g.subtpl[s])[feature_size - 1], 0x50 + s);
    }
}

TEST_F(RecordsTest, DamagedRecordsCannotReachOutside) {
    finger_t& f = slot(0);
    f.count = 200;
    // The limit is the array's capacity of 16, not the 12 sub-templates configured, so loops over
    // the count stay inside subtpl.
    EXPECT_EQ(finger_subtpl_count(&f), 16);
    jigsaw_t& j = f.subtpl[0];
    j.feat_num_max = 200;
    j.feat_num_min = 200;
    // The cap applies to the sum of both counters: 200 + 200 gives 130, while 100 + 29 = 129 below
    // passes unchanged.
    EXPECT_EQ(jigsaw_feat_count(&j), 130u);
    j.feat_num_max = 100;
    j.feat_num_min = 29;
    EXPECT_EQ(jigsaw_feat_count(&j), 129u);
    // References past the end of their area, of no area, or to an area whose
    // last bytes cannot hold the span, resolve to nothing.
    const algo_ref_t refs[] = {0xFFFFFFFFu, (2u << 30) | 0x3FFFFFFFu, 0xC0000000u,
                               (2u << 30) | ((12u * 10 * 4096 - 1280 + 4) >> 2), (1u << 30) | (kArena >> 2)};
    // A reference keeps its area in the top two bits and its offset, in units of four bytes, in
    // the other thirty. The fourth value starts 1276 bytes before the end of the template store,
    // four too few for a 1280-byte image; the fifth starts exactly at the arena's end.
    for (algo_ref_t r : refs) {
        j.p_binary_simple = r;
        j.pp_features = r;
        EXPECT_EQ(jigsaw_binary(&j), nullptr) << std::hex << r;
        EXPECT_EQ(jigsaw_features(&j), nullptr) << std::hex << r;
    }
    // The last slot's image still resolves.
    j.p_binary_simple = (2u << 30) | ((12u * 10 * 4096 - 4096) >> 2);
    // The offset is 119 x 4096 = 487424, which leaves a full slot before the end at 491520.
    EXPECT_NE(jigsaw_binary(&j), nullptr);
    j.name = 5000;
    EXPECT_EQ(jigsaw_name(&j), nullptr);
    // Indices of a damaged record are skipped, not followed.
    f.subtpl[1].cluster = 200;
    // Rows are selected by cluster number, so following cluster 77 would write far beyond these 16
    // rows.
    uint32_t scratch[16][16];
    g_curr_enroll_finger->count = 200;
    for (jigsaw_t& s : g_curr_enroll_finger->subtpl) s.cluster = 77;
    EXPECT_EQ(find_lone_cluster(scratch), 255);
    float h[10] = {};
    g_curr_enroll_finger->subtpl[2].ref_index = 99;
    std::memset(h, 0, sizeof h);
    jigsaw_t s{};
    chain_subtpl_transform(h, &s, 2);
    // An unpacked or composed transform has 1 in element 8, so a zero here shows that the call
    // returned before writing its result.
    EXPECT_EQ(h[8], 0.0f);  // untouched
    std::vector<char> names(16 * 32, 'z');
    slot(1).count = 250;
    ormel_algo_get_subtpl_names(1, names.data(), 32);
    EXPECT_EQ(names[16 * 32 - 1], 'z');  // 16 entries at most, each terminated
    EXPECT_EQ(names[15 * 32], 0);
}

TEST_F(RecordsTest, ArenaRecordsAndTheirRelease) {
    jigsaw_t* s = nullptr;
    ASSERT_EQ(init_jigsaw_t(&s, 130), 0);
    EXPECT_EQ(s->cluster, 255);
    EXPECT_EQ(s->relation_sum, 0);
    EXPECT_EQ(algo_ref_area(s->pp_features), ALGO_AREA_ARENA);
    const uint8_t* feats = jigsaw_features(s);
    ASSERT_NE(feats, nullptr);
    for (uint32_t i = 0; i < feature_size; ++i) ASSERT_EQ(feats[i], 0);
    // A store slot referenced by the record is not released with it.
    jigsaw_t* copy = nullptr;
    ASSERT_EQ(init_jigsaw_t(&copy, 130), 0);
    // Freeing s releases its keypoint and image blocks too, since both references point into the
    // arena. The log is cleared afterwards so that the count below covers only the release of
    // copy.
    free_jigsaw_t(s);
    algotest::lines().clear();
    finger_t& f = *g_curr_enroll_finger;
    ASSERT_EQ(get_subtpl_slot(&f, 0, 0), 0);
    const uint32_t before_store_free = gm.used;
    // Overwriting the whole record replaces its arena references with template store references.
    // free_jigsaw_t must tell the areas apart and pass only the record itself to the arena.
    std::memcpy(copy, &f.subtpl[0], sizeof *copy);  // the arena blocks of copy leak here on purpose
    free_jigsaw_t(copy);
    EXPECT_EQ(gm.used, before_store_free - 152);  // only the record
    EXPECT_EQ(algotest::count_logged("pointer is illegal"), 0);
    free_jigsaw_t(nullptr);
    // Each allocation refused in turn: -1, a null record, nothing kept.
    ormel_algo_init(record());
    // The baseline is taken after the new init, so the blocks leaked above do not enter the
    // comparison.
    const uint32_t fresh = gm.used;
    for (int n = 1; n <= 3; ++n) {
        alloc_failer::install(n);
        // The pointer starts as a non-null dummy, so the null check below fails unless
        // init_jigsaw_t itself clears it on failure.
        jigsaw_t* r = reinterpret_cast<jigsaw_t*>(0x10);
        EXPECT_EQ(init_jigsaw_t(&r, 130), -1) << n;
        alloc_failer::remove();
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(gm.used, fresh) << n;
    }
}

TEST_F(RecordsTest, StoringASample) {
    finger_t& f = *g_curr_enroll_finger;
    std::snprintf(cur_image_name, sizeof cur_image_name, "%s", "press_00.bmp");
    for (uint8_t i = 0; i < 10; ++i) {
        jigsaw_t* s = sample(static_cast<uint8_t>(0x10 + i));
        s->position = i;
        s->cluster = i;
        // The values encode both indices and still fit a byte: the largest, for i = 9 and j = 8,
        // is 108.
        for (uint8_t j = 0; j < i; ++j) s->relation[j] = static_cast<uint8_t>(10 * (i + 1) + j);
        ASSERT_EQ(store_sample_subtpl(3, i, s, 0), 0);
        EXPECT_EQ(f.count, i + 1);
        // The finger becomes complete, and gains its magic, with the tenth sample and not before,
        // although 12 sub-templates are allowed.
        EXPECT_EQ(f.complete, i == 9 ? 1 : 0) << int{i};
        EXPECT_EQ(finger_has_magic(&f), i == 9) << int{i};
        // The stored record points into the template store, the host's copy
        // source holds the sample's own data.
        EXPECT_EQ(jigsaw_binary(&f.subtpl[i]), template_bytes() + (3 * 12 + i) * 4096);
        EXPECT_EQ(cluster_feats[0], 0x10 + i);
        EXPECT_EQ(cluster_feats[feature_size - 1], 0x10 + i);
        EXPECT_EQ(cluster_buf[0], (0x10 + i) ^ 0xFF);
        template_output_t out{};
        ASSERT_EQ(ormel_algo_get_template_output(&out), 0);
        EXPECT_EQ(out.finger_id, 3);
        EXPECT_EQ(out.subtpl_index, i);
        EXPECT_EQ(out.finger, g_curr_enroll_finger);
        EXPECT_STREQ(jigsaw_name(&f.subtpl[i]), "press_00.bmp");
        free_jigsaw_t(s);
    }
    // Relations are symmetric and summed.
    EXPECT_EQ(f.subtpl[2].relation[5], 10 * 6 + 2);
    EXPECT_EQ(f.subtpl[5].relation[2], 10 * 6 + 2);
    int32_t sum = 0;
    for (int i = 3; i < 10; ++i) sum += 10 * (i + 1) + 2;
    // Samples 3 to 9 add 42, 52 and so on up to 102, in total 504. The 30 and 31 that sample 2
    // brought for indices 0 and 1 are not included, because its own relation_sum was still 0 when
    // it was stored.
    EXPECT_EQ(f.subtpl[2].relation_sum, sum);

    // A replacement keeps the count; during an update the old name is reported.
    g_algo_op = ALGO_OP_UPDATE;
    std::snprintf(cur_image_name, sizeof cur_image_name, "%s", "update_01.bmp");
    jigsaw_t* r = sample(0x99);
    r->position = 4;
    ASSERT_EQ(store_sample_subtpl(3, 4, r, 1), 0);
    g_algo_op = ALGO_OP_NONE;
    EXPECT_EQ(f.count, 10);
    EXPECT_STREQ(g_verify_info->update_sub_template, "press_00.bmp");
    EXPECT_STREQ(jigsaw_name(&f.subtpl[4]), "update_01.bmp");
    free_jigsaw_t(r);

    // The host's copies, then the names read back from the finger store.
    std::memcpy(&slot(3), &f, sizeof f);
    // Entries are 64 bytes apart and the stored count is 10, so the buffer fits exactly; entry 4
    // starts at byte 256.
    std::vector<char> names(10 * 64, 'q');
    ormel_algo_get_subtpl_names(3, names.data(), 64);
    EXPECT_STREQ(&names[0], "press_00.bmp");
    EXPECT_STREQ(&names[4 * 64], "update_01.bmp");
    const finger_t kept = f;
    // Here a bad index gives -1 as well, unlike get_subtpl_slot, which answers -2.
    EXPECT_EQ(store_sample_subtpl(10, 0, &f.subtpl[1], 0), -1);
    EXPECT_EQ(store_sample_subtpl(0, 12, &f.subtpl[1], 0), -1);
    EXPECT_EQ(std::memcmp(&kept, &f, sizeof f), 0);
}

TEST(MatchFlags, TwoBitsPerIndexLowBitsFirst) {
    uint8_t flags[4] = {0, 0, 0, 0};
    set_match_flag(flags, 5, 3);
    EXPECT_EQ(flags[1], 0x0C);  // bits 2 and 3 of byte 1
    // The pattern runs 0, 3, 2, 1, so neighbours in a byte differ and a wrong shift shows. Writing
    // over index 5 also checks that old bits are replaced.
    for (uint8_t i = 0; i < 16; ++i) set_match_flag(flags, i, static_cast<uint8_t>((i * 7) % 4));
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(get_match_flag(flags, i), (i * 7) % 4) << int{i};
    set_match_flag(flags, 15, 0);
    EXPECT_EQ(flags[3] >> 6, 0);
    EXPECT_EQ(get_match_flag(flags, 14), (14 * 7) % 4);
    set_match_flag(flags, 16, 1);  // ignored
    // Index 16 would fall in a fifth byte, past this array. The answer 3 is also a legal flag
    // value, so a caller cannot tell the two apart by the value alone.
    EXPECT_EQ(get_match_flag(flags, 16), 3);
}

TEST(PackedTransform, PackingAndUnpacking) {
    const float h[10] = {
        std::cos(0.5f), -std::sin(0.5f), 12.75f, std::sin(0.5f), std::cos(0.5f), -3.0f, 0, 0, 1, 0.5f};
    uint8_t slot[6];
    pack_transform(h, slot);
    // The angle is stored as a signed 16-bit count of 1/8192 radian, low byte first: 0.5 x 8192 =
    // 4096.
    EXPECT_EQ(slot[4] | slot[5] << 8, 4096);
    EXPECT_EQ(slot[0] | slot[1] << 8, 0x414C);  // 12.75f = 0x414C0000
    EXPECT_EQ(slot[2] | slot[3] << 8, 0xC040);  // -3.0f
    float u[10];
    unpack_transform(slot, u);
    EXPECT_EQ(u[9], 0.5f);
    EXPECT_EQ(u[2], 12.75f);
    EXPECT_EQ(u[5], -3.0f);
    // Cosine and sine are not among the six bytes; unpacking computes them again from the angle,
    // and they match exactly because 0.5 survives packing unchanged.
    EXPECT_EQ(u[0], std::cos(0.5f));
    EXPECT_EQ(u[1], -std::sin(0.5f));
    EXPECT_EQ(u[6], 0.0f);
    EXPECT_EQ(u[8], 1.0f);
    // Only the upper half of a float survives; negative angles truncate
    // toward zero.
    const float g[10] = {1, 0, 1.2345678f, 0, 1, 0, 0, 0, 1, -0.00019f};
    pack_transform(g, slot);
    unpack_transform(slot, u);
    EXPECT_EQ(u[2], 1.234375f);  // 0x3F9E0000
    // -0.00019 x 8192 is about -1.56, which truncates to -1; rounding would give -2.
    EXPECT_EQ(static_cast<int16_t>(slot[4] | slot[5] << 8), -1);
}

TEST(PackedTransform, ComposeAndInvert) {
    const float a = 0.3f;
    const float t[10] = {std::cos(a), -std::sin(a), 5, std::sin(a), std::cos(a), -2, 0, 0, 1, a};
    float inv[10], id[10];
    invert_transform(inv, t);
    EXPECT_EQ(inv[9], -a);
    EXPECT_EQ(inv[2], t[1] * t[5] - t[2] * t[4]);
    compose_transform(id, t, inv);
    const float expect[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(id[k], expect[k], 1e-5f) << k;
    // Composing adds the angles, 0.3 + (-0.3), while the matrix part carries rounding error and
    // needs the tolerance above.
    EXPECT_EQ(id[9], 0.0f);
    // In place: out may be an input.
    float s[10];
    std::memcpy(s, t, sizeof s);
    compose_transform(s, s, inv);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(s[k], expect[k], 1e-5f) << k;
    // B x A: a translation B after a rotation A.
    const float rot[10] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 1.5707964f};
    const float move[10] = {1, 0, 10, 0, 1, 20, 0, 0, 1, 0};
    float out[10];
    // The first input is applied first. In the opposite order the translation would be rotated too
    // and come out as (-20, 10) instead of (10, 20).
    compose_transform(out, rot, move);
    const float want[9] = {0, -1, 10, 1, 0, 20, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(out[k], want[k]) << k;
    invert_transform(nullptr, t);
    invert_transform(out, nullptr);
}

TEST_F(RecordsTest, ChainedPlacement) {
    jigsaw_t& stored = g_curr_enroll_finger->subtpl[3];
    stored.ref_index = 1;
    const float a[10] = {1, 0, 8, 0, 1, 4, 0, 0, 1, 0};
    const float b[10] = {1, 0, -2, 0, 1, 6, 0, 0, 1, 0};
    pack_transform(a, stored.transforms[1]);
    jigsaw_t sample{};
    pack_transform(b, sample.transforms[3]);
    float out[10];
    // The sample's transform to sub-template 3 is joined with the one sub-template 3 holds for its
    // own ref_index, 1. The translations add up: -2 + 8 = 6 and 6 + 4 = 10.
    chain_subtpl_transform(out, &sample, 3);
    EXPECT_EQ(out[2], 6.0f);
    EXPECT_EQ(out[5], 10.0f);
    EXPECT_EQ(out[0], 1.0f);
}

TEST_F(RecordsTest, OverlapPixels) {
    struct {
        float dx, dy;
        uint32_t count;
    } const cases[] = {
        {0, 0, 128 * 80 - 1},                               // everything but (0, 0)
        {10, 0, 70 * 128},                                  // columns 0..69 land inside, never on (0, 0)
        {0.4f, 0, 128 * 80 - 1}, {-0.6f, 0, 128 * 80 - 2},  // x 0 and 1 of row 0 both land on (0, 0)
        {-80, 0, 128 - 1},                                  // column 79 truncates from -0.5 to column 0
        {0, -127.5f, 80 - 1},                               // only row 127 lands inside, on row 0
    };
    // The counts follow from adding 0.5 to each mapped coordinate and truncating toward zero. With
    // dx = -80, column 79 maps to -1, becomes -0.5 and lands on column 0, while column 78 gives
    // -1.5 and stays outside. Pixels that land on (0, 0) are left out of the count.
    for (const auto& c : cases) {
        const float h[10] = {1, 0, c.dx, 0, 1, c.dy, 0, 0, 1, 0};
        // The odd starting value exposes a call that writes nothing or adds to what is already
        // there.
        uint32_t n = 12345;
        count_overlap_pixels(h, &n);
        EXPECT_EQ(n, c.count) << c.dx << "," << c.dy;
    }
    const float huge[10] = {1e30f, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    uint32_t n = 0;
    // Converting 1e30 to an int is undefined in C++, so the range has to be tested while the
    // coordinate is still a float.
    count_overlap_pixels(huge, &n);
    EXPECT_EQ(n, 127u);  // column 0 only, rows 1..127
    count_overlap_pixels(nullptr, &n);
    count_overlap_pixels(huge, nullptr);
}

TEST_F(RecordsTest, AreaBytesAndLoneCluster) {
    EXPECT_EQ(area_to_byte(10240), 255);
    // The byte is area x 255 / 10240 cut to a whole number, 127.5 here, so converting back gives a
    // little less than 5120.
    EXPECT_EQ(area_to_byte(5120), 127);
    EXPECT_EQ(area_to_byte(0), 0);
    EXPECT_EQ(byte_to_area(255), 10240u);
    EXPECT_EQ(byte_to_area(0), 0u);
    EXPECT_EQ(byte_to_area(51), 2048u);
    finger_t& f = *g_curr_enroll_finger;
    const uint8_t clusters[] = {0, 0, 3, 5, 5, 7, 7, 2};
    f.count = sizeof clusters;
    for (size_t j = 0; j < sizeof clusters; ++j) f.subtpl[j].cluster = clusters[j];
    uint32_t scratch[16][16];
    // Clusters 3 and 2 both have a single member. The result is the cluster number, not the
    // sub-template index, and the lower number does not win.
    EXPECT_EQ(find_lone_cluster(scratch), 3);
    // As a side result, row 5 lists the sub-templates in cluster 5, indices 3 and 4.
    EXPECT_EQ(scratch[5][0], 3u);
    EXPECT_EQ(scratch[5][1], 4u);
    f.subtpl[2].cluster = 0;
    EXPECT_EQ(find_lone_cluster(scratch), 2);
    f.subtpl[7].cluster = 255;  // a fresh record belongs to no cluster
    // The return value 255 means that no cluster has exactly one member; it cannot clash with a
    // real cluster, since those stay below 16.
    EXPECT_EQ(find_lone_cluster(scratch), 255);
}

}  // namespace

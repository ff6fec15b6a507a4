// References, slot addressing and record helpers of the finger and
// sub-template records (see subtpl_record.h). The area table is set by
// ormel_algo_init; a reference that leaves its area, or an area that is not
// set, resolves to null, so a damaged or foreign record cannot make the
// library read outside the host's buffers.
#include "algorithm/api/subtpl_record.h"

#include <cstdio>
#include <cstring>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"

namespace {

// A reference keeps the area number in its top 2 bits and the offset in 4-byte words in the low
// 30. 2^30 words span 4 GiB, so every offset a 32-bit area size allows can be expressed.
constexpr uint32_t kAreaShift = 30;
constexpr uint32_t kOffsetMask = (1u << kAreaShift) - 1u;
// Written when the last enrolment sample is stored and compared by finger_has_magic, so it marks a
// finger record that was completed.
constexpr uint8_t kMagic[4] = {'O', 'G', 'L', 'A'};

struct area_bounds_t {
    uint8_t* base;
    uint32_t size;
};
area_bounds_t areas[3] = {};

// Two bits can hold 0 to 3 but the table has three entries, so this test must come before any
// lookup with an area number taken from a reference.
bool valid_area(uint32_t area) { return area == ALGO_AREA_ARENA || area == ALGO_AREA_TEMPLATE_STORE; }

}  // namespace

void algo_area_set(algo_area_t area, void* base, uint32_t size) {
    if (!valid_area(area)) return;
    areas[area].base = static_cast<uint8_t*>(base);
    areas[area].size = base != nullptr ? size : 0;
}

// Returns 0, which stands for no reference, when the address is outside the area or not a multiple
// of 4 bytes from its base. An address 260 bytes into the area is stored as word offset 65.
algo_ref_t algo_ref_make(algo_area_t area, const void* p) {
    if (!valid_area(area) || p == nullptr || areas[area].base == nullptr) return 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t base = reinterpret_cast<uintptr_t>(areas[area].base);
    // The lower bound is tested first because the unsigned difference would wrap for an address
    // below the base.
    if (at < base || at - base >= areas[area].size || (at - base) % 4 != 0) return 0;
    return (static_cast<uint32_t>(area) << kAreaShift) | static_cast<uint32_t>((at - base) >> 2);
}

algo_ref_t algo_ref_find(const void* p) {
    const algo_ref_t in_arena = algo_ref_make(ALGO_AREA_ARENA, p);
    return in_arena != 0 ? in_arena : algo_ref_make(ALGO_AREA_TEMPLATE_STORE, p);
}

algo_area_t algo_ref_area(algo_ref_t ref) { return static_cast<algo_area_t>(ref >> kAreaShift); }

uint8_t* algo_ref_resolve(algo_ref_t ref, uint32_t bytes) {
    const uint32_t area = ref >> kAreaShift;
    if (!valid_area(area) || areas[area].base == nullptr) return nullptr;
    // Computed in 64 bits: the largest offset is 0xFFFFFFFC, and adding the span in 32 bits could
    // wrap and pass the bound check.
    const uint64_t offset = uint64_t{ref & kOffsetMask} << 2;
    // A request for 0 bytes still needs one byte inside the area. In an area of 100 bytes, word
    // offset 24 (byte 96) resolves for 4 bytes but not for 5.
    const uint64_t span = bytes != 0 ? bytes : 1;
    if (offset + span > areas[area].size) return nullptr;
    return areas[area].base + offset;
}

uint8_t* jigsaw_features(const jigsaw_t* j) {
    return j != nullptr ? algo_ref_resolve(j->pp_features, feature_size) : nullptr;
}

uint8_t* jigsaw_binary(const jigsaw_t* j) {
    return j != nullptr ? algo_ref_resolve(j->p_binary_simple, static_cast<uint32_t>(algo_param.binary_size))
                        : nullptr;
}

// On failure the old reference is replaced by 0, so the record never keeps pointing at a former
// buffer. jigsaw_set_binary does the same.
bool jigsaw_set_features(jigsaw_t* j, const void* p) {
    if (j == nullptr) return false;
    j->pp_features = algo_ref_find(p);
    return j->pp_features != 0;
}

bool jigsaw_set_binary(jigsaw_t* j, const void* p) {
    if (j == nullptr) return false;
    j->p_binary_simple = algo_ref_find(p);
    return j->p_binary_simple != 0;
}

// Names are 1-based positions in subtpl_names. The result points into a shared buffer, so its text
// changes when that entry or the current image name is rewritten.
const char* jigsaw_name(const jigsaw_t* j) {
    if (j == nullptr || j->name == SUBTPL_NAME_NONE) return nullptr;
    if (j->name == SUBTPL_NAME_CURRENT) return cur_image_name;
    if (j->name < SUBTPL_NAME_CURRENT) return subtpl_names[j->name - 1];
    return nullptr;
}

// The sum is capped so that a damaged record cannot send a loop past the keypoint limit: 60 + 80
// gives 130, not 140, in the 128 x 80 profile.
uint32_t jigsaw_feat_count(const jigsaw_t* j) {
    if (j == nullptr) return 0;
    const uint32_t n = uint32_t{j->feat_num_max} + j->feat_num_min;
    return n < algo_param.feat_max_num ? n : algo_param.feat_max_num;
}

uint8_t finger_subtpl_count(const finger_t* f) {
    if (f == nullptr) return 0;
    return f->count < FINGER_MAX_SUBTPL ? f->count : static_cast<uint8_t>(FINGER_MAX_SUBTPL);
}

// Caps the count a second time by the configured limit: a record with 12 sub-templates under a
// limit of 10 yields 10.
uint8_t finger_searched_count(const finger_t* f) {
    const uint8_t n = finger_subtpl_count(f);
    return n < algo_param.max_subtemplates ? n : static_cast<uint8_t>(algo_param.max_subtemplates);
}

bool finger_has_magic(const finger_t* f) {
    return f != nullptr && std::memcmp(f->magic, kMagic, sizeof kMagic) == 0;
}

// Slots lie finger by finger: with 10 per finger, finger 2 index 3 is slot 23. A different
// max_subtemplates therefore moves the slots of every finger but the first.
uint32_t template_slot_offset(uint8_t finger_id, uint8_t index) {
    return (uint32_t{finger_id} * algo_param.max_subtemplates + index) * template_slot_size;
}

// Points the record at its slot, the padded image first and the keypoints behind it. Without a
// template store both references become 0 and the call still returns 0, so callers learn of it
// only when resolving.
int32_t get_subtpl_slot(finger_t* finger, uint8_t finger_id, uint8_t index) {
    if (finger == nullptr || finger_id >= FINGER_SLOTS) return -1;
    if (index >= algo_param.max_subtemplates || index >= FINGER_MAX_SUBTPL) return -2;
    uint8_t* slot = static_cast<uint8_t*>(template_store);
    if (slot != nullptr) slot += template_slot_offset(finger_id, index);
    jigsaw_t& j = finger->subtpl[index];
    j.p_binary_simple = algo_ref_make(ALGO_AREA_TEMPLATE_STORE, slot);
    j.pp_features =
        slot != nullptr ? algo_ref_make(ALGO_AREA_TEMPLATE_STORE, slot + binary_size_padded()) : 0;
    return 0;
}

// The caller owns the result and releases it with free_jigsaw_t. *out stays null until all three
// blocks exist, so a failure never exposes a half-built record.
int32_t init_jigsaw_t(jigsaw_t** out, uint32_t capacity) {
    if (out == nullptr) return -1;
    *out = nullptr;
    jigsaw_t* j = static_cast<jigsaw_t*>(algo_calloc(1, sizeof(jigsaw_t)));
    void* feats = nullptr;
    void* image = nullptr;
    int32_t ret = -1;
    do {
        if (j == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "(*p_src_jigsaw) == NULL");
            break;
        }
        feats = algo_calloc(capacity, algo_param.feat_record_size);
        if (feats == nullptr || !jigsaw_set_features(j, feats)) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "(*p_src_jigsaw)->pp_features == NULL");
            break;
        }
        image = algo_calloc(1, static_cast<uint32_t>(algo_param.binary_size));
        if (image == nullptr || !jigsaw_set_binary(j, image)) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "(*p_src_jigsaw)->p_binary_simple == NULL");
            break;
        }
        // 255 means no cluster; find_lone_cluster skips it because it is not below
        // FINGER_MAX_SUBTPL.
        j->cluster = 255;
        j->relation_sum = 0;
        *out = j;
        ret = 0;
    } while (false);
    // Uses the raw pointers, not the references, because a failed setter leaves the reference at 0
    // although the block was allocated.
    if (ret != 0) {
        algo_free(image);
        algo_free(feats);
        algo_free(j);
    }
    return ret;
}

void free_jigsaw_t(jigsaw_t* j) {
    if (j == nullptr) return;
    // Only arena blocks are released; template store memory belongs to the host. The record goes
    // last because both references are read from it.
    if (algo_ref_area(j->p_binary_simple) == ALGO_AREA_ARENA)
        algo_free(algo_ref_resolve(j->p_binary_simple, 1));
    if (algo_ref_area(j->pp_features) == ALGO_AREA_ARENA) algo_free(algo_ref_resolve(j->pp_features, 1));
    algo_free(j);
}

bool subtpl_store_accepts(uint8_t finger_id, uint8_t index) {
    return g_algo_ready && g_curr_enroll_finger != nullptr && finger_id < FINGER_SLOTS &&
           index < algo_param.max_subtemplates && index < FINGER_MAX_SUBTPL;
}

int32_t store_sample_subtpl(uint8_t finger_id, uint8_t index, const jigsaw_t* sample, uint8_t keep_count) {
    finger_t* finger = g_curr_enroll_finger;
    if (sample == nullptr || !subtpl_store_accepts(finger_id, index)) return -1;
    jigsaw_t& target = finger->subtpl[index];
    // The replaced sub-template's name has to be saved here, before the record and its name entry
    // are overwritten below.
    if (g_algo_op == ALGO_OP_UPDATE && g_verify_info != nullptr) {
        const char* old_name = jigsaw_name(&target);
        if (old_name != nullptr)
            std::snprintf(g_verify_info->update_sub_template, SUBTPL_NAME_SIZE, "%s", old_name);
    }
    // Relations stay symmetric: stored j learns the sample's relation to it.
    const uint8_t count = finger_subtpl_count(finger);
    for (uint8_t j = 0; j < count; ++j) {
        // The record at index is about to be replaced by the sample, so updating its relations
        // would be lost work.
        if (j == index) continue;
        finger->subtpl[j].relation_sum += sample->relation[j];
        if (sample->position < FINGER_MAX_SUBTPL)
            finger->subtpl[j].relation[sample->position] = sample->relation[j];
    }
    // The sample's own keypoints and image, before its record is overwritten
    // (the sample may be the record itself).
    const uint8_t* sample_feats = jigsaw_features(sample);
    const uint8_t* sample_image = jigsaw_binary(sample);
    std::memmove(&target, sample, sizeof(jigsaw_t));
    // The copied record still carries the sample's references, possibly to arena memory that will
    // be released. This redirects them to the template store slot, whose bytes the host fills
    // afterwards.
    get_subtpl_slot(finger, finger_id, index);
    // A non-zero keep_count replaces a sub-template without growing the finger.
    if (keep_count == 0 && finger->count < FINGER_MAX_SUBTPL) finger->count += 1;
    // Indexes start at 0, so with 8 enrolment samples the one at index 7 completes the finger.
    if (index + 1u == algo_param.enroll_samples) {
        std::memcpy(finger->magic, kMagic, sizeof kMagic);
        finger->complete = 1;
    }
    g_template_output_data->finger_id = finger_id;
    g_template_output_data->subtpl_index = index;
    // Names use a fixed stride of FINGER_MAX_SUBTPL, unlike template slots, which use
    // max_subtemplates. Finger 2 index 3 takes entry 35 at a stride of 16 and is stored as 36,
    // which jigsaw_name turns back into 35.
    const uint32_t name_index = uint32_t{finger_id} * FINGER_MAX_SUBTPL + index;
    std::snprintf(subtpl_names[name_index], SUBTPL_NAME_SIZE, "%s", cur_image_name);
    target.name = name_index + 1;
    // The sample data the host copies into the template slot.
    if (sample_feats != nullptr) std::memmove(cluster_feats, sample_feats, feature_size);
    if (sample_image != nullptr)
        std::memmove(cluster_buf, sample_image, static_cast<uint32_t>(algo_param.binary_size));
    g_template_output_data->finger = finger;
    return 0;
}

// Four 2-bit flags share a byte. For i = 6 the flag is in byte 1 at shift 4, so value 2 clears
// 0x30 and sets 0x20; bits of value above the lowest two are dropped.
void set_match_flag(uint8_t* flags, uint8_t i, uint8_t value) {
    if (flags == nullptr || i >= FINGER_MAX_SUBTPL) return;
    const unsigned shift = 2u * (i % 4u);
    flags[i / 4] = static_cast<uint8_t>((flags[i / 4] & ~(3u << shift)) | ((value & 3u) << shift));
}

// Bad arguments give 3, which is also a storable flag value, so the result alone does not reveal
// an error.
uint8_t get_match_flag(const uint8_t* flags, uint8_t i) {
    if (flags == nullptr || i >= FINGER_MAX_SUBTPL) return 3;
    return static_cast<uint8_t>((flags[i / 4] >> (2u * (i % 4u))) & 3u);
}

// Scales a pixel count to 0..255 of the image and truncates: 5120 of 10240 pixels is 127.5,
// returned as 127.
int32_t area_to_byte(uint16_t count) {
    const uint32_t pixels = algo_param.height * algo_param.width;
    if (pixels == 0) return 0;
    return static_cast<int32_t>(static_cast<float>(count) / static_cast<float>(pixels) * 255.0f);
}

// Truncates as well, so a round trip loses a little: 127 in a 10240-pixel image comes back as
// 5099, not 5120.
uint32_t byte_to_area(uint8_t value) {
    const uint32_t pixels = algo_param.height * algo_param.width;
    return static_cast<uint32_t>(static_cast<float>(pixels) * (static_cast<float>(value) / 255.0f));
}

// Finds the highest-numbered cluster with exactly one member: clusters 0, 0, 1, 2 give 2. Row c of
// scratch lists the members of cluster c, so the caller can read the lone one from scratch[c][0].
uint8_t find_lone_cluster(uint32_t scratch[FINGER_MAX_SUBTPL][FINGER_MAX_SUBTPL]) {
    if (scratch == nullptr) return 255;
    // The size is spelled out because an array parameter is a pointer, and sizeof scratch would
    // give only the pointer's size.
    std::memset(scratch, 0, sizeof(uint32_t) * FINGER_MAX_SUBTPL * FINGER_MAX_SUBTPL);
    uint32_t members[FINGER_MAX_SUBTPL] = {};
    const finger_t* finger = g_curr_enroll_finger;
    const uint8_t count = finger_subtpl_count(finger);
    for (uint8_t j = 0; j < count; ++j) {
        const uint8_t c = finger->subtpl[j].cluster;
        if (c < FINGER_MAX_SUBTPL) scratch[c][members[c]++] = j;
    }
    // The index is signed so that the downward loop can end below 0.
    for (int c = FINGER_MAX_SUBTPL - 1; c >= 0; --c)
        if (members[c] == 1) return static_cast<uint8_t>(c);
    return 255;
}

void ormel_algo_get_subtpl_names(uint8_t finger_id, char* buffer, uint32_t stride) {
    if (buffer == nullptr || stride == 0 || finger_id >= FINGER_SLOTS) return;
    // A finger that is not set yields a count of 0, so the loop never dereferences a null record.
    const finger_t* finger = g_enroll_fingers[finger_id];
    const uint8_t count = finger_subtpl_count(finger);
    for (uint8_t j = 0; j < count; ++j) {
        const char* name = jigsaw_name(&finger->subtpl[j]);
        // Longer names are cut to stride - 1 characters, and a missing name becomes an empty text.
        // Entries beyond the count are left as they were, and the buffer needs count x stride
        // bytes.
        std::snprintf(buffer + size_t{j} * stride, stride, "%s", name != nullptr ? name : "");
    }
}

// Buffers, initialisation and the small public operations of the algorithm
// library (see ormel_algo.h). ormel_algo_init runs in a fixed order: log
// callback, arena and hooks, defaults, log level, the sub-template limit, the
// copied record, the sensor profile, the store strides, the profile's
// weights, then the records. A failed step leaves g_algo_ready false and no
// record of an earlier arena reachable; after -3 and -4 the hooks and the
// arena are set, so the quality measure still works.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/as_weight_file.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/api/sensor_profile.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"

namespace {

// Turns the memory supplied by the host into the records that the enrolment and identification
// flows work on. The host hands over its buffers first, then calls init, which restarts the arena,
// settles the parameters, derives the store strides from them and lays the records out. The order
// matters because each stage reads what the one before it wrote: the strides need the profile's
// keypoint sizes, and the finger pointers need the strides. Results reach the rest of the library
// through the globals of algo_state.h, above all g_algo_ready. The small getters and setters at
// the end read or write that same state.
constexpr char kVersion[] = "VQL_FP_RECOGNITION_v2.3.6";
constexpr uint8_t kMagic[4] = {'O', 'G', 'L', 'A'};

// Set while the last ormel_algo_set_buffers refused a buffer.
bool buffers_rejected = false;

#define ALGO_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define ALGO_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)
#define ALGO_FAIL(test) ALGO_LOG_E("memory alloc fail [%s]!!", test)

// Every record of the arena is void once the arena restarts.
void forget_records() {
    // Only pointers are cleared and nothing is freed, since the memory belongs to the arena.
    // g_verify_info is left alone because it lives on the process heap and survives an arena
    // restart.
    g_template_update_info = nullptr;
    cluster_buf = nullptr;
    cluster_feats = nullptr;
    g_curr_enroll_finger = nullptr;
    for (finger_t*& f : g_enroll_fingers) f = nullptr;
    g_template_output_data = nullptr;
    g_match_priority = nullptr;
    g_duplicate_info = nullptr;
    last_update = {nullptr, 255, 255};
    for (auto& finger_slots : update_slots)
        for (update_slot_t& s : finger_slots) s = {nullptr, 255, 255, 0};
    // With the strides at 0, ormel_algo_get_store_sizes reports 0 until calc_template_sizes has
    // succeeded again.
    finger_slot_size = 0;
    template_slot_size = 0;
    algo_area_set(ALGO_AREA_TEMPLATE_STORE, nullptr, 0);
}

// Several of these values are replaced by copy_record or by the sensor profile. They stay in force
// when init stops with -4, so the library then describes an 80 x 128 image with 16 sub-templates,
// whatever the host asked for.
void set_defaults() {
    algo_param.width = 80;
    algo_param.height = 128;
    algo_param.quality_gate = 1;
    algo_param.min_quality = 30;
    algo_param.min_valid_area = 40;
    algo_param.enroll_samples = 10;
    algo_param.max_subtemplates = 16;
    algo_param.similar_check = 1;
    algo_param.duplicate_check = 1;
    algo_param.update_enabled = 1;
    algo_param.strong_pairs = 11;
    algo_param.relation_strong = 0.92f;
    algo_param.logistic_threshold = 0.2f;
    algo_param.update_hit_limit = 0;
    algo_param.min_pairs = 5;
    algo_param.feat_candidate_limit = 130;
    algo_param.feat_max_num = 130;
    algo_param.ori_radius = 11;
    algo_param.feat_scale = 1.0f;
    algo_param.desc_words = 4;
    algo_param.feat_record_size = 8;
    // One bit per pixel, rounded up to whole bytes: (10240 + 7) >> 3 = 1280.
    algo_param.binary_size = (128 * 80 + 7) >> 3;
    algo_param.similar_reject_run = 0;
    algo_param.identify_fail_run = 0;
    algo_param.matches_since_update = 0;
    algo_param.similar_reject_count = 0;
    algo_param.min_pairs_base = 0;
    algo_param.min_pairs_strict = 0;
    algo_param.fail_run_limit = 0;
    algo_param.update_min_matches = 0;
    algo_param.similar_reject_limit = 0;
}

// Runs after the sub-template limit was tested, so a refused record changes nothing here. The log
// callback and log level are missing because init applies them itself, before this point.
void copy_record(const ormel_algo_init_param_t& p) {
    arena_size = p.arena_size;
    finger_store = p.finger_store;
    template_store = p.template_store;
    store_align = p.store_align;
    algo_param.width = p.width;
    algo_param.height = p.height;
    algo_param.max_subtemplates = p.max_subtemplates;
    algo_param.enroll_samples = p.enroll_samples;
    algo_param.similar_check = p.similar_check;
    algo_param.duplicate_check = p.duplicate_check;
    algo_param.quality_gate = p.quality_gate;
    algo_param.update_enabled = p.update_enabled;
    reserved_option = p.reserved_option;
    // This field has no value in set_defaults, so after a -4 it still holds what the previous init
    // gave it.
    algo_param.adaptive_pairs = p.adaptive_pairs;
}

// The two strides, refused when the alignment is no power of two or a stride
// would not fit its 16 bits (slots would overlap).
int32_t calc_template_sizes() {
    // Zero needs its own test because 0 & (0 - 1) is 0 and would pass as a power of two. For 16,
    // 16 & 15 = 0 passes; for 12, 12 & 11 = 8 is refused.
    if (store_align == 0 || (store_align & (store_align - 1u)) != 0) {
        ALGO_FAIL("store_align is not a power of two");
        return -1;
    }
    // Must follow the profile selection, which may change both factors. With the defaults it is 8
    // x 130 = 1040 bytes.
    feature_size = uint32_t{algo_param.feat_record_size} * algo_param.feat_max_num;
    // The rounding is done in 64 bits so that a huge alignment ends in the range tests below
    // instead of wrapping to a small stride.
    const uint64_t mask = ~(uint64_t{store_align} - 1u);
    const uint64_t finger = (uint64_t{FINGER_SIZE} + store_align - 1u) & mask;
    // One slot holds the padded image followed by the keypoints. With 1280 + 1040 = 2320 bytes and
    // an alignment of 64, (2320 + 63) & ~63 gives 2368; with 16 it stays 2320.
    const uint64_t slot = (uint64_t{binary_size_padded()} + feature_size + store_align - 1u) & mask;
    if (finger > 0xFFFF) {
        ALGO_FAIL("finger_slot_size > 0xFFFF");
        return -1;
    }
    if (slot > 0xFFFF) {
        ALGO_FAIL("template_slot_size > 0xFFFF");
        return -1;
    }
    // Both strides are written together after both tests, so a refusal leaves the zeros of
    // forget_records and no half-updated pair.
    finger_slot_size = static_cast<uint16_t>(finger);
    template_slot_size = static_cast<uint16_t>(slot);
    ALGO_LOG_D("feature_size: %d", static_cast<int>(feature_size));
    ALGO_LOG_D("binary_size: %d", static_cast<int>(algo_param.binary_size));
    ALGO_LOG_D("finger_size: %d", static_cast<int>(FINGER_SIZE));
    return 0;
}

// Gives a zeroed block or null. The records are not freed one by one; they last until the next
// mem_init restarts the arena.
void* arena_record(uint32_t bytes) {
    void* p = algo_malloc(bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// Stops at the first failure and leaves the records made so far in place. The flows stay shut
// because g_algo_ready is still false.
int32_t init_memory_addr_steps() {
    std::memset(subtpl_names, 0, sizeof subtpl_names);
    std::memset(debug_image_name, 0, sizeof debug_image_name);
    std::memset(debug_template_name, 0, sizeof debug_template_name);
    std::memset(cur_image_name, 0, sizeof cur_image_name);
    // This record comes from the process heap, so the one of the previous init has to be released
    // here. On the first init the pointer is null, which free accepts.
    std::free(g_verify_info);
    g_verify_info = static_cast<verify_info_t*>(std::calloc(1, sizeof(verify_info_t)));
    if (g_verify_info == nullptr) {
        ALGO_FAIL("g_verify_info == NULL");
        return -1;
    }
    g_template_update_info =
        static_cast<template_update_info_t*>(arena_record(sizeof(template_update_info_t)));
    if (g_template_update_info == nullptr) {
        ALGO_FAIL("g_template_update_info == NULL");
        return -1;
    }
    // Image and keypoints share one block. Padding the image part to a multiple of 4 keeps the
    // keypoints on the same word alignment as the block itself; with 1280 image bytes they start
    // at offset 1280.
    const uint32_t image_part = binary_size_padded();
    cluster_buf = static_cast<uint8_t*>(arena_record(feature_size + image_part));
    if (cluster_buf == nullptr) {
        ALGO_FAIL("cluster_buf == NULL");
        return -1;
    }
    cluster_feats = cluster_buf + image_part;
    last_update = {nullptr, 255, 255};
    for (auto& finger_slots : update_slots)
        for (update_slot_t& s : finger_slots) s = {nullptr, 255, 255, 0};
    g_curr_enroll_finger = static_cast<finger_t*>(arena_record(sizeof(finger_t)));
    if (g_curr_enroll_finger == nullptr) {
        ALGO_FAIL("g_curr_enroll_finger == NULL");
        return -1;
    }
    // The host's stores: present, and aligned for the records and keypoint
    // words they hold.
    if (finger_store == nullptr) {
        ALGO_FAIL("g_enroll_fingers[i] == NULL");
        return -1;
    }
    if (template_store == nullptr) {
        ALGO_FAIL("template_store == NULL");
        return -1;
    }
    if ((reinterpret_cast<uintptr_t>(finger_store) & 0x3) != 0 ||
        (reinterpret_cast<uintptr_t>(template_store) & 0x3) != 0) {
        ALGO_FAIL("((uintptr_t)store & 0x3) > 0");
        return -1;
    }
    // The pointers lead into the host's memory, one stride apart, so finger_store must span
    // FINGER_SLOTS x finger_slot_size bytes. They would all coincide if this ran before the
    // strides were computed.
    for (uint32_t i = 0; i < FINGER_SLOTS; ++i)
        g_enroll_fingers[i] =
            reinterpret_cast<finger_t*>(static_cast<uint8_t*>(finger_store) + i * finger_slot_size);
    // The store is sized by the configured maximum, not by the fixed limit of 16. Ten fingers with
    // 16 slots of 2320 bytes each make 371200 bytes.
    algo_area_set(ALGO_AREA_TEMPLATE_STORE, template_store,
                  uint32_t{FINGER_SLOTS} * algo_param.max_subtemplates * template_slot_size);
    g_template_output_data = static_cast<template_output_t*>(arena_record(sizeof(template_output_t)));
    if (g_template_output_data == nullptr) {
        ALGO_FAIL("g_template_output_data == NULL");
        return -1;
    }
    // The output record refers to the shared sample buffer instead of owning data, so what it
    // shows changes whenever cluster_buf is rewritten.
    g_template_output_data->data = cluster_buf;
    g_match_priority = static_cast<match_priority_t*>(arena_record(sizeof(match_priority_t)));
    if (g_match_priority == nullptr) {
        ALGO_FAIL("g_match_priority == NULL");
        return -1;
    }
    std::memcpy(g_match_priority->magic, kMagic, sizeof kMagic);
    g_duplicate_info = static_cast<duplicate_info_t*>(arena_record(sizeof(duplicate_info_t)));
    if (g_duplicate_info == nullptr) {
        ALGO_FAIL("g_duplicate_info == NULL");
        return -1;
    }
    return 0;
}

// Wraps the steps so that the exit line is logged whichever of their returns is taken.
int32_t ormel_init_memory_addr() {
    ALGO_ENTER("ormel_init_memory_addr");
    const int32_t ret = init_memory_addr_steps();
    ALGO_EXIT("ormel_init_memory_addr");
    return ret;
}

}  // namespace

// The pointers are stored even when one is refused; buffers_rejected is what keeps init from using
// them. Null passes the alignment test here, and init refuses a null algo_buf itself. A new
// algo_buf takes effect at the next init, while raw_buf and isp_buf are read by the next call that
// needs them.
int32_t ormel_algo_set_buffers(void* raw, void* isp, void* algo) {
    raw_buf = raw;
    isp_buf = isp;
    algo_buf = algo;
    // Tested in pointer width; the texts are those the library always logged.
    const char* failed = nullptr;
    // An address ending in 6 leaves 6 & 3 = 2 and is refused. The tests stop at the first
    // misaligned buffer, so one text is logged per call.
    if ((reinterpret_cast<uintptr_t>(raw) & 0x3) != 0)
        failed = "((uint32_t)raw_buf & 0x3) > 0";
    else if ((reinterpret_cast<uintptr_t>(isp) & 0x3) != 0)
        failed = "((uint32_t)isp_buf & 0x3) > 0";
    else if ((reinterpret_cast<uintptr_t>(algo) & 0x3) != 0)
        failed = "((uint32_t)algo_buf & 0x3) > 0";
    buffers_rejected = failed != nullptr;
    if (failed != nullptr) {
        ALGO_FAIL(failed);
        return -1;
    }
    return 0;
}

// Returns 0 or the code of the first step that failed. It may be called again at any time between
// flows; each call starts over and voids the records of the previous one.
int32_t ormel_algo_init(ormel_algo_init_param_t p) {
    ALGO_ENTER("ormel_algo_init");
    // Cleared before anything is touched, so a failed re-initialisation leaves enrolment and
    // anti-spoofing refusing to run on half-built state.
    g_algo_ready = false;
    log_set_callback(p.log_callback);
    int32_t ret = 0;
    // The loop runs once; break jumps to the shared error and exit lines.
    do {
        if (buffers_rejected || algo_buf == nullptr) {
            // No arena in a refused or missing buffer; nothing of an earlier
            // arena stays reachable either.
            mem_unset_hooks();
            algo_area_set(ALGO_AREA_ARENA, nullptr, 0);
            forget_records();
            // Set before the error line below so that the line is judged by the level the host
            // asked for.
            log_set_level(p.log_level);
            ALGO_FAIL(buffers_rejected ? "ormel_algo_set_buffers refused a buffer" : "algo_buf == NULL");
            ret = -1;
            break;
        }
        mem_init(algo_buf, p.arena_size);
        algo_area_set(ALGO_AREA_ARENA, algo_buf, p.arena_size);
        // Must come with the restart of the arena: the old pointers would otherwise lead into
        // memory that is about to be handed out again.
        forget_records();
        set_defaults();
        log_set_level(p.log_level);
        // Sixteen is the capacity of the per-finger tables, such as the names indexed by f x 16 +
        // s. A request for 16 passes and 17 gives -4.
        if (p.max_subtemplates >= 17) {
            ret = -4;
            break;
        }
        copy_record(p);
        // Height comes first, then width. It has to follow copy_record, which brings in the host's
        // image size, and precede the strides.
        ret = select_sensor_profile(algo_param.height, algo_param.width);
        if (ret != 0) break;
        ret = calc_template_sizes();
        if (ret != 0) break;
        // No result is taken from this step, so ret and the readiness of the library do not depend
        // on it.
        sensor_profile_load_weights();
        ret = ormel_init_memory_addr();
        if (ret != 0) break;
        g_algo_ready = true;
    } while (false);
    if (ret != 0) ALGO_LOG_E("[%s -> %s] ERROR!!", "ORMEL_ALGO_INIT_EXIT", "ret != 0");
    ALGO_EXIT("ormel_algo_init");
    return ret;
}

// Either pointer may be null. The strides remain readable when init fails after computing them,
// for example with -1 for a null finger_store, so a host can learn the sizes before it allocates
// its stores.
void ormel_algo_get_store_sizes(uint32_t* finger_size, uint32_t* template_size) {
    if (finger_size != nullptr) *finger_size = finger_slot_size;
    if (template_size != nullptr) *template_size = template_slot_size;
}

// Copies 25 characters without a terminating zero: out needs room for 25 bytes, and the caller
// terminates the text. With null the version is still logged.
int32_t ormel_algo_get_version(char* out) {
    ALGO_LOG_D("%s", kVersion);
    if (out == nullptr) return -1;
    std::memcpy(out, kVersion, sizeof kVersion - 1);
    return 0;
}

int32_t ormel_algo_set_log_level(uint8_t level) {
    log_set_level(level);
    return 0;
}

int32_t ormel_algo_timer_init(uint32_t value) { return timer_init(value); }

// The copy is shallow: its data member still refers to cluster_buf and is void after the next
// init.
int32_t ormel_algo_get_template_output(template_output_t* out) {
    if (out == nullptr || g_template_output_data == nullptr) return -1;
    *out = *g_template_output_data;
    return 0;
}

// Reports the built-in limit, not the maximum configured at init, and hands back its argument,
// null included.
uint8_t* ormel_algo_get_max_subtemplates(uint8_t* out) {
    if (out != nullptr) *out = FINGER_MAX_SUBTPL;
    return out;
}

// Null stores an empty name. Longer names are cut to fit, and the result is the length actually
// kept of the template name. Init clears both names, so they have to be set after it.
int32_t ormel_algo_set_debug_names(const char* image_name, const char* template_name) {
    std::snprintf(debug_image_name, sizeof debug_image_name, "%s", image_name != nullptr ? image_name : "");
    std::snprintf(debug_template_name, sizeof debug_template_name, "%s",
                  template_name != nullptr ? template_name : "");
    return static_cast<int32_t>(std::strlen(debug_template_name));
}

int32_t ormel_algo_set_flag(int32_t value) {
    reserved_flag = value;
    return value;
}

int32_t ormel_algo_set_data_dir(const char* dir) { return as_weight_dir_set(dir); }

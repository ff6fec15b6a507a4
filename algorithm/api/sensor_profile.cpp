// The sensor profiles (see sensor_profile.h). A profile is code that writes
// its column of parameters into algo_param and sets the two function slots;
// the weights are the one part read from outside, once per process and
// folder, into a record of static storage that each load copies.
#include "algorithm/api/sensor_profile.h"

#include <cstring>
#include <string>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/as_weight_file.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/elementwise.h"
#include "algorithm/core/histogram.h"
#include "algorithm/match/brisk_pairs.h"

namespace {

// Each profile has one cached slot. sensor_profile_load_weights fills it and copy_weights reads
// it, so several loads cost one file read. The state, not the float contents, decides whether a
// load hands out zeros or the stored values.
struct loaded_weights_t {
    as_weights_t weights;
    as_weights_state_t state;
    std::string read_from;  // folder of the last read; "" = never read
};
// Indexed directly by sensor_profile_id_t, so entry 0 (no profile) stays unused. Zero
// initialisation makes each state AS_WEIGHTS_MISSING, so a copy requested before a read yields
// zeros.
loaded_weights_t loaded[3] = {};
sensor_profile_id_t current = SENSOR_PROFILE_NONE;

const char* profile_name(sensor_profile_id_t p) {
    return p == SENSOR_PROFILE_128X80  ? "profile_128x80"
           : p == SENSOR_PROFILE_80X64 ? "profile_80x64"
                                       : nullptr;
}

// Packs one bit per pixel and rounds up to whole bytes: 128 x 80 gives 10240 bits, 1280 bytes. It
// reads height and width from algo_param, so they must be in place before a profile is applied;
// select_sensor_profile does not write its arguments there.
void apply_common_sizes() {
    algo_param.binary_size = static_cast<int32_t>((algo_param.height * algo_param.width + 7u) >> 3);
}

// Clamp to [low, high], shift to start at 0, scale.
void as_input_transform(tensor_t* t, float low, float high, float scale) {
    // The clamps come first because their bounds are in raw units; after them the shift yields
    // 0..high - low. With low -3500 and high -500, an input of -500 becomes 3000, then 3000 x
    // 0.085 = 255, while -4000 is clamped to -3500 and ends at 0.
    if (t == nullptr) return;
    tensor_clamp_min(t, low);
    tensor_clamp_max(t, high);
    tensor_add_scalar(t, t, -low);
    tensor_mul_scalar(t, t, scale);
}

// Placeholder weights are copied just like trained ones; only the missing state gives zeros. The
// caller gets its own copy, so changing it leaves the cached slot intact.
as_weights_t* copy_weights(sensor_profile_id_t p, as_weights_t* w) {
    if (w == nullptr) return w;
    if (loaded[p].state == AS_WEIGHTS_MISSING)
        std::memset(w, 0, sizeof *w);
    else
        std::memcpy(w, &loaded[p].weights, sizeof *w);
    return w;
}

}  // namespace

// min_pairs starts equal to min_pairs_base, here and in the other profile, so change the two
// together.
void profile_128x80_init() {
    algo_param.min_pairs_base = 7;
    algo_param.min_pairs_strict = 10;
    algo_param.fail_run_limit = 3;
    algo_param.update_min_matches = 5;
    algo_param.similar_reject_limit = 4;
    algo_param.min_pairs = 7;
    algo_param.relation_strong = 0.95f;
    algo_param.logistic_threshold = 0.3f;
    // Descriptor words, pair table and record size belong together: 4 words, the 128 table and 20
    // bytes here, against 3, the 96 table and 16 in the other profile. init_jigsaw_t sizes its
    // keypoint buffer with feat_record_size.
    algo_param.desc_words = 4;
    algo_param.feat_candidate_limit = 130;
    algo_param.feat_max_num = 130;
    algo_param.ori_radius = 11;
    algo_param.feat_scale = 1.0f;
    algo_param.extrema_border = 4;
    algo_param.desc_pair_table = brisk_pairs_128;
    algo_param.desc_min_similarity = 79;
    algo_param.feat_record_size = 20;
    apply_common_sizes();
    as_transform = profile_128x80_as_transform;
    as_load_weights = profile_128x80_as_weights;
    current = SENSOR_PROFILE_128X80;
}

// Sets the same fields as profile_128x80_init. A parameter added to one must be added to the
// other, or switching profiles would leave the old value in algo_param.
void profile_80x64_init() {
    algo_param.min_pairs_base = 3;
    algo_param.min_pairs_strict = 10;
    algo_param.fail_run_limit = 5;
    algo_param.update_min_matches = 5;
    algo_param.similar_reject_limit = 4;
    algo_param.min_pairs = 3;
    algo_param.relation_strong = 0.92f;
    algo_param.logistic_threshold = 0.2f;
    algo_param.desc_words = 3;
    algo_param.feat_candidate_limit = 100;
    algo_param.feat_max_num = 100;
    algo_param.ori_radius = 14;
    algo_param.feat_scale = 2.0f;
    algo_param.extrema_border = 1;
    algo_param.desc_pair_table = brisk_pairs_96;
    algo_param.desc_min_similarity = 40;
    algo_param.feat_record_size = 16;
    apply_common_sizes();
    as_transform = profile_80x64_as_transform;
    as_load_weights = profile_80x64_as_weights;
    current = SENSOR_PROFILE_80X64;
}

int32_t select_sensor_profile(uint32_t height, uint32_t width) {
    if (height == 128 && width == 80) {
        profile_128x80_init();
        return 0;
    }
    if (height == 80 && width == 64) {
        profile_80x64_init();
        return 0;
    }
    return -3;
}

sensor_profile_id_t current_sensor_profile() { return current; }

// Raw 500..3500 (negated: -3500..-500) onto 255..0; 0.085 = 0x3DAE147B.
void profile_128x80_as_transform(tensor_t* t) { as_input_transform(t, -3500.0f, -500.0f, 0.085f); }
// Raw 200..2500 onto 255..0; 0.110869 = 0x3DE30F49.
void profile_80x64_as_transform(tensor_t* t) { as_input_transform(t, -2500.0f, -200.0f, 0.110869f); }

as_weights_t* profile_128x80_as_weights(as_weights_t* w) { return copy_weights(SENSOR_PROFILE_128X80, w); }
as_weights_t* profile_80x64_as_weights(as_weights_t* w) { return copy_weights(SENSOR_PROFILE_80X64, w); }

const char* sensor_profile_weight_file(sensor_profile_id_t p) {
    return p == SENSOR_PROFILE_128X80  ? "as_weights_128x80.bin"
           : p == SENSOR_PROFILE_80X64 ? "as_weights_80x64.bin"
                                       : nullptr;
}

// The id is compared with the two real profiles before it is used as an index, so a value outside
// the enum cannot read past the array.
as_weights_state_t sensor_profile_weights_state(sensor_profile_id_t p) {
    return p == SENSOR_PROFILE_128X80 || p == SENSOR_PROFILE_80X64 ? loaded[p].state : AS_WEIGHTS_MISSING;
}

void sensor_profile_load_weights() {
    const sensor_profile_id_t p = current;
    if (p == SENSOR_PROFILE_NONE) return;
    const std::string dir = as_weight_dir();
    loaded_weights_t& slot = loaded[p];
    // A refused read also counts as read: the same folder is not tried again in this process, even
    // if a file appears there later. Selecting another folder triggers a new read.
    if (slot.read_from == dir) return;
    slot.read_from = dir;
    const std::string path = dir + "/" + sensor_profile_weight_file(p);
    bool placeholder = false;
    const char* why = nullptr;
    if (as_weight_file_read(path.c_str(), profile_name(p), &slot.weights, &placeholder, &why) != 0) {
        // A refused file may have been read in part, so the weights are cleared along with the
        // state.
        slot.state = AS_WEIGHTS_MISSING;
        std::memset(&slot.weights, 0, sizeof slot.weights);
        ALGO_LOG_E("anti-spoofing weight file %s refused: %s", path.c_str(), why);
        return;
    }
    slot.state = placeholder ? AS_WEIGHTS_PLACEHOLDER : AS_WEIGHTS_TRAINED;
    if (placeholder)
        ALGO_LOG_I("anti-spoofing weights of %s are placeholders, not a trained model (%s)", profile_name(p),
                   path.c_str());
}

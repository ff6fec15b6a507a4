// Definitions of the library's global state (see algo_state.h). Values here
// are those at process start; ormel_algo_init sets the rest.
#include "algorithm/api/algo_state.h"

#include "algorithm/api/algo_records.h"

// Holds the single instance of the state that init fills and the flows share. Everything starts as
// zero or null, so before the first init the readiness flag is false and code that tests a record
// pointer finds none.
algo_param_t algo_param = {};

void* raw_buf = nullptr;
void* isp_buf = nullptr;
void* algo_buf = nullptr;
uint32_t arena_size = 0;
void* finger_store = nullptr;
void* template_store = nullptr;
uint32_t store_align = 0;
uint8_t reserved_option = 0;
uint16_t finger_slot_size = 0;
uint16_t template_slot_size = 0;
uint32_t feature_size = 0;

verify_info_t* g_verify_info = nullptr;
template_update_info_t* g_template_update_info = nullptr;
uint8_t* cluster_buf = nullptr;
uint8_t* cluster_feats = nullptr;
finger_t* g_curr_enroll_finger = nullptr;
finger_t* g_enroll_fingers[FINGER_SLOTS] = {};
template_output_t* g_template_output_data = nullptr;
match_priority_t* g_match_priority = nullptr;
duplicate_info_t* g_duplicate_info = nullptr;
// A free entry is told by its null subtpl. The ids are 0 here and become 255 at init, so they
// cannot serve as that test.
update_slot_t update_slots[FINGER_SLOTS][UPDATE_SLOTS_PER_FINGER] = {};
last_update_t last_update = {};

uint8_t g_algo_op = ALGO_OP_NONE;
bool g_algo_ready = false;

char debug_image_name[SUBTPL_NAME_SIZE] = {};
char debug_template_name[SUBTPL_NAME_SIZE] = {};
char cur_image_name[SUBTPL_NAME_SIZE] = {};
char subtpl_names[FINGER_SLOTS * FINGER_MAX_SUBTPL][SUBTPL_NAME_SIZE] = {};

uint8_t similar_check_armed = 0;
uint8_t last_quality = 0;
uint8_t last_valid_area = 0;
int32_t reserved_flag = 0;

as_transform_fn as_transform = nullptr;
as_load_weights_fn as_load_weights = nullptr;

// Rounds up to the next multiple of 4: 1280 stays 1280, 1001 would become 1004. Follows
// binary_size at the time of the call, so it must be called after the profile is set.
uint32_t binary_size_padded() { return (static_cast<uint32_t>(algo_param.binary_size) + 3u) & ~3u; }

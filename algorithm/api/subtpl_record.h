// The finger and sub-template records, their references into the arena and
// the template store, slot addressing and the small record helpers the flows
// share (match flags, cluster grouping, area bytes).
//
// A finger is up to 16 sub-templates (jigsaw_t, 148 bytes) with a count, a
// completion flag and the magic "OGLA" (finger_t, 2376 bytes). The host keeps
// these records in its finger store between calls and may move or save the
// store, so a record holds no address: its keypoint area and 1-bit image are
// algo_ref_t values (an area and an offset within it) and its name is an index
// into the library's name table. Both layouts are fixed little-endian byte
// offsets on every build.
//
// Always: a reference resolves to an address only when the whole span asked
// for lies inside its area as the last init set it; counts and indices read
// from records (count, keypoint counts, position, ref_index, cluster) are
// clamped or skipped against the record's limits before they index anything.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are little-endian");

// Reference to memory of the library: the area in the top two bits, the byte
// offset divided by 4 below. 0 is no reference.
typedef uint32_t algo_ref_t;
enum algo_area_t : uint32_t {
    ALGO_AREA_NONE = 0,
    ALGO_AREA_ARENA = 1,           // the work arena (algo_buf)
    ALGO_AREA_TEMPLATE_STORE = 2,  // the host's template store
};

enum {
    FINGER_SLOTS = 10,
    FINGER_MAX_SUBTPL = 16,
    JIGSAW_SIZE = 148,
    FINGER_SIZE = 2376,
    SUBTPL_NAME_SIZE = 512,
};

// Name references: 0 none, 1 + (f x 16 + s) an entry of subtpl_names,
// SUBTPL_NAME_CURRENT the name of the image in work (cur_image_name).
enum : uint32_t {
    SUBTPL_NAME_NONE = 0,
    SUBTPL_NAME_CURRENT = FINGER_SLOTS * FINGER_MAX_SUBTPL + 1,
};

struct jigsaw_t {
    uint8_t invalid_area;    // 255 - 2.55 x valid area
    uint8_t ref_index;       // sub-template whose slot holds this one's placement
    uint8_t cluster;         // 255 in a fresh record
    uint8_t position;        // slot of the finger the record occupies
    int32_t relation_sum;    // sum of the relation bytes
    uint8_t match_flags[4];  // 16 two-bit flags, low bits first
    uint8_t reserved0;
    uint8_t feat_num_max;  // keypoints of the first class
    uint8_t feat_num_min;  // keypoints of the second class
    uint8_t reserved1;
    algo_ref_t pp_features;                    // keypoint records (feat_record_size bytes each)
    algo_ref_t p_binary_simple;                // 1-bit image, binary_size bytes
    uint16_t overlap_area;                     // overlap of the last match as a sample
    uint8_t transforms[FINGER_MAX_SUBTPL][6];  // packed placement relative to j
    uint8_t relation[FINGER_MAX_SUBTPL];       // overlap share x 255 towards j
    uint8_t reserved2[2];
    float ssim;     // similarity of the last accepted match
    uint32_t name;  // name reference (SUBTPL_NAME_*)
};

struct finger_t {
    jigsaw_t subtpl[FINGER_MAX_SUBTPL];
    uint8_t count;     // sub-templates stored
    uint8_t complete;  // 1 once the last sample of the enrolment was stored
    uint8_t reserved[2];
    uint8_t magic[4];  // "OGLA" once complete; without it the slot is empty
};

static_assert(sizeof(jigsaw_t) == JIGSAW_SIZE);
static_assert(offsetof(jigsaw_t, relation_sum) == 4);
static_assert(offsetof(jigsaw_t, match_flags) == 8);
static_assert(offsetof(jigsaw_t, feat_num_max) == 13);
static_assert(offsetof(jigsaw_t, pp_features) == 16);
static_assert(offsetof(jigsaw_t, p_binary_simple) == 20);
static_assert(offsetof(jigsaw_t, overlap_area) == 24);
static_assert(offsetof(jigsaw_t, transforms) == 26);
static_assert(offsetof(jigsaw_t, relation) == 122);
static_assert(offsetof(jigsaw_t, ssim) == 140);
static_assert(offsetof(jigsaw_t, name) == 144);
static_assert(sizeof(finger_t) == FINGER_SIZE);
static_assert(offsetof(finger_t, count) == 2368);
static_assert(offsetof(finger_t, complete) == 2369);
static_assert(offsetof(finger_t, magic) == 2372);

// --- references ---

// Reference to p within an area, or 0 when p is null, outside the area or not
// 4-byte aligned relative to its start.
algo_ref_t algo_ref_make(algo_area_t area, const void* p);
// Reference to p in whichever area holds it (the arena first), or 0.
algo_ref_t algo_ref_find(const void* p);
// Address of ref when bytes bytes from it lie inside its area, else null.
uint8_t* algo_ref_resolve(algo_ref_t ref, uint32_t bytes);
algo_area_t algo_ref_area(algo_ref_t ref);
// Sets the bounds of the areas (init does this; null or 0 size disables one).
void algo_area_set(algo_area_t area, void* base, uint32_t size);

// The keypoint area (feature_size bytes) and the 1-bit image (binary_size
// bytes) of a record, or null. Setters return false (and store 0) when the
// address lies in no area.
uint8_t* jigsaw_features(const jigsaw_t* j);
uint8_t* jigsaw_binary(const jigsaw_t* j);
bool jigsaw_set_features(jigsaw_t* j, const void* p);
bool jigsaw_set_binary(jigsaw_t* j, const void* p);
// The name text of a record, or null when it has none.
const char* jigsaw_name(const jigsaw_t* j);
// Keypoints held (feat_num_max + feat_num_min), at most feat_max_num.
uint32_t jigsaw_feat_count(const jigsaw_t* j);
// Sub-templates of a finger record, at most 16.
uint8_t finger_subtpl_count(const finger_t* f);
// The sub-templates of a finger that identification searches: the first
// max_subtemplates of its count (a finger stored under a larger maximum
// keeps its count after an init with a smaller one).
uint8_t finger_searched_count(const finger_t* f);
// True when the record carries "OGLA".
bool finger_has_magic(const finger_t* f);

// --- slot addressing ---

// Byte offset in the template store of (finger id, index).
uint32_t template_slot_offset(uint8_t finger_id, uint8_t index);
// Points subtpl[index] of the record at the slot of (finger id, index): 0,
// -1 for a finger id above 9 (or a null record), -2 for an index not below
// max_subtemplates. A refusal changes nothing.
int32_t get_subtpl_slot(finger_t* finger, uint8_t finger_id, uint8_t index);

// --- records in the arena ---

// A zeroed record from the arena with a zeroed keypoint area of capacity x
// feat_record_size bytes and a zeroed binary_size image; cluster 255. On
// failure everything obtained is released, *out is null and the result -1.
int32_t init_jigsaw_t(jigsaw_t** out, uint32_t capacity);
// Releases the image, the keypoint area and the record (null is ignored);
// areas outside the arena (template-store slots) are not released.
void free_jigsaw_t(jigsaw_t* j);

// Stores the sample as sub-template index of the finger under enrolment or
// update (relations kept symmetric, slot references, count unless
// keep_count, completion at the last sample, name, sample data for the
// host). -1 (nothing changed) for a finger id above 9, an index not below
// max_subtemplates or before a successful init.
int32_t store_sample_subtpl(uint8_t finger_id, uint8_t index, const jigsaw_t* sample, uint8_t keep_count);
// True when store_sample_subtpl stores at (finger id, index): a callers that
// changes records before the store asks first, so a refusal changes nothing.
bool subtpl_store_accepts(uint8_t finger_id, uint8_t index);

// --- small helpers ---

// Flag i (0..15) of a match-flag array: 0 not matched, 1 weak, 2 strong,
// 3 not compared. Flag i lives in bits 2(i mod 4) and 2(i mod 4)+1 of byte
// i / 4. Indices above 15 are ignored (read as 3).
void set_match_flag(uint8_t* flags, uint8_t i, uint8_t value);
uint8_t get_match_flag(const uint8_t* flags, uint8_t i);

// trunc(count / (height x width) x 255) and trunc(height x width x (value /
// 255)), in single precision.
int32_t area_to_byte(uint16_t count);
uint32_t byte_to_area(uint8_t value);

// Groups the stored sub-templates of the finger under enrolment by cluster
// (scratch[c] lists the members of cluster c); the highest cluster 15..0
// with exactly one member, else 255.
uint8_t find_lone_cluster(uint32_t scratch[FINGER_MAX_SUBTPL][FINGER_MAX_SUBTPL]);

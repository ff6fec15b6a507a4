// The two keypoint records of the algorithm library: brisk_point_t, the
// working record of detection (arrays of feat_max_num entries, never stored),
// and brisk_feat_t, the stored record that template slots hold and matching
// pairs by the Hamming distance of its descriptor.
//
// Always: a stored record is feat_record_size bytes, 4 + 4 x desc_words (20
// with 4 descriptor words, 16 with 3); the struct below is the 20-byte form,
// and a 16-byte record is its first 16 bytes. Records of an area are read and
// written at k x feat_record_size, never by indexing brisk_feat_t arrays when
// the profile has 3 words. Descriptor bit b is bit (b mod 32) of word b / 32,
// words little-endian. x and y address the unscaled image (both profiles'
// sides fit a byte); ori is the orientation in 255 steps per turn, -127..127.
#pragma once

#include <cstddef>
#include <cstdint>

// One keypoint during detection. x, y: position in the detection image (the
// image enlarged by feat_scale); ratio: edge ratio of the curvature test
// (0..20, the sort key; 0 for the difference-of-smoothing detector);
// orientation: radians, -pi <= value < pi (0 until calc_feat_ori sets it);
// type: 1 local maximum (bright point), 0 local minimum (dark point).
struct brisk_point_t {
    uint16_t x;
    uint16_t y;
    int32_t ratio;
    float orientation;
    uint32_t type;
};

enum { BRISK_DESC_WORDS_MAX = 4, BRISK_FEAT_HEADER = 4 };

struct brisk_feat_t {
    uint8_t x;        // column in the unscaled image
    uint8_t y;        // row in the unscaled image
    int8_t ori;       // orientation x 255 / (2 pi), cut toward zero
    uint8_t bit_cnt;  // set bits of desc
    uint32_t desc[BRISK_DESC_WORDS_MAX];
};

static_assert(sizeof(brisk_point_t) == 16, "brisk_point_t: 2 + 2 + 4 + 4 + 4 bytes");
static_assert(offsetof(brisk_point_t, ratio) == 4 && offsetof(brisk_point_t, orientation) == 8 &&
                  offsetof(brisk_point_t, type) == 12,
              "brisk_point_t layout");
static_assert(sizeof(brisk_feat_t) == 20, "brisk_feat_t: 4-byte header and 4 words");
static_assert(offsetof(brisk_feat_t, ori) == 2 && offsetof(brisk_feat_t, bit_cnt) == 3 &&
                  offsetof(brisk_feat_t, desc) == BRISK_FEAT_HEADER,
              "brisk_feat_t layout");

// Record size of a descriptor of `words` 32-bit words.
constexpr uint32_t brisk_feat_size(uint32_t words) { return BRISK_FEAT_HEADER + 4u * words; }
static_assert(brisk_feat_size(4) == 20 && brisk_feat_size(3) == 16, "the two profiles' record sizes");

// The comparison pairs of the 128-bit and 96-bit keypoint descriptors (two
// bytes per pair, bit order). Read through algo_param.desc_pair_table.
#pragma once

#include <cstdint>

enum { BRISK_PAIRS_128 = 128, BRISK_PAIRS_96 = 96 };

extern const uint8_t brisk_pairs_128[BRISK_PAIRS_128 * 2];
extern const uint8_t brisk_pairs_96[BRISK_PAIRS_96 * 2];

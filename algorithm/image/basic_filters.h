// Three small in-place filters for raw sensor images: isolated impulses out
// of a 16-bit image, the one-pixel border of a 16-bit image replicated from
// inside, and row balancing of an 8-bit image against horizontal banding.
// Offered beside the mean filters and the contrast operations; nothing in the
// library calls them. Images are row-major, row stride = width.
#pragma once

#include <cstdint>

// Interior pixels in raster order, in place (a replaced pixel is the left or
// upper neighbour later pixels see). A pixel c whose four neighbours all lie
// above c + 150, or all below c - 150 (0 for c <= 150), becomes their sum / 4,
// truncated toward zero; the sum is taken in 32 bits, so neighbours anywhere
// in 0 .. 32617 average correctly. Images below 3 x 3 are left alone.
void remove_impulse_noise_s16(int16_t* image, int32_t height, int32_t width);

// Columns 0 and width - 1 of every row from columns 1 and width - 2, then rows
// 0 and height - 1 from rows 1 and height - 2 (so a corner takes its diagonal
// inner neighbour). Images below 2 x 2 are left alone.
void replicate_border_u16(uint16_t* image, int32_t height, int32_t width);

// Every row r is shifted by target[r] - mean[r]: mean[r] its own mean, target[r]
// the mean of the means of the rows 1 .. 4 away (8 inside, fewer at the top
// and bottom), all from the input; pixels (v + target) - mean truncated and
// clamped to 0 .. 255. Needs 8 rows and a width: otherwise, or without
// memory for the row means, the image is left alone.
void balance_row_means_u8(uint8_t* image, int32_t height, int32_t width);

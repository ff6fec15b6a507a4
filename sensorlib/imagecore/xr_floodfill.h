// Seed fills of 0/1 masks and label images, region statistics, hole filling.
//
// The fills use a caller-supplied work stack of (x, y) pairs of 16-bit
// coordinates (stack[2i] = x, stack[2i + 1] = y) instead of recursion. Every
// pixel is marked before it is pushed, so rows x cols pairs always suffice;
// the stack count is 0 when a fill returns. A fill returns at once, touching
// nothing, when the image, stack or count is null, the size is empty or
// beyond 65535 in either direction, the seed lies outside the image, or the
// new value equals the value it replaces (that fill could never end).
// Buffers are rows x cols pixels with the row stride equal to cols; in a mask
// 0 is background, 1 unlabelled foreground, 2 and above labels.
// Callers: the region filters (labelling), the block-based quality variant of
// the assessment subsystem and the white-area check of the enhancement
// subsystem (XrFloodFillRegionStat).
#pragma once

#include <cstdint>

// Statistics of one connected region. A background neighbour is one of the
// four direct neighbours that lies outside the image or holds 0 after the
// fill. Ten 32-bit words in this order; the fourth word packs aspect,
// borderPercent, fillPercent and a spare byte.
struct ST_RegionStat {
    uint32_t height;        // rows spanned by the bounding box
    uint32_t width;         // columns spanned by the bounding box
    uint32_t area;          // pixels of the region
    uint32_t borderCount;   // pixels with at least one background neighbour
    uint8_t aspect;         // larger side / smaller side (low 8 bits); 0 if the smaller is 0
    uint8_t borderPercent;  // 100 * borderCount / area
    uint8_t fillPercent;    // 100 * area / (height * width)
    uint8_t reserved;
    uint32_t openSides;     // 100 * (background neighbours of border pixels) / borderCount
    uint32_t thinCount;     // pixels whose two background neighbours face each other (16-bit fill only)
    uint32_t tipCount;      // pixels with three or four background neighbours
    uint32_t thinTipCount;  // thinCount + tipCount (16-bit fill only)
    uint32_t borderPerTip;  // borderCount / tipCount; 0 without tips
};
static_assert(sizeof(ST_RegionStat) == 40, "ST_RegionStat is ten 32-bit words");

// Running counts of one region while it is gathered: bounding box, pixels,
// border pixels, the sum of their background neighbours, tips (three or four
// background neighbours) and thin pixels (two facing background neighbours).
// The fills keep these while filling; the run labelling of the region filters
// keeps them run by run, and both write the record with XrWriteRegionStat.
struct XrRegionCounts {
    uint32_t top, bottom, left, right;
    uint32_t area, border, bgSum, tips, thins;
};

// Writes stat from the counts (height, width, area, borderCount, then the
// quotients aspect, borderPercent, fillPercent, openSides, tipCount,
// borderPerTip; thinCount and thinTipCount only when withThin).
void XrWriteRegionStat(const XrRegionCounts& c, bool withThin, ST_RegionStat* stat);

// 4-connected fill (right, down, left, up) of the pixels equal to target that
// connect to the seed; the seed itself takes newValue whatever it held.
void XrFloodFill4_u8(uint8_t* img, int32_t rows, int32_t cols, uint8_t target, int32_t x, int32_t y,
                     uint8_t newValue, uint16_t* stack, uint32_t* count);

// 8-connected fill of value-1 pixels with label (neighbour order right,
// down-right, down, down-left, left, up-left, up, up-right).
void XrFloodFill8_u8(uint8_t* img, int32_t rows, int32_t cols, int32_t x, int32_t y, uint8_t label,
                     uint16_t* stack, uint32_t* count);

// 4-connected fill of value-1 pixels with label, writing every field of stat
// except thinCount and thinTipCount, which are left as they were.
void XrFloodFillStat_u8(uint8_t* img, int32_t rows, int32_t cols, int32_t x, int32_t y, uint8_t label,
                        uint16_t* stack, uint32_t* count, ST_RegionStat* stat);

// The same on a 16-bit label image, with the thin-pixel counts. A null stat
// also makes it return at once.
void XrFloodFillRegionStat(uint16_t* img, int32_t rows, int32_t cols, int32_t x, int32_t y, uint16_t label,
                           uint16_t* stack, uint32_t* count, ST_RegionStat* stat);

// Fills the holes of a 0/1 mask in place: background not reached from the
// image border becomes 1. Border regions beyond the 254th are not labelled and
// become 1 as well. 0 success; -1 null mask, empty size or a side beyond
// 65535; -2 no memory (mask unchanged).
int XrFillHoles_u8(uint8_t* mask, int32_t rows, int32_t cols);

// Histogram equalisation, contrast-limited adaptive histogram equalisation
// (CLAHE) with its building blocks, two histogram searches and the rank
// filter of the tensor core, on float images of non-negative grey levels.
//
// CLAHE converts the image to unsigned int, builds one clipped and mapped
// histogram per contextual region (nx x ny regions, each count clamped to
// 2 .. 16), blends the four surrounding mappings bilinearly for every pixel
// and converts back to float; its grey-level table has 65535 entries, so
// levels above 65534 are clamped to 65534 first. The histogram searches
// never walk past their last bin, and clipping always ends: a limit below
// the mean count of a bin, which could never place the excess, is raised to
// that mean (rounded up). Images that are not float planes, that the
// regions do not tile, or whose buffers cannot be had are left unchanged;
// every buffer is released before return. Nothing here logs.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// Values in 0 .. levels - 1 replaced by their equalised levels; elements
// outside that range are neither counted nor changed.
void equalize_histogram(tensor_t* t, uint32_t levels);
// nbins 0 means 128; clip f > 0 limits every bin to max(1, xs ys f / nbins)
// counts, f <= 0 (or NaN) to 16384; clip 1.0 leaves t unchanged.
void clahe(tensor_t* t, uint32_t nx, uint32_t ny, uint32_t nbins, float clip);

// lut[min .. max] = the bin of each level, bins of (max - min) / nbins + 1
// levels (the quotient taken through a float reciprocal); nothing for
// nbins 0 or max < min. lut must hold max + 1 entries.
void make_grey_lut(uint32_t* lut, uint32_t min, uint32_t max, uint32_t nbins);
// Counts a width x height block (rows stride apart) into hist through lut.
void make_histogram(const uint32_t* image, uint32_t stride, uint32_t width, uint32_t height, uint32_t* hist,
                    uint32_t nbins, const uint32_t* lut);
// Clips every bin at limit and spreads the excess over the bins below it;
// the total count is kept (a limit below the mean count is raised to it).
void clip_histogram(uint32_t* hist, uint32_t nbins, uint32_t limit);
// Turns hist into the cumulative mapping onto min .. max for count pixels.
void map_histogram(uint32_t* hist, uint32_t min, uint32_t max, uint32_t nbins, uint32_t count);
// Rewrites a width x height block from the mappings of the four surrounding
// region centres (upper-left, upper-right, lower-left, lower-right).
void interpolate_tile(uint32_t* image, uint32_t stride, const uint32_t* lu, const uint32_t* ru,
                      const uint32_t* lb, const uint32_t* rb, uint32_t width, uint32_t height,
                      const uint32_t* lut);
// First bin of counts[0 .. nbins - 1] at which the running count reaches n;
// -1 for n <= 0 or when the counts never reach n.
int32_t histogram_rank_index(const int32_t* counts, uint32_t nbins, int32_t n);
// One more than the first bin at which the running count reaches
// trunc(total x fraction); 0 when that target is below 1; the bin count
// when the counts never reach it.
int32_t histogram_percentile(const tensor_t* hist, float fraction);
// Every element becomes the k-th smallest truncated value of its (2r + 1)^2
// window (reflect-101 edges): k = (d d + 1) / 2 is the median, 1 the
// minimum, d d the maximum; a rank that does not exist (k <= 0 or k > d d)
// gives 4294967295.0. Negative values count as 0.
void rank_filter(tensor_t* t, uint32_t r, int32_t k);

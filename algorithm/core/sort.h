// Sorting and order statistics: a one-dimensional median filter, a running
// sum and an insertion sort over float tensors; Lomuto partitions and
// quicksorts over 32-bit integers, over pointers to 32-bit keys and over
// 32-byte records keyed by their second 16-bit word (signed). lo and hi are
// inclusive positions. Everything sorts in place without allocating, except
// the median filter's one window. Quicksorts recurse into the smaller part
// and loop over the larger, so their depth stays logarithmic.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// A record of eight 32-bit words; its sort key is the signed 16-bit word at
// byte offset 2 (the second 16-bit word).
struct sort_record_t {
    uint32_t words[8];
};

// dst element i = median of src elements i .. i + 2r, for i < dst shape[0];
// src is the signal already extended by r on each side.
void median_filter_1d(tensor_t* dst, const tensor_t* src, uint32_t r);
void prefix_sum(tensor_t* t);
void insertion_sort(tensor_t* t);

// Partitions return the pivot's final position; an empty range (hi < lo)
// changes nothing and returns lo.
int32_t partition(int32_t* a, int32_t lo, int32_t hi);
void quick_sort(int32_t* a, int32_t lo, int32_t hi);
int32_t partition_ptr(int32_t** a, int32_t lo, int32_t hi);
void quick_sort_ptr(int32_t** a, int32_t lo, int32_t hi);
void insertion_sort_ptr(int32_t** a, int32_t n);
void insertion_sort_ptr_desc(int32_t** a, int32_t n);
int32_t partition_record_asc(sort_record_t* a, int32_t lo, int32_t hi);
void quick_sort_record_asc(sort_record_t* a, int32_t lo, int32_t hi);
int32_t partition_record_desc(sort_record_t* a, int32_t lo, int32_t hi);
void quick_sort_record_desc(sort_record_t* a, int32_t lo, int32_t hi);

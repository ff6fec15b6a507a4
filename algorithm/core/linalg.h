// Dense linear algebra on small square float matrices, row-major (element
// (i, j) at i * n + j): Householder reduction to upper Hessenberg form, the
// eigenvalues of a Hessenberg matrix by Francis double-shift QR, a driver for
// any real matrix, symmetric eigenvalues by threshold Jacobi rotations, and
// linear systems by Gaussian elimination with complete pivoting. Arithmetic
// is single precision with square roots taken in double. Work memory comes
// from the allocation hooks and is released on every path. Results are
// reported only through the return value (1 done, 0 not); nothing is logged.
#pragma once

#include <cstdint>

#include "algorithm/core/tensor.h"

// Reduces the order-n float matrix (n = shape[0]) in place to H and writes Q
// (n x n) with matrix = Q * H * Q^T. 0 when a tensor has no data, the work
// vectors cannot be allocated, or a column's scaled sum of squares is below
// eps (the reduction then stops part-way).
int32_t hessenberg_reduce(tensor_t* matrix, tensor_t* q, float eps);

// Eigenvalues of the order-n upper Hessenberg matrix h (destroyed): wr real
// and wi imaginary parts, written block by block down the diagonal (a 2 x 2
// block gives the larger real root first, or the pair with the positive
// imaginary part first). A subdiagonal element is zero when its magnitude is
// below eps times the sum of its two diagonal neighbours' (evaluated in
// double). Every sweep shifts by the trailing 2 x 2 block, so a block that is
// a fixed point of that shift (a cyclic permutation) never splits. 0 when
// max_sweeps is 0 or a block did not split within the sweeps left to it; its
// eigenvalues are then not written.
int32_t hessenberg_eigenvalues(float* h, float* wr, float* wi, float eps, int32_t n, int32_t max_sweeps);

// Eigenvalues of any order-n float matrix (left unchanged) into the data of wr
// and wi (n floats each): the reduction and the QR iteration with tolerance
// 1e-16 and at most 100 sweeps. Returns 1 when every eigenvalue was found; 0
// otherwise, the values not found being NaN.
int32_t matrix_eigenvalues(const tensor_t* matrix, tensor_t* wr, tensor_t* wi);

// Eigenvalues of the symmetric order-n matrix a (destroyed) into values, the
// final diagonal in order. 1 when the threshold fell to eps within
// max_levels threshold levels; 0 otherwise (the diagonal is still written).
int32_t jacobi_eigenvalues(float* a, float* values, float eps, int32_t n, int32_t max_levels);

// Solves a * x = b (a and b overwritten). 0 when an argument is missing, n is
// below 1, the pivot record cannot be allocated, or a pivot is below eps.
int32_t solve_linear_system(float* a, float* b, float* x, float eps, int32_t n);

// Dense linear algebra (see linalg.h). The QR sweep builds each reflector
// from its vector divided by the vector's summed magnitude: near convergence
// the vector is made of tiny subdiagonal elements whose squares would
// underflow to zero in single precision (a zero root, then NaN eigenvalues);
// the reflector itself does not depend on that scale. The driver scales the
// whole matrix by a power of two (exact) so that the Householder reduction's
// unscaled products stay in range for tiny or huge matrices.
#include "algorithm/core/linalg.h"

#include <cmath>
#include <limits>
#include <utility>

#include "algorithm/core/memory.h"

namespace {

// Negative input gives NaN, so callers pass sums of squares, magnitudes or products of two factors
// with the same sign.
float sqrt_d(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }

float* alloc_floats(int64_t count) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(float));
    if (count < 0 || bytes > int64_t{UINT32_MAX}) return nullptr;
    return static_cast<float*>(algo_malloc(static_cast<uint32_t>(bytes)));
}

// Eigenvalues of the 2 x 2 block (a, b; c, d) into wr[0..1], wi[0..1].
void eigen_2x2(float a, float b, float c, float d, float* wr, float* wi) {
    const float t = a + d;
    const float det = a * d - b * c;
    // Discriminant of the characteristic polynomial: positive means two distinct real roots,
    // otherwise a double root or a conjugate pair.
    const float disc = t * t - 4.0f * det;
    const float s = sqrt_d(std::fabs(disc));
    if (disc > 0.0f) {
        // Adding s with the sign of t gives the root of larger magnitude without cancellation, and
        // it cannot be zero here. The other root follows from the product of the roots: (2, 1; 1,
        // 2) has t = 4, det = 3, s = 2, giving 3 and then 3 / 3 = 1.
        wr[0] = t > 0.0f ? (t + s) / 2.0f : (t - s) / 2.0f;
        wr[1] = det / wr[0];
        wi[0] = wi[1] = 0.0f;
    } else {
        // Conjugate pair t / 2 ± i s / 2, positive imaginary part first: (0, -1; 1, 0) has disc =
        // -4 and gives i and -i.
        wr[0] = wr[1] = t / 2.0f;
        wi[0] = s / 2.0f;
        wi[1] = -s / 2.0f;
    }
}

// One Francis double-shift sweep over the order-n Hessenberg matrix h, with
// the shift given by its sum s and product t.
void francis_sweep(float* h, int32_t n, float s, float t) {
    // Row-major access with n as both order and stride. The sweep reads H(2, 1), so n must be at
    // least 3; hessenberg_eigenvalues settles smaller orders before it gets here.
    const auto H = [h, n](int32_t i, int32_t j) -> float& { return h[static_cast<int64_t>(i) * n + j]; };
    for (int32_t k = 0; k <= n - 2; ++k) {
        float x, y, z;
        if (k == 0) {
            // First column of H² - sH + tI, which has only three non-zero entries for a Hessenberg
            // matrix. Using s and t keeps the arithmetic real even when the two shifts are a
            // complex pair.
            x = t + H(0, 1) * H(1, 0) + (H(0, 0) - s) * H(0, 0);
            y = H(1, 0) * (H(0, 0) + H(1, 1) - s);
            z = H(1, 0) * H(2, 1);
        } else {
            // Later steps chase the bulge: the previous reflector left entries below the
            // subdiagonal in column k - 1, and this step removes them. The last step, k = n - 2,
            // has only two rows left, hence z = 0.
            x = H(k, k - 1);
            y = H(k + 1, k - 1);
            z = k < n - 2 ? H(k + 2, k - 1) : 0.0f;
        }
        const float m = std::fabs(x) + std::fabs(y) + std::fabs(z);
        if (m != 0.0f) {
            const float xs = x / m, ys = y / m, zs = z / m;
            float alpha = sqrt_d(xs * xs + ys * ys + zs * zs);
            // Giving alpha the sign of xs keeps alpha + xs away from cancellation, so q is
            // positive.
            if (xs < 0.0f) alpha = -alpha;
            const float q = alpha * (alpha + xs);
            // Entries of the symmetric reflector that sends (x, y, z) to (-alpha m, 0, 0). For (3,
            // 4, 0), m = 7 and alpha = 5/7, so p00 = -0.6, p01 = -0.8, p11 = 0.6, and the leading
            // entry becomes -5.
            const float p00 = -xs / alpha, p01 = -ys / alpha, p02 = -zs / alpha;
            const float p11 = xs / alpha + zs * zs / q, p12 = -ys * zs / q, p22 = xs / alpha + ys * ys / q;
            // Multiplying by m undoes the scaling of the vector. At k = 0 there is no column to
            // the left to receive the value.
            if (k > 0) H(k, k - 1) = -(alpha * m);
            const bool three = k < n - 2;
            // Multiplies from the left. Column k - 1 is left out because its results are known and
            // written directly.
            for (int32_t j = k; j < n; ++j) {
                const float a0 = H(k, j), a1 = H(k + 1, j);
                const float a2 = three ? H(k + 2, j) : 0.0f;
                H(k, j) = p00 * a0 + p01 * a1 + (three ? p02 * a2 : 0.0f);
                H(k + 1, j) = p01 * a0 + p11 * a1 + (three ? p12 * a2 : 0.0f);
                if (three) H(k + 2, j) = p02 * a0 + p12 * a1 + p22 * a2;
            }
            // Multiplying from the right completes the similarity transform, which preserves the
            // eigenvalues. Row k + 3 is the lowest one with an entry in these three columns, and
            // filling it creates the next bulge.
            const int32_t last_row = k + 3 < n - 1 ? k + 3 : n - 1;
            for (int32_t i = 0; i <= last_row; ++i) {
                const float a0 = H(i, k), a1 = H(i, k + 1);
                const float a2 = three ? H(i, k + 2) : 0.0f;
                H(i, k) = p00 * a0 + p01 * a1 + (three ? p02 * a2 : 0.0f);
                H(i, k + 1) = p01 * a0 + p11 * a1 + (three ? p12 * a2 : 0.0f);
                if (three) H(i, k + 2) = p02 * a0 + p12 * a1 + p22 * a2;
            }
        }
        // The row update started at column k, so these positions still hold the old y and z; left
        // there, they would break the Hessenberg form.
        if (k > 0) {
            H(k + 1, k - 1) = 0.0f;
            if (k < n - 2) H(k + 2, k - 1) = 0.0f;
        }
    }
}

// Solves rows and columns first .. last of h as a block of its own.
int32_t solve_block(const float* h, int32_t n, int32_t first, int32_t last, float* wr, float* wi, float eps,
                    int32_t budget) {
    // Works on a packed copy because hessenberg_eigenvalues uses the order as its row stride.
    // Entries coupling this block to others can be dropped: the eigenvalues of a block triangular
    // matrix are those of its diagonal blocks. Results land at offset first in the full arrays.
    const int32_t m = last - first + 1;
    float* block = alloc_floats(int64_t{m} * m);
    if (block == nullptr) return 0;
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) block[int64_t{i} * m + j] = h[int64_t{first + i} * n + first + j];
    const int32_t ok = hessenberg_eigenvalues(block, wr + first, wi + first, eps, m, budget);
    algo_free(block);
    return ok;
}

}  // namespace

// Householder reduction in place: on success the matrix holds H and q holds an orthogonal Q with A
// = Q H Qᵀ. Both tensors must be float and n x n, as only their data pointers are tested. A return
// of 0 can leave both partly transformed.
int32_t hessenberg_reduce(tensor_t* matrix, tensor_t* q, float eps) {
    if (matrix->data == nullptr || q->data == nullptr) return 0;
    const int32_t n = static_cast<int32_t>(matrix->shape[0]);
    float* a = static_cast<float*>(matrix->data);
    float* qd = static_cast<float*>(q->data);
    const auto A = [a, n](int32_t i, int32_t j) -> float& { return a[int64_t{i} * n + j]; };
    const auto Q = [qd, n](int32_t i, int32_t j) -> float& { return qd[int64_t{i} * n + j]; };
    float* p = alloc_floats(n);
    float* w = alloc_floats(n);
    int32_t result = 0;
    if (p == nullptr || w == nullptr) goto done;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) Q(i, j) = i == j ? 1.0f : 0.0f;
    for (int32_t k = 0; k <= n - 3; ++k) {
        float scale = 0.0f;
        for (int32_t i = k + 1; i < n; ++i) scale = std::fmax(scale, std::fabs(A(i, k)));
        // The column is already zero below the diagonal, and dividing by scale would give NaN.
        if (scale == 0.0f) continue;
        float sigma = 0.0f;
        // Squares are taken relative to the largest entry, so for finite input sigma lies between
        // 1 and n - k - 1 and cannot underflow.
        for (int32_t i = k + 1; i < n; ++i) sigma += (A(i, k) / scale) * (A(i, k) / scale);
        if (sigma < eps) goto done;
        const float x0 = A(k + 1, k);
        float alpha = scale * sqrt_d(sigma);
        if (x0 > 0.0f) alpha = -alpha;  // opposite to x0, so x0 - alpha never cancels
        // Length of x - alpha e1, used to make v a unit vector. For x = (3, 4), alpha = -5, r =
        // sqrt(80) and v is about (0.894, 0.447).
        const float r = sqrt_d(2.0f * alpha * (alpha - x0));
        if (r <= eps) continue;
        // The vector v is kept in column k below the diagonal. This works because the updates that
        // follow write only to columns from k + 1 on, so v stays intact until alpha and the zeros
        // replace it.
        A(k + 1, k) = (x0 - alpha) / r;
        for (int32_t i = k + 2; i < n; ++i) A(i, k) = A(i, k) / r;
        const auto v = [&](int32_t i) { return A(i, k); };
        // Accumulates Q := (I - 2vvᵀ) Q one column at a time; s must be complete before the column
        // is changed.
        for (int32_t j = 0; j < n; ++j) {
            float s = 0.0f;
            for (int32_t i = k + 1; i < n; ++i) s += v(i) * Q(i, j);
            for (int32_t i = k + 1; i < n; ++i) Q(i, j) = Q(i, j) - 2.0f * s * v(i);
        }
        float c = 0.0f;
        for (int32_t j = k + 1; j < n; ++j) {
            // p = Aᵀv, w = Av and c = vᵀAv must all be computed from the unmodified matrix before
            // the update below.
            p[j] = 0.0f;
            for (int32_t i = k + 1; i < n; ++i) p[j] += A(i, j) * v(i);
        }
        for (int32_t i = 0; i < n; ++i) {
            w[i] = 0.0f;
            for (int32_t j = k + 1; j < n; ++j) w[i] += A(i, j) * v(j);
        }
        for (int32_t j = k + 1; j < n; ++j) c += p[j] * v(j);
        // Applies the reflector from both sides in one pass: A - 2vpᵀ - 2wvᵀ + 4c vvᵀ.
        for (int32_t i = k + 1; i < n; ++i)
            for (int32_t j = k + 1; j < n; ++j)
                A(i, j) = A(i, j) - 2.0f * p[j] * v(i) - 2.0f * w[i] * v(j) + 4.0f * v(i) * c * v(j);
        // Rows up to k lie outside the reflector, so they need only the multiplication from the
        // right.
        for (int32_t i = 0; i <= k; ++i)
            for (int32_t j = k + 1; j < n; ++j) A(i, j) = A(i, j) - 2.0f * w[i] * v(j);
        A(k + 1, k) = alpha;
        for (int32_t i = k + 2; i < n; ++i) A(i, k) = 0.0f;
    }
    // The loop built the product with the latest reflector leftmost; transposing it gives the Q of
    // A = Q H Qᵀ.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            const float t = Q(i, j);
            Q(i, j) = Q(j, i);
            Q(j, i) = t;
        }
    result = 1;
done:
    algo_free(w);
    algo_free(p);
    return result;
}

// Shifted QR iteration that splits the matrix wherever a subdiagonal element becomes negligible
// and solves the pieces recursively through solve_block. Sweeps overwrite h. Returns 1 only when
// every block was solved; after a 0, some entries of wr and wi may not have been written.
int32_t hessenberg_eigenvalues(float* h, float* wr, float* wi, float eps, int32_t n, int32_t max_sweeps) {
    if (max_sweeps <= 0 || n < 0) return 0;
    if (n == 0) return 1;
    const auto H = [h, n](int32_t i, int32_t j) -> float& { return h[int64_t{i} * n + j]; };
    if (n == 1) {
        wr[0] = h[0];
        wi[0] = 0.0f;
        return 1;
    }
    if (n == 2) {
        eigen_2x2(H(0, 0), H(0, 1), H(1, 0), H(1, 1), wr, wi);
        return 1;
    }
    int32_t budget = max_sweeps;
    for (;;) {
        int32_t first = 0, ok = 1;
        for (int32_t i = 0; i <= n - 2; ++i) {
            // The sum is formed in double so that two large diagonal elements cannot overflow it.
            // With eps = 1e-16 and neighbours summing to 3, the element between them must fall
            // below 3e-16.
            const double neighbours =
                std::fabs(static_cast<double>(H(i, i))) + std::fabs(static_cast<double>(H(i + 1, i + 1)));
            if (std::fabs(static_cast<double>(H(i + 1, i))) < static_cast<double>(eps) * neighbours) {
                // The bitwise & lets the remaining blocks be solved even after one has failed.
                // Each block receives the whole remaining budget, not a share of it.
                ok &= solve_block(h, n, first, i, wr, wi, eps, budget);
                first = i + 1;
            }
        }
        if (first > 0) return ok & solve_block(h, n, first, n - 1, wr, wi, eps, budget);
        // The shift: trace and determinant of the trailing 2 x 2 block.
        const float s = H(n - 2, n - 2) + H(n - 1, n - 1);
        const float t = H(n - 2, n - 2) * H(n - 1, n - 1) - H(n - 2, n - 1) * H(n - 1, n - 2);
        francis_sweep(h, n, s, t);
        // The sweep that uses up the budget is not followed by another scan, so max_sweeps = 100
        // allows 99 sweeps whose result is examined.
        if (--budget == 0) return 0;
    }
}

int32_t matrix_eigenvalues(const tensor_t* matrix, tensor_t* wr, tensor_t* wi) {
    const int32_t n = static_cast<int32_t>(matrix->shape[0]);
    float* re = static_cast<float*>(wr->data);
    float* im = static_cast<float*>(wi->data);
    // Filled first, so that entries left unsolved by a failure read as NaN. wr and wi must each
    // hold n floats.
    for (int32_t i = 0; i < n; ++i) re[i] = im[i] = std::numeric_limits<float>::quiet_NaN();
    tensor_t* work = tensor_clone(matrix);
    tensor_t* q = tensor_create_like(matrix);
    int32_t ok = 0;
    if (work != nullptr && q != nullptr) {
        // Scaling by a power of two is exact, so it changes no result of a
        // matrix in the normal range; for tiny or huge entries it keeps the
        // products of the iteration from underflowing or overflowing.
        float* a = static_cast<float*>(work->data);
        const uint32_t count = work->num;
        float largest = 0.0f;
        for (uint32_t i = 0; i < count; ++i) largest = std::fmax(largest, std::fabs(a[i]));
        // Brings the largest magnitude into [1, 2): 12 has exponent 3 and becomes 1.5. Zero and
        // infinity have no usable exponent and leave the scale at 1.
        const int exponent = largest > 0.0f && std::isfinite(largest) ? std::ilogb(largest) : 0;
        for (uint32_t i = 0; i < count; ++i) a[i] = std::ldexp(a[i], -exponent);
        // The pointer a refers to work's data, which the reduction has just turned into the
        // Hessenberg form the iteration requires. q is needed only as an output of the reduction.
        if (hessenberg_reduce(work, q, 1e-16f) == 1) ok = hessenberg_eigenvalues(a, re, im, 1e-16f, n, 100);
        // Eigenvalues scale with the matrix, so the same power of two restores them; NaN entries
        // stay NaN.
        for (int32_t i = 0; i < n; ++i) {
            re[i] = std::ldexp(re[i], exponent);
            im[i] = std::ldexp(im[i], exponent);
        }
    }
    tensor_free(q);
    tensor_free(work);
    return ok;
}

// Jacobi rotations on a symmetric matrix, which is overwritten. Off-diagonal elements above a
// threshold are removed one pair at a time, and the threshold drops by a factor of n per level.
int32_t jacobi_eigenvalues(float* a, float* values, float eps, int32_t n, int32_t max_levels) {
    const auto A = [a, n](int32_t i, int32_t j) -> float& { return a[int64_t{i} * n + j]; };
    float off = 0.0f;
    for (int32_t i = 1; i < n; ++i)
        for (int32_t j = 0; j < i; ++j) off += A(i, j) * A(i, j);
    // Only the lower triangle was summed; doubling accounts for its mirror image.
    off = 2.0f * off;
    int32_t result = 0;
    if (max_levels <= 0) {
        result = 0;
    } else if (off <= eps) {
        result = 1;
    } else {
        float thr = off;
        for (int32_t level = 1;; ++level) {
            // With n = 3 and off = 9 the levels use 3, 1, 1/3 and so on.
            thr = thr / static_cast<float>(n);
            for (;;) {
                int32_t p = 0, q = 0;
                bool found = false;
                // The search restarts at the top after every rotation, because a rotation changes
                // the other elements of rows p and q and can make one large again.
                for (p = 1; p < n && !found; ++p)
                    for (q = 0; q < p; ++q)
                        if (std::fabs(A(p, q)) > thr) {
                            found = true;
                            break;
                        }
                if (!found) break;
                --p;  // the outer loop stepped past the row it found
                const float d = A(q, q) - A(p, p);
                const float t2 = 2.0f * A(p, q);
                const float r = sqrt_d(d * d + t2 * t2);
                float sin2 = static_cast<float>(static_cast<double>(t2) / static_cast<double>(r));
                // Taking the sign from d keeps the angle within 45 degrees, with cos2 = |d| / r.
                // For app = aqq = 2 and apq = 1, sin2 = 1 and cos2 = 0, and the diagonal becomes 1
                // and 3.
                if (d < 0.0f) sin2 = -sin2;
                const float cos2 = sqrt_d(1.0f - sin2 * sin2);
                const float s = static_cast<float>(static_cast<double>(sin2) /
                                                   std::sqrt(2.0 * (1.0 + static_cast<double>(cos2))));
                const float c = sqrt_d(1.0f - s * s);
                // Copies are needed because both new diagonal values depend on both old ones.
                const float app = A(p, p), aqq = A(q, q), apq = A(p, q), c2 = c * c;
                A(p, p) = aqq + app * c2 - aqq * c2 - sin2 * apq;
                A(q, q) = app - app * c2 + aqq * c2 + sin2 * apq;
                // Set to exactly zero, so rounding cannot make the search find the same pair at
                // once.
                A(p, q) = A(q, p) = 0.0f;
                for (int32_t k = 0; k < n; ++k) {
                    if (k == p || k == q) continue;
                    const float x = A(p, k), y = A(q, k);
                    A(p, k) = x * c - y * s;
                    A(q, k) = x * s + y * c;
                }
                // Copies the rotated rows into the columns to keep the matrix symmetric for the
                // next search.
                for (int32_t k = 0; k < n; ++k) {
                    if (k == p || k == q) continue;
                    A(k, p) = A(p, k);
                    A(k, q) = A(q, k);
                }
            }
            // Tested before eps, so a level that reaches max_levels returns 0 even if its
            // threshold is already small enough.
            if (level >= max_levels) {
                result = 0;
                break;
            }
            if (thr <= eps) {
                result = 1;
                break;
            }
        }
    }
    // The diagonal is copied out unsorted, also when the result is 0.
    for (int32_t i = 0; i < n; ++i) values[i] = A(i, i);
    return result;
}

// Gaussian elimination with full pivoting; a and b are overwritten. Returns 0 for bad arguments, a
// failed allocation or a pivot below eps, in which case x is not written.
int32_t solve_linear_system(float* a, float* b, float* x, float eps, int32_t n) {
    if (a == nullptr || b == nullptr || x == nullptr || n < 1) return 0;
    const int64_t bytes = int64_t{n} * static_cast<int64_t>(sizeof(int32_t));
    if (bytes > int64_t{UINT32_MAX}) return 0;
    int32_t* pivot = static_cast<int32_t*>(algo_malloc(static_cast<uint32_t>(bytes)));
    if (pivot == nullptr) return 0;
    const auto A = [a, n](int32_t i, int32_t j) -> float& { return a[int64_t{i} * n + j]; };
    int32_t result = 0;
    for (int32_t k = 0; k < n; ++k) {
        int32_t row = k, col = k;
        // Starts below every magnitude, so a zero element is still accepted as a candidate. If all
        // remaining elements are NaN it stays -1, and the negated test below rejects it for any
        // non-negative eps.
        float best = -1.0f;
        for (int32_t i = k; i < n; ++i)
            for (int32_t j = k; j < n; ++j)
                if (std::fabs(A(i, j)) > best) {
                    best = std::fabs(A(i, j));
                    row = i;
                    col = j;
                }
        pivot[k] = col;
        if (!(best >= eps)) goto done;
        // Swapping two equations must carry b along but does not affect the order of the unknowns.
        if (row != k) {
            for (int32_t j = 0; j < n; ++j) std::swap(A(k, j), A(row, j));
            std::swap(b[k], b[row]);
        }
        // Swapping columns renames unknowns, so finished rows above k must be swapped too;
        // pivot[k] remembers the exchange.
        if (col != k)
            for (int32_t i = 0; i < n; ++i) std::swap(A(i, k), A(i, col));
        // The reciprocal replaces the pivot and row k is scaled by it, leaving an implied unit
        // diagonal, so back substitution needs no division.
        A(k, k) = 1.0f / A(k, k);
        for (int32_t j = k + 1; j < n; ++j) A(k, j) = A(k, j) * A(k, k);
        b[k] = b[k] * A(k, k);
        for (int32_t i = k + 1; i < n; ++i) {
            // Column k keeps its multipliers, since A(i, k) is read again for b[i] below.
            for (int32_t j = k + 1; j < n; ++j) A(i, j) = A(i, j) - A(i, k) * A(k, j);
            b[i] = b[i] - A(i, k) * b[k];
        }
    }
    x[n - 1] = b[n - 1];
    for (int32_t i = n - 2; i >= 0; --i) {
        float sum = 0.0f;
        for (int32_t j = i + 1; j < n; ++j) sum += A(i, j) * x[j];
        x[i] = b[i] - sum;
    }
    // Undoes the column exchanges last to first, as later ones acted on already exchanged columns.
    // For 2y = 4 and x = 3 the pivot comes from column 1, back substitution gives (2, 3), and the
    // swap restores (3, 2).
    for (int32_t k = n - 1; k >= 0; --k)
        if (pivot[k] != k) std::swap(x[k], x[pivot[k]]);
    result = 1;
done:
    algo_free(pivot);
    return result;
}

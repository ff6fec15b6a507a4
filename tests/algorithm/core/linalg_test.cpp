// Dense linear algebra: the Hessenberg reduction's factorisation, eigenvalues
// checked by their characteristic determinant (a reference computed in double
// complex arithmetic), the fixtures of the 2 x 2 and diagonal cases, the
// relative split test, tiny matrices whose unscaled reflector would underflow,
// the cyclic matrices that the standard shift never splits, the Jacobi
// levels, and Gaussian elimination.
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "algorithm/core/linalg.h"
#include "tests/algorithm/core/core_test_support.h"

namespace {

class LinalgTest : public CoreTest {
  protected:
    tensor_t* square(const std::vector<float>& v) {
        const uint32_t n = uint32_t(std::lround(std::sqrt(double(v.size()))));
        tensor_t* t = tensor_create(ELEM_FLOAT, 2, n, n);
        std::memcpy(t->data, v.data(), v.size() * sizeof(float));
        return t;
    }
};

// |det(A - lambda I)| relative to the scale of A, in double complex.
double characteristic(const std::vector<float>& a, std::complex<double> lambda) {
    const int n = int(std::lround(std::sqrt(double(a.size()))));
    std::vector<std::complex<double>> m(a.begin(), a.end());
    double scale = 0;
    for (float v : a) scale = std::max(scale, double(std::fabs(v)));
    for (int i = 0; i < n; ++i) m[i * n + i] -= lambda;
    std::complex<double> det = 1;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::abs(m[i * n + k]) > std::abs(m[p * n + k])) p = i;
        if (p != k)
            for (int j = 0; j < n; ++j) std::swap(m[k * n + j], m[p * n + j]), det = -det;
        if (std::abs(m[k * n + k]) == 0) return 0;
        det *= m[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const auto f = m[i * n + k] / m[k * n + k];
            for (int j = k; j < n; ++j) m[i * n + j] -= f * m[k * n + j];
        }
    }
    return std::abs(det) / std::pow(scale * n, n);
}

void expect_eigenvalues(const std::vector<float>& a, const float* wr, const float* wi, const char* what) {
    const int n = int(std::lround(std::sqrt(double(a.size()))));
    double trace = 0, sum = 0;
    for (int i = 0; i < n; ++i) {
        trace += a[i * n + i];
        sum += wr[i];
        EXPECT_LT(characteristic(a, {wr[i], wi[i]}), 1e-4)
            << what << " eigenvalue " << i << ": " << wr[i] << " + " << wi[i] << "i";
    }
    double scale = 0;
    for (float v : a) scale = std::max(scale, double(std::fabs(v)));
    EXPECT_NEAR(sum, trace, 1e-4 * scale * n) << what;
}

TEST_F(LinalgTest, HessenbergReductionFactorises) {
    std::mt19937 rng(5);
    for (uint32_t n : {1u, 2u, 3u, 5u, 7u}) {
        std::vector<float> a(n * n);
        for (float& v : a) v = float(int(rng() % 200) - 100) / 10.0f;
        tensor_t* m = square(a);
        tensor_t* q = tensor_create_like(m);
        ASSERT_EQ(hessenberg_reduce(m, q, 1e-16f), 1);
        const float* h = static_cast<const float*>(m->data);
        const float* qd = static_cast<const float*>(q->data);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j + 1 < i; ++j) EXPECT_EQ(h[i * n + j], 0.0f) << n << ": " << i << "," << j;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) {
                double qhqt = 0, qqt = 0;
                for (uint32_t k = 0; k < n; ++k) {
                    qqt += double(qd[i * n + k]) * qd[j * n + k];
                    for (uint32_t l = 0; l < n; ++l)
                        qhqt += double(qd[i * n + k]) * h[k * n + l] * qd[j * n + l];
                }
                EXPECT_NEAR(qhqt, a[i * n + j], 1e-4) << n << ": " << i << "," << j;
                EXPECT_NEAR(qqt, i == j ? 1.0 : 0.0, 1e-5);
            }
        tensor_free(q);
        tensor_free(m);
    }
    tensor_t* empty = tensor_wrap(nullptr, ELEM_FLOAT, 2, 3u, 3u);
    tensor_t* q = tensor_create(ELEM_FLOAT, 2, 3u, 3u);
    EXPECT_EQ(hessenberg_reduce(empty, q, 1e-16f), 0);
    tensor_free(q);
    tensor_free(empty);
}

TEST_F(LinalgTest, SmallBlockFixtures) {
    float wr[2] = {}, wi[2] = {};
    float h1[4] = {2, 0, 0, 3};
    ASSERT_EQ(hessenberg_eigenvalues(h1, wr, wi, 1e-7f, 2, 10), 1);
    EXPECT_EQ(wr[0], 3.0f);
    EXPECT_EQ(wr[1], 2.0f);
    EXPECT_EQ(wi[0], 0.0f);
    float h2[4] = {0, -1, 1, 0};
    ASSERT_EQ(hessenberg_eigenvalues(h2, wr, wi, 1e-7f, 2, 10), 1);
    EXPECT_EQ(wr[0], 0.0f);
    EXPECT_EQ(wi[0], 1.0f);
    EXPECT_EQ(wi[1], -1.0f);
    float h3[9] = {1, 2, 3, 4, 5, 6, 0, 7, 8};
    float w3r[3] = {-5, -5, -5}, w3i[3] = {-5, -5, -5};
    EXPECT_EQ(hessenberg_eigenvalues(h3, w3r, w3i, 1e-7f, 3, 0), 0);
    EXPECT_EQ(w3r[0], -5.0f);  // nothing written
    EXPECT_EQ(w3i[2], -5.0f);
    // A subdiagonal below eps times its two diagonal neighbours splits: the
    // eigenvalues are the diagonal, in order; just above the bound it does not.
    float split[9] = {1, 5, 6, 2.9e-7f, 2, 7, 0, 0, 3};
    ASSERT_EQ(hessenberg_eigenvalues(split, w3r, w3i, 1e-7f, 3, 1), 1);
    EXPECT_EQ(std::vector<float>(w3r, w3r + 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(w3i, w3i + 3), (std::vector<float>{0, 0, 0}));
    // Just above the bound rows 0 and 1 stay one 2 x 2 block: its larger root
    // comes first.
    float joined[9] = {1, 5, 6, 3.1e-7f, 2, 7, 0, 0, 3};
    ASSERT_EQ(hessenberg_eigenvalues(joined, w3r, w3i, 1e-7f, 3, 1), 1);
    EXPECT_NEAR(w3r[0], 2.0f, 1e-5f);
    EXPECT_NEAR(w3r[1], 1.0f, 1e-5f);
    EXPECT_EQ(w3r[2], 3.0f);
}

// Hessenberg entries of about 2^-50: every vector of the QR sweep is a
// product of two entries, whose squares underflow to 0 in single precision
// unless the vector is scaled first. The eigenvalues are those of the
// unscaled matrix, scaled.
TEST_F(LinalgTest, TinyHessenbergMatrixKeepsItsEigenvalues) {
    const std::vector<float> h = {4, -2, 7, 1, 3, 6, 1,  -5, 2, 0, 0, 8, -3,
                                  4, 1,  0, 0, 2, 5, -6, 0,  0, 0, 3, 2};
    std::vector<float> tiny(h);
    for (float& v : tiny) v = std::ldexp(v, -50);
    float wr[5], wi[5];
    ASSERT_EQ(hessenberg_eigenvalues(tiny.data(), wr, wi, 1e-16f, 5, 100), 1);
    for (int i = 0; i < 5; ++i) {
        wr[i] = std::ldexp(wr[i], 50);
        wi[i] = std::ldexp(wi[i], 50);
    }
    expect_eigenvalues(h, wr, wi, "2^-50");
}

TEST_F(LinalgTest, DiagonalMatrixKeepsDiagonalOrder) {
    tensor_t* m = square({1, 0, 0, 0, 2, 0, 0, 0, 3});
    tensor_t* wr = tensor_create(ELEM_FLOAT, 1, 3u);
    tensor_t* wi = tensor_create(ELEM_FLOAT, 1, 3u);
    EXPECT_EQ(matrix_eigenvalues(m, wr, wi), 1);
    const float* r = static_cast<const float*>(wr->data);
    const float* i = static_cast<const float*>(wi->data);
    EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(i, i + 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(static_cast<const float*>(m->data)[4], 2.0f);  // the input is left alone
    for (tensor_t* t : {m, wr, wi}) tensor_free(t);
}

// Random matrices (near convergence their subdiagonals fall far below single
// precision, which the 1e-16 tolerance waits for), a matrix scaled to 1e-30
// and a symmetric one.
TEST_F(LinalgTest, EigenvaluesSatisfyTheCharacteristicEquation) {
    std::mt19937 rng(9);
    struct named_t {
        std::string name;
        std::vector<float> a;
    };
    std::vector<named_t> cases;
    for (int n : {3, 4, 5, 6, 8})
        for (int k = 0; k < 8; ++k) {
            std::vector<float> a(n * n);
            for (float& v : a) v = float(int(rng() % 200) - 100) / 10.0f;
            cases.push_back({"random" + std::to_string(n) + "." + std::to_string(k), a});
        }
    std::vector<float> tiny = cases[8].a;
    for (float& v : tiny) v *= 1e-30f;
    cases.push_back({"tiny", tiny});
    std::vector<float> symmetric(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) symmetric[i * 4 + j] = symmetric[j * 4 + i] = float(i + 2 * j + 1);
    cases.push_back({"symmetric", symmetric});

    for (const auto& c : cases) {
        const uint32_t n = uint32_t(std::lround(std::sqrt(double(c.a.size()))));
        tensor_t* m = square(c.a);
        tensor_t* wr = tensor_create(ELEM_FLOAT, 1, n);
        tensor_t* wi = tensor_create(ELEM_FLOAT, 1, n);
        EXPECT_EQ(matrix_eigenvalues(m, wr, wi), 1) << c.name;
        const float* r = static_cast<const float*>(wr->data);
        const float* im = static_cast<const float*>(wi->data);
        if (c.name == "tiny") {
            // Same eigenvalues as the unscaled matrix, scaled.
            std::vector<float> unscaled(c.a);
            for (float& v : unscaled) v *= 1e30f;
            std::vector<float> r30(r, r + n), i30(im, im + n);
            for (float& v : r30) v *= 1e30f;
            for (float& v : i30) v *= 1e30f;
            expect_eigenvalues(unscaled, r30.data(), i30.data(), "tiny");
        } else {
            expect_eigenvalues(c.a, r, im, c.name.c_str());
        }
        for (tensor_t* t : {m, wr, wi}) tensor_free(t);
    }
    EXPECT_EQ(gm.count, 1u);
}

// A cyclic permutation is a fixed point of the standard shift: the sweeps run
// out without a split and the driver reports it, the values left NaN.
TEST_F(LinalgTest, CyclicMatrixRunsOutOfSweeps) {
    for (uint32_t n : {3u, 4u, 5u}) {
        std::vector<float> a(n * n, 0.0f);
        for (uint32_t i = 0; i < n; ++i) a[((i + 1) % n) * n + i] = 1.0f;
        tensor_t* m = square(a);
        tensor_t* wr = tensor_create(ELEM_FLOAT, 1, n);
        tensor_t* wi = tensor_create(ELEM_FLOAT, 1, n);
        EXPECT_EQ(matrix_eigenvalues(m, wr, wi), 0) << n;
        for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(static_cast<float*>(wr->data)[i])) << n;
        for (tensor_t* t : {m, wr, wi}) tensor_free(t);
    }
}

TEST_F(LinalgTest, DriverReportsMissingWorkMemory) {
    reset_arena(280);
    tensor_t* m = square({1, 2, 3, 4, 5, 6, 7, 8, 9});
    tensor_t* wr = tensor_create(ELEM_FLOAT, 1, 3u);
    tensor_t* wi = tensor_create(ELEM_FLOAT, 1, 3u);
    ASSERT_NE(wi, nullptr);
    const uint32_t count = gm.count, used = gm.used;
    EXPECT_EQ(matrix_eigenvalues(m, wr, wi), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(static_cast<float*>(wr->data)[i]));
    EXPECT_EQ(gm.count, count);
    EXPECT_EQ(gm.used, used);
}

TEST_F(LinalgTest, JacobiLevels) {
    float diag[4] = {4, 0, 0, -1}, values[2] = {};
    EXPECT_EQ(jacobi_eigenvalues(diag, values, 1e-6f, 2, 5), 1);
    EXPECT_EQ(values[0], 4.0f);
    EXPECT_EQ(values[1], -1.0f);
    float a[4] = {2, 1, 1, 2};
    EXPECT_EQ(jacobi_eigenvalues(a, values, 1e-6f, 2, 100), 1);
    EXPECT_NEAR(values[0], 3.0f, 1e-6);
    EXPECT_NEAR(values[1], 1.0f, 1e-6);
    float b[4] = {2, 1, 1, 2};
    EXPECT_EQ(jacobi_eigenvalues(b, values, 1e-6f, 2, 10), 0);
    EXPECT_NEAR(values[0], 3.0f, 1e-6);
    float c[4] = {2, 1, 1, 2};
    EXPECT_EQ(jacobi_eigenvalues(c, values, 1e-6f, 2, 0), 0);
    EXPECT_EQ(values[0], 2.0f);  // the diagonal is still copied out

    // A symmetric 5 x 5: eigenvalues keep the trace and the squared norm.
    std::mt19937 rng(2);
    std::vector<float> s(25);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j <= i; ++j) s[i * 5 + j] = s[j * 5 + i] = float(int(rng() % 21) - 10);
    double trace = 0, norm2 = 0;
    for (int i = 0; i < 5; ++i) trace += s[i * 5 + i];
    for (float v : s) norm2 += double(v) * v;
    std::vector<float> work = s, vals(5);
    EXPECT_EQ(jacobi_eigenvalues(work.data(), vals.data(), 1e-3f, 5, 100), 1);
    double sum = 0, sum2 = 0;
    for (float v : vals) sum += v, sum2 += double(v) * v;
    EXPECT_NEAR(sum, trace, 1e-3);
    EXPECT_NEAR(sum2, norm2, 1e-3 * norm2);
    for (float v : vals) EXPECT_LT(characteristic(s, {v, 0}), 1e-4) << v;
}

TEST_F(LinalgTest, SolveLinearSystem) {
    float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, b[3] = {4, 5, 6}, x[3] = {};
    ASSERT_EQ(solve_linear_system(id, b, x, 1e-6f, 3), 1);
    EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{4, 5, 6}));
    float zero[4] = {}, bz[2] = {1, 1}, xz[2];
    EXPECT_EQ(solve_linear_system(zero, bz, xz, 1e-6f, 2), 0);
    EXPECT_EQ(solve_linear_system(nullptr, bz, xz, 1e-6f, 2), 0);
    EXPECT_EQ(solve_linear_system(zero, bz, xz, 1e-6f, 0), 0);
    // Complete pivoting with row and column exchanges (zero leading element).
    const std::vector<float> a = {0, 2, 1, 1, 1, 1, 3, 0, 2};
    const std::vector<float> want = {1, -2, 3};
    std::vector<float> rhs(3, 0.0f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rhs[i] += a[i * 3 + j] * want[j];
    std::vector<float> work = a, got(3);
    ASSERT_EQ(solve_linear_system(work.data(), rhs.data(), got.data(), 1e-6f, 3), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
    EXPECT_EQ(gm.count, 1u);

    reset_arena(8);
    std::vector<float> again = a, r2(3, 1.0f);
    EXPECT_EQ(solve_linear_system(again.data(), r2.data(), got.data(), 1e-6f, 3), 0);
}

}  // namespace

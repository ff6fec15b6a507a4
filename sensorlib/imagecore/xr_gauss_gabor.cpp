// Scale-space Gaussians, box passes and Gabor filters (see xr_gauss_gabor.h).
//
// The fixed half kernels of XrGaussianSmooth are exactly what
// XrInitGaussKernels computes for sigma 1.6, initial sigma 0.5, a doubled
// first image and six levels; both come from one level builder. Separable
// passes keep the tap order of a per-pixel sum while running whole rows at a
// time, so the loops vectorise and the results stay those of the per-pixel
// rule. All sizes are 32-bit; every function frees its blocks on every exit.
#include "sensorlib/imagecore/xr_gauss_gabor.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

int32_t g_gaussLevels = 0;
uint16_t* g_gaussKsize = nullptr;
float** g_gaussKernels = nullptr;

namespace {

constexpr int kFixedLevels = 6;
constexpr int kFixedHalf = 10;

// Kernel length and sigma of every level of an n-level scale space.
struct LevelSigma {
    double sigma;
    int32_t length;
};

bool LevelSigmas(int32_t doubled, int32_t n, float sigma, float initSigma, LevelSigma* out) {
    const double k = std::pow(2.0, static_cast<double>(1.0f / static_cast<float>(n - 3)));
    const double s2 = static_cast<double>(initSigma) * initSigma * (doubled ? 4.0 : 1.0);
    const double r0 = static_cast<double>(sigma) * sigma - s2;
    double si = std::sqrt(r0 > 0.0 ? r0 : 0.0);  // no blur left to add: a one-tap kernel
    for (int32_t i = 0; i < n; ++i) {
        if (i == 1) {
            si = sigma * std::sqrt(k * k - 1.0);
        } else if (i > 1) {
            si *= k;
        }
        const double len = 6.0 * si + 1.0;
        if (!(len < 65535.0)) return false;
        out[i] = {si, static_cast<int32_t>(len) | 1};
    }
    return true;
}

void HalfKernel(double sigma, int32_t length, float* h) {
    const float s = static_cast<float>(sigma);
    const float c = -0.5f / (s * s);
    h[0] = 1.0f;
    for (int32_t j = 1; j <= length / 2; ++j) h[j] = std::exp(static_cast<float>(j * j) * c);
}

struct FixedTable {
    int32_t length[kFixedLevels];
    float half[kFixedLevels][kFixedHalf];
};

const FixedTable& Fixed() {
    static const FixedTable table = [] {
        FixedTable t{};
        LevelSigma ls[kFixedLevels];
        LevelSigmas(1, kFixedLevels, 1.6f, 0.5f, ls);
        for (int i = 0; i < kFixedLevels; ++i) {
            t.length[i] = ls[i].length;
            HalfKernel(ls[i].sigma, ls[i].length, t.half[i]);
        }
        return t;
    }();
    return table;
}

inline float* Row32f(const XrImage* img, int32_t y) {
    return reinterpret_cast<float*>(img->imageData + static_cast<int64_t>(y) * img->widthStep);
}

bool FloatPair(const XrImage* a, const XrImage* b) {
    return a != nullptr && b != nullptr && a->depth == DEPTH_32F && b->depth == DEPTH_32F &&
           a->width == b->width && a->height == b->height && a->width > 0 && a->height > 0 &&
           a->imageData != nullptr && b->imageData != nullptr;
}

// Separable Gaussian with the half kernel h of length L; see XrGaussianSmooth.
int SmoothSeparable(const XrImage* src, XrImage* dst, const float* h, int32_t L, const char* name) {
    if (L < 3 || h == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...ksize < 3\n", name);
        return -1;
    }
    if (!FloatPair(src, dst)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image error\n", name);
        return -1;
    }
    const int32_t W = src->width, H = src->height, c = (L - 1) / 2;
    int ret = -1;
    float* k = nullptr;
    float* mid = nullptr;
    float* tmp = nullptr;
    do {
        k = static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(L) * sizeof(float)));
        if (k == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pKernel == NULL\n", name);
            break;
        }
        float sum = 0.0f;
        for (int32_t i = 0; i < L; ++i) {
            k[i] = h[i >= c ? i - c : c - i];
            sum += k[i];
        }
        if (std::fabs(sum) > 1e-10f) {
            for (int32_t i = 0; i < L; ++i) k[i] /= sum;
        }
        mid = static_cast<float*>(
            XrSafeAlloc(static_cast<uint32_t>(static_cast<uint64_t>(W) * H * sizeof(float))));
        if (mid == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pImg == NULL\n", name);
            break;
        }
        tmp = static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(W) * sizeof(float)));
        if (tmp == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...pTemp == NULL\n", name);
            break;
        }
        // Horizontal pass into the intermediate.
        for (int32_t y = 0; y < H; ++y) {
            const float* s = Row32f(src, y);
            float* o = mid + static_cast<int64_t>(y) * W;
            for (int32_t i = 0; i < L; ++i) {
                const float ki = k[i];
                for (int32_t x = c; x + c < W; ++x) o[x] += ki * s[x - c + i];
            }
            for (int32_t x = 0; x < W; ++x) {
                if (x >= c && x + c < W) continue;
                float ws = 0.0f, ks = 0.0f;
                for (int32_t i = 0; i < L; ++i) {
                    const int32_t sx = x - c + i;
                    if (sx < 0 || sx >= W) continue;
                    ws += k[i] * s[sx];
                    ks += k[i];
                }
                if (std::fabs(ks) > 1e-10f) o[x] = ws / ks;
            }
        }
        // Vertical pass, row by row through the row buffer.
        for (int32_t y = 0; y < H; ++y) {
            float ks = 0.0f;
            for (int32_t x = 0; x < W; ++x) tmp[x] = 0.0f;
            for (int32_t i = 0; i < L; ++i) {
                const int32_t sy = y - c + i;
                if (sy < 0 || sy >= H) continue;
                const float ki = k[i];
                const float* m = mid + static_cast<int64_t>(sy) * W;
                for (int32_t x = 0; x < W; ++x) tmp[x] += ki * m[x];
                ks += ki;
            }
            float* d = Row32f(dst, y);
            if (y >= c && y + c < H) {
                std::memcpy(d, tmp, static_cast<size_t>(W) * sizeof(float));
            } else if (std::fabs(ks) > 1e-10f) {
                for (int32_t x = 0; x < W; ++x) d[x] = tmp[x] / ks;
            }
        }
        ret = 0;
    } while (false);
    XR_SAFE_FREE(tmp);
    XR_SAFE_FREE(mid);
    XR_SAFE_FREE(k);
    return ret;
}

// 1/k rounded to six decimal places (entry 0 is 0).
float Reciprocal(int32_t k) {
    static const auto table = [] {
        struct {
            float v[90];
        } t{};
        for (int i = 1; i < 90; ++i) t.v[i] = static_cast<float>(std::round(1e6 / i) / 1e6);
        return t;
    }();
    if (k < 90) return table.v[k];
    return static_cast<float>(std::round(1e6 / k) / 1e6);
}

bool CopyBlock(const XrImage* from, XrImage* to) {
    if (from == to) return true;
    if (to->imageSize != from->imageSize || to->widthStep != from->widthStep) return false;
    std::memcpy(to->imageData, from->imageData, static_cast<size_t>(from->imageSize));
    return true;
}

struct BoxPlan {
    int count;
    int width[4];
};

BoxPlan PlanFor(uint8_t mode, uint16_t level) {
    static const BoxPlan mode0[6] = {{4, {3, 3, 3, 3}}, {4, {3, 3, 3, 5}}, {3, {3, 3, 5}},
                                     {3, {3, 3, 5}},    {3, {3, 3, 5}},    {3, {3, 3, 5}}};
    static const BoxPlan mode16[6] = {{0, {}},        {4, {3, 3, 3, 5}}, {3, {3, 3, 5}},
                                      {3, {3, 3, 5}}, {3, {3, 3, 5}},    {0, {}}};
    static const BoxPlan other[6] = {{4, {3, 3, 3, 3}}, {3, {3, 3, 3}}, {3, {3, 3, 3}},
                                     {3, {3, 3, 5}},    {3, {3, 3, 5}}, {3, {3, 3, 5}}};
    const BoxPlan* t = mode == 0 ? mode0 : (mode == 16 ? mode16 : other);
    return t[level];
}

// Gabor filtering shared by the bank and the orientation variant; Out is the
// output sample type, maxOut its clamp. Kernel i has theta = (i * thetaScale)
// / thetaDiv in single precision, left to right (the bank divides by 1).
template <typename Out>
int GaborFilter(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                float sigma, int32_t count, uint32_t lambda, int32_t radius, float thetaScale, float thetaDiv,
                float binWidth, float maxOut, Out* dst) {
    const int32_t R = rows, C = cols, side = 2 * radius + 1;
    int ret = 0;
    ST_FilterKernel* kernels = nullptr;
    float* fullSum = nullptr;
    uint8_t* work = nullptr;
    do {
        kernels = static_cast<ST_FilterKernel*>(
            XrSafeAlloc(static_cast<uint32_t>(count * sizeof(ST_FilterKernel))));
        fullSum = kernels ? static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(count * sizeof(float))))
                          : nullptr;
        if (fullSum == nullptr) {
            ret = -2;
            break;
        }
        for (int32_t i = 0; i < count && ret == 0; ++i) {
            if (XrGaborKernel(&kernels[i], gamma, sigma, static_cast<float>(i) * thetaScale / thetaDiv, 0.0f,
                              lambda, radius) != 0) {
                ret = -2;
                break;
            }
            float s = 0.0f;
            for (int32_t t = 0; t < side * side; ++t) s += kernels[i].data[t];
            fullSum[i] = s;
        }
        if (ret != 0) break;
        work = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(R) * static_cast<uint32_t>(C)));
        if (work == nullptr) {
            ret = -2;
            break;
        }
        std::memcpy(work, src, static_cast<size_t>(R) * static_cast<size_t>(C));
        for (int32_t y = 0; y < R; ++y) {
            for (int32_t x = 0; x < C; ++x) {
                const int64_t at = static_cast<int64_t>(y) * C + x;
                int32_t bin = XrOrientBin(orient[at] + 90, binWidth);
                bin = bin < count ? bin : 0;
                const float* kd = kernels[bin].data;
                float ws = 0.0f, ks = 0.0f;
                if (y >= radius && y + radius < R && x >= radius && x + radius < C) {
                    const uint8_t* p = work + at - static_cast<int64_t>(radius) * C - radius;
                    for (int32_t ky = 0; ky < side; ++ky, p += C, kd += side) {
                        for (int32_t kx = 0; kx < side; ++kx) ws += kd[kx] * static_cast<float>(p[kx]);
                    }
                    ks = fullSum[bin];
                } else {
                    for (int32_t ky = 0; ky < side; ++ky) {
                        const int32_t sy = y - radius + ky;
                        for (int32_t kx = 0; kx < side; ++kx) {
                            const int32_t sx = x - radius + kx;
                            if (sy < 0 || sy >= R || sx < 0 || sx >= C) continue;
                            const float kv = kd[ky * side + kx];
                            ws += kv * static_cast<float>(work[static_cast<int64_t>(sy) * C + sx]);
                            ks += kv;
                        }
                    }
                }
                if (ws == 0.0f) {
                    dst[at] = static_cast<Out>(src[at]);
                    continue;
                }
                const float v = ws / ks;
                dst[at] = v > maxOut ? static_cast<Out>(maxOut)
                                     : (v < 0.0f || std::isnan(v) ? 0 : static_cast<Out>(v));
            }
        }
    } while (false);
    if (kernels != nullptr) {
        for (int32_t i = 0; i < count; ++i) XR_SAFE_FREE(kernels[i].data);
    }
    XR_SAFE_FREE(work);
    XR_SAFE_FREE(fullSum);
    XR_SAFE_FREE(kernels);
    return ret;
}

}  // namespace

int XrGaussianSmooth(const XrImage* src, XrImage* dst, int32_t level) {
    if (level < 0 || level >= kFixedLevels) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGaussianSmooth...ksize < 3\n");
        return -1;
    }
    const FixedTable& t = Fixed();
    return SmoothSeparable(src, dst, t.half[level], t.length[level], "XrGaussianSmooth");
}

int XrGaussianSmoothDyn(const XrImage* src, XrImage* dst, int32_t level) {
    const bool have =
        level >= 0 && level < g_gaussLevels && g_gaussKsize != nullptr && g_gaussKernels != nullptr;
    return SmoothSeparable(src, dst, have ? g_gaussKernels[level] : nullptr, have ? g_gaussKsize[level] : 0,
                           "XrGaussianSmoothDyn");
}

int XrInitGaussKernels(int32_t doubled, int32_t n, float sigma, float initSigma) {
    if (n < 4 || !(sigma > 0.0f) || !(initSigma > 0.0f)) {
        return -1;
    }
    XrReleaseGaussKernels();
    LevelSigma* ls = XrAllocTyped<LevelSigma>(n);
    if (ls == nullptr) {
        return -2;
    }
    int ret = 0;
    do {
        if (!LevelSigmas(doubled, n, sigma, initSigma, ls)) {
            ret = -1;
            break;
        }
        g_gaussKsize = XrAllocTyped<uint16_t>(n);
        g_gaussKernels = g_gaussKsize ? XrAllocTyped<float*>(n) : nullptr;
        if (g_gaussKernels == nullptr) {
            ret = -2;
            break;
        }
        g_gaussLevels = n;
        for (int32_t i = 0; i < n; ++i) {
            g_gaussKsize[i] = static_cast<uint16_t>(ls[i].length);
            g_gaussKernels[i] = static_cast<float*>(
                XrSafeAlloc(static_cast<uint32_t>((ls[i].length / 2 + 1) * sizeof(float))));
            if (g_gaussKernels[i] == nullptr) {
                ret = -2;
                break;
            }
            HalfKernel(ls[i].sigma, ls[i].length, g_gaussKernels[i]);
        }
    } while (false);
    XR_SAFE_FREE(ls);
    if (ret != 0) {
        XrReleaseGaussKernels();
    }
    return ret;
}

void XrReleaseGaussKernels(void) {
    if (g_gaussKernels != nullptr) {
        for (int32_t i = 0; i < g_gaussLevels; ++i) XR_SAFE_FREE(g_gaussKernels[i]);
    }
    XR_SAFE_FREE(g_gaussKernels);
    XR_SAFE_FREE(g_gaussKsize);
    g_gaussLevels = 0;
}

namespace {

// Source rows inside the window of row y (the window clipped at the edges).
inline int32_t RowsIn(int32_t y, int32_t r, int32_t H) {
    return (y + r < H ? y + r : H - 1) - (y - r > 0 ? y - r : 0) + 1;
}
inline int32_t ColsIn(int32_t x, int32_t r, int32_t W) {
    return (x + r < W ? x + r : W - 1) - (x - r > 0 ? x - r : 0) + 1;
}

// The column sums move from row y to row y + 1: the entering row is added,
// then the leaving row subtracted, each column on its own.
void ColumnStep(const XrImage* src, float* col, int32_t W, int32_t H, int32_t r, int32_t y) {
    if (y + r + 1 < H) {
        const float* in = Row32f(src, y + r + 1);
        for (int32_t x = 0; x < W; ++x) col[x] += in[x];
    }
    if (y - r >= 0) {
        const float* out = Row32f(src, y - r);
        for (int32_t x = 0; x < W; ++x) col[x] -= out[x];
    }
}

// One row's running sum along the row: a chain of dependent adds.
void BoxRow(const float* col, float* d, int32_t W, int32_t r, int32_t rowsIn) {
    float sum = 0.0f;
    for (int32_t x = 0; x <= r && x < W; ++x) sum += col[x];
    for (int32_t x = 0; x < W; ++x) {
        d[x] = sum * Reciprocal(ColsIn(x, r, W) * rowsIn);
        if (x + r + 1 < W) sum += col[x + r + 1];
        if (x - r >= 0) sum -= col[x - r];
    }
}

#if XR_SIMD_AVX2
// Widest window the eight-row form takes (its reciprocal table).
constexpr int32_t kBoxLanesMaxW = 15;

// One block of eight rows: t holds their column sums one column per vector
// (lane j row y + j), o the results in the same layout.
struct BoxBlock {
    float* t;
    float* o;
    int32_t y;
    alignas(32) float rec[kBoxLanesMaxW + 1][8];
    int32_t recRows[8];  // the rows in the window lane j's reciprocals are for (-1: none yet)
};

// The column sums of the block's eight rows, from `col` (which then stands at
// row y + 8), one column per vector into t: four columns at a time, the
// eight rows' sums are stepped in registers (ColumnStep's add, then
// subtract, per column) and transposed four by four.
XR_TARGET_AVX2 void BoxBlockIn(const XrImage* src, float* col, BoxBlock* b, int32_t W, int32_t H, int32_t r) {
    const int32_t w = 2 * r + 1;
    const float* add[8];
    const float* sub[8];
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t y = b->y + j;
        const int32_t rowsIn = RowsIn(y, r, H);
        if (b->recRows[j] != rowsIn) {  // inside rows keep the block's last reciprocals
            for (int32_t c = 1; c <= w; ++c) b->rec[c][j] = Reciprocal(c * rowsIn);
            b->recRows[j] = rowsIn;
        }
        add[j] = y + r + 1 < H ? Row32f(src, y + r + 1) : nullptr;
        sub[j] = y - r >= 0 ? Row32f(src, y - r) : nullptr;
    }
    float* t = b->t;
    int32_t x0 = 0;
    if (b->y - r >= 0 && b->y + 8 + r < H) {
        // Every row of the block enters and leaves: the same steps without
        // the tests, eight columns (two independent chains) at a time.
        for (; x0 + 8 <= W; x0 += 8) {
            __m128 c = _mm_loadu_ps(col + x0);
            __m128 e = _mm_loadu_ps(col + x0 + 4);
            // Rows 0 .. 3, then 4 .. 7: each half transposed as it is done.
            for (int32_t h = 0; h < 8; h += 4) {
                __m128 m[4], n[4];
                for (int32_t j = 0; j < 4; ++j) {
                    m[j] = c;
                    n[j] = e;
                    c = _mm_add_ps(c, _mm_loadu_ps(add[h + j] + x0));
                    e = _mm_add_ps(e, _mm_loadu_ps(add[h + j] + x0 + 4));
                    c = _mm_sub_ps(c, _mm_loadu_ps(sub[h + j] + x0));
                    e = _mm_sub_ps(e, _mm_loadu_ps(sub[h + j] + x0 + 4));
                }
                _MM_TRANSPOSE4_PS(m[0], m[1], m[2], m[3]);
                _MM_TRANSPOSE4_PS(n[0], n[1], n[2], n[3]);
                for (int32_t k = 0; k < 4; ++k) {
                    _mm_storeu_ps(t + 8 * (x0 + k) + h, m[k]);
                    _mm_storeu_ps(t + 8 * (x0 + 4 + k) + h, n[k]);
                }
            }
            _mm_storeu_ps(col + x0, c);
            _mm_storeu_ps(col + x0 + 4, e);
        }
    }
    for (; x0 + 4 <= W; x0 += 4) {
        __m128 c = _mm_loadu_ps(col + x0);
        __m128 m[8];
        for (int32_t j = 0; j < 8; ++j) {
            m[j] = c;
            if (add[j] != nullptr) c = _mm_add_ps(c, _mm_loadu_ps(add[j] + x0));
            if (sub[j] != nullptr) c = _mm_sub_ps(c, _mm_loadu_ps(sub[j] + x0));
        }
        _mm_storeu_ps(col + x0, c);
        _MM_TRANSPOSE4_PS(m[0], m[1], m[2], m[3]);
        _MM_TRANSPOSE4_PS(m[4], m[5], m[6], m[7]);
        for (int32_t k = 0; k < 4; ++k) {
            _mm_storeu_ps(t + 8 * (x0 + k), m[k]);
            _mm_storeu_ps(t + 8 * (x0 + k) + 4, m[k + 4]);
        }
    }
    for (; x0 < W; ++x0) {
        float c = col[x0];
        for (int32_t j = 0; j < 8; ++j) {
            t[8 * x0 + j] = c;
            if (add[j] != nullptr) c += add[j][x0];
            if (sub[j] != nullptr) c -= sub[j][x0];
        }
        col[x0] = c;
    }
}

// The results of the block (o, one column per vector) into its eight rows.
XR_TARGET_AVX2 void BoxBlockOut(const BoxBlock* b, XrImage* dst, int32_t W) {
    float* rows[8];
    for (int32_t j = 0; j < 8; ++j) rows[j] = Row32f(dst, b->y + j);
    int32_t x1 = 0;
    for (; x1 + 8 <= W; x1 += 8) {
        __m256 lo[4], hi[4];
        for (int32_t k = 0; k < 4; ++k) {
            lo[k] = _mm256_loadu_ps(b->o + 8 * (x1 + k));
            hi[k] = _mm256_loadu_ps(b->o + 8 * (x1 + 4 + k));
        }
        XrTranspose4x2(lo);
        XrTranspose4x2(hi);
        for (int32_t j = 0; j < 4; ++j) {
            _mm_storeu_ps(rows[j] + x1, _mm256_castps256_ps128(lo[j]));
            _mm_storeu_ps(rows[j + 4] + x1, _mm256_extractf128_ps(lo[j], 1));
            _mm_storeu_ps(rows[j] + x1 + 4, _mm256_castps256_ps128(hi[j]));
            _mm_storeu_ps(rows[j + 4] + x1 + 4, _mm256_extractf128_ps(hi[j], 1));
        }
    }
    for (; x1 < W; ++x1) {
        for (int32_t j = 0; j < 8; ++j) rows[j][x1] = b->o[8 * x1 + j];
    }
}

// The running sums of N blocks side by side (independent chains, so one
// block's adds wait less on the one before): every lane makes the adds and
// the multiply of BoxRow in BoxRow's order, so each row keeps its bits.
template <int N>
XR_TARGET_AVX2 void BoxBlockSums(BoxBlock* const* b, int32_t W, int32_t r) {
    const int32_t w = 2 * r + 1;
    __m256 sum[N], recW[N];
    for (int32_t n = 0; n < N; ++n) {
        sum[n] = _mm256_setzero_ps();
        recW[n] = _mm256_load_ps(b[n]->rec[w]);
        for (int32_t x = 0; x <= r && x < W; ++x)
            sum[n] = _mm256_add_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * x));
    }
    for (int32_t x = 0; x < W; ++x) {
        // Columns r .. W - r - 2 have the whole window inside and move both
        // ends: there the same operations run without the tests.
        if (x >= r) {
            for (; x + r + 1 < W; ++x) {
                for (int32_t n = 0; n < N; ++n) {
                    _mm256_storeu_ps(b[n]->o + 8 * x, _mm256_mul_ps(sum[n], recW[n]));
                    sum[n] = _mm256_add_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x + r + 1)));
                    sum[n] = _mm256_sub_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x - r)));
                }
            }
        }
        for (int32_t n = 0; n < N; ++n) {
            _mm256_storeu_ps(b[n]->o + 8 * x,
                             _mm256_mul_ps(sum[n], _mm256_load_ps(b[n]->rec[ColsIn(x, r, W)])));
            if (x + r + 1 < W) sum[n] = _mm256_add_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x + r + 1)));
            if (x - r >= 0) sum[n] = _mm256_sub_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x - r)));
        }
    }
}

// Columns a .. a + 3 of the block's results (o) into its eight rows.
XR_TARGET_AVX2 inline void BoxOutFour(const BoxBlock* b, float* const rows[8], int32_t a) {
    __m256 v[4];
    for (int32_t k = 0; k < 4; ++k) v[k] = _mm256_loadu_ps(b->o + 8 * (a + k));
    XrTranspose4x2(v);
    for (int32_t j = 0; j < 4; ++j) {
        _mm_storeu_ps(rows[j] + a, _mm256_castps256_ps128(v[j]));
        _mm_storeu_ps(rows[j + 4] + a, _mm256_extractf128_ps(v[j], 1));
    }
}

// BoxBlockSums and BoxBlockOut in one sweep, for windows of radius 3 or less
// and rows of 8 columns or more: the inside columns 4 .. go four at a time
// from the lanes (BoxBlockSums' multiply, add and subtract in its order)
// through the transpose straight into the rows, so their results make no
// round trip through o. Columns 0 .. 3 and the last four to seven take the
// edge steps into o and go out from there (blocks of four, the last two may
// overlap).
template <int N>
XR_TARGET_AVX2 void BoxBlockSumsOut(BoxBlock* const* b, XrImage* dst, int32_t W, int32_t r) {
    const int32_t w = 2 * r + 1;
    __m256 sum[N], recW[N];
    float* rows[N][8];
    for (int32_t n = 0; n < N; ++n) {
        sum[n] = _mm256_setzero_ps();
        recW[n] = _mm256_load_ps(b[n]->rec[w]);
        for (int32_t x = 0; x <= r; ++x) sum[n] = _mm256_add_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * x));
        for (int32_t j = 0; j < 8; ++j) rows[n][j] = Row32f(dst, b[n]->y + j);
    }
    const auto edge = [&](int32_t x) XR_TARGET_AVX2 {
        for (int32_t n = 0; n < N; ++n) {
            _mm256_storeu_ps(b[n]->o + 8 * x,
                             _mm256_mul_ps(sum[n], _mm256_load_ps(b[n]->rec[ColsIn(x, r, W)])));
            if (x + r + 1 < W) sum[n] = _mm256_add_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x + r + 1)));
            if (x - r >= 0) sum[n] = _mm256_sub_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x - r)));
        }
    };
    int32_t x = 0;
    for (; x < 4; ++x) edge(x);
    // From column 4 (>= r) while x + 8 <= W (so x + 3 + r + 1 < W): all
    // four columns have the whole window inside and move both ends.
    for (; x + 8 <= W; x += 4) {
        for (int32_t n = 0; n < N; ++n) {
            __m256 v[4];
            for (int32_t k = 0; k < 4; ++k) {
                v[k] = _mm256_mul_ps(sum[n], recW[n]);
                sum[n] = _mm256_add_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x + k + r + 1)));
                sum[n] = _mm256_sub_ps(sum[n], _mm256_loadu_ps(b[n]->t + 8 * (x + k - r)));
            }
            XrTranspose4x2(v);
            for (int32_t j = 0; j < 4; ++j) {
                _mm_storeu_ps(rows[n][j] + x, _mm256_castps256_ps128(v[j]));
                _mm_storeu_ps(rows[n][j + 4] + x, _mm256_extractf128_ps(v[j], 1));
            }
        }
    }
    const int32_t tail = x;  // 4 to 7 columns left
    for (; x < W; ++x) edge(x);
    for (int32_t n = 0; n < N; ++n) {
        BoxOutFour(b[n], rows[n], 0);
        BoxOutFour(b[n], rows[n], tail);
        BoxOutFour(b[n], rows[n], W - 4);
    }
}

// Eight rows' running sums side by side, one row per lane: lane j of t[x]
// holds column sum x of row y + j (the column sums go in and the results out
// by transposes); rows go in pairs of such blocks from row 0, then one block.
// Returns the first row left for BoxRow (the column sums stand at that row).
// `work` holds 32 W floats.
XR_TARGET_AVX2 int32_t BoxRowsAvx2(const XrImage* src, XrImage* dst, float* col, float* work, int32_t W,
                                   int32_t H, int32_t r) {
    BoxBlock blocks[2];
    for (int32_t n = 0; n < 2; ++n) {
        blocks[n].t = work + static_cast<int64_t>(16 * n) * W;
        blocks[n].o = work + static_cast<int64_t>(16 * n + 8) * W;
        for (int32_t j = 0; j < 8; ++j) blocks[n].recRows[j] = -1;
    }
    BoxBlock* const pair[2] = {&blocks[0], &blocks[1]};
    const bool fused = r <= 3 && W >= 8;  // BoxBlockSumsOut's bounds
    int32_t y = 0;
    for (; y + 16 <= H; y += 16) {
        for (int32_t n = 0; n < 2; ++n) {
            blocks[n].y = y + 8 * n;
            BoxBlockIn(src, col, &blocks[n], W, H, r);
        }
        if (fused) {
            BoxBlockSumsOut<2>(pair, dst, W, r);
        } else {
            BoxBlockSums<2>(pair, W, r);
            for (int32_t n = 0; n < 2; ++n) BoxBlockOut(&blocks[n], dst, W);
        }
    }
    if (y + 8 <= H) {
        blocks[0].y = y;
        BoxBlockIn(src, col, &blocks[0], W, H, r);
        if (fused) {
            BoxBlockSumsOut<1>(pair, dst, W, r);
        } else {
            BoxBlockSums<1>(pair, W, r);
            BoxBlockOut(&blocks[0], dst, W);
        }
        y += 8;
    }
    return y;
}
#endif

}  // namespace

int XrBoxPass_32f(const XrImage* src, XrImage* dst, int32_t w) {
    if (!FloatPair(src, dst) || src == dst) {
        return 0;
    }
    if (w < 2) {
        return CopyBlock(src, dst) ? 1 : 0;
    }
    const int32_t W = src->width, H = src->height, r = w / 2;
#if XR_SIMD_AVX2
    const bool lanes = XrUseAvx2() && 2 * r + 1 <= kBoxLanesMaxW && H >= 8 && W < (1 << 20);
#else
    const bool lanes = false;
#endif
    // The column sums, and for the eight-row form two blocks' pairs of lane
    // buffers (eight floats per column each) behind them, in one block.
    // Only the column sums start at zero; the lane buffers are written
    // before they are read.
    const uint32_t floats = static_cast<uint32_t>(W) * (lanes ? 33u : 1u);
    float* col = static_cast<float*>(XrSafeAllocUncleared(floats * static_cast<uint32_t>(sizeof(float))));
    if (col == nullptr) {
        return 0;
    }
    std::memset(col, 0, static_cast<size_t>(W) * sizeof(float));
    for (int32_t y = 0; y <= r && y < H; ++y) {
        const float* s = Row32f(src, y);
        for (int32_t x = 0; x < W; ++x) col[x] += s[x];
    }
    int32_t y = 0;
#if XR_SIMD_AVX2
    if (lanes) {
        y = BoxRowsAvx2(src, dst, col, col + W, W, H, r);
    }
#endif
    for (; y < H; ++y) {
        BoxRow(col, Row32f(dst, y), W, r, RowsIn(y, r, H));
        ColumnStep(src, col, W, H, r, y);
    }
    XrSafeFree(col);
    return 1;
}

int XrGaussianSmoothBox(XrImage* src, XrImage* dst, uint16_t level, uint8_t mode) {
    if (level > 5 || !FloatPair(src, dst)) {
        return 0;
    }
    const BoxPlan plan = PlanFor(mode, level);
    // The passes go back and forth between src and a work image: dst itself
    // when it is another image (of src's size, as FloatPair holds, and written
    // whole by the last pass or the copy), so an odd pass count ends in dst
    // with no copy; a work image only for smoothing in place. Every pass
    // writes all of its output before anything reads it.
    XrImage* own = nullptr;
    if (dst == src) {
        const XrSize size{src->height, src->width};
        own = XrCreateImageUncleared(&size, src->depth);
        if (own == nullptr) {
            return 0;
        }
    }
    XrImage* tmp = own != nullptr ? own : dst;
    bool ok = true;
    int p = 0;
    for (; ok && p + 1 < plan.count; p += 2) {
        ok = XrBoxPass_32f(src, tmp, plan.width[p]) == 1 && XrBoxPass_32f(tmp, src, plan.width[p + 1]) == 1;
    }
    if (ok && p < plan.count) {
        ok = XrBoxPass_32f(src, tmp, plan.width[p]) == 1 && CopyBlock(tmp, dst);
    } else if (ok) {
        ok = CopyBlock(src, dst);
    }
    if (own != nullptr) XrReleaseImage(&own);
    return ok ? 1 : 0;
}

int XrGaborKernel(ST_FilterKernel* kernel, float gamma, float sigma, float theta, float psi, uint32_t lambda,
                  int32_t radius) {
    if (kernel == nullptr || radius < 0 || radius > 4095 || lambda == 0) {
        return -1;
    }
    const int32_t side = 2 * radius + 1;
    kernel->size = side;
    XR_SAFE_FREE(kernel->data);
    kernel->data = static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(side * side) * sizeof(float)));
    if (kernel->data == nullptr) {
        return -2;
    }
    const float f = 6.2831855f / static_cast<float>(lambda);
    const float c = std::cos(theta);
    const float s = std::sqrt(1.0f - c * c);
    const float e = -0.5f / (sigma * sigma);
    const float g2 = gamma * gamma;
    float sum = 0.0f;
    for (int32_t y = -radius; y <= radius; ++y) {
        for (int32_t x = -radius; x <= radius; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float xp = fx * c + fy * s;
            const float yp = fy * c - fx * s;
            const float wgt = std::exp((g2 * (yp * yp) + xp * xp) * e) * std::cos(xp * f + psi);
            kernel->data[(y + radius) * side + (x + radius)] = wgt;
            sum += wgt;
        }
    }
    for (int32_t i = 0; i < side * side; ++i) kernel->data[i] /= sum;
    return 0;
}

int32_t XrOrientBin(int32_t angle, float binWidth) {
    if (angle > 180) {
        angle = (angle - 1) % 180 + 1;  // into 1..180
    } else if (angle < 0) {
        angle = angle % 180 + 180;  // into 1..180, then 180 itself to 0
        angle = angle == 180 ? 0 : angle;
    }
    const float h = binWidth * 0.5f;
    const float a = static_cast<float>(angle);
    if (a <= h || a > 180.0f - h) {
        return 0;
    }
    return 1 + static_cast<int32_t>((a - h) / binWidth);
}

int XrGaborFilterBank(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                      float sigma, uint16_t* dst) {
    if (src == nullptr || orient == nullptr || dst == nullptr || !(gamma > 0.001f) || !(sigma > 0.001f)) {
        return -1;
    }
    return GaborFilter<uint16_t>(src, orient, rows, cols, gamma, sigma, 12, 5, 3, 0.2617994f, 1.0f,
                                 15.000001f, 65535.0f, dst);
}

int XrGaborFilterOrient(const uint8_t* src, const uint8_t* orient, uint16_t rows, uint16_t cols, float gamma,
                        float sigma, uint8_t count, uint32_t lambda, int32_t radius, uint8_t* dst) {
    if (src == nullptr || orient == nullptr || dst == nullptr || !(gamma > 0.001f) || !(sigma > 0.001f) ||
        count == 0 || lambda == 0 || radius < 1 || radius > 4095) {
        return -1;
    }
    const float binWidth = 3.1415927f / static_cast<float>(count) * 57.29578f;
    return GaborFilter<uint8_t>(src, orient, rows, cols, gamma, sigma, count, lambda, radius, 3.1415927f,
                                static_cast<float>(count), binWidth, 255.0f, dst);
}

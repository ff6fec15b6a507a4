// Ridge growth of a master: sparse random seeds on an empty canvas, then rounds
// of oriented band-pass (Gabor) filtering, each pixel with the kernel of its
// model orientation and period, amplified and clipped to [-1, 1]. Patterns
// spread from every seed along the orientation field; where two meet out of
// phase, ridge endings and bifurcations form by themselves. After the clipped
// rounds one unclipped round gives the smooth ridge profile that impressions
// threshold (pressure moves the threshold, so ridge width follows).
//
// Called by master.cpp once per master. What always holds: kernels are built
// once per process from the deterministic elementary functions; every pixel's
// sum runs in one fixed order (sixteen column partial sums, then a fixed tree),
// so the compiler may vectorise the columns without changing a bit. On x86
// the columns are summed in SSE2 vectors written out (the same multiply, then
// the same add, per column): a sanitizer build checks a vector load once,
// where it checked every tap of the scalar form, and grew a master in seconds.
#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"
#include "hardware/sim/fingers/rng.h"

namespace fingers::detail {
namespace {

constexpr int kRadius = 6;
constexpr int kSide = 2 * kRadius + 1;  // 13 rows of 13 taps
constexpr int kStride = 16;             // 13 columns and three zero taps, four vectors of four
constexpr int kTaps = kSide * kStride;
constexpr int kOrientBins = 32;
constexpr int kPeriodBins = 9;  // 7.0, 7.5, .. 11.0 pixels
constexpr int kRounds = 13;
constexpr float kGain = 2.2f;

struct KernelBank {
    std::vector<float> taps;  // (orientation bin x period bins + period bin) x kTaps
};

// Taps of one kernel: a Gaussian envelope (along the ridge su, across sv) times
// a cosine of period `wave` across the ridge, less the envelope's mean so that
// a flat field gives 0. Not yet normalised.
void KernelTaps(double st, double ct, double wave, double sv, double (*k)[kSide]) {
    constexpr double su = 4.5;
    double env[kSide][kSide], cosine[kSide][kSide];
    double sumEnv = 0, sumEnvCos = 0;
    for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
            const double u = dx * ct + dy * st, v = -dx * st + dy * ct;
            double e = fm::Exp(-(u * u) / (2 * su * su) - (v * v) / (2 * sv * sv));
            if (dx * dx + dy * dy > kRadius * kRadius + kRadius) e = 0;  // round window: no corner bias
            const double w = fm::Cos(2 * fm::kPi * v / wave);
            env[dy + kRadius][dx + kRadius] = e;
            cosine[dy + kRadius][dx + kRadius] = w;
            sumEnv += e;
            sumEnvCos += e * w;
        }
    const double dc = sumEnvCos / sumEnv;
    for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j) k[i][j] = env[i][j] * (cosine[i][j] - dc);
}

// Response of an upright kernel (orientation 0: across = rows) to ridges of period q.
double Response(const double (*k)[kSide], double q) {
    double r = 0;
    for (int i = 0; i < kSide; ++i) {
        double row = 0;
        for (int j = 0; j < kSide; ++j) row += k[i][j];
        r += row * fm::Cos(2 * fm::kPi * (i - kRadius) / q);
    }
    return r;
}

// The period at which a kernel responds most (coarse scan, then golden section).
double PeakPeriod(const double (*k)[kSide]) {
    double best = 4.0, bestR = -1e300;
    for (double q = 4.0; q <= 18.0; q += 0.25) {
        const double r = Response(k, q);
        if (r > bestR) bestR = r, best = q;
    }
    double a = best - 0.25, b = best + 0.25;
    constexpr double g = 0.6180339887498949;
    for (int it = 0; it < 40; ++it) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (Response(k, c) > Response(k, d))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

// A small window truncates the envelope and moves the response's peak to
// shorter periods, and iterated filtering settles on that peak: the cosine's
// period is chosen (by bisection) so that the peak falls on the wanted period.
double CalibratedWave(double period, double sv) {
    double lo = 0.8 * period, hi = 2.5 * period;
    double k[kSide][kSide];
    for (int it = 0; it < 30; ++it) {
        const double mid = 0.5 * (lo + hi);
        KernelTaps(0.0, 1.0, mid, sv, k);
        if (PeakPeriod(k) < period)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

KernelBank BuildBank() {
    KernelBank bank;
    bank.taps.assign(static_cast<std::size_t>(kOrientBins) * kPeriodBins * kTaps, 0.0f);
    for (int pb = 0; pb < kPeriodBins; ++pb) {
        const double period = 7.0 + 0.5 * pb, sv = 0.32 * period;
        const double wave = CalibratedWave(period, sv);
        for (int ob = 0; ob < kOrientBins; ++ob) {
            double st, ct;
            fm::SinCos(fm::kPi * ob / kOrientBins, &st, &ct);
            double k[kSide][kSide];
            KernelTaps(st, ct, wave, sv, k);
            // Unit gain for ridges of the wanted period across this orientation.
            double gain = 0;
            for (int dy = -kRadius; dy <= kRadius; ++dy)
                for (int dx = -kRadius; dx <= kRadius; ++dx)
                    gain +=
                        k[dy + kRadius][dx + kRadius] * fm::Cos(2 * fm::kPi * (-dx * st + dy * ct) / period);
            float* out = &bank.taps[(static_cast<std::size_t>(ob) * kPeriodBins + pb) * kTaps];
            for (int i = 0; i < kSide; ++i)
                for (int j = 0; j < kSide; ++j) out[i * kStride + j] = static_cast<float>(k[i][j] / gain);
        }
    }
    return bank;
}

const KernelBank& Bank() {
    static const KernelBank bank = BuildBank();
    return bank;
}

// One round: dst (interior) = filter(src) [* gain, clipped]. Both buffers are
// padded by kRadius on every side and by the zero taps' columns on the right.
void Round(const std::vector<float>& src, std::vector<float>* dst, const std::vector<std::uint16_t>& index,
           int rows, int cols, bool clip) {
    const int stride = cols + 2 * kRadius + (kStride - kSide);
    const float* taps = Bank().taps.data();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const float* k =
                taps + static_cast<std::size_t>(index[static_cast<std::size_t>(r) * cols + c]) * kTaps;
            const float* s = src.data() + static_cast<std::size_t>(r) * stride + c;
            alignas(16) std::array<float, kStride> acc{};
#if defined(__SSE2__)
            __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            for (int i = 0; i < kSide; ++i) {
                const float* ki = k + i * kStride;
                const float* si = s + static_cast<std::size_t>(i) * stride;
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(ki), _mm_loadu_ps(si)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(ki + 4), _mm_loadu_ps(si + 4)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(ki + 8), _mm_loadu_ps(si + 8)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(ki + 12), _mm_loadu_ps(si + 12)));
            }
            _mm_store_ps(acc.data(), a0);
            _mm_store_ps(acc.data() + 4, a1);
            _mm_store_ps(acc.data() + 8, a2);
            _mm_store_ps(acc.data() + 12, a3);
#else
            for (int i = 0; i < kSide; ++i) {
                const float* ki = k + i * kStride;
                const float* si = s + static_cast<std::size_t>(i) * stride;
                for (int j = 0; j < kStride; ++j) acc[j] += ki[j] * si[j];
            }
#endif
            float v =
                (((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]))) +
                (((acc[8] + acc[9]) + (acc[10] + acc[11])) + ((acc[12] + acc[13]) + (acc[14] + acc[15])));
            if (clip) {
                v *= kGain;
                v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
            }
            (*dst)[static_cast<std::size_t>(r + kRadius) * stride + c + kRadius] = v;
        }
    }
}

}  // namespace

void GrowRidges(const MasterPlan& plan, const std::vector<float>& orientation,
                const std::vector<float>& period, std::vector<float>* ridges) {
    const int rows = plan.rows, cols = plan.cols;
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    std::vector<std::uint16_t> index(n);
    for (std::size_t i = 0; i < n; ++i) {
        int ob = static_cast<int>(std::floor(orientation[i] * (kOrientBins / fm::kPi) + 0.5)) % kOrientBins;
        int pb = static_cast<int>(std::floor((period[i] - 7.0f) * 2.0f + 0.5f));
        pb = std::clamp(pb, 0, kPeriodBins - 1);
        index[i] = static_cast<std::uint16_t>(ob * kPeriodBins + pb);
    }
    const int stride = cols + 2 * kRadius + (kStride - kSide);
    std::vector<float> a(static_cast<std::size_t>(rows + 2 * kRadius) * stride, 0.0f), b = a;
    rng::Stream s(rng::Key(plan.key, 0x6E0E5));
    const int seeds = rows * cols / 500;
    for (int i = 0; i < seeds; ++i) {
        const int r = s.Below(rows), c = s.Below(cols);
        a[static_cast<std::size_t>(r + kRadius) * stride + c + kRadius] = s.Uniform() < 0.5 ? -1.0f : 1.0f;
    }
    for (int round = 0; round < kRounds; ++round) {
        Round(a, &b, index, rows, cols, true);
        std::swap(a, b);
    }
    Round(a, &b, index, rows, cols, false);
    ridges->assign(n, 0.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            (*ridges)[static_cast<std::size_t>(r) * cols + c] =
                b[static_cast<std::size_t>(r + kRadius) * stride + c + kRadius];
}

}  // namespace fingers::detail

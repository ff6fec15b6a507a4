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
// sum runs in one fixed order (twelve column partial sums, then a fixed tree),
// so the compiler may vectorise the columns without changing a bit.
#include <algorithm>
#include <array>

#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"
#include "hardware/sim/fingers/rng.h"

namespace fingers::detail {
namespace {

constexpr int kRadius = 5;
constexpr int kSide = 2 * kRadius + 1;  // 11 rows of taps
constexpr int kStride = 12;             // 11 columns and a zero tap, three vectors of four
constexpr int kTaps = kSide * kStride;
constexpr int kOrientBins = 32;
constexpr int kPeriodBins = 9;  // 7.0, 7.5, .. 11.0 pixels
constexpr int kRounds = 13;
constexpr float kGain = 2.2f;

struct KernelBank {
  std::vector<float> taps;  // (orientation bin x period bins + period bin) x kTaps
};

KernelBank BuildBank() {
  KernelBank bank;
  bank.taps.assign(static_cast<std::size_t>(kOrientBins) * kPeriodBins * kTaps, 0.0f);
  for (int ob = 0; ob < kOrientBins; ++ob) {
    double st, ct;
    fm::SinCos(fm::kPi * ob / kOrientBins, &st, &ct);
    for (int pb = 0; pb < kPeriodBins; ++pb) {
      const double period = 7.0 + 0.5 * pb;
      const double su = 4.5, sv = 0.32 * period;
      double env[kSide][kSide], wave[kSide][kSide];
      double sumEnv = 0, sumEnvWave = 0;
      for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx) {
          const double u = dx * ct + dy * st, v = -dx * st + dy * ct;
          double e = fm::Exp(-(u * u) / (2 * su * su) - (v * v) / (2 * sv * sv));
          if (dx * dx + dy * dy > 30) e = 0;  // round window: no corner bias
          const double w = fm::Cos(2 * fm::kPi * v / period);
          env[dy + kRadius][dx + kRadius] = e;
          wave[dy + kRadius][dx + kRadius] = w;
          sumEnv += e;
          sumEnvWave += e * w;
        }
      const double dc = sumEnvWave / sumEnv;  // removes the kernel's response to a flat field
      double gainSum = 0;
      for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j) gainSum += env[i][j] * (wave[i][j] - dc) * wave[i][j];
      float* k = &bank.taps[(static_cast<std::size_t>(ob) * kPeriodBins + pb) * kTaps];
      for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j)
          k[i * kStride + j] = static_cast<float>(env[i][j] * (wave[i][j] - dc) / gainSum);
    }
  }
  return bank;
}

const KernelBank& Bank() {
  static const KernelBank bank = BuildBank();
  return bank;
}

// One round: dst (interior) = filter(src) [* gain, clipped]. Both buffers are
// padded by kRadius on every side and one more column on the right.
void Round(const std::vector<float>& src, std::vector<float>* dst, const std::vector<std::uint16_t>& index,
           int rows, int cols, bool clip) {
  const int stride = cols + 2 * kRadius + 1;
  const float* taps = Bank().taps.data();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const float* k = taps + static_cast<std::size_t>(index[static_cast<std::size_t>(r) * cols + c]) * kTaps;
      const float* s = src.data() + static_cast<std::size_t>(r) * stride + c;
      std::array<float, kStride> acc{};
      for (int i = 0; i < kSide; ++i) {
        const float* ki = k + i * kStride;
        const float* si = s + static_cast<std::size_t>(i) * stride;
        for (int j = 0; j < kStride; ++j) acc[j] += ki[j] * si[j];
      }
      float v = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7])) +
                ((acc[8] + acc[9]) + (acc[10] + acc[11]));
      if (clip) {
        v *= kGain;
        v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
      }
      (*dst)[static_cast<std::size_t>(r + kRadius) * stride + c + kRadius] = v;
    }
  }
}

}  // namespace

void GrowRidges(const MasterPlan& plan, const std::vector<float>& orientation, const std::vector<float>& period,
                std::vector<float>* ridges) {
  const int rows = plan.rows, cols = plan.cols;
  const std::size_t n = static_cast<std::size_t>(rows) * cols;
  std::vector<std::uint16_t> index(n);
  for (std::size_t i = 0; i < n; ++i) {
    int ob = static_cast<int>(std::floor(orientation[i] * (kOrientBins / fm::kPi) + 0.5)) % kOrientBins;
    int pb = static_cast<int>(std::floor((period[i] - 7.0f) * 2.0f + 0.5f));
    pb = std::clamp(pb, 0, kPeriodBins - 1);
    index[i] = static_cast<std::uint16_t>(ob * kPeriodBins + pb);
  }
  const int stride = cols + 2 * kRadius + 1;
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
      (*ridges)[static_cast<std::size_t>(r) * cols + c] = b[static_cast<std::size_t>(r + kRadius) * stride + c + kRadius];
}

}  // namespace fingers::detail

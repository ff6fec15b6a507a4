// The two 16-to-8-bit conversions of the image-quality test and their helpers
// (see image_depth.h), and the grey BMP writer of CModuleComm.
//
// Invariants: intermediate values and spans are held in 32 bits (64 for sums),
// so no raw span wraps; the output is written in the last step only; every
// working buffer is a vector released on every exit, and an allocation that
// fails stops the conversion with the output untouched.
#include "testapi/direct/image_depth.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/files.h"
#include "testapi/core/text_log.h"
#include "testapi/direct/module_comm.h"

namespace {

constexpr int kBins = 256;
// The cut search works on the first 250 of the 256 bins. EstimateCutThreshold sums fixed ranges
// that end at bin 249, so this value cannot shrink without changing those ranges too.
constexpr int kCutBins = 250;
constexpr int kSmoothRadius = 2;

// Reserves `count` zeroed elements; false when there is no memory.
template <class T>
bool Allocate(std::vector<T>& v, std::size_t count) {
    try {
        v.assign(count, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Copies the bit pattern through memcpy, because reading a float through an integer pointer would
// break the aliasing rules.
float BitsToFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t FloatToBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Shifting the bits right halves the exponent and the subtraction negates it, which gives a rough
// 1/sqrt(x). For x = 0 the seed is large but finite, so FastSqrt(0) divides by a nonzero number
// and gives a tiny value that truncates to 0.
float InverseSqrtSeed(float x) { return BitsToFloat(0x5F375A86u - (FloatToBits(x) >> 1)); }

float NewtonStep(float x, float y) { return y * (1.5f - 0.5f * x * y * y); }

// Band means of the masked conversion: the brightness threshold T.
int BrightThreshold(const std::uint16_t* v, int height, int width) {
    // Four bands of q rows each; leftover rows belong to no band (height 10 gives q = 2 and leaves
    // out rows 8 and 9). A height below 4 or a zero width would divide by zero below, so the
    // caller rejects both first.
    const int q = height / 4;
    long long bands[4];
    for (int k = 0; k < 4; ++k) {
        long long sum = 0;
        for (int r = k * q; r < (k + 1) * q; ++r)
            for (int c = 0; c < width; ++c) sum += v[r * width + c];
        bands[k] = sum / (static_cast<long long>(q) * width);
    }
    // The threshold builds on the largest band mean less than 256 above the smallest, so a much
    // brighter band cannot raise it. Means of 100, 150, 300 and 500 give top = 300 and a threshold
    // of 600; top = 150 would give 350. The two formulas meet at 200, where both give 400.
    const long long m = *std::min_element(bands, bands + 4);
    long long top = m;
    for (long long b : bands)
        if (b < m + 256) top = std::max(top, b);
    return static_cast<int>(top < 200 ? top + 200 : 2 * top);
}

}  // namespace

void BuildHistogram16(const std::int32_t* values, std::uint32_t count, int bins, std::uint32_t* counts) {
    // Cleared before the empty check, so an empty input still leaves valid zero counts.
    std::fill(counts, counts + bins, 0u);
    if (count == 0) return;
    const std::int32_t lo = *std::min_element(values, values + count);
    const std::int32_t hi = *std::max_element(values, values + count);
    // The small addend avoids 0/0 for a flat image, whose values all land in bin 0, and keeps the
    // maximum below `bins`: with values 0..255 and 256 bins, 255 maps to 255.99 and so to bin 255.
    const double span = static_cast<double>(hi - lo) + 0.000001;
    for (std::uint32_t i = 0; i < count; ++i) {
        const int bin = static_cast<int>(static_cast<double>(values[i] - lo) * bins / span);
        ++counts[std::clamp(bin, 0, bins - 1)];
    }
}

void HistogramToFloat(const std::uint32_t* counts, int bins, float* out) {
    for (int i = 0; i < bins; ++i) out[i] = static_cast<float>(counts[i]);
}

void SmoothHistogram(float* values, int count, int radius) {
    // The means are written back into `values`, so the neighbours must come from a copy. Near the
    // ends the divisor shrinks with the window: at radius 2, entry 0 averages three entries and
    // entry 1 averages four.
    std::vector<float> source(values, values + count);
    for (int i = 0; i < count; ++i) {
        const int first = std::max(i - radius, 0), last = std::min(i + radius, count - 1);
        float sum = 0.0f;
        for (int j = first; j <= last; ++j) sum += source[j];
        values[i] = sum / static_cast<float>(last - first + 1);
    }
}

float SumRange(const float* values, int first, int last) {
    float sum = 0.0f;
    for (int i = first; i <= last; ++i) sum += values[i];
    return sum;
}

// Smooths `values` in place twice more, and FindHistogramCut then searches this smoothed array, so
// the order of the two calls matters. `count` must be at least 250 because the summed ranges are
// fixed.
void EstimateCutThreshold(float* values, int count, int radius, float* threshold, int* upperBound) {
    SmoothHistogram(values, count, radius);
    SmoothHistogram(values, count, radius);
    const float s1 = SumRange(values, 0, 199), s2 = SumRange(values, 200, 249);
    const float window = static_cast<float>(2 * radius + 1);
    // A heavy upper end moves the search start down and scales the threshold by s1/s2. With radius
    // 2 and s1 = s2 the threshold is 5 * 20 = 100; otherwise it is 5 * 15 = 75. The condition
    // implies s2 > 0 for these non-negative counts, so the division is defined.
    if (s2 > 0.8f * s1) {
        *upperBound = 200;
        *threshold = window * 20.0f * s1 / s2;
    } else {
        *upperBound = 250;
        *threshold = window * 15.0f;
    }
}

// Walks down from ten bins below the upper bound and looks for a thin stretch of at least six
// consecutive windows whose sum is under the threshold. The first dense window after such a
// stretch is the cut; a shorter stretch is discarded and the walk goes on. Without a match the cut
// stays at the upper bound.
int FindHistogramCut(const float* values, int count, int upperBound, int radius, float threshold) {
    int cut = upperBound, run = 0;
    const int last = std::min(upperBound, count - 1);
    for (int i = upperBound - 10; i >= 0; --i) {
        const float s = SumRange(values, std::max(i - radius, 0), std::min(i + radius, last));
        if (threshold > s) {
            ++run;
        } else if (run > 5) {
            cut = i;
            break;
        } else {
            run = 0;
        }
    }
    // A cut below 50 would squeeze the grey range too far and is replaced by 250. With the upper
    // bound at 250 a margin of 30 bins is added: 199 becomes 229, and 230 becomes 250.
    if (cut < 50) cut = 250;
    if (upperBound == 250) cut = std::min(cut + 30, 250);
    return cut;
}

void Convert16To8Bit(const std::int16_t* image, std::uint32_t width, std::uint32_t height,
                     std::uint8_t* out) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<std::int32_t> v;
    if (n == 0 || !image || !out || !Allocate(v, n)) return;
    // Inverted and shifted to start at 0; in 32 bits a span of up to 65535 fits.
    std::int32_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Negating reverses the order, so after the minimum is subtracted below, the largest raw
        // value is 0 and the smallest raw value is `top`.
        v[i] = -static_cast<std::int32_t>(image[i]);
        m = i == 0 ? v[i] : std::min(m, v[i]);
    }
    std::int32_t top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v[i] -= m;
        top = std::max(top, v[i]);
    }
    const std::int32_t bottom = 0;

    std::uint32_t counts[kBins];
    float hist[kBins];
    BuildHistogram16(v.data(), static_cast<std::uint32_t>(n), kBins, counts);
    HistogramToFloat(counts, kBins, hist);
    for (int i = 0; i < 3; ++i) SmoothHistogram(hist, kBins, kSmoothRadius);
    float cutBins[kCutBins];
    // EstimateCutThreshold smooths its argument in place, so it gets a copy without the last six
    // bins. These have then been smoothed five times in all, three times here and twice there.
    std::copy(hist, hist + kCutBins, cutBins);
    float threshold = 0.0f;
    int upper = 0;
    EstimateCutThreshold(cutBins, kCutBins, kSmoothRadius, &threshold, &upper);
    const int cut = FindHistogramCut(cutBins, kCutBins, upper, kSmoothRadius, threshold);
    // The cut lies between 50 and 250, so the limit is at least about a fifth of the range. For
    // top = 1000, a cut of 229 gives 916 and a cut of 250 keeps the full range.
    const std::int64_t limit = static_cast<std::int64_t>(top) * cut / 250;

    const double span = static_cast<double>(limit - bottom) + 0.000001;
    for (std::size_t i = 0; i < n; ++i) {
        // Values above the limit saturate at 255 and fractions are dropped: with a limit of 916,
        // the value 458 gives 127. In a flat image each value is 0 and the span is the tiny
        // addend, so the output is 0.
        const double g = static_cast<double>(v[i] - bottom) * 255.0 / span;
        out[i] = g > 255.0 ? 255 : static_cast<std::uint8_t>(g);
    }
}

int BorderInterpolate(int p, int len, int mode) {
    if (p >= 0 && p < len) return p;
    switch (mode) {
        case 0:
            return -1;
        case 1:
            return len <= 0 ? -1 : p < 0 ? 0 : len - 1;
        case 2:
        case 4: {
            if (len <= 0) return -1;
            // Needed before the loop: with one element, mode 4 would bounce between -1 and 1
            // forever.
            if (len == 1) return 0;
            const int delta = mode == 4 ? 1 : 0;
            do {
                // Each pass reflects at one end, and an index far outside needs several. In mode 4
                // with len = 3, -8 goes to 8, -4, 4 and then 0.
                p = p < 0 ? -p - 1 + delta : len - 1 - (p - len) - delta;
            } while (p < 0 || p >= len);
            return p;
        }
        case 3:
            // The remainder of a negative number is negative in C++, hence the added length: p =
            // -1 with len = 5 gives -1, then 4.
            return len <= 0 ? -1 : ((p % len) + len) % len;
        default:
            return p;
    }
}

void RowMax(const std::uint8_t* extended, int kx, int width, std::uint8_t* dst) {
    // Entry c of `extended` is source column c - rx, so the window for column c starts at c. The
    // row must hold width + kx - 1 entries.
    for (int c = 0; c < width; ++c) dst[c] = *std::max_element(extended + c, extended + c + kx);
}

void ColumnMax(const std::uint8_t* const* rows, int ky, int width, std::uint8_t* dst) {
    for (int c = 0; c < width; ++c) {
        std::uint8_t m = rows[0][c];
        for (int j = 1; j < ky; ++j) m = std::max(m, rows[j][c]);
        dst[c] = m;
    }
}

// The maximum over a rectangle is the maximum over its rows' maxima, so a horizontal pass into
// `work` is followed by a vertical pass into `dst`. The first pass has read all of `src` before
// the second writes, which is what lets both be the same buffer.
int MaxFilter2D(const std::uint8_t* src, int kx, int ky, std::uint8_t* dst, std::uint8_t height,
                std::uint8_t width) {
    if (!src || !dst || kx < 1 || ky < 1) return -1;
    const int h = height, w = width, rx = kx / 2, ry = ky / 2;
    if (h == 0 || w == 0) return 0;
    std::vector<std::uint8_t> extended, work;
    std::vector<const std::uint8_t*> rows;
    if (!Allocate(extended, static_cast<std::size_t>(w + kx)) ||
        !Allocate(work, static_cast<std::size_t>(h + 2 * ry) * w) ||
        !Allocate(rows, static_cast<std::size_t>(ky)))
        return -1;
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w + kx - 1; ++i) extended[i] = src[y * w + BorderInterpolate(i - rx, w, 4)];
        RowMax(extended.data(), kx, w, &work[static_cast<std::size_t>(y + ry) * w]);
    }
    // Fills the ry rows above and below the image from rows already filtered horizontally. With h
    // = 20 and ry = 8, work row 7 copies row 9 and row 28 copies row 26. The interpolated index
    // lies inside the image, so source and destination do not overlap.
    for (int i = 1; i <= ry; ++i) {
        std::memcpy(&work[static_cast<std::size_t>(ry - i) * w],
                    &work[static_cast<std::size_t>(ry + BorderInterpolate(-i, h, 4)) * w], w);
        std::memcpy(&work[static_cast<std::size_t>(ry + h - 1 + i) * w],
                    &work[static_cast<std::size_t>(ry + BorderInterpolate(h - 1 + i, h, 4)) * w], w);
    }
    for (int y = 0; y < h; ++y) {
        for (int j = 0; j < ky; ++j) rows[j] = &work[static_cast<std::size_t>(y + j) * w];
        ColumnMax(rows.data(), ky, w, dst + y * w);
    }
    return 0;
}

void PercentileRange(const std::uint16_t* v, const std::uint8_t* mask, std::uint32_t* high,
                     std::uint32_t* low, std::uint32_t perMille, std::uint8_t height, std::uint8_t width) {
    const int n = height * width;
    // With no unmasked pixel these starting values come back as high = 0 and low = 65536, an
    // inverted range the caller has to replace.
    long long c = 0, mx = 0, mn = 65536;
    for (int i = 0; i < n; ++i)
        if (!mask[i]) {
            ++c;
            mx = std::max<long long>(mx, v[i]);
            mn = std::min<long long>(mn, v[i]);
        }
    const long long range = mx - mn;
    *high = static_cast<std::uint32_t>(mx);
    *low = static_cast<std::uint32_t>(mn);
    if (range < 1) return;
    long long hist[400] = {};
    for (int i = 0; i < n; ++i)
        if (!mask[i]) ++hist[std::clamp<long long>((v[i] - mn) * 399 / range, 0, 399)];
    // Fewer than 1000 unmasked pixels at perMille 1 give a target of 0, so each scan stops at the
    // first non-empty bin it meets.
    const long long target = static_cast<long long>(perMille) * c / 1000;
    // A step in from the first bin (j = -1) would fall below the smallest value
    // and wrap as unsigned: the levels stay within mn..mx.
    auto level = [&](long long j) {
        // Turns a bin index back into a value, rounded by the added 200: range 798, mn 100 and j =
        // 10 give 8180 / 399 + 100 = 120.
        return static_cast<std::uint32_t>(std::clamp((range * j + 200) / 399 + mn, mn, mx));
    };
    long long s = 0;
    for (int i = 0; i < 400; ++i) {
        if (s + hist[i] > target) {
            *low = level((s + hist[i] - target) > (target - s) ? i - 1 : i);
            break;
        }
        s += hist[i];
    }
    s = 0;
    for (int i = 399; i >= 1; --i) {
        if (s + hist[i] > target) {
            *high = level((s + hist[i] - target) > (target - s) ? i - 1 : i);
            break;
        }
        s += hist[i];
    }
}

float FastSqrt(float x) { return 1.0f / NewtonStep(x, InverseSqrtSeed(x)); }

float FastSqrt3(float x) {
    float y = InverseSqrtSeed(x);
    for (int i = 0; i < 3; ++i) y = NewtonStep(x, y);
    return 1.0f / y;
}

int SobelMagnitude(const std::uint8_t* image, const std::uint8_t*, std::uint32_t* g, std::uint8_t height,
                   std::uint8_t width) {
    const int h = height, w = width;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            auto p = [&](int dy, int dx) { return static_cast<int>(image[(y + dy) * w + x + dx]); };
            const int d1 = p(1, 1) - p(-1, -1), d2 = p(1, -1) - p(-1, 1);
            // The diagonal differences d1 and d2 are shared by both directions. With a left column
            // of 0 and a right column of 100, d1 = 100 and d2 = -100, so gx = 400 and gy = 0. The
            // squares sum to about two million at most, which fits an int.
            const int gx = d1 + 2 * (p(0, 1) - p(0, -1)) - d2;
            const int gy = d1 + 2 * (p(1, 0) - p(-1, 0)) + d2;
            g[y * w + x] = static_cast<std::uint32_t>(FastSqrt(static_cast<float>(gx * gx + gy * gy)));
        }
    return 0;
}

int DecideBrightMask(const std::uint8_t* inverted, const std::uint8_t* mask, std::uint8_t* flag,
                     std::uint8_t height, std::uint8_t width) {
    const int n = height * width;
    std::vector<std::uint32_t> g;
    // The zeroed buffer matters because SobelMagnitude skips the border, whose pixels then enter
    // the sums below with gradient 0.
    if (!Allocate(g, static_cast<std::size_t>(n))) return -1;
    SobelMagnitude(inverted, mask, g.data(), height, width);
    long long sumM = 0, sumU = 0, cM = 0, cU = 0;
    for (int i = 0; i < n; ++i) {
        if (mask[i]) {
            sumM += g[i];
            ++cM;
        } else {
            sumU += g[i];
            ++cU;
        }
    }
    // The extra 1 avoids a division by zero when the mask is empty or covers the whole image.
    const long long gM = sumM / (cM + 1), gU = sumU / (cU + 1);
    // A mask under 12 % sets the flag either way, while the branches for larger masks can just
    // clear it, so the caller must initialise it to 1. At 15 % masked, means of 100 and 65 leave
    // the flag alone; at 20 % the same means clear it.
    if (static_cast<double>(cM) < 0.12 * n) {
        *flag = gM <= gU + 90 ? 1 : 0;
    } else if (gM > 150 || gM > gU + 40) {
        *flag = 0;
    } else if (static_cast<double>(cM) > 0.18 * n && gM > gU + 30) {
        *flag = 0;
    }
    return 0;
}

void Convert16To8BitMasked(std::uint16_t* image, std::uint8_t* out, std::uint8_t height, std::uint8_t width) {
    const int h = height, w = width, n = h * w;
    // The band means need four rows.
    if (!image || !out || h < 4 || w == 0) return;
    std::vector<std::uint8_t> mask, inverted;
    if (!Allocate(mask, static_cast<std::size_t>(n)) || !Allocate(inverted, static_cast<std::size_t>(n)))
        return;
    int mx = 0, mn = 4096;
    for (int i = 0; i < n; ++i) {
        mx = std::max<int>(mx, image[i]);
        mn = std::min<int>(mn, image[i]);
    }
    // A flat image would divide by zero below; it returns here with `image` still unchanged.
    if (mx == mn) return;
    const int span = mx - mn;
    int hiAll = 0, loAll = 1024;
    for (int i = 0; i < n; ++i) {
        const int d = image[i] - mn;
        // Two inverted copies: 8 bits for the gradients, 0..1024 in place for the thresholds. With
        // mn = 100 and mx = 300, a pixel of 200 becomes 128 and 512. Bright from here on therefore
        // means a low raw value.
        inverted[i] = static_cast<std::uint8_t>(255 - d * 255 / span);
        image[i] = static_cast<std::uint16_t>(1024 - d * 1024 / span);
        hiAll = std::max<int>(hiAll, image[i]);
        loAll = std::min<int>(loAll, image[i]);
    }

    const int t = BrightThreshold(image, h, w);
    for (int y = 0; y < h - 8; ++y)
        for (int x = 0; x < w - 8; ++x) {
            int sum = 0;
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx) sum += image[(y + dy) * w + x + dx];
            // Marks the centre of an 8 x 8 block whose mean exceeds the threshold. Means cannot
            // pass 1024, so a threshold of 1024 or more leaves the mask empty.
            if (sum / 64 > t) mask[(y + 4) * w + x + 4] = 255;
        }
    // Grows each marked pixel by 8 in all directions, in place, which also reaches the margins the
    // block loop cannot mark.
    if (MaxFilter2D(mask.data(), 17, 17, mask.data(), height, width) != 0) return;
    std::uint8_t trusted = 1;
    if (DecideBrightMask(inverted.data(), mask.data(), &trusted, height, width) != 0) return;

    long long hi = 0, lo = 65536, unmasked = 0;
    for (int i = 0; i < n; ++i)
        if (!mask[i]) {
            hi = std::max<long long>(hi, image[i]);
            lo = std::min<long long>(lo, image[i]);
            ++unmasked;
        }
    std::uint32_t pHigh = 0, pLow = 0;
    PercentileRange(image, mask.data(), &pHigh, &pLow, 1, height, width);
    hi = std::min<long long>(hi, pHigh);
    // A mask over every pixel leaves no grey range of its own: use the full one.
    if (trusted == 0 || unmasked == 0) {
        hi = hiAll;
        lo = loAll;
    }
    for (int i = 0; i < n; ++i) {
        // The 1 in the divisor keeps a range of one value from dividing by zero, and the clamp
        // catches masked pixels outside lo..hi. With lo = 100 and hi = 599, 350 gives 125 and 599
        // gives 249; 600 and above reach 250, or 254 where masked.
        const long long g = std::clamp<long long>((image[i] - lo) * 250 / (hi - lo + 1), 0, 250);
        out[i] = mask[i] && g == 250 ? 254 : static_cast<std::uint8_t>(g);
    }
}

void SwapBytes16(std::uint16_t* values, std::uint32_t count) {
    // The shift is done in int, so the cast must drop the upper bits: 0x1234 becomes 0x123412 and
    // then 0x3412.
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = static_cast<std::uint16_t>(values[i] << 8 | values[i] >> 8);
}

bool CModuleComm::SaveGrayBmp(const char* fileName, const std::uint8_t* pixels, int width, int height) {
    if (!fileName || !pixels || width <= 0 || height <= 0) return false;
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) + 3u) & ~3u;
    const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(height);
    // The pixels start at 1078: 14 bytes of file header, 40 of info header and 256 palette entries
    // of 4 bytes.
    std::vector<std::uint8_t> file(1078 + static_cast<std::size_t>(imageSize), 0);
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        // Writes the low byte first, as BMP requires, whatever the byte order of the machine.
        for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, 1078 + imageSize, 4);
    put(10, 1078, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 8, 2);
    put(34, imageSize, 4);
    // Equal blue, green and red in entry i make the pixel value itself the grey level.
    for (std::uint32_t i = 0; i < 256; ++i) put(54 + 4 * i, i | i << 8 | i << 16, 4);
    for (int r = 0; r < height; ++r)  // bottom-up, zero padding after the pixels
        std::memcpy(&file[1078 + static_cast<std::size_t>(height - 1 - r) * stride],
                    pixels + static_cast<std::size_t>(r) * width, static_cast<std::size_t>(width));
    CStdioFile out;
    if (!out.Open(AnsiToWide(fileName).c_str(),
                  CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeBinary))
        return false;
    const BOOL written = out.Write(file.data(), static_cast<UINT>(file.size()));
    out.Close();
    return written != FALSE;
}

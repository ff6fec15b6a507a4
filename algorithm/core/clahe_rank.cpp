// Histogram equalisation, CLAHE and the rank filter (see clahe_rank.h).
#include "algorithm/core/clahe_rank.h"

#include <bit>
#include <cstring>

#include "algorithm/core/convert.h"
#include "algorithm/core/float_plane.h"
#include "algorithm/core/histogram.h"
#include "algorithm/core/kernel_arith.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/reductions.h"
#include "algorithm/core/region2d.h"
#include "algorithm/core/simd.h"

namespace {

namespace fp = float_plane;

constexpr uint32_t grey_table_entries = 65535;  // levels 0 .. 65534
constexpr uint32_t unclipped_limit = 16384;

// Float to unsigned 32 bits: truncated toward zero, 0 below, all ones above.
// Written as selects around one conversion of an in-range value: the
// per-bin and per-pixel loops stay free of branches.
uint32_t to_count(float v) {
    const bool positive = v > 0.0f;  // false for NaN
    const bool fits = v < 4294967296.0f;
    const float c = positive && fits ? v : 0.0f;
    const uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(c));
    return !positive ? 0u : (!fits ? UINT32_MAX : t);
}

// The bin of a grey level in a histogram of `bins` bins, for a filter that
// must count every element: negative values and NaN in bin 0, values past
// the end in the last bin.
uint32_t clamped_bin(float v, uint32_t bins) {
    if (!(v > 0.0f)) return 0;
    const double d = v;
    return d < static_cast<double>(bins) ? static_cast<uint32_t>(d) : bins - 1;
}

uint32_t clamp_regions(uint32_t n) { return n < 3 ? 2 : (n > 15 ? 16 : n); }

}  // namespace

void equalize_histogram(tensor_t* t, uint32_t levels) {
    if (t->type != ELEM_FLOAT || t->num == 0 || levels == 0) return;
    tensor_t* hst = tensor_histogram(t, levels);
    if (hst == nullptr) return;
    uint32_t* h = static_cast<uint32_t*>(hst->data);
    const float scale = static_cast<float>(levels - 1) / static_cast<float>(t->num);
    float acc = 0.0f;
    for (uint32_t i = 0; i < levels; ++i) {
        acc = acc + static_cast<float>(h[i]) * scale;
        h[i] = to_count(acc);
    }
    float* p = fp::at(t, 0);
    for (uint32_t i = 0; i < t->num; ++i) {
        const double v = p[i];
        if (v > -1.0 && v < static_cast<double>(levels))
            p[i] = static_cast<float>(h[static_cast<uint32_t>(v)]);
    }
    tensor_free(hst);
}

void make_grey_lut(uint32_t* lut, uint32_t min, uint32_t max, uint32_t nbins) {
    if (nbins == 0 || min > max) return;
    const uint32_t binsize = (max - min) / nbins + 1;
    const float recip = 1.0f / static_cast<float>(binsize);
    for (uint32_t i = min;; ++i) {
        lut[i] = static_cast<uint32_t>(static_cast<float>(i - min) * recip);
        if (i == max) break;
    }
}

void make_histogram(const uint32_t* image, uint32_t stride, uint32_t width, uint32_t height, uint32_t* hist,
                    uint32_t nbins, const uint32_t* lut) {
    if (nbins != 0) std::memset(hist, 0, static_cast<size_t>(nbins) * sizeof(uint32_t));
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = image + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < width; ++x) hist[lut[row[x]]] += 1;
    }
}

void clip_histogram(uint32_t* hist, uint32_t nbins, uint32_t limit) {
    if (nbins == 0) return;
    // A limit below the mean count cannot hold every count: the redistribution
    // would never place the excess. Such a limit is raised to the mean,
    // rounded up, so that the clipped histogram keeps its total.
    uint64_t total = 0;
    for (uint32_t i = 0; i < nbins; ++i) total += hist[i];
    if (uint64_t{limit} * nbins < total) limit = static_cast<uint32_t>((total + nbins - 1) / nbins);
    uint64_t excess = 0;
    for (uint32_t i = 0; i < nbins; ++i) {
        const uint32_t d = hist[i] - limit;
        excess += d & (0u - static_cast<uint32_t>(static_cast<int32_t>(d) > 0));
    }
    const uint32_t incr = static_cast<uint32_t>(excess / nbins);
    const uint32_t upper = limit - incr;
    // Per bin: above the limit it is cut to the limit; above upper it is
    // raised to the limit, taking what that costs from the excess; else it
    // takes incr. Written with masks: the three cases follow the image and
    // would mispredict as branches (which the compiler makes of selects);
    // what the bins take is summed and then taken from the excess at once.
    uint64_t taken = 0;
    for (uint32_t i = 0; i < nbins; ++i) {
        const uint32_t v = hist[i];
        const uint32_t over = 0u - static_cast<uint32_t>(v > limit);
        const uint32_t near = ~over & (0u - static_cast<uint32_t>(v > upper));
        const uint32_t plain = ~(over | near);
        taken += (near & (v - upper)) + (plain & incr);
        hist[i] = ((over | near) & limit) | (plain & (v + incr));
    }
    excess -= taken;
    // Spread what is left one count at a time over the bins below the limit.
    // Every bin is at most the limit now, and the limit holds the total, so a
    // bin below it remains while excess is left; the round check is a guard
    // that cannot fire.
    while (excess > 0) {
        const uint64_t before = excess;
        for (uint32_t s = 0; s < nbins && excess > 0; ++s) {
            const uint64_t step = nbins < excess ? 1 : nbins / excess;
            for (uint64_t i = s; i < nbins && excess > 0; i += step) {
                const uint32_t add = hist[i] < limit ? 1u : 0u;  // a select, not a branch
                hist[i] += add;
                excess -= add;
            }
        }
        if (excess == before) break;
    }
}

void map_histogram(uint32_t* hist, uint32_t min, uint32_t max, uint32_t nbins, uint32_t count) {
    const float scale = static_cast<float>(max - min) / static_cast<float>(count);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < nbins; ++i) {
        sum += hist[i];
        const float v = static_cast<float>(sum) * scale + static_cast<float>(min);
        // min(trunc(v), max) without converting a value beyond 32 bits: v is
        // not negative (or NaN, which gives max), so below max it converts
        // in 64 bits exactly as to_count does; masks, not a branch.
        const bool below = v < static_cast<float>(max);
        const uint32_t c = static_cast<uint32_t>(static_cast<int64_t>(below ? v : 0.0f));
        const uint32_t keep = 0u - static_cast<uint32_t>(below);
        hist[i] = (c & keep) | (max & ~keep);
    }
}

namespace {

// The blend of interpolate_tile: bin(p) is the mapping index of a pixel p,
// put(level) what the pixel becomes.
template <typename Bin, typename Put>
void blend_tile(uint32_t* image, uint32_t stride, const uint32_t* lu, const uint32_t* ru, const uint32_t* lb,
                const uint32_t* rb, uint32_t width, uint32_t height, Bin bin, Put put) {
    const float recip = 1.0f / static_cast<float>(uint64_t{width} * height);
    for (uint32_t yc = 0; yc < height; ++yc) {
        const uint64_t yi = height - yc;
        uint32_t* row = image + static_cast<size_t>(yc) * stride;
        for (uint32_t xc = 0; xc < width; ++xc) {
            const uint64_t xi = width - xc;
            const uint32_t g = bin(row[xc]);
            // In 64 bits: mappings up to 65534 times a large tile overflow 32.
            const uint64_t v =
                (rb[g] * uint64_t{xc} + lb[g] * xi) * yc + (ru[g] * uint64_t{xc} + lu[g] * xi) * yi;
            // v <= 65534 * width * height < 2^48: the signed conversion (one
            // instruction, where the unsigned one needs a branch) gives the
            // same float.
            row[xc] = put(to_count(static_cast<float>(static_cast<int64_t>(v)) * recip));
        }
    }
}

}  // namespace

void interpolate_tile(uint32_t* image, uint32_t stride, const uint32_t* lu, const uint32_t* ru,
                      const uint32_t* lb, const uint32_t* rb, uint32_t width, uint32_t height,
                      const uint32_t* lut) {
    blend_tile(
        image, stride, lu, ru, lb, rb, width, height, [lut](uint32_t p) { return lut[p]; },
        [](uint32_t level) { return level; });
}

namespace {

// trunc_bits32 of tensor_min and tensor_max of the count floats at p, in one
// pass. Both reductions keep their first element while every later one
// fails the strict comparison, so a NaN first element is their result (and
// later NaNs are skipped); min/max lanes started from the first element
// skip NaNs alike (minps and maxps return their second operand then) and
// reach the same extremes, up to the sign of a zero, which truncation drops.
void grey_range(const float* p, uint32_t count, uint32_t* lo, uint32_t* hi) {
    float mn = p[0], mx = p[0];
    uint32_t i = 1;
#if ALGO_SIMD_SSE2
    if (mn == mn && count >= 9) {
        __m128 vmin = _mm_set1_ps(mn), vmax = vmin;
        for (; i + 4 <= count; i += 4) {
            const __m128 v = _mm_loadu_ps(p + i);
            vmin = _mm_min_ps(v, vmin);
            vmax = _mm_max_ps(v, vmax);
        }
        float a[4], b[4];
        _mm_storeu_ps(a, vmin);
        _mm_storeu_ps(b, vmax);
        for (int k = 0; k < 4; ++k) {
            mn = a[k] < mn ? a[k] : mn;
            mx = b[k] > mx ? b[k] : mx;
        }
    }
#endif
    for (; i < count; ++i) {
        mn = p[i] < mn ? p[i] : mn;
        mx = p[i] > mx ? p[i] : mx;
    }
    *lo = kernel_arith::trunc_bits32(mn);
    *hi = kernel_arith::trunc_bits32(mx);
}

// The level of a float pixel as the conversion to "unsigned int" and the
// clamp at hi give it (outside int32 or NaN: 0x80000000, clamped to hi).
uint32_t clamped_level(uint32_t bits, uint32_t hi) {
    const float v = std::bit_cast<float>(bits);
    const bool in_range = v >= -2147483648.0f && v < 2147483648.0f;
    const uint32_t u =
        in_range ? static_cast<uint32_t>(static_cast<int32_t>(in_range ? v : 0.0f)) : 0x80000000u;
    return u > hi ? hi : u;
}

// Replaces every pixel (float bits) of px[0 .. count - 1] by the bin of its
// clamped level: lut[level], levels lo .. hi being the only ones it holds.
// Every level lies in lo .. hi: lo truncates the minimum, and truncation
// keeps order. The vector part computes the table's own formula,
// trunc((float)(level - lo) * recip) with recip = 1 / (float)binsize.
void bin_pixels(uint32_t* px, uint32_t count, uint32_t lo, uint32_t hi, uint32_t nbins, const uint32_t* lut) {
    uint32_t i = 0;
#if ALGO_SIMD_SSE2
    const float recip = 1.0f / static_cast<float>((hi - lo) / nbins + 1);
    const __m128i vhi = _mm_set1_epi32(static_cast<int32_t>(hi)),
                  vlo = _mm_set1_epi32(static_cast<int32_t>(lo));
    const __m128 vrecip = _mm_set1_ps(recip);
    for (; i + 4 <= count; i += 4) {
        // cvttps2dq gives 0x80000000 outside int32 and for NaN; negative
        // (as signed) or above hi means above hi as unsigned: hi < 2^31.
        const __m128i u =
            _mm_cvttps_epi32(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<__m128i*>(px + i))));
        const __m128i over = _mm_or_si128(_mm_cmpgt_epi32(u, vhi), _mm_cmplt_epi32(u, _mm_setzero_si128()));
        const __m128i level = _mm_or_si128(_mm_and_si128(over, vhi), _mm_andnot_si128(over, u));
        const __m128 offset = _mm_cvtepi32_ps(_mm_sub_epi32(level, vlo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_cvttps_epi32(_mm_mul_ps(offset, vrecip)));
    }
#else
    (void)nbins;
#endif
    for (; i < count; ++i) px[i] = lut[clamped_level(px[i], hi)];
}

// Counts a width x height block of bins (rows stride apart) into hist, in
// two interleaved histograms so that neighbouring pixels of one bin do not
// wait on each other's count; sums are exact, the total is as one count.
void count_bins(const uint32_t* bins, uint32_t stride, uint32_t width, uint32_t height, uint32_t* hist,
                uint32_t nbins) {
    constexpr uint32_t split_bins = 512;
    std::memset(hist, 0, static_cast<size_t>(nbins) * sizeof(uint32_t));
    if (nbins > split_bins) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint32_t* row = bins + static_cast<size_t>(y) * stride;
            for (uint32_t x = 0; x < width; ++x) hist[row[x]] += 1;
        }
        return;
    }
    uint32_t second[split_bins];
    std::memset(second, 0, static_cast<size_t>(nbins) * sizeof(uint32_t));
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = bins + static_cast<size_t>(y) * stride;
        uint32_t x = 0;
        for (; x + 2 <= width; x += 2) {
            hist[row[x]] += 1;
            second[row[x + 1]] += 1;
        }
        if (x < width) hist[row[x]] += 1;
    }
    for (uint32_t k = 0; k < nbins; ++k) hist[k] += second[k];
}

// interpolate_tile over a block of bins (the lut already applied), writing
// the float of each result, as the conversion back to float gives it. In
// 64 bits: mappings up to 65534 times a large tile overflow 32.
void blend_tile_exact(uint32_t* image, uint32_t stride, const uint32_t* lu, const uint32_t* ru,
                      const uint32_t* lb, const uint32_t* rb, uint32_t width, uint32_t height) {
    blend_tile(
        image, stride, lu, ru, lb, rb, width, height, [](uint32_t p) { return p; },
        [](uint32_t level) {
            return std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(level)));
        });
}

// The same blend in float, for mappings (given as floats) and tiles with
// max mapping x width x height <= 2^24: every product and partial sum of
// the blend is then a whole number of at most 2^24, exact in float in any
// order, so v is the integer blend exactly. The result, below 65535, is
// truncated and turned back to float exactly.
void blend_tile_float(uint32_t* image, uint32_t stride, const float* lu, const float* ru, const float* lb,
                      const float* rb, uint32_t width, uint32_t height) {
    const float recip = 1.0f / static_cast<float>(uint64_t{width} * height);
    const float fw = static_cast<float>(width);
    for (uint32_t yc = 0; yc < height; ++yc) {
        const float fyc = static_cast<float>(yc), fyi = static_cast<float>(height - yc);
        uint32_t* row = image + static_cast<size_t>(yc) * stride;
        uint32_t xc = 0;
#if ALGO_SIMD_SSE2
        const __m128 vyc = _mm_set1_ps(fyc), vyi = _mm_set1_ps(fyi), vw = _mm_set1_ps(fw);
        const __m128 vrecip = _mm_set1_ps(recip);
        __m128 vxc = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
        const __m128 four = _mm_set1_ps(4.0f);
        for (; xc + 4 <= width; xc += 4, vxc = _mm_add_ps(vxc, four)) {
            const uint32_t g0 = row[xc], g1 = row[xc + 1], g2 = row[xc + 2], g3 = row[xc + 3];
            const __m128 vlu = _mm_setr_ps(lu[g0], lu[g1], lu[g2], lu[g3]);
            const __m128 vru = _mm_setr_ps(ru[g0], ru[g1], ru[g2], ru[g3]);
            const __m128 vlb = _mm_setr_ps(lb[g0], lb[g1], lb[g2], lb[g3]);
            const __m128 vrb = _mm_setr_ps(rb[g0], rb[g1], rb[g2], rb[g3]);
            const __m128 vxi = _mm_sub_ps(vw, vxc);
            const __m128 lower = _mm_add_ps(_mm_mul_ps(vrb, vxc), _mm_mul_ps(vlb, vxi));
            const __m128 upper = _mm_add_ps(_mm_mul_ps(vru, vxc), _mm_mul_ps(vlu, vxi));
            const __m128 v = _mm_add_ps(_mm_mul_ps(lower, vyc), _mm_mul_ps(upper, vyi));
            const __m128 out = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(v, vrecip)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + xc), _mm_castps_si128(out));
        }
#endif
        for (; xc < width; ++xc) {
            const float fxc = static_cast<float>(xc), fxi = fw - fxc;
            const uint32_t g = row[xc];
            const float v = (rb[g] * fxc + lb[g] * fxi) * fyc + (ru[g] * fxc + lu[g] * fxi) * fyi;
            row[xc] = std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(v * recip)));
        }
    }
}

}  // namespace

// The steps of the algorithm fused where the result allows it: the image is
// never converted as a whole. One pass takes the minimum and maximum, one
// turns every pixel into its bin (conversion, clamp and grey-level table in
// one), the regions count those bins, and the blend writes the final float
// of each pixel over its bin. Elements past the plane (further channels)
// take the round trip through "unsigned int" and the clamp, as the whole
// conversion would give them. The grey-level table is not zeroed: only
// levels lo .. hi are written (make_grey_lut) and only those are looked up.
void clahe(tensor_t* t, uint32_t nx, uint32_t ny, uint32_t nbins, float clip) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || t->num == 0) return;
    uint32_t lo, hi;
    grey_range(fp::at(t, 0), t->num, &lo, &hi);
    // The table's last entry is 65534: larger levels are clamped to it.
    if (hi > grey_table_entries - 1) hi = grey_table_entries - 1;
    nx = clamp_regions(nx);
    ny = clamp_regions(ny);
    const uint32_t xs = w / nx, ys = h / ny;
    if (w % nx != 0 || h % ny != 0 || hi <= lo || clip == 1.0f) return;
    if (nbins == 0) nbins = 128;
    const uint64_t map_bytes = uint64_t{nx} * ny * nbins * sizeof(uint32_t);
    if (map_bytes > UINT32_MAX) return;
    uint32_t limit = unclipped_limit;
    if (clip > 0.0f) {
        const float l = static_cast<float>(xs * ys) * clip / static_cast<float>(nbins);
        limit = to_count(l < 1.0f ? 1.0f : l);
    }

    uint32_t* table = static_cast<uint32_t*>(algo_malloc(grey_table_entries * sizeof(uint32_t)));
    uint32_t* maps = static_cast<uint32_t*>(algo_malloc(static_cast<uint32_t>(map_bytes)));
    if (table != nullptr && maps != nullptr) {
        uint32_t* img = static_cast<uint32_t*>(t->data);  // float bits, then bins, then float bits
        make_grey_lut(table, lo, hi, nbins);
        const uint32_t plane = w * h;
        for (uint32_t i = plane; i < t->num; ++i)
            img[i] =
                std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(clamped_level(img[i], hi))));
        bin_pixels(img, plane, lo, hi, nbins, table);
        for (uint32_t j = 0; j < ny; ++j)
            for (uint32_t i = 0; i < nx; ++i) {
                uint32_t* hist = maps + (static_cast<size_t>(j) * nx + i) * nbins;
                count_bins(img + static_cast<size_t>(j) * ys * w + static_cast<size_t>(i) * xs, w, xs, ys,
                           hist, nbins);
                clip_histogram(hist, nbins, limit);
                map_histogram(hist, lo, hi, nbins, xs * ys);
            }
        // Every mapping is at most hi; tiles are at most xs x ys.
        const bool in_float = uint64_t{hi} * xs * ys <= (uint64_t{1} << 24);
        float* fmaps = reinterpret_cast<float*>(maps);  // the same entries, rewritten as floats
        if (in_float) {
            const size_t entries = static_cast<size_t>(nx) * ny * nbins;
            for (size_t k = 0; k < entries; ++k) {
                const uint32_t m = maps[k];
                fmaps[k] = static_cast<float>(m);
            }
        }
        // Blocks between region centres: half regions along the edges, each
        // blended from the mappings of the regions around it.
        const auto span = [](uint32_t b, uint32_t n, uint32_t size, uint32_t* first, uint32_t* second) {
            if (b == 0) {
                *first = *second = 0;
                return size / 2;
            }
            if (b == n) {
                *first = *second = n - 1;
                return (size + 1) / 2;
            }
            *first = b - 1;
            *second = b;
            return size;
        };
        const auto region = [&](uint32_t row, uint32_t col) {
            return maps + (static_cast<size_t>(row) * nx + col) * nbins;
        };
        const auto as_float = [&](const uint32_t* m) -> const float* { return fmaps + (m - maps); };
        uint32_t y0 = 0;
        for (uint32_t by = 0; by <= ny; ++by) {
            uint32_t up, down;
            const uint32_t bh = span(by, ny, ys, &up, &down);
            uint32_t x0 = 0;
            for (uint32_t bx = 0; bx <= nx; ++bx) {
                uint32_t left, right;
                const uint32_t bw = span(bx, nx, xs, &left, &right);
                uint32_t* block = img + static_cast<size_t>(y0) * w + x0;
                if (bw != 0 && bh != 0) {
                    if (in_float)
                        blend_tile_float(block, w, as_float(region(up, left)), as_float(region(up, right)),
                                         as_float(region(down, left)), as_float(region(down, right)), bw, bh);
                    else
                        blend_tile_exact(block, w, region(up, left), region(up, right), region(down, left),
                                         region(down, right), bw, bh);
                }
                x0 += bw;
            }
            y0 += bh;
        }
    }
    algo_free(maps);
    algo_free(table);
}

int32_t histogram_rank_index(const int32_t* counts, uint32_t nbins, int32_t n) {
    if (n <= 0) return -1;
    int64_t sum = 0;
    for (uint32_t i = 0; i < nbins; ++i) {
        sum += counts[i];
        if (sum >= n) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t histogram_percentile(const tensor_t* hist, float fraction) {
    const float total = sum_kernels[hist->type](hist->data, hist->num);
    const uint32_t target = kernel_arith::trunc_bits32(total * fraction);
    if (static_cast<int32_t>(target) < 1) return 0;
    const uint32_t* h = static_cast<const uint32_t*>(hist->data);
    uint32_t remaining = target;
    for (uint32_t i = 0; i < hist->num; ++i) {
        if (h[i] >= remaining) return static_cast<int32_t>(i + 1);
        remaining -= h[i];
    }
    return static_cast<int32_t>(hist->num);
}

void rank_filter(tensor_t* t, uint32_t r, int32_t k) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || t->num == 0 || uint64_t{r} + 1 > w || uint64_t{r} + 1 > h) return;
    const float top = tensor_max(t);
    if (!(top < 4294967295.0f)) return;
    const uint32_t bins = top > 0.0f ? static_cast<uint32_t>(top) + 1 : 1;
    const uint32_t d = 2 * r + 1, stride = w + 2 * r;
    tensor_t* p = tensor_pad_border(t, r, r, r, r);
    tensor_t* hst = p != nullptr ? tensor_create(ELEM_UINT, 2, bins, 1u) : nullptr;
    if (hst != nullptr) {
        uint32_t* counts = static_cast<uint32_t*>(hst->data);
        const float* q = fp::at(p, 0);
        float* out = fp::at(t, 0);
        for (uint32_t y = 0; y < h; ++y) {
            std::memset(counts, 0, static_cast<size_t>(bins) * sizeof(uint32_t));
            for (uint32_t dy = 0; dy < d; ++dy)
                for (uint32_t dx = 0; dx < d; ++dx)
                    counts[clamped_bin(q[static_cast<size_t>(y + dy) * stride + dx], bins)] += 1;
            for (uint32_t x = 0; x < w; ++x) {
                if (x > 0)
                    for (uint32_t dy = 0; dy < d; ++dy) {
                        const float* row = q + static_cast<size_t>(y + dy) * stride;
                        counts[clamped_bin(row[x - 1], bins)] -= 1;
                        counts[clamped_bin(row[x - 1 + d], bins)] += 1;
                    }
                const int32_t index = histogram_rank_index(reinterpret_cast<const int32_t*>(counts), bins, k);
                out[static_cast<size_t>(y) * w + x] = static_cast<float>(static_cast<uint32_t>(index));
            }
        }
    }
    tensor_free(p);
    tensor_free(hst);
}

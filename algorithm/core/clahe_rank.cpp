// Histogram equalisation, CLAHE and the rank filter (see clahe_rank.h).
#include "algorithm/core/clahe_rank.h"

#include <cstring>

#include "algorithm/core/convert.h"
#include "algorithm/core/float_plane.h"
#include "algorithm/core/histogram.h"
#include "algorithm/core/kernel_arith.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/reductions.h"
#include "algorithm/core/region2d.h"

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
    for (uint32_t i = 0; i < nbins; ++i)
        if (static_cast<int32_t>(hist[i] - limit) > 0) excess += hist[i] - limit;
    const uint32_t incr = static_cast<uint32_t>(excess / nbins);
    const uint32_t upper = limit - incr;
    // Per bin: above the limit it is cut to the limit; above upper it is
    // raised to the limit, taking what that costs from the excess; else it
    // takes incr. Written as selects: the three cases follow the image and
    // would mispredict as branches.
    for (uint32_t i = 0; i < nbins; ++i) {
        const uint32_t v = hist[i];
        const bool over = v > limit;
        const bool near = !over && v > upper;
        excess -= near ? uint64_t{v - upper} : (over ? 0u : uint64_t{incr});
        hist[i] = over || near ? limit : v + incr;
    }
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
        // min(trunc(v), max) without converting a value beyond 32 bits.
        const uint32_t c = to_count(v);
        hist[i] = v < static_cast<float>(max) ? c : max;
    }
}

void interpolate_tile(uint32_t* image, uint32_t stride, const uint32_t* lu, const uint32_t* ru,
                      const uint32_t* lb, const uint32_t* rb, uint32_t width, uint32_t height,
                      const uint32_t* lut) {
    const float recip = 1.0f / static_cast<float>(uint64_t{width} * height);
    for (uint32_t yc = 0; yc < height; ++yc) {
        const uint64_t yi = height - yc;
        uint32_t* row = image + static_cast<size_t>(yc) * stride;
        for (uint32_t xc = 0; xc < width; ++xc) {
            const uint64_t xi = width - xc;
            const uint32_t g = lut[row[xc]];
            // In 64 bits: mappings up to 65534 times a large tile overflow 32.
            const uint64_t v =
                (rb[g] * uint64_t{xc} + lb[g] * xi) * yc + (ru[g] * uint64_t{xc} + lu[g] * xi) * yi;
            // v <= 65534 * width * height < 2^48: the signed conversion (one
            // instruction, where the unsigned one needs a branch) gives the
            // same float.
            row[xc] = to_count(static_cast<float>(static_cast<int64_t>(v)) * recip);
        }
    }
}

void clahe(tensor_t* t, uint32_t nx, uint32_t ny, uint32_t nbins, float clip) {
    uint32_t w, h;
    if (!fp::accept(t, &w, &h) || t->num == 0) return;
    const uint32_t lo = kernel_arith::trunc_bits32(tensor_min(t));
    uint32_t hi = kernel_arith::trunc_bits32(tensor_max(t));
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

    uint32_t* table = static_cast<uint32_t*>(algo_calloc(grey_table_entries, sizeof(uint32_t)));
    uint32_t* maps = static_cast<uint32_t*>(algo_malloc(static_cast<uint32_t>(map_bytes)));
    if (table != nullptr && maps != nullptr) tensor_convert(t, ELEM_UINT);
    if (t->type == ELEM_UINT) {
        // NaN elements became 0x80000000; every level must index the table.
        tensor_clamp_max(t, static_cast<float>(hi));
        uint32_t* img = static_cast<uint32_t*>(t->data);
        make_grey_lut(table, lo, hi, nbins);
        for (uint32_t j = 0; j < ny; ++j)
            for (uint32_t i = 0; i < nx; ++i) {
                uint32_t* hist = maps + (static_cast<size_t>(j) * nx + i) * nbins;
                make_histogram(img + static_cast<size_t>(j) * ys * w + static_cast<size_t>(i) * xs, w, xs, ys,
                               hist, nbins, table);
                clip_histogram(hist, nbins, limit);
                map_histogram(hist, lo, hi, nbins, xs * ys);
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
        uint32_t y0 = 0;
        for (uint32_t by = 0; by <= ny; ++by) {
            uint32_t up, down;
            const uint32_t bh = span(by, ny, ys, &up, &down);
            uint32_t x0 = 0;
            for (uint32_t bx = 0; bx <= nx; ++bx) {
                uint32_t left, right;
                const uint32_t bw = span(bx, nx, xs, &left, &right);
                if (bw != 0 && bh != 0)
                    interpolate_tile(img + static_cast<size_t>(y0) * w + x0, w, region(up, left),
                                     region(up, right), region(down, left), region(down, right), bw, bh,
                                     table);
                x0 += bw;
            }
            y0 += bh;
        }
        tensor_convert(t, ELEM_FLOAT);  // same element size: in place, cannot fail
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

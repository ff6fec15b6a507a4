// Connected-region filters, bit-image unpacking and masked comparison (see
// xr_region_filter.h).
//
// One labelling routine serves every filter: it allocates the work label
// image, the fill stack and (for the rule filters) one ST_RegionStat per
// label, labels in scan order until the label limit, and counts the pixels of
// every work value. The filters then zero the counts of the labels their rules
// reject and write the result masks from the counts. A 0/1 mask is labelled
// by runs (union-find over the runs of neighbouring rows, each link to the
// smaller root, so regions are numbered in raster order of their first
// pixel, the order the fill scan finds them), with the same counts and
// records; the run table lives in the stack buffer and the work image. Any
// other mask, or one whose runs do not fit, is labelled by the fills. The
// count arrays cover every value a work pixel can hold (all 256 byte values,
// or labels up to 700 above all byte values), so a mask holding values other
// than 0 and 1 cannot index outside them. Every allocation is released on
// the one cleanup path.
#include "sensorlib/imagecore/xr_region_filter.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_floodfill.h"
#include "sensorlib/imagecore/xr_simd.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr int32_t kMaxSide = 65535;
constexpr int kMaxLabel8 = 255;
constexpr int kMaxLabel16 = 700;

constexpr size_t kLocalRuns = 1024;

enum class Fill { Four, Eight, Stat8, Stat16 };

// One run of set pixels in a row: first and last column.
struct Run {
    uint16_t s, e;
};

// Work state of one labelling run.
template <typename L>
struct Labelling {
    L* work = nullptr;
    uint16_t* stack = nullptr;
    ST_RegionStat* stats = nullptr;
    int nextLabel = 2;                      // first label not handed out
    uint32_t counts[kMaxLabel16 + 1] = {};  // pixels per work value
    // Run path (runs true): region number of every run in raster order, in
    // the stack buffer; the row buffer the runs of a row are read into. The
    // work image is then not written: a run's value is its region's label
    // (number + 2) below the label limit, else 1.
    bool runs = false;
    uint32_t* runRegion = nullptr;
    Run* rowRuns = nullptr;
    const uint32_t* rowStart = nullptr;  // first run of every row, and the count, when stored
    const Run* runStore = nullptr;       // every run in raster order, or null
    Run localRuns[kLocalRuns];           // two rows of runs up to 1024 columns
};

// The one release of a labelling run's buffers, in reverse allocation order.
template <typename L>
void FreeLabelling(Labelling<L>* lab) {
    XR_SAFE_FREE(lab->stats);
    XR_SAFE_FREE(lab->stack);
    XR_SAFE_FREE(lab->work);
}

bool SizeOk(int32_t rows, int32_t cols) {
    return rows >= 0 && cols >= 0 && rows <= kMaxSide && cols <= kMaxSide;
}

// Index of the first pixel from i on that holds 1, or total: memchr over
// bytes, 8 labels a compare over 16-bit images.
int64_t NextOne(const uint8_t* work, int64_t i, int64_t total) {
    if (i >= total) {
        return total;
    }
    const void* hit = std::memchr(work + i, 1, static_cast<size_t>(total - i));
    return hit == nullptr ? total : static_cast<const uint8_t*>(hit) - work;
}

int64_t NextOne(const uint16_t* work, int64_t i, int64_t total) {
#if XR_SIMD_SSE2
    const __m128i one = _mm_set1_epi16(1);
    for (; i + 8 <= total; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work + i));
        const int bits = _mm_movemask_epi8(_mm_cmpeq_epi16(v, one));
        if (bits != 0) {
            return i + __builtin_ctz(static_cast<unsigned>(bits)) / 2;
        }
    }
#endif
    for (; i < total; ++i) {
        if (work[i] == 1) {
            return i;
        }
    }
    return total;
}

// Set-pixel bits of n <= 64 bytes (bit i for row[i] != 0); *above1 collects
// whether any byte exceeds 1.
struct BitReader {
#if XR_SIMD_SSE2
    __m128i above = _mm_setzero_si128();
#endif
    uint8_t aboveScalar = 0;

    uint64_t Bits(const uint8_t* row, int32_t n) {
        uint64_t w = 0;
        int32_t i = 0;
#if XR_SIMD_SSE2
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            above = _mm_or_si128(above, _mm_subs_epu8(v, one));
            const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            w |= static_cast<uint64_t>(~zeros & 0xFFFFu) << i;
        }
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i));
            above = _mm_or_si128(above, _mm_subs_epu8(v, one));
            const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            w |= static_cast<uint64_t>(~zeros & 0xFFu) << i;
        }
#endif
        for (; i < n; ++i) {
            w |= static_cast<uint64_t>(row[i] != 0) << i;
            aboveScalar |= static_cast<uint8_t>(row[i] > 1);
        }
        return w;
    }
    bool Above1() const {
#if XR_SIMD_SSE2
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) != 0xFFFF) {
            return true;
        }
#endif
        return aboveScalar != 0;
    }
};

// Writes the runs of one row to out (room for (cols + 1) / 2) and returns
// their number. Per 64 pixels: starts are set bits after an unset one, ends
// the unset bits after a set one; a run still open at the word's end
// carries into the next word.
uint32_t RowRuns(const uint8_t* row, int32_t cols, Run* out, BitReader* br) {
    uint32_t n = 0;
    uint64_t open = 0;  // 1 while a run continues from the previous word
    uint32_t start = 0;
    for (int32_t x = 0; x < cols; x += 64) {
        const int32_t m = cols - x < 64 ? cols - x : 64;
        const uint64_t w = br->Bits(row + x, m);
        const uint64_t before = (w << 1) | open;
        uint64_t starts = w & ~before;
        uint64_t ends = ~w & before;  // bits past m are 0: a run ending there ends at m
        const uint32_t base = static_cast<uint32_t>(x);
        if (open != 0 && ends != 0) {
            out[n++] = Run{static_cast<uint16_t>(start),
                           static_cast<uint16_t>(base + static_cast<uint32_t>(__builtin_ctzll(ends)) - 1)};
            ends &= ends - 1;
        }
        while (starts != 0) {
            const uint32_t s0 = base + static_cast<uint32_t>(__builtin_ctzll(starts));
            starts &= starts - 1;
            if (ends != 0) {
                const uint32_t e1 = base + static_cast<uint32_t>(__builtin_ctzll(ends));
                ends &= ends - 1;
                out[n++] = Run{static_cast<uint16_t>(s0), static_cast<uint16_t>(e1 - 1)};
            } else {
                start = s0;  // runs on into the next word
            }
        }
        open = m == 64 ? w >> 63 : 0;
    }
    if (open != 0) {
        out[n++] = Run{static_cast<uint16_t>(start), static_cast<uint16_t>(cols - 1)};
    }
    return n;
}

// Root of run a, halving the path on the way.
inline uint32_t Find(uint32_t* parent, uint32_t a) {
    while (parent[a] != a) {
        parent[a] = parent[parent[a]];
        a = parent[a];
    }
    return a;
}

// The runs of row y after pass 1: from the run store when pass 1 kept
// them, else read again from the mask into the row buffer (the mask rows
// from y on must then still hold their input).
template <typename L>
struct RunRows {
    const uint8_t* mask;
    int32_t cols;
    const Labelling<L>& lab;
    BitReader br;
    RunRows(const uint8_t* m, int32_t c, const Labelling<L>& l) : mask(m), cols(c), lab(l) {}
    uint32_t Get(int32_t y, const Run** runs) {
        if (lab.runStore != nullptr) {
            *runs = lab.runStore + lab.rowStart[y];
            return lab.rowStart[y + 1] - lab.rowStart[y];
        }
        *runs = lab.rowRuns;
        return RowRuns(mask + static_cast<int64_t>(y) * cols, cols, lab.rowRuns, &br);
    }
};

// Adds a run of row y to its region's counts. up and down are the rows above
// and below (a zero row outside the image): a background neighbour is
// outside or 0 in the mask, and within a run only the two ends have one to
// the left or right, so the counts follow from the up and down neighbours.
template <bool Thin>
inline void AddRun(XrRegionCounts* c, const uint8_t* up, const uint8_t* down, uint32_t cols, uint32_t y,
                   uint32_t s, uint32_t e) {
    const uint32_t n = e - s + 1;
    c->top = y < c->top ? y : c->top;  // top and left start above any value
    c->bottom = y;
    c->left = s < c->left ? s : c->left;
    c->right = e > c->right ? e : c->right;
    c->area += n;
    uint32_t su = 0, sd = 0, sb = 0;
    uint32_t x = s;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight pixels a step while they lie inside the row: the high bit of a
    // byte of ZeroBytes marks a 0, and a multiply adds the marks.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const auto zeroBytes = [](uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
    while (x + 8 <= cols && x <= e) {
        uint64_t vu = 0;
        uint64_t vd = 0;
        std::memcpy(&vu, up + x, 8);
        std::memcpy(&vd, down + x, 8);
        const uint32_t left = e + 1 - x;
        const uint64_t keep = left >= 8 ? ~0ull : (1ull << (8 * left)) - 1;
        const uint64_t zu = (zeroBytes(vu) & keep) >> 7;
        const uint64_t zd = (zeroBytes(vd) & keep) >> 7;
        su += static_cast<uint32_t>((zu * kOnes) >> 56);
        sd += static_cast<uint32_t>((zd * kOnes) >> 56);
        sb += static_cast<uint32_t>(((zu & zd) * kOnes) >> 56);
        x += 8;
    }
#endif
    for (; x <= e; ++x) {
        const uint32_t u = up[x] == 0 ? 1 : 0;
        const uint32_t d = down[x] == 0 ? 1 : 0;
        su += u;
        sd += d;
        sb += u & d;
    }
    c->bgSum += 2 + su + sd;
    if (n == 1) {
        // Left and right both background: a tip with one more, thin without.
        ++c->border;
        c->tips += (su | sd);
        if (Thin) c->thins += 1 - (su | sd);
        return;
    }
    // Ends: 1 + u + d background neighbours (a tip when both u and d, never
    // thin); inner pixels: u + d (thin when both, never a tip).
    const uint32_t us = up[s] == 0, ue = up[e] == 0, ds = down[s] == 0, de = down[e] == 0;
    const uint32_t bs = us & ds, be = ue & de;
    const uint32_t innerBoth = sb - bs - be;
    c->border += 2 + (su - us - ue) + (sd - ds - de) - innerBoth;
    c->tips += bs + be;
    if (Thin) c->thins += innerBoth;
}

// Run labelling of a 0/1 mask, giving what the fill scan gives: regions
// numbered in raster order of their first pixel (union-find over the runs
// of neighbouring rows, every link to the smaller root, so a region's root
// is its first run), labels 2 .. maxLabel, pixel counts per work value and
// the statistics of every labelled region. Returns false, having written
// nothing the fill path reads, when the mask holds another value or a row's
// runs do not fit the buffers; the caller then fills.
template <typename L, bool Eight, int Stats>
bool RunLabel(const uint8_t* mask, int32_t rows, int32_t cols, Labelling<L>* lab) {
    constexpr int maxLabel = sizeof(L) == 1 ? kMaxLabel8 : kMaxLabel16;
    const int64_t total = static_cast<int64_t>(rows) * cols;
    const size_t rowCap = (static_cast<size_t>(cols) + 1) / 2;
    // The work image, which the run path does not use as such, holds in
    // turn: the two row buffers when they do not fit the local ones, the
    // zero row standing for the neighbours outside (statistics only), the
    // start of every row's runs and the runs themselves. Without room for
    // the runs, the later passes read them again from the mask.
    uint8_t* free = reinterpret_cast<uint8_t*>(lab->work);
    size_t freeBytes = static_cast<size_t>(total) * sizeof(L);
    const auto take = [&](size_t bytes) -> uint8_t* {
        bytes = (bytes + 3) & ~size_t{3};  // keeps the words that follow aligned
        if (bytes > freeBytes) {
            return nullptr;
        }
        uint8_t* p = free;
        free += bytes;
        freeBytes -= bytes;
        return p;
    };
    Run* ring = lab->localRuns;
    if (2 * rowCap > kLocalRuns) {
        ring = reinterpret_cast<Run*>(take(2 * rowCap * sizeof(Run)));
        if (ring == nullptr) {
            return false;
        }
    }
    const uint8_t* zeros = nullptr;
    if constexpr (Stats != 0) {
        uint8_t* z = take(static_cast<size_t>(cols));
        if (z == nullptr) {
            return false;
        }
        std::memset(z, 0, static_cast<size_t>(cols));
        zeros = z;
    }
    uint32_t* rowStart =
        reinterpret_cast<uint32_t*>(take((static_cast<size_t>(rows) + 1) * sizeof(uint32_t)));
    Run* store = rowStart != nullptr ? reinterpret_cast<Run*>(free) : nullptr;
    const size_t storeCap = freeBytes / sizeof(Run);
    uint32_t* parent = reinterpret_cast<uint32_t*>(lab->stack);  // one word per run: runs <= pixels

    // Pass 1: runs and their links to the runs above.
    BitReader br;
    constexpr int32_t reach = Eight ? 1 : 0;  // diagonal touch joins 8-connected runs
    Run* prev = ring + rowCap;                // no previous row: the first is read into ring
    uint32_t np = 0;
    uint32_t prevBase = 0;
    uint32_t nRuns = 0;
    for (int32_t y = 0; y < rows; ++y) {
        // Straight into the store while the row surely fits there, else
        // into the row buffer the previous row does not occupy.
        const bool toStore = store != nullptr && nRuns + rowCap <= storeCap;
        Run* const cur = toStore ? store + nRuns : (prev == ring ? ring + rowCap : ring);
        const uint32_t nc = RowRuns(mask + static_cast<int64_t>(y) * cols, cols, cur, &br);
        uint32_t k = 0;
        for (uint32_t j = 0; j < nc; ++j) {
            const uint32_t idx = nRuns + j;
            const int32_t s = cur[j].s;
            const int32_t e = cur[j].e;
            while (k < np && prev[k].e + reach < s) ++k;
            uint32_t root = idx;
            for (uint32_t q = k; q < np && prev[q].s <= e + reach; ++q) {
                const uint32_t r = Find(parent, prevBase + q);
                if (r < root) {
                    if (root != idx) parent[root] = r;
                    root = r;
                } else if (r > root) {
                    parent[r] = root;
                }
            }
            parent[idx] = root;
        }
        if (store != nullptr) {
            if (nRuns + nc <= storeCap) {
                rowStart[y] = nRuns;
                if (!toStore) std::memcpy(store + nRuns, cur, nc * sizeof(Run));
            } else {
                store = nullptr;
            }
        }
        prevBase = nRuns;
        nRuns += nc;
        prev = cur;
        np = nc;
    }
    if (br.Above1()) {
        return false;
    }
    if (store != nullptr) {
        rowStart[rows] = nRuns;
    }

    // Region numbers in raster order of the roots; parent[r] < r, so a
    // run's parent already holds its region number when the run is reached.
    uint32_t regions = 0;
    for (uint32_t r = 0; r < nRuns; ++r) {
        const uint32_t p = parent[r];
        const uint32_t root = p == r ? 1 : 0;  // no branch: roots come at random
        const uint32_t above = parent[p];
        parent[r] = root != 0 ? regions : above;
        regions += root;
    }
    const uint32_t labelled = regions < static_cast<uint32_t>(maxLabel - 1) ? regions : maxLabel - 1;
    lab->nextLabel = static_cast<int>(labelled) + 2;
    lab->runs = true;
    lab->runRegion = parent;
    lab->rowRuns = ring;
    lab->rowStart = store != nullptr ? rowStart : nullptr;
    lab->runStore = store;

    // Pass 2: pixel counts and statistics of the labelled regions.
    XrRegionCounts acc[Stats != 0 ? kMaxLabel16 + 1 : 1];
    if constexpr (Stats != 0) {
        for (uint32_t l = 2; l < labelled + 2; ++l) {
            acc[l] = XrRegionCounts{UINT32_MAX, 0, UINT32_MAX, 0, 0, 0, 0, 0, 0};
        }
    }
    RunRows<L> rr(mask, cols, *lab);
    uint32_t set = 0;
    uint32_t r = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = mask + static_cast<int64_t>(y) * cols;
        const Run* runs = nullptr;
        const uint32_t nc = rr.Get(y, &runs);
        const uint8_t* up = y > 0 ? row - cols : zeros;
        const uint8_t* down = y + 1 < rows ? row + cols : zeros;
        for (uint32_t j = 0; j < nc; ++j, ++r) {
            const uint32_t n = static_cast<uint32_t>(runs[j].e) - runs[j].s + 1;
            const uint32_t region = parent[r];
            set += n;
            if (region >= labelled) {
                lab->counts[1] += n;
                continue;
            }
            lab->counts[region + 2] += n;
            if constexpr (Stats != 0) {
                AddRun<Stats == 16>(&acc[region + 2], up, down, static_cast<uint32_t>(cols),
                                    static_cast<uint32_t>(y), runs[j].s, runs[j].e);
            }
        }
    }
    lab->counts[0] = static_cast<uint32_t>(total) - set;
    if constexpr (Stats != 0) {
        for (uint32_t l = 2; l < labelled + 2; ++l) {
            std::memset(&lab->stats[l], 0, sizeof(ST_RegionStat));
            XrWriteRegionStat(acc[l], Stats == 16, &lab->stats[l]);
        }
    }
    return true;
}

// Value of a run in the work image of the fill path: its label below the
// limit, else 1.
template <typename L>
inline uint32_t RunValue(const Labelling<L>& lab, uint32_t run) {
    const uint32_t region = lab.runRegion[run];
    return region + 2 < static_cast<uint32_t>(lab.nextLabel) ? region + 2 : 1;
}

// Allocates the work buffers, labels the regions and counts the values.
// Returns 0 or -2 (nothing labelled, counts untouched). The caller releases
// the buffers with FreeLabelling on every outcome.
template <typename L>
int Label(const uint8_t* mask, int32_t rows, int32_t cols, Fill fill, Labelling<L>* lab) {
    constexpr int maxLabel = sizeof(L) == 1 ? kMaxLabel8 : kMaxLabel16;
    const int64_t total = static_cast<int64_t>(rows) * cols;
    const bool withStats = fill == Fill::Stat8 || fill == Fill::Stat16;
    lab->work = XrAllocTyped<L>(total);
    lab->stack = XrAllocTyped<uint16_t>(2 * total);
    if (withStats) {
        lab->stats = XrAllocTyped<ST_RegionStat>(maxLabel + 1);
    }
    if (lab->work == nullptr || lab->stack == nullptr || (withStats && lab->stats == nullptr)) {
        return -2;
    }
    // Run labelling for 0/1 masks; the fills below for every other mask.
    bool byRuns = false;
    if constexpr (sizeof(L) == 1) {
        if (fill == Fill::Four) {
            byRuns = RunLabel<L, false, 0>(mask, rows, cols, lab);
        } else if (fill == Fill::Eight) {
            byRuns = RunLabel<L, true, 0>(mask, rows, cols, lab);
        } else {
            byRuns = RunLabel<L, false, 8>(mask, rows, cols, lab);
        }
    } else {
        byRuns = RunLabel<L, false, 16>(mask, rows, cols, lab);
    }
    if (byRuns) {
        return 0;
    }
    for (int64_t i = 0; i < total; ++i) {
        lab->work[i] = mask[i];
    }
    uint32_t count = 0;
    // Raster order: the next pixel still 1 is the first pixel of the next
    // region (a fill only turns 1 into a label).
    for (int64_t at = NextOne(lab->work, 0, total); at < total && lab->nextLabel <= maxLabel;
         at = NextOne(lab->work, at + 1, total)) {
        const int32_t x = static_cast<int32_t>(at % cols);
        const int32_t y = static_cast<int32_t>(at / cols);
        const int l = lab->nextLabel;
        if constexpr (sizeof(L) == 1) {
            const uint8_t l8 = static_cast<uint8_t>(l);
            if (fill == Fill::Four) {
                XrFloodFill4_u8(lab->work, rows, cols, 1, x, y, l8, lab->stack, &count);
            } else if (fill == Fill::Eight) {
                XrFloodFill8_u8(lab->work, rows, cols, x, y, l8, lab->stack, &count);
            } else {
                std::memset(&lab->stats[l], 0, sizeof(ST_RegionStat));
                XrFloodFillStat_u8(lab->work, rows, cols, x, y, l8, lab->stack, &count, &lab->stats[l]);
            }
        } else {
            std::memset(&lab->stats[l], 0, sizeof(ST_RegionStat));
            XrFloodFillRegionStat(lab->work, rows, cols, x, y, static_cast<uint16_t>(l), lab->stack, &count,
                                  &lab->stats[l]);
        }
        ++lab->nextLabel;
    }
    // Four partial counts: runs of one value would otherwise wait on the
    // same counter pixel after pixel.
    constexpr int kWays = 4;
    uint32_t part[kWays - 1][kMaxLabel16 + 1] = {};
    int64_t i = 0;
    for (; i + kWays <= total; i += kWays) {
        ++lab->counts[lab->work[i]];
        ++part[0][lab->work[i + 1]];
        ++part[1][lab->work[i + 2]];
        ++part[2][lab->work[i + 3]];
    }
    for (; i < total; ++i) {
        ++lab->counts[lab->work[i]];
    }
    for (const auto& p : part) {
        for (int v = 0; v <= kMaxLabel16; ++v) {
            lab->counts[v] += p[v];
        }
    }
    return 0;
}

// keep[v] = 1 where the count of work value v is non-zero, else 0: the
// per-pixel test becomes one byte load and an and, with no branch.
void KeepTable(const uint32_t* counts, uint8_t* keep) {
    for (int v = 0; v <= kMaxLabel16; ++v) {
        keep[v] = counts[v] != 0 ? 1 : 0;
    }
}

// Writes out[i] = 1 where mask[i] is set and the count of its work value is
// non-zero, else 0.
template <typename L>
void WriteFromCounts(const uint8_t* mask, const L* work, int64_t total, const uint32_t* counts,
                     uint8_t* out) {
    uint8_t keep[kMaxLabel16 + 1];
    KeepTable(counts, keep);
    for (int64_t i = 0; i < total; ++i) {
        out[i] = static_cast<uint8_t>((mask[i] != 0 ? 1 : 0) & keep[work[i]]);
    }
}

// The same for two count arrays in one pass over the work image.
template <typename L>
void WriteFromCounts2(const uint8_t* mask, const L* work, int64_t total, const uint32_t* countsA,
                      const uint32_t* countsB, uint8_t* outA, uint8_t* outB) {
    uint8_t keepA[kMaxLabel16 + 1];
    uint8_t keepB[kMaxLabel16 + 1];
    KeepTable(countsA, keepA);
    KeepTable(countsB, keepB);
    for (int64_t i = 0; i < total; ++i) {
        const uint8_t set = mask[i] != 0 ? 1 : 0;
        const L w = work[i];
        outA[i] = static_cast<uint8_t>(set & keepA[w]);
        outB[i] = static_cast<uint8_t>(set & keepB[w]);
    }
}

// Clears p[0 .. n - 1] without a library call (runs are short): eight
// bytes a store, the last few by rewriting a loaded word with them cleared
// while that word lies before end (its other bytes are stored back as
// they were, so a mask row still to be read is not changed).
inline void ClearSpan(uint8_t* p, size_t n, const uint8_t* end) {
    const uint64_t zero = 0;
    for (; n >= 8; n -= 8, p += 8) std::memcpy(p, &zero, 8);
    if (n == 0) return;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (p + 8 <= end) {
        uint64_t v = 0;
        std::memcpy(&v, p, 8);
        v &= ~0ull << (8 * n);
        std::memcpy(p, &v, 8);
        return;
    }
#else
    (void)end;
#endif
    for (size_t i = 0; i < n; ++i) p[i] = 0;
}

// Run path of the in-place rewrite: the mask holds only 0 and 1, so only
// the runs whose value lost its count change, to 0 (rows below the current
// one keep their input).
template <typename L>
void ClearDroppedRuns(uint8_t* mask, int32_t rows, int32_t cols, const Labelling<L>& lab) {
    bool anyDropped = false;
    for (int l = 2; l < lab.nextLabel; ++l) {
        anyDropped = anyDropped || lab.counts[l] == 0;
    }
    if (!anyDropped) {
        return;
    }
    const uint8_t* const maskEnd = mask + static_cast<int64_t>(rows) * cols;
    RunRows<L> rr(mask, cols, lab);
    uint32_t r = 0;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = mask + static_cast<int64_t>(y) * cols;
        const Run* runs = nullptr;
        const uint32_t nc = rr.Get(y, &runs);
        for (uint32_t j = 0; j < nc; ++j, ++r) {
            if (lab.counts[RunValue(lab, r)] == 0) {
                ClearSpan(row + runs[j].s, static_cast<size_t>(runs[j].e) - runs[j].s + 1, maskEnd);
            }
        }
    }
}

// Run path of the two-mask writing. The mask holds only 0 and 1, so an
// output is the mask with the runs of its dropped values cleared. Row by
// row: the row's runs are known before either output row is written (an
// output may be mask), maskA's row before maskB's (one buffer for both ends
// as maskB). With maskA being mask, maskB follows the mask as maskA left
// it, as in the fill path.
template <typename L>
void WriteRuns2(const uint8_t* mask, int32_t rows, int32_t cols, const Labelling<L>& lab,
                const uint32_t* countsA, const uint32_t* countsB, uint8_t* outA, uint8_t* outB) {
    // Run values are 1 and the labels below nextLabel.
    const int values = lab.nextLabel;
    uint8_t keepA[kMaxLabel16 + 1];
    uint8_t keepB[kMaxLabel16 + 1];
    bool droppedA = false;
    bool droppedB = false;
    for (int v = 0; v < values; ++v) {
        keepA[v] = countsA[v] != 0 ? 1 : 0;
        keepB[v] = countsB[v] != 0 && (outA != mask || countsA[v] != 0) ? 1 : 0;
        droppedA = droppedA || (v >= 2 && keepA[v] == 0);
        droppedB = droppedB || (v >= 2 && keepB[v] == 0);
    }
    const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    const auto clearDropped = [&](uint8_t* out, const uint8_t* keep, uint32_t r, const Run* runs, uint32_t nc,
                                  const uint8_t* end) {
        for (uint32_t j = 0; j < nc; ++j) {
            if (keep[RunValue(lab, r + j)] == 0) {
                ClearSpan(out + runs[j].s, static_cast<size_t>(runs[j].e) - runs[j].s + 1, end);
            }
        }
    };
    if (lab.runStore != nullptr) {
        // The runs do not depend on the mask any more: whole images, maskA
        // first (maskB is then copied from the mask maskA may have changed).
        const auto clearAll = [&](uint8_t* out, const uint8_t* keep) {
            for (int32_t y = 0; y < rows; ++y) {
                const uint32_t first = lab.rowStart[y];
                clearDropped(out + static_cast<int64_t>(y) * cols, keep, first, lab.runStore + first,
                             lab.rowStart[y + 1] - first, out + total);
            }
        };
        if (outA != mask) std::memcpy(outA, mask, total);
        if (droppedA) clearAll(outA, keepA);
        if (outB != mask) std::memcpy(outB, mask, total);
        if (droppedB) clearAll(outB, keepB);
        return;
    }
    RunRows<L> rr(mask, cols, lab);
    uint32_t r = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const int64_t at = static_cast<int64_t>(y) * cols;
        const Run* runs = nullptr;
        const uint32_t nc = rr.Get(y, &runs);
        if (outA + at != mask + at) std::memcpy(outA + at, mask + at, static_cast<size_t>(cols));
        if (droppedA) clearDropped(outA + at, keepA, r, runs, nc, outA + total);
        if (outB + at != mask + at) std::memcpy(outB + at, mask + at, static_cast<size_t>(cols));
        if (droppedB) clearDropped(outB + at, keepB, r, runs, nc, outB + total);
        r += nc;
    }
}

// In-place ending: clear when no labelled region kept a count, else rewrite.
template <typename L>
void FinishInPlace(uint8_t* mask, int32_t rows, int32_t cols, const Labelling<L>& lab) {
    const int64_t total = static_cast<int64_t>(rows) * cols;
    bool anyKept = false;
    for (int l = 2; l < lab.nextLabel; ++l) {
        anyKept = anyKept || lab.counts[l] != 0;
    }
    if (!anyKept) {
        std::memset(mask, 0, static_cast<size_t>(total));
    } else if (lab.runs) {
        ClearDroppedRuns(mask, rows, cols, lab);
    } else {
        WriteFromCounts(mask, lab.work, total, lab.counts, mask);
    }
}

// Rules shared by the rule filters; each returns true when the region stays.
bool Base(const ST_RegionStat& s, uint32_t minArea, uint32_t minSide, uint32_t minBorder) {
    return s.area >= minArea && (s.height >= minSide || s.width >= minSide) && s.borderCount >= minBorder;
}
bool NotBigFilled(const ST_RegionStat& s) { return !(s.fillPercent > 90 && s.height > 90); }
bool NotElongated(const ST_RegionStat& s) {
    return !(s.width < 3 && s.height > 70) && !(s.width < 10 && s.height > 90) &&
           !(s.width < 15 && s.height > 150);
}
bool NotTippy(const ST_RegionStat& s, uint32_t tips, uint32_t perTip) {
    return !(s.tipCount > tips && s.borderPerTip < perTip);
}
bool NotThin(const ST_RegionStat& s) { return !(s.thinTipCount > 10 && s.borderCount / s.thinTipCount < 6); }

bool KeepV1(const ST_RegionStat& s) {
    return Base(s, 50, 20, 30) && NotBigFilled(s) && !(s.borderPercent > 50 && s.height > 90) &&
           NotElongated(s);
}
bool KeepV2(const ST_RegionStat& s) {
    return Base(s, 50, 20, 30) && NotBigFilled(s) && NotElongated(s) && NotTippy(s, 15, 15);
}
bool KeepV4A(const ST_RegionStat& s) {
    return Base(s, 50, 20, 30) && NotBigFilled(s) && NotElongated(s) && NotTippy(s, 10, 8) &&
           !(s.borderCount < 60 && s.thinTipCount > 10) &&
           !(s.borderCount >= 62 && s.borderCount < 100 && s.thinTipCount > 20 && s.area < 100);
}
bool KeepV4B(const ST_RegionStat& s) {
    return Base(s, 50, 20, 30) && NotBigFilled(s) && NotElongated(s) && NotTippy(s, 15, 7) && NotThin(s);
}

// One in-place filter: label with fill, reject by keep(label, labelling).
template <typename Keep>
int InPlaceFilter(uint8_t* mask, int32_t rows, int32_t cols, Fill fill, uint16_t* nextLabel, Keep keep) {
    if (mask == nullptr || !SizeOk(rows, cols)) {
        return -1;
    }
    Labelling<uint8_t> lab;
    const int ret = Label(mask, rows, cols, fill, &lab);
    if (ret == 0) {
        if (nextLabel != nullptr) {
            *nextLabel = static_cast<uint16_t>(lab.nextLabel);
        }
        for (int l = 2; l < lab.nextLabel; ++l) {
            if (!keep(l, lab)) {
                lab.counts[l] = 0;
            }
        }
        // With no labelled region at all this clears the mask as well.
        FinishInPlace(mask, rows, cols, lab);
    }
    FreeLabelling(&lab);
    return ret;
}

// The two-mask filters: judge every label for each mask, write both masks.
template <typename KeepA, typename KeepB>
int TwoMaskFilter(const uint8_t* mask, int32_t rows, int32_t cols, uint8_t* maskA, uint8_t* maskB,
                  KeepA keepA, KeepB keepB, uint16_t* ratio) {
    if (mask == nullptr || maskA == nullptr || maskB == nullptr || !SizeOk(rows, cols)) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(rows) * cols;
    Labelling<uint16_t> lab;
    const int ret = Label(mask, rows, cols, Fill::Stat16, &lab);
    if (ret == 0 && lab.nextLabel == 2) {
        std::memset(maskA, 0, static_cast<size_t>(total));
        std::memset(maskB, 0, static_cast<size_t>(total));
        if (ratio != nullptr) {
            *ratio = 0;
        }
    } else if (ret == 0) {
        uint32_t countsB[kMaxLabel16 + 1];
        std::memcpy(countsB, lab.counts, sizeof countsB);
        uint16_t borderSum = 0;
        uint16_t tipSum = 0;
        for (int l = 2; l < lab.nextLabel; ++l) {
            const ST_RegionStat& s = lab.stats[l];
            if (keepA(s)) {
                borderSum = static_cast<uint16_t>(borderSum + s.borderCount);
                tipSum = static_cast<uint16_t>(tipSum + s.tipCount);
            } else {
                lab.counts[l] = 0;
            }
            if (!keepB(s)) {
                countsB[l] = 0;
            }
        }
        if (lab.runs) {
            WriteRuns2(mask, rows, cols, lab, lab.counts, countsB, maskA, maskB);
        } else if (maskA != mask) {
            WriteFromCounts2(mask, lab.work, total, lab.counts, countsB, maskA, maskB);
        } else {
            // maskB follows the mask as maskA left it, as two passes give.
            WriteFromCounts(mask, lab.work, total, lab.counts, maskA);
            WriteFromCounts(mask, lab.work, total, countsB, maskB);
        }
        if (ratio != nullptr) {
            *ratio = tipSum != 0 ? static_cast<uint16_t>(borderSum / tipSum) : 0;
        }
    }
    FreeLabelling(&lab);
    return ret;
}

}  // namespace

int XrKeepLargeConnectedArea(uint8_t* mask, int32_t rows, int32_t cols) {
    return InPlaceFilter(mask, rows, cols, Fill::Four, nullptr,
                         [](int l, const Labelling<uint8_t>& lab) { return lab.counts[l] >= 30; });
}

int XrKeepLargeConnectedArea8(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* total) {
    if (total == nullptr) {
        return -1;
    }
    return InPlaceFilter(mask, rows, cols, Fill::Eight, nullptr,
                         [total](int l, const Labelling<uint8_t>& lab) {
                             if (lab.counts[l] < 8) {
                                 return false;
                             }
                             *total = static_cast<uint16_t>(*total + lab.counts[l]);
                             return true;
                         });
}

int XrConnectedAreaFilter_v1(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* nextLabel) {
    return InPlaceFilter(mask, rows, cols, Fill::Stat8, nextLabel,
                         [](int l, const Labelling<uint8_t>& lab) { return KeepV1(lab.stats[l]); });
}

int XrConnectedAreaFilter_v2(uint8_t* mask, int32_t rows, int32_t cols, uint16_t* nextLabel) {
    return InPlaceFilter(mask, rows, cols, Fill::Stat8, nextLabel,
                         [](int l, const Labelling<uint8_t>& lab) { return KeepV2(lab.stats[l]); });
}

int XrConnectedAreaFilter_v3(const uint8_t* mask, int32_t rows, int32_t cols, uint32_t minArea,
                             uint32_t minSide, uint32_t minBorder, uint8_t* maskA, uint8_t* maskB) {
    auto keepA = [=](const ST_RegionStat& s) {
        return Base(s, minArea, minSide, minBorder) && NotBigFilled(s) && NotElongated(s) &&
               NotTippy(s, 15, 15);
    };
    auto keepB = [=](const ST_RegionStat& s) { return keepA(s) && NotThin(s); };
    return TwoMaskFilter(mask, rows, cols, maskA, maskB, keepA, keepB, nullptr);
}

int XrConnectedAreaFilter_v4(const uint8_t* mask, int32_t rows, int32_t cols, uint8_t* maskA, uint8_t* maskB,
                             uint16_t* ratio) {
    if (ratio == nullptr) {
        return -1;
    }
    return TwoMaskFilter(mask, rows, cols, maskA, maskB, KeepV4A, KeepV4B, ratio);
}

void XrUnpackBitImage(const uint8_t* bits, int32_t rows, int32_t cols, uint8_t* out) {
    if (bits == nullptr || out == nullptr || rows < 0 || cols < 0) {
        return;
    }
    const int64_t total = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < total; ++i) {
        out[i] = static_cast<uint8_t>((bits[i >> 3] >> (i & 7)) & 1);
    }
}

namespace {

// Rounds half away from zero; false when the value is not a finite position
// in 0 .. limit - 1 (the float is compared before any conversion).
bool RoundedIndex(float v, int32_t limit, int32_t* out) {
    const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
    if (!(r > -1.0f && r < static_cast<float>(limit))) {
        return false;
    }
    const int32_t i = static_cast<int32_t>(r);  // truncation toward zero
    if (i < 0 || i >= limit) {
        return false;
    }
    *out = i;
    return true;
}

}  // namespace

int XrWarpMaskArea(const uint8_t* targetBits, const uint8_t* sourceBits, const uint8_t* targetMask,
                   const uint8_t* sourceMask, const float* t, int32_t rows, int32_t cols, uint16_t* area,
                   uint16_t* extent) {
    if (targetBits == nullptr || sourceBits == nullptr || targetMask == nullptr || sourceMask == nullptr ||
        t == nullptr || area == nullptr || extent == nullptr || !SizeOk(rows, cols)) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(rows) * cols;
    int ret = 0;
    int32_t minRow = INT32_MAX;
    int32_t maxRow = -1;
    uint16_t total1 = 0;
    uint16_t total2 = 0;
    uint8_t* d1 = XrAllocTyped<uint8_t>(total);
    uint8_t* d2 = XrAllocTyped<uint8_t>(total);
    if (d1 == nullptr || d2 == nullptr) {
        ret = -2;
        goto cleanup;
    }
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            const int64_t si = static_cast<int64_t>(y) * cols + x;
            if (sourceMask[si] == 0) {
                continue;
            }
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            int32_t tx = 0;
            int32_t ty = 0;
            if (!RoundedIndex(t[0] * fx + t[1] * fy + t[2], cols, &tx) ||
                !RoundedIndex(t[3] * fx + t[4] * fy + t[5], rows, &ty)) {
                continue;
            }
            const int64_t ti = static_cast<int64_t>(ty) * cols + tx;
            if (targetMask[ti] == 0) {
                continue;
            }
            minRow = y < minRow ? y : minRow;
            maxRow = y > maxRow ? y : maxRow;
            const bool s = sourceBits[si] == 1;
            const bool g = targetBits[ti] == 1;
            if (s && !g) {
                d1[ti] = 1;
            } else if (!s && g) {
                d2[ti] = 1;
            }
        }
    }
    *extent = maxRow >= 0 ? static_cast<uint16_t>(maxRow - minRow) : 0;
    {
        const int r1 = XrKeepLargeConnectedArea8(d1, rows, cols, &total1);
        const int r2 = XrKeepLargeConnectedArea8(d2, rows, cols, &total2);
        *area = total1 > total2 ? total1 : total2;
        ret = (r1 != 0 || r2 != 0) ? -3 : 0;
    }
cleanup:
    XR_SAFE_FREE(d2);
    XR_SAFE_FREE(d1);
    return ret;
}

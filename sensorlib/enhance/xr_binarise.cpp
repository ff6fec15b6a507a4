// Binarisations and uniform-region comparisons (see xr_binarise.h).
//
// The comparisons build the column and row contributions of the rotation as
// running sums (T0[i] = T0[i - 1] + h0, T1 likewise with h1), so a sample's
// mapped position is T0[c] + T1[r] + h2 and T0[r] - T1[c] + h5, added in
// that order; rounding and the range test happen in floats, so a NaN or an
// infinite position never reaches an integer conversion. Indexes are 16-bit
// (rows x cols at most 65535 is checked up front), so every bit read lies in
// the caller's arrays. They work on bit planes over the sample pixels: a pass
// per row maps the samples and reads the enrolled bits at the mapped pixels
// (eight at a time with AVX2 where the processor has it), then the masks, the
// outcomes, the vote and the quarters are taken a 64-bit word at a time. The
// counts are those of the sample-by-sample loop, bit for bit.
#include "sensorlib/enhance/xr_binarise.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define XR_BINARISE_AVX2_PATH 1
#endif

#include "sensorlib/enhance/xr_bit_image.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_bmp.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_tone.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr size_t kPathBytes = 200;
constexpr int64_t kMaxPixels = 65535;

// round(v) (half away from zero) as an integer when lo <= round(v) < hi,
// else false (NaN included). The range is tested on v first (every v that
// rounds into [lo, hi) lies in (lo - 1, hi)), so the conversion is exact.
inline bool RoundInto(float v, int32_t lo, int32_t hi, int32_t& out) {
    if (!(v > static_cast<float>(lo - 1) && v < static_cast<float>(hi))) return false;
    int32_t i = static_cast<int32_t>(v);  // toward zero
    const float frac = v - static_cast<float>(i);
    // Without branches: the fraction is all but random from sample to sample.
    i += frac >= 0.5f ? 1 : (frac <= -0.5f ? -1 : 0);
    if (i < lo || i >= hi) return false;
    out = i;
    return true;
}

// round(v) (half away from zero) when lo <= round(v) < hi, else -1, without
// branches so that a row of them vectorises; v is tested before the
// conversion (NaN fails every comparison) and clamped, so the conversion is
// always in range.
inline int32_t RoundInRange(float v, float flo, float fhi, int32_t lo, int32_t hi) {
    const int32_t near = static_cast<int32_t>(v > flo) & static_cast<int32_t>(v < fhi);
    const float clean = flo < v ? (v < fhi ? v : fhi) : flo;  // NaN -> flo
    int32_t i = static_cast<int32_t>(clean);
    const float frac = clean - static_cast<float>(i);
    i += static_cast<int32_t>(frac >= 0.5f) - static_cast<int32_t>(frac <= -0.5f);
    const int32_t ok = near & static_cast<int32_t>(i >= lo) & static_cast<int32_t>(i < hi);
    return (i & -ok) | (ok - 1);  // i when ok, else -1
}

// Both mapped positions of row r in one pass: colPos[c] = round(T0[c] +
// T1[r] + h2), rowPos[c] = round(T0[r] - T1[c] + h5), each -1 outside its
// range.
void MapRow(const float* __restrict t0, const float* __restrict t1, float t1r, float t0r, float h2, float h5,
            int32_t n, int32_t lo, int32_t hiC, int32_t hiR, int32_t* __restrict colPos,
            int32_t* __restrict rowPos) {
    const float flo = static_cast<float>(lo - 1), fhiC = static_cast<float>(hiC),
                fhiR = static_cast<float>(hiR);
    for (int32_t c = 0; c < n; ++c) {
        colPos[c] = RoundInRange((t0[c] + t1r) + h2, flo, fhiC, lo, hiC);
        rowPos[c] = RoundInRange((t0r - t1[c]) + h5, flo, fhiR, lo, hiR);
    }
}

// "<a><b><c>" into buf, false when it does not fit.
bool JoinPath(char* buf, const char* a, const char* b, const char* c) {
    const int n = std::snprintf(buf, kPathBytes, "%s%s%s", a, b, c);
    return n >= 0 && static_cast<size_t>(n) < kPathBytes;
}

// Gaussian smoothing and quantisation: Q of the source, or null after the line.
XrImage* Quantised(const XrImage* src, const char* name) {
    XrImage* g = nullptr;
    if (XrGaussImg(src, &g, 0.8f) != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrGaussImg != 0\n", name);
        return nullptr;
    }
    XrImage* q = nullptr;
    const int16_t rq = XrQuantiImg(g, &q);
    XrReleaseImage(&g);
    if (rq != 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...XrQuantiImg != 0\n", name);
        return nullptr;
    }
    return q;
}

inline const float* FloatRow(const XrImage* img, int32_t y) {
    return reinterpret_cast<const float*>(img->imageData + static_cast<int64_t>(y) * img->widthStep);
}

bool Usable8u(const XrImage* src) {
    return src != nullptr && src->imageData != nullptr && src->depth == DEPTH_8U && src->width > 0 &&
           src->height > 0;
}

// The packed copy of the source, its 3 x 3 median and its Sauvola threshold
// into three caller blocks of width x height bytes. 0; -3 a filter failed.
int16_t MedianSauvola(const XrImage* src, uint8_t* packed, uint8_t* median, uint8_t* bin) {
    const int32_t W = src->width, H = src->height;
    for (int32_t y = 0; y < H; ++y) {
        std::memcpy(packed + static_cast<int64_t>(y) * W,
                    src->imageData + static_cast<int64_t>(y) * src->widthStep, static_cast<size_t>(W));
    }
    if (XrMedianFilter_u8(packed, static_cast<uint16_t>(W), static_cast<uint16_t>(H), 1, median) != 0)
        return -3;
    if (XrSauvolaThreshold_u8(median, static_cast<uint16_t>(W), static_cast<uint16_t>(H), 0.1f, bin) != 0)
        return -3;
    return 0;
}

}  // namespace

int16_t XrGenBinImg(const XrImage* src, uint64_t** words, uint16_t* wordCount) {
    if (src == nullptr || words == nullptr || wordCount == nullptr ||
        static_cast<int64_t>(src->width) * src->height > kMaxPixels || src->width < 0 || src->height < 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...input error\n");
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(src->width * src->height);
    *wordCount = XrBitWordCount(n);
    uint64_t* arr = *words;
    uint64_t* allocated = nullptr;
    XrImage* q = nullptr;
    int16_t ret = 0;
    do {
        if (arr == nullptr) {
            arr = allocated = XrAllocTyped<uint64_t>(*wordCount);
            if (arr == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...pRet == NULL\n");
                ret = -1;
                break;
            }
        }
        q = Quantised(src, "XrGenBinImg");
        if (q == nullptr) {
            ret = -1;
            break;
        }
        ret = XrBitsAboveHalf(q, src->width, arr, *wordCount);
    } while (false);
    XrReleaseImage(&q);
    if (ret != 0) {
        XrSafeFree(allocated);
    } else {
        *words = arr;
    }
    return ret;
}

int16_t XrGenBinImg_v2(const XrImage* src, uint64_t** words, uint16_t* wordCount) {
    // N in 32 bits: a 16-bit N would size the copies below the image.
    if (words == nullptr || wordCount == nullptr || !Usable8u(src) ||
        static_cast<int64_t>(src->width) * src->height > kMaxPixels) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...input error\n");
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(src->width * src->height);
    uint8_t *packed = nullptr, *median = nullptr, *bin = nullptr;
    uint64_t* arr = *words;
    uint64_t* allocated = nullptr;
    int16_t ret = 0;
    do {
        packed = XrAllocTyped<uint8_t>(n);
        median = XrAllocTyped<uint8_t>(n);
        bin = XrAllocTyped<uint8_t>(n);
        if (packed == nullptr || median == nullptr || bin == nullptr) {
            ret = -2;
            break;
        }
        *wordCount = XrBitWordCount(n);
        if (arr == nullptr) {
            arr = allocated = XrAllocTyped<uint64_t>(*wordCount);
            if (arr == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...pRet == NULL\n");
                ret = -2;
                break;
            }
        }
        if ((ret = MedianSauvola(src, packed, median, bin)) != 0) break;
        std::memset(arr, 0, static_cast<size_t>(*wordCount) * sizeof(uint64_t));
        for (uint32_t i = 0; i < n; ++i) {
            if (bin[i] != 0 && XrSetBitValue(arr, static_cast<uint16_t>(i), *wordCount, 1) != 0) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...XrSetBitValue != 0\n");
                ret = -1;
                break;
            }
        }
    } while (false);
    XrSafeFree(bin);
    XrSafeFree(median);
    XrSafeFree(packed);
    if (ret != 0) {
        XrSafeFree(allocated);
    } else {
        *words = arr;
    }
    return ret;
}

int16_t XrGenBinImgDump(const XrImage* src, const char* folder, const char* name) {
    char binPath[kPathBytes], srcPath[kPathBytes];
    if (src == nullptr || folder == nullptr || name == nullptr ||
        !JoinPath(binPath, folder, "binary2\\", name) || !JoinPath(srcPath, folder, name, "_01c.bmp") ||
        std::strlen(binPath) + 4 >= kPathBytes) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImgDump...input error\n");
        return -1;
    }
    std::strcat(binPath, ".bmp");
    XrImage* q = Quantised(src, "XrGenBinImgDump");
    if (q == nullptr) {
        return -1;
    }
    const XrSize size{src->height, src->width};
    XrImage* bits = XrCreateImage(&size, DEPTH_8U);
    XrImage* kept = XrCreateImage(&size, DEPTH_8U);
    int16_t ret = 0;
    if (bits == nullptr || kept == nullptr || bits->imageData == nullptr || kept->imageData == nullptr) {
        ret = -1;
    } else {
        for (int32_t y = 0; y < src->height; ++y) {
            const float* qr = FloatRow(q, y);
            const uint8_t* s = src->imageData + static_cast<int64_t>(y) * src->widthStep;
            uint8_t* b = bits->imageData + static_cast<int64_t>(y) * bits->widthStep;
            uint8_t* k = kept->imageData + static_cast<int64_t>(y) * kept->widthStep;
            for (int32_t x = 0; x < src->width; ++x) {
                b[x] = qr[x] > 0.5f ? 255 : 0;
                k[x] = b[x] != 0 ? s[x] : 0;
            }
        }
        XrSaveBmp(binPath, bits);
        XrSaveBmp(srcPath, kept);
    }
    XrReleaseImage(&kept);
    XrReleaseImage(&bits);
    XrReleaseImage(&q);
    return ret;
}

int16_t XrGenBinImgDump_v2(const XrImage* src, const char* folder, const char* name) {
    char path[kPathBytes];
    if (!Usable8u(src) || folder == nullptr || name == nullptr ||
        !JoinPath(path, folder, "binary_init\\", name) || std::strlen(path) + 4 >= kPathBytes) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImgDump_v2...input error\n");
        return -1;
    }
    std::strcat(path, ".bmp");
    const int64_t n = static_cast<int64_t>(src->width) * src->height;
    uint8_t* packed = XrAllocTyped<uint8_t>(n);
    uint8_t* median = XrAllocTyped<uint8_t>(n);
    uint8_t* bin = XrAllocTyped<uint8_t>(n);
    int16_t ret = packed == nullptr || median == nullptr || bin == nullptr
                      ? -2
                      : MedianSauvola(src, packed, median, bin);
    if (ret == 0) {
        const XrSize size{src->height, src->width};
        XrImage* img = XrCreateImage(&size, DEPTH_8U);
        if (img == nullptr || img->imageData == nullptr) {
            ret = -2;
        } else {
            for (int32_t y = 0; y < src->height; ++y) {
                std::memcpy(img->imageData + static_cast<int64_t>(y) * img->widthStep,
                            bin + static_cast<int64_t>(y) * src->width, static_cast<size_t>(src->width));
            }
            XrSaveBmp(path, img);
        }
        XrReleaseImage(&img);
    }
    XrSafeFree(bin);
    XrSafeFree(median);
    XrSafeFree(packed);
    return ret;
}

namespace {

enum class Vote { Sample, Neighbourhood };

uint8_t gPortableOnly = 0;

// The comparison works on bit planes over the sample pixels, bit bi = r *
// cols + c, so the outcome sequence (the compared samples in row order) is
// the set bits of one plane in index order. Each plane has one spare word,
// which the flush after a row's last group of eight may reach.
struct Planes {
    uint32_t words;     // ceil(n / 64)
    uint64_t* in;       // mapped inside the range of the mapping
    uint64_t* a;        // the enrolled bit at the mapped pixel (0 outside)
    uint64_t* m;        // the enrolled mask bit there (0 outside)
    uint64_t* inM;      // mapped inside the border (the vote maps without one)
    uint64_t* maskA;    // the enrolled mask as words
    uint64_t* bitsA;    // the enrolled bits as words
    uint32_t* both;     // bits 16k .. 16k + 15 of A, those of the mask above them
    uint32_t* windows;  // wide pass: bits 8b .. 8b + 15 of A, those of the mask above them
    uint64_t* scratch;  // the vote's six planes
};
constexpr int kPlaneCount = 8;    // the last two hold both
constexpr int kWindowPlanes = 4;  // the wide pass's windows: at most 8 entries of 4 bytes a word
constexpr int kVotePlanes = 6;

// Word w of a byte-wise bit array of nb bytes (bit i in byte i / 8 at i % 8);
// bytes past the array read as 0.
inline uint64_t MaskWord(const uint8_t* m, uint32_t w, uint32_t nb) {
    const uint32_t b0 = w * 8;
    uint64_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (b0 + 8 <= nb) {
            std::memcpy(&x, m + b0, sizeof x);
            return x;
        }
    }
    for (uint32_t b = b0; b < nb && b < b0 + 8; ++b) x |= static_cast<uint64_t>(m[b]) << (8 * (b - b0));
    return x;
}

// Set bits of x: SWAR for the portable build, which has no popcount
// instruction; the instruction where the processor has AVX2 (and so it).
struct SwarOnes {
    static uint32_t Of(uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555u);
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
    }
};
struct InstructionOnes {
    [[gnu::always_inline]] static uint32_t Of(uint64_t x) {
        return static_cast<uint32_t>(__builtin_popcountll(x));
    }
};

// One sample row into the planes, its mapped positions given (-1 outside the
// mapping's range); kMargin adds the border test of the vote's centres.
template <bool kMargin>
void GatherRow(const Planes& p, const int32_t* colPos, const int32_t* rowPos, int32_t cols, uint32_t rowStart,
               int32_t lo, int32_t hiC, int32_t hiR) {
    for (int32_t c = 0; c < cols;) {
        // The samples of this row in one word of the planes.
        const uint32_t first = rowStart + static_cast<uint32_t>(c);
        const int32_t end = std::min(cols, c + static_cast<int32_t>(64 - (first & 63)));
        uint64_t in = 0, a = 0, m = 0, inM = 0;
        for (uint32_t s = first & 63; c < end; ++c, ++s) {
            const int32_t cm = colPos[c], rm = rowPos[c];
            const uint32_t ok = static_cast<uint32_t>((cm | rm) >= 0);
            const uint32_t ai = static_cast<uint32_t>((rm * cols + cm) & -static_cast<int32_t>(ok));
            const uint32_t x = p.both[ai >> 4] >> (ai & 15);
            in |= static_cast<uint64_t>(ok) << s;
            a |= static_cast<uint64_t>(x & ok) << s;
            m |= static_cast<uint64_t>((x >> 16) & ok) << s;
            if (kMargin) {
                const bool inside = cm >= lo && cm < hiC && rm >= lo && rm < hiR;
                inM |= static_cast<uint64_t>(ok & static_cast<uint32_t>(inside)) << s;
            }
        }
        const uint32_t w = first >> 6;
        p.in[w] |= in;
        p.a[w] |= a;
        p.m[w] |= m;
        if (kMargin) p.inM[w] |= inM;
    }
}

#ifdef XR_BINARISE_AVX2_PATH
// The wide row pass also takes BMI2 (every AVX2 processor has it): its
// run reads shift by register counts without tying up one register.
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return has;
}

// The windows of the wide pass: entry b holds bits 8b .. 8b + 15 of the
// enrolled bits in its low half and those of the mask in its high half, so
// that one read and one shift give eight samples' bits of both from any bit
// on (the planes after each byte array keep the 17 bytes read past it
// inside the block).
__attribute__((target("avx2,bmi2"))) void BuildWindows(const uint8_t* aBytes, const uint8_t* mBytes,
                                                       uint32_t nb, uint32_t* windows) {
    for (uint32_t b = 0; b < nb; b += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBytes + b));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aBytes + b + 1));
        const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mBytes + b));
        const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mBytes + b + 1));
        const __m128i aw = _mm_unpacklo_epi8(a0, a1);  // word i: bytes b + i, b + i + 1
        const __m128i mw = _mm_unpacklo_epi8(m0, m1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(windows + b), _mm_unpacklo_epi16(aw, mw));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(windows + b + 4), _mm_unpackhi_epi16(aw, mw));
    }
}

// RoundInRange on eight lanes: the rounded values, and all ones where they
// lie in [lo, hi). Half away from zero as trunc(v + copysign(0.49999997, v)):
// a check of every float against the plain rounding (truncation, then a step
// by the fraction) finds both equal wherever either lies in [-65536, 65536),
// and lo and hi lie there. Halves round away from zero (0.5 + 0.49999997
// rounds to 1, its tie to even); no sum below a half reaches the next
// integer. NaN and values out of int range convert to INT_MIN, outside.
__attribute__((target("avx2,bmi2"))) inline __m256i RoundLanes(__m256 v, __m256i loM1, __m256i hi,
                                                               __m256i* out) {
    const __m256 sign = _mm256_and_ps(v, _mm256_set1_ps(-0.0f));
    const __m256 half = _mm256_or_ps(sign, _mm256_set1_ps(0.49999997f));
    const __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(v, half));
    *out = i;
    return _mm256_and_si256(_mm256_cmpgt_epi32(i, loM1), _mm256_cmpgt_epi32(hi, i));
}

// The constants of one row's pass.
struct RowLanes {
    __m256 t1r, t0r, h2, h5;
    __m256i loM1, hiC, hiR;     // the mapping's range
    __m256i bLoM1, bHiC, bHiR;  // the border of the vote's centres
    __m256i cols;
};

// Bits of one group of eight columns c .. c + 7 (lanes at or past cols are
// off): mapped inside the range, the enrolled bit and mask bit there (read
// as runs where the group maps to at most two runs of consecutive pixels,
// else by one 32-bit gather of the windows), and inside the border (kMargin). A
// group that maps nowhere inside reads nothing.
template <bool kMargin, bool kTail>
__attribute__((target("avx2,bmi2"), always_inline)) inline void GroupBits(const RowLanes& k,
                                                                          const uint32_t* windows,
                                                                          const float* t0, const float* t1,
                                                                          int32_t c, int32_t cols,
                                                                          uint32_t* bits) {
    const __m256 vc = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(t0 + c), k.t1r), k.h2);
    const __m256 vr = _mm256_add_ps(_mm256_sub_ps(k.t0r, _mm256_loadu_ps(t1 + c)), k.h5);
    __m256i cm, rm;
    const __m256i okC = RoundLanes(vc, k.loM1, k.hiC, &cm);
    const __m256i okR = RoundLanes(vr, k.loM1, k.hiR, &rm);
    __m256i ok = _mm256_and_si256(okC, okR);
    if (kTail)  // the row's last group, which may pass its end
        ok = _mm256_and_si256(
            ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(cols - c), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const uint32_t okBits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
    bits[0] = okBits;
    if (okBits == 0) {
        bits[1] = bits[2] = bits[3] = 0;
        return;
    }
    const __m256i ai = _mm256_add_epi32(_mm256_mullo_epi32(rm, k.cols), cm);
    // Lane j reads pixel d_j + j. Where every d_j is that of lane 0 or of
    // lane 7 (one run of consecutive pixels, or two, as when the mapped row
    // steps once inside the group), the bits are two eight-bit runs of both
    // images, one window each, read in place of the gather.
    const __m256i d = _mm256_sub_epi32(ai, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i d0 = _mm256_broadcastd_epi32(_mm256_castsi256_si128(d));
    const __m256i d7 = _mm256_permutevar8x32_epi32(d, _mm256_set1_epi32(7));
    const uint32_t firstRun =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d, d0))));
    const uint32_t lastRun =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(d, d7))));
    const int32_t s0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(d));
    const int32_t s7 = _mm_cvtsi128_si32(_mm256_castsi256_si128(d7));
    if ((okBits & (firstRun | lastRun)) == 0xFF && s7 >= 0) {
        const uint32_t u0 = static_cast<uint32_t>(s0), u7 = static_cast<uint32_t>(s7);
        const uint32_t x0 = windows[u0 >> 3] >> (u0 & 7), x7 = windows[u7 >> 3] >> (u7 & 7);
        const uint32_t from0 = firstRun, from7 = ~firstRun & 0xFF;
        bits[1] = (x0 & from0) | (x7 & from7);
        bits[2] = ((x0 >> 16) & from0) | ((x7 >> 16) & from7);
    } else {
        // Each bit is shifted to the sign for the movemask.
        const __m256i at = _mm256_and_si256(ai, ok);
        const __m256i low3 = _mm256_set1_epi32(7);
        const __m256i w =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(windows), _mm256_srli_epi32(at, 3), 4);
        const __m256i low = _mm256_and_si256(at, low3);
        const __m256i wa = _mm256_sllv_epi32(w, _mm256_sub_epi32(_mm256_set1_epi32(31), low));
        const __m256i wm = _mm256_sllv_epi32(w, _mm256_sub_epi32(_mm256_set1_epi32(15), low));
        bits[1] = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(wa))) & okBits;
        bits[2] = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(wm))) & okBits;
    }
    bits[3] = 0;
    if (kMargin) {
        const __m256i inC = _mm256_and_si256(_mm256_cmpgt_epi32(cm, k.bLoM1), _mm256_cmpgt_epi32(k.bHiC, cm));
        const __m256i inR = _mm256_and_si256(_mm256_cmpgt_epi32(rm, k.bLoM1), _mm256_cmpgt_epi32(k.bHiR, rm));
        const __m256i inM = _mm256_and_si256(_mm256_and_si256(inC, inR), ok);
        bits[3] = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inM)));
    }
}

// MapRow and GatherRow in one pass of eight columns: each group's bits put
// into the planes. t0 and t1 are readable eight floats past cols. A row that
// starts on a byte boundary writes each group as one byte of each plane
// (stored, not merged: the bytes from the row's first bit on are still 0,
// as rows are filled in order and the row above ends before this byte);
// other rows merge their bits into the words.
template <bool kMargin>
__attribute__((target("avx2,bmi2"))) void MapGatherRowAvx2(const Planes& p, const float* t0, const float* t1,
                                                           float t1r, float t0r, float h2, float h5,
                                                           int32_t cols, uint32_t rowStart, int32_t mhiC,
                                                           int32_t mhiR, int32_t mlo, int32_t lo, int32_t hiC,
                                                           int32_t hiR) {
    const uint32_t* windows = p.windows;
    const RowLanes k{_mm256_set1_ps(t1r),     _mm256_set1_ps(t0r),        _mm256_set1_ps(h2),
                     _mm256_set1_ps(h5),      _mm256_set1_epi32(mlo - 1), _mm256_set1_epi32(mhiC),
                     _mm256_set1_epi32(mhiR), _mm256_set1_epi32(lo - 1),  _mm256_set1_epi32(hiC),
                     _mm256_set1_epi32(hiR),  _mm256_set1_epi32(cols)};
    uint32_t bits[4];
    if ((rowStart & 7) == 0) {
        uint8_t* in = reinterpret_cast<uint8_t*>(p.in) + (rowStart >> 3);
        uint8_t* a = reinterpret_cast<uint8_t*>(p.a) + (rowStart >> 3);
        uint8_t* m = reinterpret_cast<uint8_t*>(p.m) + (rowStart >> 3);
        uint8_t* inM = reinterpret_cast<uint8_t*>(p.inM) + (rowStart >> 3);
        for (int32_t c = 0; c < cols; c += 8) {
            if (c + 8 <= cols)
                GroupBits<kMargin, false>(k, windows, t0, t1, c, cols, bits);
            else
                GroupBits<kMargin, true>(k, windows, t0, t1, c, cols, bits);
            const int32_t g = c >> 3;
            in[g] = static_cast<uint8_t>(bits[0]);
            a[g] = static_cast<uint8_t>(bits[1]);
            m[g] = static_cast<uint8_t>(bits[2]);
            if (kMargin) inM[g] = static_cast<uint8_t>(bits[3]);
        }
        return;
    }
    // The planes' bits are kept in registers up to each word's end.
    uint64_t accIn = 0, accA = 0, accM = 0, accInM = 0;
    uint32_t word = rowStart >> 6;
    uint32_t bi = rowStart;
    for (int32_t c = 0; c < cols; c += 8, bi += 8) {
        if (c + 8 <= cols)
            GroupBits<kMargin, false>(k, windows, t0, t1, c, cols, bits);
        else
            GroupBits<kMargin, true>(k, windows, t0, t1, c, cols, bits);
        const uint64_t okBits = bits[0], aBits = bits[1], mBits = bits[2], inMBits = bits[3];
        const uint32_t s = bi & 63;
        accIn |= okBits << s;
        accA |= aBits << s;
        accM |= mBits << s;
        accInM |= inMBits << s;
        if (s >= 56) {  // the group reaches the word's end: flush, keep what lies past it
            p.in[word] |= accIn;
            p.a[word] |= accA;
            p.m[word] |= accM;
            p.inM[word] |= accInM;
            const uint32_t back = 64 - s;  // 8 when the group ends on the word's end
            accIn = back < 8 ? okBits >> back : 0;
            accA = back < 8 ? aBits >> back : 0;
            accM = back < 8 ? mBits >> back : 0;
            accInM = back < 8 ? inMBits >> back : 0;
            ++word;
        }
    }
    p.in[word] |= accIn;
    p.a[word] |= accA;
    p.m[word] |= accM;
    p.inM[word] |= accInM;
}
#endif

// Agreeing samples among the first b of the outcome sequence (the set bits
// of v in index order; g marks the agreeing ones, g within v).
template <class Ones>
[[gnu::always_inline]] inline uint32_t AgreeBefore(const uint64_t* v, const uint64_t* g, uint32_t words,
                                                   uint32_t b) {
    uint32_t seen = 0, agree = 0;
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t cv = Ones::Of(v[w]);
        if (seen + cv > b) {
            uint64_t x = v[w];
            for (uint32_t j = b - seen; j > 0; --j) x &= x - 1;  // drop the samples before b
            const uint64_t below = (x & (~x + 1)) - 1;           // bits under sample b
            return agree + Ones::Of(g[w] & below);
        }
        seen += cv;
        agree += Ones::Of(g[w]);
    }
    return agree;
}

// Word w of plane p moved by k bits toward higher indexes (bit i holds bit
// i - k), zeros shifted in; and toward lower ones (bit i holds bit i + k).
inline uint64_t MovedUp(const uint64_t* p, int64_t w, uint32_t k) {
    const int64_t src = w - (k >> 6);
    const uint32_t r = k & 63;
    const uint64_t here = src >= 0 ? p[src] : 0, below = src >= 1 ? p[src - 1] : 0;
    return r == 0 ? here : (here << r) | (below >> (64 - r));
}
inline uint64_t MovedDown(const uint64_t* p, int64_t w, uint32_t k, int64_t words) {
    const int64_t src = w + (k >> 6);
    const uint32_t r = k & 63;
    const uint64_t here = src < words ? p[src] : 0, above = src + 1 < words ? p[src + 1] : 0;
    return r == 0 ? here : (here >> r) | (above << (64 - r));
}

// Bit-sliced sums of three 2-bit numbers (0 .. 9) into s[0..3].
inline void AddThree(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1, uint64_t c0, uint64_t c1,
                     uint64_t* s) {
    const uint64_t carry = (a0 & b0) | (a0 & c0) | (b0 & c0);                // weight 2
    const uint64_t x = a1 ^ b1 ^ c1, y = (a1 & b1) | (a1 & c1) | (b1 & c1);  // x weight 2, y weight 4
    s[0] = a0 ^ b0 ^ c0;
    s[1] = x ^ carry;
    const uint64_t up = x & carry;  // weight 4
    s[2] = y ^ up;
    s[3] = y & up;
}

// The 3 x 3 vote of every centre in v, into g, 64 centres at a time:
// neighbours inside the image that count (cnt) and disagree (dis). seen =
// count in the window, D = disagreeing; agree >= 0.75 seen means 4 (seen -
// D) >= 3 seen, so D <= seen / 4 (rounded down, 0 .. 2). Scratch: four
// planes for the row sums, two for the column masks.
void VotePlanes(const uint64_t* cnt, const uint64_t* dis, const uint64_t* v, uint64_t* g, uint32_t words,
                uint32_t n, int32_t rows, int32_t cols, uint64_t* scratch) {
    uint64_t* notFirst = scratch;         // column > 0
    uint64_t* notLast = scratch + words;  // column < cols - 1
    uint64_t* h[4] = {scratch + 2 * words, scratch + 3 * words, scratch + 4 * words, scratch + 5 * words};
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t left = n - w * 64;
        notFirst[w] = notLast[w] = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    }
    for (int32_t r = 0; r < rows; ++r) {
        const uint32_t f = static_cast<uint32_t>(r * cols), l = f + static_cast<uint32_t>(cols) - 1;
        notFirst[f >> 6] &= ~(uint64_t{1} << (f & 63));
        notLast[l >> 6] &= ~(uint64_t{1} << (l & 63));
    }
    // Row sums of three (2 bits each): the pixel and its left and right neighbours.
    for (uint32_t w = 0; w < words; ++w) {
        for (int k = 0; k < 2; ++k) {
            const uint64_t* x = k == 0 ? cnt : dis;
            const uint64_t mid = x[w];
            const uint64_t left = ((mid << 1) | (w > 0 ? x[w - 1] >> 63 : 0)) & notFirst[w];
            const uint64_t right = ((mid >> 1) | (w + 1 < words ? x[w + 1] << 63 : 0)) & notLast[w];
            h[2 * k][w] = mid ^ left ^ right;
            h[2 * k + 1][w] = (mid & left) | (mid & right) | (left & right);
        }
    }
    // Window sums: the row sums of the rows above, here and below.
    const uint32_t k = static_cast<uint32_t>(cols);
    for (uint32_t w = 0; w < words; ++w) {
        uint64_t seen[4], d[4];
        AddThree(MovedUp(h[0], w, k), MovedUp(h[1], w, k), h[0][w], h[1][w], MovedDown(h[0], w, k, words),
                 MovedDown(h[1], w, k, words), seen);
        AddThree(MovedUp(h[2], w, k), MovedUp(h[3], w, k), h[2][w], h[3][w], MovedDown(h[2], w, k, words),
                 MovedDown(h[3], w, k, words), d);
        const uint64_t any = seen[0] | seen[1] | seen[2] | seen[3];
        const uint64_t dZero = ~(d[0] | d[1] | d[2] | d[3]);
        const uint64_t dAtMost1 = ~(d[1] | d[2] | d[3]);
        const uint64_t dAtMost2 = ~(d[2] | d[3]) & ~(d[1] & d[0]);
        // seen / 4: 0 (seen 1 .. 3), 1 (4 .. 7), 2 (8, 9).
        const uint64_t quarter0 = ~seen[2] & ~seen[3], quarter1 = seen[2] & ~seen[3], quarter2 = seen[3];
        const uint64_t pass = any & ((quarter0 & dZero) | (quarter1 & dAtMost1) | (quarter2 & dAtMost2));
        g[w] = v[w] & pass;
    }
}

// The outcome planes from the gathered ones: v the compared samples, g the
// agreeing ones (over the inside and mask planes, which are read first);
// then the samples inside, the count and the agreements before the quarter
// boundaries 0, n/4, n/2, n/4 + n/2 and n.
template <class Ones>
[[gnu::always_inline]] inline void Outcomes(const Planes& p, const uint64_t* B, const uint8_t* maskB,
                                            uint32_t nb, bool margin, bool ignoreMask, int32_t rows,
                                            int32_t cols, uint32_t* insideOut, uint32_t* countOut,
                                            uint32_t* before) {
    uint64_t* v = p.inM;
    uint64_t* g = p.maskA;
    uint32_t inside = 0;
    for (uint32_t w = 0; w < p.words; ++w) {
        const uint64_t mb = maskB != nullptr ? MaskWord(maskB, w, nb) : 0;
        const uint64_t eq = ~(p.a[w] ^ B[w]);
        if (margin) {
            const uint64_t cnt = p.in[w] & p.m[w] & mb;  // neighbours that count
            const uint64_t centre = ignoreMask ? p.inM[w] : p.inM[w] & mb & p.m[w];
            p.in[w] = cnt;
            p.a[w] = cnt & ~eq;  // neighbours that disagree
            v[w] = centre;
        } else {
            inside += Ones::Of(p.in[w]);
            v[w] = ignoreMask ? p.in[w] : p.in[w] & p.m[w] & mb;
            g[w] = v[w] & eq;
        }
    }
    if (margin && rows > 0 && cols > 0)
        VotePlanes(p.in, p.a, v, g, p.words, static_cast<uint32_t>(rows * cols), rows, cols, p.scratch);
    uint32_t count = 0, agreeing = 0;
    for (uint32_t w = 0; w < p.words; ++w) {
        count += Ones::Of(v[w]);
        agreeing += Ones::Of(g[w]);
    }
    const uint32_t q = count / 4, h = count / 2;
    before[0] = 0;
    before[1] = AgreeBefore<Ones>(v, g, p.words, q);
    before[2] = AgreeBefore<Ones>(v, g, p.words, h);
    before[3] = AgreeBefore<Ones>(v, g, p.words, q + h);
    before[4] = agreeing;
    *insideOut = inside;
    *countOut = count;
}

#ifdef XR_BINARISE_AVX2_PATH
__attribute__((target("popcnt"))) void OutcomesPopcnt(const Planes& p, const uint64_t* B,
                                                      const uint8_t* maskB, uint32_t nb, bool margin,
                                                      bool ignoreMask, int32_t rows, int32_t cols,
                                                      uint32_t* inside, uint32_t* count, uint32_t* before) {
    Outcomes<InstructionOnes>(p, B, maskB, nb, margin, ignoreMask, rows, cols, inside, count, before);
}
#endif

uint16_t CompareAll(const uint64_t* A, const uint64_t* B, const uint8_t* maskA, const uint8_t* maskB,
                    const float* H, const uint16_t* rowsP, const uint16_t* colsP, ST_UniformRegInfo* info,
                    uint8_t border, uint8_t ignoreMask, Vote vote) {
    const bool masksNeeded = vote == Vote::Neighbourhood || ignoreMask == 0;
    if (A == nullptr || B == nullptr || H == nullptr || rowsP == nullptr || colsP == nullptr ||
        info == nullptr || (masksNeeded && (maskA == nullptr || maskB == nullptr)) ||
        static_cast<int64_t>(*rowsP) * *colsP > kMaxPixels) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetUniformRegSizeAll...input error\n");
        return 0xFFFF;
    }
    const int32_t rows = *rowsP, cols = *colsP;
    const uint32_t n = static_cast<uint32_t>(rows * cols);
    Planes p{};
    p.words = n / 64 + (n % 64 != 0 ? 1 : 0);
    const int64_t stride = static_cast<int64_t>(p.words) + 1;
    const bool margin = vote == Vote::Neighbourhood;
#ifdef XR_BINARISE_AVX2_PATH
    const bool wide = gPortableOnly == 0 && HasAvx2();
#else
    const bool wide = false;
#endif
    uint64_t* planes = XrAllocTyped<uint64_t>(
        (kPlaneCount + (margin ? kVotePlanes : 0) + (wide ? kWindowPlanes : 0)) * stride);
    if (planes == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetUniformRegSizeAll...input error\n");
        return 0xFFFF;
    }
    // t0 and t1 with eight spare floats each, then the mapped positions of a row.
    const int32_t len = rows > cols ? rows : cols;
    float* t0 = XrAllocTyped<float>(2 * (static_cast<int64_t>(len) + 8) + 2 * static_cast<int64_t>(cols));
    uint16_t result = 0xFFFF;
    if (t0 != nullptr) {
        p.in = planes;
        p.a = p.in + stride;
        p.m = p.a + stride;
        p.inM = p.m + stride;
        p.maskA = p.inM + stride;
        p.bitsA = p.maskA + stride;
        p.both = reinterpret_cast<uint32_t*>(p.bitsA + stride);
        p.scratch = p.in + kPlaneCount * stride;
        p.windows = reinterpret_cast<uint32_t*>(p.scratch + (margin ? kVotePlanes : 0) * stride);
        const uint32_t nb = n / 8 + (n % 8 != 0 ? 1 : 0);
        if (maskA != nullptr) {
            for (uint32_t w = 0; w < p.words; ++w) p.maskA[w] = MaskWord(maskA, w, nb);
        }
        for (uint32_t w = 0; w < p.words; ++w) {
            const uint64_t a = A[w], m = p.maskA[w];
            p.bitsA[w] = a;
            if (wide) continue;  // the wide pass reads the windows
            for (uint32_t k = 0; k < 4; ++k) {
                p.both[4 * w + k] = static_cast<uint32_t>((a >> (16 * k)) & 0xFFFF) |
                                    static_cast<uint32_t>((m >> (16 * k)) & 0xFFFF) << 16;
            }
        }
#ifdef XR_BINARISE_AVX2_PATH
        if (wide)
            BuildWindows(reinterpret_cast<const uint8_t*>(p.bitsA), reinterpret_cast<const uint8_t*>(p.maskA),
                         nb, p.windows);
#endif
        float* t1 = t0 + len + 8;
        const float h0 = H[0], h1 = H[1], h2 = H[2], h5 = H[5];
        for (int32_t i = 1; i < len; ++i) {
            t0[i] = t0[i - 1] + h0;
            t1[i] = t1[i - 1] + h1;
        }
        info->compared = info->quarter1 = info->quarter2 = info->quarter3 = info->quarter4 = 0;
        // The sample comparison maps inside the border; the vote maps inside
        // the image and tests its centres against the border apart.
        const int32_t lo = border, hiC = cols - border, hiR = rows - border;
        const int32_t mlo = margin ? 0 : lo, mhiC = margin ? cols : hiC, mhiR = margin ? rows : hiR;
        int32_t* colPos = reinterpret_cast<int32_t*>(t1 + len + 8);
        int32_t* rowPos = colPos + cols;
        for (int32_t r = 0; r < rows; ++r) {
            const uint32_t rowStart = static_cast<uint32_t>(r * cols);
#ifdef XR_BINARISE_AVX2_PATH
            if (wide) {
                if (margin) {
                    MapGatherRowAvx2<true>(p, t0, t1, t1[r], t0[r], h2, h5, cols, rowStart, mhiC, mhiR, mlo,
                                           lo, hiC, hiR);
                } else {
                    MapGatherRowAvx2<false>(p, t0, t1, t1[r], t0[r], h2, h5, cols, rowStart, mhiC, mhiR, mlo,
                                            lo, hiC, hiR);
                }
                continue;
            }
#endif
            // c' = round(T0[c] + T1[r] + h2), r' = round(T0[r] - T1[c] + h5).
            MapRow(t0, t1, t1[r], t0[r], h2, h5, cols, mlo, mhiC, mhiR, colPos, rowPos);
            if (margin) {
                GatherRow<true>(p, colPos, rowPos, cols, rowStart, lo, hiC, hiR);
            } else {
                GatherRow<false>(p, colPos, rowPos, cols, rowStart, lo, hiC, hiR);
            }
        }
        (void)wide;
        uint32_t inside = 0, count = 0, before[5];
#ifdef XR_BINARISE_AVX2_PATH
        if (wide) {
            OutcomesPopcnt(p, B, maskB, nb, margin, ignoreMask != 0, rows, cols, &inside, &count, before);
        } else
#endif
        {
            Outcomes<SwarOnes>(p, B, maskB, nb, margin, ignoreMask != 0, rows, cols, &inside, &count, before);
        }
        info->inside = static_cast<uint16_t>(info->inside + inside);
        uint32_t quarter[4];
        for (int k = 0; k < 4; ++k) quarter[k] = before[k + 1] - before[k];
        info->compared = static_cast<uint16_t>(count);
        info->quarter1 = static_cast<uint16_t>(quarter[0]);
        info->quarter2 = static_cast<uint16_t>(quarter[1]);
        info->quarter3 = static_cast<uint16_t>(quarter[2]);
        info->quarter4 = static_cast<uint16_t>(quarter[3]);
        result = static_cast<uint16_t>(quarter[0] + quarter[1] + quarter[2] + quarter[3]);
    }
    XrSafeFree(t0);
    XrSafeFree(planes);
    return result;
}

}  // namespace

void XrUniformRegPortableOnly(uint8_t on) { gPortableOnly = on; }

uint16_t XrGetUniformRegSizeAll(const uint64_t* A, const uint64_t* B, const uint8_t* maskA,
                                const uint8_t* maskB, const float* H, uint32_t /*reserved*/,
                                const uint16_t* rows, const uint16_t* cols, ST_UniformRegInfo* info,
                                uint8_t border, uint8_t ignoreMask) {
    return CompareAll(A, B, maskA, maskB, H, rows, cols, info, border, ignoreMask, Vote::Sample);
}

uint16_t XrGetUniformRegSizeAll_2(const uint64_t* A, const uint64_t* B, const uint8_t* maskA,
                                  const uint8_t* maskB, const float* H, uint32_t /*reserved*/,
                                  const uint16_t* rows, const uint16_t* cols, ST_UniformRegInfo* info,
                                  uint8_t border, uint8_t ignoreMask) {
    return CompareAll(A, B, maskA, maskB, H, rows, cols, info, border, ignoreMask, Vote::Neighbourhood);
}

uint16_t XrGetUniformRegSize(const uint64_t* A, const uint64_t* B, const float* H, const uint16_t* wordCount,
                             const uint16_t* row, const uint16_t* col, int32_t r, const uint16_t* rows,
                             const uint16_t* cols, uint16_t* count) {
    if (A == nullptr || B == nullptr || H == nullptr || wordCount == nullptr || row == nullptr ||
        col == nullptr || rows == nullptr || cols == nullptr || count == nullptr ||
        static_cast<int64_t>(*row) * *col > static_cast<int64_t>(*rows) * *cols) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetUniformRegSize...input error\n");
        return 0xFFFF;
    }
    const int32_t R = *rows, C = *cols;
    uint32_t compared = 0, agree = 0;
    for (int32_t dy = -r; dy < r; ++dy) {
        for (int32_t dx = -r; dx < r; ++dx) {
            const int32_t y = *row + dy, x = *col + dx;
            if (y < 0 || y >= R || x < 0 || x >= C) continue;
            int32_t xm, ym;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (!RoundInto(H[0] * fx + H[1] * fy + H[2], 0, C, xm)) continue;
            if (!RoundInto(H[3] * fx + H[4] * fy + H[5], 0, R, ym)) continue;
            ++compared;
            uint8_t a = 0, b = 0;
            if (XrGetBitValue(A, static_cast<uint16_t>(ym * C + xm), *wordCount, &a) != 0 ||
                XrGetBitValue(B, static_cast<uint16_t>(y * C + x), *wordCount, &b) != 0) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetUniformRegSize...XrGetBitValue != 0\n");
                *count = static_cast<uint16_t>(compared);
                return 0xFFFF;
            }
            agree += a == b ? 1u : 0u;
        }
    }
    *count = static_cast<uint16_t>(compared);
    return static_cast<uint16_t>(agree);
}

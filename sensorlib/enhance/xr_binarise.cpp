// Binarisations and uniform-region comparisons (see xr_binarise.h).
//
// The comparisons build the column and row contributions of the rotation as
// running sums (T0[i] = T0[i - 1] + h0, T1 likewise with h1), so a sample's
// mapped position is T0[c] + T1[r] + h2 and T0[r] - T1[c] + h5, added in
// that order; rounding and the range test happen in floats, so a NaN or an
// infinite position never reaches an integer conversion. Indexes are 16-bit
// (rows x cols at most 65535 is checked up front), so every bit read lies in
// the caller's arrays.
#include "sensorlib/enhance/xr_binarise.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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

inline uint8_t WordBit(const uint64_t* w, uint32_t i) {
    return static_cast<uint8_t>((w[i >> 6] >> (i & 63)) & 1u);
}
inline uint8_t MaskBit(const uint8_t* m, uint32_t i) {
    return static_cast<uint8_t>((m[i >> 3] >> (i & 7)) & 1u);
}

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

uint16_t WordCountOf(uint32_t n16) { return static_cast<uint16_t>(n16 / 64 + (n16 % 64 != 0 ? 1 : 0)); }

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
    *wordCount = WordCountOf(n);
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
        for (int32_t y = 0; y < q->height && ret == 0; ++y) {
            const float* row = FloatRow(q, y);
            for (int32_t x = 0; x < q->width; ++x) {
                const uint16_t i = static_cast<uint16_t>(y * src->width + x);
                if (XrSetBitValue(arr, i, *wordCount, row[x] > 0.5f ? 1 : 0) != 0) {
                    XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...XrSetBitValue != 0\n");
                    ret = -1;
                    break;
                }
            }
        }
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
        *wordCount = WordCountOf(n);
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

// The sample-by-sample outcomes of row r, its mapped positions given.
template <bool kIgnoreMask>
void SampleRow(const uint64_t* A, const uint64_t* B, const uint8_t* maskA, const uint8_t* maskB,
               const uint16_t* start, int32_t r, int32_t cols, const int32_t* colPos, const int32_t* rowPos,
               uint8_t* outcome, uint32_t& count, uint32_t& inside) {
    uint32_t n = count, in = 0;
    const uint32_t rowStart = start[r];
    for (int32_t c = 0; c < cols; ++c) {
        const int32_t cm = colPos[c], rm = rowPos[c];
        if ((cm | rm) < 0) continue;
        ++in;
        const uint32_t bi = static_cast<uint16_t>(rowStart + static_cast<uint32_t>(c));
        const uint32_t ai = static_cast<uint16_t>(start[rm] + static_cast<uint32_t>(cm));
        if (!kIgnoreMask && (MaskBit(maskB, bi) & MaskBit(maskA, ai)) == 0) continue;
        outcome[n++] = static_cast<uint8_t>(WordBit(B, bi) == WordBit(A, ai));
    }
    count = n;
    inside += in;
}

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
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint8_t* outcome = XrAllocTyped<uint8_t>(n);
    if (outcome == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetUniformRegSizeAll...input error\n");
        return 0xFFFF;
    }
    const int32_t len = rows > cols ? rows : cols;
    float* t0 = XrAllocTyped<float>(2 * static_cast<int64_t>(len) + 2 * static_cast<int64_t>(cols));
    uint16_t* start = XrAllocTyped<uint16_t>(rows);
    uint16_t result = 0xFFFF;
    if (t0 != nullptr && start != nullptr) {
        float* t1 = t0 + len;
        const float h0 = H[0], h1 = H[1], h2 = H[2], h5 = H[5];
        for (int32_t i = 1; i < len; ++i) {
            t0[i] = t0[i - 1] + h0;
            t1[i] = t1[i - 1] + h1;
        }
        for (int32_t r = 0; r < rows; ++r) start[r] = static_cast<uint16_t>(r * cols);
        info->compared = info->quarter1 = info->quarter2 = info->quarter3 = info->quarter4 = 0;
        const int32_t lo = border, hiC = cols - border, hiR = rows - border;
        uint32_t count = 0, inside = 0;
        int32_t* colPos = reinterpret_cast<int32_t*>(t1 + len);
        int32_t* rowPos = colPos + cols;
        for (int32_t r = 0; r < rows; ++r) {
            if (vote == Vote::Sample) {
                // c' = round(T0[c] + T1[r] + h2), r' = round(T0[r] - T1[c] + h5).
                MapRow(t0, t1, t1[r], t0[r], h2, h5, cols, lo, hiC, hiR, colPos, rowPos);
                if (ignoreMask) {
                    SampleRow<true>(A, B, maskA, maskB, start, r, cols, colPos, rowPos, outcome, count,
                                    inside);
                } else {
                    SampleRow<false>(A, B, maskA, maskB, start, r, cols, colPos, rowPos, outcome, count,
                                     inside);
                }
                continue;
            }
            for (int32_t c = 0; c < cols; ++c) {
                const uint32_t bi = static_cast<uint16_t>(start[r] + c);
                int32_t cm, rm;
                {
                    if (!ignoreMask && !MaskBit(maskB, bi)) continue;
                    if (!RoundInto(t0[c] + t1[r] + h2, lo, hiC, cm)) continue;
                    if (!RoundInto(t0[r] - t1[c] + h5, lo, hiR, rm)) continue;
                    if (!ignoreMask && !MaskBit(maskA, static_cast<uint16_t>(start[rm] + cm))) continue;
                    uint32_t seen = 0, agree = 0;
                    for (int32_t r2 = r - 1; r2 <= r + 1; ++r2) {
                        if (r2 < 0 || r2 >= rows) continue;
                        for (int32_t c2 = c - 1; c2 <= c + 1; ++c2) {
                            if (c2 < 0 || c2 >= cols) continue;
                            const uint32_t b2 = static_cast<uint16_t>(start[r2] + c2);
                            if (!MaskBit(maskB, b2)) continue;
                            int32_t cm2, rm2;
                            if (!RoundInto(t0[c2] + t1[r2] + h2, 0, cols, cm2)) continue;
                            if (!RoundInto(t0[r2] - t1[c2] + h5, 0, rows, rm2)) continue;
                            const uint32_t a2 = static_cast<uint16_t>(start[rm2] + cm2);
                            if (!MaskBit(maskA, a2)) continue;
                            ++seen;
                            agree += WordBit(B, b2) == WordBit(A, a2) ? 1u : 0u;
                        }
                    }
                    outcome[count++] =
                        seen > 0 && static_cast<float>(agree) >= 0.75f * static_cast<float>(seen) ? 1 : 0;
                }
            }
        }
        info->inside = static_cast<uint16_t>(info->inside + inside);
        const uint32_t q = count / 4, h = count / 2;
        const uint32_t bounds[5] = {0, q, h, q + h, count};
        uint32_t quarter[4] = {};
        for (int k = 0; k < 4; ++k) {
            uint32_t sum = 0;
            for (uint32_t i = bounds[k]; i < bounds[k + 1]; ++i) sum += outcome[i];
            quarter[k] = sum;
        }
        info->compared = static_cast<uint16_t>(count);
        info->quarter1 = static_cast<uint16_t>(quarter[0]);
        info->quarter2 = static_cast<uint16_t>(quarter[1]);
        info->quarter3 = static_cast<uint16_t>(quarter[2]);
        info->quarter4 = static_cast<uint16_t>(quarter[3]);
        result = static_cast<uint16_t>(quarter[0] + quarter[1] + quarter[2] + quarter[3]);
    }
    XrSafeFree(start);
    XrSafeFree(t0);
    XrSafeFree(outcome);
    return result;
}

}  // namespace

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

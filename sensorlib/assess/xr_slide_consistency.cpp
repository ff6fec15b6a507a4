// Two-image consistency check of slide enrolment (see
// xr_slide_consistency.h).
#include "sensorlib/assess/xr_slide_consistency.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "sensorlib/assess/xr_block_quality.h"
#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_mean_median.h"

// Compares two images of equal size to see whether they agree well enough. Each image gets a
// valid-area percentage, a finger verdict and a list of strong edge points; small patches around
// the points are matched between the images, and the cheapest match tells how far the picture
// moved. XrSpeedDecide turns these into 0, 1 or 2 with the three thresholds here, which are shared
// between calls: area in percentage points, distance in pixels, and matching cost.
float g_xrSpeedAreaThr = 20.0f;
float g_xrSpeedDistThr = 15.0f;
float g_xrSpeedCostThr = 30.0f;

namespace {

constexpr int kPatch = 225;

// Packs x into the low and y into the high 16 bits, as XrExtractPatch15 unpacks them: x 12, y 34
// gives 34 * 65536 + 12 = 2228236.
uint32_t PointOf(const uint16_t* list, int32_t i) {
    return static_cast<uint32_t>(list[2 * i]) | (static_cast<uint32_t>(list[2 * i + 1]) << 16);
}

}  // namespace

void XrSetSpeedAreaThr(float v) { g_xrSpeedAreaThr = v; }
void XrSetSpeedDistThr(float v) { g_xrSpeedDistThr = v; }
void XrSetSpeedCostThr(float v) { g_xrSpeedCostThr = v; }

int32_t XrSobelMagnitude_u8(const uint8_t* image, int32_t height, int32_t width, float* out) {
    if (image == nullptr || out == nullptr || height <= 0 || width <= 0) return 0;
    const int32_t w = width, h = height;
    if (w < 3 || h < 3) {
        for (int32_t i = 0; i < w * h; ++i) out[i] = 0.0f;
        return 0;
    }
    auto p = [&](int32_t y, int32_t x) { return static_cast<int32_t>(image[y * w + x]); };
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t gx = (p(y - 1, x + 1) + 2 * p(y, x + 1) + p(y + 1, x + 1)) -
                               (p(y - 1, x - 1) + 2 * p(y, x - 1) + p(y + 1, x - 1));
            const int32_t gy = (p(y + 1, x - 1) + 2 * p(y + 1, x) + p(y + 1, x + 1)) -
                               (p(y - 1, x - 1) + 2 * p(y - 1, x) + p(y - 1, x + 1));
            out[y * w + x] = static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
        }
    }
    // The border copies its inner neighbour. Rows go first: the corners are then filled from row
    // ends that this loop has already written.
    for (int32_t x = 1; x < w - 1; ++x) {
        out[x] = out[w + x];
        out[(h - 1) * w + x] = out[(h - 2) * w + x];
    }
    for (int32_t y = 0; y < h; ++y) {
        out[y * w] = out[y * w + 1];
        out[y * w + w - 1] = out[y * w + w - 2];
    }
    return 0;
}

int32_t XrFindPeakPoints(const uint8_t* image, uint16_t height, uint16_t width, ST_PeakPointList* list) {
    // Cleared before any check, so a failed search leaves an empty list rather than an old count.
    if (list != nullptr) list->count = 0;
    if (image == nullptr || list == nullptr || list->list == nullptr) return -1;
    const int32_t w = width, h = height;
    const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    uint8_t* s = static_cast<uint8_t*>(XrSafeAlloc(n + 1));
    if (s == nullptr) return -2;
    float* m = static_cast<float*>(XrSafeAlloc(n * 4u + 4u));
    if (m == nullptr) {
        XrSafeFree(s);
        return -3;
    }
    int32_t ret = 0;
    if (XrMeanFilter_u8(image, width, height, 2, s) != 0) {
        ret = -4;
    } else {
        XrSobelMagnitude_u8(s, h, w, m);
        int32_t count = 0;
        // The margin of 7 keeps the 15 x 15 patch around a point inside the image; a side below 15
        // yields no points. The search stops at the limit, so the points kept are the first in row
        // order, not the strongest.
        for (int32_t y = 7; y <= h - 8 && count < kXrPeakPointMax; ++y) {
            for (int32_t x = 7; x <= w - 8 && count < kXrPeakPointMax; ++x) {
                const float v = m[y * w + x];
                if (!(v >= 2.0f)) continue;
                bool peak = true;
                const int32_t y0 = y - 10 < 0 ? 0 : y - 10, y1 = y + 10 >= h ? h - 1 : y + 10;
                const int32_t x0 = x - 10 < 0 ? 0 : x - 10, x1 = x + 10 >= w ? w - 1 : x + 10;
                for (int32_t yy = y0; yy <= y1 && peak; ++yy) {
                    for (int32_t xx = x0; xx <= x1; ++xx) {
                        // Only a strictly larger value within 10 pixels rejects a point, so equal
                        // maxima side by side are all kept.
                        if (m[yy * w + xx] > v) {
                            peak = false;
                            break;
                        }
                    }
                }
                if (!peak) continue;
                list->list[2 * count] = static_cast<uint16_t>(x);
                list->list[2 * count + 1] = static_cast<uint16_t>(y);
                ++count;
            }
        }
        list->count = count;
    }
    XrSafeFree(m);
    XrSafeFree(s);
    return ret;
}

// Pixels outside the image become -1, which no grey value can be; XrPatchDiffCost skips them by
// their sign.
void XrExtractPatch15(const uint8_t* image, int32_t height, int32_t width, uint32_t point, int16_t* patch) {
    if (image == nullptr || patch == nullptr) return;
    const int32_t x = static_cast<int32_t>(point & 0xFFFFu);
    const int32_t y = static_cast<int32_t>(point >> 16);
    int k = 0;
    for (int32_t r = y - 7; r <= y + 7; ++r) {
        for (int32_t c = x - 7; c <= x + 7; ++c) {
            const bool inside = r >= 0 && r < height && c >= 0 && c < width;
            patch[k++] = inside ? static_cast<int16_t>(image[r * width + c]) : static_cast<int16_t>(-1);
        }
    }
}

// Measures how the difference of two patches varies around its own mean, so a patch that is merely
// brighter by a constant costs 0. The root is divided by k, not k by itself under the root: 225
// residuals of size 15 give 225 / 225 = 1. Patches with no shared valid pixel give FLT_MAX.
float XrPatchDiffCost(const int16_t* patchA, const int16_t* patchB) {
    if (patchA == nullptr || patchB == nullptr) return FLT_MAX;
    int32_t k = 0;
    float sum = 0.0f;
    for (int i = 0; i < kPatch; ++i) {
        if (patchA[i] >= 0 && patchB[i] >= 0) {
            sum += static_cast<float>(patchA[i] - patchB[i]);
            ++k;
        }
    }
    if (k == 0) return FLT_MAX;
    const float mean = sum / static_cast<float>(k);
    float ss = 0.0f;
    for (int i = 0; i < kPatch; ++i) {
        if (patchA[i] >= 0 && patchB[i] >= 0) {
            const float e = static_cast<float>(patchA[i] - patchB[i]) - mean;
            ss += e * e;
        }
    }
    return static_cast<float>(std::sqrt(static_cast<double>(ss)) / static_cast<double>(k));
}

// Finds the cheapest cell, then sets its row and column to FLT_MAX so that neither point is chosen
// again. Among equal costs the first in row order wins. The matrix is used up by this, and
// position holds the column first, then the row.
float XrTakeMinPair(float* cost, int32_t rows, int32_t cols, int16_t* position) {
    if (cost == nullptr || position == nullptr || rows <= 0 || cols <= 0) return FLT_MAX;
    int32_t bi = 0, bj = 0;
    float best = cost[0];
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
            if (cost[i * cols + j] < best) {
                best = cost[i * cols + j];
                bi = i;
                bj = j;
            }
        }
    }
    position[0] = static_cast<int16_t>(bj);
    position[1] = static_cast<int16_t>(bi);
    for (int32_t j = 0; j < cols; ++j) cost[bi * cols + j] = FLT_MAX;
    for (int32_t i = 0; i < rows; ++i) cost[i * cols + bj] = FLT_MAX;
    return best;
}

int32_t XrPairPeakPoints(const uint8_t* imageA, const uint8_t* imageB, int32_t height, int32_t width,
                         int32_t countA, const uint16_t* listA, int32_t countB, const uint16_t* listB,
                         ST_PeakPointPair* pairs) {
    if (countA <= 0 || countB <= 0) return 0;
    if (imageA == nullptr || imageB == nullptr || listA == nullptr || listB == nullptr || pairs == nullptr)
        return -1;
    if (countA > kXrPeakPointMax || countB > kXrPeakPointMax) return -1;
    const uint32_t cells = static_cast<uint32_t>(countA * countB);
    float* cost = static_cast<float*>(XrSafeAlloc(cells * 4u));
    int16_t* patches =
        static_cast<int16_t*>(XrSafeAlloc(static_cast<uint32_t>(countA + countB) * kPatch * 2u));
    if (cost == nullptr || patches == nullptr) {
        XrSafeFree(patches);
        XrSafeFree(cost);
        return -2;
    }
    int16_t* pa = patches;
    int16_t* pb = patches + countA * kPatch;
    for (int32_t i = 0; i < countA; ++i)
        XrExtractPatch15(imageA, height, width, PointOf(listA, i), pa + i * kPatch);
    for (int32_t j = 0; j < countB; ++j)
        XrExtractPatch15(imageB, height, width, PointOf(listB, j), pb + j * kPatch);
    for (int32_t i = 0; i < countA; ++i) {
        for (int32_t j = 0; j < countB; ++j)
            cost[i * countB + j] = XrPatchDiffCost(pa + i * kPatch, pb + j * kPatch);
    }
    // Pairs are taken cheapest first, one for each point of the shorter list. Costs {5, 2} and {1,
    // 4} give 1 for the second A point with the first B point, then 2 for the remaining two. So
    // pairs[0] is the best match, the one XrSpeedDecide reads.
    const int32_t n = countA < countB ? countA : countB;
    for (int32_t k = 0; k < n; ++k) {
        int16_t pos[2];
        const float c = XrTakeMinPair(cost, countA, countB, pos);
        ST_PeakPointPair& p = pairs[k];
        p.cost = c;
        p.ax = listA[2 * pos[1]];
        p.ay = listA[2 * pos[1] + 1];
        p.bx = listB[2 * pos[0]];
        p.by = listB[2 * pos[0] + 1];
    }
    XrSafeFree(patches);
    XrSafeFree(cost);
    return 0;
}

int32_t XrSpeedDecide(const ST_PeakPointPair* pairs, int32_t count, uint8_t okA, int32_t areaA, uint8_t okB,
                      int32_t areaB) {
    const float areaDiff = static_cast<float>(std::abs(areaA - areaB));
    // Without pairs the area alone decides, and the two finger verdicts are not looked at.
    if (pairs == nullptr || count <= 0) return areaDiff > g_xrSpeedAreaThr ? 2 : 0;
    float d = FLT_MAX;
    // A best pair above the cost limit is not believed: d stays at FLT_MAX, so the last line then
    // returns 2.
    if (!(pairs[0].cost > g_xrSpeedCostThr)) {
        const int32_t dx = static_cast<int32_t>(pairs[0].ax) - pairs[0].bx;
        const int32_t dy = static_cast<int32_t>(pairs[0].ay) - pairs[0].by;
        d = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    }
    if (okA != okB) return 2;
    // Must come before the plain area test, which would otherwise turn this case into 2: the
    // picture hardly moved, yet the area changed.
    if (d < 3.0f && areaDiff > g_xrSpeedAreaThr) return 1;
    if (areaDiff > g_xrSpeedAreaThr) return 2;
    // With the limit at 15, an offset of (9, 12) is exactly 15 and gives 0, while (12, 16) is 20
    // and gives 2.
    return d > g_xrSpeedDistThr ? 2 : 0;
}

int32_t XrEnrollSpeedFastJustify(const uint8_t* imageA, const uint8_t* imageB, uint32_t width,
                                 uint32_t height) {
    if (imageA == nullptr || imageB == nullptr) return -1;
    const uint16_t w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
    const int32_t areaA = XrValidAreaPercent(imageA, w, h);
    const int32_t areaB = XrValidAreaPercent(imageB, w, h);
    // Any status but 0 counts as no finger, failures included. When both predictions fail the
    // verdicts are equal, and the decision rests on area and distance.
    const uint8_t okA = XrNonFingerPredict(imageA, w, h, nullptr) == 0 ? 1 : 0;
    const uint8_t okB = XrNonFingerPredict(imageB, w, h, nullptr) == 0 ? 1 : 0;

    int32_t ret = -1;
    // Lists and pairs start as null, so the shared release at the end never receives an unset
    // pointer; ret stays -1 until a decision is made.
    ST_PeakPointList listA{0, nullptr}, listB{0, nullptr};
    ST_PeakPointPair* pairs = nullptr;
    do {
        if (XrPointListAlloc(&listA) != 0 || XrPointListAlloc(&listB) != 0) break;
        if (XrFindPeakPoints(imageA, h, w, &listA) != 0 || XrFindPeakPoints(imageB, h, w, &listB) != 0) break;
        // With no points in one image, pairs stays null and XrSpeedDecide falls back to the area.
        const int32_t n = listA.count < listB.count ? listA.count : listB.count;
        if (n > 0) {
            pairs = XrPairArrayAlloc(listA.count, listB.count);
            if (pairs == nullptr) break;
            // A pairing refused for memory would leave zero pairs (cost 0 at
            // (0, 0)) to decide on: it fails like any other refused block.
            if (XrPairPeakPoints(imageA, imageB, h, w, listA.count, listA.list, listB.count, listB.list,
                                 pairs) != 0) {
                break;
            }
        }
        ret = XrSpeedDecide(pairs, n, okA, areaA, okB, areaB);
    } while (false);
    XrSafeFree(pairs);
    XrPointListFree(&listB);
    XrPointListFree(&listA);
    return ret;
}

int32_t XrEnrollSpeedFastJustify2(const uint8_t* imageA, const uint8_t* imageB, uint32_t width,
                                  uint32_t height) {
    return XrEnrollSpeedFastJustify(imageA, imageB, width, height);
}

int32_t XrPointListAlloc(ST_PeakPointList* list) {
    if (list == nullptr) return -1;
    list->list = static_cast<uint16_t*>(XrSafeAlloc(kXrPeakListBytes));
    list->count = 0;
    return list->list == nullptr ? -2 : 0;
}

int32_t XrPointListFree(ST_PeakPointList* list) {
    if (list == nullptr) return -1;
    XrSafeFree(list->list);
    // Cleared so that a second call cannot release the same block twice, and XrFindPeakPoints
    // refuses the list until it is allocated again.
    list->list = nullptr;
    return 0;
}

// Each point joins at most one pair, so the smaller count is enough; it is the same number
// XrPairPeakPoints fills.
ST_PeakPointPair* XrPairArrayAlloc(int32_t a, int32_t b) {
    const int32_t n = a < b ? a : b;
    if (n <= 0 || n > kXrPeakPointMax) return nullptr;
    return static_cast<ST_PeakPointPair*>(XrSafeAlloc(static_cast<uint32_t>(n) * sizeof(ST_PeakPointPair)));
}

void XrPatchCostValid(const uint8_t* image, int32_t height, int32_t width, const int16_t* reference,
                      uint32_t point, int32_t* flag) {
    if (flag == nullptr) return;
    *flag = -1;
    if (image == nullptr || reference == nullptr) return;
    int16_t patch[kPatch];
    XrExtractPatch15(image, height, width, point, patch);
    // The cost is below FLT_MAX when at least one pixel is valid in both patches. A point far
    // outside the image yields only -1 values, and the flag stays -1.
    if (XrPatchDiffCost(reference, patch) < FLT_MAX) *flag = 0;
}

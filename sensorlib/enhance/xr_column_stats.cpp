// Column statistics, column normalisation and profile score (see
// xr_column_stats.h).
//
// Sums, sums of squares and counts are signed 64-bit per column, in fixed
// tables of 100 entries; a width the tables cannot hold is refused before
// anything is read or written.
#include "sensorlib/enhance/xr_column_stats.h"

#include <cmath>

#include "sensorlib/enhance/xr_contrast_texture.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Gathers mean and spread down each image column and uses them in two ways: to even out column
// differences in place, and to score how much more the outer columns vary than the middle ones.
// XrColumnMeanStd feeds both paths through tables on the caller's stack, so no state outlives a
// call. Images are packed, with a row length equal to the column count, and the check below guards
// the tables before they are indexed.
bool ColumnsFit(int32_t rows, int32_t cols) { return rows >= 1 && cols >= 1 && cols <= kXrColumnTableSize; }

// Mean of the values of v[lo..hi] that exceed 6.0 (0 when none does).
float MeanAbove6(const float* v, int32_t lo, int32_t hi) {
    float s = 0.0f;
    int32_t count = 0;
    for (int32_t i = lo; i <= hi; ++i) {
        if (v[i] > 6.0f) {
            s += v[i];
            ++count;
        }
    }
    return count > 0 ? s / static_cast<float>(count) : 0.0f;
}

}  // namespace

// Only pixels with a non-zero mask count. Refused input leaves dev and mean untouched, so callers
// zero them first.
void XrColumnMeanStd(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* dev,
                     float* mean) {
    if (img == nullptr || mask == nullptr || dev == nullptr || mean == nullptr || !ColumnsFit(rows, cols)) {
        return;
    }
    int64_t sum[kXrColumnTableSize] = {}, sumsq[kXrColumnTableSize] = {}, count[kXrColumnTableSize] = {};
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* p = img + static_cast<int64_t>(y) * cols;
        const uint8_t* m = mask + static_cast<int64_t>(y) * cols;
        for (int32_t x = 0; x < cols; ++x) {
            if (m[x] == 0) continue;
            sum[x] += p[x];
            sumsq[x] += p[x] * p[x];
            count[x] += 1;
        }
    }
    for (int32_t x = 0; x < cols; ++x) {
        if (count[x] == 0) {
            // With deviation 1 and mean 0, normalisation leaves such a column's values practically
            // unchanged.
            dev[x] = 1.0f;
            mean[x] = 0.0f;
            continue;
        }
        // Integer division drops the fraction before the root. Values 10 and 13 give (269 * 2 - 23
        // * 23) / 4 = 2, so dev is about 1.41 and the mean 11. The floor of 1 keeps nearly flat
        // columns from being amplified.
        const float var = static_cast<float>((sumsq[x] * count[x] - sum[x] * sum[x]) / (count[x] * count[x]));
        dev[x] = var > 1.0f ? static_cast<float>(std::sqrt(static_cast<double>(var))) : 1.0f;
        mean[x] = static_cast<float>(sum[x] / count[x]);
    }
}

// If either allocation fails, the image stays as it was.
void XrColumnNormalize(uint8_t* img, int32_t rows, int32_t cols) {
    if (img == nullptr || !ColumnsFit(rows, cols)) {
        return;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint8_t* mask = XrAllocTyped<uint8_t>(n);
    float* f = XrAllocTyped<float>(n);
    if (mask != nullptr && f != nullptr) {
        for (int64_t i = 0; i < n; ++i) {
            // Levels 251 and above stay out of the statistics; the mask remembers them because img
            // is overwritten later.
            mask[i] = img[i] < 251 ? 1 : 0;
            f[i] = static_cast<float>(img[i]);
        }
        float dev[kXrColumnTableSize] = {}, mean[kXrColumnTableSize] = {};
        XrColumnMeanStd(img, mask, rows, cols, dev, mean);
        for (int32_t y = 0; y < rows; ++y) {
            float* row = f + static_cast<int64_t>(y) * cols;
            for (int32_t x = 0; x < cols; ++x) {
                const float diff = row[x] - mean[x];
                row[x] = static_cast<float>(static_cast<double>(diff) / (static_cast<double>(dev[x]) + 1e-6));
            }
        }
        XrMinMaxTo8u_32f(f, rows, cols, 250.0f, img, 0.0f);
        // Must follow the rescaling, which would otherwise overwrite the 254 marks.
        for (int64_t i = 0; i < n; ++i) {
            if (mask[i] == 0) img[i] = 254;
        }
    }
    XrSafeFree(f);
    XrSafeFree(mask);
}

float XrColumnProfileCheck(const float* dev, const float* mean, int32_t cols) {
    if (dev == nullptr || mean == nullptr || cols < 6 || cols > kXrColumnTableSize) {
        return 0.0f;
    }
    const float left = MeanAbove6(dev, 0, 3);
    const int32_t c = cols / 2;
    const float centre = MeanAbove6(dev, c - 3, c + 3);
    float centreSum = 0.0f;
    for (int32_t i = c - 3; i <= c + 3; ++i) centreSum += mean[i];
    const float centreMean = centreSum / 7.0f;
    const float right = MeanAbove6(dev, cols - 4, cols - 1);
    float score = 0.0f;
    // Both edges need a column deviating by more than 6. Edges of 20 and 24 around a centre of 10
    // score 22 - 10 = 12; a livelier centre makes the score negative.
    if (left > 6.0f && right > 6.0f) score = (left + right) * 0.5f - centre;
    // A strongly varying or dark centre overrides the score.
    if (centre > 30.0f || centreMean < 168.0f) return 0.0f;
    return score;
}

void XrColumnProfileScore(const uint8_t* img, const uint8_t* mask, int32_t rows, int32_t cols, float* score) {
    if (score == nullptr) {
        return;
    }
    float dev[kXrColumnTableSize] = {}, mean[kXrColumnTableSize] = {};
    if (img == nullptr || mask == nullptr || !ColumnsFit(rows, cols)) {
        *score = 0.0f;
        return;
    }
    XrColumnMeanStd(img, mask, rows, cols, dev, mean);
    *score = XrColumnProfileCheck(dev, mean, cols);
}

// Single-image model input preparation (see xr_model_input.h).
//
// The Q12 resize is the image core's: one implementation, bit-exact, with
// the unsigned sum and the one-row / one-column sources handled there. Every
// preparation releases its work buffers on its one exit path.
#include "sensorlib/predict/xr_model_input.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_bilinear.h"
#include "sensorlib/predict/xr_pair_input.h"

namespace {

// The comparison is strict: 127 is dark and 128 is not. A NaN compares false and so is not dark.
constexpr float kDark = 128.0f;
constexpr int32_t kDarkRowCount = 8;  // a box row holds more dark values than this
constexpr int32_t kDarkColCount = 5;  // a box column likewise

float* AllocFloats(int64_t n) {
    // XrSafeAlloc takes a 32-bit byte count, so the size is checked in 64 bits before the cast
    // could cut it down to a small block.
    if (n < 0 || n * 4 > 0xFFFFFF00LL) return nullptr;
    return static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n * 4)));
}

int32_t DarkInRow(const float* image, int32_t cols, int32_t r) {
    int32_t n = 0;
    for (int32_t x = 0; x < cols; ++x) n += image[static_cast<int64_t>(r) * cols + x] < kDark ? 1 : 0;
    return n;
}

int32_t DarkInCol(const float* image, int32_t rows, int32_t cols, int32_t x) {
    int32_t n = 0;
    for (int32_t r = 0; r < rows; ++r) n += image[static_cast<int64_t>(r) * cols + x] < kDark ? 1 : 0;
    return n;
}

}  // namespace

void XrPrepResize_8u(const uint8_t* source, int32_t source_rows, int32_t source_cols, uint8_t* destination,
                     int32_t destination_rows, int32_t destination_cols) {
    XrResizeBilinear_8u(source, source_rows, source_cols, destination, destination_rows, destination_cols);
}

int32_t XrPrepModelInput(const uint8_t* image, int32_t rows, int32_t cols, int32_t model_rows,
                         int32_t model_cols, float* out) {
    // A missing or empty image would leave the input black and still give a
    // verdict: refuse it instead.
    if (image == nullptr || out == nullptr || rows < 1 || cols < 1 || model_rows < 1 || model_cols < 1)
        return -1;
    const int64_t n = static_cast<int64_t>(model_rows) * model_cols;
    if (n > 0xFFFFFF00LL) return -1;
    uint8_t* bytes = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(n)));
    if (bytes == nullptr) return -1;
    XrPrepResize_8u(image, rows, cols, bytes, model_rows, model_cols);
    // Maps bytes 0 to 255 onto 0 to 1, so 51 becomes 0.2. No mean is subtracted here, unlike in
    // the two crop preparations below.
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(bytes[i]) / 255.0f;
    XrSafeFree(bytes);
    return 0;
}

// Finds the outermost rows and columns with enough dark values and copies that box into a new
// block, which the caller must free. Columns are counted over the full image height, not just
// between top and bottom. A box needs 9 dark values in a row and 6 in a column, so an image
// narrower than 9 or lower than 6 returns null. The record is written only on success.
float* XrDarkBoxCrop_32f(const float* image, int32_t rows, int32_t cols, ST_CnnCrop* record) {
    int32_t top = -1, bottom = -1, left = -1, right = -1;
    // The index doubles as the stop flag: it stays -1 until a row qualifies, which ends the loop.
    for (int32_t r = 0; r < rows && top < 0; ++r) top = DarkInRow(image, cols, r) > kDarkRowCount ? r : -1;
    for (int32_t r = rows - 1; r >= 0 && bottom < 0; --r)
        bottom = DarkInRow(image, cols, r) > kDarkRowCount ? r : -1;
    for (int32_t x = 0; x < cols && left < 0; ++x)
        left = DarkInCol(image, rows, cols, x) > kDarkColCount ? x : -1;
    for (int32_t x = cols - 1; x >= 0 && right < 0; --x) {
        right = DarkInCol(image, rows, cols, x) > kDarkColCount ? x : -1;
    }
    if (top < 0 || bottom < 0 || left < 0 || right < 0) return nullptr;
    const int32_t h = bottom - top + 1;
    const int32_t w = right - left + 1;
    float* crop = AllocFloats(static_cast<int64_t>(h) * w);
    if (crop == nullptr) return nullptr;
    // Summed in double so that a large crop does not lose small contributions, and rounded to
    // float once at the end.
    double sum = 0.0;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t x = 0; x < w; ++x) {
            const float v = image[static_cast<int64_t>(top + r) * cols + left + x];
            crop[static_cast<int64_t>(r) * w + x] = v;
            sum += v;
        }
    }
    record->width = w;
    record->height = h;
    record->count = w * h;
    record->sum = static_cast<float>(sum);
    return crop;
}

// Centres the values in one pass and scales them in a second, in place. The record's sum must be
// the sum of exactly these count values, because the mean is taken from it. For 1 and 3 the mean
// is 2, the squares add up to 2, the deviation is 1.414, the divisor 1.514, and the results are
// about -0.66 and 0.66. The record keeps the old sum.
int32_t XrZScore_32f(float* data, const ST_CnnCrop* record) {
    const int32_t n = record->count;
    if (n < 1) return 0;
    const float mean = record->sum / static_cast<float>(n);
    float squares = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        data[i] -= mean;
        squares += data[i] * data[i];
    }
    // One value has no spread: treat it as 0 rather than divide by zero.
    const double sd = n > 1 ? std::sqrt(static_cast<double>(squares) / (n - 1)) : 0.0;
    // The added 0.1 keeps the divisor above zero for a flat image, whose values all become 0.
    const float div = static_cast<float>(sd + 0.1);
    for (int32_t i = 0; i < n; ++i) data[i] /= div;
    return 0;
}

// Grows only the side that is too short and keeps the other: a 30 x 50 crop for a 40 x 40 model
// becomes 40 x 50. Null means either that no padding was needed or that the allocation failed, so
// a caller must test the sizes first to tell them apart. The record changes only on success, and
// its sum is left alone.
float* XrPadToSize_32f(const float* crop, ST_CnnCrop* record, int32_t rows, int32_t cols) {
    if (record->height >= rows && record->width >= cols) return nullptr;
    const int32_t h = record->height > rows ? record->height : rows;
    const int32_t w = record->width > cols ? record->width : cols;
    // Cells outside the crop are not written below, so the padding value is whatever XrSafeAlloc
    // leaves in the block; the function depends on that being zero.
    float* padded = AllocFloats(static_cast<int64_t>(h) * w);
    if (padded == nullptr) return nullptr;
    // The whole crop goes into the top-left corner.
    for (int32_t r = 0; r < record->height; ++r) {
        std::memcpy(padded + static_cast<int64_t>(r) * w, crop + static_cast<int64_t>(r) * record->width,
                    static_cast<size_t>(record->width) * sizeof(float));
    }
    record->width = w;
    record->height = h;
    record->count = w * h;
    return padded;
}

int32_t XrPrepDarkBoxInput(const float* image, int32_t rows, int32_t cols, int32_t model_rows,
                           int32_t model_cols, float* out) {
    ST_CnnCrop record{};
    float* crop = XrDarkBoxCrop_32f(image, rows, cols, &record);
    if (crop == nullptr) return -1;
    int32_t ret = 0;
    float* padded = nullptr;
    do {
        // Normalising comes before padding, so the added cells do not enter the mean or the
        // deviation. Zero is then the crop's own mean.
        XrZScore_32f(crop, &record);
        const bool needs_pad = record.height < model_rows || record.width < model_cols;
        if (needs_pad) {
            padded = XrPadToSize_32f(crop, &record, model_rows, model_cols);
            if (padded == nullptr) {
                ret = -1;
                break;
            }
        }
        const float* src = padded != nullptr ? padded : crop;
        // Neither difference can be negative after the padding step, so the centred window stays
        // inside src. A height of 50 for a 40-row model starts at row 5 and ends at row 44.
        const int32_t r0 = (record.height - model_rows) / 2;
        const int32_t c0 = (record.width - model_cols) / 2;
        for (int32_t r = 0; r < model_rows; ++r) {
            std::memcpy(out + static_cast<int64_t>(r) * model_cols,
                        src + static_cast<int64_t>(r0 + r) * record.width + c0,
                        static_cast<size_t>(model_cols) * sizeof(float));
        }
    } while (false);
    XrSafeFree(padded);
    XrSafeFree(crop);
    return ret;
}

int32_t XrNonZeroBox_32f(const float* image, int32_t rows, int32_t cols, int32_t* top, int32_t* bottom,
                         int32_t* left, int32_t* right) {
    *top = *bottom = *left = *right = -1;
    // The sums below accumulate straight into these blocks, so they rely on XrSafeAlloc handing
    // out zeroed memory.
    float* row_sums = AllocFloats(rows);
    float* col_sums = AllocFloats(cols);
    int32_t ret = 0;
    do {
        if (row_sums == nullptr || col_sums == nullptr) {
            ret = -1;
            break;
        }
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t x = 0; x < cols; ++x) {
                const float v = image[static_cast<int64_t>(r) * cols + x];
                row_sums[r] += v;
                col_sums[x] += v;
            }
        }
        for (int32_t r = 0; r < rows; ++r) {
            // The test is on the row's sum, which suits masks without negative values, since
            // values of opposite sign could cancel. An all-zero mask leaves the four outputs at -1
            // and still returns 0, so callers must check them.
            if (row_sums[r] != 0.0f) {  // NaN counts as not 0
                if (*top < 0) *top = r;
                *bottom = r;
            }
        }
        for (int32_t x = 0; x < cols; ++x) {
            if (col_sums[x] != 0.0f) {
                if (*left < 0) *left = x;
                *right = x;
            }
        }
    } while (false);
    XrSafeFree(col_sums);
    XrSafeFree(row_sums);
    return ret;
}

// Both ends of the box are inclusive, and its order is left, right, top, bottom. The caller
// guarantees that the box lies inside the source; destination_row is the destination's stride in
// values.
int32_t XrCropBox_32f(const float* source, int32_t source_cols, float* destination, int32_t destination_row,
                      const int32_t* box) {
    const int32_t left = box[0], right = box[1], top = box[2], bottom = box[3];
    for (int32_t r = top; r <= bottom; ++r) {
        std::memcpy(destination + static_cast<int64_t>(r - top) * destination_row,
                    source + static_cast<int64_t>(r) * source_cols + left,
                    static_cast<size_t>(right - left + 1) * sizeof(float));
    }
    return 0;
}

int32_t XrPrepBoxCropInput(const float* image, const float* mask, int32_t rows, int32_t cols, float* out,
                           int32_t model_rows, int32_t model_cols) {
    int32_t box[4];  // left, right, top, bottom
    // The function reports top, bottom, left, right, while the box stores left and right first,
    // hence the crossed indices. The box comes from the mask but is cut from the image, so both
    // must have the same size.
    if (XrNonZeroBox_32f(mask, rows, cols, &box[2], &box[3], &box[0], &box[1]) != 0) return -1;
    if (box[2] < 0 || box[0] < 0) return -1;  // no non-zero value: nothing to crop
    const int32_t h = box[3] - box[2] + 1;
    const int32_t w = box[1] - box[0] + 1;
    float* crop = AllocFloats(static_cast<int64_t>(h) * w);
    if (crop == nullptr) return -1;
    XrCropBox_32f(image, cols, crop, w, box);
    XrResizeBilinear_32f(crop, h, w, out, model_rows, model_cols);
    const int32_t n = model_rows * model_cols;
    // The statistics are taken after the resize, so the mean and deviation describe the values the
    // model receives, not the crop.
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += out[i];
    const ST_CnnCrop record{model_cols, model_rows, n, sum};
    XrZScore_32f(out, &record);
    XrSafeFree(crop);
    return 0;
}

// The grey-image utility routines (see image_utils.h).
//
// Invariants: the Otsu scan never lets a split with an empty upper class win
// (its quotient is 0/0, which float rounding could turn into a huge value);
// the box filter releases its two buffers on every exit; the quicksort
// recurses only into the smaller side, so its depth stays logarithmic.
#include "testapi/direct/image_utils.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Both public Otsu routines run through this scan; the last three outputs may be null and are then
// skipped. With 3 pixels at level 10 and 1 at level 20, mT is 12.5. The split after bin 10 has w =
// 0.75 and mk = 7.5, giving 1.875 squared / 0.1875 = 18.75. Bins 11 to 19 leave both sums
// unchanged and only tie, so the threshold stays 10; the mean is reported as 13.
int Otsu(const std::uint32_t* hist, std::uint8_t* threshold, std::uint8_t* meanOut, std::uint32_t* totalOut,
         float* bestOut) {
    if (!hist || !threshold) return -1;
    // Summed in 64 bits, so 256 full 32-bit bins cannot wrap round to a false zero.
    std::uint64_t total = 0;
    for (int i = 0; i < 256; ++i) total += hist[i];
    if (total == 0) return -1;  // no first non-empty bin: nothing to split
    const float inv = 1.0f / static_cast<float>(total);
    float p[256], m[256], mT = 0.0f;
    for (int i = 0; i < 256; ++i) {
        p[i] = static_cast<float>(hist[i]) * inv;
        m[i] = static_cast<float>(i) * p[i];
        mT += m[i];
    }
    // Starting at the first filled bin keeps w above zero, since it is a divisor in the variance.
    // The search ends because total is not zero.
    int k0 = 0;
    while (hist[k0] == 0) ++k0;
    // Between-class variance of the split after bin k; not a number (never
    // wins) once the upper class is empty.
    std::uint64_t below = 0;
    auto variance = [&](float mk, float wk) {
        // The test uses the exact integer counts because the float sum w may miss 1 by rounding.
        // The 0 returned here cannot beat a best value of zero or more.
        if (below == total) return 0.0f;
        return (mk - mT * wk) * (mk - mT * wk) / ((1.0f - wk) * wk);
    };
    int best = k0;
    float w = p[k0], mk = m[k0];
    below = hist[k0];
    float bestValue = variance(mk, w);
    for (int k = k0 + 1; k < 256; ++k) {
        mk += m[k];
        w += p[k];
        below += hist[k];
        const float s = variance(mk, w);
        if (s > bestValue) {
            best = k;
            bestValue = s;
        }
    }
    *threshold = static_cast<std::uint8_t>(best);
    if (meanOut) *meanOut = static_cast<std::uint8_t>(static_cast<int>(mT + 0.5f));
    if (totalOut) *totalOut = static_cast<std::uint32_t>(total);
    if (bestOut) *bestOut = bestValue;
    return 0;
}

}  // namespace

int OtsuThreshold(const std::uint32_t* histogram, std::uint8_t* threshold) {
    return Otsu(histogram, threshold, nullptr, nullptr, nullptr);
}

int OtsuThresholdStats(const std::uint32_t* histogram, std::uint8_t* threshold, std::uint8_t* mean,
                       std::uint32_t* total, float* bestVariance) {
    // Otsu would accept these as null, so they are refused here before anything is written.
    if (!mean || !total || !bestVariance) return -1;
    return Otsu(histogram, threshold, mean, total, bestVariance);
}

int CopyImageRegion(const std::uint8_t* source, std::uint16_t sourceHeight, std::uint16_t sourceWidth,
                    std::uint16_t top, std::uint16_t left, std::uint16_t rows, std::uint16_t columns,
                    std::uint8_t* destination) {
    if (!source || !destination) return -1;
    // The region must lie inside the source: reading past it is no copy.
    if (top + rows > sourceHeight || left + columns > sourceWidth) return -1;
    // The sums in the check above are made in int, so two 16-bit values cannot wrap past it. Each
    // row goes through memcpy, so source and destination must not overlap.
    for (int r = 0; r < rows; ++r)
        std::memcpy(destination + static_cast<std::size_t>(r) * columns,
                    source + static_cast<std::size_t>(top + r) * sourceWidth + left, columns);
    return 0;
}

int MirrorPadImage(const std::uint8_t* source, std::uint16_t height, std::uint16_t width, std::uint16_t r,
                   std::uint8_t* destination) {
    // The mirror reads as far as src[r] and src[width - 1 - r], and likewise for rows, so r must
    // be smaller than both sizes. This also refuses an empty image.
    if (!source || !destination || r >= height || r >= width) return -1;
    if (r == 0) {
        if (source != destination) std::memcpy(destination, source, static_cast<std::size_t>(height) * width);
        return 0;
    }
    const std::size_t pw = static_cast<std::size_t>(width) + 2 * r;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = destination + (static_cast<std::size_t>(r) + y) * pw;
        const std::uint8_t* src = source + static_cast<std::size_t>(y) * width;
        std::memcpy(row + r, src, width);
        // For width 5 and r = 2, the row a b c d e becomes c b a b c d e d c.
        for (int k = 0; k < r; ++k) {
            row[r - 1 - k] = src[k + 1];
            row[r + width + k] = src[width - 2 - k];
        }
    }
    // Runs after the side borders are filled, because whole padded rows are copied and the corners
    // get their mirrored values from them.
    for (int k = 0; k < r; ++k) {
        std::memcpy(destination + static_cast<std::size_t>(r - 1 - k) * pw,
                    destination + static_cast<std::size_t>(r + 1 + k) * pw, pw);
        std::memcpy(destination + static_cast<std::size_t>(height + r + k) * pw,
                    destination + static_cast<std::size_t>(height + r - 2 - k) * pw, pw);
    }
    return 0;
}

// Keeps one vertical sum per padded column and slides a horizontal sum over them, so the cost per
// pixel does not grow with r. Pixels are read from the padded copy only, so destination may be the
// source itself.
int BoxMeanFilter(const std::uint8_t* source, std::uint16_t height, std::uint16_t width, std::uint16_t r,
                  std::uint8_t* destination) {
    if (!source || !destination) return -1;
    const std::size_t ph = static_cast<std::size_t>(height) + 2 * r,
                      pw = static_cast<std::size_t>(width) + 2 * r;
    const std::size_t side = 2 * static_cast<std::size_t>(r) + 1;
    const float scale = 1.0f / static_cast<float>(side * side);
    std::vector<std::uint8_t> padded;
    std::vector<std::uint32_t> columns;
    try {
        padded.assign(ph * pw, 0);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    if (MirrorPadImage(source, height, width, r, padded.data()) != 0) return -3;
    try {
        columns.assign(pw, 0);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    // Padded rows 0 to 2r form the window centred on image row 0.
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < pw; ++x) columns[x] += padded[y * pw + x];
    for (int y = 0; y < height; ++y) {
        // Moving down one row adds the entering row and drops the leaving one: with r = 1 and y =
        // 1, padded row 3 comes in and row 0 goes out. A negative difference still gives the right
        // sum through unsigned wraparound.
        if (y > 0)
            for (std::size_t x = 0; x < pw; ++x)
                columns[x] +=
                    padded[(y + 2 * static_cast<std::size_t>(r)) * pw + x] - padded[(y - 1) * pw + x];
        std::uint32_t sum = 0;
        for (std::size_t x = 0; x < side; ++x) sum += columns[x];
        std::uint8_t* out = destination + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (x > 0) sum += columns[x + 2 * r] - columns[x - 1];
            out[x] = static_cast<std::uint8_t>(static_cast<float>(sum) * scale);
        }
    }
    return 0;
}

// A null pointer or an empty or one-byte range is left untouched.
void QuickSortU8(std::uint8_t* bytes, int first, int last) {
    while (bytes && first < last) {
        const std::uint8_t pivot = bytes[first];
        int i = first, j = last;
        // The saved pivot leaves a hole at i, so the scan from the right must go first to fill it;
        // the hole then moves to j and is filled from the left. For 3 1 2 the pivot is 3: 2 moves
        // to the front, i runs up to j, and 3 lands last, giving 2 1 3.
        while (i < j) {
            while (i < j && bytes[j] >= pivot) --j;
            bytes[i] = bytes[j];
            while (i < j && bytes[i] <= pivot) ++i;
            bytes[j] = bytes[i];
        }
        bytes[i] = pivot;
        // The larger side is handled by the next pass of the loop, with the placed pivot left out
        // of both sides.
        if (i - first < last - i) {
            QuickSortU8(bytes, first, i - 1);
            first = i + 1;
        } else {
            QuickSortU8(bytes, i + 1, last);
            last = i - 1;
        }
    }
}

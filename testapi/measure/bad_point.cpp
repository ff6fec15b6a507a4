// Bad-point search: see bad_point.h for the contract.
//
// The largest cluster is the largest number of second-stage bad pixels that lie
// with a given bad pixel in the box of rows closer than BadLocalRow and columns
// closer than BadLocalCol (the pixel itself included). Counting every pair is
// quadratic in the number of bad pixels; here a mask of the bad pixels and its
// two-dimensional prefix sums give each box count in constant time, which is
// the same count for every pixel and so the same largest cluster.
#include "testapi/measure/bad_point.h"
#include "testapi/measure/report_text.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Tallies that CountWindow and LargestCluster hand back: CountWindow fills the two bad-pixel
// counts and leaves cluster at 0, which only FindBadPixelsInWindow sets afterwards.
struct Counts {
    uint32_t first = 0, second = 0, cluster = 0;
};

// Counts the bad pixels of the window; with a mask, marks the second-stage ones.
Counts CountWindow(const uint16_t* first, const uint16_t* second, const uint16_t firstLimits[3],
                   const uint16_t secondLimits[6], int width, const ImageWindow& win,
                   std::vector<uint8_t>* mask) {
    // Only the first two entries of each limit array are read here; the allowed counts are
    // compared by the callers. The mask, when given, must cover the whole image and start zeroed,
    // because good pixels are never written.
    Counts counts;
    const uint16_t firstMax = firstLimits[0], firstMin = firstLimits[1];
    const int secondMax = secondLimits[0], secondMin = secondLimits[1];
    for (int r = win.top; r < win.rowEnd; ++r) {
        const size_t row = static_cast<size_t>(r) * static_cast<size_t>(width);
        for (int c = win.left; c < win.colEnd; ++c) {
            const size_t i = row + static_cast<size_t>(c);
            const uint16_t a = first[i];
            // Both limits are themselves good values: with limits 100 to 200, the values 100 and
            // 200 pass while 99 and 201 are counted.
            counts.first += (a > firstMax || a < firstMin) ? 1u : 0u;
            const int diff = std::abs(static_cast<int>(a) - static_cast<int>(second[i]));
            // A difference below the minimum is as bad as one above the maximum, so a pixel that
            // barely changes between the frames is counted too. This stage ignores whether the
            // pixel already failed the first one.
            if (diff > secondMax || diff < secondMin) {
                ++counts.second;
                if (mask) (*mask)[i] = 1;
            }
        }
    }
    return counts;
}

// Largest box count of marked pixels around a marked pixel (itself included).
uint32_t LargestCluster(const std::vector<uint8_t>& mask, int width, int height, uint32_t marked,
                        int localRow, int localCol) {
    // No marks give 0 and a lone mark is its own cluster of 1, so neither case needs the sums.
    if (marked <= 1) return marked;
    if (localRow <= 0 || localCol <= 0) return 1;  // no other pixel is strictly closer than 0
    // sums[(r + 1) * (width + 1) + (c + 1)] = marked pixels in rows < r + 1, columns < c + 1.
    const size_t stride = static_cast<size_t>(width) + 1;
    // The extra leading row and column stay zero, so a box touching the top or left edge needs no
    // special case below.
    std::vector<uint32_t> sums(stride * (static_cast<size_t>(height) + 1), 0u);
    for (int r = 0; r < height; ++r) {
        uint32_t rowSum = 0;
        const uint8_t* src = mask.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
        const uint32_t* above = sums.data() + static_cast<size_t>(r) * stride;
        uint32_t* dst = sums.data() + static_cast<size_t>(r + 1) * stride;
        for (int c = 0; c < width; ++c) {
            rowSum += src[c];
            // Marks to the left in this row plus all rows above: with 2 marks so far in this row
            // and 3 above up to this column, the entry is 5.
            dst[c + 1] = above[c + 1] + rowSum;
        }
    }
    // Strictly closer than localRow means at most localRow - 1 away: a limit of 3 reaches 2 rows
    // each way, a box of 5 rows.
    const int reachRow = localRow - 1, reachCol = localCol - 1;
    uint32_t largest = 0;
    for (int r = 0; r < height; ++r) {
        // r0 is inclusive and r1 exclusive, both clipped to the image. For r = 1, reach 2 and
        // height 10 they are 0 and 4, so rows 0 to 3 are counted.
        const int r0 = std::max(r - reachRow, 0), r1 = std::min(r + reachRow, height - 1) + 1;
        for (int c = 0; c < width; ++c) {
            // Only marked pixels may be centres. With reach 1 and marks in columns 0 and 2 of a
            // row, a box on column 1 would hold both, yet neither mark lies in the other's box, so
            // the answer is 1.
            if (!mask[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)]) continue;
            const int c0 = std::max(c - reachCol, 0), c1 = std::min(c + reachCol, width - 1) + 1;
            // Whole corner minus the part above and the part to the left, plus the corner removed
            // twice. An intermediate result may drop below zero, but unsigned arithmetic wraps and
            // the final addition restores the exact count.
            const uint32_t n = sums[static_cast<size_t>(r1) * stride + static_cast<size_t>(c1)] -
                               sums[static_cast<size_t>(r0) * stride + static_cast<size_t>(c1)] -
                               sums[static_cast<size_t>(r1) * stride + static_cast<size_t>(c0)] +
                               sums[static_cast<size_t>(r0) * stride + static_cast<size_t>(c0)];
            largest = std::max(largest, n);
        }
    }
    return largest;
}

// Reorders the arguments: both arrays hold size, leading margin, trailing margin, while
// ImageWindowOf takes width, height, top, bottom, left, right.
ImageWindow WindowOf(const uint16_t columns[3], const uint16_t rows[3]) {
    return ImageWindowOf(columns[0], rows[0], rows[1], rows[2], columns[1], columns[2]);
}

}  // namespace

bool FindBadPixelsInWindow(const uint16_t* first, const uint16_t* second, const uint16_t firstLimits[3],
                           const uint16_t secondLimits[6], const uint16_t columns[3], const uint16_t rows[3],
                           uint32_t output[3]) {
    output[0] = output[1] = output[2] = 0;
    const ImageWindow win = WindowOf(columns, rows);
    if (win.Empty()) return false;
    const int width = columns[0], height = rows[0];
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    Counts counts = CountWindow(first, second, firstLimits, secondLimits, width, win, &mask);
    // The row limit sits at index 4 and the column limit at index 3, so they are passed in reverse
    // of their array order. Margin pixels are unmarked and add nothing when a box reaches into
    // them.
    counts.cluster = LargestCluster(mask, width, height, counts.second, secondLimits[4], secondLimits[3]);
    output[0] = counts.first;
    output[1] = counts.second;
    output[2] = counts.cluster;
    // A count equal to its limit still passes. The outputs are already stored, so a failing caller
    // can report them too.
    return counts.first <= firstLimits[2] && counts.second <= secondLimits[2] &&
           counts.cluster <= secondLimits[5];
}

bool CountBadPixelsInWindow(const uint16_t* first, const uint16_t* second, const uint16_t firstLimits[3],
                            const uint16_t secondLimits[6], const uint16_t columns[3], const uint16_t rows[3],
                            uint32_t output[2]) {
    output[0] = output[1] = 0;
    const ImageWindow win = WindowOf(columns, rows);
    if (win.Empty()) return false;
    // Without a mask no image-sized buffer is allocated, and secondLimits[3] to [5] are not used.
    Counts counts = CountWindow(first, second, firstLimits, secondLimits, columns[0], win, nullptr);
    output[0] = counts.first;
    output[1] = counts.second;
    return counts.first <= firstLimits[2] && counts.second <= secondLimits[2];
}

// raw must hold two bytes per pixel; the bytes 0x12 0x34 become 0x1234, which is 4660.
void BadPointDecodeFrame(const uint8_t* raw, uint32_t pixels, uint16_t* image) {
    for (uint32_t k = 0; k < pixels; ++k)
        image[k] = static_cast<uint16_t>((raw[2 * k] << 8) | raw[2 * k + 1]);
}

namespace {

void AppendHeader(std::string& table, const ImageWindow& win, const BadPointTableStyle& style) {
    if (!style.headerPrefix) return;
    table += style.headerPrefix;
    // Columns are numbered from 1 in the whole image, so a window with left = 2 starts its header
    // at 0003.
    for (int c = win.left; c < win.colEnd; ++c) ReportAppendf(table, "%04d, ", c + 1);
}

// Appends the window's rows: each cell shows the value `cell` gives for the
// pixel index, in brackets when it is not good.
template <class Cell>
std::string WindowTable(const ImageWindow& win, int width, const BadPointTableStyle& style, Cell cell) {
    std::string table;
    AppendHeader(table, win, style);
    for (int r = win.top; r < win.rowEnd; ++r) {
        // rowFormat is used as the format string itself, so it must consume exactly one int.
        ReportAppendf(table, style.rowFormat, r + 1);
        for (int c = win.left; c < win.colEnd; ++c) {
            bool good = true;
            // The call must finish before the format is chosen, since the cell sets good through
            // the reference.
            const int shown =
                cell(static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c), good);
            ReportAppendf(table, good ? "%d, " : "[%d], ", shown);
        }
    }
    return table;
}

// The 64-bit sum matters: 65538 pixels of 65535 would already overflow 32 bits. An empty window
// averages to 0 instead of dividing by zero.
float Average(uint64_t sum, const ImageWindow& win) {
    const uint32_t n = win.Count();
    return n ? static_cast<float>(sum) / static_cast<float>(n) : 0.0f;
}

}  // namespace

std::string BadPointFirstTable(const uint16_t* first, int width, const ImageWindow& win, uint16_t firstbadmax,
                               uint16_t firstbadmin, const BadPointTableStyle& style, BadPointStats& stats) {
    uint64_t sum = 0;
    std::string table = WindowTable(win, width, style, [&](size_t i, bool& good) {
        const uint16_t v = first[i];
        good = v >= firstbadmin && v <= firstbadmax;
        // The extremes build on what stats already holds, whereas the average is replaced after
        // the table is done.
        stats.firstMax = std::max(stats.firstMax, v);
        stats.firstMin = std::min(stats.firstMin, v);
        sum += v;
        return static_cast<int>(v);
    });
    stats.firstAvg = Average(sum, win);
    return table;
}

std::string BadPointSecondTable(const uint16_t* first, const uint16_t* second, int width,
                                const ImageWindow& win, uint16_t secondbadmax, uint16_t secondbadmin,
                                const BadPointTableStyle& style, BadPointStats& stats) {
    uint64_t sum = 0;
    std::string table = WindowTable(win, width, style, [&](size_t i, bool& good) {
        const int diff = std::abs(static_cast<int>(first[i]) - static_cast<int>(second[i]));
        // This is the exact opposite of the test in CountWindow; change both together, or the
        // brackets will disagree with the reported count.
        good = diff >= secondbadmin && diff <= secondbadmax;
        const int16_t d16 = static_cast<int16_t>(diff);
        stats.diffMax = std::max(stats.diffMax, d16);
        stats.diffMin = std::min(stats.diffMin, d16);
        sum += static_cast<uint64_t>(diff);
        // The cell shows the second value although the difference decides the brackets: 3000 then
        // 2500 with limits 600 to 1000 differs by 500 and prints [2500].
        return static_cast<int>(second[i]);
    });
    stats.diffAvg = Average(sum, win);
    return table;
}

std::string BadPointImageRows(const uint16_t* image, int width, int height) {
    std::string text;
    // Six characters fit the longest cell, "65535,". Line ends are not included, so the string may
    // still grow.
    text.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 6);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c)
            ReportAppendf(
                text, "%d,",
                image[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)]);
        text += "\n";
    }
    return text;
}

std::string BadPointFirstSummary(const BadPointStats& s) {
    return ReportFormat("firstmax: %d, firstmin: %d, firstavg: %0.2f", s.firstMax, s.firstMin,
                        static_cast<double>(s.firstAvg));
}

std::string BadPointSecondSummary(const BadPointStats& s) {
    return ReportFormat("offmax: %d, offmin: %d, offavg: %0.2f", s.diffMax, s.diffMin,
                        static_cast<double>(s.diffAvg));
}

std::string BadPointResultValues(const BadPointStats& s, const uint32_t counts[3], uint16_t dac,
                                 uint16_t step) {
    // The fourth field is a fixed 0, matching firstavgbad_count in BadPointVerdictText; readers
    // that go by position depend on it.
    return ReportFormat("%d,%d,%0.2f,%d,%d,%d,%d,%0.2f,%d,%d,%d,%d", s.firstMax, s.firstMin,
                        static_cast<double>(s.firstAvg), 0, static_cast<int>(counts[0]), s.diffMax, s.diffMin,
                        static_cast<double>(s.diffAvg), static_cast<int>(counts[1]),
                        static_cast<int>(counts[2]), dac, step);
}

// The cluster count is not printed, so NG can appear with both shown counts within their limits.
std::string BadPointVerdictText(const uint32_t counts[3], bool pass) {
    return ReportFormat(
        "SensorBad(firsttestbad_count: %d,firstavgbad_count: %d,secondtest_count: %d) test: %s",
        static_cast<int>(counts[0]), 0, static_cast<int>(counts[1]), pass ? "OK" : "NG");
}

std::string BadPointDataBlock(const std::string& chipUid, const uint16_t* first, const uint16_t* second,
                              int width, int height, const BadPointStats& s, uint16_t dac, uint16_t step,
                              bool pass) {
    std::string block = "SensorSN:" + chipUid + "\nFirst image data\n";
    block += BadPointImageRows(first, width, height);
    ReportAppendf(block, "firstmax: %d,firstmin: %d,firstavg: %0.2f,firstdac: %d\n", s.firstMax, s.firstMin,
                  static_cast<double>(s.firstAvg), dac);
    block += "Second image data\n";
    block += BadPointImageRows(second, width, height);
    // These figures describe the differences between the frames, not the second image's values
    // printed above them.
    ReportAppendf(block, "offmax: %d,offmin: %d,offavg: %0.2f,dac step: %d\n", s.diffMax, s.diffMin,
                  static_cast<double>(s.diffAvg), step);
    block += pass ? "Test Result OK\n\n" : "Test Result NG\n\n";
    return block;
}

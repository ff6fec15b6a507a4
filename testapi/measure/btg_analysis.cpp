// Bubble, gradient and thickness analysis: see btg_analysis.h for the contract.
//
// Distances are compared as squared integers (d <= r exactly when
// dr^2 + dc^2 <= r^2, since the square root is correctly rounded), so the region
// a pixel falls into never depends on rounding; the real distance is taken only
// where the expected ring level needs it. The centre search sums each candidate
// disc from row prefix sums, one row segment per disc row, which gives the same
// integer sums as visiting every pixel of the disc.
#include "testapi/measure/btg_analysis.h"
#include "testapi/measure/image_window.h"
#include "testapi/measure/report_text.h"

#include <algorithm>
#include <cmath>

namespace {

// Appends "%03d, " for a pixel value without a formatter call per pixel.
void AppendCell(std::string& out, uint8_t v) {
    const char cell[5] = {static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
                          static_cast<char>('0' + v % 10), ',', ' '};
    out.append(cell, sizeof cell);
}

// A band of accepted values [low, high]; values outside it count.
struct Band {
    int low = 0, high = 255;
    bool Outside(int v) const { return v < low || v > high; }
};

// Bands of a region with the integer average a (white or black region).
void RegionBands(int a, const BtgLimits& l, Band& narrow, Band& wide) {
    narrow.low = a > l.deviationScale1 ? a - l.deviationScale1 : 0;
    narrow.high = std::min(a + l.deviationScale1, 255);
    wide.low = a > l.deviationScale2L ? a - l.deviationScale2L : 0;
    wide.high = std::min(a + l.deviationScale2R, 255);
}

// Bands inside the ring around the expected level [lower, upper].
void RingBands(float lower, float upper, const BtgLimits& l, Band& narrow, Band& wide) {
    narrow.low = lower > l.deviationScale1 ? static_cast<int>(lower - l.deviationScale1) : 0;
    narrow.high = upper + l.deviationScale1 > 255.0f ? 255 : static_cast<int>(upper + l.deviationScale1);
    wide.low = lower > l.deviationScale2L ? static_cast<int>(lower - l.deviationScale2L) : 0;
    wide.high = upper + l.deviationScale2R > 255.0f ? 255 : static_cast<int>(upper + l.deviationScale2R);
}

// Keeps the first position of a strictly smaller minimum or larger maximum.
void Track(BtgExtremes& e, uint8_t v, int row, int col) {
    if (v > e.max) {
        e.max = v;
        e.maxX = static_cast<uint8_t>(col);
        e.maxY = static_cast<uint8_t>(row);
    }
    if (v < e.min) {
        e.min = v;
        e.minX = static_cast<uint8_t>(col);
        e.minY = static_cast<uint8_t>(row);
    }
}

void AppendExtremes(std::string& report, const char* name, const BtgExtremes& e) {
    ReportAppendf(report,
                  "BubbleAndImpurityDetect : %s, max:%d, max_x:%d, max_y:%d, min:%d, min_x:%d, min_y:%d\n",
                  name, e.max, e.maxX, e.maxY, e.min, e.minX, e.minY);
}

// The centre of the brightest disc of the given radius whose square lies in
// the window; (0, 0) when no disc sum exceeds 0. Row-major order, first wins.
void FindCentre(const BtgInput& in, int radius, int rowBegin, int rowEnd, int colBegin, int colEnd,
                uint8_t& centreRow, uint8_t& centreCol) {
    centreRow = 0;
    centreCol = 0;
    const int w = in.width;
    const int firstRow = rowBegin + radius, lastRow = rowEnd - radius;  // [firstRow, lastRow)
    const int firstCol = colBegin + radius, lastCol = colEnd - radius;
    if (firstRow >= lastRow || firstCol >= lastCol) return;

    // Half-width of the disc on each row offset dr: dc^2 <= r^2 - dr^2.
    std::vector<int> halfWidth(static_cast<size_t>(2 * radius + 1));
    for (int dr = -radius; dr <= radius; ++dr) {
        int rest = radius * radius - dr * dr, hw = 0;
        while ((hw + 1) * (hw + 1) <= rest) ++hw;
        halfWidth[static_cast<size_t>(dr + radius)] = hw;
    }
    // prefix[row][c] = sum of the row's pixels before column c.
    const size_t stride = static_cast<size_t>(w) + 1;
    std::vector<uint32_t> prefix(static_cast<size_t>(in.height) * stride, 0u);
    for (int r = 0; r < in.height; ++r) {
        const uint8_t* src = in.image + static_cast<size_t>(r) * static_cast<size_t>(w);
        uint32_t* dst = prefix.data() + static_cast<size_t>(r) * stride;
        for (int c = 0; c < w; ++c) dst[c + 1] = dst[c] + src[c];
    }
    uint32_t best = 0;
    for (int r = firstRow; r < lastRow; ++r) {
        for (int c = firstCol; c < lastCol; ++c) {
            uint32_t sum = 0;
            for (int dr = -radius; dr <= radius; ++dr) {
                const uint32_t* row = prefix.data() + static_cast<size_t>(r + dr) * stride;
                const int hw = halfWidth[static_cast<size_t>(dr + radius)];
                sum += row[c + hw + 1] - row[c - hw];
            }
            if (sum > best) {
                best = sum;
                centreRow = static_cast<uint8_t>(r);
                centreCol = static_cast<uint8_t>(c);
            }
        }
    }
}

BtgResult Refuse(const std::string& why) {
    BtgResult result;
    result.report = why + "\n";
    result.posts.push_back({why, false});
    return result;
}

}  // namespace

BtgResult BtgAnalyseImage(const BtgInput& in, const BtgLimits& l) {
    if (in.image == nullptr || in.width <= 0 || in.height <= 0 || in.width > kSensorMaxSide ||
        in.height > kSensorMaxSide)
        return Refuse(
            ReportFormat("BubbleAndImpurityDetect : image size %d x %d is not usable", in.width, in.height));
    const int w = in.width, h = in.height;
    const ImageWindow win = ImageWindowOf(w, h, in.marginTop, in.marginBottom, in.marginLeft, in.marginRight);
    if (win.Empty())
        return Refuse(
            ImageWindowEmptyText(w, h, in.marginTop, in.marginBottom, in.marginLeft, in.marginRight));
    const int rowBegin = win.top, rowEnd = win.rowEnd, colBegin = win.left, colEnd = win.colEnd;

    BtgResult res;
    std::string& report = res.report;
    auto px = [&](int r, int c) {
        return in.image[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)];
    };

    // 1. Screen statistics over the window.
    uint32_t screenSum = 0;
    uint8_t screenMin = 255, screenMax = 0;
    for (int r = rowBegin; r < rowEnd; ++r)
        for (int c = colBegin; c < colEnd; ++c) {
            uint8_t v = px(r, c);
            screenSum += v;
            screenMin = std::min(screenMin, v);
            screenMax = std::max(screenMax, v);
        }
    const uint32_t windowCount = win.Count();
    res.screenAverage = static_cast<float>(screenSum) / static_cast<float>(windowCount);
    res.screenMin = screenMin;
    res.screenMax = screenMax;
    ReportAppendf(report, "Ave Value of Screen is  %.2f\n", static_cast<double>(res.screenAverage));
    ReportAppendf(report, "Min Value of Screen is %d\n", screenMin);
    ReportAppendf(report, "Max Value of Screen is %d\n", screenMax);
    report += "Caculate Whole Screen";

    // 2. Pixel table of the window.
    ReportAppendf(report, "\nR-C%s, ", "");
    for (int c = colBegin; c < colEnd; ++c) ReportAppendf(report, "%03d, ", c + 1);
    for (int r = rowBegin; r < rowEnd; ++r) {
        ReportAppendf(report, "\nR%02d, ", r + 1);
        for (int c = colBegin; c < colEnd; ++c) AppendCell(report, px(r, c));
    }
    report += "\n";
    ReportAppendf(report, "\nBubbleAndImpurityDetect Agc1:%d, Agc2:%d, Agc3:%d, Agc4:%d, DAC1:%x, DAC1:%x\n",
                  in.agc[0], in.agc[1], in.agc[2], in.agc[3], static_cast<unsigned>(in.dac[0]),
                  static_cast<unsigned>(in.dac[1]));

    // 3. Centre of the brightest disc.
    FindCentre(in, l.circleRadius, rowBegin, rowEnd, colBegin, colEnd, res.centreRow, res.centreCol);
    ReportAppendf(report, "BubbleAndImpurityDetect circle_center_x:%d, circle_center_y:%d\n", res.centreCol,
                  res.centreRow);
    const int cr = res.centreRow, cc = res.centreCol;
    const int big = l.bigCircleRadius, small = l.smallCircleRadius;
    const int64_t big2 = int64_t{big} * big, small2 = int64_t{small} * small;
    auto outsideSquare = [&](int r, int c) { return std::abs(r - cr) > big || std::abs(c - cc) > big; };

    // 4. Region sums over the window; the ring adds nothing here.
    uint32_t blackCount = 0, whiteCount = 0;
    float backgroundCount = 0.0f, backgroundSum = 0.0f;
    for (int r = rowBegin; r < rowEnd; ++r)
        for (int c = colBegin; c < colEnd; ++c) {
            uint8_t v = px(r, c);
            if (outsideSquare(r, c)) {
                ++blackCount;
                res.blackSum += v;
                backgroundCount += 1.0f;
                backgroundSum += static_cast<float>(v);
                continue;
            }
            int n = (r - cr) * (r - cr) + (c - cc) * (c - cc);
            if (n > big2) {
                ++blackCount;
                res.blackSum += v;
            } else if (n < small2) {
                ++whiteCount;
                res.whiteSum += v;
            }
        }
    res.blackCount = static_cast<uint16_t>(blackCount);
    res.whiteCount = static_cast<uint16_t>(whiteCount);

    // 5. Averages; an empty region has no average and fails the thickness below.
    res.blackAverage = blackCount ? static_cast<uint16_t>(res.blackSum / blackCount) : 0;
    res.whiteAverage = whiteCount ? static_cast<uint16_t>(res.whiteSum / whiteCount) : 0;
    const bool hasBackground = backgroundCount > 0.0f;
    res.blackMean = hasBackground ? backgroundSum / backgroundCount : 0.0f;
    backgroundCount += 1.0f;  // the variance divides by the count plus one
    backgroundSum = 0.0f;
    ReportAppendf(report, "BubbleAndImpurityDetect : number of black pixel:%d, black average intensity:%d\n",
                  res.blackCount, res.blackAverage);
    ReportAppendf(report, "BubbleAndImpurityDetect : number of white pixel:%d, white average intensity:%d\n",
                  res.whiteCount, res.whiteAverage);

    // 6. Slope of the ring (truncating signed division); no ring when big < small.
    const int slopeDivisor = big - small + 1;
    const float slope =
        slopeDivisor != 0
            ? static_cast<float>((static_cast<int>(res.whiteAverage) - static_cast<int>(res.blackAverage)) /
                                 slopeDivisor)
            : 0.0f;

    // 7. Bands of the white and black regions.
    Band whiteNarrow, whiteWide, blackNarrow, blackWide;
    RegionBands(res.whiteAverage, l, whiteNarrow, whiteWide);
    RegionBands(res.blackAverage, l, blackNarrow, blackWide);

    // 8. Disc scan over the ring's square, clipped to the image (margins do not apply).
    uint32_t ringCount = 0, deviationCount = 0;
    const int scanRowBegin = std::max(cr - big, 0), scanRowEnd = std::min(cr + big, h - 1);
    const int scanColBegin = std::max(cc - big, 0), scanColEnd = std::min(cc + big, w - 1);
    for (int r = scanRowBegin; r <= scanRowEnd; ++r)
        for (int c = scanColBegin; c <= scanColEnd; ++c) {
            uint8_t v = px(r, c);
            int n = (r - cr) * (r - cr) + (c - cc) * (c - cc);
            Band narrow, wide;
            if (n >= small2 && n <= big2) {
                ++ringCount;
                double d = std::sqrt(static_cast<double>(n));
                float expected = static_cast<float>(res.whiteAverage - ((d - small) + 1) * slope);
                float upper = expected + l.sanSheOffset, lower = expected - l.sanSheOffset;
                RingBands(lower, upper, l, narrow, wide);
                Track(res.ring, v, r, c);
            } else if (n < small2) {
                Track(res.white, v, r, c);
                narrow = whiteNarrow;
                wide = whiteWide;
            } else {
                Track(res.black, v, r, c);
                narrow = blackNarrow;
                wide = blackWide;
            }
            if (wide.Outside(v)) ++res.badCount;
            if (narrow.Outside(v)) ++deviationCount;
        }

    // 9. Background pass over the window outside the ring's square.
    for (int r = rowBegin; r < rowEnd; ++r)
        for (int c = colBegin; c < colEnd; ++c) {
            if (!outsideSquare(r, c)) continue;
            uint8_t v = px(r, c);
            Track(res.black, v, r, c);
            if (blackWide.Outside(v)) ++res.badCount;
            if (blackNarrow.Outside(v)) ++deviationCount;
            float diff = static_cast<float>(v) - res.blackMean;
            backgroundSum += diff * diff;
        }
    res.ringCount = static_cast<uint16_t>(ringCount);
    res.deviationCount = static_cast<uint16_t>(deviationCount);

    // 10. Extremes; the ring's minimum starts at position (0, 0).
    AppendExtremes(report, "Black ", res.black);
    AppendExtremes(report, "White ", res.white);
    AppendExtremes(report, "San she", res.ring);
    ReportAppendf(report, "Bad pixel count : %d", static_cast<int>(res.badCount));

    // 11. Bubble, part 1: the bad-pixel count; the report so far is one post.
    res.bubbleOk = res.badCount <= l.whiteBadCount;
    res.posts.push_back({report, res.bubbleOk});

    // 12. Bubble, part 2: deviation percentage of the whole image.
    res.percentage = static_cast<float>(deviationCount * 100u) / static_cast<float>(w * h);
    std::string line = ReportFormat("BubbleAndImpurityDetect max_min percentage: %.2f%%",
                                    static_cast<double>(res.percentage));
    report += line;
    bool ok = !(res.percentage > l.bubbleNumRatio);
    res.posts.push_back({line, ok});
    res.bubbleOk = res.bubbleOk && ok;

    // 13. Thickness from the step between the region averages (16-bit, wraps).
    res.thickness =
        static_cast<uint16_t>((static_cast<int>(res.whiteAverage) - static_cast<int>(res.blackAverage)) * 4);
    if (whiteCount == 0 || blackCount == 0 || slopeDivisor == 0) {
        line = ReportFormat(
            "Thickness Detect : thickness cannot be calculated (white pixels %u, black pixels %u, "
            "ring width %d)",
            static_cast<unsigned>(whiteCount), static_cast<unsigned>(blackCount), slopeDivisor);
        res.thicknessOk = false;
    } else {
        line = ReportFormat("Thickness Detect : calculated thickness is %d", res.thickness);
        res.thicknessOk = res.thickness >= l.thicknessLow && res.thickness <= l.thicknessHigh;
    }
    report += line;
    res.posts.push_back({line, res.thicknessOk});

    // 14. Gradient: standard deviation of the background.
    res.gradient = std::sqrt(backgroundSum / backgroundCount);
    if (!hasBackground) {
        line = "Gradient Detect : no background pixel, gradient cannot be calculated\n";
        res.gradientOk = false;
    } else {
        line = ReportFormat("Gradient Detect : calculated gradient is %.2f\n",
                            static_cast<double>(res.gradient));
        res.gradientOk = res.gradient >= l.gradientLow && res.gradient <= l.gradientHigh;
    }
    report += line;
    res.posts.push_back({line, res.gradientOk});

    res.pass = res.bubbleOk && res.gradientOk && res.thicknessOk;
    return res;
}

std::string BtgResultValues(const BtgResult& r) {
    return ReportFormat("%d,%d,%d,%.2f,%.2f,%d,%d", r.blackAverage, r.black.min, r.black.max,
                        static_cast<double>(r.percentage), static_cast<double>(r.gradient), r.thickness,
                        static_cast<int>(r.badCount));
}

// Bad-point search over two 16-bit raw frames of the sensor.
//
// A pixel is bad in the first frame when its value lies outside the window of
// good values, and bad in the comparison when the absolute difference between
// its two values lies outside a second window; the test also fails when too
// many second-stage bad pixels crowd into a small neighbourhood. Both bad-point
// tests (`CFpSensorTest::SensorBadTest` and `CModuleComm::SensorBadPointTest`)
// build on these pure functions: the window search, the frame decoding, the
// statistics with their log tables, and the rows of the data file.
//
// Invariants: an empty analysis window (image_window.h) is refused; every
// image is width x height values, row-major.
#pragma once

#include <cstdint>
#include <string>

#include "testapi/measure/image_window.h"

// Limits and geometry, as the two tests hand them over:
//   firstLimits  = firstbadmax, firstbadmin, firstbadcnt
//   secondLimits = secondbadmax, secondbadmin, secondbadcnt, BadLocalCol, BadLocalRow, SmallBadMaxcount
//   columns      = image width, left margin, right margin
//   rows         = image height, top margin, bottom margin
// output receives first bad count, second bad count and largest cluster (all 0
// for an empty window). Returns true for pass; an empty window fails.
bool FindBadPixelsInWindow(const uint16_t* first, const uint16_t* second, const uint16_t firstLimits[3],
                           const uint16_t secondLimits[6], const uint16_t columns[3], const uint16_t rows[3],
                           uint32_t output[3]);

// The same two counts without the cluster search.
bool CountBadPixelsInWindow(const uint16_t* first, const uint16_t* second, const uint16_t firstLimits[3],
                            const uint16_t secondLimits[6], const uint16_t columns[3], const uint16_t rows[3],
                            uint32_t output[2]);

// Decodes a raw frame: pixel k is (raw[2k] << 8) | raw[2k + 1], high byte first.
void BadPointDecodeFrame(const uint8_t* raw, uint32_t pixels, uint16_t* image);

// Statistics of one run over the window.
struct BadPointStats {
    uint16_t firstMax = 0, firstMin = 10240;
    float firstAvg = 0.0f;
    int16_t diffMax = 0, diffMin = 10240;
    float diffAvg = 0.0f;
};

// Layout of a log table: the text before the column header (nullptr: no
// header) and the format that opens each row ("\nR%02d, " or "\nR%02d,\t").
struct BadPointTableStyle {
    const char* headerPrefix = "R-C, ";
    const char* rowFormat = "\nR%02d, ";
};

// The first table: each window pixel as "%d, ", or "[%d], " when it lies outside
// [firstbadmin, firstbadmax]; fills firstMax, firstMin and firstAvg.
std::string BadPointFirstTable(const uint16_t* first, int width, const ImageWindow& window,
                               uint16_t firstbadmax, uint16_t firstbadmin, const BadPointTableStyle& style,
                               BadPointStats& stats);

// The second table: each window pixel's second value, bracketed when the
// absolute difference lies outside [secondbadmin, secondbadmax]; fills
// diffMax, diffMin and diffAvg (the caller resets them before a retry).
std::string BadPointSecondTable(const uint16_t* first, const uint16_t* second, int width,
                                const ImageWindow& window, uint16_t secondbadmax, uint16_t secondbadmin,
                                const BadPointTableStyle& style, BadPointStats& stats);

// Every row of a whole image as "%d," per pixel followed by "\n" (data file).
std::string BadPointImageRows(const uint16_t* image, int width, int height);

// "firstmax: %d, firstmin: %d, firstavg: %0.2f" and its "offmax" twin.
std::string BadPointFirstSummary(const BadPointStats& stats);
std::string BadPointSecondSummary(const BadPointStats& stats);

// The result-value text "%d,%d,%0.2f,%d,%d,%d,%d,%0.2f,%d,%d,%d,%d"; counts as
// FindBadPixelsInWindow gives them.
std::string BadPointResultValues(const BadPointStats& stats, const uint32_t counts[3], uint16_t dac,
                                 uint16_t step);

// The closing message "SensorBad(firsttestbad_count: ...) test: OK|NG".
std::string BadPointVerdictText(const uint32_t counts[3], bool pass);

// The data-file block of the newer test: both whole images, "\n" line ends,
// from "SensorSN:" to the empty line.
std::string BadPointDataBlock(const std::string& chipUid, const uint16_t* first, const uint16_t* second,
                              int width, int height, const BadPointStats& stats, uint16_t dac, uint16_t step,
                              bool pass);

// Bubble, gradient and thickness analysis of one 8-bit rubber-head image.
//
// The pressed rubber head shows as a bright disc on a darker background. The
// analysis finds the centre of the brightest disc, splits the image into the
// white disc, the ring around it (where brightness falls to the background) and
// the black background, and judges three things: too many pixels outside their
// region's expected band (bubble), the brightness step between disc and
// background (thickness) and the spread of the background (gradient).
//
// This unit is pure: it reads the image and the limits and returns the figures,
// the verdicts, the report text and the lines to post, and touches no file, no
// window and no global. `CFpSensorTest::BubbleImpurityDetect` posts the lines,
// stores the result values and writes the image and the data file.
//
// Invariants: every loop bound is computed in signed arithmetic and clipped to
// the image, so margins or radii larger than the image never wrap; an empty
// analysis window fails every verdict with a message before anything divides by
// its size; a figure whose denominator is zero fails its verdict instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Limits of the section ComBTGTest, as `TestSettings` holds them.
struct BtgLimits {
    uint16_t circleRadius = 8;       // Circle_Radius: disc that finds the centre
    uint16_t bigCircleRadius = 13;   // BigCircle_Radius: outer radius of the ring
    uint16_t smallCircleRadius = 6;  // SmallCircle_Radius: white disc, ring inside
    uint16_t deviationScale1 = 45;   // MaxMinDeviationScale1: narrow band half-width
    uint16_t deviationScale2L = 55;  // MaxMinDeviationScale2_L: wide band, below
    uint16_t deviationScale2R = 55;  // MaxMinDeviationScale2_R: wide band, above
    uint8_t sanSheOffset = 50;       // SanShe_Offset: expected band inside the ring
    uint8_t whiteBadCount = 30;      // WhiteBadCount: largest bad count that passes
    float bubbleNumRatio = 0.9f;     // BubbleNumRatio: largest deviation percentage
    uint16_t thicknessLow = 200;     // T_Value_Low
    uint16_t thicknessHigh = 850;    // T_Value_High
    float gradientLow = 0.0f;        // SquareValue_Low
    float gradientHigh = 20.0f;      // SquareValue_High
};

// The image and the options of `TestOptions` that the analysis reads.
struct BtgInput {
    const uint8_t* image = nullptr;                                        // width x height bytes, row-major
    int width = 0;                                                         // SensorW
    int height = 0;                                                        // Sensorh
    int marginTop = 0, marginBottom = 0, marginLeft = 0, marginRight = 0;  // SCREENT/B/L/R
    int agc[4] = {0, 0, 0, 0};                                             // AGC1..AGC4, report only
    int dac[2] = {0, 0};                                                   // DAC1, DAC2, report only
};

// Extremes of one region: value and first position found (x = column, y = row).
struct BtgExtremes {
    uint8_t max = 0, maxX = 0, maxY = 0;
    uint8_t min = 255, minX = 255, minY = 255;
};

// One line to post to the log window, green when ok, red otherwise.
struct BtgPost {
    std::string text;
    bool ok = true;
};

struct BtgResult {
    bool bubbleOk = false, gradientOk = false, thicknessOk = false;
    bool pass = false;  // all three verdicts

    float screenAverage = 0.0f;
    uint8_t screenMin = 0, screenMax = 0;
    uint8_t centreRow = 0, centreCol = 0;
    uint16_t blackCount = 0, whiteCount = 0, ringCount = 0, deviationCount = 0;
    uint32_t blackSum = 0, whiteSum = 0;
    uint16_t blackAverage = 0, whiteAverage = 0;
    float blackMean = 0.0f;
    BtgExtremes black, white, ring;
    uint32_t badCount = 0;
    float percentage = 0.0f;
    float gradient = 0.0f;
    uint16_t thickness = 0;

    std::string report;          // the whole report text, "\n" line ends
    std::vector<BtgPost> posts;  // in the order they are to be posted
};

// Runs the analysis. An input the analysis cannot take (no image, a side of 0
// or above kSensorMaxSide (image_window.h), an empty analysis window) fails all three verdicts
// with one red post that says why.
BtgResult BtgAnalyseImage(const BtgInput& input, const BtgLimits& limits);

// The result-value text "%d,%d,%d,%.2f,%.2f,%d,%d" of the result file.
std::string BtgResultValues(const BtgResult& result);

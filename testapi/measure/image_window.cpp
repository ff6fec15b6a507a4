// The analysis window of a sensor image: see image_window.h.
#include "testapi/measure/image_window.h"

#include <algorithm>

#include "testapi/measure/report_text.h"

// For a 160 x 160 image with margins 2, 3, 4 and 5, the rows run from 2 to 156 and the columns
// from 4 to 154, which is 155 * 151 = 23405 pixels.
ImageWindow ImageWindowOf(int width, int height, int marginTop, int marginBottom, int marginLeft,
                          int marginRight) {
    ImageWindow w;
    w.top = std::max(marginTop, 0);
    // May fall below top or even below 0, as with height 10 and margin 12; Empty() covers both.
    w.rowEnd = std::max(height, 0) - std::max(marginBottom, 0);
    w.left = std::max(marginLeft, 0);
    w.colEnd = std::max(width, 0) - std::max(marginRight, 0);
    return w;
}

std::string ImageWindowEmptyText(int width, int height, int marginTop, int marginBottom, int marginLeft,
                                 int marginRight) {
    return ReportFormat(
        "No pixel left to test: image %d x %d, SCREENT %d, SCREENB %d, SCREENL %d, SCREENR %d", width, height,
        marginTop, marginBottom, marginLeft, marginRight);
}

// The sides are tested before the product, which therefore stays within 255 * 255 and cannot
// overflow. 160 x 160 just fits; 200 x 200 fails on its pixel count.
bool SensorSizeUsable(int width, int height) {
    return width >= 1 && height >= 1 && width <= kSensorMaxSide && height <= kSensorMaxSide &&
           width * height <= kSensorMaxPixels;
}

std::string SensorSizeText(int width, int height) {
    return ReportFormat("Abnormal values of sensorw and sensorh: %d x %d", width, height);
}

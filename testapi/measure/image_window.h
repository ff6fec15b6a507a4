// The analysis window of a sensor image: the pixels left by the four margins
// SCREENT, SCREENB, SCREENL and SCREENR.
//
// The bad-point and bubble tests leave the image borders out. The margins are
// unsigned settings; the window is computed in signed arithmetic, so margins
// wider than the image give an empty window instead of a wrapped bound, and the
// tests refuse an empty window with `ImageWindowEmptyText`.
#pragma once

#include <cstdint>
#include <string>

// The pixels with top <= row < rowEnd and left <= column < colEnd.
struct ImageWindow {
    int top = 0, rowEnd = 0, left = 0, colEnd = 0;
    bool Empty() const { return top >= rowEnd || left >= colEnd; }
    uint32_t Count() const { return Empty() ? 0u : static_cast<uint32_t>((rowEnd - top) * (colEnd - left)); }
};

ImageWindow ImageWindowOf(int width, int height, int marginTop, int marginBottom, int marginLeft,
                          int marginRight);

// Largest sensor side and pixel count the image tests take: positions are kept
// in 8 bits and the image window's buffer holds 25600 pixels.
inline constexpr int kSensorMaxSide = 255;
inline constexpr int kSensorMaxPixels = 25600;

// True for a width and height of 1 to kSensorMaxSide with at most
// kSensorMaxPixels pixels.
bool SensorSizeUsable(int width, int height);
// The message an unusable size is reported with.
std::string SensorSizeText(int width, int height);

// The message an empty window is reported with.
std::string ImageWindowEmptyText(int width, int height, int marginTop, int marginBottom, int marginLeft,
                                 int marginRight);

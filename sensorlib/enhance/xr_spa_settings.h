// Settings of the SPA filter: five globals with fixed load-time values.
//
// Template building and the library's spatial-filter entry points write the
// image size, the radius (5; 4 in template building's mode 3) and the weight
// (0) before each call of XrSpaFilterCore, and the values stay set between
// calls. gSpaLevel has no setter and keeps 20. The three setters are plain
// stores; XrSpaSetSize takes the columns first.
#pragma once

#include <cstdint>

extern uint16_t gSpaRows;    // rows of the image (64)
extern uint16_t gSpaCols;    // columns, the row length (80)
extern uint16_t gSpaRadius;  // radius of the tent window (5)
extern uint16_t gSpaLevel;   // strength level (20)
extern float gSpaWeight;     // weight of the centre stretch (0.75)

void XrSpaSetSize(uint16_t cols, uint16_t rows);
void XrSpaSetRadius(uint16_t r);
void XrSpaSetWeight(float w);

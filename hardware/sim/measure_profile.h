// Text forms of the measurement-test parts of a module profile: the raw frames
// of the bad-point tests and the rubber-head image of the bubble test, with the
// faults laid over them.
//
//   [RawFrames]   Base, Response, Noise (numbers, see raw_frames.h);
//                 Dead, Hot, Stuck: pixels as "row:col" separated by blanks or
//                 commas; StuckBlocks: "row:col:rows:cols" blocks of stuck pixels
//   [RubberHead]  White, Black, SmallRadius, BigRadius, CentreRow, CentreCol,
//                 Ramp (numbers, see btg_image.h); Spots: "row:col:radius:value"
//
// Used by the module profile loader (module_profile.cpp). Pure text parsing.
#pragma once

#include <string>
#include <vector>

#include "hardware/sim/sim_export.h"

// Parses blank- or comma-separated tuples of `arity` colon-separated integers
// ("3:4 10:12"). False for anything else (an empty text gives no tuple).
FPSIM_API bool SimParseIntTuples(const std::string& text, int arity, std::vector<std::vector<int>>* out);

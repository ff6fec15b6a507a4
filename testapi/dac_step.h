// Choice of the DAC step by the wafer's foundry.
//
// The finger-detect and bad-point tests lower (or offset) a DAC by a step that
// depends on the foundry the module reports ("SMICC", "SMICF", "NEXCHIPA",
// "DBA"). Each test names its step keys after one base ("secfdastep",
// "secdacstep"): the foundry selects base + "smicC", "smicF", "NEX" or "DB", any
// other foundry text (an empty one too) the base key itself. This unit only
// names the key; the tests read it and fall back to the base key when the
// selected value is 0.
#pragma once

#include <string>

// The key that the foundry text selects among the step keys of the base.
std::wstring DacStepKeyForFoundry(const std::wstring &foundry, const std::wstring &base);

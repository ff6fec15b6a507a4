// Choice of the DAC step by the wafer's foundry.
//
// The finger-detect and bad-point tests lower (or offset) a DAC by a step that
// depends on the foundry the module reports ("SMICC", "SMICF", "NEXCHIPA",
// "DBA"). Each test names its step keys after one base ("secfdastep",
// "secdacstep"): the foundry selects base + "smicC", "smicF", "NEX" or "DB", any
// other foundry text (an empty one too) the base key itself; a selected value
// of 0 falls back to the base key. The match is exact and case-sensitive, as
// the module reports the foundry text.
#pragma once

#include <cstdint>
#include <string>

// The key that the foundry text selects among the step keys of the base.
std::wstring DacStepKeyForFoundry(const std::wstring& foundry, const std::wstring& base);

// The step of the test-settings section for the foundry: the value of the key
// it selects, or of the base key when that one is 0 (missing keys give 0).
std::uint16_t ReadDacStepForFoundry(const std::wstring& foundry, const wchar_t* section,
                                    const std::wstring& base);

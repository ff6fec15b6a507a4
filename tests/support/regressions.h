// Test fixture: the inputs that once broke a parser, kept under
// tests/fuzz/regressions/<target>/ (the fuzz target that reads such inputs
// replays the same folder). Read from the source tree, so a fresh clone runs
// them wherever it lies.
#pragma once

#include <string>

// POSIX path of a regression input, e.g. RegressionPath("profile/ini_lossy_cp936.ini").
std::string RegressionPath(const std::string& relative);
// Its bytes; the test fails (and the result is empty) when the file is missing.
std::string RegressionBytes(const std::string& relative);

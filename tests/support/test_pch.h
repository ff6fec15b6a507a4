// Precompiled header of the test code: GoogleTest and the standard headers
// most test files include, parsed once per build and force-included into every
// test executable's sources (fp_test_code in cmake/ProjectOptions.cmake). Only
// system headers belong here: a project header would rebuild every test on
// each edit of it. GoogleMock stays out: two files use it, and its weight in
// the header slowed every other file more than it saved those two. Each test
// file still includes what it uses; -DFP_TEST_PCH=OFF checks that.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

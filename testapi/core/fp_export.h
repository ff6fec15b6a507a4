// The export convention of the test library.
//
// FP_EXPORT marks the definition of one of the library's flat exports: C
// linkage (undecorated name) and default visibility; everything else in the
// library stays hidden. Each export is declared once, in the public header
// (include/brenvolta/fp_test_api.h), which every unit that defines one
// includes, so a definition that differs from its prototype does not compile.
// Each export is defined in the .cpp of the unit that implements it, so an
// export exists exactly when its unit is built. FP_EXPORT_MEMBER marks a
// member function exported under its decorated name (the two assignment
// operators of CBrenvoltaFpTestApi).
#pragma once

#include "brenvolta/fp_test_api.h"

#define FP_EXPORT extern "C" FP_TEST_API
#define FP_EXPORT_MEMBER FP_TEST_API

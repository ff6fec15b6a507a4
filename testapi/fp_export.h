// The export convention of the test library.
//
// FP_EXPORT marks one of the library's flat exports: C linkage (undecorated
// name) and default visibility; everything else in the library stays hidden.
// Each export is defined in the .cpp of the unit that implements it, so an
// export exists exactly when its unit is built. FP_EXPORT_MEMBER marks a
// member function exported under its decorated name (the two assignment
// operators of CBrenvoltaFpTestApi).
#pragma once

#define FP_EXPORT extern "C" __attribute__((visibility("default")))
#define FP_EXPORT_MEMBER __attribute__((visibility("default")))

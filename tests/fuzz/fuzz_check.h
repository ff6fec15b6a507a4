// FUZZ_CHECK: a property every input must keep; a broken one prints where and
// aborts, which libFuzzer reports as a crash with the input saved. Kept apart
// from fuzz_support.h so that targets of the sensor library need no station.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

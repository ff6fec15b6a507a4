// Status codes of the sensor library.
//
// A function that reports a status returns 0 for success and a negative number
// for failure. As a rule -1 is a null pointer or an argument out of range, -2
// memory the allocator refused (or a second kind of bad input), and -3 and
// below are steps that fail later, numbered in the order they can fail. Each
// function's header comment lists its own codes; functions that create
// something return a pointer to it, or null on any failure.
#pragma once

enum XrStatus : int {
    XR_OK = 0,
    XR_ERR_ARG = -1,
    XR_ERR_MEM = -2,
    XR_ERR_STEP = -3,
};

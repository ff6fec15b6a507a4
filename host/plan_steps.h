// The steps a station plan can name: every export of the test library by its
// shape (how the station calls it and prints its result), plus the station's own
// steps (pump, sleep).
//
// Adding an export to the station is one row in the table of plan_steps.cpp;
// the compiler checks the row's shape against the export's prototype in the
// public header (brenvolta/fp_test_api.h).
// A step whose export the library does not have fails with a message; the plan
// goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/win_types.h"

// How an export is called: result type, then arguments.
enum class ExportShape {
    Void,          // void ()
    VoidU8,        // void (u8)
    VoidTextIn,    // void (const wchar_t*)
    VoidTextOut,   // void (wchar_t* buffer); the station prints the buffer
    VoidWindow,    // void (window): the station passes its own log or test window
    Int,           // int ()
    IntU8,         // int (u8)
    U8,            // u8 ()
    U8U32,         // u8 (u32)
    U8U8U8,        // u8 (u8, u8)
    IntImageFile,  // int (image address, file name address): the station passes a grey ramp
};

// The function type of each shape, which the station casts the looked-up
// address to.
template <ExportShape S>
struct ExportFunction;
template <>
struct ExportFunction<ExportShape::Void> {
    using type = void (*)();
};
template <>
struct ExportFunction<ExportShape::VoidU8> {
    using type = void (*)(std::uint8_t);
};
template <>
struct ExportFunction<ExportShape::VoidTextIn> {
    using type = void (*)(const wchar_t*);
};
template <>
struct ExportFunction<ExportShape::VoidTextOut> {
    using type = void (*)(wchar_t*);
};
template <>
struct ExportFunction<ExportShape::VoidWindow> {
    using type = void (*)(FpWindow);
};
template <>
struct ExportFunction<ExportShape::Int> {
    using type = int (*)();
};
template <>
struct ExportFunction<ExportShape::IntU8> {
    using type = int (*)(std::uint8_t);
};
template <>
struct ExportFunction<ExportShape::U8> {
    using type = std::uint8_t (*)();
};
template <>
struct ExportFunction<ExportShape::U8U32> {
    using type = std::uint8_t (*)(std::uint32_t);
};
template <>
struct ExportFunction<ExportShape::U8U8U8> {
    using type = std::uint8_t (*)(std::uint8_t, std::uint8_t);
};
template <>
struct ExportFunction<ExportShape::IntImageFile> {
    using type = int (*)(std::uintptr_t, std::uintptr_t);
};
template <ExportShape S>
using ExportFunctionT = typename ExportFunction<S>::type;

struct PlanExport {
    const char* name;
    ExportShape shape;
    const char* meaning;  // what the result means, for the printed line
};

const std::vector<PlanExport>& PlanExports();
const PlanExport* FindPlanExport(const std::string& name);

// One step of a plan: a name and its arguments as written.
struct PlanStep {
    std::string name;
    std::vector<std::string> args;
    int line = 0;  // line of the plan file, 0 on the command line
};

// Reads a plan file: one step per line, arguments separated by blanks, "#"
// starts a comment. Returns false with a reason when the file cannot be read.
bool ReadPlanFile(const std::string& path, std::vector<PlanStep>* steps, std::string* error);
// Splits "FP_X:arg1,arg2" (command-line form) into a step.
PlanStep ParseCommandLineStep(const std::string& text);

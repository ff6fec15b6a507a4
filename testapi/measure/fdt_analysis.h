// Judgement of the finger-detect threshold readings.
//
// The finger-detect test reads four values at the module's present FDT DAC,
// lowers the DAC by the foundry's step and reads them again. This unit judges
// the first values against [firstbadmin, firstbadmax] and the differences
// first - second against [secondbadmin, secondbadmax], and renders the log
// lines, the result-value text and the data-file block. It is pure:
// `CFpSensorTest::SensorFDTtest` does the module commands, posts and files.
//
// Invariants: exactly kFdtValueCount values are judged; a difference is signed,
// so a second reading above the first is below any minimum of 0 or more.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kFdtValueCount = 4;

// Limits of the section FDTtestpro.
struct FdtLimits {
    uint16_t firstbadmax = 850, firstbadmin = 350;
    uint16_t secondbadmax = 250, secondbadmin = 100;
    uint16_t firstbadcnt = 0, secondbadcnt = 0;
};

struct FdtEvaluation {
    uint16_t firstMax = 0, firstMin = 10240;
    float firstAvg = 0.0f;
    int16_t diffMax = -1024, diffMin = 1024;
    float diffAvg = 0.0f;
    uint32_t firstBad = 0, secondBad = 0;
    std::string firstLine, secondLine;  // "%d, " per value, "[%d], " when bad
    bool pass = false;
};

// Both steps below; pass is set by the second.
FdtEvaluation FdtEvaluate(const uint16_t first[kFdtValueCount], const uint16_t second[kFdtValueCount],
                          const FdtLimits& limits);
// The first reading: firstLine, the first statistics and firstBad.
void FdtJudgeFirst(const uint16_t first[kFdtValueCount], const FdtLimits& limits, FdtEvaluation& e);
// The differences: secondLine, the difference statistics, secondBad and pass.
void FdtJudgeSecond(const uint16_t first[kFdtValueCount], const uint16_t second[kFdtValueCount],
                    const FdtLimits& limits, FdtEvaluation& e);

// The DAC byte written for the second reading: dac - step, modulo 256.
uint8_t FdtLoweredDac(uint16_t dac, uint16_t step);

// "firstmax: %d, firstmin: %d, firstavg: %0.2f" and its "offmax" twin.
std::string FdtFirstSummary(const FdtEvaluation& e);
std::string FdtSecondSummary(const FdtEvaluation& e);

// The closing message "SensorFDT(firsttestbad_count: ...) test: OK|NG".
std::string FdtVerdictText(const FdtEvaluation& e);

// The result-value text "%d,%d,%0.2f,%d,%d,%d,%d,%0.2f,%d,%d,%d".
std::string FdtResultValues(const FdtEvaluation& e, uint16_t dac, uint16_t step);

// The data-file block, "\n" line ends, from "SensorSN:" to the empty line.
std::string FdtDataBlock(const std::string& chipUid, const uint16_t first[kFdtValueCount],
                         const uint16_t second[kFdtValueCount], const FdtEvaluation& e, uint16_t dac,
                         uint16_t step);

// Judgement of the finger-detect threshold readings: see fdt_analysis.h.
// The first-average bad count is not evaluated by this test and is always
// rendered as 0.
#include "testapi/measure/fdt_analysis.h"
#include "testapi/measure/report_text.h"

#include <algorithm>

// Adds to the counts, line and extremes already in e, so e must be freshly constructed for each
// evaluation.
void FdtJudgeFirst(const uint16_t first[kFdtValueCount], const FdtLimits& l, FdtEvaluation& e) {
    uint32_t sum = 0;
    for (int i = 0; i < kFdtValueCount; ++i) {
        const uint16_t v = first[i];
        // Both limits belong to the good range: with the defaults, 350 and 850 are good, 349 and
        // 851 are bad.
        const bool good = v >= l.firstbadmin && v <= l.firstbadmax;
        e.firstBad += good ? 0u : 1u;
        ReportAppendf(e.firstLine, good ? "%d, " : "[%d], ", v);
        e.firstMax = std::max(e.firstMax, v);
        e.firstMin = std::min(e.firstMin, v);
        // Four 16-bit values add up to at most 262140, so the 32-bit sum cannot overflow.
        sum += v;
    }
    // Converting before the division keeps the fraction: a sum of 2001 gives 500.25, not 500.
    e.firstAvg = static_cast<float>(sum) / kFdtValueCount;
}

// Must run after FdtJudgeFirst on the same e, because the verdict reads firstBad; on a fresh e
// that count is 0 and the first reading would pass unjudged.
void FdtJudgeSecond(const uint16_t first[kFdtValueCount], const uint16_t second[kFdtValueCount],
                    const FdtLimits& l, FdtEvaluation& e) {
    int sum = 0;
    for (int i = 0; i < kFdtValueCount; ++i) {
        // Subtracting as int keeps the sign: 600 then 450 gives 150, good under the defaults,
        // while 450 then 600 gives -150, which is bad.
        const int d = static_cast<int>(first[i]) - static_cast<int>(second[i]);
        const bool good = d >= static_cast<int>(l.secondbadmin) && d <= static_cast<int>(l.secondbadmax);
        e.secondBad += good ? 0u : 1u;
        // The line shows the second reading itself, but the brackets judge the difference: 600
        // then 580 prints "[580], " because 20 is below 100.
        ReportAppendf(e.secondLine, good ? "%d, " : "[%d], ", second[i]);
        // std::max and std::min need both arguments of one type, hence the 16-bit copy; the
        // judgement and the average use the int.
        const int16_t d16 = static_cast<int16_t>(d);
        e.diffMax = std::max(e.diffMax, d16);
        e.diffMin = std::min(e.diffMin, d16);
        sum += d;
    }
    e.diffAvg = static_cast<float>(sum) / kFdtValueCount;
    // The count limits are the numbers of bad values still tolerated: 0 fails on a single one, 1
    // lets one through. Both readings must keep theirs.
    e.pass = e.firstBad <= l.firstbadcnt && e.secondBad <= l.secondbadcnt;
}

FdtEvaluation FdtEvaluate(const uint16_t first[kFdtValueCount], const uint16_t second[kFdtValueCount],
                          const FdtLimits& l) {
    FdtEvaluation e;
    FdtJudgeFirst(first, l, e);
    FdtJudgeSecond(first, second, l, e);
    return e;
}

// A step larger than the DAC wraps round: 5 - 10 gives 251, while 120 - 20 gives 100.
uint8_t FdtLoweredDac(uint16_t dac, uint16_t step) { return static_cast<uint8_t>((dac - step) & 0xFF); }

// Reads only fields set by FdtJudgeFirst, so it can be posted before the second reading is taken.
std::string FdtFirstSummary(const FdtEvaluation& e) {
    std::string s;
    ReportAppendf(s, "firstmax: %d, firstmin: %d, firstavg: %0.2f", e.firstMax, e.firstMin,
                  static_cast<double>(e.firstAvg));
    return s;
}

// Needs FdtJudgeSecond first; until then the extremes are still their start values, -1024 and
// 1024.
std::string FdtSecondSummary(const FdtEvaluation& e) {
    std::string s;
    ReportAppendf(s, "offmax: %d, offmin: %d, offavg: %0.2f", e.diffMax, e.diffMin,
                  static_cast<double>(e.diffAvg));
    return s;
}

std::string FdtVerdictText(const FdtEvaluation& e) {
    std::string s;
    ReportAppendf(s, "SensorFDT(firsttestbad_count: %d,firstavgbad_count: %d,secondtest_count: %d) test: %s",
                  static_cast<int>(e.firstBad), 0, static_cast<int>(e.secondBad), e.pass ? "OK" : "NG");
    return s;
}

// The fixed 0 holds the place of the first-average count, so the later values keep their
// positions; dac is the value before lowering.
std::string FdtResultValues(const FdtEvaluation& e, uint16_t dac, uint16_t step) {
    std::string s;
    ReportAppendf(s, "%d,%d,%0.2f,%d,%d,%d,%d,%0.2f,%d,%d,%d", e.firstMax, e.firstMin,
                  static_cast<double>(e.firstAvg), 0, static_cast<int>(e.firstBad), e.diffMax, e.diffMin,
                  static_cast<double>(e.diffAvg), static_cast<int>(e.secondBad), dac, step);
    return s;
}

std::string FdtDataBlock(const std::string& chipUid, const uint16_t first[kFdtValueCount],
                         const uint16_t second[kFdtValueCount], const FdtEvaluation& e, uint16_t dac,
                         uint16_t step) {
    std::string s = "SensorSN:" + chipUid + "\nFirst FDT data\n";
    // The raw values are written without brackets, so a bad value is not marked in the data file
    // as it is in the log line.
    for (int i = 0; i < kFdtValueCount; ++i) ReportAppendf(s, "%d,", first[i]);
    s += "\n";
    ReportAppendf(s, "firstmax: %d,firstmin: %d,firstavg: %0.2f,firstdac: %d\n", e.firstMax, e.firstMin,
                  static_cast<double>(e.firstAvg), dac);
    s += "Second FDT data\n";
    for (int i = 0; i < kFdtValueCount; ++i) ReportAppendf(s, "%d,", second[i]);
    s += "\n";
    ReportAppendf(s, "offmax: %d,offmin: %d,offavg: %0.2f,dac step: %d\n", e.diffMax, e.diffMin,
                  static_cast<double>(e.diffAvg), step);
    s += e.pass ? "Test Result OK\n" : "Test Result NG\n";
    // The empty line separates this block from the next one appended to the same file.
    s += "\n";
    return s;
}

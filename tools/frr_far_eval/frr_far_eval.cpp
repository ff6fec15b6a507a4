// frr_far_eval: match rates of the sensor library's offline evaluation on a
// synthetic finger set or a folder of BMP files (see README, "Offline
// evaluation"). Writes the genuine and impostor attempt lists and the rate
// table as CSV files into the output folder and prints the summary: failures
// to enrol and to acquire, FRR at FAR 1 %, 0.1 % and 0.01 % (or "not
// resolved" below the rule of three's count), the EER as an operating point
// that exists (and the interpolated crossing, marked as such), and FAR and
// FRR of the library's own decision at each asked far level, with the
// settings used. Every rate is a decision of the library at a far level; the
// raw scores (far level 28) are only listed and checked for sanity.
//
// --check turns the run into a plumbing and sanity check (exit 1 unless the
// genuine median lies above the impostor 99th percentile and the decision at
// far level 15 stays within loose bounds); it claims no rate.
#include <sys/stat.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sensorlib/imagecore/xr_state.h"
#include "tools/frr_far_eval/frr_far_rates.h"
#include "tools/frr_far_eval/frr_far_run.h"

namespace {

// Takes one evaluation from the command line to its report. Parse fills the options, from which
// main makes or loads an image set; Setup, Run and Teardown of the run unit then use the library
// in that order. Files are written only after Teardown, from the returned results. The score lists
// are written as they came, while Plain reduces them to the attempts from which one decision table
// is built, and that table feeds both the rates file and the printed FRR and EER.
struct Options {
    // Finger and impression counts, size and seed shape the synthetic set only; with a BMP folder
    // they are ignored and the set brings its own.
    int fingers = 20, impressions = 6;
    uint32_t cols = 80, rows = 128;
    uint64_t seed = 1;
    std::string bmpFolder, outFolder = "frr_far_out";
    bool check = false;
    frrfar::RunSettings run;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: frr_far_eval [--fingers N] [--impressions M] [--enrolled E] [--cols C] [--rows R]\n"
                 "                    [--seed S] [--bmp FOLDER] [--levels 10,15,20] [--algo-mode K]\n"
                 "                    [--one-to-one] [--jobs J] [--out FOLDER] [--check]\n");
}

// Reads far levels separated by commas, replacing what the list held. Empty text gives false, as
// does an empty entry such as 10,,15, but a comma at the very end is accepted. After a false
// result the list may still hold the entries read before the bad one.
bool ParseLevels(const char* text, std::vector<int>* levels) {
    levels->clear();
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // end == p means no digit was read. Too large a number comes back from strtol as LONG_MAX
        // and fails the range test too. The range matters later, when main uses the level as an
        // index into gFarLevelScoreThr.
        if (end == p || v < 0 || v > 28) return false;
        levels->push_back(static_cast<int>(v));
        // Steps over a comma; at the terminator p stays there and the loop ends. Any other
        // character, as in 10;15, is refused on the next line.
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0') return false;
    }
    return !levels->empty();
}

// Options not named keep their defaults, and a repeated option takes its last value. On false the
// options may be partly filled, so the caller must not use them.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop's own index, so the value is not read again as an option. Gives nullptr
        // when the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&](long lo, long hi, long* out) {
            const char* v = value();
            if (v == nullptr) return false;
            char* end = nullptr;
            *out = std::strtol(v, &end, 10);
            return *end == '\0' && *out >= lo && *out <= hi;
        };
        long n = 0;
        // The && calls number only once the name has matched, so no argument is consumed for
        // another option. A bad value, such as --fingers 1, makes this condition false, matches
        // none of the later names and ends in the final return false. Two fingers is the least
        // that gives an impostor attempt.
        if (a == "--fingers" && number(2, 100000, &n)) {
            o->fingers = static_cast<int>(n);
        } else if (a == "--impressions" && number(2, 1000, &n)) {
            o->impressions = static_cast<int>(n);
        } else if (a == "--enrolled" && number(1, 96, &n)) {
            o->run.enrolled = static_cast<int>(n);
        } else if (a == "--cols" && number(16, 255, &n)) {
            o->cols = static_cast<uint32_t>(n);
        } else if (a == "--rows" && number(16, 255, &n)) {
            o->rows = static_cast<uint32_t>(n);
        } else if (a == "--seed" && number(0, 0x7FFFFFFF, &n)) {
            o->seed = static_cast<uint64_t>(n);
        } else if (a == "--jobs" && number(1, 64, &n)) {
            o->run.jobs = static_cast<int>(n);
        } else if (a == "--algo-mode" && number(0, 4, &n)) {
            o->run.algoMode = static_cast<uint8_t>(n);
        } else if (a == "--levels") {
            const char* v = value();
            if (v == nullptr || !ParseLevels(v, &o->run.levels)) return false;
        } else if (a == "--bmp") {
            const char* v = value();
            if (v == nullptr) return false;
            o->bmpFolder = v;
        } else if (a == "--out") {
            const char* v = value();
            if (v == nullptr) return false;
            o->outFolder = v;
        } else if (a == "--one-to-one") {
            o->run.oneToOne = true;
        } else if (a == "--check") {
            o->check = true;
        } else {
            return false;
        }
    }
    return true;
}

// Writes one row per attempt in run order. The last column lists the thresholds whose sweep level
// accepted it, separated by spaces because the comma parts the columns: with thresholds 0, 4 and 5
// at levels 0, 7 and 11, acceptance at levels 0 and 7 gives "0 4".
bool WriteScores(const std::string& path, const std::vector<frrfar::ScoredAttempt>& list,
                 const std::vector<frrfar::ThresholdLevel>& sweep) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "enrolled finger,probe finger,impression,score,result,accepted at thresholds\n");
    for (const frrfar::ScoredAttempt& a : list) {
        std::string accepted;
        for (const frrfar::ThresholdLevel& tl : sweep)
            if (a.attempt.AcceptedAt(tl.level)) {
                if (!accepted.empty()) accepted += ' ';
                accepted += std::to_string(tl.threshold);
            }
        // An attempt refused before matching leaves the score cell empty, which keeps it apart
        // from a real score of 0. The temporary string behind c_str() lives until this statement
        // ends, so it can't be moved into a pointer set beforehand.
        std::fprintf(f, "%d,%d,%d,%s,%d,%s\n", a.enrolledFinger, a.probeFinger, a.impression,
                     a.attempt.matched ? std::to_string(a.attempt.score).c_str() : "", a.result,
                     accepted.c_str());
    }
    // Output is buffered, so a write failure such as a full disk may show only when fclose flushes
    // it.
    return std::fclose(f) == 0;
}

// An empty table, which results when either attempt list is empty, still gives a file with the
// header line.
bool WriteRates(const std::string& path, const std::vector<frrfar::RatePoint>& table) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "threshold,far level,impostors accepted,genuine rejected,far,frr\n");
    for (const frrfar::RatePoint& p : table)
        std::fprintf(f, "%d,%d,%u,%u,%.6f,%.6f\n", p.threshold, p.level, p.impostorsAccepted,
                     p.genuineRejected, p.far, p.frr);
    return std::fclose(f) == 0;
}

// Keeps the order and drops the finger numbers, impression and result code, which the rate
// functions don't take.
std::vector<frrfar::Attempt> Plain(const std::vector<frrfar::ScoredAttempt>& list) {
    std::vector<frrfar::Attempt> out;
    for (const frrfar::ScoredAttempt& a : list) out.push_back(a.attempt);
    return out;
}

}  // namespace

// Returns 2 when the arguments, the images, the library start or the output fail, 1 when --check
// was asked for and fails, and 0 otherwise.
int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        Usage();
        return 2;
    }
    frrfar::ImageSet set;
    if (o.bmpFolder.empty()) {
        set = frrfar::SyntheticSet(o.fingers, o.impressions, o.cols, o.rows, o.seed);
    } else {
        std::string error;
        set = frrfar::BmpFolderSet(o.bmpFolder, &error);
        // A message doesn't end the run by itself: a file of another size is named here and left
        // out while the rest is used. Only fewer than two fingers stops it.
        if (!error.empty()) std::fprintf(stderr, "frr_far_eval: %s\n", error.c_str());
        if (set.images.size() < 2) {
            std::fprintf(stderr, "frr_far_eval: need images of at least two fingers\n");
            return 2;
        }
    }
    if (frrfar::Setup(set, o.run) != 0) {
        std::fprintf(stderr, "frr_far_eval: the sensor library did not start at %u x %u\n", set.cols,
                     set.rows);
        // Teardown also follows a failed Setup.
        frrfar::Teardown();
        return 2;
    }
    // Times the attempts alone, without set-up or file writing.
    const auto t0 = std::chrono::steady_clock::now();
    const frrfar::RunResult r = frrfar::Run(set, o.run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Read before Teardown because it is the library's own state; the report shows the mode in
    // force after the run.
    const unsigned algoMode = g_sensor_infor.algo_mode;
    frrfar::Teardown();

    // An existing folder is reused and its CSV files overwritten. mkdir makes only the last part
    // of the path, so the parent must exist. If the name belongs to a plain file, opening the CSV
    // files below fails instead.
    if (mkdir(o.outFolder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "frr_far_eval: cannot create %s\n", o.outFolder.c_str());
        return 2;
    }
    const std::vector<frrfar::Attempt> gen = Plain(r.genuine), imp = Plain(r.impostor);
    const std::vector<frrfar::RatePoint> table = frrfar::DecisionTable(gen, imp, r.sweep);
    if (!WriteScores(o.outFolder + "/genuine.csv", r.genuine, r.sweep) ||
        !WriteScores(o.outFolder + "/impostor.csv", r.impostor, r.sweep) ||
        !WriteRates(o.outFolder + "/rates.csv", table)) {
        std::fprintf(stderr, "frr_far_eval: cannot write the CSV files into %s\n", o.outFolder.c_str());
        return 2;
    }

    // Counts refused attempts as well as matched ones, since both are in the FAR's denominator.
    const uint32_t nImp = static_cast<uint32_t>(imp.size());
    std::printf("Offline evaluation (%s)\n", o.run.oneToOne ? "one-to-one, single sub-templates"
                                                            : "ormel_Identify_frr_far against finger 0");
    std::printf("  images: %s, %zu fingers, %u x %u (cols x rows), %d enrolled per finger\n",
                set.source.c_str(), set.images.size(), set.cols, set.rows, o.run.enrolled);
    std::printf("  algorithm mode %u, automatic match level off, tips and duplicate checks off\n", algoMode);
    if (!o.run.oneToOne) std::printf("  enrolment at far level %d\n", r.enrolFarLevel);
    // An asked level that isn't its threshold's sweep level adds to the count: asking for 10, 8
    // and 16 gives 21 sweep levels plus level 8, so 22.
    std::printf("  attempts: %zu genuine, %zu impostor, each at %zu far levels (%.1f s)\n", gen.size(),
                imp.size(), frrfar::RunLevels(r.sweep, o.run.levels).size(), seconds);
    std::printf("  failures to enrol: %u of %u images refused, %u fingers without a template\n",
                r.enrolRefused, r.enrolImages, r.fingersNotEnrolled);
    std::printf("  failures to acquire (refused before matching): %u\n", r.acquireFailures);
    std::printf("%s\n", o.run.oneToOne
                            ? "Decision sweep (ormel_VerifyTwoTemplate at a far level of each threshold)"
                            : "Decision sweep (the library's decision at a far level of each threshold)");
    for (const double far : {0.01, 0.001, 0.0001}) {
        const std::optional<frrfar::RatePoint> p = frrfar::RowAtFar(table, nImp, far);
        // Comparing doubles with == works here because far holds the very literals of the loop's
        // list.
        std::printf("  FRR at FAR %-7s %s",
                    far == 0.01    ? "1 %:"
                    : far == 0.001 ? "0.1 %:"
                                   : "0.01 %:",
                    frrfar::RateText(frrfar::FrrAtFar(table, nImp, far)).c_str());
        if (p) {
            std::printf(" (threshold %d, far level %d: FAR %.4f)", p->threshold, p->level, p->far);
        } else if (nImp < frrfar::ImpostorsToResolve(far)) {
            std::printf(" (needs %u impostor attempts, rule of three)", frrfar::ImpostorsToResolve(far));
        }
        std::printf("\n");
    }
    const std::optional<frrfar::Eer> eer = frrfar::EqualErrorRate(table);
    if (eer) {
        // The point is a real row of the table, while the rate printed below it may lie between
        // two rows.
        std::printf("  EER: FAR %.4f, FRR %.4f at threshold %d (far level %d), the closest operating point\n",
                    eer->point.far, eer->point.frr, eer->point.threshold, eer->point.level);
        if (eer->exact) {
            std::printf("    (a threshold gives equal rates: EER %.4f)\n", eer->rate);
        } else if (eer->crossed) {
            // For example, FAR .3 and FRR .1 at threshold 4, then .1 and .3 at threshold 5, cross
            // halfway: rate .2 at threshold 4.5, which no decision uses.
            std::printf(
                "    (the curves cross at %.4f, threshold %.2f, interpolated across a jump: no threshold "
                "gives it)\n",
                eer->rate, eer->threshold);
        } else {
            std::printf("    (the curves do not cross: FAR above FRR at every threshold)\n");
        }
    } else {
        std::printf("  EER: none (no genuine or no impostor attempts)\n");
    }
    // Percentiles cover matched attempts only; without one there is no value and a dash is
    // printed.
    const std::optional<int32_t> genMedian = frrfar::ScorePercentile(gen, 50);
    const std::optional<int32_t> imp99 = frrfar::ScorePercentile(imp, 99);
    std::printf("  raw scores at far level %d: genuine median %s, impostor 99th percentile %s\n",
                frrfar::kScoreLevel, genMedian ? std::to_string(*genMedian).c_str() : "-",
                imp99 ? std::to_string(*imp99).c_str() : "-");
    std::printf("%s\n", o.run.oneToOne
                            ? "Decision by far level (ormel_VerifyTwoTemplate at the level, its threshold)"
                            : "Library decision by far level");
    for (size_t i = 0; i < o.run.levels.size(); ++i) {
        // levelDecisions runs parallel to the asked levels, so the same index must serve both.
        const frrfar::DecisionRates& d = r.levelDecisions[i];
        std::printf("  level %2d (score >= %2d): FAR %.4f (%u of %u), FRR %.4f (%u of %u)", o.run.levels[i],
                    gFarLevelScoreThr[o.run.levels[i]], d.far, d.impostorsAccepted, d.impostor, d.frr,
                    d.genuineRejected, d.genuine);
        // No error in n attempts: the 95 % upper bound of the FAR is about 3 / n.
        if (d.impostorsAccepted == 0 && d.impostor != 0)
            std::printf(", FAR under %.4f at 95 %%", 3.0 / d.impostor);
        std::printf("\n");
    }
    std::printf("Score lists and rate table: %s/genuine.csv, impostor.csv, rates.csv\n", o.outFolder.c_str());

    // Without --check the exit code is 0 whatever the rates are.
    if (!o.check) return 0;
    // A missing percentile fails the check, and so does a median equal to the impostor percentile.
    bool ok = genMedian && imp99 && *genMedian > *imp99;
    if (!ok) std::printf("check: the genuine median does not lie above the impostor 99th percentile\n");
    for (size_t i = 0; i < o.run.levels.size(); ++i) {
        // Only level 15 has bounds; if it wasn't asked for, the check rests on the scores alone. A
        // rate exactly on a bound passes, while 3 of 40 impostors accepted, FAR 0.075, fails.
        if (o.run.levels[i] != 15) continue;
        const frrfar::DecisionRates& d = r.levelDecisions[i];
        // Loose bounds: a working matcher on this set stays well inside them.
        if (d.far > 0.05 || d.frr > 0.8) {
            std::printf("check: the decision at far level 15 is out of bounds (FAR <= 0.05, FRR <= 0.8)\n");
            ok = false;
        }
    }
    std::printf("check: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}

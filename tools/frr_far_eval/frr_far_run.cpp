// One offline evaluation run (see frr_far_run.h). Finger 0 of the matcher is
// the one finger under test; every attempt reloads it from its stored bytes.
#include "tools/frr_far_eval/frr_far_run.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "hardware/sim/fingers/fingers.h"
#include "sensorlib/features/xr_lib_settings.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "sensorlib/flows/ormel_identify.h"
#include "sensorlib/flows/ormel_offline_eval.h"
#include "sensorlib/imagecore/xr_bmp.h"
#include "sensorlib/imagecore/xr_image.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_chip_select.h"
#include "sensorlib/sensor/ormel_resource.h"
#include "sensorlib/sensor/ormel_setters.h"

namespace frrfar {

namespace {

// A small deterministic mix of (seed, finger, impression) into 0..n-1.
uint32_t Pick(uint64_t seed, int finger, int impression, uint32_t salt, uint32_t n) {
    // Unsigned products wrap modulo 2^64, which is well defined, so the same seed, finger,
    // impression and salt give the same draw on every run. A different salt gives a separate draw
    // for the same image.
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(finger) * 0xBF58476D1CE4E5B9ull +
                 static_cast<uint64_t>(impression) * 0x94D049BB133111EBull + salt;
    z ^= z >> 31;
    z *= 0xD6E8FEB86659FD93ull;
    z ^= z >> 32;
    // n must not be 0. The result lies in 0..n-1, so n = 6 gives 0 to 5.
    return static_cast<uint32_t>(z % n);
}

// Only 0 (accepted) and -2 count as having reached matching. Every other code, such as -1 or -3,
// becomes an attempt with matched = false and no score.
bool IsRefusedBeforeMatching(int32_t result) { return result != 0 && result != -2; }

}  // namespace

// Fingers are named from 1 but stored from index 0, so images[0] belongs to finger 1; impressions
// count from 0 in both. The three lists grow together, and one index must stay valid across all of
// them.
ImageSet SyntheticSet(int fingers, int impressions, uint32_t cols, uint32_t rows, uint64_t seed) {
    ImageSet set;
    set.cols = cols;
    set.rows = rows;
    set.source = "synthetic fingers, seed " + std::to_string(seed);
    for (int f = 1; f <= fingers; ++f) {
        set.fingerNames.push_back(f);
        set.impressionNames.emplace_back();
        std::vector<std::vector<uint8_t>> row;
        for (int i = 0; i < impressions; ++i) {
            set.impressionNames.back().push_back(i);
            fingers::ImpressionDesc d;
            d.cols = static_cast<int>(cols);
            d.rows = static_cast<int>(rows);
            d.seed = seed;
            d.maxRotationDeg = 30;
            // Half the shorter side: an 80 x 64 sensor gives 32.0.
            d.maxShift = std::min(cols, rows) / 2.0;
            d.distortion = 1.0;
            // The draw is 0..100, so pressure runs from 0.25 to 0.75 in steps of 0.005; a draw of
            // 50 gives 0.5.
            d.pressure = 0.25 + 0.5 * Pick(seed, f, i, 1, 101) / 100.0;
            d.noise = 2.0 + Pick(seed, f, i, 2, 5);
            // A single draw decides both flags, so an impression can't be wet and dry at once; 2
            // to 5 leave it normal.
            const uint32_t skin = Pick(seed, f, i, 3, 6);  // one in six wet, one in six dry
            d.wet = skin == 0;
            d.dry = skin == 1;
            row.push_back(fingers::Impression(f, i, d).pixels);
        }
        set.images.push_back(std::move(row));
    }
    return set;
}

// A skipped file leaves a message in *error while the rest of the set is still returned, so a
// message alone does not mean failure: an empty images list does. A later message replaces an
// earlier one, and error must point to a string.
ImageSet BmpFolderSet(const std::string& folder, std::string* error) {
    ImageSet set;
    set.source = folder;
    // readdir gives no useful order, so the ordered maps sort by number: impression 2 comes before
    // 10. This keeps the choice of enrolled impressions the same from run to run.
    std::map<int, std::map<int, std::vector<uint8_t>>> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = "cannot open folder " + folder;
        return set;
    }
    bool sized = false;
    while (const dirent* e = readdir(dir)) {
        int finger = 0, impression = 0;
        // Up to four characters are read, not three, so that a longer ending shows: "1_2.bmpx"
        // yields "bmpx" and is skipped. The buffer holds those four and the terminator.
        char tail[8] = {};
        // finger_impression.bmp, both decimal.
        if (std::sscanf(e->d_name, "%d_%d.%4s", &finger, &impression, tail) != 3 ||
            std::strcmp(tail, "bmp") != 0 || finger < 0 || impression < 0)
            continue;
        const std::string path = folder + "/" + e->d_name;
        XrImage* img = XrLoadBmp(path.c_str());
        if (img == nullptr) {
            *error = "not an 8-bit BMP: " + path;
            continue;
        }
        const uint32_t w = static_cast<uint32_t>(img->width), h = static_cast<uint32_t>(img->height);
        // The first image that loads, in folder order, fixes the size for the whole set; images of
        // another size are reported and left out.
        if (!sized) {
            set.cols = w;
            set.rows = h;
            sized = true;
        }
        if (w == set.cols && h == set.rows) {
            // Rows are copied one by one because the image's stride may exceed its width. With
            // width 5 and stride 8, row 2 starts at byte 16 in the source and at byte 10 in the
            // packed copy.
            std::vector<uint8_t> px(static_cast<size_t>(w) * h);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(px.data() + static_cast<size_t>(y) * w,
                            reinterpret_cast<const uint8_t*>(img->imageData) +
                                static_cast<size_t>(y) * img->widthStep,
                            w);
            // Names that parse to the same numbers, such as 1_2.bmp and 01_2.bmp, share one slot,
            // and the one read later replaces the other.
            found[finger][impression] = std::move(px);
        } else {
            *error = "size differs from the first image: " + path;
        }
        // Reached by both branches above, so a loaded image is released whether or not its pixels
        // were kept.
        XrReleaseImage(&img);
    }
    closedir(dir);
    if (found.empty()) {
        // A message about a particular file says more than this general one, so it is kept.
        if (error->empty()) *error = "no finger_impression.bmp files in " + folder;
        return set;
    }
    // Gaps in the numbering close up here: impressions 0, 3 and 7 get indexes 0, 1 and 2, and
    // impressionNames keeps the original numbers. The pixels are moved out, so found is spent
    // afterwards.
    for (auto& [finger, impressions] : found) {
        set.fingerNames.push_back(finger);
        set.impressionNames.emplace_back();
        std::vector<std::vector<uint8_t>> row;
        for (auto& [i, px] : impressions) {
            set.impressionNames.back().push_back(i);
            row.push_back(std::move(px));
        }
        set.images.push_back(std::move(row));
    }
    return set;
}

// Returns 0 when the library is ready, -1 for a size that does not fit the setter's 8-bit
// arguments (1 to 255 per side), or else the library's own code. Must come before EnrolFinger,
// IdentifyAttempt or Run.
int32_t Setup(const ImageSet& set, const RunSettings& settings) {
    if (set.cols == 0 || set.cols > 255 || set.rows == 0 || set.rows > 255) return -1;
    int32_t r = ormel_SensorResourceCreate();
    if (r != 0) return r;
    ormel_SetFpSensorColsRows(static_cast<uint8_t>(set.cols), static_cast<uint8_t>(set.rows));
    // 255 means no mode was asked for, and the library keeps the one it has.
    if (settings.algoMode != 255) ormel_SetAlgoMode(settings.algoMode);
    r = ormel_InitFpAlg();
    if (r != 0) return r;
    // Independent attempts: no learning of the match level, no checks that
    // compare a touch with the previous one.
    ormel_SetAdjustMatchEn(0);
    ormel_SetEnrollmentTipsEn(0);
    ormel_EnrollmentDuplicateCheckEn(0);
    return 0;
}

void Teardown() { ormel_SensorResourceDestroy(); }

// finger is an index into set.images, not a finger name. An empty result means the finger could
// not be enrolled. *refused is added to, not reset, so the caller starts it at 0.
std::vector<uint8_t> EnrolFinger(const ImageSet& set, int finger, int enrolled, uint32_t* refused) {
    // Clears what the previous finger's attempts left loaded, so the new template is built from
    // this finger's images alone.
    ormel_DeleteFingerTemplate();
    ormel_ResetFrrFarEnrollIndex();
    const auto& row = set.images[static_cast<size_t>(finger)];
    for (int i = 0; i < enrolled && i < static_cast<int>(row.size()); ++i) {
        // A missing image still uses up one of the first `enrolled` places and is not a refusal:
        // with enrolled = 8 and one empty image, at most 7 are tried.
        if (row[static_cast<size_t>(i)].empty()) continue;
        if (ormel_Enroll_frr_far(row[static_cast<size_t>(i)].data()) != 0) ++*refused;
    }
    // Some refusals are acceptable; the finger fails only when no image at all produced a
    // sub-template.
    if (ormel_GetCurrentSubtemplatesNum(0) == 0) return {};
    // Writing the data marks the finger valid.
    std::vector<uint8_t> stored(ormel_GetTplDataSize(0));
    uint8_t type = 0;
    // Passed in as the buffer's size and read back as the size of the data, to which the vector is
    // then cut.
    uint32_t size = static_cast<uint32_t>(stored.size());
    if (ormel_GetTplData(0, &type, &size, stored.data()) != 0) return {};
    stored.resize(size);
    return stored;
}

// Runs at whatever far level the caller has set. Reloading the stored bytes each time keeps one
// attempt from affecting the template the next one meets. acceptedAt stays 0 here; Attempts fills
// it in.
ScoredAttempt IdentifyAttempt(const std::vector<uint8_t>& stored, const std::vector<uint8_t>& image) {
    ormel_DeleteFingerTemplate();
    ScoredAttempt a;
    if (ormel_IniAlgTplData(0, 'y', static_cast<uint32_t>(stored.size()), stored.data()) != 0) {
        // A template that fails to load is recorded like a refusal before matching, so the attempt
        // still counts in the totals as not accepted.
        a.result = -1;
        a.attempt.matched = false;
        return a;
    }
    // Cleared first so that the score read below can only come from this attempt.
    ormel_ClearVerifyScore();
    a.result = ormel_Identify_frr_far(image.data());
    a.attempt.matched = !IsRefusedBeforeMatching(a.result);
    a.attempt.score = a.attempt.matched ? static_cast<int32_t>(ormel_GetVerifyScore()) : 0;
    return a;
}

// Gives one entry per distinct threshold. If levels 0, 1 and 2 had thresholds 10, 10 and 12 and
// level 1 was asked for, the result would be {10, level 1} and {12, level 2}.
std::vector<ThresholdLevel> SweepLevels(const std::vector<int>& asked) {
    std::vector<ThresholdLevel> sweep;
    for (int level = 0; level < kXrFarLevelCount; ++level) {
        const int32_t t = gFarLevelScoreThr[level];
        if (!sweep.empty() && sweep.back().threshold == t) continue;  // the table never falls
        // Without a request the lowest level with this threshold stands for it. A requested level
        // is preferred, so the table row and that level's own decision come from the same pass.
        int chosen = level;
        for (int a : asked)
            if (a >= 0 && a < kXrFarLevelCount && gFarLevelScoreThr[a] == t) {
                chosen = a;
                break;
            }
        sweep.push_back(ThresholdLevel{t, chosen});
    }
    return sweep;
}

// kScoreLevel must stay first, because Attempts creates its records and keeps scores only on the
// first pass. Duplicates are dropped since each level costs a full pass over the probes, and
// levels outside the table are left out.
std::vector<int> RunLevels(const std::vector<ThresholdLevel>& sweep, const std::vector<int>& asked) {
    std::vector<int> levels{kScoreLevel};
    auto add = [&](int l) {
        if (l >= 0 && l < kXrFarLevelCount && std::find(levels.begin(), levels.end(), l) == levels.end())
            levels.push_back(l);
    };
    for (const ThresholdLevel& tl : sweep) add(tl.level);
    for (int l : asked) add(l);
    return levels;
}

namespace {

// The score of sample against one enrolled sub-template through
// ormel_VerifyTwoTemplate at the current far level: it accepts exactly the
// thresholds up to the larger of the forward score and (when that is not 0)
// the reverse score, so the score is the largest threshold it accepts (found
// by doubling, then halving).
int32_t OneToOneScore(const std::vector<uint8_t>& sample, const std::vector<uint8_t>& enrolled) {
    auto accepts = [&](uint32_t t) {
        return ormel_VerifyTwoTemplate(static_cast<uint16_t>(sample.size()), sample.data(),
                                       static_cast<uint16_t>(enrolled.size()), enrolled.data(), t,
                                       nullptr) == 0;
    };
    // Not even threshold 1 is accepted, so the score is 0; the search below relies on lo = 1 being
    // accepted.
    if (!accepts(1)) return 0;
    // Throughout, lo is accepted and hi is either rejected or the 65536 limit. For a score of 37,
    // doubling stops at lo = 32, hi = 64; halving tries 48, 40, 36, 38 and 37 and ends with lo =
    // 37, hi = 38.
    uint32_t lo = 1, hi = 2;
    // 65536 itself is not tried, so the largest score that can be returned is 65535.
    while (hi < 65536 && accepts(hi)) {
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        (accepts(mid) ? lo : hi) = mid;
    }
    return static_cast<int32_t>(lo);
}

// Empty both for a missing image and for one the library refuses; OneToOneAttempts tells them
// apart by looking at the image itself.
std::vector<uint8_t> TemplateOf(const std::vector<uint8_t>& image) {
    if (image.empty()) return {};
    std::vector<uint8_t> out(65536);
    uint32_t size = static_cast<uint32_t>(out.size());
    if (ormel_GetImageTemplate(image.data(), &size, out.data()) != 0) return {};
    out.resize(size);
    return out;
}

// templates[finger][k]: the one-to-one mode's sub-template of each image
// (empty where none could be built).
using Templates = std::vector<std::vector<std::vector<uint8_t>>>;

// What one enrolled finger contributes to a run.
struct FingerResult {
    // notEnrolled is 0 or 1, so that Run's sum over the fingers is a count of fingers.
    uint32_t enrolImages = 0, enrolRefused = 0, notEnrolled = 0;
    std::vector<ScoredAttempt> genuine, impostor;
};

// The context every finger of a run shares.
struct RunPlan {
    std::vector<int> levels;  // kScoreLevel first
    int enrolFarLevel = 0;
    const Templates* templates = nullptr;  // the one-to-one mode only
};

// Every attempt against the stored finger f at far level `level`: appended
// (with its score and result) at the first level, its acceptance marked at
// the others (the probes come in the same order every time).
void Attempts(const ImageSet& set, const RunSettings& s, size_t f, const std::vector<uint8_t>& stored,
              int level, bool first, FingerResult* r) {
    ormel_SetAlgFarLevel(static_cast<uint8_t>(level));  // every attempt of this pass
    // Positions in the two lists. They advance for the same probes on every pass, since the skips
    // below don't depend on the level, so list[n] is the record the first pass made for this
    // probe.
    size_t nGen = 0, nImp = 0;
    for (size_t g = 0; g < set.images.size(); ++g) {
        for (size_t i = 0; i < set.images[g].size(); ++i) {
            // Impressions used for enrolment are no genuine probes, but other fingers give all of
            // theirs. With 3 fingers of 12 impressions and 8 enrolled, a finger gets 4 genuine and
            // 24 impostor attempts.
            if (g == f && static_cast<int>(i) < s.enrolled) continue;
            if (set.images[g][i].empty()) continue;
            ScoredAttempt a = IdentifyAttempt(stored, set.images[g][i]);
            std::vector<ScoredAttempt>& list = g == f ? r->genuine : r->impostor;
            size_t& n = g == f ? nGen : nImp;
            if (first) {
                a.enrolledFinger = set.fingerNames[f];
                a.probeFinger = set.fingerNames[g];
                a.impression = set.impressionNames[g][i];
                list.push_back(a);
            }
            // Later passes only add their bit; score and result remain those of the first level.
            // The shift needs a level below 32, which RunLevels ensures by its range check.
            if (a.result == 0) list[n].attempt.acceptedAt |= 1u << level;
            ++n;
        }
    }
}

// The one-to-one attempts of enrolled finger f: each of its enrolled
// sub-templates against every other impression's.
void OneToOneAttempts(const ImageSet& set, const RunSettings& s, const RunPlan& plan, size_t f,
                      FingerResult* r) {
    // Each pair of sub-templates is an attempt of its own. With 3 fingers of 10 impressions and 2
    // enrolled, a finger yields 2 x 8 = 16 genuine and 2 x 20 = 40 impostor attempts.
    const Templates& tpl = *plan.templates;
    uint32_t usable = 0;
    for (int e = 0; e < s.enrolled && e < static_cast<int>(tpl[f].size()); ++e) {
        if (set.images[f][static_cast<size_t>(e)].empty()) continue;
        const std::vector<uint8_t>& enrolled = tpl[f][static_cast<size_t>(e)];
        // Counted before the template check, so enrolImages includes the refused ones.
        ++r->enrolImages;
        if (enrolled.empty()) {
            ++r->enrolRefused;
            continue;
        }
        ++usable;
        for (size_t g = 0; g < set.images.size(); ++g) {
            for (size_t i = 0; i < tpl[g].size(); ++i) {
                if (g == f && static_cast<int>(i) < s.enrolled) continue;
                if (set.images[g][i].empty()) continue;
                ScoredAttempt a;
                a.enrolledFinger = set.fingerNames[f];
                a.probeFinger = set.fingerNames[g];
                a.impression = set.impressionNames[g][i];
                a.attempt.matched = !tpl[g][i].empty();
                // -3 marks a probe without a template. It still goes into the list, and so counts
                // as not accepted at every level.
                a.result = a.attempt.matched ? 0 : -3;
                if (a.attempt.matched) {
                    // Set again for each probe, because the loop over the levels below leaves the
                    // library at the last of them and the score depends on the level.
                    ormel_SetAlgFarLevel(static_cast<uint8_t>(kScoreLevel));
                    a.attempt.score = OneToOneScore(tpl[g][i], enrolled);
                    // This result speaks for kScoreLevel alone. The other levels are not derived
                    // from the score but asked of the library one by one.
                    a.result = a.attempt.score >= gFarLevelScoreThr[kScoreLevel] ? 0 : -2;
                    // The decision of a level: the library at that level, with its threshold.
                    for (int level : plan.levels) {
                        ormel_SetAlgFarLevel(static_cast<uint8_t>(level));
                        const std::vector<uint8_t>& sample = tpl[g][i];
                        if (ormel_VerifyTwoTemplate(static_cast<uint16_t>(sample.size()), sample.data(),
                                                    static_cast<uint16_t>(enrolled.size()), enrolled.data(),
                                                    gFarLevelScoreThr[level], nullptr) == 0)
                            a.attempt.acceptedAt |= 1u << level;
                    }
                }
                (g == f ? r->genuine : r->impostor).push_back(a);
            }
        }
    }
    if (usable == 0) r->notEnrolled = 1;
}

FingerResult RunFinger(const ImageSet& set, const RunSettings& s, const RunPlan& plan, size_t f) {
    FingerResult r;
    // A template list in the plan is what selects the one-to-one mode; the stored-finger path
    // below is then not used.
    if (plan.templates != nullptr) {
        OneToOneAttempts(set, s, plan, f, &r);
        return r;
    }
    for (int i = 0; i < s.enrolled && i < static_cast<int>(set.images[f].size()); ++i)
        if (!set.images[f][static_cast<size_t>(i)].empty()) ++r.enrolImages;
    // Enrolment reads the far level: every finger enrols at the same one,
    // whatever level the previous finger's attempts ended at.
    ormel_SetAlgFarLevel(static_cast<uint8_t>(plan.enrolFarLevel));
    const std::vector<uint8_t> stored = EnrolFinger(set, static_cast<int>(f), s.enrolled, &r.enrolRefused);
    // A finger that can't be enrolled adds no attempts, so it leaves FAR and FRR unchanged and
    // shows only in the enrolment counts.
    if (stored.empty()) {
        r.notEnrolled = 1;
        return r;
    }
    for (size_t l = 0; l < plan.levels.size(); ++l) Attempts(set, s, f, stored, plan.levels[l], l == 0, &r);
    return r;
}

// Finger results through a file between the worker processes and the parent
// (the same program on both sides, so the records go as they lie in memory).
template <typename T>
void PutList(FILE* f, const std::vector<T>& v) {
    // The count goes first so that GetList knows how much to read. The elements are written as raw
    // bytes, so T must be trivially copyable and hold no pointers.
    const uint64_t n = v.size();
    std::fwrite(&n, sizeof n, 1, f);
    if (n != 0) std::fwrite(v.data(), sizeof(T), v.size(), f);
}
template <typename T>
bool GetList(FILE* f, std::vector<T>* v) {
    uint64_t n = 0;
    // The count is checked before the resize, so a damaged file can't ask for more than 2^30
    // records.
    if (std::fread(&n, sizeof n, 1, f) != 1 || n > (1u << 30)) return false;
    v->resize(n);
    return n == 0 || std::fread(v->data(), sizeof(T), n, f) == n;
}

// The order of the three counts and two lists must match GetFinger.
void PutFinger(FILE* f, const FingerResult& r) {
    const uint32_t head[3] = {r.enrolImages, r.enrolRefused, r.notEnrolled};
    std::fwrite(head, sizeof head, 1, f);
    PutList(f, r.genuine);
    PutList(f, r.impostor);
}

// On false, *r may be partly filled; RunFingers then overwrites the whole entry.
bool GetFinger(FILE* f, FingerResult* r) {
    uint32_t head[3] = {};
    if (std::fread(head, sizeof head, 1, f) != 1) return false;
    r->enrolImages = head[0];
    r->enrolRefused = head[1];
    r->notEnrolled = head[2];
    return GetList(f, &r->genuine) && GetList(f, &r->impostor);
}

// Fingers f with f % jobs == job, each in its own process after the set-up,
// so that the library's process-wide state is never shared.
std::vector<FingerResult> RunFingers(const ImageSet& set, const RunSettings& s, const RunPlan& plan) {
    const size_t n = set.images.size();
    std::vector<FingerResult> out(n);
    // No more workers than fingers, and at least one: 8 jobs for 3 fingers become 3, and an empty
    // set takes the single-process path and returns an empty list.
    const int jobs = std::max(1, std::min<int>(s.jobs, static_cast<int>(n)));
    if (jobs == 1) {
        for (size_t f = 0; f < n; ++f) out[f] = RunFinger(set, s, plan, f);
        return out;
    }
    std::vector<FILE*> files(static_cast<size_t>(jobs), nullptr);
    std::vector<pid_t> pids(static_cast<size_t>(jobs), -1);
    for (int j = 0; j < jobs; ++j) {
        // Opened before the fork so that parent and worker hold the same file. If this fails, the
        // pid stays -1 and the parent does the share below.
        files[static_cast<size_t>(j)] = std::tmpfile();
        if (files[static_cast<size_t>(j)] == nullptr) continue;
        // Empties the output buffers before the fork; otherwise the worker would inherit pending
        // text and could write it a second time.
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // With 10 fingers and 3 jobs, worker 1 does fingers 1, 4 and 7. The parent reads them
            // back in the same order.
            for (size_t f = static_cast<size_t>(j); f < n; f += static_cast<size_t>(jobs))
                PutFinger(files[static_cast<size_t>(j)], RunFinger(set, s, plan, f));
            // _exit skips the normal exit handling inherited from the parent, including the
            // flushing of streams, so the worker's own file is flushed explicitly and a failed
            // flush becomes exit status 1.
            _exit(std::fflush(files[static_cast<size_t>(j)]) == 0 ? 0 : 1);
        }
        pids[static_cast<size_t>(j)] = pid;
    }
    for (int j = 0; j < jobs; ++j) {
        FILE* file = files[static_cast<size_t>(j)];
        int status = 1;
        // The file is used only after its worker has ended normally with status 0; a failed fork,
        // a signal or another status all lead to the fallback.
        const bool ran = pids[static_cast<size_t>(j)] > 0 &&
                         waitpid(pids[static_cast<size_t>(j)], &status, 0) == pids[static_cast<size_t>(j)] &&
                         WIFEXITED(status) && WEXITSTATUS(status) == 0;
        bool read = ran && file != nullptr;
        // The file position is shared across the fork and stands where the worker stopped writing.
        if (read) std::rewind(file);
        for (size_t f = static_cast<size_t>(j); f < n; f += static_cast<size_t>(jobs)) {
            if (read && GetFinger(file, &out[f])) continue;
            // After one failed read the position in the file can't be relied on, so the rest of
            // this worker's fingers are computed here too. Those already read are kept.
            read = false;
            out[f] = RunFinger(set, s, plan, f);  // a worker that failed: this process does its share
        }
        if (file != nullptr) std::fclose(file);
    }
    return out;
}

}  // namespace

// Needs a successful Setup. Picks the levels, runs all fingers, then merges their records and
// derives the decisions at the levels asked for.
RunResult Run(const ImageSet& set, const RunSettings& s) {
    RunResult r;
    r.sweep = SweepLevels(s.levels);
    RunPlan plan;
    plan.levels = RunLevels(r.sweep, s.levels);
    // Read before any attempt changes it: every finger enrols at this level, and it is put back at
    // the end.
    plan.enrolFarLevel = XrGetAlgFarLevel();
    r.enrolFarLevel = plan.enrolFarLevel;
    Templates templates;
    if (s.oneToOne) {
        // Built once, before the workers fork, so they inherit the templates. The vector outlives
        // RunFingers, which the pointer in the plan depends on.
        templates.resize(set.images.size());
        for (size_t f = 0; f < set.images.size(); ++f)
            for (const auto& img : set.images[f]) templates[f].push_back(TemplateOf(img));
        plan.templates = &templates;
    }
    // Results come back in finger order whatever the number of jobs, so the merged lists have the
    // same order too.
    for (const FingerResult& f : RunFingers(set, s, plan)) {
        r.enrolImages += f.enrolImages;
        r.enrolRefused += f.enrolRefused;
        r.fingersNotEnrolled += f.notEnrolled;
        r.genuine.insert(r.genuine.end(), f.genuine.begin(), f.genuine.end());
        r.impostor.insert(r.impostor.end(), f.impostor.begin(), f.impostor.end());
    }
    // Needed because a single-job run, or a share taken over from a failed worker, changes the
    // level in this process.
    ormel_SetAlgFarLevel(static_cast<uint8_t>(r.enrolFarLevel));  // as the run found it
    // Counts attempts, not images: in the one-to-one mode a probe without a template is counted
    // once for each usable enrolled sub-template it meets.
    for (const ScoredAttempt& a : r.genuine)
        if (!a.attempt.matched) ++r.acquireFailures;
    for (const ScoredAttempt& a : r.impostor)
        if (!a.attempt.matched) ++r.acquireFailures;
    std::vector<Attempt> gen, imp;
    for (const ScoredAttempt& a : r.genuine) gen.push_back(a.attempt);
    for (const ScoredAttempt& a : r.impostor) imp.push_back(a.attempt);
    // One entry per level asked for, in the caller's order, so levelDecisions[k] belongs to
    // s.levels[k].
    for (int level : s.levels) r.levelDecisions.push_back(Decisions(gen, imp, level));
    return r;
}

}  // namespace frrfar

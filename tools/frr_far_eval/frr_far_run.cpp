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
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(finger) * 0xBF58476D1CE4E5B9ull +
                 static_cast<uint64_t>(impression) * 0x94D049BB133111EBull + salt;
    z ^= z >> 31;
    z *= 0xD6E8FEB86659FD93ull;
    z ^= z >> 32;
    return static_cast<uint32_t>(z % n);
}

bool IsRefusedBeforeMatching(int32_t result) { return result != 0 && result != -2; }

}  // namespace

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
            d.maxShift = std::min(cols, rows) / 2.0;
            d.distortion = 1.0;
            d.pressure = 0.25 + 0.5 * Pick(seed, f, i, 1, 101) / 100.0;
            d.noise = 2.0 + Pick(seed, f, i, 2, 5);
            const uint32_t skin = Pick(seed, f, i, 3, 6);  // one in six wet, one in six dry
            d.wet = skin == 0;
            d.dry = skin == 1;
            row.push_back(fingers::Impression(f, i, d).pixels);
        }
        set.images.push_back(std::move(row));
    }
    return set;
}

ImageSet BmpFolderSet(const std::string& folder, std::string* error) {
    ImageSet set;
    set.source = folder;
    std::map<int, std::map<int, std::vector<uint8_t>>> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = "cannot open folder " + folder;
        return set;
    }
    bool sized = false;
    while (const dirent* e = readdir(dir)) {
        int finger = 0, impression = 0;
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
        if (!sized) {
            set.cols = w;
            set.rows = h;
            sized = true;
        }
        if (w == set.cols && h == set.rows) {
            std::vector<uint8_t> px(static_cast<size_t>(w) * h);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(px.data() + static_cast<size_t>(y) * w,
                            reinterpret_cast<const uint8_t*>(img->imageData) +
                                static_cast<size_t>(y) * img->widthStep,
                            w);
            found[finger][impression] = std::move(px);
        } else {
            *error = "size differs from the first image: " + path;
        }
        XrReleaseImage(&img);
    }
    closedir(dir);
    if (found.empty()) {
        if (error->empty()) *error = "no finger_impression.bmp files in " + folder;
        return set;
    }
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

int32_t Setup(const ImageSet& set, const RunSettings& settings) {
    if (set.cols == 0 || set.cols > 255 || set.rows == 0 || set.rows > 255) return -1;
    int32_t r = ormel_SensorResourceCreate();
    if (r != 0) return r;
    ormel_SetFpSensorColsRows(static_cast<uint8_t>(set.cols), static_cast<uint8_t>(set.rows));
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

std::vector<uint8_t> EnrolFinger(const ImageSet& set, int finger, int enrolled, uint32_t* refused) {
    ormel_DeleteFingerTemplate();
    ormel_ResetFrrFarEnrollIndex();
    const auto& row = set.images[static_cast<size_t>(finger)];
    for (int i = 0; i < enrolled && i < static_cast<int>(row.size()); ++i) {
        if (row[static_cast<size_t>(i)].empty()) continue;
        if (ormel_Enroll_frr_far(row[static_cast<size_t>(i)].data()) != 0) ++*refused;
    }
    if (ormel_GetCurrentSubtemplatesNum(0) == 0) return {};
    // Writing the data marks the finger valid.
    std::vector<uint8_t> stored(ormel_GetTplDataSize(0));
    uint8_t type = 0;
    uint32_t size = static_cast<uint32_t>(stored.size());
    if (ormel_GetTplData(0, &type, &size, stored.data()) != 0) return {};
    stored.resize(size);
    return stored;
}

ScoredAttempt IdentifyAttempt(const std::vector<uint8_t>& stored, const std::vector<uint8_t>& image) {
    ormel_DeleteFingerTemplate();
    ScoredAttempt a;
    if (ormel_IniAlgTplData(0, 'y', static_cast<uint32_t>(stored.size()), stored.data()) != 0) {
        a.result = -1;
        a.attempt.matched = false;
        return a;
    }
    ormel_ClearVerifyScore();
    a.result = ormel_Identify_frr_far(image.data());
    a.attempt.matched = !IsRefusedBeforeMatching(a.result);
    a.attempt.score = a.attempt.matched ? static_cast<int32_t>(ormel_GetVerifyScore()) : 0;
    a.attempt.accepted = a.result == 0;
    return a;
}

namespace {

// The score of sample against one enrolled sub-template through
// ormel_VerifyTwoTemplate: it accepts exactly the thresholds up to the larger
// of the forward score and (when that is not 0) the reverse score, so the
// score is the largest threshold it accepts (found by doubling, then halving).
int32_t OneToOneScore(const std::vector<uint8_t>& sample, const std::vector<uint8_t>& enrolled) {
    auto accepts = [&](uint32_t t) {
        return ormel_VerifyTwoTemplate(static_cast<uint16_t>(sample.size()), sample.data(),
                                       static_cast<uint16_t>(enrolled.size()), enrolled.data(), t,
                                       nullptr) == 0;
    };
    if (!accepts(1)) return 0;
    uint32_t lo = 1, hi = 2;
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

std::vector<uint8_t> TemplateOf(const std::vector<uint8_t>& image) {
    if (image.empty()) return {};
    std::vector<uint8_t> out(65536);
    uint32_t size = static_cast<uint32_t>(out.size());
    if (ormel_GetImageTemplate(image.data(), &size, out.data()) != 0) return {};
    out.resize(size);
    return out;
}

RunResult RunOneToOne(const ImageSet& set, const RunSettings& s) {
    RunResult r;
    std::vector<std::vector<std::vector<uint8_t>>> tpl(set.images.size());
    for (size_t f = 0; f < set.images.size(); ++f)
        for (const auto& img : set.images[f]) tpl[f].push_back(TemplateOf(img));
    for (size_t f = 0; f < set.images.size(); ++f) {
        for (int e = 0; e < s.enrolled && e < static_cast<int>(tpl[f].size()); ++e) {
            const std::vector<uint8_t>& enrolled = tpl[f][static_cast<size_t>(e)];
            if (set.images[f][static_cast<size_t>(e)].empty()) continue;
            ++r.enrolImages;
            if (enrolled.empty()) {
                ++r.enrolRefused;
                continue;
            }
            for (size_t g = 0; g < set.images.size(); ++g) {
                for (size_t i = 0; i < tpl[g].size(); ++i) {
                    if (g == f && static_cast<int>(i) < s.enrolled) continue;
                    if (set.images[g][i].empty()) continue;
                    ScoredAttempt a;
                    a.enrolledFinger = set.fingerNames[f];
                    a.probeFinger = set.fingerNames[g];
                    a.impression = set.impressionNames[g][i];
                    a.attempt.matched = !tpl[g][i].empty();
                    a.attempt.score = a.attempt.matched ? OneToOneScore(tpl[g][i], enrolled) : 0;
                    a.result = a.attempt.matched ? 0 : -3;
                    (g == f ? r.genuine : r.impostor).push_back(a);
                    if (!a.attempt.matched) ++r.acquireFailures;
                }
            }
        }
    }
    // The decision of a level is the comparison with its score threshold.
    for (int level : s.levels) {
        const int32_t thr = gFarLevelScoreThr[std::clamp(level, 0, kXrFarLevelCount - 1)];
        std::vector<Attempt> gen, imp;
        for (ScoredAttempt a : r.genuine) {
            a.attempt.accepted = a.attempt.matched && a.attempt.score >= thr;
            gen.push_back(a.attempt);
        }
        for (ScoredAttempt a : r.impostor) {
            a.attempt.accepted = a.attempt.matched && a.attempt.score >= thr;
            imp.push_back(a.attempt);
        }
        r.levelDecisions.push_back(Decisions(gen, imp));
    }
    return r;
}

// What one enrolled finger contributes to a run.
struct FingerResult {
    uint32_t enrolImages = 0, enrolRefused = 0, notEnrolled = 0;
    std::vector<ScoredAttempt> genuine, impostor;          // the sweep
    std::vector<std::vector<Attempt>> levelGen, levelImp;  // per asked level
};

// Every attempt against the stored finger f at the current far level.
void Attempts(const ImageSet& set, const RunSettings& s, size_t f, const std::vector<uint8_t>& stored,
              std::vector<ScoredAttempt>* genuine, std::vector<ScoredAttempt>* impostor) {
    for (size_t g = 0; g < set.images.size(); ++g) {
        for (size_t i = 0; i < set.images[g].size(); ++i) {
            if (g == f && static_cast<int>(i) < s.enrolled) continue;
            if (set.images[g][i].empty()) continue;
            ScoredAttempt a = IdentifyAttempt(stored, set.images[g][i]);
            a.enrolledFinger = set.fingerNames[f];
            a.probeFinger = set.fingerNames[g];
            a.impression = set.impressionNames[g][i];
            (g == f ? genuine : impostor)->push_back(a);
        }
    }
}

FingerResult RunFinger(const ImageSet& set, const RunSettings& s, size_t f) {
    FingerResult r;
    for (int i = 0; i < s.enrolled && i < static_cast<int>(set.images[f].size()); ++i)
        if (!set.images[f][static_cast<size_t>(i)].empty()) ++r.enrolImages;
    const std::vector<uint8_t> stored = EnrolFinger(set, static_cast<int>(f), s.enrolled, &r.enrolRefused);
    if (stored.empty()) {
        r.notEnrolled = 1;
        r.levelGen.resize(s.levels.size());
        r.levelImp.resize(s.levels.size());
        return r;
    }
    // The sweep: at far level 28 the search stops only at a score of 20 or more.
    ormel_SetAlgFarLevel(28);
    Attempts(set, s, f, stored, &r.genuine, &r.impostor);
    for (int level : s.levels) {
        ormel_SetAlgFarLevel(static_cast<uint8_t>(level));
        std::vector<ScoredAttempt> gen, imp;
        Attempts(set, s, f, stored, &gen, &imp);
        r.levelGen.emplace_back();
        r.levelImp.emplace_back();
        for (const ScoredAttempt& a : gen) r.levelGen.back().push_back(a.attempt);
        for (const ScoredAttempt& a : imp) r.levelImp.back().push_back(a.attempt);
    }
    return r;
}

// Finger results through a file between the worker processes and the parent
// (the same program on both sides, so the records go as they lie in memory).
template <typename T>
void PutList(FILE* f, const std::vector<T>& v) {
    const uint64_t n = v.size();
    std::fwrite(&n, sizeof n, 1, f);
    if (n != 0) std::fwrite(v.data(), sizeof(T), v.size(), f);
}
template <typename T>
bool GetList(FILE* f, std::vector<T>* v) {
    uint64_t n = 0;
    if (std::fread(&n, sizeof n, 1, f) != 1 || n > (1u << 30)) return false;
    v->resize(n);
    return n == 0 || std::fread(v->data(), sizeof(T), n, f) == n;
}

void PutFinger(FILE* f, const FingerResult& r) {
    const uint32_t head[3] = {r.enrolImages, r.enrolRefused, r.notEnrolled};
    std::fwrite(head, sizeof head, 1, f);
    PutList(f, r.genuine);
    PutList(f, r.impostor);
    for (size_t l = 0; l < r.levelGen.size(); ++l) {
        PutList(f, r.levelGen[l]);
        PutList(f, r.levelImp[l]);
    }
}

bool GetFinger(FILE* f, size_t levels, FingerResult* r) {
    uint32_t head[3] = {};
    if (std::fread(head, sizeof head, 1, f) != 1) return false;
    r->enrolImages = head[0];
    r->enrolRefused = head[1];
    r->notEnrolled = head[2];
    if (!GetList(f, &r->genuine) || !GetList(f, &r->impostor)) return false;
    r->levelGen.resize(levels);
    r->levelImp.resize(levels);
    for (size_t l = 0; l < levels; ++l)
        if (!GetList(f, &r->levelGen[l]) || !GetList(f, &r->levelImp[l])) return false;
    return true;
}

// Fingers f with f % jobs == job, each in its own process after the set-up,
// so that the library's process-wide state is never shared.
std::vector<FingerResult> RunFingers(const ImageSet& set, const RunSettings& s) {
    const size_t n = set.images.size();
    std::vector<FingerResult> out(n);
    const int jobs = std::max(1, std::min<int>(s.jobs, static_cast<int>(n)));
    if (jobs == 1) {
        for (size_t f = 0; f < n; ++f) out[f] = RunFinger(set, s, f);
        return out;
    }
    std::vector<FILE*> files(static_cast<size_t>(jobs), nullptr);
    std::vector<pid_t> pids(static_cast<size_t>(jobs), -1);
    for (int j = 0; j < jobs; ++j) {
        files[static_cast<size_t>(j)] = std::tmpfile();
        if (files[static_cast<size_t>(j)] == nullptr) continue;
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            for (size_t f = static_cast<size_t>(j); f < n; f += static_cast<size_t>(jobs))
                PutFinger(files[static_cast<size_t>(j)], RunFinger(set, s, f));
            _exit(std::fflush(files[static_cast<size_t>(j)]) == 0 ? 0 : 1);
        }
        pids[static_cast<size_t>(j)] = pid;
    }
    for (int j = 0; j < jobs; ++j) {
        FILE* file = files[static_cast<size_t>(j)];
        int status = 1;
        const bool ran = pids[static_cast<size_t>(j)] > 0 &&
                         waitpid(pids[static_cast<size_t>(j)], &status, 0) == pids[static_cast<size_t>(j)] &&
                         WIFEXITED(status) && WEXITSTATUS(status) == 0;
        bool read = ran && file != nullptr;
        if (read) std::rewind(file);
        for (size_t f = static_cast<size_t>(j); f < n; f += static_cast<size_t>(jobs)) {
            if (read && GetFinger(file, s.levels.size(), &out[f])) continue;
            read = false;
            out[f] = RunFinger(set, s, f);  // a worker that failed: this process does its share
        }
        if (file != nullptr) std::fclose(file);
    }
    return out;
}

}  // namespace

RunResult Run(const ImageSet& set, const RunSettings& s) {
    if (s.oneToOne) return RunOneToOne(set, s);
    RunResult r;
    std::vector<std::vector<Attempt>> levelGen(s.levels.size()), levelImp(s.levels.size());
    for (const FingerResult& f : RunFingers(set, s)) {
        r.enrolImages += f.enrolImages;
        r.enrolRefused += f.enrolRefused;
        r.fingersNotEnrolled += f.notEnrolled;
        r.genuine.insert(r.genuine.end(), f.genuine.begin(), f.genuine.end());
        r.impostor.insert(r.impostor.end(), f.impostor.begin(), f.impostor.end());
        for (size_t l = 0; l < s.levels.size(); ++l) {
            levelGen[l].insert(levelGen[l].end(), f.levelGen[l].begin(), f.levelGen[l].end());
            levelImp[l].insert(levelImp[l].end(), f.levelImp[l].begin(), f.levelImp[l].end());
        }
    }
    for (const ScoredAttempt& a : r.genuine)
        if (!a.attempt.matched) ++r.acquireFailures;
    for (const ScoredAttempt& a : r.impostor)
        if (!a.attempt.matched) ++r.acquireFailures;
    for (size_t l = 0; l < s.levels.size(); ++l)
        r.levelDecisions.push_back(Decisions(levelGen[l], levelImp[l]));
    return r;
}

}  // namespace frrfar

// One evaluation run's plumbing: a BMP folder is read by its file names, and a
// small synthetic run gives the attempt counts of the protocol, scores only
// where matching ran, the same lists whatever the number of processes, every
// finger enrolled at the set-up's far level, and at every far level the
// acceptance the library itself gives at that level (checked against the
// library's calls made here).
#include "tools/frr_far_eval/frr_far_run.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sensorlib/features/xr_lib_settings.h"
#include "sensorlib/flows/ormel_flow_intake.h"
#include "sensorlib/flows/ormel_flow_services.h"
#include "sensorlib/flows/ormel_offline_eval.h"
#include "sensorlib/imagecore/xr_bmp.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/sensor/ormel_callbacks.h"
#include "sensorlib/sensor/ormel_resource.h"
#include "sensorlib/sensor/ormel_setters.h"

namespace frrfar {
namespace {

namespace fs = std::filesystem;

TEST(BmpFolderSet, ReadsFingerImpressionFilesInNumberOrder) {
    const fs::path dir = fs::temp_directory_path() / ("frr_far_bmp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const ImageSet synthetic = SyntheticSet(2, 3, 40, 48, 7);
    // Fingers 4 and 9, impressions 10, 2 and 5 (written out of order), a file
    // of another size, and names that are not finger_impression.bmp.
    const int numbers[3] = {10, 2, 5};
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 3; ++i) {
            std::string name = std::to_string(f == 0 ? 4 : 9);  // appended piece by piece for g++ 12 -O3
            name += '_';
            name += std::to_string(numbers[i]);
            name += ".bmp";
            ASSERT_EQ(XrSaveBmpBuffer((dir / name).c_str(), 40, 48, synthetic.images[f][i].data()), 0);
        }
    const std::vector<uint8_t> other(32 * 32, 100);
    ASSERT_EQ(XrSaveBmpBuffer((dir / "9_7.bmp").c_str(), 32, 32, other.data()), 0);
    std::ofstream(dir / "notes.txt") << "x";
    std::ofstream(dir / "4_1.png") << "x";
    std::string error;
    const ImageSet set = BmpFolderSet(dir.string(), &error);
    fs::remove_all(dir);
    EXPECT_NE(error.find("9_7.bmp"), std::string::npos) << error;  // the odd size is named and left out
    EXPECT_EQ(set.cols, 40u);
    EXPECT_EQ(set.rows, 48u);
    ASSERT_EQ(set.fingerNames, (std::vector<int>{4, 9}));
    ASSERT_EQ(set.impressionNames[0], (std::vector<int>{2, 5, 10}));
    // Impression 2 was synthetic impression 1 of its finger.
    EXPECT_EQ(set.images[1][0], synthetic.images[1][1]);
    EXPECT_EQ(set.images[0][2], synthetic.images[0][0]);
    std::string none;
    EXPECT_TRUE(BmpFolderSet((dir / "missing").string(), &none).images.empty());
    EXPECT_FALSE(none.empty());
}

TEST(Run, AttemptCountsFollowTheProtocolAndDoNotDependOnTheProcesses) {
    // 3 fingers x 4 impressions, 2 enrolled: per enrolled finger 2 genuine and
    // 8 impostor attempts.
    const ImageSet set = SyntheticSet(3, 4, 80, 128, 3);
    RunSettings s;
    s.enrolled = 2;
    s.levels = {15};
    ASSERT_EQ(frrfar::Setup(set, s), 0);
    ormel_SetAlgFarLevel(12);
    const RunResult one = frrfar::Run(set, s);
    // The run leaves the far level as it found it and enrols every finger there.
    EXPECT_EQ(XrGetAlgFarLevel(), 12);
    EXPECT_EQ(one.enrolFarLevel, 12);
    s.jobs = 3;
    const RunResult three = frrfar::Run(set, s);
    frrfar::Teardown();
    const uint32_t enrolledFingers = 3 - one.fingersNotEnrolled;
    EXPECT_EQ(one.enrolImages, 6u);
    EXPECT_EQ(one.genuine.size(), 2u * enrolledFingers);
    EXPECT_EQ(one.impostor.size(), 8u * enrolledFingers);
    for (const ScoredAttempt& a : one.genuine) {
        EXPECT_EQ(a.enrolledFinger, a.probeFinger);
        EXPECT_GE(a.impression, 2);
        EXPECT_EQ(a.attempt.AcceptedAt(kScoreLevel), a.result == 0);
        if (!a.attempt.matched) {
            EXPECT_EQ(a.attempt.score, 0);
        }
    }
    for (const ScoredAttempt& a : one.impostor) EXPECT_NE(a.enrolledFinger, a.probeFinger);
    ASSERT_EQ(one.levelDecisions.size(), 1u);
    EXPECT_EQ(one.levelDecisions[0].genuine, one.genuine.size());
    auto same = [](const std::vector<ScoredAttempt>& a, const std::vector<ScoredAttempt>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].enrolledFinger != b[i].enrolledFinger || a[i].probeFinger != b[i].probeFinger ||
                a[i].impression != b[i].impression || a[i].result != b[i].result ||
                a[i].attempt.score != b[i].attempt.score ||
                a[i].attempt.acceptedAt != b[i].attempt.acceptedAt)
                return false;
        return true;
    };
    EXPECT_TRUE(same(one.genuine, three.genuine));
    EXPECT_TRUE(same(one.impostor, three.impostor));
    EXPECT_EQ(one.levelDecisions[0].genuineRejected, three.levelDecisions[0].genuineRejected);
    EXPECT_EQ(one.levelDecisions[0].impostorsAccepted, three.levelDecisions[0].impostorsAccepted);
}

TEST(SweepLevels, OneLevelPerThresholdPreferringTheAskedOnes) {
    // The far-level table by hand: threshold 0 at levels 0-3, 1 at 4, 2 at 5,
    // 3 at 6, 4 at 7-10, 5 at 11-12, 6 at 13, 7 at 14, 8 at 15-16, then 9 to
    // 20 at levels 17 to 28.
    const std::vector<ThresholdLevel> plain = SweepLevels({});
    ASSERT_EQ(plain.size(), 21u);
    const int lowest[21] = {0, 4, 5, 6, 7, 11, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    for (int t = 0; t <= 20; ++t) {
        EXPECT_EQ(plain[static_cast<size_t>(t)].threshold, t);
        EXPECT_EQ(plain[static_cast<size_t>(t)].level, lowest[t]) << "threshold " << t;
    }
    // Asked 10 and 8 (both threshold 4: the first asked wins) and 16.
    const std::vector<ThresholdLevel> asked = SweepLevels({10, 8, 16});
    EXPECT_EQ(asked[4].level, 10);
    EXPECT_EQ(asked[8].level, 16);
    EXPECT_EQ(asked[5].level, 11);
    // The run visits 28 first, every sweep level once, and the asked 8 too.
    const std::vector<int> levels = RunLevels(asked, {10, 8, 16});
    EXPECT_EQ(levels.front(), kScoreLevel);
    EXPECT_EQ(levels.size(), 22u);
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 8), 1);
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 28), 1);
}

// The library's acceptance of every attempt of a run at `level`, by its own
// calls: each enrolled finger enrolled at the run's level, then every probe
// identified from the stored bytes at `level`, in the run's order.
std::vector<bool> LibraryAccepts(const ImageSet& set, int enrolled, int enrolLevel, int level, bool genuine) {
    std::vector<bool> out;
    for (size_t f = 0; f < set.images.size(); ++f) {
        ormel_SetAlgFarLevel(static_cast<uint8_t>(enrolLevel));
        ormel_DeleteFingerTemplate();
        ormel_ResetFrrFarEnrollIndex();
        for (int i = 0; i < enrolled; ++i) ormel_Enroll_frr_far(set.images[f][static_cast<size_t>(i)].data());
        std::vector<uint8_t> stored(ormel_GetTplDataSize(0));
        uint8_t type = 0;
        uint32_t size = static_cast<uint32_t>(stored.size());
        if (ormel_GetCurrentSubtemplatesNum(0) == 0 || ormel_GetTplData(0, &type, &size, stored.data()) != 0)
            continue;
        ormel_SetAlgFarLevel(static_cast<uint8_t>(level));
        for (size_t g = 0; g < set.images.size(); ++g) {
            if ((g == f) != genuine) continue;
            for (size_t i = g == f ? static_cast<size_t>(enrolled) : 0; i < set.images[g].size(); ++i) {
                ormel_DeleteFingerTemplate();
                EXPECT_EQ(ormel_IniAlgTplData(0, 'y', size, stored.data()), 0);
                out.push_back(ormel_Identify_frr_far(set.images[g][i].data()) == 0);
            }
        }
    }
    return out;
}

TEST(Run, EveryThresholdsRowIsTheLibrarysDecisionAtItsLevel) {
    ImageSet set = SyntheticSet(3, 4, 80, 128, 5);
    // A blank probe: refused before matching at every level, accepted at none.
    std::fill(set.images[2][3].begin(), set.images[2][3].end(), uint8_t{200});
    RunSettings s;
    s.enrolled = 2;
    s.levels = {10};
    ASSERT_EQ(frrfar::Setup(set, s), 0);
    const RunResult r = frrfar::Run(set, s);
    ASSERT_EQ(r.fingersNotEnrolled, 0u);
    EXPECT_EQ(r.acquireFailures, 3u);  // once per enrolled finger
    // Threshold 4 at the asked level 10, threshold 5 at level 11, 20 at 28.
    for (int level : {10, 11, 28}) {
        const std::vector<bool> gen = LibraryAccepts(set, 2, r.enrolFarLevel, level, true);
        const std::vector<bool> imp = LibraryAccepts(set, 2, r.enrolFarLevel, level, false);
        ASSERT_EQ(gen.size(), r.genuine.size());
        ASSERT_EQ(imp.size(), r.impostor.size());
        uint32_t impAccepted = 0, genRejected = 0;
        for (size_t i = 0; i < gen.size(); ++i) {
            EXPECT_EQ(r.genuine[i].attempt.AcceptedAt(level), gen[i])
                << "level " << level << ", genuine " << i;
            genRejected += gen[i] ? 0 : 1;
        }
        for (size_t i = 0; i < imp.size(); ++i) {
            EXPECT_EQ(r.impostor[i].attempt.AcceptedAt(level), imp[i])
                << "level " << level << ", impostor " << i;
            impAccepted += imp[i] ? 1 : 0;
        }
        std::vector<Attempt> g, m;
        for (const ScoredAttempt& a : r.genuine) g.push_back(a.attempt);
        for (const ScoredAttempt& a : r.impostor) m.push_back(a.attempt);
        const std::vector<RatePoint> table = DecisionTable(g, m, r.sweep);
        const RatePoint& row = table[gFarLevelScoreThr[level]];
        EXPECT_EQ(row.level, level);
        EXPECT_EQ(row.impostorsAccepted, impAccepted);
        EXPECT_EQ(row.genuineRejected, genRejected);
        if (level == 10) {  // the asked level's own report
            EXPECT_EQ(r.levelDecisions[0].impostorsAccepted, impAccepted);
            EXPECT_EQ(r.levelDecisions[0].genuineRejected, genRejected);
        }
    }
    frrfar::Teardown();
}

// The far level at each enrolment image: the quality callback is asked once
// per image, in the enrolment flow (flow mode 1), and answers that its
// figures do not count, so the library measures the image itself.
std::vector<int> enrolLevels;
int32_t RecordEnrolLevel(uint8_t*, uint8_t*, uint8_t*, uint8_t*) {
    if (g_flowMode == 1) enrolLevels.push_back(XrGetAlgFarLevel());
    return -1;
}

// Every finger enrols at the far level the set-up leaves, not at the level
// the previous finger's attempts ended at (the run's last level).
TEST(Run, EveryFingerEnrolsAtTheSetUpLevel) {
    const ImageSet set = SyntheticSet(3, 3, 80, 128, 11);
    RunSettings s;
    s.enrolled = 2;
    s.levels = {10};
    ASSERT_EQ(frrfar::Setup(set, s), 0);
    ASSERT_NE(RunLevels(SweepLevels(s.levels), s.levels).back(), 12);
    ormel_SetAlgFarLevel(12);
    enrolLevels.clear();
    g_pfnImgQualityByFw = RecordEnrolLevel;
    const RunResult r = frrfar::Run(set, s);
    g_pfnImgQualityByFw = nullptr;
    frrfar::Teardown();
    EXPECT_EQ(r.enrolImages, 6u);
    EXPECT_EQ(enrolLevels, std::vector<int>(6, 12));
}

TEST(Run, OneToOneAcceptsAtALevelAsTheLibraryDoesThereWithItsThreshold) {
    // 3 fingers x 3 impressions, 1 enrolled: per finger 2 genuine, 6 impostor.
    const ImageSet set = SyntheticSet(3, 3, 80, 128, 9);
    RunSettings s;
    s.enrolled = 1;
    s.levels = {7};
    s.oneToOne = true;
    ASSERT_EQ(frrfar::Setup(set, s), 0);
    const RunResult r = frrfar::Run(set, s);
    ASSERT_EQ(r.genuine.size() + r.impostor.size(), 24u);
    auto tpl = [&](int finger, int impression) {
        std::vector<uint8_t> out(65536);
        uint32_t size = static_cast<uint32_t>(out.size());
        const bool ok =
            ormel_GetImageTemplate(
                set.images[static_cast<size_t>(finger - 1)][static_cast<size_t>(impression)].data(), &size,
                out.data()) == 0;
        out.resize(ok ? size : 0);
        return out;
    };
    for (const std::vector<ScoredAttempt>* list : {&r.genuine, &r.impostor})
        for (const ScoredAttempt& a : *list) {
            const std::vector<uint8_t> enrolled = tpl(a.enrolledFinger, 0),
                                       sample = tpl(a.probeFinger, a.impression);
            ASSERT_FALSE(enrolled.empty());
            ASSERT_FALSE(sample.empty());
            for (int level : {7, 11, 28}) {
                ormel_SetAlgFarLevel(static_cast<uint8_t>(level));
                const bool accepted =
                    ormel_VerifyTwoTemplate(static_cast<uint16_t>(sample.size()), sample.data(),
                                            static_cast<uint16_t>(enrolled.size()), enrolled.data(),
                                            gFarLevelScoreThr[level], nullptr) == 0;
                EXPECT_EQ(a.attempt.AcceptedAt(level), accepted) << "level " << level;
            }
        }
    frrfar::Teardown();
}

}  // namespace
}  // namespace frrfar

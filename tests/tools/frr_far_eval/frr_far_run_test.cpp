// One evaluation run's plumbing: a BMP folder is read by its file names, and a
// small synthetic run gives the attempt counts of the protocol, scores only
// where matching ran, and the same lists whatever the number of processes.
#include "tools/frr_far_eval/frr_far_run.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sensorlib/imagecore/xr_bmp.h"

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
    const RunResult one = frrfar::Run(set, s);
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
        EXPECT_EQ(a.attempt.accepted, a.result == 0);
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
                a[i].attempt.score != b[i].attempt.score)
                return false;
        return true;
    };
    EXPECT_TRUE(same(one.genuine, three.genuine));
    EXPECT_TRUE(same(one.impostor, three.impostor));
    EXPECT_EQ(one.levelDecisions[0].genuineRejected, three.levelDecisions[0].genuineRejected);
    EXPECT_EQ(one.levelDecisions[0].impostorsAccepted, three.levelDecisions[0].impostorsAccepted);
}

}  // namespace
}  // namespace frrfar

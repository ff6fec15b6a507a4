// Matching on the synthetic fingers: a stored sub-template built from an
// impression (enhancement, keypoints, bit image), and a sample made from its
// keypoints and bit image by a known rotation (up to 20 degrees either way)
// and translation, with a few descriptor bits changed. match_template must
// find that transform within a pixel and the decision accept it; the
// template of an unrelated finger must fail. Pair counts and probabilities
// of real impression pairs (the same finger and other fingers) are printed
// for looking, without a pass mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithm/core/tensor.h"
#include "algorithm/image/binary_image.h"
#include "algorithm/image/image_enhance.h"
#include "algorithm/match/brisk_feat.h"
#include "algorithm/match/match_template.h"
#include "hardware/sim/fingers/fingers.h"
#include "tests/algorithm/match/match_test_support.h"

namespace {

using matchtest::lcg_t;
using matchtest::MatchTest;

class MatchSyntheticTest : public MatchTest {
  protected:
    int rows() const { return int(algo_param.height); }
    int cols() const { return int(algo_param.width); }

    // Template building's image steps on an 8-bit impression.
    jigsaw_t* build(const fingers::GreyImage& g) {
        jigsaw_t* j = subtpl({});
        tensor_t* t = tensor_create(ELEM_UCHAR, 2, uint32_t(cols()), uint32_t(rows()));
        EXPECT_NE(t, nullptr);
        if (t == nullptr || j == nullptr) return nullptr;
        std::memcpy(t->data, g.pixels.data(), g.pixels.size());
        EXPECT_EQ(image_enhance(t), 0);
        int32_t mx = 0, mn = 0;
        EXPECT_EQ(calc_brisk_feat(t, jigsaw_features(j), nullptr, &mx, &mn), 0);
        j->feat_num_max = uint8_t(mx);
        j->feat_num_min = uint8_t(mn);
        uint16_t* px = static_cast<uint16_t*>(t->data);
        for (uint32_t i = 0; i < t->num; ++i) px[i] = uint16_t(px[i] >> 7);
        EXPECT_EQ(build_binary_image(t, jigsaw_binary(j)), 0);
        tensor_free(t);
        return j;
    }

    fingers::GreyImage impression(int finger, int impression, uint64_t seed = 0) {
        fingers::ImpressionDesc d;
        d.rows = rows();
        d.cols = cols();
        d.seed = seed;
        return fingers::Impression(finger, impression, d);
    }

    // The sample seen by a sensor turned by theta and shifted: stored point
    // k = R(theta) s + t. Keypoints leaving the frame are dropped, orientation
    // codes turn with the image, `flips` descriptor bits change per keypoint
    // (groups re-ordered by bit count), the bit image is resampled.
    jigsaw_t* moved(const jigsaw_t* stored, double theta, double tx, double ty, int flips, uint64_t seed) {
        lcg_t r(seed);
        const uint32_t size = algo_param.feat_record_size, words = algo_param.desc_words;
        const uint8_t* f = jigsaw_features(stored);
        const int counts[2] = {stored->feat_num_max, stored->feat_num_min};
        const double c = std::cos(theta), s = std::sin(theta);
        const int turn = int(std::lround(theta * 255.0 / (2.0 * M_PI)));
        std::vector<std::vector<uint8_t>> groups[2];
        int first = 0;
        for (int g = 0; g < 2; ++g) {
            for (int i = 0; i < counts[g]; ++i) {
                std::vector<uint8_t> rec(f + (first + i) * size, f + (first + i + 1) * size);
                const double dx = rec[0] - tx, dy = rec[1] - ty;
                const long x = std::lround(c * dx + s * dy), y = std::lround(-s * dx + c * dy);
                if (x < 1 || y < 1 || x > cols() - 2 || y > rows() - 2) continue;
                rec[0] = uint8_t(x);
                rec[1] = uint8_t(y);
                int code = int8_t(rec[2]) - turn;
                if (code > 127) code -= 255;
                if (code < -127) code += 255;
                rec[2] = uint8_t(int8_t(code));
                for (int k = 0; k < flips; ++k) {
                    const uint32_t bit = r.next() % (32 * words);
                    rec[4 + bit / 8] ^= uint8_t(1u << (bit % 8));
                }
                int bits = 0;
                for (uint32_t b = 4; b < 4 + 4 * words; ++b) bits += std::popcount(unsigned(rec[b]));
                rec[3] = uint8_t(bits);
                groups[g].push_back(rec);
            }
            std::stable_sort(groups[g].begin(), groups[g].end(),
                             [](const auto& a, const auto& b) { return a[3] < b[3]; });
            first += counts[g];
        }
        jigsaw_t* j = subtpl({});
        uint8_t* out = jigsaw_features(j);
        int k = 0;
        for (int g = 0; g < 2; ++g)
            for (const auto& rec : groups[g]) std::memcpy(out + size * k++, rec.data(), size);
        j->feat_num_max = uint8_t(groups[0].size());
        j->feat_num_min = uint8_t(groups[1].size());
        const uint8_t* from = jigsaw_binary(stored);
        uint8_t* to = jigsaw_binary(j);
        for (int y = 0; y < rows(); ++y)
            for (int x = 0; x < cols(); ++x) {
                const long u = std::lround(c * x - s * y + tx), v = std::lround(s * x + c * y + ty);
                if (u < 0 || v < 0 || u >= cols() || v >= rows()) continue;
                const long i = v * cols() + u, o = long(y) * cols() + x;
                if (from[i / 8] & (1u << (i % 8))) to[o / 8] |= uint8_t(1u << (o % 8));
            }
        return j;
    }
};

TEST_F(MatchSyntheticTest, KnownRotationAndTranslationAreFoundAndAccepted) {
    struct row {
        double degrees, tx, ty;
    } moves[] = {{0, 0, 0}, {-20, 6, -4}, {-12, -5, 7}, {-5, 3, 3}, {7, -8, -2}, {15, 4, 9}, {20, -6, 5}};
    for (const auto& size : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        init(size.first, size.second);
        jigsaw_t* stored = build(impression(3, 0));
        ASSERT_NE(stored, nullptr);
        ASSERT_GE(stored->feat_num_max + stored->feat_num_min, 20) << size.first;
        std::printf("%ux%u: %d + %d keypoints stored\n", size.first, size.second, stored->feat_num_max,
                    stored->feat_num_min);
        for (const row& m : moves) {
            const double theta = m.degrees * M_PI / 180.0;
            jigsaw_t* sample = moved(stored, theta, m.tx, m.ty, 4, uint64_t(m.degrees + 100));
            float H[10] = {};
            const arena_mark before;
            const int32_t n = match_template(sample, stored, H);
            EXPECT_TRUE(before.same());
            ASSERT_GE(n, algo_param.min_pairs) << size.first << " at " << m.degrees << " degrees";
            // The frame's corners land within a pixel of where the motion puts them.
            for (const auto& p : {std::pair<int, int>{0, 0}, {cols(), 0}, {cols(), rows()}, {0, rows()}}) {
                const double wx = std::cos(theta) * p.first - std::sin(theta) * p.second + m.tx;
                const double wy = std::sin(theta) * p.first + std::cos(theta) * p.second + m.ty;
                EXPECT_NEAR(H[0] * p.first + H[1] * p.second + H[2], wx, 1.0)
                    << m.degrees << " corner " << p.first << "," << p.second;
                EXPECT_NEAR(H[3] * p.first + H[4] * p.second + H[5], wy, 1.0)
                    << m.degrees << " corner " << p.first << "," << p.second;
            }
            EXPECT_NEAR(H[9], theta, 0.02);
            float s = 0, p = 0;
            EXPECT_EQ(
                match_decision(sample, stored, n, sample->overlap_area + sample->invalid_area, &s, &p, H), 0)
                << size.first << " at " << m.degrees << " degrees: " << n << " pairs, s " << s << ", p " << p;
            EXPECT_GT(sample->overlap_area, 0);
        }
        // An unrelated finger fails: too few pairs, or the decision rejects.
        for (int other : {7, 11, 19}) {
            jigsaw_t* stranger = build(impression(other, 0, 5));
            float H[10] = {};
            const int32_t n = match_template(stranger, stored, H);
            float s = 0, p = 0;
            const bool accepted =
                n >= algo_param.min_pairs &&
                match_decision(stranger, stored, n, stranger->overlap_area + stranger->invalid_area, &s, &p,
                               H) == 0;
            EXPECT_FALSE(accepted) << size.first << " finger " << other << ": " << n << " pairs, p " << p;
        }
    }
}

// Real impressions: pose, pressure, noise and distortion differ. For
// looking only (the enhancement and keypoints decide these numbers).
TEST_F(MatchSyntheticTest, PrintPairCountsOfImpressionPairs) {
    for (const auto& size : {std::pair<uint32_t, uint32_t>{128, 80}, {80, 64}}) {
        init(size.first, size.second);
        for (int finger : {3, 12}) {
            jigsaw_t* stored = build(impression(finger, 0));
            for (int other : {finger, finger + 1}) {
                for (int imp = 1; imp <= 3; ++imp) {
                    jigsaw_t* sample = build(impression(other, imp));
                    float H[10] = {};
                    algotest::lines().clear();
                    const int32_t n = match_template(sample, stored, H);
                    int candidates = 0;
                    for (const auto& l : algotest::lines())
                        std::sscanf(l.text.c_str(), "-V-: descriptor pair num -> %d,", &candidates);
                    float s = 0, p = 0;
                    const int32_t ret =
                        n > 0 ? match_decision(sample, stored, n, sample->overlap_area + sample->invalid_area,
                                               &s, &p, H)
                              : -2;
                    std::printf(
                        "%ux%u %s finger %d/%d impression %d: %d + %d keypoints, %d descriptor pairs, %d "
                        "pairs, "
                        "similarity %.3f, p %.3f, %s\n",
                        size.first, size.second, other == finger ? "genuine " : "impostor", finger, other,
                        imp, sample->feat_num_max, sample->feat_num_min, candidates, n, s, p,
                        n >= algo_param.min_pairs && ret == 0 ? "accepted" : "rejected");
                }
            }
        }
    }
}

}  // namespace

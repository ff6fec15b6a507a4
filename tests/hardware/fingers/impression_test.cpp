// Impressions: the same (finger, impression, description) gives the same bytes;
// the pose is the known transform (sensor and master points map both ways, and
// two impressions of one finger agree through it far better than impressions of
// two fingers); sizes are those asked for; partial, wet, dry and pressure change
// the image the way their names say.
#include <gtest/gtest.h>

#include <cmath>

#include "hardware/sim/fingers/fingers.h"
#include "tests/hardware/fingers/measure.h"

namespace {

using fingers::GreyImage;
using fingers::ImpressionDesc;

ImpressionDesc Sized(int rows, int cols) {
    ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    return d;
}

double ContactShare(const GreyImage& img) {
    int n = 0;
    for (auto v : img.contact) n += v;
    return static_cast<double>(n) / static_cast<double>(img.contact.size());
}

TEST(FingersImpression, SameArgumentsSameBytesOtherArgumentsOtherImages) {
    ImpressionDesc d = Sized(128, 80);
    d.wet = true;
    const GreyImage a = fingers::Impression(12, 3, d);
    const GreyImage b = fingers::Impression(*fingers::MasterFinger(12), 3, d);  // by master, as the tool does
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.contact, b.contact);
    EXPECT_NE(fingers::Impression(12, 4, d).pixels, a.pixels);
    EXPECT_NE(fingers::Impression(13, 3, d).pixels, a.pixels);
    ImpressionDesc other = d;
    other.seed = 5;
    EXPECT_NE(fingers::Impression(12, 3, other).pixels, a.pixels);
}

TEST(FingersImpression, SensorSizesAndClampedSizes) {
    struct Case {
        int rows, cols, wantRows, wantCols;
    } cases[] = {{128, 80, 128, 80}, {80, 64, 80, 64}, {196, 40, 196, 40}, {176, 36, 176, 36},
                 {56, 56, 56, 56},   {1, 1, 1, 1},     {0, -3, 1, 1},      {5000, 7, 1024, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        const GreyImage img = fingers::Impression(2, 1, Sized(c.rows, c.cols));
        ASSERT_EQ(img.rows, c.wantRows);
        ASSERT_EQ(img.cols, c.wantCols);
        EXPECT_EQ(img.pixels.size(), static_cast<std::size_t>(c.wantRows) * c.wantCols);
        EXPECT_EQ(img.contact.size(), img.pixels.size());
        if (c.rows >= 56 && c.rows <= 196) {
            EXPECT_GT(ContactShare(img), 0.85);  // a plain press covers the sensor
        }
    }
}

TEST(FingersImpression, PoseMapsBothWaysAndStaysInItsLimits) {
    const auto master = fingers::MasterFinger(5);
    double largest = 0;
    for (int k = 1; k <= 40; ++k) {
        const fingers::Pose p = fingers::ImpressionPose(*master, k, Sized(128, 80));
        EXPECT_LE(std::fabs(p.angle), 30 * fingertest::kPi / 180 + 1e-12);
        largest = std::max(largest, std::fabs(p.angle));
        EXPECT_LE(std::fabs(p.m0x - master->centreX), 36.0);
        EXPECT_LE(std::fabs(p.m0y - master->centreY), 36.0);
        for (const auto& [col, row] : {std::pair{0.0, 0.0}, {79.0, 127.0}, {40.5, 3.25}, {-20.0, 150.0}}) {
            double mx, my, c2, r2;
            fingers::ToMaster(p, 128, 80, col, row, &mx, &my);
            fingers::ToSensor(p, 128, 80, mx, my, &c2, &r2);
            EXPECT_NEAR(c2, col, 1e-6);
            EXPECT_NEAR(r2, row, 1e-6);
        }
    }
    EXPECT_GT(largest, 20 * fingertest::kPi / 180);  // the rotations use their range

    // Without rotation, shift and distortion the sensor's centre lies on the
    // finger's centre and a pixel step is a master pixel step.
    ImpressionDesc still = Sized(128, 80);
    still.maxRotationDeg = still.maxShift = still.distortion = 0;
    const fingers::Pose p = fingers::ImpressionPose(*master, 1, still);
    double mx, my;
    fingers::ToMaster(p, 128, 80, 39.5 + 10, 63.5 - 4, &mx, &my);
    EXPECT_NEAR(mx, master->centreX + 10, 1e-9);
    EXPECT_NEAR(my, master->centreY - 4, 1e-9);
}

// Correlation of a's pixels with b's at the same skin point, over the pixels
// both touch.
double AgreementThroughPoses(const GreyImage& a, const GreyImage& b) {
    std::vector<double> va, vb;
    for (int r = 0; r < a.rows; ++r)
        for (int c = 0; c < a.cols; ++c) {
            if (!a.contact[static_cast<std::size_t>(r) * a.cols + c]) continue;
            double mx, my, bc, br;
            fingers::ToMaster(a.pose, a.rows, a.cols, c, r, &mx, &my);
            fingers::ToSensor(b.pose, b.rows, b.cols, mx, my, &bc, &br);
            if (bc < 0 || br < 0 || bc > b.cols - 1 || br > b.rows - 1) continue;
            if (!b.contact[static_cast<std::size_t>(std::lround(br)) * b.cols + std::lround(bc)]) continue;
            va.push_back(a.pixels[static_cast<std::size_t>(r) * a.cols + c]);
            vb.push_back(fingertest::Sample(b.pixels, b.rows, b.cols, bc, br));
        }
    return va.size() < 500 ? 0.0 : fingertest::Correlation(va, vb);
}

TEST(FingersImpression, ImpressionsOfOneFingerAlignThroughTheirPoses) {
    ImpressionDesc d = Sized(128, 80);
    d.maxShift = 12;  // enough common skin between two impressions
    for (int f : {3, 8, 21}) {
        SCOPED_TRACE("finger " + std::to_string(f));
        const GreyImage a = fingers::Impression(f, 1, d), b = fingers::Impression(f, 2, d);
        const GreyImage other = fingers::Impression(f + 1, 2, d);
        const double same = AgreementThroughPoses(a, b), different = AgreementThroughPoses(a, other);
        EXPECT_GT(same, 0.6);
        EXPECT_LT(std::fabs(different), 0.25);
        // The poses matter: without them (pixel on pixel) one finger agrees far less.
        std::vector<double> pa(a.pixels.begin(), a.pixels.end()), pb(b.pixels.begin(), b.pixels.end());
        EXPECT_LT(fingertest::Correlation(pa, pb), same - 0.3);
    }
}

// Skin points of an impression whose master ridge value is above `above` (or
// below `-above` for valleys), and the mean grey there.
struct SkinStats {
    double ridgeMean = 0, valleyMean = 0, brightRidgeShare = 0, darkShare = 0;
};

SkinStats Stats(const GreyImage& img) {
    const auto master = fingers::MasterFinger(img.finger);
    double ridgeSum = 0, valleySum = 0;
    int ridges = 0, valleys = 0, brightRidges = 0, dark = 0, touched = 0;
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * img.cols + c;
            if (!img.contact[i]) continue;
            ++touched;
            if (img.pixels[i] < 128) ++dark;
            double mx, my;
            fingers::ToMaster(img.pose, img.rows, img.cols, c, r, &mx, &my);
            const int x = static_cast<int>(std::lround(mx)), y = static_cast<int>(std::lround(my));
            if (x < 0 || y < 0 || x >= master->cols || y >= master->rows) continue;
            const float v = master->ridges[static_cast<std::size_t>(y) * master->cols + x];
            if (v > 0.7f) {
                ridgeSum += img.pixels[i], ++ridges;
                if (img.pixels[i] > 128) ++brightRidges;
            } else if (v < -0.7f) {
                valleySum += img.pixels[i], ++valleys;
            }
        }
    SkinStats s;
    s.ridgeMean = ridgeSum / std::max(ridges, 1);
    s.valleyMean = valleySum / std::max(valleys, 1);
    s.brightRidgeShare = static_cast<double>(brightRidges) / std::max(ridges, 1);
    s.darkShare = static_cast<double>(dark) / std::max(touched, 1);
    return s;
}

// Share of 8 x 8 blocks with ridge contrast, measured on the pixels alone.
double TexturedShare(const GreyImage& img) {
    int blocks = 0, textured = 0;
    for (int r = 0; r + 8 <= img.rows; r += 8)
        for (int c = 0; c + 8 <= img.cols; c += 8) {
            double s = 0, s2 = 0;
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                    const double v = img.pixels[static_cast<std::size_t>(r + i) * img.cols + c + j];
                    s += v, s2 += v * v;
                }
            const double var = s2 / 64 - (s / 64) * (s / 64);
            ++blocks;
            if (var > 400) ++textured;  // deviation above 20 grey levels
        }
    return static_cast<double>(textured) / blocks;
}

TEST(FingersImpression, ConditionsChangeWhatTheirNamesSay) {
    for (int f : {4, 9}) {
        for (int k : {1, 2}) {
            SCOPED_TRACE("finger " + std::to_string(f) + " impression " + std::to_string(k));
            ImpressionDesc d = Sized(128, 80);
            const GreyImage plain = fingers::Impression(f, k, d);
            const SkinStats ps = Stats(plain);
            EXPECT_LT(ps.ridgeMean + 80, ps.valleyMean);  // dark ridges on bright valleys
            EXPECT_GT(TexturedShare(plain), 0.9);

            d.partial = true;
            const GreyImage partial = fingers::Impression(f, k, d);
            EXPECT_LT(ContactShare(partial), 0.75 * ContactShare(plain));
            EXPECT_LT(TexturedShare(partial), 0.8 * TexturedShare(plain));
            EXPECT_GT(ContactShare(partial), 0.1);  // still a finger at the edge

            d.partial = false;
            d.wet = true;
            const SkinStats ws = Stats(fingers::Impression(f, k, d));
            EXPECT_LT(ws.valleyMean, ps.valleyMean - 30);  // merged valleys: darker between the ridges

            d.wet = false;
            d.dry = true;
            const SkinStats ds = Stats(fingers::Impression(f, k, d));
            EXPECT_GT(ds.brightRidgeShare, ps.brightRidgeShare + 0.15);  // ridges broken by bright gaps
            EXPECT_GT(ds.valleyMean, ps.valleyMean);

            d.dry = false;
            d.pressure = 0.1;
            const SkinStats light = Stats(fingers::Impression(f, k, d));
            d.pressure = 0.9;
            const SkinStats hard = Stats(fingers::Impression(f, k, d));
            EXPECT_GT(hard.darkShare, light.darkShare + 0.1);  // hard presses widen the ridges
        }
    }
}

TEST(FingersImpression, HandMadePosesAndNumbersAreSafe) {
    const auto master = fingers::MasterFinger(1);
    ImpressionDesc d = Sized(20, 10);
    d.pressure = d.noise = d.maxRotationDeg = std::nan("");
    d.distortion = -5;
    const GreyImage a = fingers::Impression(*master, 1, d);
    EXPECT_EQ(a.pixels.size(), 200u);
    fingers::Pose nowhere;  // no pressed area, r0 of 0, an angle that is not a number
    nowhere.r0 = 0;
    nowhere.angle = std::nan("");
    const GreyImage b = fingers::RenderImpression(*master, 1, nowhere, Sized(20, 10));
    EXPECT_EQ(b.pixels.size(), 200u);
    double mx = 0, my = 0;
    fingers::Pose still;
    still.r0 = 0;
    fingers::ToMaster(still, 20, 10, 4.5, 9.5, &mx, &my);
    EXPECT_EQ(mx, 0.0);
    EXPECT_EQ(my, 0.0);
}

TEST(FingersImpression, MasterImageShowsTheOutline) {
    const auto m = fingers::MasterFinger(1);
    const GreyImage img = fingers::MasterImage(*m);
    ASSERT_EQ(img.rows, m->rows);
    ASSERT_EQ(img.cols, m->cols);
    EXPECT_EQ(img.pixels[0], 232);  // background outside the outline, no noise
    const std::size_t centre =
        static_cast<std::size_t>(std::lround(m->centreY)) * m->cols + std::lround(m->centreX);
    EXPECT_EQ(img.contact[centre], 1);
}

}  // namespace

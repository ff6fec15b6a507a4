// Raw frames and slide sequences: a raw frame is the sensor's base image (its
// per-pixel offsets, fixed for the sensor) less the finger's signal, with
// temporal noise per read and bad pixels that read as their kind says; a slide
// is a run of overlapping frames moving along the sensor's short side, each
// aligned with the next through its pose.
#include <gtest/gtest.h>

#include <cmath>

#include "hardware/sim/fingers/fingers.h"
#include "tests/hardware/fingers/measure.h"

namespace {

using fingers::BadPixelKind;
using fingers::GreyImage;
using fingers::RawDesc;
using fingers::RawFrame;

GreyImage Plain(int finger, int impression, int rows, int cols) {
    fingers::ImpressionDesc d;
    d.rows = rows;
    d.cols = cols;
    return fingers::Impression(finger, impression, d);
}

TEST(FingersRaw, FrameIsTheBaseLessTheFingersSignal) {
    const GreyImage img = Plain(6, 1, 128, 80);
    RawDesc d;
    d.noise = 0;
    const RawFrame f = fingers::RawFromImage(img, d);
    ASSERT_EQ(f.base.size(), img.pixels.size());
    ASSERT_EQ(f.frame.size(), img.pixels.size());
    double mean = 0, var = 0;
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        const double want = d.signal * (255.0 - img.pixels[i]) / 255.0;
        const double got = static_cast<double>(f.base[i]) - f.frame[i];
        ASSERT_NEAR(got, want, 0.04 * want + 1.0) << i;  // each pixel's gain within 4 %
        mean += f.base[i];
    }
    mean /= static_cast<double>(f.base.size());
    for (auto b : f.base) var += (b - mean) * (b - mean);
    EXPECT_NEAR(mean, d.baseLevel, 30);
    EXPECT_GT(std::sqrt(var / static_cast<double>(f.base.size())), 20);  // per-pixel offsets, not a flat base

    // The base belongs to the sensor: another image keeps it, another sensor changes it.
    EXPECT_EQ(fingers::RawFromImage(Plain(7, 2, 128, 80), d).base, f.base);
    RawDesc other = d;
    other.sensor = 2;
    EXPECT_NE(fingers::RawFromImage(img, other).base, f.base);
}

TEST(FingersRaw, ReadsDifferByTheirNoiseOnly) {
    const GreyImage img = Plain(6, 1, 64, 64);
    RawDesc d;
    const RawFrame a = fingers::RawFromImage(img, d);
    d.read = 1;
    const RawFrame b = fingers::RawFromImage(img, d);
    EXPECT_EQ(a.base, b.base);
    EXPECT_NE(a.frame, b.frame);
    double sum = 0, sum2 = 0;
    for (std::size_t i = 0; i < a.frame.size(); ++i) {
        const double diff = static_cast<double>(a.frame[i]) - b.frame[i];
        sum += diff, sum2 += diff * diff;
    }
    const double n = static_cast<double>(a.frame.size());
    EXPECT_NEAR(sum / n, 0, 1.0);
    EXPECT_NEAR(std::sqrt(sum2 / n), d.noise * std::sqrt(2.0), 1.5);  // two reads' noise
    EXPECT_EQ(fingers::RawFromImage(img, d).frame, b.frame);          // a read is repeatable
}

TEST(FingersRaw, BadPixelsReadAsTheirKind) {
    const GreyImage img = Plain(6, 1, 40, 30);
    RawDesc d;
    d.badPixels = {{2, 3, BadPixelKind::Dead},
                   {5, 7, BadPixelKind::Hot},
                   {9, 11, BadPixelKind::Stuck},
                   {40, 0, BadPixelKind::Dead},
                   {0, -1, BadPixelKind::Hot}};  // the last two are off the sensor
    d.randomBadPixels = 6;
    const RawFrame f = fingers::RawFromImage(img, d);
    ASSERT_EQ(f.badPixels.size(), 3u + 6u);
    const auto at = [&](int r, int c) { return static_cast<std::size_t>(r) * f.cols + c; };
    EXPECT_EQ(f.base[at(2, 3)], 0);
    EXPECT_EQ(f.frame[at(2, 3)], 0);
    EXPECT_EQ(f.base[at(5, 7)], 4095);
    EXPECT_EQ(f.frame[at(5, 7)], 4095);
    EXPECT_EQ(f.frame[at(9, 11)], f.base[at(9, 11)]);
    EXPECT_GT(f.base[at(9, 11)], 2000);
    for (const auto& b : f.badPixels) {
        ASSERT_LT(b.row, f.rows);
        ASSERT_LT(b.col, f.cols);
    }
    for (std::size_t i = 0; i < f.frame.size(); ++i) ASSERT_LE(f.frame[i], d.top);
    // The random ones are the sensor's: the same places on every read.
    RawDesc again = d;
    again.read = 9;
    const RawFrame g = fingers::RawFromImage(img, again);
    for (std::size_t k = 0; k < f.badPixels.size(); ++k) {
        EXPECT_EQ(g.badPixels[k].row, f.badPixels[k].row);
        EXPECT_EQ(g.badPixels[k].col, f.badPixels[k].col);
    }
    // An image whose pixels do not fit its size is refused with an empty frame.
    GreyImage broken = img;
    broken.pixels.pop_back();
    const RawFrame none = fingers::RawFromImage(broken, d);
    EXPECT_EQ(none.rows, 0);
    EXPECT_TRUE(none.frame.empty());
    // RawImpression is the impression through the same sensor.
    fingers::ImpressionDesc look;
    look.rows = 40;
    look.cols = 30;
    EXPECT_EQ(fingers::RawImpression(6, 1, look, d).frame, f.frame);
}

TEST(FingersSlide, FramesOverlapAndMoveAlongTheShortSide) {
    struct Case {
        int rows, cols;
    } cases[] = {{196, 40}, {36, 176}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
        fingers::SlideDesc d;
        d.rows = c.rows;
        d.cols = c.cols;
        d.frames = 10;
        d.step = 6;
        d.look.maxShift = 10;
        const std::vector<GreyImage> run = fingers::SlideSequence(14, 1, d);
        ASSERT_EQ(run.size(), 10u);
        EXPECT_EQ(fingers::SlideSequence(14, 1, d)[4].pixels, run[4].pixels);
        const bool alongCols = c.cols < c.rows;
        for (std::size_t k = 0; k + 1 < run.size(); ++k) {
            ASSERT_EQ(run[k].rows, c.rows);
            ASSERT_EQ(run[k].cols, c.cols);
            EXPECT_NE(run[k].pixels, run[k + 1].pixels);
            // Where frame k+1's centre lies in frame k: one step along the short side.
            double mx, my, col, row;
            fingers::ToMaster(run[k + 1].pose, c.rows, c.cols, (c.cols - 1) / 2.0, (c.rows - 1) / 2.0, &mx,
                              &my);
            fingers::ToSensor(run[k].pose, c.rows, c.cols, mx, my, &col, &row);
            const double along = alongCols ? col - (c.cols - 1) / 2.0 : row - (c.rows - 1) / 2.0;
            const double across = alongCols ? row - (c.rows - 1) / 2.0 : col - (c.cols - 1) / 2.0;
            EXPECT_NEAR(along, 6, 3.5);  // step, jitter of +-1 in each of two frames, distortion
            EXPECT_NEAR(across, 0, 3.5);
            // The common skin agrees through the poses.
            std::vector<double> a, b;
            for (int r = 0; r < c.rows; ++r)
                for (int q = 0; q < c.cols; ++q) {
                    const std::size_t i = static_cast<std::size_t>(r) * c.cols + q;
                    if (!run[k].contact[i]) continue;
                    double x, y, bc, br;
                    fingers::ToMaster(run[k].pose, c.rows, c.cols, q, r, &x, &y);
                    fingers::ToSensor(run[k + 1].pose, c.rows, c.cols, x, y, &bc, &br);
                    if (bc < 0 || br < 0 || bc > c.cols - 1 || br > c.rows - 1) continue;
                    a.push_back(run[k].pixels[i]);
                    b.push_back(fingertest::Sample(run[k + 1].pixels, c.rows, c.cols, bc, br));
                }
            ASSERT_GT(a.size(), 1000u);
            EXPECT_GT(fingertest::Correlation(a, b), 0.7);
        }
    }
}

}  // namespace

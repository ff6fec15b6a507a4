// Master fingers: a master is a function of (finger, seed) alone, the five
// pattern classes come with their singular points, and the grown ridges follow
// the model: the orientation measured on the image matches the field away from
// singular points, and the measured period lies in the map's range and near the
// map's local value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "hardware/sim/fingers/fingers.h"
#include "tests/hardware/fingers/measure.h"

namespace {

using fingers::Master;
using fingers::PatternClass;

TEST(FingersMaster, SameFingerAndSeedGiveTheSameBytes) {
    const Master a = fingers::GrowMaster(7, 0);
    // Grown on another thread, after other fingers, through the cache: no state
    // is carried from one master to the next.
    std::shared_ptr<const Master> b;
    std::thread t([&] {
        fingers::GrowMaster(3, 0);
        b = fingers::MasterFinger(7, 0);
    });
    t.join();
    EXPECT_EQ(a.ridges, b->ridges);
    EXPECT_EQ(a.orientation, b->orientation);
    EXPECT_EQ(a.period, b->period);
    EXPECT_EQ(a.outline, b->outline);
    EXPECT_EQ(fingers::MasterFinger(7, 0), b);  // cached: the same object

    EXPECT_NE(fingers::GrowMaster(8, 0).ridges, a.ridges);
    EXPECT_NE(fingers::GrowMaster(7, 1).ridges, a.ridges);  // another set seed, another finger
}

TEST(FingersMaster, ClassesHaveTheirSingularPoints) {
    std::set<PatternClass> seen;
    for (int f = 0; f < 60; ++f) {
        const fingers::MasterLayout m = fingers::Layout(f);
        seen.insert(m.pattern);
        int cores = 0, deltas = 0;
        for (const auto& p : m.singular) (p.core ? cores : deltas) += 1;
        SCOPED_TRACE(std::string(fingers::PatternClassName(m.pattern)) + " finger " + std::to_string(f));
        switch (m.pattern) {
            case PatternClass::Arch:
                EXPECT_EQ(cores + deltas, 0);
                break;
            case PatternClass::TentedArch:
            case PatternClass::LeftLoop:
            case PatternClass::RightLoop: {
                ASSERT_EQ(cores, 1);
                ASSERT_EQ(deltas, 1);
                const double dx = m.singular[1].x - m.singular[0].x;
                EXPECT_GT(m.singular[1].y, m.singular[0].y);  // the delta below the core
                if (m.pattern == PatternClass::TentedArch) {
                    EXPECT_LT(std::fabs(dx), 10);
                } else if (m.pattern == PatternClass::LeftLoop) {
                    EXPECT_GT(dx, 40);
                } else {
                    EXPECT_LT(dx, -40);
                }
                break;
            }
            case PatternClass::Whorl:
                EXPECT_EQ(cores, 2);
                EXPECT_EQ(deltas, 2);
                break;
        }
    }
    EXPECT_EQ(seen.size(), 5u);
    // A grown master is the layout it was planned as, and its outline lies on the
    // canvas and holds most of it.
    for (int f : {0, 1, 2}) {
        const auto m = fingers::MasterFinger(f);
        const fingers::MasterLayout l = fingers::Layout(f);
        EXPECT_EQ(m->pattern, l.pattern);
        ASSERT_EQ(m->singular.size(), l.singular.size());
        for (std::size_t i = 0; i < l.singular.size(); ++i) EXPECT_EQ(m->singular[i].x, l.singular[i].x);
        int inside = 0;
        for (auto v : m->outline) inside += v;
        EXPECT_GT(inside, m->rows * m->cols / 2);
        EXPECT_EQ(m->outline[0], 0);
    }
}

// Distance from (x, y) to the nearest singular point.
double SingularDistance(const Master& m, double x, double y) {
    double best = 1e9;
    for (const auto& p : m.singular) best = std::min(best, std::hypot(x - p.x, y - p.y));
    return best;
}

// Sample points well inside the outline, on a grid.
template <class F>
void ForInnerPoints(const Master& m, int spacing, F f) {
    for (int y = 24; y < m.rows - 24; y += spacing)
        for (int x = 24; x < m.cols - 24; x += spacing) {
            bool inner = true;
            for (int dy = -20; dy <= 20 && inner; dy += 10)
                for (int dx = -20; dx <= 20 && inner; dx += 10)
                    inner = m.outline[static_cast<std::size_t>(y + dy) * m.cols + x + dx] != 0;
            if (inner) f(x, y);
        }
}

TEST(FingersMaster, MeasuredOrientationFollowsTheModel) {
    for (int f : {1, 2, 7, 11, 22, 42}) {
        const auto m = fingers::MasterFinger(f);
        const fingers::GreyImage img = fingers::MasterImage(*m);
        int points = 0, close = 0;
        double worst = 0;
        ForInnerPoints(*m, 12, [&](int x, int y) {
            if (SingularDistance(*m, x, y) < 30) return;
            const double model = m->orientation[static_cast<std::size_t>(y) * m->cols + x];
            const double gap = fingertest::AngleGap(
                fingertest::MeasuredOrientation(img.pixels, img.rows, img.cols, x, y, 8), model);
            ++points;
            if (gap < 0.2) ++close;  // about 11 degrees
            worst = std::max(worst, gap);
        });
        SCOPED_TRACE("finger " + std::to_string(f) + " " + fingers::PatternClassName(m->pattern));
        ASSERT_GT(points, 150);
        EXPECT_GT(close, points * 92 / 100) << close << " of " << points << ", worst " << worst;
    }
}

TEST(FingersMaster, MeasuredPeriodLiesInTheMapsRangeAndFollowsTheMap) {
    for (int f : {1, 2, 7, 11, 42}) {
        const auto m = fingers::MasterFinger(f);
        EXPECT_GE(m->minPeriod, 7.0f);
        EXPECT_LE(m->maxPeriod, 11.0f);
        EXPECT_LT(m->minPeriod + 0.5f, m->maxPeriod);  // the period varies over the finger
        const fingers::GreyImage img = fingers::MasterImage(*m);
        struct Point {
            double model, measured;
        };
        std::vector<Point> points;
        ForInnerPoints(*m, 16, [&](int x, int y) {
            if (SingularDistance(*m, x, y) < 30) return;
            const std::size_t i = static_cast<std::size_t>(y) * m->cols + x;
            points.push_back({m->period[i], fingertest::MeasuredPeriod(img.pixels, img.rows, img.cols, x, y,
                                                                       m->orientation[i], 20)});
        });
        SCOPED_TRACE("finger " + std::to_string(f));
        ASSERT_GT(points.size(), 80u);
        int inRange = 0;
        std::vector<double> deviation;
        for (const Point& p : points) {
            if (p.measured >= m->minPeriod - 0.5 && p.measured <= m->maxPeriod + 0.5) ++inRange;
            deviation.push_back(std::fabs(p.measured - p.model));
        }
        EXPECT_GT(inRange, static_cast<int>(points.size()) * 8 / 10) << inRange << " of " << points.size();
        std::sort(deviation.begin(), deviation.end());
        EXPECT_LT(deviation[deviation.size() / 2], 0.8);
        // Where the map is wider, the ridges are: the half of the points with the
        // larger model period measures wider by a good part of the model's difference.
        std::sort(points.begin(), points.end(),
                  [](const Point& a, const Point& b) { return a.model < b.model; });
        const std::size_t half = points.size() / 2;
        double lowModel = 0, highModel = 0, lowMeasured = 0, highMeasured = 0;
        for (std::size_t i = 0; i < half; ++i) lowModel += points[i].model, lowMeasured += points[i].measured;
        for (std::size_t i = half; i < 2 * half; ++i)
            highModel += points[i].model, highMeasured += points[i].measured;
        EXPECT_GT(highMeasured - lowMeasured, 0.3 * (highModel - lowModel))
            << lowModel / half << " " << highModel / half;
    }
}

}  // namespace

// Master fingers: the plan of a finger drawn from its number and set seed
// (pattern class, singular points, orientation perturbation, period map,
// outline), the maps and ridges grown from it, and the process's cache of
// recently used masters.
//
// Called by the impression, slide and tool code (MasterFinger) and the
// benchmark (GrowMaster). What always holds: a master is a pure function of
// (finger, seed); the cache hands out shared, immutable masters under one lock
// and keeps at most kMasterCacheSize, so a long run does not grow without end.
#include <algorithm>
#include <list>
#include <mutex>

#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"
#include "hardware/sim/fingers/rng.h"

namespace fingers {
namespace detail {

// Boundary function shared by the finger's outline and the pressed area: 1 on the edge, less
// inside. On an axis at distance 1 it gives 0.55 + 0.45 = 1, but at (0.75, 0.75) only about 0.90,
// where a plain ellipse would give 1.125, so the shape bulges at its diagonals.
double OutlineValue(double nx, double ny) {
    const double x2 = nx * nx, y2 = ny * ny;
    return 0.55 * (x2 + y2) + 0.45 * (x2 * x2 + y2 * y2);
}

// The map is row-major with samples at integer coordinates, and both sides must be at least 1.
// Positions off the map take the nearest edge value.
float Bilinear(const std::vector<float>& map, int rows, int cols, double x, double y) {
    x = Limit(x, 0.0, cols - 1.0);  // NaN reads the first pixel
    y = Limit(y, 0.0, rows - 1.0);
    // The left neighbour stops one short of the last column so that x1 stays on the map: with 10
    // columns, x = 9 gives x0 = 8 and fx = 1, which is exactly the last pixel. A single column
    // gives x0 = x1 = 0.
    const int x0 = std::min(static_cast<int>(x), cols - 2 < 0 ? 0 : cols - 2);
    const int y0 = std::min(static_cast<int>(y), rows - 2 < 0 ? 0 : rows - 2);
    const int x1 = std::min(x0 + 1, cols - 1), y1 = std::min(y0 + 1, rows - 1);
    const double fx = x - x0, fy = y - y0;
    const auto at = [&](int r, int c) {
        return static_cast<double>(map[static_cast<std::size_t>(r) * cols + c]);
    };
    const double top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * fx;
    const double bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * fx;
    return static_cast<float>(top + (bottom - top) * fy);
}

namespace {

// Takes four draws in a fixed order: length, direction, phase, amplitude. The wave vector has size
// 2 pi / length, so the wave repeats every length pixels along its direction.
Wave DrawWave(rng::Stream& s, double minLength, double maxLength, double minAmp, double maxAmp) {
    Wave w;
    const double length = s.Range(minLength, maxLength), dir = s.Range(0, 2 * fm::kPi);
    double sd, cd;
    fm::SinCos(dir, &sd, &cd);
    w.kx = 2 * fm::kPi / length * cd;
    w.ky = 2 * fm::kPi / length * sd;
    w.phase = s.Range(0, 2 * fm::kPi);
    w.amplitude = s.Range(minAmp, maxAmp);
    return w;
}

// All values come from one stream, so the order of the draws is part of the result: adding,
// removing or moving one changes every value drawn after it, and with them the finger.
MasterPlan PlanMaster(int finger, std::uint64_t seed) {
    MasterPlan p;
    p.finger = finger;
    p.seed = seed;
    p.key = rng::Key(0xF16E5u, static_cast<std::uint64_t>(static_cast<std::int64_t>(finger)), seed);
    rng::Stream s(p.key);
    // u is 0 .. 99, so the limits read as percentages: 8 arch, 8 tented arch, 29 left loop, 29
    // right loop and 26 whorl.
    const int u = s.Below(100);
    p.pattern = u < 8    ? PatternClass::Arch
                : u < 16 ? PatternClass::TentedArch
                : u < 45 ? PatternClass::LeftLoop
                : u < 74 ? PatternClass::RightLoop
                         : PatternClass::Whorl;
    p.centreX = p.cols / 2.0 + s.Range(-6, 6);
    p.centreY = p.rows / 2.0 + s.Range(-8, 8);
    // With the centre's shift of up to 6 columns and 8 rows, the outline stays on a canvas of at
    // least about 120 columns by 160 rows.
    p.halfWidth = s.Range(0.40, 0.45) * p.cols;
    p.halfHeight = s.Range(0.40, 0.45) * p.rows;
    const double coreX = p.centreX + s.Range(-16, 16);
    const double coreY = p.centreY - 0.12 * p.halfHeight + s.Range(-14, 14);
    // Each class adds as many cores as deltas, so their half angles in ModelOrientation cancel far
    // from the points and the flow settles back near theta0.
    switch (p.pattern) {
        case PatternClass::Arch:
            break;
        case PatternClass::TentedArch:
            p.singular.push_back({true, coreX, coreY});
            // The braces matter: a braced list evaluates its parts from left to right, so x is
            // drawn before y. Arguments of an ordinary call have no such order, and the finger
            // could then differ between compilers.
            p.singular.push_back({false, coreX + s.Range(-6, 6), coreY + s.Range(45, 70)});
            break;
        case PatternClass::LeftLoop:  // opens to the left: the delta lies right of the core
            p.singular.push_back({true, coreX, coreY});
            p.singular.push_back({false, coreX + s.Range(55, 85), coreY + s.Range(65, 95)});
            break;
        case PatternClass::RightLoop:
            p.singular.push_back({true, coreX, coreY});
            p.singular.push_back({false, coreX - s.Range(55, 85), coreY + s.Range(65, 95)});
            break;
        case PatternClass::Whorl: {
            // The two cores mirror each other through (coreX, coreY), 14 to 28 rows apart.
            const double dx = s.Range(-5, 5), dy = s.Range(7, 14);
            p.singular.push_back({true, coreX + dx, coreY - dy});
            p.singular.push_back({true, coreX - dx, coreY + dy});
            p.singular.push_back({false, coreX - s.Range(70, 95), coreY + s.Range(70, 100)});
            p.singular.push_back({false, coreX + s.Range(70, 95), coreY + s.Range(70, 100)});
            break;
        }
    }
    p.theta0 = s.Range(-0.08, 0.08);
    p.archHeight = s.Range(0.5, 1.0);
    for (Wave& w : p.orientationWaves) w = DrawWave(s, 120, 260, 0.03, 0.07);
    p.basePeriod = s.Range(8.0, 9.8);
    p.periodSlope = s.Range(0.3, 0.9);
    for (Wave& w : p.periodWaves) w = DrawWave(s, 100, 200, 0.2, 0.5);
    return p;
}

}  // namespace
}  // namespace detail

const char* PatternClassName(PatternClass pattern) {
    switch (pattern) {
        case PatternClass::Arch:
            return "arch";
        case PatternClass::TentedArch:
            return "tented arch";
        case PatternClass::LeftLoop:
            return "left loop";
        case PatternClass::RightLoop:
            return "right loop";
        case PatternClass::Whorl:
            return "whorl";
    }
    return "?";
}

// Runs the same plan as GrowMaster, so the numbers agree with the full master's, but skips the
// maps and ridges and leaves the cache alone.
MasterLayout Layout(int finger, std::uint64_t seed) {
    const detail::MasterPlan plan = detail::PlanMaster(finger, seed);
    MasterLayout l;
    l.pattern = plan.pattern;
    l.singular = plan.singular;
    l.centreX = plan.centreX;
    l.centreY = plan.centreY;
    l.halfWidth = plan.halfWidth;
    l.halfHeight = plan.halfHeight;
    return l;
}

Master GrowMaster(int finger, std::uint64_t seed) {
    const detail::MasterPlan plan = detail::PlanMaster(finger, seed);
    Master m;
    m.finger = finger;
    m.seed = seed;
    m.rows = plan.rows;
    m.cols = plan.cols;
    m.pattern = plan.pattern;
    m.singular = plan.singular;
    m.centreX = plan.centreX;
    m.centreY = plan.centreY;
    m.halfWidth = plan.halfWidth;
    m.halfHeight = plan.halfHeight;
    const std::size_t n = static_cast<std::size_t>(m.rows) * m.cols;
    m.orientation.resize(n);
    m.period.resize(n);
    m.outline.resize(n);
    // The minimum starts above the maximum so that pixels inside the outline can pull both into
    // place. The start values also bound the result: minPeriod never ends above 11, nor maxPeriod
    // below 7.
    m.minPeriod = 11.0f;
    m.maxPeriod = 7.0f;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * m.cols + c;
            // The model functions take x before y, hence column before row.
            m.orientation[i] = static_cast<float>(detail::ModelOrientation(plan, c, r));
            m.period[i] = static_cast<float>(detail::ModelPeriod(plan, c, r));
            const bool inside = detail::OutlineValue((c - plan.centreX) / plan.halfWidth,
                                                     (r - plan.centreY) / plan.halfHeight) <= 1.0;
            m.outline[i] = inside ? 1 : 0;
            // The comma makes both updates one statement under the if; a semicolon there would let
            // pixels outside the outline raise maxPeriod.
            if (inside)
                m.minPeriod = std::min(m.minPeriod, m.period[i]),
                m.maxPeriod = std::max(m.maxPeriod, m.period[i]);
        }
    // Must follow the loop, since the ridges are grown from the finished orientation and period
    // maps.
    detail::GrowRidges(plan, m.orientation, m.period, &m.ridges);
    return m;
}

std::shared_ptr<const Master> MasterFinger(int finger, std::uint64_t seed) {
    static std::mutex lock;
    static std::list<std::shared_ptr<const Master>> recent;  // most recently used first
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if ((*it)->finger == finger && (*it)->seed == seed) {
                // splice relinks the node without copying or allocating, which keeps the list in
                // order of use.
                recent.splice(recent.begin(), recent, it);
                return recent.front();
            }
    }
    // Grown outside the lock: two threads asking for one new finger both grow it
    // (the same bytes) and the first to finish is kept.
    auto grown = std::make_shared<const Master>(GrowMaster(finger, seed));
    // Search again: another thread may have added this finger while the lock was free. Returning
    // its copy and dropping ours lets both callers share one object.
    std::lock_guard<std::mutex> g(lock);
    for (const auto& m : recent)
        if (m->finger == finger && m->seed == seed) return m;
    recent.push_front(grown);
    // Each call adds at most one entry, so one removal restores the limit. A caller still holding
    // the evicted master keeps it alive through its shared_ptr.
    if (recent.size() > static_cast<std::size_t>(kMasterCacheSize)) recent.pop_back();
    return grown;
}

}  // namespace fingers

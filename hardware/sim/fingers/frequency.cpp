// The ridge-period map of a master: the finger's base period, a slope from the
// tip towards the first joint (ridges widen downwards) and two long waves,
// limited to the 7 to 11 pixels of real ridges at 500 dpi.
//
// Called by master.cpp for every pixel of the canvas. What always holds: the
// period is in [7, 11] and changes by well under a pixel over a ridge period.
#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"

namespace fingers::detail {

double ModelPeriod(const MasterPlan& plan, double x, double y) {
    const double ny = (y - plan.centreY) / plan.halfHeight;
    double p = plan.basePeriod + plan.periodSlope * ny;
    for (const Wave& w : plan.periodWaves) p += w.amplitude * fm::Sin(w.kx * x + w.ky * y + w.phase);
    return p < 7.0 ? 7.0 : p > 11.0 ? 11.0 : p;
}

}  // namespace fingers::detail

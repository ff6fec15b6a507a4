// The orientation field of a master: the zero-pole model of the singular points
// (each core adds half the angle of the point seen from it, each delta takes
// half away) on a horizontal far field, or for arches a field of rising arcs
// without singular points, plus a smooth perturbation of three long waves.
//
// Called by master.cpp for every pixel of the canvas and by the tests through
// Master::orientation. What always holds: the result is a ridge direction in
// [0, pi) (x right, y down), continuous away from the singular points.
#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"

namespace fingers::detail {

double ModelOrientation(const MasterPlan& plan, double x, double y) {
    double theta = plan.theta0;
    if (plan.pattern == PatternClass::Arch) {
        const double nx = (x - plan.centreX) / plan.halfWidth, ny = (y - plan.centreY) / plan.halfHeight;
        double w = 1.0 - ((ny + 0.15) / 1.3) * ((ny + 0.15) / 1.3);
        if (w < 0) w = 0;
        double s = fm::Sin(fm::kPi / 2 * (nx < -1.5 ? -1.5 : nx > 1.5 ? 1.5 : nx));
        theta += fm::Atan2(plan.archHeight * s * w, 1.0);
    } else {
        for (const SingularPoint& p : plan.singular) {
            const double a = 0.5 * fm::Atan2(y - p.y, x - p.x);
            theta += p.core ? a : -a;
        }
    }
    for (const Wave& w : plan.orientationWaves) theta += w.amplitude * fm::Sin(w.kx * x + w.ky * y + w.phase);
    theta -= fm::kPi * std::floor(theta / fm::kPi);
    if (theta >= fm::kPi) theta -= fm::kPi;
    return theta;
}

}  // namespace fingers::detail

// What the units of the finger generator share and callers never see: the plan
// of a master (class, singular points, perturbation, period and outline
// parameters drawn from the finger's stream) and the steps that turn a plan into
// a master (orientation field, period map, ridge growth), plus the small
// geometry helpers of impressions.
//
// master.cpp draws the plan and runs the steps; orientation.cpp, frequency.cpp
// and growth.cpp each own one step. What always holds: every step reads only the
// plan and its own keyed stream, and fills rows x cols values in row order.
#pragma once

#include <cstdint>
#include <vector>

#include "hardware/sim/fingers/fingers.h"

namespace fingers::detail {

struct Wave {
    double kx = 0, ky = 0, phase = 0, amplitude = 0;
};

struct MasterPlan {
    int finger = 0;
    std::uint64_t seed = 0;
    std::uint64_t key = 0;  // the finger's key: every stream of the master derives from it
    int rows = kMasterRows, cols = kMasterCols;
    PatternClass pattern = PatternClass::Arch;
    std::vector<SingularPoint> singular;
    double theta0 = 0;
    double archHeight = 0;  // arches: height of the bump, in half widths
    Wave orientationWaves[3];
    double basePeriod = 9, periodSlope = 0;
    Wave periodWaves[2];
    double centreX = 0, centreY = 0, halfWidth = 0, halfHeight = 0;
};

// The outline's shape: at most 1 inside (a rounded rectangle-like ellipse).
double OutlineValue(double nx, double ny);

// orientation.cpp: the model's ridge direction at a point, in [0, pi).
double ModelOrientation(const MasterPlan& plan, double x, double y);
// frequency.cpp: the model's ridge period at a point, in [7, 11].
double ModelPeriod(const MasterPlan& plan, double x, double y);
// growth.cpp: grows the ridges over the plan's canvas from the two maps.
void GrowRidges(const MasterPlan& plan, const std::vector<float>& orientation,
                const std::vector<float>& period, std::vector<float>* ridges);

// v limited to [lo, hi]; NaN gives lo (a description's numbers are the
// caller's and may be anything).
inline double Limit(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// Bilinear sample of a rows x cols float map; points outside read the edge.
float Bilinear(const std::vector<float>& map, int rows, int cols, double x, double y);

}  // namespace fingers::detail

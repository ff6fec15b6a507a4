// Impressions of a master: the pose of impression k (where the sensor lies on
// the finger, its rotation, the elastic distortion around the contact centre,
// the pressed area) and the maps between sensor pixels and master points.
//
// Called by render.cpp, slide.cpp and the tests (the known transform of an
// impression is its Pose). What always holds: a pose is a pure function of the
// master's (finger, seed), the impression number and the description; the
// pose's stream never depends on the skin condition, so a wet, dry or plain
// impression k lie on the finger alike (a partial one is moved to the edge).
#include <algorithm>

#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"
#include "hardware/sim/fingers/rng.h"

namespace fingers {

void ToMaster(const Pose& p, int rows, int cols, double col, double row, double* mx, double* my) {
    const double qx = col - (cols - 1) / 2.0, qy = row - (rows - 1) / 2.0;
    const double dx = qx - p.cx, dy = qy - p.cy;
    const double r2 = dx * dx + dy * dy, s = r2 > 0 ? r2 / (r2 + p.r0 * p.r0) : 0.0;
    const double ux = qx + s * (p.a11 * dx + p.a12 * dy), uy = qy + s * (p.a21 * dx + p.a22 * dy);
    double sa, ca;
    fm::SinCos(p.angle, &sa, &ca);
    *mx = p.m0x + ca * ux - sa * uy;
    *my = p.m0y + sa * ux + ca * uy;
}

void ToSensor(const Pose& p, int rows, int cols, double mx, double my, double* col, double* row) {
    double sa, ca;
    fm::SinCos(p.angle, &sa, &ca);
    const double ux = ca * (mx - p.m0x) + sa * (my - p.m0y), uy = -sa * (mx - p.m0x) + ca * (my - p.m0y);
    double qx = ux, qy = uy;
    for (int i = 0; i < 40; ++i) {  // contraction of ratio below 0.2 for |A| <= 0.1
        const double dx = qx - p.cx, dy = qy - p.cy;
        const double r2 = dx * dx + dy * dy, s = r2 > 0 ? r2 / (r2 + p.r0 * p.r0) : 0.0;
        qx = ux - s * (p.a11 * dx + p.a12 * dy);
        qy = uy - s * (p.a21 * dx + p.a22 * dy);
    }
    *col = qx + (cols - 1) / 2.0;
    *row = qy + (rows - 1) / 2.0;
}

Pose ImpressionPose(const Master& m, int impression, const ImpressionDesc& d) {
    const std::uint64_t key =
        rng::Key(0x1A9E5u, static_cast<std::uint64_t>(static_cast<std::int64_t>(m.finger)), m.seed,
                 static_cast<std::uint64_t>(static_cast<std::int64_t>(impression)));
    rng::Stream s(key);
    Pose p;
    const double maxRot = detail::Limit(d.maxRotationDeg, 0.0, 180.0) * fm::kPi / 180.0;
    const double maxShift = detail::Limit(d.maxShift, 0.0, 200.0);
    const double distortion = detail::Limit(d.distortion, 0.0, 1.5);
    const double pressure = detail::Limit(d.pressure, 0.0, 1.0);
    p.angle = s.Range(-1, 1) * maxRot;
    p.m0x = m.centreX + s.Range(-1, 1) * maxShift;
    p.m0y = m.centreY + s.Range(-1, 1) * maxShift;
    p.a11 = s.Range(-0.06, 0.06) * distortion;
    p.a12 = s.Range(-0.06, 0.06) * distortion;
    p.a21 = s.Range(-0.06, 0.06) * distortion;
    p.a22 = s.Range(-0.06, 0.06) * distortion;
    p.contactX = m.centreX + s.Range(-10, 10);
    p.contactY = m.centreY + s.Range(-10, 10);
    const double size = 0.62 + 0.4 * pressure;
    p.contactHalfWidth = m.halfWidth * size * s.Range(0.95, 1.05);
    p.contactHalfHeight = m.halfHeight * size * s.Range(0.95, 1.05);
    if (d.partial) {
        // The sensor's centre near the edge of the pressed area, so that a good part
        // of the sensor sees no finger; never at the joint (bottom) side.
        rng::Stream e(rng::Key(key, 0xED6Eu));
        const double dir = e.Range(-fm::kPi, 0.25 * fm::kPi), k = e.Range(0.78, 0.92);
        double sd, cd;
        fm::SinCos(dir, &sd, &cd);
        p.m0x = p.contactX + cd * p.contactHalfWidth * k;
        p.m0y = p.contactY + sd * p.contactHalfHeight * k;
    }
    // The distortion's centre is where the contact centre falls on the sensor.
    double sa, ca;
    fm::SinCos(p.angle, &sa, &ca);
    p.cx = ca * (p.contactX - p.m0x) + sa * (p.contactY - p.m0y);
    p.cy = -sa * (p.contactX - p.m0x) + ca * (p.contactY - p.m0y);
    return p;
}

}  // namespace fingers

// Slide sequences: a finger sliding over a narrow sensor, as successive
// overlapping frames for the slide enrolment and slide identification reads.
//
// Called by tests, the tool and the simulated sensor. What always holds: frame
// k's pose is that of impression `impression` moved by k steps along the
// sensor's shorter side (rows for a wide sensor, columns for a tall one), with
// jitter of the slide's own stream and a slight steady turn; frames overlap by
// the sensor's short side less the step; the skin (wet, dry, pressure) is the
// same for every frame, as in one touch.
#include <algorithm>

#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"
#include "hardware/sim/fingers/rng.h"

namespace fingers {

std::vector<GreyImage> SlideSequence(int finger, int impression, const SlideDesc& d) {
    const std::shared_ptr<const Master> master = MasterFinger(finger, d.look.seed);
    ImpressionDesc look = d.look;
    look.rows = std::clamp(d.rows, 1, 1024);
    look.cols = std::clamp(d.cols, 1, 1024);
    look.partial = false;
    const int frames = std::clamp(d.frames, 0, 1000);
    const double step = detail::Limit(d.step, 0.0, 64.0), jitter = detail::Limit(d.jitter, 0.0, 16.0);
    const Pose start = ImpressionPose(*master, impression, look);
    // Motion along the short side, in sensor coordinates, then on the master.
    const bool alongRows = look.rows <= look.cols;
    const double sx = alongRows ? 0.0 : 1.0, sy = alongRows ? 1.0 : 0.0;
    double sa, ca;
    fm::SinCos(start.angle, &sa, &ca);
    const double dirX = ca * sx - sa * sy, dirY = sa * sx + ca * sy;
    rng::Stream s(rng::Key(0x511DEu, static_cast<std::uint64_t>(static_cast<std::int64_t>(finger)),
                           d.look.seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(impression))));
    const double turn = s.Range(-0.004, 0.004);  // radians a frame
    std::vector<GreyImage> run;
    run.reserve(static_cast<std::size_t>(frames));
    for (int k = 0; k < frames; ++k) {
        Pose p = start;
        const double along = (k - (frames - 1) / 2.0) * step;
        p.m0x = start.m0x + along * dirX + s.Range(-1, 1) * jitter;
        p.m0y = start.m0y + along * dirY + s.Range(-1, 1) * jitter;
        p.angle = start.angle + turn * k;
        double sk, ck;
        fm::SinCos(p.angle, &sk, &ck);
        p.cx = ck * (p.contactX - p.m0x) + sk * (p.contactY - p.m0y);
        p.cy = -sk * (p.contactX - p.m0x) + ck * (p.contactY - p.m0y);
        run.push_back(RenderImpression(*master, impression, p, look, k));
    }
    return run;
}

}  // namespace fingers

// Rendering: an impression's 8-bit grey image from its master and pose (ridge
// profile thresholded by pressure and skin, the pressed area with a soft edge,
// the background, pixel noise), the whole master as an image, and the raw
// 16-bit frames of a sensor (base image with per-pixel offsets, the finger's
// signal below it, temporal noise, bad pixels).
//
// Called by Impression and SlideSequence, the simulated module (images.cpp),
// the tool and the tests. What always holds: ridges are dark (about 35 .. 90)
// and valleys bright (about 150 .. 215) on a background of about 232; the skin
// streams are keyed by (finger, seed, impression) and sampled in master
// coordinates, so a dry break or a wet blot stays on the skin when the pose
// changes; pixels are visited in row order, which fixes every noise draw.
#include <algorithm>
#include <cstdio>

#include "hardware/sim/fingers/fmath.h"
#include "hardware/sim/fingers/internal.h"
#include "hardware/sim/fingers/rng.h"

namespace fingers {
namespace {

constexpr double kBackground = 232;

int ClampSide(int n) { return std::clamp(n, 1, 1024); }

double Smooth(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

std::uint8_t ToByte(double v) {
    return static_cast<std::uint8_t>(detail::Limit(std::floor(v + 0.5), 0.0, 255.0));
}

std::uint64_t SkinKey(const Master& m, int impression, std::uint64_t what) {
    return rng::Key(0x5C1Eu ^ what, static_cast<std::uint64_t>(static_cast<std::int64_t>(m.finger)), m.seed,
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(impression)));
}

}  // namespace

GreyImage RenderImpression(const Master& m, int impression, const Pose& pose, const ImpressionDesc& d,
                           int frame) {
    GreyImage img;
    img.rows = ClampSide(d.rows);
    img.cols = ClampSide(d.cols);
    img.finger = m.finger;
    img.impression = impression;
    img.pose = pose;
    const std::size_t n = static_cast<std::size_t>(img.rows) * img.cols;
    img.pixels.resize(n);
    img.contact.resize(n);
    const double pressure = detail::Limit(d.pressure, 0.0, 1.0);
    rng::Stream look(SkinKey(m, impression, 1));
    double ridgeGrey = 45 + look.Range(-8, 8), valleyGrey = 200 + look.Range(-8, 8);
    double threshold = (0.5 - pressure) * 0.7;
    if (d.wet) threshold -= 0.3, ridgeGrey -= 12, valleyGrey -= 55;
    if (d.dry) threshold += 0.25, ridgeGrey += 40, valleyGrey += 14;
    const std::uint64_t edgeKey = SkinKey(m, impression, 2), dryKey = SkinKey(m, impression, 3),
                        wetKey = SkinKey(m, impression, 4);
    // A pose made by hand may leave the pressed area empty: at least a pixel.
    const double contactWidth = detail::Limit(pose.contactHalfWidth, 1.0, 1e6);
    const double contactHeight = detail::Limit(pose.contactHalfHeight, 1.0, 1e6);
    rng::Stream noise(
        rng::Key(SkinKey(m, impression, 5), static_cast<std::uint64_t>(static_cast<std::int64_t>(frame))));
    const double noiseLevel = detail::Limit(d.noise, 0.0, 64.0);
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            double mx, my;
            ToMaster(pose, img.rows, img.cols, c, r, &mx, &my);
            const double ec = detail::OutlineValue((mx - pose.contactX) / contactWidth,
                                                   (my - pose.contactY) / contactHeight);
            const double eo =
                detail::OutlineValue((mx - m.centreX) / m.halfWidth, (my - m.centreY) / m.halfHeight);
            const double e = std::max(ec, eo) + 0.05 * rng::ValueNoise(edgeKey, mx, my, 14);
            const double touch = std::clamp((1.0 - e) * 25.0, 0.0, 1.0);
            double ridge = 0;
            if (touch > 0) {
                const double v = detail::Bilinear(m.ridges, m.rows, m.cols, mx, my);
                ridge = Smooth((v - threshold) * 1.6 + 0.5);
                if (d.dry) {  // patches of skin that do not touch: ridges break
                    const double b =
                        rng::ValueNoise(dryKey, mx, my, 5) + 0.5 * rng::ValueNoise(dryKey + 1, mx, my, 2.5);
                    ridge *= std::clamp(1.0 - (b - 0.35) * 5.0, 0.0, 1.0);
                }
                if (d.wet) {  // water fills the valleys in blots
                    const double b = rng::ValueNoise(wetKey, mx, my, 9);
                    ridge = std::max(ridge, 0.85 * std::clamp((b - 0.2) * 4.0, 0.0, 1.0));
                }
            }
            double g = valleyGrey - (valleyGrey - ridgeGrey) * ridge;
            g = kBackground + (g - kBackground) * touch;
            g += noiseLevel * noise.Normal();
            const std::size_t i = static_cast<std::size_t>(r) * img.cols + c;
            img.pixels[i] = ToByte(g);
            img.contact[i] = touch >= 0.5 ? 1 : 0;
        }
    return img;
}

GreyImage Impression(const Master& master, int impression, const ImpressionDesc& desc) {
    return RenderImpression(master, impression, ImpressionPose(master, impression, desc), desc);
}

GreyImage Impression(int finger, int impression, const ImpressionDesc& desc) {
    return Impression(*MasterFinger(finger, desc.seed), impression, desc);
}

GreyImage MasterImage(const Master& m) {
    GreyImage img;
    img.rows = m.rows;
    img.cols = m.cols;
    img.finger = m.finger;
    const std::size_t n = static_cast<std::size_t>(m.rows) * m.cols;
    img.pixels.resize(n);
    img.contact = m.outline;
    img.pose.m0x = (m.cols - 1) / 2.0;
    img.pose.m0y = (m.rows - 1) / 2.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double ridge = Smooth(m.ridges[i] * 1.6 + 0.5);
        img.pixels[i] = m.outline[i] ? ToByte(200 - 155 * ridge) : ToByte(kBackground);
    }
    return img;
}

RawFrame RawFromImage(const GreyImage& image, const RawDesc& d) {
    RawFrame f;
    if (image.rows <= 0 || image.cols <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols))
        return f;  // not an image: an empty frame
    f.rows = image.rows;
    f.cols = image.cols;
    const std::size_t n = static_cast<std::size_t>(f.rows) * f.cols;
    f.base.resize(n);
    f.frame.resize(n);
    const double top = d.top;
    // The sensor's fixed pattern: a slow gradient, column stripes and per-pixel
    // offsets, all from the sensor number; the gain of each pixel varies too.
    const std::uint64_t sensorKey = rng::Key(0xBA5Eu, d.sensor);
    rng::Stream columns(rng::Key(sensorKey, 1));
    std::vector<double> stripe(static_cast<std::size_t>(f.cols));
    for (double& s : stripe) s = columns.Range(-0.3, 0.3) * d.offsetSpread;
    rng::Stream pixels(rng::Key(sensorKey, 2));
    rng::Stream temporal(rng::Key(sensorKey, 3, d.read));
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * f.cols + c;
            const double offset = pixels.Range(-0.7, 0.7) * d.offsetSpread +
                                  stripe[static_cast<std::size_t>(c)] +
                                  0.5 * d.offsetSpread * rng::ValueNoise(sensorKey, c, r, 40);
            const double gain = pixels.Range(0.96, 1.04);
            const double base = std::clamp(d.baseLevel + offset, 0.0, top);
            const double signal = d.signal * gain * (255.0 - image.pixels[i]) / 255.0;
            const double frame = std::clamp(base - signal + d.noise * temporal.Normal(), 0.0, top);
            f.base[i] = static_cast<std::uint16_t>(std::floor(base + 0.5));
            f.frame[i] = static_cast<std::uint16_t>(std::floor(frame + 0.5));
        }
    std::vector<BadPixel> all = d.badPixels;
    rng::Stream bad(rng::Key(sensorKey, 4));
    for (int k = 0; k < std::clamp(d.randomBadPixels, 0, 4096); ++k) {
        BadPixel b;
        b.row = bad.Below(f.rows);
        b.col = bad.Below(f.cols);
        b.kind = static_cast<BadPixelKind>(bad.Below(3));
        all.push_back(b);
    }
    for (const BadPixel& b : all) {
        if (b.row < 0 || b.row >= f.rows || b.col < 0 || b.col >= f.cols) continue;  // not on this sensor
        f.badPixels.push_back(b);
        const std::size_t i = static_cast<std::size_t>(b.row) * f.cols + b.col;
        switch (b.kind) {
            case BadPixelKind::Dead:
                f.base[i] = f.frame[i] = 0;
                break;
            case BadPixelKind::Hot:
                f.base[i] = f.frame[i] = d.top;
                break;
            case BadPixelKind::Stuck:
                f.frame[i] = f.base[i];
                break;
        }
    }
    return f;
}

RawFrame RawImpression(int finger, int impression, const ImpressionDesc& desc, const RawDesc& raw) {
    return RawFromImage(Impression(finger, impression, desc), raw);
}

}  // namespace fingers

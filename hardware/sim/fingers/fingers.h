// Synthetic fingers: realistic, deterministic finger images for the simulated
// module and sensor, the tests of the fingerprint libraries and the offline
// evaluation (build/bin/fingers writes them as BMP files).
//
// Calling it (everything is a pure function of its arguments; masters are
// cached per process, so asking again is cheap and thread-safe):
//
//   fingers::ImpressionDesc d;            // 80 x 128 (cols x rows), plain
//   d.rows = 128; d.cols = 80;
//   d.wet = true; d.partial = true;       // "finger 12, impression 3, partial, wet"
//   fingers::GreyImage img = fingers::Impression(12, 3, d);
//   // img.pixels: rows x cols bytes, row-major, ridges dark on a bright background;
//   // img.contact: 1 where the finger touches; img.pose: the known transform
//   // (fingers::ToMaster / fingers::ToSensor map points both ways).
//   fingers::RawFrame raw = fingers::RawImpression(12, 3, d, fingers::RawDesc{});
//   // raw.frame: 16-bit samples before base compensation, raw.base: the sensor's
//   // base image (no finger) with its per-pixel offsets; base - frame is the finger.
//   std::vector<fingers::GreyImage> run = fingers::SlideSequence(12, 0, fingers::SlideDesc{});
//   fingers::GreyImage none = fingers::NoFinger(fingers::NoFingerKind::Smudge, 128, 80);
//
// How an image is made: a master finger per finger number (pattern class with
// its singular points, orientation field of the zero-pole model with a smooth
// perturbation, ridge-period map of 7 to 11 pixels at 500 dpi, ridges grown from
// random seeds by iterated oriented band-pass filtering, contact outline), then
// an impression per (finger, impression): pose (shift, rotation up to 30 degrees),
// elastic distortion growing away from the contact centre, pressure (ridge
// width), skin (dry: broken ridges; wet: merged valleys), contact area, noise.
//
// What always holds: the same arguments give the same bytes on every build (own
// random streams and elementary functions, fixed summation orders, no threads);
// sizes are clamped to 1 .. 1024 a side; nothing here allocates beyond the images
// it returns, the kernel bank (built once) and the master cache (at most
// kMasterCacheSize masters).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fingers {

enum class PatternClass { Arch, TentedArch, LeftLoop, RightLoop, Whorl };
const char* PatternClassName(PatternClass pattern);

struct SingularPoint {
    bool core = true;     // false: a delta
    double x = 0, y = 0;  // master pixels (x right, y down)
};

// A master finger at 500 dpi: what every impression of it is cut from.
struct Master {
    int finger = 0;
    std::uint64_t seed = 0;
    int rows = 0, cols = 0;
    PatternClass pattern = PatternClass::Arch;
    std::vector<SingularPoint> singular;
    std::vector<float> orientation;      // model ridge direction, radians in [0, pi), rows x cols
    std::vector<float> period;           // model ridge period in pixels, rows x cols
    float minPeriod = 0, maxPeriod = 0;  // range of `period` inside the outline
    std::vector<float> ridges;           // grown pattern: above 0 ridge, below 0 valley (about -1.3 .. 1.3)
    std::vector<std::uint8_t> outline;   // 1 inside the finger's contact outline
    double centreX = 0, centreY = 0;     // centre of the outline
    double halfWidth = 0, halfHeight = 0;
};

constexpr int kMasterRows = 320;
constexpr int kMasterCols = 256;
constexpr int kMasterCacheSize = 16;

// What a master will be, without growing its ridges (microseconds, not tens
// of milliseconds): for choosing fingers by class.
struct MasterLayout {
    PatternClass pattern = PatternClass::Arch;
    std::vector<SingularPoint> singular;
    double centreX = 0, centreY = 0, halfWidth = 0, halfHeight = 0;
};
MasterLayout Layout(int finger, std::uint64_t seed = 0);

// The master of a finger number under a set seed (0: the project's fingers).
std::shared_ptr<const Master> MasterFinger(int finger, std::uint64_t seed = 0);
// The same without the cache (the benchmark times this).
Master GrowMaster(int finger, std::uint64_t seed = 0);

// Where an impression's sensor lies on its master. A sensor point q (x = col -
// (cols - 1) / 2, y = row - (rows - 1) / 2) is first distorted, q' = q + s(|q - c|)
// A (q - c) with s(r) = r^2 / (r^2 + r0^2), then placed: p = m0 + R(angle) q'.
struct Pose {
    double angle = 0;                           // radians
    double m0x = 0, m0y = 0;                    // master point under the sensor's centre
    double cx = 0, cy = 0;                      // contact centre in centred sensor coordinates
    double a11 = 0, a12 = 0, a21 = 0, a22 = 0;  // distortion matrix A
    double r0 = 40;
    // The pressed area, an outline-shaped region of the master around (mx, my).
    double contactX = 0, contactY = 0, contactHalfWidth = 0, contactHalfHeight = 0;
};

struct ImpressionDesc {
    int rows = 128, cols = 80;
    bool partial = false;        // the finger at the sensor's edge: part of the sensor sees no finger
    bool wet = false;            // merged valleys, darker image
    bool dry = false;            // thin, broken ridges, lighter image
    double pressure = 0.5;       // 0 light .. 1 hard: ridge width and contact size
    double maxRotationDeg = 30;  // rotation drawn in +-this
    double maxShift = 36;        // master pixels the sensor centre moves from the finger's centre
    double distortion = 1.0;     // scale of the elastic distortion (0: none)
    double noise = 3.0;          // grey-level deviation of the pixel noise
    std::uint64_t seed = 0;      // set seed: also chooses the masters
};

struct GreyImage {
    int rows = 0, cols = 0;
    std::vector<std::uint8_t> pixels;   // rows x cols, row-major
    std::vector<std::uint8_t> contact;  // 1 where the finger touches the sensor
    Pose pose;
    int finger = -1, impression = -1;  // -1 for no-finger inputs
};

GreyImage Impression(int finger, int impression, const ImpressionDesc& desc);
GreyImage Impression(const Master& master, int impression, const ImpressionDesc& desc);
// The pose an impression gets, without rendering it.
Pose ImpressionPose(const Master& master, int impression, const ImpressionDesc& desc);
// Renders a master through a given pose (the slide sequences use this); `frame`
// only chooses the pixel noise, so successive frames of one touch differ by it.
GreyImage RenderImpression(const Master& master, int impression, const Pose& pose, const ImpressionDesc& desc,
                           int frame = 0);
// The whole master as an 8-bit image (plain skin, no noise): for looking and tests.
GreyImage MasterImage(const Master& master);

// Sensor pixel (col, row) to master point and back (the inverse is solved to
// 1e-6 pixel by fixed-point steps; the distortion is a contraction).
void ToMaster(const Pose& pose, int rows, int cols, double col, double row, double* mx, double* my);
void ToSensor(const Pose& pose, int rows, int cols, double mx, double my, double* col, double* row);

// Raw 16-bit frames as a sensor delivers them before base compensation.
enum class BadPixelKind { Dead, Hot, Stuck };  // reads 0 / reads the top / never responds
struct BadPixel {
    int row = 0, col = 0;
    BadPixelKind kind = BadPixelKind::Dead;
};
struct RawDesc {
    std::uint16_t baseLevel = 3000;    // mean of the base image
    std::uint16_t offsetSpread = 120;  // per-pixel offsets of the base in +-this (plus column stripes)
    std::uint16_t signal = 1500;       // base - frame for a black pixel (a pressed ridge)
    std::uint16_t noise = 6;           // temporal noise deviation of each read
    std::uint16_t top = 4095;          // largest sample (12-bit sensor)
    std::uint32_t sensor = 1;          // which sensor: chooses the offsets
    std::uint32_t read = 0;            // which read: chooses the temporal noise
    int randomBadPixels = 0;           // this many more, placed by the sensor number
    std::vector<BadPixel> badPixels;
};
struct RawFrame {
    int rows = 0, cols = 0;
    std::vector<std::uint16_t> base;   // the sensor without a finger
    std::vector<std::uint16_t> frame;  // with the image's finger
    std::vector<BadPixel> badPixels;   // all of them, the random ones too
};
// An image whose pixels do not match its size gives an empty frame (0 x 0).
RawFrame RawFromImage(const GreyImage& image, const RawDesc& desc);
RawFrame RawImpression(int finger, int impression, const ImpressionDesc& desc, const RawDesc& raw);

// Successive overlapping frames of a finger sliding over a narrow sensor. The
// finger moves along the sensor's shorter side, `step` master pixels a frame
// with `jitter` in both directions and a slight turn; frame k's pose says where
// it lies.
struct SlideDesc {
    int rows = 196, cols = 40;
    int frames = 12;
    double step = 8;
    double jitter = 1.0;
    ImpressionDesc look;  // skin, pressure, noise and seed of every frame (its size is ignored)
};
std::vector<GreyImage> SlideSequence(int finger, int impression, const SlideDesc& desc);

// Inputs that are not fingers, for the assessment paths.
enum class NoFingerKind { Empty, Flat, Periodic, Smudge };
const char* NoFingerKindName(NoFingerKind kind);
GreyImage NoFinger(NoFingerKind kind, int rows, int cols, std::uint64_t seed = 0);

// 8-bit greyscale files: BMP (bottom-up rows padded to 4 bytes, 256-entry grey
// palette) and PNG (stored deflate blocks, for documents). Top-down pixels in.
std::vector<std::uint8_t> EncodeBmp8(const std::uint8_t* pixels, int rows, int cols);
std::vector<std::uint8_t> EncodePng8(const std::uint8_t* pixels, int rows, int cols);
// Writes bytes to a POSIX path through a temporary file and a rename; false
// with the reason in `error` (nothing left behind).
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error);

}  // namespace fingers

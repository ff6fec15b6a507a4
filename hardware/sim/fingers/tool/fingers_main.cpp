// build/bin/fingers: writes a set of synthetic fingers x impressions as 8-bit
// BMP files in the usual evaluation layout, <out>/<set>/<finger>_<impression>.bmp
// (fingers and impressions counted from 1), so an offline evaluation, or anyone,
// can run on a folder of images; --sheet writes one finger's master and four
// impressions side by side (PNG or BMP by the file's extension).
//
// Simulation, not host: it only links the generator. What always holds: the
// same options give the same files; a file appears whole or not at all; a bad
// option ends the program with a message and status 2 before anything is written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hardware/sim/fingers/fingers.h"

namespace {

// Goes to stdout for --help and to stderr after a bad option. The defaults quoted here are plain
// text, so a changed default in main or ImpressionDesc needs the same change here.
constexpr const char* kUsage =
    "usage: fingers [options]\n"
    "  --out DIR            folder of the sets (default: fingers)\n"
    "  --set NAME           folder of this set below DIR (default: synthetic)\n"
    "  --fingers N          fingers 1..N (default 10)\n"
    "  --impressions M      impressions 1..M of each (default 8)\n"
    "  --first N            number of the first finger (default 1)\n"
    "  --size COLSxROWS     sensor size (default 80x128; also 64x80, 40x196, 36x176...)\n"
    "  --seed S             set seed: another seed gives other fingers (default 0)\n"
    "  --conditions KIND    plain (default) or mixed: impressions cycle through plain,\n"
    "                       wet, dry, partial and hard pressure\n"
    "  --wet, --dry, --partial   every impression so\n"
    "  --pressure P         0 light .. 1 hard (default 0.5)\n"
    "  --max-rotation DEG   rotation drawn in +-DEG (default 30)\n"
    "  --max-shift PX       shift of the sensor on the finger (default 36)\n"
    "  --distortion X       scale of the elastic distortion (default 1)\n"
    "  --noise X            pixel noise deviation in grey levels (default 3)\n"
    "  --sheet FILE         write finger --first's master and four impressions to FILE\n"
    "                       (.png or .bmp) instead of a set\n";

// Accepts the text only if the whole of it is a decimal number within lo .. hi: "12" passes,
// "12px" and "" fail. *out is written only on success, so a default survives a failed parse.
bool ParseInt(const char* text, long long lo, long long hi, long long* out) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // On overflow strtoll returns the largest or smallest long long, which the range test refuses
    // as long as lo and hi lie inside those extremes, as they do for all callers here.
    if (end == text || *end != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseDouble(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Written as a negated "in range" because strtod also reads "nan": every comparison with NaN
    // is false, so v < lo || v > hi would let it through.
    if (end == text || *end != 0 || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// Columns come first: "80x128" gives 80 columns and 128 rows. Both halves are parsed before either
// output is set, and "80x128x2" fails because the second half is then "128x2".
bool ParseSize(const std::string& text, int* cols, int* rows) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long long c = 0, r = 0;
    if (!ParseInt(text.substr(0, x).c_str(), 1, 1024, &c) ||
        !ParseInt(text.substr(x + 1).c_str(), 1, 1024, &r))
        return false;
    *cols = static_cast<int>(c);
    *rows = static_cast<int>(r);
    return true;
}

// The mixed set's condition of impression k (from 1).
fingers::ImpressionDesc Mixed(fingers::ImpressionDesc d, int k) {
    // In each run of eight, impressions 3, 5, 7 and 8 become wet, dry, partial and hard; the
    // others keep the options as given. Impression 11 gives (11 - 1) % 8 = 2, so it is wet again.
    // Conditions are added to those already set on the command line, not put in their place.
    switch ((k - 1) % 8) {
        case 2:
            d.wet = true;
            break;
        case 4:
            d.dry = true;
            break;
        case 6:
            d.partial = true;
            break;
        case 7:
            d.pressure = 0.85;
            break;
        default:
            break;
    }
    return d;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& pixels, int rows, int cols) {
    // Only a lower-case .png ending selects PNG; any other name gets BMP. The length test also
    // keeps size() - 4 from wrapping round on short names.
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    std::string error;
    const std::vector<std::uint8_t> bytes =
        png ? fingers::EncodePng8(pixels.data(), rows, cols) : fingers::EncodeBmp8(pixels.data(), rows, cols);
    if (!fingers::WriteFileAtomically(path, bytes, &error)) {
        std::fprintf(stderr, "fingers: cannot write %s\n", error.c_str());
        return false;
    }
    return true;
}

// The return value is the program's exit status: 0, or 1 if the file could not be written.
int Sheet(const std::string& path, int finger, const fingers::ImpressionDesc& desc) {
    const auto master = fingers::MasterFinger(finger, desc.seed);
    std::vector<fingers::GreyImage> parts = {fingers::MasterImage(*master)};
    const char* names[] = {"plain", "wet", "dry", "partial"};
    // All four use impression 1, so that the conditions can be compared on the same touch. The
    // three flags are overwritten, so --wet, --dry and --partial do not affect a sheet, while
    // pressure, noise and the rest still do.
    for (int k = 0; k < 4; ++k) {
        fingers::ImpressionDesc d = desc;
        d.wet = k == 1;
        d.dry = k == 2;
        d.partial = k == 3;
        parts.push_back(fingers::Impression(*master, 1, d));
    }
    constexpr int kGap = 8;
    // One gap before the first part and one after each: a master W wide with four impressions of
    // 80 gives 8 + (W + 8) + 4 * 88 = W + 368 columns.
    int cols = kGap, rows = 0;
    for (const auto& p : parts) cols += p.cols + kGap, rows = std::max(rows, p.rows);
    rows += 2 * kGap;
    std::vector<std::uint8_t> sheet(static_cast<std::size_t>(rows) * cols, 255);
    int at = kGap;
    for (const auto& p : parts) {
        // Centres each part vertically. The tallest one gets top = 8, since rows already includes
        // a gap above and below it.
        const int top = (rows - p.rows) / 2;
        for (int r = 0; r < p.rows; ++r)
            for (int c = 0; c < p.cols; ++c)
                sheet[static_cast<std::size_t>(top + r) * cols + at + c] =
                    p.pixels[static_cast<std::size_t>(r) * p.cols + c];
        at += p.cols + kGap;
    }
    if (!Write(path, sheet, rows, cols)) return 1;
    std::printf("finger %d (%s): master %dx%d, impressions %s, %s, %s, %s at %dx%d -> %s\n", finger,
                fingers::PatternClassName(master->pattern), master->cols, master->rows, names[0], names[1],
                names[2], names[3], desc.cols, desc.rows, path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "fingers", set = "synthetic", sheet, conditions = "plain";
    long long count = 10, impressions = 8, first = 1, seed = 0;
    fingers::ImpressionDesc desc;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null when the option is the last argument. The options without a value are therefore
        // tested before the null check, so that they may stand last.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true, takes = true;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--wet" || a == "--dry" || a == "--partial") {
            // The conditional yields the field itself rather than a copy, so the assignment sets
            // the flag that was named.
            takes = false;
            (a == "--wet" ? desc.wet : a == "--dry" ? desc.dry : desc.partial) = true;
        } else if (v == nullptr) {
            ok = false;
        } else if (a == "--out") {
            out = v;
        } else if (a == "--set") {
            set = v;
            // The name is joined to DIR as a single folder: "/tmp" would replace DIR in the join
            // and ".." would climb out of it, so both are refused.
            ok = !set.empty() && set.find('/') == std::string::npos && set != "." && set != "..";
        } else if (a == "--sheet") {
            sheet = v;
        } else if (a == "--fingers") {
            ok = ParseInt(v, 1, 100000, &count);
        } else if (a == "--impressions") {
            ok = ParseInt(v, 1, 1000, &impressions);
        } else if (a == "--first") {
            // Together with the limit on --fingers, the highest finger number is 1000000 + 100000
            // - 1, which fits the int casts below.
            ok = ParseInt(v, 0, 1000000, &first);
        } else if (a == "--seed") {
            ok = ParseInt(v, 0, 1LL << 62, &seed);
        } else if (a == "--size") {
            ok = ParseSize(v, &desc.cols, &desc.rows);
        } else if (a == "--conditions") {
            conditions = v;
            ok = conditions == "plain" || conditions == "mixed";
        } else if (a == "--pressure") {
            ok = ParseDouble(v, 0, 1, &desc.pressure);
        } else if (a == "--max-rotation") {
            ok = ParseDouble(v, 0, 180, &desc.maxRotationDeg);
        } else if (a == "--max-shift") {
            ok = ParseDouble(v, 0, 200, &desc.maxShift);
        } else if (a == "--distortion") {
            ok = ParseDouble(v, 0, 1.5, &desc.distortion);
        } else if (a == "--noise") {
            ok = ParseDouble(v, 0, 64, &desc.noise);
        } else {
            std::fprintf(stderr, "fingers: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "fingers: bad or missing value for %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        // Steps over the value just used; without it the value would be read as the next option.
        if (takes) ++i;
    }
    desc.seed = static_cast<std::uint64_t>(seed);
    // A sheet uses only --first and the impression options; the set's folder, counts and
    // conditions play no part.
    if (!sheet.empty()) return Sheet(sheet, static_cast<int>(first), desc);

    const std::filesystem::path folder = std::filesystem::path(out) / set;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Tests ec rather than the return value, because create_directories also returns false when
    // the folder already exists, which is fine here.
    if (ec) {
        std::fprintf(stderr, "fingers: cannot make %s: %s\n", folder.string().c_str(), ec.message().c_str());
        return 1;
    }
    int written = 0;
    for (long long f = first; f < first + count; ++f) {
        // Holding the pointer for the whole inner loop means each finger is grown at most once,
        // however many impressions it has.
        const auto master = fingers::MasterFinger(static_cast<int>(f), desc.seed);
        for (long long k = 1; k <= impressions; ++k) {
            const fingers::ImpressionDesc d = conditions == "mixed" ? Mixed(desc, static_cast<int>(k)) : desc;
            const fingers::GreyImage img = fingers::Impression(*master, static_cast<int>(k), d);
            // The name carries the finger's own number, not its place in the set: --first 5 starts
            // with 5_1.bmp.
            const std::string name = std::to_string(f) + "_" + std::to_string(k) + ".bmp";
            // The first failed write ends the run with status 1; images written before it stay in
            // the folder.
            if (!Write((folder / name).string(), img.pixels, img.rows, img.cols)) return 1;
            ++written;
        }
    }
    std::printf("fingers: %d images of %dx%d in %s\n", written, desc.cols, desc.rows,
                folder.string().c_str());
    return 0;
}

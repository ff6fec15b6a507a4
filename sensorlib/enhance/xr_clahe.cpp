// Contrast-limited adaptive histogram equalisation (see xr_clahe.h).
//
// Rounding half away from zero of the non-negative single-precision values
// here is trunc(v + 0.5f), except for 0.49999997, where that sum rounds up
// to 1. Histogram counts stay far below 2^24, so their float sums are exact.
#include "sensorlib/enhance/xr_clahe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

constexpr uint32_t kBins = 256;

// Round half away from zero of 0 <= v < 2^22. v + 0.5f is exact or rounds
// harmlessly everywhere except at the float just below one half, whose sum
// rounds up to 1.
inline uint32_t RoundHalfUp(float v) {
    return static_cast<uint32_t>(static_cast<int32_t>(v + 0.5f)) - (v == 0.49999997f ? 1u : 0u);
}

// The bilinear mapping of one sub-block from byte tables indexed by the
// pixel itself (the tile maps composed with the bin table).
void InterpolateBytes(uint8_t* block, uint32_t xRes, const uint8_t* lu, const uint8_t* ru, const uint8_t* lb,
                      const uint8_t* rb, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return;
    const float recip = 1.0f / static_cast<float>(w * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = block + static_cast<size_t>(y) * xRes;
        const uint32_t wu = h - y, wb = y;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t g = p[x];
            const uint32_t wl = w - x, wr = x;
            const uint32_t v = wu * (wl * lu[g] + wr * ru[g]) + wb * (wl * lb[g] + wr * rb[g]);
            p[x] = static_cast<uint8_t>(RoundHalfUp(static_cast<float>(v) * recip));
        }
    }
}

}  // namespace

void XrClaheMakeLut(uint8_t* lut, uint8_t min, uint8_t max, uint32_t bins) {
    const uint8_t step = static_cast<uint8_t>(bins / static_cast<uint32_t>(max - min + 1));
    for (uint32_t i = min; i <= max; ++i) lut[i] = static_cast<uint8_t>((i - min) * step);
    for (uint32_t i = 0; i < min; ++i) lut[i] = lut[min];
    for (uint32_t i = static_cast<uint32_t>(max) + 1; i < 256; ++i) lut[i] = lut[max];
}

void XrClaheHistogram(const uint8_t* tile, uint32_t xRes, uint32_t xSize, uint32_t ySize, uint32_t* hist,
                      uint32_t bins, const uint8_t* lut) {
    std::fill(hist, hist + bins, 0u);
    for (uint32_t y = 0; y < ySize; ++y) {
        const uint8_t* p = tile + static_cast<size_t>(y) * xRes;
        for (uint32_t x = 0; x < xSize; ++x) ++hist[lut[p[x]]];
    }
}

void XrClaheSmoothHist(uint32_t* hist) {
    uint32_t h[kBins];
    std::memcpy(h, hist, sizeof h);
    uint64_t total = 0;
    for (uint32_t i = 0; i < kBins; ++i) total += h[i];
    if (3 * total < (uint64_t{1} << 23)) {
        // Integer sums s below 2^23: round(s * 0.33333334f) is round(s / 3),
        // that is (2 s + 3) / 6 (s / 3 never lies within rounding of a half).
        for (uint32_t i = 1; i < kBins - 1; ++i) hist[i] = (2 * (h[i - 1] + h[i] + h[i + 1]) + 3) / 6;
        return;
    }
    float s = static_cast<float>(h[0]) + static_cast<float>(h[1]) + static_cast<float>(h[2]);
    for (uint32_t i = 1; i < kBins - 1; ++i) {
        if (i > 1) s = s - static_cast<float>(h[i - 2]) + static_cast<float>(h[i + 1]);
        hist[i] = RoundHalfUp(s * 0.33333334f);
    }
}

void XrClaheClipHistogram(uint32_t* hist, uint32_t bins, uint32_t limit) {
    int64_t excess = 0;
    for (uint32_t i = 0; i < bins; ++i) {
        if (hist[i] > limit) excess += hist[i] - limit;
    }
    const uint32_t incr = static_cast<uint32_t>(excess / bins);
    const uint32_t upper = limit - incr;  // unsigned: wraps when incr exceeds limit
    for (uint32_t i = 0; i < bins; ++i) {
        if (hist[i] > limit) {
            hist[i] = limit;
        } else if (hist[i] > upper) {
            excess -= limit - hist[i];
            hist[i] = limit;
        } else {
            hist[i] += incr;
            excess -= incr;
        }
    }
    // The smoothing can leave more counts than bins x limit holds: once every
    // bin is at the limit the excess has nowhere to go, so the sweeps stop.
    uint32_t start = 0;
    while (excess > 0) {
        const uint32_t step =
            std::max<uint32_t>(1u, static_cast<uint32_t>(bins / static_cast<uint64_t>(excess)));
        bool added = false;
        for (uint32_t i = start; i < bins && excess > 0; i += step) {
            if (hist[i] < limit) {
                ++hist[i];
                --excess;
                added = true;
            }
        }
        if (!added) {
            bool room = false;
            for (uint32_t i = 0; i < bins && !room; ++i) room = hist[i] < limit;
            if (!room) break;
        }
        start = start + 1 < bins ? start + 1 : 0;
    }
}

void XrClaheMapHistogram(uint32_t* hist, uint8_t min, uint8_t max, uint32_t bins, uint32_t pixels) {
    const float scale = static_cast<float>(max - min) / static_cast<float>(pixels);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < bins; ++i) {  // running sums first, the mapping then vectorises
        sum += hist[i];
        hist[i] = sum;
    }
    const float lo = static_cast<float>(min);
    for (uint32_t i = 0; i < bins; ++i) {
        hist[i] = std::min<uint32_t>(
            RoundHalfUp(static_cast<float>(static_cast<int32_t>(hist[i])) * scale + lo), max);
    }
}

void XrClaheInterpolate(uint8_t* block, uint32_t xRes, const uint32_t* lu, const uint32_t* ru,
                        const uint32_t* lb, const uint32_t* rb, uint32_t w, uint32_t h, const uint8_t* lut) {
    if (w == 0 || h == 0) return;
    const float recip = 1.0f / static_cast<float>(w * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = block + static_cast<size_t>(y) * xRes;
        const uint32_t wu = h - y, wb = y;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t g = lut[p[x]];
            const uint32_t wl = w - x, wr = x;
            const uint32_t v = wu * (wl * lu[g] + wr * ru[g]) + wb * (wl * lb[g] + wr * rb[g]);
            p[x] = static_cast<uint8_t>(RoundHalfUp(static_cast<float>(v) * recip));
        }
    }
}

int XrClahe(uint8_t* img, uint32_t xRes, uint32_t yRes, uint8_t min, uint8_t max, uint32_t nX, uint32_t nY,
            uint32_t bins, float clip) {
    if (img == nullptr || nX < 2 || nY < 2 || xRes == 0 || yRes == 0 || xRes % nX != 0 || yRes % nY != 0 ||
        min > max || (bins != 0 && bins != kBins) || !(clip >= 0.0f && clip < 1.0f)) {
        return -1;
    }
    const uint32_t B = bins == 0 ? kBins : bins;
    const uint32_t xSize = xRes / nX, ySize = yRes / nY, N = xSize * ySize;
    const int64_t tiles = static_cast<int64_t>(nX) * nY;
    // The tile maps, then one byte table per tile indexed by grey level.
    uint32_t* maps = XrAllocTyped<uint32_t>(tiles * B + (tiles * 256 + 3) / 4);
    if (maps == nullptr) {
        return -2;
    }
    uint8_t* bytes = reinterpret_cast<uint8_t*>(maps + tiles * B);
    const float avgF = std::ceil(static_cast<float>(N) / static_cast<float>(B));
    const uint32_t avg = static_cast<uint32_t>(avgF);
    const uint32_t limit = avg + RoundHalfUp(static_cast<float>(N - avg) * clip);
    uint8_t lut[256];
    XrClaheMakeLut(lut, min, max, B);
    for (uint32_t ty = 0; ty < nY; ++ty) {
        for (uint32_t tx = 0; tx < nX; ++tx) {
            uint32_t* h = maps + static_cast<size_t>(B) * (ty * nX + tx);
            XrClaheHistogram(img + static_cast<size_t>(ty) * ySize * xRes + static_cast<size_t>(tx) * xSize,
                             xRes, xSize, ySize, h, B, lut);
            XrClaheSmoothHist(h);
            XrClaheClipHistogram(h, B, limit);
            XrClaheMapHistogram(h, min, max, B, N);
            uint8_t* t = bytes + 256 * (static_cast<size_t>(ty) * nX + tx);
            for (uint32_t g = 0; g < 256; ++g) t[g] = static_cast<uint8_t>(h[lut[g]]);  // maps hold min..max
        }
    }
    uint8_t* row = img;
    for (uint32_t y = 0; y <= nY; ++y) {
        uint32_t h, yU, yB;
        if (y == 0) {
            h = ySize / 2;
            yU = yB = 0;
        } else if (y == nY) {
            h = ySize / 2;
            yU = yB = nY - 1;
        } else {
            h = ySize;
            yU = y - 1;
            yB = y;
        }
        uint8_t* p = row;
        for (uint32_t x = 0; x <= nX; ++x) {
            uint32_t w, xL, xR;
            if (x == 0) {
                w = xSize / 2;
                xL = xR = 0;
            } else if (x == nX) {
                w = xSize / 2;
                xL = xR = nX - 1;
            } else {
                w = xSize;
                xL = x - 1;
                xR = x;
            }
            const uint8_t* lu = bytes + 256 * static_cast<size_t>(yU * nX + xL);
            const uint8_t* ru = bytes + 256 * static_cast<size_t>(yU * nX + xR);
            const uint8_t* lb = bytes + 256 * static_cast<size_t>(yB * nX + xL);
            const uint8_t* rb = bytes + 256 * static_cast<size_t>(yB * nX + xR);
            InterpolateBytes(p, xRes, lu, ru, lb, rb, w, h);
            p += w;
        }
        row += static_cast<size_t>(h) * xRes;
    }
    XrSafeFree(maps);
    return 0;
}

// Guided non-local-means ridge enhancement (see xr_ridge_nlm.h). Every
// function that allocates leaves through one release block.
//
// Each offset d of the search set builds the squared guide differences over
// the block its patches cover and their integral image once; every pixel p of
// the overlap then reads its 11 x 11 patch distance with four lookups and
// updates both p and p + d.
#include "sensorlib/enhance/xr_ridge_nlm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sensorlib/enhance/xr_local_norm.h"
#include "sensorlib/imagecore/xr_bilinear.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Weights falling exponentially with the index: entry 0 is 256, entry 256 is 94, entry 512 is 35.
// The loop stops before 1023 so that the last entry can be an exact zero.
struct WeightTable {
    uint32_t w[1024];
    WeightTable() : w{} {
        for (int i = 0; i < 1023; ++i)
            w[i] = static_cast<uint32_t>(std::lround(256.0 * std::exp(-i / 256.0)));
        w[1023] = 0;
    }
};

// The function-local static is built on the first call, so the table is ready even if another
// static initialiser needs it early.
const uint32_t* Table() {
    static const WeightTable t;
    return t.w;
}

// Non-local means over offsets chosen by keep(dy, dx), padding P, patch side
// 2P + 1, weight index ((s * 256) + half) / div when s < limit.
template <typename Keep>
int NlMeans(const uint16_t* img, const uint16_t* guide, int32_t rows, int32_t cols, int32_t P, int32_t R,
            Keep keep, uint32_t limit, uint32_t div, uint16_t* out) {
    // N is the padded size. It also bounds diff, because the block of an offset never exceeds the
    // padded image.
    const int64_t PW = static_cast<int64_t>(cols) + 2 * P, PH = static_cast<int64_t>(rows) + 2 * P,
                  N = PW * PH;
    const uint32_t* table = Table();
    int ret = 0;
    uint16_t* ip = XrAllocTyped<uint16_t>(N);
    uint16_t* gp = XrAllocTyped<uint16_t>(N);
    uint32_t* W = XrAllocTyped<uint32_t>(N);
    uint32_t* S = XrAllocTyped<uint32_t>(N);
    uint32_t* diff = XrAllocTyped<uint32_t>(N);
    uint32_t* integral = XrAllocTyped<uint32_t>((PW + 1) * (PH + 1));
    do {
        if (ip == nullptr || gp == nullptr || W == nullptr || S == nullptr || diff == nullptr ||
            integral == nullptr) {
            ret = -2;
            break;
        }
        XrPadMirror_16u(img, rows, cols, P, P, ip);
        XrPadMirror_16u(guide, rows, cols, P, P, gp);
        for (int64_t p = 0; p < N; ++p) {
            // Each pixel counts itself with weight 3, so W is never zero in the final division,
            // even where no patch was close enough.
            W[p] = 3;
            S[p] = 3u * ip[p];
        }
        const int32_t last = rows + P - 1, lastc = cols + P - 1;
        for (int32_t dy = -R; dy <= R; ++dy) {
            for (int32_t dx = -R; dx <= R; ++dx) {
                if (!keep(dy, dx)) continue;
                // Limits y so that p and p + d both lie on image rows, not padding. With 10 rows,
                // P = 5 and dy = 4, y runs 5..10 and its partner 9..14. An offset larger than the
                // image gives y0 > y1 and is skipped.
                const int32_t y0 = std::max(P - dy, P), y1 = std::min(last, last - dy);
                const int32_t x0 = std::max(P - dx, P), x1 = std::min(lastc, lastc - dx);
                if (y0 > y1 || x0 > x1) continue;
                const int64_t d = static_cast<int64_t>(dy) * PW + dx;
                // The block is the overlap widened by P on every side, so each patch centred in
                // the overlap fits in it. The padding of P keeps both the block and its shifted
                // copy inside gp.
                const int32_t bh = y1 - y0 + 2 * P + 1, bw = x1 - x0 + 2 * P + 1;
                const int64_t top = static_cast<int64_t>(y0 - P) * PW + (x0 - P);
                for (int32_t by = 0; by < bh; ++by) {
                    const uint16_t* g = gp + top + by * PW;
                    // diff is packed with stride bw, not PW, because the integral is taken over a
                    // bh x bw image.
                    uint32_t* o = diff + static_cast<int64_t>(by) * bw;
                    for (int32_t bx = 0; bx < bw; ++bx) {
                        const int32_t v = static_cast<int32_t>(g[bx]) - g[bx + d];
                        o[bx] = static_cast<uint32_t>(v * v);
                    }
                }
                XrIntegral_32u(diff, bh, bw, integral);
                const int64_t iw = bw + 1, side = 2 * P + 1;
                for (int32_t y = y0; y <= y1; ++y) {
                    const uint32_t* it = integral + static_cast<int64_t>(y - y0) * iw;
                    const uint32_t* ib = it + side * iw;
                    const int64_t row = static_cast<int64_t>(y) * PW;
                    for (int32_t x = x0; x <= x1; ++x) {
                        const int64_t c = x - x0;
                        // The block starts P before x0, so the patch centred on x covers block
                        // columns c to c + side - 1. The integral may wrap at 32 bits; the
                        // unsigned differences still give the right sum as long as the patch sum
                        // itself fits.
                        const uint32_t s = ib[c + side] - it[c + side] - ib[c] + it[c];
                        if (s >= limit) continue;
                        // Rounded table index: s equal to div gives 256. Both callers pass a limit
                        // of twice div, so the index stays at or below 512. A larger ratio must
                        // not take it past 1023.
                        const uint32_t w = table[(static_cast<uint64_t>(s) * 256 + div / 2) / div];
                        if (w == 0) continue;
                        const int64_t p = row + x;
                        // The patch distance is the same seen from p or from p + d, so one weight
                        // serves both pixels. A pixel has at most 176 partners of weight 256 or
                        // less, so S fits 32 bits for any 16-bit sample.
                        W[p] += w;
                        S[p] += w * ip[p + d];
                        W[p + d] += w;
                        S[p + d] += w * ip[p];
                    }
                }
            }
        }
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < cols; ++x) {
                const int64_t p = (static_cast<int64_t>(y) + P) * PW + x + P;
                // Rounded mean times 256, computed in 64 bits because S * 256 can exceed 32. The
                // cast keeps the value only for means below 256, so img must hold 8-bit levels.
                out[static_cast<int64_t>(y) * cols + x] =
                    static_cast<uint16_t>((static_cast<uint64_t>(S[p]) * 256 + W[p] / 2) / W[p]);
            }
        }
    } while (false);
    XR_SAFE_FREE(integral);
    XR_SAFE_FREE(diff);
    XR_SAFE_FREE(S);
    XR_SAFE_FREE(W);
    XR_SAFE_FREE(gp);
    XR_SAFE_FREE(ip);
    return ret;
}

}  // namespace

// Shares the table NlMeans uses; the extern declaration in the header gives this const pointer
// external linkage.
const uint32_t* const XrNlmWeightTable = Table();

void XrPadMirror_16u(const uint16_t* src, int32_t rows, int32_t cols, int32_t py, int32_t px, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || py < 0 || px < 0 || py > rows ||
        px > cols) {
        return;
    }
    const int64_t W = static_cast<int64_t>(cols) + 2 * px;
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dst + (static_cast<int64_t>(py) + y) * W + px, src + static_cast<int64_t>(y) * cols,
                    static_cast<size_t>(cols) * sizeof(uint16_t));
    }
    const size_t rowBytes = static_cast<size_t>(W) * sizeof(uint16_t);
    // Whole padded rows are mirrored first, with their side margins still unset. The column pass
    // below then runs over all PH rows and so fills the corners too.
    for (int32_t j = 0; j < py; ++j) {
        std::memcpy(dst + (static_cast<int64_t>(py) - 1 - j) * W, dst + (static_cast<int64_t>(py) + j) * W,
                    rowBytes);
        std::memcpy(dst + (static_cast<int64_t>(py) + rows + j) * W,
                    dst + (static_cast<int64_t>(py) + rows - 1 - j) * W, rowBytes);
    }
    const int64_t PH = static_cast<int64_t>(rows) + 2 * py;
    for (int64_t y = 0; y < PH; ++y) {
        uint16_t* d = dst + y * W;
        // The edge sample is repeated: a row a b c with px = 2 becomes b a a b c c b.
        for (int32_t j = 0; j < px; ++j) {
            d[px - 1 - j] = d[px + j];
            d[px + cols + j] = d[px + cols - 1 - j];
        }
    }
}

void XrMinMaxTo255_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return;
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint16_t lo = src[0], hi = src[0];
    for (int64_t i = 1; i < n; ++i) {
        lo = std::min(lo, src[i]);
        hi = std::max(hi, src[i]);
    }
    // A flat image gets factor 0 and becomes all zeros instead of dividing by zero. Results are
    // truncated: with lo = 10 and hi = 110, a 60 becomes 127. The limits are known before the
    // first write, so dst may be src.
    const float factor = hi > lo ? 255.0f / static_cast<float>(hi - lo) : 0.0f;
    for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(static_cast<float>(src[i] - lo) * factor);
}

int XrGuidedNlMeans_16u(const uint16_t* img, const uint16_t* guide, int32_t rows, int32_t cols,
                        uint16_t* out) {
    // Below 5 rows or columns the padding by 5 would read outside the image.
    if (img == nullptr || guide == nullptr || out == nullptr || rows < 5 || cols < 5) return -1;
    // Keeps one offset of each pair, since NlMeans updates both ends: (4, -2) is taken and (-4, 2)
    // dropped. Taking both would count every pair twice. Neighbours nearer than 4 do not
    // contribute.
    auto keep = [](int32_t dy, int32_t dx) {
        return std::max(std::abs(dy), std::abs(dx)) >= 4 && (dy > 0 || (dy == 0 && dx > 0));
    };
    return NlMeans(img, guide, rows, cols, 5, 7, keep, 387200u, 193600u, out);
}

int XrGuidedNlMeans15_16u(const uint16_t* img, const uint16_t* guide, int32_t rows, int32_t cols, int32_t R,
                          uint16_t* out) {
    // Offsets beyond 7 would leave the padding of 7.
    if (img == nullptr || guide == nullptr || out == nullptr || rows < 7 || cols < 7 || R < 0 || R > 7)
        return -1;
    // R / 2 is an integer division: R = 7 keeps distances 4..7, R = 5 keeps 3..5. R = 0 keeps no
    // offset, and the output is then the image times 256.
    auto keep = [R](int32_t dy, int32_t dx) {
        return std::max(std::abs(dy), std::abs(dx)) > R / 2 && (dy > 0 || (dy == 0 && dx > 0));
    };
    // 360000 over 225 patch pixels is the same 1600 per pixel as 193600 over 121, so an equal mean
    // squared difference gets an equal weight in both variants.
    return NlMeans(img, guide, rows, cols, 7, R, keep, 720000u, 360000u, out);
}

// The struct is reset without releasing anything, so it must not hold buffers on entry.
int XrRidgeWorkAlloc(int32_t rows, int32_t cols, XrRidgeWork* w) {
    const int64_t n = static_cast<int64_t>(rows) * cols, q = static_cast<int64_t>(rows / 2) * (cols / 2);
    *w = XrRidgeWork{};
    w->work = XrAllocTyped<uint16_t>(n);
    w->guide = XrAllocTyped<uint16_t>(n);
    w->up = XrAllocTyped<uint16_t>(n);
    w->half = XrAllocTyped<uint16_t>(q);
    w->halfGuide = XrAllocTyped<uint16_t>(q);
    w->halfOut = XrAllocTyped<uint16_t>(q);
    if (w->work == nullptr || w->guide == nullptr || w->up == nullptr || w->half == nullptr ||
        w->halfGuide == nullptr || w->halfOut == nullptr) {
        XrRidgeWorkFree(w);
        return -2;
    }
    return 0;
}

// XrRidgeEnhance_16u calls this again after a failed XrRidgeWorkAlloc has already done so, so the
// pointers must be null afterwards.
void XrRidgeWorkFree(XrRidgeWork* w) {
    XR_SAFE_FREE(w->halfOut);
    XR_SAFE_FREE(w->halfGuide);
    XR_SAFE_FREE(w->half);
    XR_SAFE_FREE(w->up);
    XR_SAFE_FREE(w->guide);
    XR_SAFE_FREE(w->work);
}

// Reads work and guide and leaves them unchanged; the result is in up. Both must be filled before
// the call.
int XrRidgeHalfRound(XrRidgeWork* w, int32_t rows, int32_t cols) {
    const int32_t hr = rows / 2, hc = cols / 2;
    XrResizeBilinear_16u(w->work, rows, cols, w->half, hr, hc);
    XrResizeBilinear_16u(w->guide, rows, cols, w->halfGuide, hr, hc);
    const int st = XrGuidedNlMeans_16u(w->half, w->halfGuide, hr, hc, w->halfOut);
    if (st != 0) return st == -2 ? -2 : -5;
    // The means come back scaled by 256, so they are brought to 0..255 in place before enlarging.
    XrMinMaxTo255_16u(w->halfOut, hr, hc, w->halfOut);
    XrResizeBilinear_16u(w->halfOut, hr, hc, w->up, rows, cols);
    return 0;
}

// src is copied into work and dst is written only in the last step, so the two may be the same
// image and a failure leaves dst untouched.
int XrRidgeEnhance_16u(const uint16_t* src, int32_t rows, int32_t cols, uint16_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -1;
    if (rows / 2 < 5 || cols / 2 < 5) return -1;
    XrRidgeWork w;
    int ret = XrRidgeWorkAlloc(rows, cols, &w);
    do {
        if (ret != 0) break;
        std::memcpy(w.work, src, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(uint16_t));
        // The guide is the normalised image: patches are compared on it, while the averaged
        // samples come from work.
        const int st = XrLocalNormalize_16u(w.work, rows, cols, 9, w.guide);
        if (st != 0) {
            ret = st == -2 ? -2 : -4;
            break;
        }
        ret = XrRidgeHalfRound(&w, rows, cols);
        if (ret != 0) break;
        // Interpolation can narrow the range, so the full-size image is stretched once more.
        XrMinMaxTo255_16u(w.up, rows, cols, dst);
    } while (false);
    XrRidgeWorkFree(&w);
    return ret;
}

int XrRidgeEnhanceBlend(uint8_t* img, int32_t rows, int32_t cols) {
    if (img == nullptr) return -1;
    if (rows < 1 || cols < 1) return -3;  // the enhancement refuses the size
    const int64_t n = static_cast<int64_t>(rows) * cols;
    uint16_t* w = XrAllocTyped<uint16_t>(n);
    if (w == nullptr) return -2;
    // The enhancement works on 16-bit samples and overwrites this copy, so img keeps the input for
    // the blend and stays unchanged on failure.
    for (int64_t i = 0; i < n; ++i) w[i] = img[i];
    int ret = 0;
    if (XrRidgeEnhance_16u(w, rows, cols, w) != 0) {
        ret = -3;
    } else {
        for (int64_t i = 0; i < n; ++i) {
            // Both terms are at most 255, so the sum fits a byte; the fraction is cut off.
            // Enhanced 200 over input 101 gives 70 + 65.65, stored as 135.
            img[i] =
                static_cast<uint8_t>(static_cast<float>(w[i]) * 0.35f + static_cast<float>(img[i]) * 0.65f);
        }
    }
    XrSafeFree(w);
    return ret;
}

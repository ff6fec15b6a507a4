// Grey-level morphology and the reflect-101 border rule (see xr_morphology.h).
//
// Dilation and erosion share one template over a comparison policy: the
// maximum twin takes a new extreme when the entering pixel is strictly larger
// and, in a rescan, when a pixel is larger or equal (the later tie wins); the
// minimum twin mirrors both comparisons. The running-extreme passes keep the
// cost per pixel bounded for any window; for windows of up to kDirectMax
// pixels the filters take the extreme of the window directly instead, one
// offset at a time across the whole row, which gives the same values and
// vectorises (16 pixels per instruction) where the running pass branches per
// pixel. The border rows of the intermediate
// image are reached through the reflect-101 rule itself rather than by fixed
// row offsets, so a vertical radius of rows or more still reads inside the
// image. All work buffers come from one allocation step and leave through one
// cleanup path.
#include "sensorlib/imagecore/xr_morphology.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

struct MaxPolicy {
    // The entering pixel replaces the current extreme.
    static bool Enters(uint8_t v, uint8_t m) { return v > m; }
    // During a rescan the pixel replaces the running extreme (ties: later wins).
    static bool Rescan(uint8_t v, uint8_t m) { return v >= m; }
    static uint8_t Pick(uint8_t a, uint8_t b) { return a > b ? a : b; }
};

struct MinPolicy {
    static bool Enters(uint8_t v, uint8_t m) { return v < m; }
    static bool Rescan(uint8_t v, uint8_t m) { return v <= m; }
    static uint8_t Pick(uint8_t a, uint8_t b) { return a < b ? a : b; }
};

constexpr int32_t kDirectMax = 32;

// out[i] = extreme of padded[i .. i + k - 1], offset by offset.
template <typename P>
void RowDirect(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    std::memcpy(out, padded, static_cast<size_t>(count));
    for (int32_t j = 1; j < k; ++j) {
        const uint8_t* p = padded + j;
        for (int32_t i = 0; i < count; ++i) {
            out[i] = P::Pick(out[i], p[i]);
        }
    }
}

// out[x] = extreme of the k rows starting at top, row by row.
template <typename P>
void ColDirect(const uint8_t* top, int32_t width, int32_t k, uint8_t* out) {
    std::memcpy(out, top, static_cast<size_t>(width));
    for (int32_t j = 1; j < k; ++j) {
        const uint8_t* p = top + static_cast<int64_t>(j) * width;
        for (int32_t x = 0; x < width; ++x) {
            out[x] = P::Pick(out[x], p[x]);
        }
    }
}

template <typename P>
void RowExtreme(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    uint8_t m = 0;
    int32_t c = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (c > 0) {
            const uint8_t v = padded[i + k - 1];
            --c;
            if (P::Enters(v, m)) {
                m = v;
                c = k - 1;
            }
        } else {
            m = padded[i];
            c = 0;
            for (int32_t j = 1; j < k; ++j) {
                if (P::Rescan(padded[i + j], m)) {
                    m = padded[i + j];
                    c = j;
                }
            }
        }
        out[i] = m;
    }
}

template <typename P>
void ColExtreme(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* ext, uint32_t* age) {
    const uint8_t* entering = top + static_cast<int64_t>(k - 1) * width;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t c = age[x];
        uint8_t m = ext[x];
        if (c > 0) {
            const uint8_t v = entering[x];
            --c;
            if (P::Enters(v, m)) {
                m = v;
                c = static_cast<uint32_t>(k - 1);
            }
        } else {
            m = top[x];
            c = 0;
            const uint8_t* p = top + x;
            for (int32_t j = 1; j < k; ++j) {
                p += width;
                if (P::Rescan(*p, m)) {
                    m = *p;
                    c = static_cast<uint32_t>(j);
                }
            }
        }
        out[x] = m;
        ext[x] = m;
        age[x] = c;
    }
}

template <typename P>
int Morph(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || kw < 1 || kh < 1) {
        return -1;
    }
    const int32_t rx = kw / 2;
    const int32_t ry = kh / 2;
    const int64_t paddedCols = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(rx);
    const int64_t interRows = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(ry);

    int ret = 0;
    int32_t* border = XrAllocTyped<int32_t>(2 * static_cast<int64_t>(rx));
    uint32_t* colAge = XrAllocTyped<uint32_t>(cols);
    uint8_t* padded = XrAllocTyped<uint8_t>(paddedCols);
    uint8_t* inter = XrAllocTyped<uint8_t>(interRows * cols);
    uint8_t* colExt = XrAllocTyped<uint8_t>(cols);
    if (border == nullptr || colAge == nullptr || padded == nullptr || inter == nullptr || colExt == nullptr) {
        ret = -2;
        goto cleanup;
    }

    for (int32_t i = 0; i < rx; ++i) {
        border[i] = XrReflect101Index(i - rx, cols);
        border[rx + i] = XrReflect101Index(cols + i, cols);
    }

    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = src + static_cast<int64_t>(y) * cols;
        for (int32_t i = 0; i < rx; ++i) {
            padded[i] = row[border[i]];
            padded[rx + cols + i] = row[border[rx + i]];
        }
        std::memcpy(padded + rx, row, static_cast<size_t>(cols));
        uint8_t* out = inter + (static_cast<int64_t>(ry) + y) * cols;
        if (kw <= kDirectMax) {
            RowDirect<P>(padded, cols, kw, out);
        } else {
            RowExtreme<P>(padded, cols, kw, out);
        }
    }

    // Border rows by whole-row copies of the reflect-101 image rows.
    for (int32_t i = 0; i < ry; ++i) {
        const int32_t above = XrReflect101Index(i - ry, rows);
        const int32_t below = XrReflect101Index(rows + i, rows);
        std::memcpy(inter + static_cast<int64_t>(i) * cols, inter + (static_cast<int64_t>(ry) + above) * cols,
                    static_cast<size_t>(cols));
        std::memcpy(inter + (static_cast<int64_t>(ry) + rows + i) * cols,
                    inter + (static_cast<int64_t>(ry) + below) * cols, static_cast<size_t>(cols));
    }

    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* top = inter + static_cast<int64_t>(y) * cols;
        uint8_t* out = dst + static_cast<int64_t>(y) * cols;
        if (kh <= kDirectMax) {
            ColDirect<P>(top, cols, kh, out);
        } else {
            ColExtreme<P>(top, cols, kh, out, colExt, colAge);
        }
    }

cleanup:
    XR_SAFE_FREE(colExt);
    XR_SAFE_FREE(inter);
    XR_SAFE_FREE(padded);
    XR_SAFE_FREE(colAge);
    XR_SAFE_FREE(border);
    return ret;
}

}  // namespace

int32_t XrReflect101Index(int32_t p, int32_t len) {
    if (p >= 0 && p < len) {
        return p;
    }
    if (len <= 1) {
        return 0;
    }
    // Reflect-101 is periodic with period 2 (len - 1); folding by the period
    // gives the same index as bouncing step by step, in constant time.
    const int64_t period = 2 * (static_cast<int64_t>(len) - 1);
    int64_t q = static_cast<int64_t>(p) % period;
    if (q < 0) {
        q += period;
    }
    if (q >= len) {
        q = period - q;
    }
    return static_cast<int32_t>(q);
}

int XrGetStructElement(uint8_t* mask, int32_t cols, int32_t rows, int32_t shape) {
    if (mask == nullptr || cols < 2 || rows < 2) {
        return 0;
    }
    const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (shape == 0) {
        std::memset(mask, 1, total);
        return 0;
    }
    std::memset(mask, 0, total);
    if (shape == 1) {
        for (int32_t k = 0; k < rows; ++k) {
            mask[static_cast<size_t>(k) * cols + cols / 2] = 1;
        }
        std::memset(mask + static_cast<size_t>(rows / 2) * cols, 1, static_cast<size_t>(cols));
    } else if (shape == 2) {
        const int32_t r = rows / 2;
        const int32_t c = cols / 2;
        const double inv = 1.0 / (static_cast<double>(r) * r);
        for (int32_t k = 0; k < rows; ++k) {
            const int32_t i = k - r;
            if (i > r || i < -r) {
                continue;
            }
            const float t = static_cast<float>((static_cast<double>(r) * r - static_cast<double>(i) * i) * inv);
            const float s = static_cast<float>(std::sqrt(static_cast<double>(t)));
            const int32_t dx = static_cast<int32_t>(s * static_cast<float>(c));
            const int32_t from = c - dx > 0 ? c - dx : 0;
            const int32_t to = c + dx + 1 < cols ? c + dx + 1 : cols;
            for (int32_t x = from; x < to; ++x) {
                mask[static_cast<size_t>(k) * cols + x] = 1;
            }
        }
    }
    return 0;
}

int XrDilate_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
    return Morph<MaxPolicy>(src, rows, cols, kw, kh, dst);
}

int XrErode_u8(const uint8_t* src, int32_t rows, int32_t cols, int32_t kw, int32_t kh, uint8_t* dst) {
    return Morph<MinPolicy>(src, rows, cols, kw, kh, dst);
}

void XrRowMax_u8(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    RowExtreme<MaxPolicy>(padded, count, k, out);
}

void XrRowMin_u8(const uint8_t* padded, int32_t count, int32_t k, uint8_t* out) {
    RowExtreme<MinPolicy>(padded, count, k, out);
}

void XrColMax_u8(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* colExtreme,
                 uint32_t* colAge) {
    ColExtreme<MaxPolicy>(top, width, k, out, colExtreme, colAge);
}

void XrColMin_u8(const uint8_t* top, int32_t width, int32_t k, uint8_t* out, uint8_t* colExtreme,
                 uint32_t* colAge) {
    ColExtreme<MinPolicy>(top, width, k, out, colExtreme, colAge);
}

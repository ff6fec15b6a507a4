// Local contrast normalisation helpers (see xr_local_contrast.h).
//
// XrLocalContrastNorm_u8 pads the image by 5 replicated pixels, smooths and
// stretches the padded copy, takes the local mean m and mean of squares by
// XrBoxMean11_32u, and moves every pixel to (p - m) * gain + m with gain =
// target / local deviation, at most 5. The local mean is limited to 255: the
// 17 / 2048 scale turns a mean of 255 into 256, which must not wrap to 0. The
// three work images come from one allocation step and leave through one
// cleanup path; the box means allocate and release their own.
#include "sensorlib/imagecore/xr_local_contrast.h"

#include <cmath>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// This is both the radius of the 11 x 11 window (2 x 5 + 1) and the padding the normalisation adds
// per side. The two must stay equal: then each image pixel lies 5 pixels inside the padded edge
// and gets a full window, and even a 1 x 1 image grows to 11 x 11, the smallest size
// XrBoxMean11_32u does not clear.
constexpr int32_t kFrame = 5;

}  // namespace

void XrPadReplicate_u8(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight) {
    if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1) {
        return;
    }
    // A destination smaller by one pixel gives an offset of 0, not a negative
    // one, yet cannot hold the image: compare the sizes themselves.
    if (dstWidth < srcWidth || dstHeight < srcHeight) {
        return;
    }
    const int32_t padX = (dstWidth - srcWidth) / 2;
    const int32_t padY = (dstHeight - srcHeight) / 2;
    for (int32_t y = 0; y < srcHeight; ++y) {
        const uint8_t* s = src + static_cast<int64_t>(y) * srcWidth;
        uint8_t* d = dst + (static_cast<int64_t>(padY) + y) * dstWidth;
        std::memset(d, s[0], static_cast<size_t>(padX));
        std::memcpy(d + padX, s, static_cast<size_t>(srcWidth));
        std::memset(d + padX + srcWidth, s[srcWidth - 1], static_cast<size_t>(padX));
    }
    // The margin rows are copied from rows whose side margins are already filled, so the corners
    // take the image's corner pixels. This has to follow the loop above.
    const uint8_t* first = dst + static_cast<int64_t>(padY) * dstWidth;
    const uint8_t* last = dst + (static_cast<int64_t>(padY) + srcHeight - 1) * dstWidth;
    for (int32_t y = 0; y < padY; ++y) {
        std::memcpy(dst + static_cast<int64_t>(y) * dstWidth, first, static_cast<size_t>(dstWidth));
    }
    // Running to dstHeight rather than for padY rows means an odd height difference puts its extra
    // row at the bottom, filled like the others.
    for (int32_t y = padY + srcHeight; y < dstHeight; ++y) {
        std::memcpy(dst + static_cast<int64_t>(y) * dstWidth, last, static_cast<size_t>(dstWidth));
    }
}

void XrSmooth3x3_u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
    if (src == nullptr || dst == nullptr || src == dst || width < 1 || height < 1) {
        return;
    }
    // The outermost rows and columns lack a full neighbourhood, so they keep these copied values,
    // as does an image with a side below 3.
    std::memcpy(dst, src, static_cast<size_t>(width) * static_cast<size_t>(height));
    if (width < 3 || height < 3) {
        return;
    }
    for (int32_t y = 1; y < height - 1; ++y) {
        const uint8_t* u = src + (static_cast<int64_t>(y) - 1) * width;
        const uint8_t* c = u + width;
        const uint8_t* b = c + width;
        uint8_t* d = dst + static_cast<int64_t>(y) * width;
        for (int32_t x = 1; x < width - 1; ++x) {
            // The weights add up to 16, so the largest sum is 16 x 255 = 4080 and the shift brings
            // it back to 255. The fraction is dropped, not rounded.
            const uint32_t v = 4u * c[x] + 2u * (c[x - 1] + c[x + 1] + u[x] + b[x]) + u[x - 1] + u[x + 1] +
                               b[x - 1] + b[x + 1];
            d[x] = static_cast<uint8_t>(v >> 4);
        }
    }
}

void XrStretchMinMax_u8(uint8_t* img, int32_t width, int32_t height) {
    if (img == nullptr || width < 1 || height < 1) {
        return;
    }
    const int64_t total = static_cast<int64_t>(width) * height;
    uint8_t mn = img[0];
    uint8_t mx = img[0];
    for (int64_t i = 0; i < total; ++i) {
        mn = img[i] < mn ? img[i] : mn;
        mx = img[i] > mx ? img[i] : mx;
    }
    // Equal extremes would make the divisor below 0.
    if (mn == mx) {
        return;
    }
    const uint32_t range = static_cast<uint32_t>(mx - mn);
    for (int64_t i = 0; i < total; ++i) {
        // The product is at most 255 x 255, well inside 32 bits. With a minimum of 50 and a
        // maximum of 150, a pixel of 100 becomes 50 x 255 / 100 = 127.
        img[i] = static_cast<uint8_t>(static_cast<uint32_t>(img[i] - mn) * 255u / range);
    }
}

int XrBoxMean11_32u(uint32_t* img, int32_t width, int32_t height) {
    if (img == nullptr || width < 0 || height < 0) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(width) * height;
    if (width < 2 * kFrame + 1 || height < 2 * kFrame + 1) {
        // No pixel lies 5 pixels inside every edge: the whole image is frame.
        std::memset(img, 0, static_cast<size_t>(total) * sizeof(uint32_t));
        return 0;
    }
    uint32_t* t = XrAllocTyped<uint32_t>(total);
    if (t == nullptr) {
        return -1;
    }
    // Rows 5 to height - 6 of t receive vertical sums of 11 image rows. The first is accumulated
    // from rows 0 to 10 without being cleared here, so the block must arrive zero-filled.
    uint32_t* t5 = t + static_cast<int64_t>(kFrame) * width;
    for (int32_t r = 0; r <= 2 * kFrame; ++r) {
        const uint32_t* s = img + static_cast<int64_t>(r) * width;
        for (int32_t x = 0; x < width; ++x) {
            t5[x] += s[x];
        }
    }
    // Each row of sums comes from the one above: row 6 drops image row 0 and adds row 11. Unsigned
    // arithmetic keeps the result exact even if an intermediate step wraps.
    for (int32_t y = kFrame + 1; y < height - kFrame; ++y) {
        const uint32_t* prev = t + (static_cast<int64_t>(y) - 1) * width;
        const uint32_t* leaving = img + (static_cast<int64_t>(y) - kFrame - 1) * width;
        const uint32_t* entering = img + (static_cast<int64_t>(y) + kFrame) * width;
        uint32_t* cur = t + static_cast<int64_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            cur[x] = prev[x] - leaving[x] + entering[x];
        }
    }
    // The image can be cleared only now, since the vertical pass reads its original rows. Whatever
    // the next loop leaves unwritten is the zero frame.
    std::memset(img, 0, static_cast<size_t>(total) * sizeof(uint32_t));
    for (int32_t y = kFrame; y < height - kFrame; ++y) {
        const uint32_t* tr = t + static_cast<int64_t>(y) * width;
        uint32_t* d = img + static_cast<int64_t>(y) * width;
        uint32_t s = 0;
        for (int32_t k = 0; k <= 2 * kFrame; ++k) {
            s += tr[k];
        }
        d[kFrame] = s;
        for (int32_t x = kFrame + 1; x < width - kFrame; ++x) {
            s = s - tr[x - kFrame - 1] + tr[x + kFrame];
            d[x] = s;
        }
    }
    for (int64_t i = 0; i < total; ++i) {
        // The product must fit 32 bits, which holds for inputs up to about 2 million. Squares of
        // 8-bit pixels reach only 121 x 65025 x 17 = 133756425.
        img[i] = (img[i] * 17u) >> 11;
    }
    XR_SAFE_FREE(t);
    return 0;
}

int XrLocalContrastNorm_u8(uint8_t* img, int32_t width, int32_t height, float weight) {
    if (img == nullptr || width < 1 || height < 1) {
        return -1;
    }
    const int32_t pw = width + 2 * kFrame;
    const int32_t ph = height + 2 * kFrame;
    const int64_t padded = static_cast<int64_t>(pw) * ph;
    const int64_t total = static_cast<int64_t>(width) * height;
    int ret = 0;
    // The buffers change roles: p carries the working image, q is first the smoothing source, then
    // the local mean, then the source of the final smoothing, and s holds the means and afterwards
    // the mean squares.
    uint8_t* p = XrAllocTyped<uint8_t>(padded);
    uint8_t* q = XrAllocTyped<uint8_t>(padded);
    uint32_t* s = XrAllocTyped<uint32_t>(padded);
    if (p == nullptr || q == nullptr || s == nullptr) {
        ret = -1;
        goto cleanup;
    }
    {
        // The enclosing braces end the scope of these locals before the cleanup label, because C++
        // rejects a goto that jumps past an initialisation into its scope.
        uint64_t sum = 0;
        for (int64_t i = 0; i < total; ++i) {
            sum += img[i];
        }
        // Taken from the untouched image, before smoothing and stretching change its mean. A mean
        // of 120 with weight 0.8 gives a target deviation of 96.
        const float target = static_cast<float>(sum) * weight / static_cast<float>(total);

        XrPadReplicate_u8(img, width, height, p, pw, ph);
        std::memcpy(q, p, static_cast<size_t>(padded));
        XrSmooth3x3_u8(q, p, pw, ph);
        XrStretchMinMax_u8(p, pw, ph);

        for (int64_t i = 0; i < padded; ++i) {
            s[i] = p[i];
        }
        if (XrBoxMean11_32u(s, pw, ph) != 0) {
            ret = -1;
            goto cleanup;
        }
        // The means move to q before s is refilled with squares.
        for (int64_t i = 0; i < padded; ++i) {
            q[i] = static_cast<uint8_t>(s[i] > 255u ? 255u : s[i]);
        }
        for (int64_t i = 0; i < padded; ++i) {
            s[i] = static_cast<uint32_t>(p[i]) * p[i];
        }
        if (XrBoxMean11_32u(s, pw, ph) != 0) {
            ret = -1;
            goto cleanup;
        }

        // Both statistics are complete by now, so overwriting p in place does not affect later
        // pixels.
        for (int32_t y = kFrame; y < height + kFrame; ++y) {
            for (int32_t x = kFrame; x < width + kFrame; ++x) {
                const int64_t i = static_cast<int64_t>(y) * pw + x;
                const uint32_t m = q[i];
                const uint32_t var = s[i] - m * m;  // wraps when negative, as the fixed-point means may
                float sd = static_cast<float>(std::sqrt(static_cast<double>(var)));
                // The floor prevents a division by zero, and the cap on the gain then limits the
                // huge quotient.
                sd = sd < 0.0001f ? 0.0001f : sd;
                float gain = target / sd;
                gain = gain > 5.0f ? 5.0f : gain;
                const float fm = static_cast<float>(m);
                // With p = 130, m = 100, a deviation of 20 and a target of 96, the gain is 4.8 and
                // the result 30 x 4.8 + 100 = 244.
                const float nv = (static_cast<float>(p[i]) - fm) * gain + fm;
                // The negated test also sends NaN to 0.
                p[i] = !(nv >= 0.0f) ? 0 : (nv >= 255.0f ? 255 : static_cast<uint8_t>(nv));
            }
        }
        // The caller's image is first written here, after the last step that can fail.
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(img + static_cast<int64_t>(y) * width,
                        p + (static_cast<int64_t>(y) + kFrame) * pw + kFrame, static_cast<size_t>(width));
        }
        std::memcpy(q, img, static_cast<size_t>(total));
        XrSmooth3x3_u8(q, img, width, height);
    }
cleanup:
    XR_SAFE_FREE(s);
    XR_SAFE_FREE(q);
    XR_SAFE_FREE(p);
    return ret;
}

int XrLocalContrastNormDefault_u8(uint8_t* img, int32_t width, int32_t height) {
    return XrLocalContrastNorm_u8(img, width, height, 0.8f);
}

int XrSmooth3x3InPlace_u8(uint8_t* img, int32_t width, int32_t height) {
    if (img == nullptr || width < 0 || height < 0) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(width) * height;
    uint8_t* work = XrAllocTyped<uint8_t>(total);
    if (work == nullptr) {
        return -1;
    }
    // The smoother needs unmodified neighbours, so it reads this snapshot while writing into img.
    std::memcpy(work, img, static_cast<size_t>(total));
    XrSmooth3x3_u8(work, img, width, height);
    XR_SAFE_FREE(work);
    return 1;
}

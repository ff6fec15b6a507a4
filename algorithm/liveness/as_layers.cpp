// The layer operations of the anti-spoofing network (see as_layers.h). Loops
// are written so that the vectoriser can run them across pixels without
// changing any element's order of additions: every element has its own
// accumulator and receives its products in the stated order.
#include "algorithm/liveness/as_layers.h"

#include <cstddef>

const as_shift_offset_t as_shift_offsets[AS_SHIFTED_CHANNELS] = {
    {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0},
};

void as_conv3x3_s2(float* out, const float* in, const float kernel[9], uint32_t width, uint32_t height) {
    // Below 4 the unsigned bounds (height - 2, width - 2) would wrap.
    if (height < 4 || width < 4) return;
    const uint32_t out_w = (width - 2) / 2, out_h = (height - 2) / 2;
    const float k0 = kernel[0], k1 = kernel[1], k2 = kernel[2], k3 = kernel[3], k4 = kernel[4];
    const float k5 = kernel[5], k6 = kernel[6], k7 = kernel[7], k8 = kernel[8];
    for (uint32_t oy = 0; oy < out_h; ++oy) {
        float* o = out + static_cast<size_t>(oy) * out_w;
        const float* r0 = in + static_cast<size_t>(2 * oy) * width;
        const float* r1 = r0 + width;
        const float* r2 = r1 + width;
        // The nine products of an output go into it one after the other; the
        // outputs of a row are independent, so the loop runs across them.
        for (uint32_t ox = 0; ox < out_w; ++ox) {
            const uint32_t x = 2 * ox;
            float acc = o[ox];
            acc += k0 * r0[x];
            acc += k1 * r0[x + 1];
            acc += k2 * r0[x + 2];
            acc += k3 * r1[x];
            acc += k4 * r1[x + 1];
            acc += k5 * r1[x + 2];
            acc += k6 * r2[x];
            acc += k7 * r2[x + 1];
            acc += k8 * r2[x + 2];
            o[ox] = acc;
        }
    }
}

void as_fill(float* out, float value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = value;
}

void as_relu(float* data, uint32_t count) {
    // A NaN compares false and -0 is not below 0: both keep their bits.
    for (uint32_t i = 0; i < count; ++i) data[i] = data[i] < 0.0f ? 0.0f : data[i];
}

void as_axpy(float* y, const float* x, float a, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) y[i] += x[i] * a;
}

void as_conv1x1(float* out, const float* in, const float* weights, uint32_t in_channels,
                uint32_t out_channels, uint32_t pixels) {
    as_fill(out, 0.0f, out_channels * pixels);
    for (uint32_t o = 0; o < out_channels; ++o) {
        float* dst = out + static_cast<size_t>(o) * pixels;
        for (uint32_t i = 0; i < in_channels; ++i)
            as_axpy(dst, in + static_cast<size_t>(i) * pixels, weights[o * in_channels + i], pixels);
    }
}

void as_shift(float* out, const float* in, int32_t dx, int32_t dy, uint32_t width, uint32_t height) {
    const int64_t w = width, h = height;
    // Columns x with 0 <= x + dx < w: [x0, x1).
    const int64_t x0 = dx < 0 ? (-dx < w ? -dx : w) : 0;
    const int64_t x1 = dx > 0 ? (dx < w ? w - dx : 0) : w;
    for (int64_t y = 0; y < h; ++y) {
        float* o = out + y * w;
        const int64_t sy = y + dy;
        if (sy < 0 || sy >= h || x0 >= x1) {
            as_fill(o, 0.0f, width);
            continue;
        }
        const float* row = in + sy * w;
        for (int64_t x = 0; x < x0; ++x) o[x] = 0.0f;
        for (int64_t x = x0; x < x1; ++x) o[x] = row[x + dx];
        for (int64_t x = x1; x < w; ++x) o[x] = 0.0f;
    }
}

void as_avg_pool2(float* out, const float* in, uint32_t channels, uint32_t width, uint32_t height) {
    const uint32_t out_w = width / 2, out_h = height / 2;
    size_t k = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        const float* plane = in + static_cast<size_t>(c) * width * height;
        for (uint32_t oy = 0; oy < out_h; ++oy) {
            const float* r0 = plane + static_cast<size_t>(2 * oy) * width;
            const float* r1 = r0 + width;
            for (uint32_t ox = 0; ox < out_w; ++ox, ++k) {
                const uint32_t x = 2 * ox;
                out[k] = (r0[x] + r1[x] + r0[x + 1] + r1[x + 1]) * 0.25f;
            }
        }
    }
}

void as_global_avg_pool(float* out, const float* in, uint32_t channels, uint32_t count) {
    const float n = static_cast<float>(count);
    for (uint32_t c = 0; c < channels; ++c) {
        const float* v = in + static_cast<size_t>(c) * count;
        float sum = 0.0f;
        for (uint32_t i = 0; i < count; ++i) sum += v[i];
        out[c] = sum / n;
    }
}

void as_add(float* y, const float* x, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) y[i] += x[i];
}

void as_dense(float* out, const float* in, const float* weights, const float* bias, uint32_t in_count,
              uint32_t out_count) {
    for (uint32_t j = 0; j < out_count; ++j) {
        const float* w = weights + static_cast<size_t>(j) * in_count;
        float s = bias[j];
        for (uint32_t i = 0; i < in_count; ++i) s += in[i] * w[i];
        out[j] = s;
    }
}

void as_scale_shift(float* data, const float* scale, const float* shift, uint32_t channels, uint32_t pixels) {
    for (uint32_t c = 0; c < channels; ++c) {
        float* d = data + static_cast<size_t>(c) * pixels;
        const float a = scale[c], b = shift[c];
        for (uint32_t p = 0; p < pixels; ++p) d[p] = d[p] * a + b;
    }
}

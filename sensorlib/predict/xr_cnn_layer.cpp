// Layer operations and shape initialisers of the built-in models (see
// xr_cnn_layer.h).
//
// The correlation keeps one accumulator per output position and adds the
// kernel taps to it in (row, column) order, looping over the positions of a
// row innermost so the compiler can vectorise across positions without
// changing any position's order of additions. Every buffer an operation
// allocates (scratch plane, padded copy) is released on its one exit path.
#include "sensorlib/predict/xr_cnn_layer.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"

namespace {

// Runs the arithmetic of a small neural network on float planes stored one channel after another,
// each row by row. An initialiser records a layer's shape and in some cases allocates its output;
// it has to run first, since later steps read count and out_plane. Convolution, dense and pooling
// steps write to the layer's own buffer, whereas normalisation, activation and scaling change the
// caller's data and merely point output at a buffer. An output pointer may thus be owned or
// borrowed, which decides whether the layer may release it.
constexpr float kLeak = 0.01f;  // 0.0099999998 in single precision
constexpr float kPoolStart = -10000000.0f;

// The byte count is checked in 64 bits before it is narrowed to the allocator's 32-bit size; the
// largest accepted n is 1073741760. The block arrives zero-filled, and the padding in cnn_conv2d
// depends on that.
float* AllocFloats(int64_t n) {
    if (n < 0 || n * 4 > 0xFFFFFF00LL) return nullptr;
    return static_cast<float*>(XrSafeAlloc(static_cast<uint32_t>(n * 4)));
}

// Leaves output untouched, so an initialiser that needs a buffer has to set it separately. The 4
// is the byte size of a float.
void SetTail(ST_CnnLayer* t, int32_t in_plane, int32_t out_plane, int32_t count) {
    t->in_plane = in_plane;
    t->out_plane = out_plane;
    t->count = count;
    t->bytes = 4 * count;
}

// Works in place: -2 becomes about -0.02, while zero and positive values stay as they are.
void LeakyRelu(float* data, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (data[i] < 0.0f) data[i] *= kLeak;
    }
}

}  // namespace

// Writes only the interior of each padded plane, so the destination must already be zero around
// it. With a 3 x 3 plane and padding 1, the padded plane is 5 x 5 and source element 0 lands at
// index 1 * 5 + 1 = 6.
void cnn_zero_pad(const float* source, float* destination, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                  int32_t cols, int32_t padded_rows, int32_t padded_cols, int32_t channels) {
    for (int32_t c = 0; c < channels; ++c) {
        const float* s = source + static_cast<int64_t>(c) * rows * cols;
        float* d = destination + static_cast<int64_t>(c) * padded_rows * padded_cols;
        for (int32_t r = 0; r < rows; ++r) {
            std::memcpy(d + static_cast<int64_t>(r + pad_rows) * padded_cols + pad_cols,
                        s + static_cast<int64_t>(r) * cols, static_cast<size_t>(cols) * sizeof(float));
        }
    }
}

// Slides the kernel over one plane without flipping it and overwrites out. Only the kernel pointer
// is checked here; the caller must ensure that every window lies inside the source, as cnn_conv2d
// does before calling.
int32_t cnn_correlate_plane(const float* source, const float* kernel, int32_t source_cols, int32_t out_rows,
                            int32_t out_cols, int32_t kernel_rows, int32_t kernel_cols, int32_t stride_rows,
                            int32_t stride_cols, float* out) {
    if (kernel == nullptr) return -1;
    for (int32_t r = 0; r < out_rows; ++r) {
        float* o = out + static_cast<int64_t>(r) * out_cols;
        for (int32_t x = 0; x < out_cols; ++x) o[x] = 0.0f;
        for (int32_t ky = 0; ky < kernel_rows; ++ky) {
            // The window of output row r starts at source row r * stride_rows: with stride 2,
            // output row 3 and kernel row 1 read source row 7.
            const float* row = source + static_cast<int64_t>(r * stride_rows + ky) * source_cols;
            for (int32_t kx = 0; kx < kernel_cols; ++kx) {
                const float k = kernel[ky * kernel_cols + kx];
                const float* s = row + kx;
                // Both branches add the same products in the same order; the separate one lets the
                // unit-stride loop read neighbouring floats.
                if (stride_cols == 1) {
                    for (int32_t x = 0; x < out_cols; ++x) o[x] += s[x] * k;
                } else {
                    for (int32_t x = 0; x < out_cols; ++x)
                        o[x] += s[static_cast<int64_t>(x) * stride_cols] * k;
                }
            }
        }
    }
    return 0;
}

int32_t cnn_conv2d(const float* input, ST_CnnConvLayer* layer, int32_t in_channels, int32_t in_rows,
                   int32_t in_cols, int32_t out_channels, int32_t out_rows, int32_t out_cols,
                   int32_t kernel_rows, int32_t kernel_cols, int32_t groups, int32_t stride_rows,
                   int32_t stride_cols, int32_t pad_rows, int32_t pad_cols) {
    // Pads the input when asked, then builds each output channel as the sum of one correlation per
    // input channel of its group, plus an optional bias. The output buffer has to exist already,
    // normally from cnn_conv2d_init, and must hold out_channels x out_rows x out_cols floats.
    if (input == nullptr || layer == nullptr || layer->tail.output == nullptr || layer->weights == nullptr)
        return -1;
    // Input channels must divide evenly among the groups, or the last group would read past the
    // input.
    if (groups < 1 || in_channels < groups || in_channels % groups != 0 || out_channels < 1 || out_rows < 1 ||
        out_cols < 1 || kernel_rows < 1 || kernel_cols < 1 || stride_rows < 1 || stride_cols < 1 ||
        pad_rows < 0 || pad_cols < 0) {
        return -1;
    }
    // For example, 9 input rows with padding 1 give 11. Five output rows at stride 2 with a 3-row
    // kernel need 4 * 2 + 3 = 11, which just fits; a sixth would be refused by the test below.
    const int32_t padded_rows = in_rows + 2 * pad_rows;
    const int32_t padded_cols = in_cols + 2 * pad_cols;
    // The last window of the requested output must lie inside the padded input.
    if (static_cast<int64_t>(out_rows - 1) * stride_rows + kernel_rows > padded_rows ||
        static_cast<int64_t>(out_cols - 1) * stride_cols + kernel_cols > padded_cols) {
        return -1;
    }
    const int32_t group_channels = in_channels / groups;
    const int64_t out_plane = static_cast<int64_t>(out_rows) * out_cols;
    const int64_t in_plane = static_cast<int64_t>(padded_rows) * padded_cols;
    const int32_t taps = kernel_rows * kernel_cols;
    int32_t ret = 0;
    float* scratch = AllocFloats(out_plane);
    float* padded = nullptr;
    do {
        if (scratch == nullptr) {
            ret = -1;
            break;
        }
        const float* src = input;
        if (pad_rows > 0 || pad_cols > 0) {
            // The zero fill of this block forms the border, because cnn_zero_pad copies only the
            // interior.
            padded = AllocFloats(in_plane * in_channels);
            if (padded == nullptr) {
                ret = -1;
                break;
            }
            cnn_zero_pad(input, padded, pad_rows, pad_cols, in_rows, in_cols, padded_rows, padded_cols,
                         in_channels);
            src = padded;
        }
        const float* kernel = layer->weights;
        for (int32_t oc = 0; oc < out_channels; ++oc) {
            float* plane = layer->tail.output + oc * out_plane;
            for (int64_t i = 0; i < out_plane; ++i) plane[i] = 0.0f;
            // Output channels take the groups in turn. With 4 inputs in 2 groups, outputs 0 and 2
            // read inputs 0 and 1, and outputs 1 and 3 read inputs 2 and 3.
            const int32_t first = (oc % groups) * group_channels;
            for (int32_t ic = 0; ic < group_channels; ++ic) {
                cnn_correlate_plane(src + (first + ic) * in_plane, kernel, padded_cols, out_rows, out_cols,
                                    kernel_rows, kernel_cols, stride_rows, stride_cols, scratch);
                // Each input channel is summed on its own in scratch before it is added to the
                // plane. Accumulating straight into the plane would change the order of the float
                // additions and so could change the rounding.
                for (int64_t i = 0; i < out_plane; ++i) plane[i] += scratch[i];
                // Kernels are consumed strictly in sequence, so the weights must be stored by
                // output channel, then by input channel within the group, then by row and column.
                kernel += taps;
            }
            if (layer->bias != nullptr) {
                const float b = layer->bias[oc];
                for (int64_t i = 0; i < out_plane; ++i) plane[i] += b;
            }
        }
    } while (false);
    XrSafeFree(padded);
    XrSafeFree(scratch);
    return ret;
}

int32_t cnn_batchnorm(float* data, ST_CnnBnLayer* layer, int32_t channels, int32_t rows, int32_t cols) {
    const int64_t plane = static_cast<int64_t>(rows) * cols;
    for (int32_t c = 0; c < channels; ++c) {
        const float m = layer->mean[c];
        const float s = layer->scale[c];
        const float b = layer->shift[c];
        float* p = data + c * plane;
        // scale is a multiplier, not a divisor: for mean 1, scale 0.5 and shift 2, a value of 5
        // becomes 4.
        for (int64_t i = 0; i < plane; ++i) p[i] = (p[i] - m) * s + b;
    }
    // The layer only borrows this buffer, so it must not be released through this layer.
    layer->tail.output = data;
    return 0;
}

int32_t cnn_batchnorm1d(float* data, ST_CnnBnLayer* layer, int32_t n) {
    // Every element has its own mean, scale and shift here, so the three arrays need n entries,
    // not one per channel.
    for (int32_t i = 0; i < n; ++i) data[i] = (data[i] - layer->mean[i]) * layer->scale[i] + layer->shift[i];
    layer->tail.output = data;
    return 0;
}

// The length comes from layer->count, so a shape initialiser must have run. The values changed are
// those in data, while out_ptr is only recorded as the output; the overload below passes one
// pointer for both.
int32_t cnn_leaky_relu(float* out_ptr, ST_CnnLayer* layer, float* data) {
    LeakyRelu(data, layer->count);
    layer->output = out_ptr;
    return 0;
}

int32_t cnn_leaky_relu(float* data, ST_CnnLayer* layer) {
    if (data == nullptr) return -1;
    return cnn_leaky_relu(data, layer, data);
}

int32_t cnn_global_avg_pool(const float* input, ST_CnnLayer* layer, int32_t channels, int32_t rows,
                            int32_t cols) {
    const int64_t plane = static_cast<int64_t>(rows) * cols;
    // This is the divisor of the mean, so rows and cols must both be at least 1.
    const float n = static_cast<float>(plane);
    for (int32_t c = 0; c < channels; ++c) {
        const float* p = input + c * plane;
        float sum = 0.0f;
        for (int64_t i = 0; i < plane; ++i) sum += p[i];
        layer->output[c] = sum / n;
    }
    return 0;
}

int32_t cnn_dense(const float* input, ST_CnnDenseLayer* layer, int32_t n_in, int32_t n_out) {
    for (int32_t j = 0; j < n_out; ++j) {
        // The weights lie in rows of n_in, one row per output: with 3 inputs, the row of output 2
        // starts at index 6.
        const float* w = layer->weights + static_cast<int64_t>(j) * n_in;
        float sum = 0.0f;
        for (int32_t i = 0; i < n_in; ++i) sum += input[i] * w[i];
        if (layer->bias != nullptr) sum += layer->bias[j];
        layer->tail.output[j] = sum;
    }
    return 0;
}

int32_t cnn_channel_scale(const float* scale, ST_CnnScaleLayer* layer, float* data, int32_t channels,
                          int32_t rows, int32_t cols) {
    const int64_t plane = static_cast<int64_t>(rows) * cols;
    for (int32_t c = 0; c < channels; ++c) {
        // One factor applies to a whole channel, so scale needs only as many entries as there are
        // channels, and data is changed in place.
        const float s = scale[c];
        float* p = data + c * plane;
        for (int64_t i = 0; i < plane; ++i) p[i] *= s;
    }
    layer->tail.output = data;
    return 0;
}

void cnn_maxpool2x2_plane(const float* input, float* output) {
    for (int32_t r = 0; r < 5; ++r) {
        for (int32_t x = 0; x < 5; ++x) {
            // Works on a fixed 10 x 10 plane with windows that do not overlap: output row 1,
            // column 2 starts at 2 * 10 + 4 = 24 and takes the largest of elements 24, 25, 34 and
            // 35.
            const float* p = input + 2 * r * 10 + 2 * x;
            const float v[4] = {p[0], p[1], p[10], p[11]};
            // A NaN fails the comparison below and is passed over; a window with nothing above the
            // start value yields the start value itself.
            float best = kPoolStart;
            for (float e : v) {
                if (e > best) best = e;
            }
            output[r * 5 + x] = best;
        }
    }
}

int32_t cnn_maxpool2x2(const float* input, ST_CnnLayer* layer) {
    if (input == nullptr || layer == nullptr || layer->output == nullptr) return -1;
    // Input planes are 100 floats apart, but the output step comes from the layer, so
    // cnn_maxpool2x2_init must have set out_plane to 25 first.
    for (int32_t c = 0; c < 8; ++c)
        cnn_maxpool2x2_plane(input + c * 100, layer->output + c * layer->out_plane);
    return 0;
}

// The product replaces a, which then serves as the layer's output without being owned by it; b is
// only read.
int32_t cnn_mul800(ST_CnnLayer* layer, float* a, const float* b) {
    for (int32_t i = 0; i < 800; ++i) a[i] = a[i] * b[i];
    layer->output = a;
    return 0;
}

int32_t cnn_copy800(const float* source, ST_CnnLayer* layer) {
    // The layer needs a buffer of its own for 800 floats, as cnn_feature800_init provides, and it
    // must not overlap source.
    std::memcpy(layer->output, source, 800 * sizeof(float));
    return 0;
}

// Same formula as cnn_batchnorm, but one set of three numbers serves all the values.
void cnn_affine_scalar(float* data, int64_t count, float scale, float mean, float shift) {
    for (int64_t i = 0; i < count; ++i) data[i] = (data[i] - mean) * scale + shift;
}

int32_t cnn_set_output(float* pointer, ST_CnnLayer* layer) {
    // Only the pointer is replaced; a buffer the layer held before is not released here.
    layer->output = pointer;
    return 0;
}

int32_t cnn_set_output_arg(int32_t /*reserved*/, ST_CnnLayer* layer, float* pointer) {
    layer->output = pointer;
    return 0;
}

int32_t cnn_nop(void) { return 0; }

int32_t cnn_conv2d_init(ST_CnnConvLayer* layer, const float* weights, int32_t in_rows, int32_t in_cols,
                        int32_t out_channels, int32_t out_rows, int32_t out_cols) {
    layer->weights = weights;
    // Initialisation means no bias; a model that has one must set the pointer afterwards. The
    // weights are borrowed, so they must outlive the layer.
    layer->bias = nullptr;
    SetTail(&layer->tail, in_rows * in_cols, out_rows * out_cols, out_channels * out_rows * out_cols);
    layer->tail.output = AllocFloats(layer->tail.count);
    return layer->tail.output != nullptr ? 0 : -1;
}

int32_t cnn_batchnorm_init(ST_CnnBnLayer* layer, const float* scale, const float* mean, const float* shift,
                           int32_t in_rows, int32_t in_cols, int32_t channels, int32_t out_rows,
                           int32_t out_cols) {
    layer->scale = scale;
    layer->mean = mean;
    layer->shift = shift;
    // Only the shape is recorded: the output pointer is set when cnn_batchnorm runs and points at
    // the data it changed.
    SetTail(&layer->tail, in_rows * in_cols, out_rows * out_cols, channels * out_rows * out_cols);
    return 0;
}

int32_t cnn_batchnorm1d_init(ST_CnnBnLayer* layer, const float* scale, const float* mean, const float* shift,
                             int32_t n) {
    layer->scale = scale;
    layer->mean = mean;
    layer->shift = shift;
    SetTail(&layer->tail, 0, 0, n);
    return 0;
}

int32_t cnn_plane_shape_init(ST_CnnLayer* layer, int32_t in_rows, int32_t in_cols, int32_t channels,
                             int32_t out_rows, int32_t out_cols) {
    SetTail(layer, in_rows * in_cols, out_rows * out_cols, channels * out_rows * out_cols);
    return 0;
}

int32_t cnn_vector_shape_init(ST_CnnLayer* layer, int32_t n) {
    SetTail(layer, 0, 0, n);
    return 0;
}

int32_t cnn_channel_scale_init(ST_CnnScaleLayer* layer, int32_t in_rows, int32_t in_cols, int32_t channels,
                               int32_t out_rows, int32_t out_cols) {
    layer->unused = nullptr;
    SetTail(&layer->tail, in_rows * in_cols, out_rows * out_cols, channels * out_rows * out_cols);
    return 0;
}

int32_t cnn_global_avg_pool_init(ST_CnnLayer* layer, int32_t rows, int32_t cols, int32_t channels) {
    // Each channel shrinks to a single value, hence an output plane of 1 and a count equal to the
    // number of channels.
    SetTail(layer, rows * cols, 1, channels);
    layer->output = AllocFloats(channels);
    return 0;
}

int32_t cnn_dense_init(ST_CnnDenseLayer* layer, const float* weights, const float* bias, int32_t n_out) {
    layer->weights = weights;
    layer->bias = bias;
    SetTail(&layer->tail, 0, 0, n_out);
    layer->tail.output = AllocFloats(n_out);
    return 0;
}

int32_t cnn_maxpool2x2_init(ST_CnnLayer* layer) {
    // These sizes match the fixed loops of cnn_maxpool2x2: 10 x 10 inputs, 5 x 5 outputs, and 8
    // channels of 25 values.
    SetTail(layer, 100, 25, 200);
    layer->output = AllocFloats(200);
    return 0;
}

// Gives the layer its own buffer, as cnn_copy800 needs; the shape-only form below suits a step
// such as cnn_mul800, which points output at its operand.
int32_t cnn_feature800_init(ST_CnnLayer* layer) {
    SetTail(layer, 0, 0, 800);
    layer->output = AllocFloats(800);
    return 0;
}

int32_t cnn_feature800_shape_init(ST_CnnLayer* layer) {
    SetTail(layer, 0, 0, 800);
    return 0;
}

int32_t cnn_input_init(ST_CnnLayer* layer) {
    SetTail(layer, 0, 0, 1);
    return 0;
}

// Lets two layers write directly into adjoining parts of one block, so that joining them needs no
// copy. Call it after both layers have their own outputs, which it replaces, and before they
// compute anything, since earlier contents are not carried over.
int32_t cnn_concat_init(ST_CnnLayer* layer, float** first_output, float** second_output,
                        int32_t first_channels, int32_t first_rows, int32_t first_cols, int32_t channels,
                        int32_t rows, int32_t cols) {
    float* buffer = AllocFloats(static_cast<int64_t>(channels) * rows * cols);
    if (buffer == nullptr) return -1;
    // The old buffers go only after the new block exists, so a refused allocation leaves both
    // layers as they were. Afterwards, if the first has 8 channels of 5 x 5, the second starts at
    // element 200; that pointer lies inside the block and must never be freed by itself.
    XR_SAFE_FREE(*first_output);
    XR_SAFE_FREE(*second_output);
    *first_output = buffer;
    *second_output = buffer + static_cast<int64_t>(first_channels) * first_rows * first_cols;
    SetTail(layer, rows * cols, rows * cols, channels * rows * cols);
    layer->output = buffer;
    return 0;
}

// Only for layers that own their output. A borrowed pointer, such as the one cnn_batchnorm
// records, belongs to another layer or the caller and would be freed twice.
void cnn_release_output(ST_CnnLayer* layer) { XR_SAFE_FREE(layer->output); }

void cnn_release_concat(ST_CnnLayer* layer, float** first_output, float** second_output) {
    // Without a buffer of its own (never initialised, or its allocation failed)
    // the members still own theirs and are released on their own.
    if (layer->output == nullptr) return;
    // This one call frees the storage of both members. Their pointers are then cleared because
    // they refer into the same block, so a later release of either member cannot free it again.
    XR_SAFE_FREE(layer->output);
    *first_output = nullptr;
    *second_output = nullptr;
}

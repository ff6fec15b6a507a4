// Layer records and layer operations of the sensor library's built-in
// convolutional models (the fake-finger and no-finger models).
//
// Tensors are channel-major single-precision floats: element (c, r, x) of a
// tensor of H rows and W columns lies at c * H * W + r * W + x. Weights are
// read strictly in storage order: convolution [out][in of its group][row][col],
// dense [out][in], batch normalisation one scale, mean and shift per channel
// ((x - mean) * scale + shift).
//
// A layer record is the kind's parameter words followed by the same five-word
// tail (ST_CnnLayer): in_plane, out_plane, count, bytes (4 * count) and output.
// The parameterless kinds (leaky ReLU, flatten, model input, concatenation,
// pooling, feature copy, product) are the bare tail. Records are static and
// zero at load; a model's initialisation fills them and allocates every owned
// output through XrSafeAlloc, its release frees them. In-place kinds (batch
// normalisation, leaky ReLU, flatten, channel scaling, product) never own a
// buffer: each run stores its input as their output word. A concatenation
// owns one buffer and its two member convolutions write into its halves.
//
// Summation orders are part of the contract (the build never contracts or
// reassociates float arithmetic): a correlation sums its kernel taps row by
// row from 0, a convolution adds its input channels' planes to a cleared
// output plane in channel order and then the bias, a dense layer sums its
// inputs in order from 0 and then adds the bias, a pooling sums in storage
// order. Callers: the model definitions (xr_cnn_models.h). Reserved argument
// words of the original interface are left out.
#pragma once

#include <cstddef>
#include <cstdint>

// The five-word tail of every layer record, and the whole record of the
// parameterless kinds.
struct ST_CnnLayer {
    int32_t in_plane;   // rows * columns of one input plane (0 for vectors)
    int32_t out_plane;  // rows * columns of one output plane (0 for vectors)
    int32_t count;      // output elements
    int32_t bytes;      // 4 * count
    float* output;      // where the result lies; the next layer reads it
};

// Convolution and dense records: weights, bias (null = none), tail.
struct ST_CnnConvLayer {
    const float* weights;
    const float* bias;
    ST_CnnLayer tail;
};
using ST_CnnDenseLayer = ST_CnnConvLayer;

// Batch normalisation (planes or vector): scale, mean, shift, tail.
struct ST_CnnBnLayer {
    const float* scale;
    const float* mean;
    const float* shift;
    ST_CnnLayer tail;
};

// Channel scaling: one pointer word (always null), tail.
struct ST_CnnScaleLayer {
    const void* unused;
    ST_CnnLayer tail;
};

// Layouts of the 32-bit library, kept on every build: the tail follows the
// parameter words without padding.
static_assert(sizeof(ST_CnnLayer) == 4 * sizeof(int32_t) + sizeof(void*));
static_assert(offsetof(ST_CnnLayer, output) == 16);
static_assert(offsetof(ST_CnnConvLayer, tail) == 2 * sizeof(void*));
static_assert(offsetof(ST_CnnBnLayer, tail) == 3 * sizeof(void*));
static_assert(offsetof(ST_CnnScaleLayer, tail) == sizeof(void*));

// ---- Forward-pass operations (0 unless stated) ----

// Grouped, strided, zero-padded 2-D convolution into layer->tail.output
// (out_channels * out_rows * out_cols floats). Only the top-left out_rows x
// out_cols positions are computed. Output channel oc reads the input channels
// of group oc mod groups. -1 for a null input or output, a failed scratch or
// padded-copy allocation, groups that do not divide in_channels, or an output
// size whose windows would reach past the (padded) input.
int32_t cnn_conv2d(const float* input, ST_CnnConvLayer* layer, int32_t in_channels, int32_t in_rows,
                   int32_t in_cols, int32_t out_channels, int32_t out_rows, int32_t out_cols,
                   int32_t kernel_rows, int32_t kernel_cols, int32_t groups, int32_t stride_rows,
                   int32_t stride_cols, int32_t pad_rows, int32_t pad_cols);

// In place; the record's output becomes data (also for channels < 1).
int32_t cnn_batchnorm(float* data, ST_CnnBnLayer* layer, int32_t channels, int32_t rows, int32_t cols);
int32_t cnn_batchnorm1d(float* data, ST_CnnBnLayer* layer, int32_t n);

// Leaky ReLU in place over the record's count values from data (values below
// 0 times 0.01f; 0, -0, positives and NaN stay), then output = out_ptr. The
// two-argument form returns -1 for null data and otherwise uses data as the
// output.
int32_t cnn_leaky_relu(float* out_ptr, ST_CnnLayer* layer, float* data);
int32_t cnn_leaky_relu(float* data, ST_CnnLayer* layer);

// channels means of rows x cols planes into the record's output.
int32_t cnn_global_avg_pool(const float* input, ST_CnnLayer* layer, int32_t channels, int32_t rows,
                            int32_t cols);

// n_out values into the record's output.
int32_t cnn_dense(const float* input, ST_CnnDenseLayer* layer, int32_t n_in, int32_t n_out);

// Plane c of data times scale[c], in place; output = data.
int32_t cnn_channel_scale(const float* scale, ST_CnnScaleLayer* layer, float* data, int32_t channels,
                          int32_t rows, int32_t cols);

// 8 channels of 10 x 10 to 8 of 5 x 5 (output planes out_plane apart); -1 for
// a null input or output.
int32_t cnn_maxpool2x2(const float* input, ST_CnnLayer* layer);

// a[i] *= b[i] for i < 800; output = a.
int32_t cnn_mul800(ST_CnnLayer* layer, float* a, const float* b);

// 800 floats from source to the record's output.
int32_t cnn_copy800(const float* source, ST_CnnLayer* layer);

// x = (x - mean) * scale + shift over count values (no model uses it).
void cnn_affine_scalar(float* data, int64_t count, float scale, float mean, float shift);

// Store pointer as the record's output word (cnn_set_output_arg: the same
// with a leading word it does not read); 0. cnn_nop does nothing.
int32_t cnn_set_output(float* pointer, ST_CnnLayer* layer);
int32_t cnn_set_output_arg(int32_t reserved, ST_CnnLayer* layer, float* pointer);
int32_t cnn_nop(void);

// Helpers of the operations.
// Each channel plane of rows x cols into the zero-filled padded destination at
// (pad_rows, pad_cols).
void cnn_zero_pad(const float* source, float* destination, int32_t pad_rows, int32_t pad_cols, int32_t rows,
                  int32_t cols, int32_t padded_rows, int32_t padded_cols, int32_t channels);
// out[r][x] = sum over ky, kx in order of src[(r sr + ky) source_cols + x sc + kx]
// * kernel[ky kernel_cols + kx], written (not added). -1 for a null kernel.
int32_t cnn_correlate_plane(const float* source, const float* kernel, int32_t source_cols, int32_t out_rows,
                            int32_t out_cols, int32_t kernel_rows, int32_t kernel_cols, int32_t stride_rows,
                            int32_t stride_cols, float* out);
// One 10 x 10 plane to 5 x 5 (strict greater-than against -1e7).
void cnn_maxpool2x2_plane(const float* input, float* output);

// ---- Shape initialisers (model initialisation) ----

// Weights, null bias and the tail; allocates the output (-1 when that fails).
int32_t cnn_conv2d_init(ST_CnnConvLayer* layer, const float* weights, int32_t in_rows, int32_t in_cols,
                        int32_t out_channels, int32_t out_rows, int32_t out_cols);
int32_t cnn_batchnorm_init(ST_CnnBnLayer* layer, const float* scale, const float* mean, const float* shift,
                           int32_t in_rows, int32_t in_cols, int32_t channels, int32_t out_rows,
                           int32_t out_cols);
int32_t cnn_batchnorm1d_init(ST_CnnBnLayer* layer, const float* scale, const float* mean, const float* shift,
                             int32_t n);
int32_t cnn_plane_shape_init(ST_CnnLayer* layer, int32_t in_rows, int32_t in_cols, int32_t channels,
                             int32_t out_rows, int32_t out_cols);
int32_t cnn_vector_shape_init(ST_CnnLayer* layer, int32_t n);
int32_t cnn_channel_scale_init(ST_CnnScaleLayer* layer, int32_t in_rows, int32_t in_cols, int32_t channels,
                               int32_t out_rows, int32_t out_cols);
// The allocating initialisers below return 0 whatever the allocation gave
// (the models test the output word).
int32_t cnn_global_avg_pool_init(ST_CnnLayer* layer, int32_t rows, int32_t cols, int32_t channels);
int32_t cnn_dense_init(ST_CnnDenseLayer* layer, const float* weights, const float* bias, int32_t n_out);
int32_t cnn_maxpool2x2_init(ST_CnnLayer* layer);
int32_t cnn_feature800_init(ST_CnnLayer* layer);
int32_t cnn_feature800_shape_init(ST_CnnLayer* layer);
int32_t cnn_input_init(ST_CnnLayer* layer);

// Allocates channels * rows * cols floats (-1 and the members untouched when
// that fails), frees what the two member output words point to, points the
// first at the buffer's start and the second first_channels * first_rows *
// first_cols floats in, and keeps the buffer as the record's output.
int32_t cnn_concat_init(ST_CnnLayer* layer, float** first_output, float** second_output,
                        int32_t first_channels, int32_t first_rows, int32_t first_cols, int32_t channels,
                        int32_t rows, int32_t cols);

// Releases an owned output (null is ignored) and clears the word.
void cnn_release_output(ST_CnnLayer* layer);
// Releases a concatenation's buffer and clears its two members' output words
// (nothing when it holds no buffer: the members then own theirs).
void cnn_release_concat(ST_CnnLayer* layer, float** first_output, float** second_output);

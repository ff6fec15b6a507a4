// The layer operations of the anti-spoofing network, on plain float arrays in
// planar order: element (channel c, row y, column x) of a map of H rows and W
// columns lies at c x H x W + y x W + x. anti_spoofing_net is built from them;
// its tests call them on small hand-made planes.
//
// Always: single precision, every sum in the order stated beside the
// operation (the library builds without contraction or fast math, so a result
// is the same bit for bit on every machine); no operation allocates, logs or
// checks its pointers: the caller passes areas large enough for the stated
// counts. Where an operation may run in place it says so.
#pragma once

#include <cstdint>

// Column offset dx and row offset dy of the channel shift, channels 0 to 7 (8
// to 15 are never shifted): channel 0 reads up and left, channel 4 down and
// right.
struct as_shift_offset_t {
    int32_t dx;
    int32_t dy;
};
enum { AS_SHIFTED_CHANNELS = 8 };
extern const as_shift_offset_t as_shift_offsets[AS_SHIFTED_CHANNELS];

// 3 x 3 convolution with stride 2 of one padded plane, accumulated into out:
// for centre rows 1, 3, ... below height - 2 and centre columns 1, 3, ...
// below width - 2, the next element of out (written in order, (width - 2) / 2
// per row) gets kernel[3 ky + kx] x in[centre row - 1 + ky][centre column - 1
// + kx] added, one product after the other, ky then kx ascending. Nothing
// happens when height or width is below 4.
void as_conv3x3_s2(float* out, const float* in, const float kernel[9], uint32_t width, uint32_t height);
// Sets count elements to value.
void as_fill(float* out, float value, uint32_t count);
// Every element below 0 becomes 0; NaN and -0 stay as they are.
void as_relu(float* data, uint32_t count);
// y[i] += x[i] x a.
void as_axpy(float* y, const float* x, float a, uint32_t count);
// Pointwise convolution: zeroes out (out_channels x pixels), then for each
// output channel o and each input channel i ascending, out[o][p] +=
// weights[o x in_channels + i] x in[i][p]. out and in must not overlap.
void as_conv1x1(float* out, const float* in, const float* weights, uint32_t in_channels,
                uint32_t out_channels, uint32_t pixels);
// out[y][x] = in[y + dy][x + dx] where that lies inside the width x height
// plane, else 0. out and in must not overlap.
void as_shift(float* out, const float* in, int32_t dx, int32_t dy, uint32_t width, uint32_t height);
// 2 x 2 average pooling with stride 2, plane after plane, out written in order
// ((width / 2) x (height / 2) per plane): (in[y][x] + in[y+1][x] + in[y][x+1]
// + in[y+1][x+1]) x 0.25 for y, x = 0, 2, 4, ... May run in place (out ==
// in): every element is read before the write that could reach it.
void as_avg_pool2(float* out, const float* in, uint32_t channels, uint32_t width, uint32_t height);
// out[c] = (the count elements of channel c added in order from 0) / count.
// May run in place (out == in).
void as_global_avg_pool(float* out, const float* in, uint32_t channels, uint32_t count);
// y[i] += x[i].
void as_add(float* y, const float* x, uint32_t count);
// out[j] = bias[j] + in[0] x weights[j x in_count] + in[1] x ... , added left
// to right (the sum starts at the bias). out must not overlap in.
void as_dense(float* out, const float* in, const float* weights, const float* bias, uint32_t in_count,
              uint32_t out_count);
// Folded batch normalisation: data[c][p] = data[c][p] x scale[c] + shift[c]
// (product first, then the shift).
void as_scale_shift(float* data, const float* scale, const float* shift, uint32_t channels, uint32_t pixels);

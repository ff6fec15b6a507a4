// The forward pass of the anti-spoofing network (see anti_spoofing_net.h),
// step by step over the two work tensors and the input's first 1,600 floats:
//   A: the 40 x 40 resampled plane, then the 16 x 20 x 20 stem;
//   B: the 42 x 42 padded plane, then the shifted stem, the first block's
//      output, and X (16 x 10 x 10), S and Q of the last two blocks at float
//      offsets 0, 1600 and 3200;
//   input: P1, the pooled stem, then Y = P1 + Q, the 16 averages and the two
//      scores after them.
// Every step is single precision in the order of as_layers.h.
#include "algorithm/liveness/anti_spoofing_net.h"

#include <cstring>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/convert.h"
#include "algorithm/core/geometry.h"
#include "algorithm/core/region2d.h"
#include "algorithm/liveness/as_layers.h"

namespace {

constexpr uint32_t kSide = 40;    // resampled input
constexpr uint32_t kPadded = 42;  // with its zero border
constexpr uint32_t kStem = 20;    // after the stride-2 convolution
constexpr uint32_t kBlock = 10;   // after pooling
constexpr uint32_t kChannels = 16;
constexpr uint32_t kShifted = AS_SHIFTED_CHANNELS;
constexpr uint32_t kStemPixels = kStem * kStem;
constexpr uint32_t kBlockPixels = kBlock * kBlock;
constexpr uint32_t kBlockFloats = kChannels * kBlockPixels;  // 1600
static_assert(kBlockFloats == uint32_t{AS_NET_INPUT_MIN} && kSide * kSide == uint32_t{AS_NET_INPUT_MIN});

// Channels 0 to 7 shifted by as_shift_offsets, 8 to 15 copied.
void shift_block(float* out, const float* in, uint32_t side, bool copy_rest) {
    const uint32_t pixels = side * side;
    for (uint32_t g = 0; g < kShifted; ++g)
        as_shift(out + g * pixels, in + g * pixels, as_shift_offsets[g].dx, as_shift_offsets[g].dy, side,
                 side);
    if (copy_rest)
        std::memcpy(out + kShifted * pixels, in + kShifted * pixels,
                    sizeof(float) * (kChannels - kShifted) * pixels);
}

// Steps 3 to 18 of the pass; the scores end up at in[16] and in[17].
void forward(tensor_t* input, tensor_t* a, tensor_t* b, const as_weights_t& w) {
    float* in = static_cast<float*>(input->data);
    float* pa = static_cast<float*>(a->data);
    float* pb = static_cast<float*>(b->data);

    // Resample into A's first plane and cut every value to a whole number
    // through int and back. A is seen as one plane meanwhile, so the
    // conversions touch only it; both keep the element size and run in place.
    tensor_reshape(a, 3, kSide, kSide, 1u);
    resize_bilinear(a, input);
    tensor_convert(a, ELEM_INT);
    tensor_convert(a, ELEM_FLOAT);
    for (uint32_t i = 0; i < kSide * kSide; ++i) pa[i] = (pa[i] - 127.5f) * 0.0078125f;

    // The padded plane in B, its border of one element still zero.
    tensor_reshape(b, 3, kPadded, kPadded, 1u);
    copy_rect(b, a, 1, 1, 0, 0, kSide, kSide);
    tensor_reshape(a, 3, kStem, kStem, kChannels);
    tensor_reshape(b, 3, kStem, kStem, kChannels);
    as_fill(pa, 0.0f, kChannels * kStemPixels);

    // Stem: convolution, scale and shift, ReLU, then P1 pooled into the input.
    for (uint32_t c = 0; c < kChannels; ++c)
        as_conv3x3_s2(pa + c * kStemPixels, pb, w.conv1_weight + 9 * c, kPadded, kPadded);
    as_scale_shift(pa, w.bn1_scale, w.bn1_shift, kChannels, kStemPixels);
    as_relu(pa, kChannels * kStemPixels);
    as_avg_pool2(in, pa, kChannels, kStem, kStem);

    // Block 1 at 20 x 20: channels 0 to 7 shifted through B back into A.
    shift_block(pb, pa, kStem, false);
    std::memcpy(pa, pb, sizeof(float) * kShifted * kStemPixels);
    as_conv1x1(pb, pa, w.pw1_weight, kChannels, kChannels, kStemPixels);
    as_scale_shift(pb, w.bn2_scale, w.bn2_shift, kChannels, kStemPixels);
    as_relu(pb, kChannels * kStemPixels);
    as_avg_pool2(pb, pb, kChannels, kStem, kStem);
    tensor_reshape(b, 3, kBlock, kBlock, kChannels);

    float* x = pb;
    float* s = pb + kBlockFloats;
    float* q = pb + 2 * kBlockFloats;
    // Block 2: X = ReLU(X + Q).
    shift_block(s, x, kBlock, true);
    as_conv1x1(q, s, w.pw2_weight, kChannels, kChannels, kBlockPixels);
    as_scale_shift(q, w.bn3_scale, w.bn3_shift, kChannels, kBlockPixels);
    as_add(x, q, kBlockFloats);
    as_relu(x, kBlockFloats);
    // Block 3: its residual is the pooled stem P1, not X.
    shift_block(s, x, kBlock, true);
    as_conv1x1(q, s, w.pw3_weight, kChannels, kChannels, kBlockPixels);
    as_scale_shift(q, w.bn4_scale, w.bn4_shift, kChannels, kBlockPixels);
    as_add(in, q, kBlockFloats);
    as_relu(in, kBlockFloats);

    // Head: global averages over the first 16 floats, their scale and shift,
    // the two scores after them.
    as_global_avg_pool(in, in, kChannels, kBlockPixels);
    as_scale_shift(in, w.bn5_scale, w.bn5_shift, kChannels, 1);
    as_dense(in + kChannels, in, w.fc_weight, w.fc_bias, kChannels, 2);
}

}  // namespace

as_net_status_t anti_spoofing_net_run(tensor_t* input, const as_weights_t* weights, int32_t* live_class,
                                      float score[2]) {
    if (live_class != nullptr) *live_class = 0;
    if (input == nullptr || input->data == nullptr) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "input == NULL");
        return AS_NET_REFUSED;
    }
    if (weights == nullptr) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "weights == NULL");
        return AS_NET_REFUSED;
    }
    // Types past the last kernel slot (void*) have no conversion.
    if (input->type < 0 || input->type >= ELEMENT_KERNEL_SLOTS) {
        ALGO_LOG_E("memory alloc fail [%s]!!", "input->type has no conversion");
        return AS_NET_REFUSED;
    }
    as_net_status_t status = AS_NET_NO_MEMORY;
    tensor_t* a = tensor_create(ELEM_FLOAT, 3, kSide, kSide, 4u);
    tensor_t* b = a != nullptr ? tensor_create(ELEM_FLOAT, 3, kStem, kStem, kChannels) : nullptr;
    if (a != nullptr && b != nullptr) {
        // A no-op for float input; a conversion that lacks memory leaves the
        // input as it was, which the test below refuses.
        tensor_convert(input, ELEM_FLOAT);
        if (input->type != ELEM_FLOAT || input->num < uint32_t{AS_NET_INPUT_MIN}) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "input->type != float || input->num < 1600");
            status = AS_NET_REFUSED;
        } else {
            forward(input, a, b, *weights);
            const float* in = static_cast<const float*>(input->data);
            const float s0 = in[kChannels], s1 = in[kChannels + 1];
            ALGO_LOG_V("anti-spoofing score: [ %f , %f ]", static_cast<double>(s0), static_cast<double>(s1));
            if (score != nullptr) {
                score[0] = s0;
                score[1] = s1;
            }
            if (live_class != nullptr) *live_class = s1 > s0 ? 1 : 0;
            status = AS_NET_RAN;
        }
    }
    tensor_free(b);
    tensor_free(a);
    return status;
}

int32_t anti_spoofing_net(tensor_t* input, as_weights_t weights) {
    int32_t live_class = 0;
    anti_spoofing_net_run(input, &weights, &live_class, nullptr);
    return live_class;
}

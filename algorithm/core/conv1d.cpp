// One-dimensional convolution and binomial kernels (see conv1d.h). A zero tap
// costs nothing; each other tap is one pass over two contiguous stretches.
#include "algorithm/core/conv1d.h"

#include <cassert>

#include "algorithm/core/kernel_arith.h"

namespace {

namespace ka = kernel_arith;

template <typename T>
void axpy_offset_kern(tensor_t* dst, const tensor_t* src, float weight, uint32_t dst_offset,
                      uint32_t src_offset, uint32_t count) {
    // Offsets count elements, not bytes, because they are added after the cast to T.
    T* d = static_cast<T*>(dst->data) + dst_offset;
    const T* s = static_cast<const T*>(src->data) + src_offset;
    // For integer types a fractional weight loses its fraction here: 0.5 becomes 0 and the whole
    // pass adds nothing.
    const T w = ka::scalar_to<T>(weight);
    for (uint32_t i = 0; i < count; ++i) d[i] = ka::add<T>(d[i], ka::mul<T>(s[i], w));
}

template <typename T>
constexpr axpy_offset_kernel axpy_offset_k = axpy_offset_kern<T>;

}  // namespace

const type_dispatch_table<axpy_offset_kernel> axpy_offset_kernels = ALGO_TABLE_PER_TYPE(axpy_offset_k);

void tensor_axpy_offset(tensor_t* dst, const tensor_t* src, float weight, uint32_t dst_offset,
                        uint32_t src_offset, uint32_t count) {
    // The assertion vanishes in builds with NDEBUG, so callers must pass a valid type themselves.
    assert(dst->type >= 0 && dst->type < ELEMENT_KERNEL_SLOTS);
    axpy_offset_kernels[dst->type](dst, src, weight, dst_offset, src_offset, count);
}

tensor_t* convolve_1d(const tensor_t* signal, const tensor_t* kernel) {
    const uint32_t k = kernel->num;
    // An empty kernel has to be turned away before k - 1 is formed, which would wrap. The type is
    // checked because it indexes the kernel table below.
    if (k == 0 || signal->dims != 1 || signal->type < 0 || signal->type >= ELEMENT_KERNEL_SLOTS)
        return nullptr;
    const uint64_t length = static_cast<uint64_t>(signal->num) + k - 1u;
    // This bounds the padded length n + 2(k - 1), the larger of the two sizes, so the result fits
    // as well. For n = 5 and k = 3 they are 9 and 7.
    if (length + k - 1u > UINT32_MAX) return nullptr;
    tensor_t* padded = tensor_pad_1d(signal, k - 1u, k - 1u);
    tensor_t* result =
        padded != nullptr ? tensor_create(signal->type, 1, static_cast<uint32_t>(length)) : nullptr;
    if (result != nullptr) {
        const float* taps = static_cast<const float*>(kernel->data);
        const axpy_offset_kernel add = axpy_offset_kernels[result->type];
        // Tap j reads the padded signal from offset j and accumulates into result, which must
        // start as zeros. Signal [1, 2] with taps [-1, 1] is padded to [0, 1, 2, 0] and gives [1,
        // 1, -2].
        for (uint32_t j = 0; j < k; ++j)
            if (taps[j] != 0.0f) add(result, padded, taps[j], 0, j, result->num);
    }
    tensor_free(padded);
    return result;
}

tensor_t* convolve_1d_repeat(tensor_t* signal, const tensor_t* kernel, uint32_t count) {
    // Each pass replaces the current signal by its convolution; only the last
    // result is alive at the end, whatever pass failed.
    tensor_t* current = signal;
    for (uint32_t pass = 0; pass < count && current != nullptr; ++pass) {
        tensor_t* next = convolve_1d(current, kernel);
        // The input is freed only after the convolution has read it. If that failed, next is null,
        // the loop stops and null is returned.
        tensor_free(current);
        current = next;
    }
    if (count == 0) {
        tensor_free(current);
        return nullptr;
    }
    return current;
}

tensor_t* binomial_kernel(float first, uint32_t length) {
    // Shorter lengths would make the pass count length - 2 zero or wrap it around.
    if (length < 3) return nullptr;
    tensor_t* seed = tensor_create(ELEM_FLOAT, 1, 2u);
    tensor_t* ones = seed != nullptr ? tensor_create_like(seed) : nullptr;
    tensor_t* result = nullptr;
    if (ones != nullptr) {
        static_cast<float*>(seed->data)[0] = first;
        static_cast<float*>(seed->data)[1] = 1.0f;
        static_cast<float*>(ones->data)[0] = 1.0f;
        static_cast<float*>(ones->data)[1] = 1.0f;
        // Each pass with two taps adds one element, so the two-element seed reaches length after
        // length - 2 passes. Length 5 with first 1 goes [1, 1], [1, 2, 1], [1, 3, 3, 1], [1, 4, 6,
        // 4, 1]. Only the seed changes owner; ones is still freed here.
        result = convolve_1d_repeat(seed, ones, length - 2u);
        seed = nullptr;  // passed to convolve_1d_repeat, which released it
    }
    tensor_free(seed);
    tensor_free(ones);
    return result;
}

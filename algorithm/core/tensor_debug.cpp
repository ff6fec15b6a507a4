// Debug output of tensors (see tensor_debug.h). Element formats by type:
// 8/16-bit by their own signedness with "%d", 32-bit integers as the signed
// pattern with "%d", "long long" (32-bit) with "%ld", float and double with
// "%f"; the last element of a row closes it with "]\n". The compare sum and
// mean are single-precision; integer differences wrap in 32 bits (unsigned
// types as unsigned, so 1 - 2 is 4294967295).
#include "algorithm/core/tensor_debug.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace {

// E: the element type; as_long: printed with "%ld" ("long long" types).
template <typename E, bool as_long>
void print_element(E v, bool last) {
    if constexpr (std::is_floating_point_v<E>)
        std::printf(last ? "%f]\n" : "%f  ", static_cast<double>(v));
    else if constexpr (as_long)
        std::printf(last ? "%ld]\n" : "%ld  ", static_cast<long>(v));
    else
        std::printf(last ? "%d]\n" : "%d  ", static_cast<int>(v));
}

// One level of brackets: level 0 is a row of shape[0] elements, level k
// repeats level k - 1 shape[k] times; p walks the data in storage order.
template <typename E, bool as_long>
void print_level(const E*& p, uint32_t level, const uint32_t* shape) {
    std::printf("[");
    if (level == 0) {
        for (uint32_t i = 0; i < shape[0]; ++i) print_element<E, as_long>(*p++, i + 1 == shape[0]);
        return;
    }
    for (uint32_t r = 0; r < shape[level]; ++r) print_level<E, as_long>(p, level - 1, shape);
    std::printf("]");
}

template <typename E, bool as_long = false>
void print_kernel(const void* data, uint32_t dims, const uint32_t* shape) {
    if (dims < 1 || dims > 6) return;
    const E* p = static_cast<const E*>(data);
    print_level<E, as_long>(p, dims - 1, shape);
}

// Difference of two elements as a float, by the rules of each type.
template <typename E>
float difference(E x, E y) {
    if constexpr (std::is_same_v<E, float>) {
        return x - y;
    } else if constexpr (std::is_same_v<E, double>) {
        return static_cast<float>(x - y);
    } else if constexpr (std::is_same_v<E, uint32_t>) {
        return static_cast<float>(x - y);
    } else {
        const uint32_t d =
            static_cast<uint32_t>(static_cast<int32_t>(x)) - static_cast<uint32_t>(static_cast<int32_t>(y));
        return static_cast<float>(static_cast<int32_t>(d));
    }
}

template <typename E, bool as_long = false>
void compare_kernel(const void* a, const void* b, uint32_t count) {
    const E* x = static_cast<const E*>(a);
    const E* y = static_cast<const E*>(b);
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        if (x[i] == y[i]) continue;
        const float d = difference(x[i], y[i]);
        if constexpr (std::is_floating_point_v<E>)
            std::printf("[%d] %f not equ %f (%f)\n", static_cast<int>(i), static_cast<double>(x[i]),
                        static_cast<double>(y[i]), static_cast<double>(d));
        else if constexpr (as_long)
            std::printf("[%d] %ld not equ %ld (%f)\n", static_cast<int>(i),
                        static_cast<long>(static_cast<int32_t>(x[i])),
                        static_cast<long>(static_cast<int32_t>(y[i])), static_cast<double>(d));
        else
            std::printf("[%d] %d not equ %d (%f)\n", static_cast<int>(i), static_cast<int>(x[i]),
                        static_cast<int>(y[i]), static_cast<double>(d));
        sum += std::fabs(d);
    }
    const float mean = sum / static_cast<float>(count);
    std::printf("get_sum: %f\nMean: %f\n", static_cast<double>(sum), static_cast<double>(mean));
}

}  // namespace

const type_dispatch_table<print_kernel_fn> print_kernels = {
    print_kernel<int8_t>,        print_kernel<uint8_t>, print_kernel<int16_t>, print_kernel<uint16_t>,
    print_kernel<int32_t>,       print_kernel<int32_t>, print_kernel<float>,   print_kernel<int32_t, true>,
    print_kernel<int32_t, true>, print_kernel<double>};

const type_dispatch_table<compare_kernel_fn> compare_kernels = {
    compare_kernel<int8_t>,   compare_kernel<uint8_t>,       compare_kernel<int16_t>,
    compare_kernel<uint16_t>, compare_kernel<int32_t>,       compare_kernel<uint32_t>,
    compare_kernel<float>,    compare_kernel<int32_t, true>, compare_kernel<uint32_t, true>,
    compare_kernel<double>};

void tensor_print(const tensor_t* t) {
    std::printf("{\n\tType: %s;\n\tDimension: %d;\n\tShape: [", element_type_names[t->type],
                static_cast<int>(t->dims));
    for (uint32_t k = 0; k < t->dims; ++k)
        std::printf(k + 1 == t->dims ? "%d];\n" : "%d,", static_cast<int>(t->shape[k]));
    std::printf("\tNum: %d;\n\tVolume: %d;\n}\n", static_cast<int>(t->num), static_cast<int>(t->volume));
}

void tensor_print_data(const tensor_t* t) {
    print_kernels[t->type](t->data, t->dims, t->shape);
    std::printf("\n");
}

void tensor_compare(const tensor_t* a, const tensor_t* b) {
    compare_kernels[a->type](a->data, b->data, a->num);
}

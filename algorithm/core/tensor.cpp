// Tensor record, element type tables and constructors (see tensor.h). Every
// constructor goes through the allocation hooks and releases, on its single
// failure path, exactly what it took itself; counts and byte volumes are
// computed in 64 bits and refused when they do not fit the record's 32 bits.
#include "algorithm/core/tensor.h"

#include <bit>
#include <cmath>
#include <cstdarg>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"

const uint32_t element_size_table[ELEMENT_TYPE_COUNT] = {1, 1, 2, 2, 4, 4, 4, 4, 4, 8, sizeof(void*)};
const uint32_t element_category_table[ELEMENT_KERNEL_SLOTS] = {0, 0, 1, 1, 2, 2, 3, 4, 4, 5};
const char* const element_type_names[ELEMENT_TYPE_COUNT] = {
    "char",      "unsigned char",      "short",  "unsigned short", "int", "unsigned int", "float",
    "long long", "unsigned long long", "double", "void*"};

namespace {

#define ALLOC_FAIL(what) ALGO_LOG_E("memory alloc fail [%s]!!", what)

// Product of the extents; false when it does not fit in 32 bits. An extent of
// 0 makes the product 0 whatever the others are.
bool extent_product(uint32_t dims, const uint32_t* extents, uint32_t* out) {
    uint64_t product = 1;
    bool overflow = false;
    for (uint32_t k = 0; k < dims; ++k) {
        if (extents[k] == 0) {
            *out = 0;
            return true;
        }
        if (!overflow) {
            product *= extents[k];
            overflow = product > UINT32_MAX;
        }
    }
    *out = static_cast<uint32_t>(product);
    return !overflow;
}

uint32_t* alloc_shape(uint32_t dims) {
    const uint64_t bytes = static_cast<uint64_t>(dims) * sizeof(uint32_t);
    if (bytes > UINT32_MAX) return nullptr;
    return static_cast<uint32_t*>(algo_malloc(static_cast<uint32_t>(bytes)));
}

uint32_t element_size_of(int32_t type) {
    return type >= 0 && type < ELEMENT_TYPE_COUNT ? element_size_table[type] : 0;
}

// Record and shape of a new tensor (steps shared by create and wrap): record
// cleared, type, dims, extents and num set. The extents come from the array,
// or from the argument list when the array is null. Logs and returns null on
// failure.
tensor_t* make_record(int32_t type, uint32_t dims, const uint32_t* extents, va_list* args,
                      const char* shape_msg) {
    tensor_t* n = static_cast<tensor_t*>(algo_malloc(sizeof(tensor_t)));
    if (n == nullptr) {
        ALLOC_FAIL("n == NULL");
        return nullptr;
    }
    *n = tensor_t{};
    n->type = type;
    n->dims = dims;
    n->shape = alloc_shape(dims);
    if (n->shape == nullptr) {
        ALLOC_FAIL(shape_msg);
        algo_free(n);
        return nullptr;
    }
    for (uint32_t k = 0; k < dims; ++k)
        n->shape[k] = extents != nullptr ? extents[k] : va_arg(*args, uint32_t);
    if (!extent_product(dims, n->shape, &n->num)) {
        ALGO_LOG_E("element count of %u extents exceeds 32 bits!!", dims);
        algo_free(n->shape);
        algo_free(n);
        return nullptr;
    }
    return n;
}

// Gives n data of num * elem_size bytes, zeroed unless the caller writes every
// byte itself before anyone reads them (a clone, a border padding: the arena's
// calloc would write each byte twice); on failure logs, releases n's shape and
// record, and returns null.
tensor_t* attach_data(tensor_t* n, bool zeroed) {
    const uint64_t volume = static_cast<uint64_t>(n->num) * n->elem_size;
    void* data = nullptr;
    if (volume <= UINT32_MAX)
        data = zeroed ? algo_calloc(static_cast<uint32_t>(volume), 1)
                      : algo_malloc(static_cast<uint32_t>(volume));
    n->data = data;
    if (n->data == nullptr) {
        ALLOC_FAIL("n->data == NULL");
        algo_free(n->shape);
        algo_free(n);
        return nullptr;
    }
    n->volume = static_cast<uint32_t>(volume);
    n->origin = n->data;
    return n;
}

tensor_t* create_with(int32_t type, uint32_t dims, const uint32_t* extents, va_list* args, bool zeroed) {
    tensor_t* n = make_record(type, dims, extents, args, "shape == NULL");
    if (n == nullptr) return nullptr;
    n->elem_size = element_size_of(type);
    return attach_data(n, zeroed);
}

tensor_t* wrap_with(void* data, int32_t type, uint32_t dims, const uint32_t* extents, va_list* args) {
    tensor_t* n = make_record(type, dims, extents, args, "n->shape == NULL");
    if (n == nullptr) return nullptr;
    n->data = n->origin = data;
    return n;
}

}  // namespace

tensor_t* tensor_create_shape(int32_t type, uint32_t dims, const uint32_t* extents) {
    return create_with(type, dims, extents, nullptr, true);
}

tensor_t* tensor_create_shape_unzeroed(int32_t type, uint32_t dims, const uint32_t* extents) {
    return create_with(type, dims, extents, nullptr, false);
}

tensor_t* tensor_create(int32_t type, uint32_t dims, ...) {
    va_list args;
    va_start(args, dims);
    tensor_t* n = create_with(type, dims, nullptr, &args, true);
    va_end(args);
    return n;
}

tensor_t* tensor_wrap_shape(void* data, int32_t type, uint32_t dims, const uint32_t* extents) {
    return wrap_with(data, type, dims, extents, nullptr);
}

tensor_t* tensor_wrap(void* data, int32_t type, uint32_t dims, ...) {
    va_list args;
    va_start(args, dims);
    tensor_t* n = wrap_with(data, type, dims, nullptr, &args);
    va_end(args);
    return n;
}

void tensor_free(tensor_t* t) {
    if (t == nullptr) return;
    algo_free(t->shape);
    t->shape = nullptr;
    if (t->elem_size != 0) {
        algo_free(t->data);
        t->data = nullptr;
    }
    algo_free(t);
}

namespace {

tensor_t* create_like_with(const tensor_t* t, bool zeroed) {
    tensor_t* n = static_cast<tensor_t*>(algo_malloc(sizeof(tensor_t)));
    if (n == nullptr) return nullptr;
    *n = *t;
    n->shape = alloc_shape(t->dims);
    if (n->shape == nullptr) {
        ALLOC_FAIL("n->shape == NULL");
        algo_free(n);
        return nullptr;
    }
    for (uint32_t k = 0; k < t->dims; ++k) n->shape[k] = t->shape[k];
    // A view has elem_size 0; its copy owns data of the element type's size,
    // so that tensor_free releases them.
    if (n->elem_size == 0) n->elem_size = element_size_of(t->type);
    return attach_data(n, zeroed);
}

}  // namespace

tensor_t* tensor_create_like(const tensor_t* t) { return create_like_with(t, true); }

tensor_t* tensor_clone(const tensor_t* t) {
    // Every byte is copied over: the data need no zeroing first.
    tensor_t* n = create_like_with(t, false);
    if (n == nullptr) return nullptr;
    mem_copy(n->data, t->data, n->volume);
    return n;
}

namespace {

// Reshape from the extent array, or from the argument list when it is null.
// The list is read twice (a copy for the count check), so the tensor changes
// only once the new count is known to fit.
void reshape_with(tensor_t* t, uint32_t dims, const uint32_t* extents, va_list* args) {
    uint64_t product = 1;
    bool zero = false;
    const auto take = [&](uint32_t e) {
        if (e == 0) zero = true;
        if (!zero && product <= UINT32_MAX) product *= e;
    };
    if (extents != nullptr) {
        for (uint32_t k = 0; k < dims; ++k) take(extents[k]);
    } else {
        va_list first;
        va_copy(first, *args);
        for (uint32_t k = 0; k < dims; ++k) take(va_arg(first, uint32_t));
        va_end(first);
    }
    if (zero) product = 0;
    if (product > UINT32_MAX || product * t->elem_size > UINT32_MAX) {
        ALGO_LOG_E("element count of %u extents exceeds 32 bits!!", dims);
        return;
    }
    if (dims != t->dims) {
        uint32_t* shape = alloc_shape(dims);
        if (shape == nullptr) {
            ALLOC_FAIL("n->shape == NULL");
            return;
        }
        algo_free(t->shape);
        t->shape = shape;
    }
    t->dims = dims;
    for (uint32_t k = 0; k < dims; ++k)
        t->shape[k] = extents != nullptr ? extents[k] : va_arg(*args, uint32_t);
    t->num = static_cast<uint32_t>(product);
    t->volume = t->num * t->elem_size;
}

}  // namespace

void tensor_reshape_shape(tensor_t* t, uint32_t dims, const uint32_t* extents) {
    reshape_with(t, dims, extents, nullptr);
}

void tensor_reshape(tensor_t* t, uint32_t dims, ...) {
    va_list args;
    va_start(args, dims);
    reshape_with(t, dims, nullptr, &args);
    va_end(args);
}

tensor_t* tensor_pad_1d(const tensor_t* t, uint32_t front, uint32_t back) {
    const uint32_t extent = t->dims >= 1 ? t->shape[0] : 1;
    const uint64_t length = static_cast<uint64_t>(front) + extent + back;
    if (length > UINT32_MAX) {
        ALLOC_FAIL("n->data == NULL");
        return nullptr;
    }
    tensor_t* p = tensor_create(t->type, 1, static_cast<uint32_t>(length));
    if (p == nullptr) return nullptr;
    // Only the first extent is copied, so the copy stays inside p even when t
    // has more than one dimension.
    const uint32_t count = extent < t->num ? extent : t->num;
    mem_copy(static_cast<uint8_t*>(p->data) + static_cast<size_t>(front) * p->elem_size, t->data,
             count * p->elem_size);
    return p;
}

tensor_t** tensor_create_array(int32_t count, int32_t type, uint32_t length) {
    const uint64_t entries = count > 0 ? static_cast<uint64_t>(count) : 0;
    const uint64_t bytes = entries * sizeof(tensor_t*);
    if (bytes > UINT32_MAX) return nullptr;
    tensor_t** array = static_cast<tensor_t**>(algo_malloc(static_cast<uint32_t>(bytes)));
    if (array == nullptr) return nullptr;
    for (uint64_t i = 0; i < entries; ++i) array[i] = tensor_create(type, 1, length);
    return array;
}

void tensor_free_array(tensor_t** array, int32_t count) {
    if (array == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        if (array[i] != nullptr) tensor_free(array[i]);
    algo_free(array);
}

void free_ptr_array(void** array, int32_t count) {
    if (array == nullptr) return;
    for (int32_t i = 0; i < count; ++i) algo_free(array[i]);
    algo_free(array);
}

float fast_atan2_rad(float y, float x) {
    // Bit patterns fixed by the approximation: pi/4, pi/2 and pi one unit in
    // the last place low, 3pi/4 to nearest.
    constexpr float quarter_pi = std::bit_cast<float>(0x3F490FDAu);
    constexpr float three_quarter_pi = std::bit_cast<float>(0x4016CBE4u);
    constexpr float half_pi = std::bit_cast<float>(0x3FC90FDAu);
    constexpr float pi = std::bit_cast<float>(0x40490FDAu);
    const float ax = std::fabs(x), ay = std::fabs(y);
    if (ax < 1e-10f && ay < 1e-10f) return 0.0f;
    const float r = (ax < ay ? ax : ay) / (ax < ay ? ay : ax);
    if (static_cast<int>(10.0f * r) >= 10) {
        if (x > 0.0f) return y > 0.0f ? quarter_pi : -quarter_pi;
        return y > 0.0f ? three_quarter_pi : -three_quarter_pi;
    }
    const float r2 = r * r;
    const float r3 = r2 * r, r5 = r3 * r2, r7 = r5 * r2, r9 = r7 * r2;
    float p = r;
    p = p + -0.33333334f * r3;
    p = p + 0.2f * r5;
    p = p + -0.14285715f * r7;
    p = p + 0.06666667f * r9;
    const float a = ax < ay ? half_pi - p : p;
    if (x > 0.0f) return y < 0.0f ? -a : a;
    return y > 0.0f ? pi - a : -(pi - a);
}

// The tensor record of the algorithm library, its eleven element types, the
// kernel dispatch tables and the constructors.
//
// A tensor is one contiguous buffer of `num` elements, shape[0] varying
// fastest (for images: shape[0] columns, shape[1] rows, shape[2] channels as
// whole planes). A tensor made by a constructor owns its record, its shape
// array and its zero-filled data, all taken through the allocation hooks (a
// clone, and the constructors that write every element themselves, skip the
// zeroing: no one can read their data before it is written); a
// view (tensor_wrap) owns record and shape but not the data and has
// elem_size == volume == 0. Invariants: num is the product of the extents and
// volume == num * elem_size, both fitting in 32 bits (constructors and
// reshape refuse anything larger); a failing constructor releases everything
// it took and logs "-E-: memory alloc fail [%s]!!" naming what is missing.
//
// Typed operations choose their kernel from a type_dispatch_table of ten slots
// indexed by element type 0 to 9 (type 10, "void*", has no kernels). Three
// kinds of table exist: one kernel per type, one per element width (bit
// moves), and one per integer width shared by sign with separate float and
// double kernels. Types 7 and 8 keep their names "long long" and "unsigned
// long long" but hold 32-bit integers and compute exactly as types 4 and 5.
// Dispatch checks nothing: matching types and sizes are the caller's duty.
#pragma once

#include <cstdint>

enum element_type : int32_t {
    ELEM_CHAR = 0,
    ELEM_UCHAR = 1,
    ELEM_SHORT = 2,
    ELEM_USHORT = 3,
    ELEM_INT = 4,
    ELEM_UINT = 5,
    ELEM_FLOAT = 6,
    ELEM_LONGLONG = 7,   // 32-bit signed elements
    ELEM_ULONGLONG = 8,  // 32-bit unsigned elements
    ELEM_DOUBLE = 9,
    ELEM_PTR = 10,
};

enum {
    ELEMENT_TYPE_COUNT = 11,
    ELEMENT_KERNEL_SLOTS = 10,
    ELEMENT_CATEGORY_COUNT = 6,
};

struct tensor_t {
    int32_t type;        // an element_type
    uint32_t dims;       // number of extents in shape
    uint32_t num;        // product of the extents (1 when dims is 0)
    uint32_t elem_size;  // bytes per element; 0 marks a view
    uint32_t volume;     // num * elem_size (0 for a view)
    uint32_t* shape;     // dims extents, owned by the record
    void* data;          // first element; owned unless elem_size is 0
    void* origin;        // data as set at creation; never read afterwards
};
typedef tensor_t tensor;

// Bytes per element, by element type 0 to 10.
extern const uint32_t element_size_table[ELEMENT_TYPE_COUNT];
// Conversion category of types 0 to 9: 0 8-bit, 1 16-bit, 2 int/unsigned int,
// 3 float, 4 long long/unsigned long long (32-bit), 5 double.
extern const uint32_t element_category_table[ELEMENT_KERNEL_SLOTS];
// The names tensor_print shows, "char" to "void*".
extern const char* const element_type_names[ELEMENT_TYPE_COUNT];

// A constant table of ten kernels of one signature, slot = element type.
template <typename Kernel>
using type_dispatch_table = Kernel[ELEMENT_KERNEL_SLOTS];

// Initialisers for the three kinds of table from a kernel template K<T>:
// T is the C element type the kernel computes in.
#define ALGO_TABLE_PER_TYPE(K)                                                                         \
    {                                                                                                  \
        K<int8_t>, K<uint8_t>, K<int16_t>, K<uint16_t>, K<int32_t>, K<uint32_t>, K<float>, K<int32_t>, \
            K<uint32_t>, K<double>                                                                     \
    }
#define ALGO_TABLE_BY_WIDTH(K)                                                                   \
    {                                                                                            \
        K<uint8_t>, K<uint8_t>, K<uint16_t>, K<uint16_t>, K<uint32_t>, K<uint32_t>, K<uint32_t>, \
            K<uint32_t>, K<uint32_t>, K<uint64_t>                                                \
    }
// T8, T16, T32: the integer type each shared integer kernel reads as.
#define ALGO_TABLE_BY_SIGN(K, T8, T16, T32) \
    { K<T8>, K<T8>, K<T16>, K<T16>, K<T32>, K<T32>, K<float>, K<T32>, K<T32>, K<double> }

// Constructors. Extents are passed as unsigned int values after dims.
tensor_t* tensor_create(int32_t type, uint32_t dims, ...);
tensor_t* tensor_create_shape(int32_t type, uint32_t dims, const uint32_t* extents);
// As tensor_create_shape (same messages, same release on failure), but the
// data are not zeroed: only for a caller that writes every element before
// anything reads one (the reflect-101 padding).
tensor_t* tensor_create_shape_unzeroed(int32_t type, uint32_t dims, const uint32_t* extents);
tensor_t* tensor_wrap(void* data, int32_t type, uint32_t dims, ...);
tensor_t* tensor_wrap_shape(void* data, int32_t type, uint32_t dims, const uint32_t* extents);
// Releases shape, data (unless a view) and record; null is ignored.
void tensor_free(tensor_t* t);
// Same type and shape, zeroed data; a view's copy owns data of its type's size.
tensor_t* tensor_create_like(const tensor_t* t);
// Same type, shape and elements in a buffer of its own.
tensor_t* tensor_clone(const tensor_t* t);
// New shape over the same data; the data are neither moved nor resized. On a
// failed shape allocation or a count beyond 32 bits the tensor is unchanged.
void tensor_reshape(tensor_t* t, uint32_t dims, ...);
void tensor_reshape_shape(tensor_t* t, uint32_t dims, const uint32_t* extents);
// One-dimensional copy with front zeros before and back zeros after.
tensor_t* tensor_pad_1d(const tensor_t* t, uint32_t front, uint32_t back);
// count one-dimensional tensors of length elements; a failed entry is null.
tensor_t** tensor_create_array(int32_t count, int32_t type, uint32_t length);
void tensor_free_array(tensor_t** array, int32_t count);
// Releases count pointers and then the array itself through algo_free.
void free_ptr_array(void** array, int32_t count);

// Angle of (x, y) in radians, approximating atan2(y, x) with a ninth-order
// polynomial; pi is written 3.1415925 (one unit in the last place below).
float fast_atan2_rad(float y, float x);

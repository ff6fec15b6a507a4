// Image enhancement before binarisation (see image_enhance.h): widen and
// scale by 128 in one pass, then the 16-bit mean filter of radius 1 three
// times, from one buffer into the other and back.
#include "algorithm/image/image_enhance.h"

#include <cstddef>

#include "algorithm/core/algo_log.h"
#include "algorithm/core/memory.h"
#include "algorithm/image/image_plane.h"
#include "algorithm/image/mean_filter.h"

#define ALGO_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define ALGO_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)

int32_t image_enhance(tensor_t* image) {
    ALGO_ENTER("image_enhance");
    image_plane_t plane;
    if (!image_plane_u8(image, &plane) || plane.pixels > UINT32_MAX / 2u) {
        ALGO_LOG_E("memory alloc fail [%s]!!",
                   image == nullptr ? "image == NULL" : "image is not an 8-bit image");
        ALGO_EXIT("image_enhance");
        return -1;
    }
    // Three passes between two 16-bit buffers: wide -> smooth -> wide -> smooth.
    uint16_t* wide = static_cast<uint16_t*>(algo_malloc(plane.pixels * 2u));
    uint16_t* smooth = static_cast<uint16_t*>(algo_malloc(plane.pixels * 2u));
    int32_t result = -1;
    do {
        if (wide == nullptr || smooth == nullptr) {
            ALGO_LOG_E("memory alloc fail [%s]!!", "memory == NULL");
            break;
        }
        const uint8_t* src = static_cast<const uint8_t*>(image->data);
        for (uint32_t i = 0; i < plane.pixels; ++i) wide[i] = static_cast<uint16_t>(src[i] << 7);
        if (mean_filter_u16_to(wide, smooth, plane.height, plane.width, 1) != 0 ||
            mean_filter_u16_to(smooth, wide, plane.height, plane.width, 1) != 0 ||
            mean_filter_u16_to(wide, smooth, plane.height, plane.width, 1) != 0)
            break;
        if (image->elem_size != 0) algo_free(image->data);
        image->data = smooth;
        smooth = nullptr;
        image->type = ELEM_USHORT;
        image->elem_size = 2;
        image->volume = plane.pixels * 2u;
        result = 0;
    } while (false);
    algo_free(smooth);
    algo_free(wide);
    ALGO_EXIT("image_enhance");
    return result;
}

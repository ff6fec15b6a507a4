// Fuzz target: the sensor library's BMP reader, and its writer on what the
// reader accepts. Properties: the reader never reads or allocates beyond what
// the file holds, releases everything on every path, and an image it returns
// has sides of at least 1 (or is the all-zero record of a top-down file); that
// image written and read back gives the same pixels.
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_bmp.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzEnvironment& env = FuzzEnvironment::Get();
    const std::int64_t liveBefore = XrSafeAllocLiveBlocks();
    const std::string in = env.Store("in.bmp", data, size);
    XrImage* image = XrLoadBmp(in.c_str());
    if (image != nullptr) {
        const bool empty = image->width == 0 && image->height == 0;
        FUZZ_CHECK(empty || (image->width > 0 && image->height > 0));
        FUZZ_CHECK(empty || static_cast<std::uint64_t>(image->widthStep) * image->height <= size);
        const std::string out = env.station().Path("out.bmp");
        FUZZ_CHECK(XrSaveBmp(out.c_str(), image) == 0);
        XrImage* back = XrLoadBmp(out.c_str());
        FUZZ_CHECK(empty ? back == nullptr : back != nullptr);
        if (back != nullptr) {
            FUZZ_CHECK(back->width == image->width && back->height == image->height);
            for (std::int32_t y = 0; y < image->height; ++y)
                FUZZ_CHECK(std::memcmp(back->imageData + static_cast<std::int64_t>(y) * back->widthStep,
                                       image->imageData + static_cast<std::int64_t>(y) * image->widthStep,
                                       static_cast<std::size_t>(image->width)) == 0);
            XrReleaseImage(&back);
        }
        XrReleaseImage(&image);
    }
    FUZZ_CHECK(XrSafeAllocLiveBlocks() == liveBefore);
    return 0;
}

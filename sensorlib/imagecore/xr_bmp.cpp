// BMP writer and reader of the sensor library (see xr_bmp.h). Callers: the
// enhancement subsystem's debug dumps and any host tool. The reader never
// allocates more than the file can fill: it compares the rows the header
// promises with the file's length before it creates the image.
#include "sensorlib/imagecore/xr_bmp.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"

namespace {

// Moves images between XrImage records and bitmap files through stdio, laying the header fields
// out byte by byte. Saving checks the image first, then writes header, optional palette and rows
// from the last to the first, with one success flag carried through to the close. Loading walks
// the same layout in the same order, so each read must consume exactly its part before the next
// one starts. The dense-buffer writer copies its pixels into a temporary image and hands that to
// the normal save path.
constexpr uint32_t kHeaderBytes = 54;
constexpr uint32_t kPaletteBytes = 1024;

// Stores the low 16 bits low byte first, whatever the host's byte order. Higher bits are dropped,
// which lets Put32 pass its whole value for the lower half.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
// The bytes are joined as unsigned values, so a set top bit is never shifted into a signed one; FF
// FF FF FF reads as -1.
int32_t Get32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Bytes of one file row: (width * bits / 8, rounded down) rounded up to 4.
int64_t FileRowBytes(uint32_t depth, int32_t width) {
    // The mask keeps the top bit of depth out of the bit count. Five 8-bit pixels give 5 bytes,
    // and (5 + 3) with the low two bits cleared gives 8.
    int64_t bytes = static_cast<int64_t>(width) * (depth & 0x7fffffffu) / 8;
    return (bytes + 3) & ~static_cast<int64_t>(3);
}

}  // namespace

int XrSaveBmp(const char* path, const XrImage* image) {
    if (path == nullptr || image == nullptr || image->width < 0 || image->height < 0) {
        return -1;
    }
    const int64_t rowBytes = FileRowBytes(image->depth, image->width);
    const int64_t pixelBytes = rowBytes * image->height;
    // An image without pixel bytes needs no buffer and becomes a file without rows. Otherwise a
    // file row must fit in widthStep and all rows in imageSize, or the row loop would read past
    // the pixels.
    if (pixelBytes > 0 && (image->imageData == nullptr || rowBytes > image->widthStep ||
                           static_cast<int64_t>(image->widthStep) * image->height > image->imageSize)) {
        return -1;
    }
    // Mode "wb" empties an existing file, so the arguments are checked before this point.
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return -2;
    }
    const uint32_t palette = image->depth == DEPTH_8U ? kPaletteBytes : 0;
    uint8_t header[kHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    // A 5 x 2 image of 8 bits has 2 rows of 8 bytes, so the file size is 54 + 1024 + 16 = 1094.
    Put32(header + 2, static_cast<uint32_t>(kHeaderBytes + palette + pixelBytes));
    Put32(header + 10, kHeaderBytes + palette);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(image->width));
    Put32(header + 22, static_cast<uint32_t>(image->height));
    Put16(header + 26, 1);
    Put16(header + 28, image->depth & 0xffffu);
    Put32(header + 34, static_cast<uint32_t>(pixelBytes));
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    if (ok && palette != 0) {
        uint8_t grey[kPaletteBytes];
        for (uint32_t i = 0; i < 256; ++i) {
            grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<uint8_t>(i);
            grey[4 * i + 3] = 0;
        }
        ok = std::fwrite(grey, 1, sizeof grey, f) == sizeof grey;
    }
    for (int32_t y = image->height - 1; ok && rowBytes > 0 && y >= 0; --y) {
        const uint8_t* row = image->imageData + static_cast<int64_t>(y) * image->widthStep;
        ok = std::fwrite(row, 1, static_cast<size_t>(rowBytes), f) == static_cast<size_t>(rowBytes);
    }
    // Closing flushes what stdio still buffers, so a write error may show up only here.
    if (std::fclose(f) != 0) {
        ok = false;
    }
    return ok ? 0 : -3;
}

XrImage* XrLoadBmp(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    XrImage* image = nullptr;
    uint8_t* palette = nullptr;
    bool ok = false;
    uint8_t fileHeader[14];
    uint8_t info[40];
    // Runs once; a break from any step leads to the shared cleanup below with ok still false.
    do {
        if (std::fread(fileHeader, 1, sizeof fileHeader, f) != sizeof fileHeader || fileHeader[0] != 'B' ||
            fileHeader[1] != 'M') {
            break;
        }
        if (std::fread(info, 1, sizeof info, f) != sizeof info || (info[14] | (info[15] << 8)) != 8) {
            break;
        }
        const int32_t width = Get32(info + 4);
        const int32_t height = Get32(info + 8);
        // Padding bytes after each file row: width 5 gives 4 - 1 = 3, and width 8 gives 4, which
        // the outer mask turns into 0.
        const int64_t pad = (4 - (static_cast<int64_t>(width) & 3)) & 3;
        // A zero side would skip the length check below and give a record of
        // up to 2^31 - 1 rows of nothing.
        if (width == 0 || height == 0) {
            break;
        }
        if (width > 0 && height > 0) {
            struct stat st;
            const int64_t need = kHeaderBytes + kPaletteBytes + (width + pad) * static_cast<int64_t>(height);
            // Only a regular file has a length to compare; for anything else a short read is
            // caught in the row loop. Extra bytes at the end are accepted.
            if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < need) {
                break;
            }
        }
        const XrSize size{height, width};
        image = XrCreateImage(&size, DEPTH_8U);
        if (image == nullptr) {
            break;
        }
        palette = static_cast<uint8_t*>(XrSafeAlloc(kPaletteBytes));
        // The palette is read only to move the file position on to the pixels; its colours are not
        // used, and the image receives the raw index bytes.
        if (palette == nullptr || std::fread(palette, 1, kPaletteBytes, f) != kPaletteBytes) {
            break;
        }
        ok = true;
        for (int32_t y = image->height - 1; ok && image->width > 0 && y >= 0; --y) {
            uint8_t* row = image->imageData + static_cast<int64_t>(y) * image->widthStep;
            uint8_t skip[3];
            ok = std::fread(row, 1, static_cast<size_t>(image->width), f) ==
                     static_cast<size_t>(image->width) &&
                 std::fread(skip, 1, static_cast<size_t>(pad), f) == static_cast<size_t>(pad);
        }
    } while (false);
    XR_SAFE_FREE(palette);
    std::fclose(f);
    // The return below relies on the release setting the pointer to null, so that a partly filled
    // image never reaches the caller.
    if (!ok) {
        XrReleaseImage(&image);
    }
    return image;
}

int XrSaveBmpBuffer(const char* path, uint16_t cols, uint16_t rows, const uint8_t* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    const XrSize size{rows, cols};
    XrImage* image = XrCreateImage(&size, DEPTH_8U);
    if (image == nullptr) {
        return -4;
    }
    // The buffer is dense; the image rows are padded to 4 bytes.
    for (int32_t y = 0; y < image->height; ++y) {
        std::memcpy(image->imageData + static_cast<int64_t>(y) * image->widthStep,
                    buffer + static_cast<int64_t>(y) * cols, cols);
    }
    const int ret = XrSaveBmp(path, image);
    XrReleaseImage(&image);
    return ret;
}

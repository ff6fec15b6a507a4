// The image window `CMyShowBmp`: one 8-bit sensor image and its grey BMP file.
//
// In this system the window serves as the image writer: `FP_SaveBmpPicfile` and
// the bubble, gradient and thickness test build one, hand it an image of the
// sensor size and let it write an 8-bit grey BMP (1078-byte header and palette,
// rows bottom-up, each row padded to a multiple of 4). It also carries readers
// of 8-bit and 1-bit BMP files, a writer that hides up to 255 tag bytes in the
// palette's reserved bytes, and the finger-picture helpers of
// "\\res\\finger0.bmp". There is no drawing surface on this platform: painting
// computes the destination size of the bitmap and draws nothing.
//
// Invariants: the pixel buffer holds kPixelCapacity bytes, zero until an image
// is taken in, and no larger image is taken in; the writers never read past the
// image they were given (padding beyond its last row is written as 0); the
// readers check the whole header and the file length before they write into
// the caller's buffer.
#pragma once

#include <cstdint>
#include <string>

class CMyShowBmp {
  public:
    static constexpr uint32_t kPixelCapacity = 25600;

    // Results of the writers and readers.
    enum : int {
        kBmpOk = 0,
        kBmpHeaderBad = 11,    // header not read, or not a file these readers take
        kBmpNotOpened = 12,    // file not opened or not written
        kBmpBufferSmall = 13,  // buffer smaller than the image, or a row not in the file
        kBmpNoSignature = 14,  // no "BM"
        kBmpNoTag = 16,        // no X-R marker
    };

    CMyShowBmp();
    ~CMyShowBmp();

    // Copies the image of SensorW x Sensorh (`TestOptions`) into the pixels, each
    // row's first pixel taking the second's value and its last the next-to-last's,
    // and writes the file. Returns the result of WriteBmpFile, or kBmpBufferSmall
    // for a size that is 0 or above kPixelCapacity (nothing is written then).
    int SaveGrayImage(const uint8_t* image, const std::wstring& path);
    int SaveGrayImage(const uint8_t* image, uint16_t width, uint16_t height, const std::wstring& path);

    // Writes the object's pixels (width x height) as a grey BMP: 0, or 12 when the
    // file cannot be created or written.
    int WriteBmpFile(const std::wstring& path) const;

    // Writes the given image with tag bytes in the palette and X-R in reserved 1.
    static int WriteTaggedBmp(const char* path, const uint8_t* image, uint16_t width, uint16_t height,
                              const uint8_t* tags, uint8_t count);
    // Reads the tag bytes (tags must hold 255 bytes) and their count.
    static int ReadBmpTag(const char* path, uint8_t* tags, uint8_t* count);
    // Reads an 8-bit or 1-bit file into buffer (row-major, top row first);
    // width and height are reported once the header has been checked. Sides
    // of 0 or above 65535 (none of the writers' files) are a bad header.
    static int ReadBmpImage(const char* path, uint8_t* buffer, uint32_t bufferSize, uint32_t* width,
                            uint32_t* height);

    // Clears the pixels, then pixel k = (bytes[2k] x 256 + bytes[2k+1]) / 1024 x 255,
    // truncated, low 8 bits; at most kPixelCapacity pixels.
    void Convert10BitTo8Bit(const uint8_t* bytes, uint32_t count);

    // The finger picture g_Finger0BmpPath, which also becomes the bitmap path:
    // the image as SaveGrayImage writes it, or width x height bytes unchanged
    // written with the size the object already holds.
    int SaveFinger0Image(const uint8_t* image);
    int ShowFinger0Raw(const uint8_t* image, uint16_t width, uint16_t height);
    void DeleteFingerBitmap();

    // Size at which a w x h bitmap is painted into the window.
    struct PaintSize {
        int width, height;
    };
    static PaintSize PaintSizeFor(int w, int h);
    // Loads the bitmap path and computes its painted size; false when the file
    // cannot be loaded (the window stays unpainted).
    bool OnPaint(PaintSize* painted) const;

    uint8_t pixels[kPixelCapacity] = {};  // zero from construction on
    uint16_t width = 0;
    uint16_t height = 0;
    std::wstring bitmapPath;
};

// The image window and its BMP files: see show_bmp.h.
//
// A file is assembled in memory and written with one write, so the caller gets
// one result for the whole file. Every file is opened through the platform's
// class-library file, which maps the Windows-form path at the file boundary and
// closes on every exit path (it closes in its destructor).
#include "testapi/measure/show_bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "testapi/core/fp_export.h"
#include "testapi/core/fp_sensor_test.h"
#include "testapi/core/globals.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kGreyPixelOffset = 1078;  // headers + 256-entry palette
constexpr uint32_t kMaxSide = 0xFFFFu;       // the object's and the writers' sides are u16
constexpr uint16_t kTagMarker = 0x5258;      // the letters X and R

uint32_t RowLength(uint32_t width) { return (width + 3u) & ~3u; }

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFFu);
    Put16(b, at + 2, v >> 16);
}

uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// The whole grey file of a width x height image whose bytes are source[0, sourceSize).
// Each row is row-length bytes from the row's first pixel; bytes past the
// source's end are 0.
std::vector<uint8_t> GreyFile(const uint8_t* source, size_t sourceSize, uint32_t width, uint32_t height,
                              const uint8_t* tags, uint8_t tagCount) {
    const uint32_t rowLength = RowLength(width), imageSize = rowLength * height;
    std::vector<uint8_t> file(kGreyPixelOffset + imageSize, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, kGreyPixelOffset + imageSize);
    Put16(file, 6, tags ? kTagMarker : 0);
    Put16(file, 8, tags ? tagCount : 0);
    Put32(file, 10, kGreyPixelOffset);
    Put32(file, 14, kInfoHeaderSize);
    Put32(file, 18, width);
    Put32(file, 22, height);
    Put16(file, 26, 1);
    Put16(file, 28, 8);
    Put32(file, 34, imageSize);
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t* entry = &file[54 + 4 * i];
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        entry[3] = (tags && i < tagCount) ? tags[i] : 0;
    }
    for (uint32_t r = 0; r < height; ++r) {
        const size_t from = static_cast<size_t>(r) * width;
        uint8_t* to = &file[kGreyPixelOffset + static_cast<size_t>(height - 1 - r) * rowLength];
        if (from < sourceSize) std::memcpy(to, source + from, std::min<size_t>(rowLength, sourceSize - from));
    }
    return file;
}

int WriteWhole(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    CStdioFile file;
    if (!file.Open(path.c_str(), CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeBinary))
        return CMyShowBmp::kBmpNotOpened;
    const BOOL written = file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    file.Close();
    return written ? CMyShowBmp::kBmpOk : CMyShowBmp::kBmpNotOpened;
}

bool OpenForReading(CStdioFile& file, const char* path) {
    if (path == nullptr) return false;
    const std::wstring wide = PlatMultiByteToWide(CP_ACP, path);
    return file.Open(wide.c_str(),
                     CStdioFile::modeRead | CStdioFile::shareDenyWrite | CStdioFile::typeBinary);
}

// The two headers of a file, read and checked for the readers.
struct Headers {
    uint8_t bytes[kFileHeaderSize + kInfoHeaderSize];
    uint64_t fileLength;
    uint32_t offset, width, bits, colours;
    int32_t height;
};

// 0 when both headers could be read and the file starts with "BM".
int ReadHeaders(CStdioFile& file, Headers& h) {
    h.fileLength = file.GetLength();
    file.SeekToBegin();
    if (file.Read(h.bytes, sizeof h.bytes) != sizeof h.bytes) return CMyShowBmp::kBmpHeaderBad;
    if (h.bytes[0] != 'B' || h.bytes[1] != 'M') return CMyShowBmp::kBmpNoSignature;
    h.offset = Get32(h.bytes + 10);
    h.width = Get32(h.bytes + 18);
    h.height = static_cast<int32_t>(Get32(h.bytes + 22));
    h.bits = Get16(h.bytes + 28);
    h.colours = Get32(h.bytes + 46);
    return CMyShowBmp::kBmpOk;
}

// True for the headers of an uncompressed bottom-up file of the given depth
// laid out as the writers lay it out: a 40-byte information header, a full
// palette and the pixels right behind it, and sides of 1 to 65535 as the
// writers write them, so that no size computed from them (row steps, the
// painted size) can overflow.
bool HeaderFits(const Headers& h, uint32_t bits) {
    const uint32_t paletteEntries = 1u << bits;
    return Get32(h.bytes + 14) == kInfoHeaderSize && h.bits == bits && Get32(h.bytes + 30) == 0 &&
           (h.colours == 0 || h.colours == paletteEntries) &&
           h.offset == kFileHeaderSize + kInfoHeaderSize + 4 * paletteEntries && h.width > 0 &&
           h.width <= kMaxSide && h.height > 0 && static_cast<uint32_t>(h.height) <= kMaxSide;
}

}  // namespace

CMyShowBmp::CMyShowBmp() = default;

CMyShowBmp::~CMyShowBmp() = default;

int CMyShowBmp::SaveGrayImage(const uint8_t* image, const std::wstring& path) {
    return SaveGrayImage(image, g_TestOptions.SensorW, g_TestOptions.Sensorh, path);
}

int CMyShowBmp::SaveGrayImage(const uint8_t* image, uint16_t w, uint16_t h, const std::wstring& path) {
    const uint32_t count = static_cast<uint32_t>(w) * h;
    if (image == nullptr || count == 0 || count > kPixelCapacity) return kBmpBufferSmall;
    width = w;
    height = h;
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* src = image + static_cast<size_t>(r) * w;
        uint8_t* dst = pixels + static_cast<size_t>(r) * w;
        std::memcpy(dst, src, w);
        if (w >= 2) {
            dst[0] = src[1];
            dst[w - 1] = src[w - 2];
        }
    }
    return WriteBmpFile(path);
}

int CMyShowBmp::WriteBmpFile(const std::wstring& path) const {
    if (static_cast<uint32_t>(width) * height > kPixelCapacity) return kBmpNotOpened;
    return WriteWhole(path, GreyFile(pixels, kPixelCapacity, width, height, nullptr, 0));
}

int CMyShowBmp::WriteTaggedBmp(const char* path, const uint8_t* image, uint16_t w, uint16_t h,
                               const uint8_t* tags, uint8_t count) {
    static const uint8_t kNoTags[1] = {0};
    if (path == nullptr || (image == nullptr && static_cast<uint32_t>(w) * h != 0)) return kBmpNotOpened;
    return WriteWhole(PlatMultiByteToWide(CP_ACP, path), GreyFile(image, static_cast<size_t>(w) * h, w, h,
                                                                  tags ? tags : kNoTags, tags ? count : 0));
}

int CMyShowBmp::ReadBmpTag(const char* path, uint8_t* tags, uint8_t* count) {
    CStdioFile file;
    if (!OpenForReading(file, path)) return kBmpNotOpened;
    Headers h;
    if (int rc = ReadHeaders(file, h); rc != kBmpOk) return rc;
    if (Get16(h.bytes + 6) != kTagMarker) return kBmpNoTag;
    const uint32_t tagCount = Get16(h.bytes + 8);
    uint8_t palette[1024];
    if (!HeaderFits(h, 8) || tagCount > 255 || h.fileLength < kGreyPixelOffset) return kBmpHeaderBad;
    file.Seek(kFileHeaderSize + kInfoHeaderSize, CStdioFile::begin);
    if (file.Read(palette, sizeof palette) != sizeof palette) return kBmpHeaderBad;
    for (uint32_t i = 0; i < tagCount; ++i) tags[i] = palette[4 * i + 3];
    *count = static_cast<uint8_t>(tagCount);
    return kBmpOk;
}

int CMyShowBmp::ReadBmpImage(const char* path, uint8_t* buffer, uint32_t bufferSize, uint32_t* w,
                             uint32_t* h) {
    CStdioFile file;
    if (!OpenForReading(file, path)) return kBmpNotOpened;
    Headers hd;
    if (int rc = ReadHeaders(file, hd); rc != kBmpOk) return rc;
    if (hd.bits != 8 && hd.bits != 1) return kBmpHeaderBad;
    if (!HeaderFits(hd, hd.bits)) return kBmpHeaderBad;
    const uint32_t width = hd.width, height = static_cast<uint32_t>(hd.height);
    *w = width;
    *h = height;
    if (static_cast<uint64_t>(width) * height > bufferSize) return kBmpBufferSmall;
    const uint64_t rowBytes = hd.bits == 8 ? width : (width + 7u) / 8u;
    const uint64_t rowStep = (rowBytes + 3u) & ~uint64_t{3};
    if (hd.fileLength < hd.offset + rowStep * (height - 1) + rowBytes)
        return kBmpBufferSmall;  // the file ends before its last row

    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t r = 0; r < height; ++r) {
        file.Seek(static_cast<LONGLONG>(hd.offset + rowStep * r), CStdioFile::begin);
        if (file.Read(row.data(), static_cast<UINT>(rowBytes)) != rowBytes) return kBmpBufferSmall;
        uint8_t* out = buffer + static_cast<size_t>(height - 1 - r) * width;
        if (hd.bits == 8) {
            std::memcpy(out, row.data(), width);
        } else {
            for (uint32_t c = 0; c < width; ++c)
                out[c] = (row[c / 8] & (0x80u >> (c % 8))) ? 255 : 0;  // most significant bit first
        }
    }
    return kBmpOk;
}

void CMyShowBmp::Convert10BitTo8Bit(const uint8_t* bytes, uint32_t count) {
    std::memset(pixels, 0, sizeof pixels);
    const uint32_t n = std::min(count / 2, kPixelCapacity);
    for (uint32_t k = 0; k < n; ++k) {
        const double sample = bytes[2 * k] * 256 + bytes[2 * k + 1];
        pixels[k] = static_cast<uint8_t>(static_cast<uint32_t>(sample / 1024 * 255) & 0xFFu);
    }
}

int CMyShowBmp::SaveFinger0Image(const uint8_t* image) {
    bitmapPath = g_Finger0BmpPath;
    return SaveGrayImage(image, bitmapPath);  // the window repaints from the file
}

int CMyShowBmp::ShowFinger0Raw(const uint8_t* image, uint16_t w, uint16_t h) {
    const uint32_t count = static_cast<uint32_t>(w) * h;
    if (image == nullptr || count > kPixelCapacity) return kBmpBufferSmall;
    std::memcpy(pixels, image, count);
    bitmapPath = g_Finger0BmpPath;
    return WriteBmpFile(bitmapPath);  // with the width and height already held
}

void CMyShowBmp::DeleteFingerBitmap() { DeleteFileW(g_Finger0BmpPath.c_str()); }

CMyShowBmp::PaintSize CMyShowBmp::PaintSizeFor(int w, int h) {
    if ((h >= 101 && w < 60) || h < 80 || w < 80) return {2 * w, 2 * h};
    return {static_cast<int>(1.5 * w), static_cast<int>(1.5 * h)};
}

bool CMyShowBmp::OnPaint(PaintSize* painted) const {
    const std::string path = PlatWideToMultiByte(CP_ACP, bitmapPath);
    uint32_t w = 0, h = 0;
    uint8_t probe[1];
    int rc = ReadBmpImage(path.c_str(), probe, 0, &w, &h);
    if (rc != kBmpOk && rc != kBmpBufferSmall) return false;
    if (w == 0 || h == 0) return false;
    if (painted) *painted = PaintSizeFor(static_cast<int>(w), static_cast<int>(h));
    return true;
}

int CFpSensorTest::SaveBmpPicfile(std::uintptr_t image, std::uintptr_t fileName) {
    const auto* pixels = reinterpret_cast<const uint8_t*>(image);
    const auto* name = reinterpret_cast<const wchar_t*>(fileName);
    if (pixels == nullptr || name == nullptr) return 0;
    auto window = std::make_unique<CMyShowBmp>();
    return window->SaveGrayImage(pixels, name) == CMyShowBmp::kBmpOk ? 1 : 0;
}

FP_EXPORT int FP_SaveBmpPicfile(std::uintptr_t image, std::uintptr_t fileName) {
    return g_FpSensorTest.SaveBmpPicfile(image, fileName);
}

// Fuzz target: the test library's BMP readers, the image window's reader of
// 8-bit and 1-bit files, its tag reader and its painting, and LoadImagePixels.
// Properties: a reader writes nothing into the caller's buffer unless it
// accepts the file, and then only width x height bytes; a painted size is
// positive; an accepted 8-bit image written by the window's writer reads back
// the same.
#include <algorithm>
#include <memory>

#include "testapi/core/text_log.h"
#include "testapi/measure/show_bmp.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::uint8_t kGuard = 0xA5;
// Buffers larger than this are not offered: the reader must then refuse (13).
constexpr std::uint64_t kLargestBuffer = 1u << 22;

void ReadImage(const std::string& path, std::size_t fileSize) {
    std::uint32_t w = 0, h = 0;
    std::uint8_t probe[1] = {kGuard};
    const int first = CMyShowBmp::ReadBmpImage(path.c_str(), probe, 0, &w, &h);
    FUZZ_CHECK(probe[0] == kGuard);
    if (first != CMyShowBmp::kBmpBufferSmall) return;
    FUZZ_CHECK(w >= 1 && w <= 0xFFFF && h >= 1 && h <= 0xFFFF);
    const std::uint64_t pixels = std::uint64_t{w} * h;
    if (pixels > kLargestBuffer) return;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(pixels) + 1, kGuard);
    std::uint32_t w2 = 0, h2 = 0;
    const int rc =
        CMyShowBmp::ReadBmpImage(path.c_str(), buffer.data(), static_cast<std::uint32_t>(pixels), &w2, &h2);
    FUZZ_CHECK(w2 == w && h2 == h);
    FUZZ_CHECK(buffer.back() == kGuard);
    if (rc != CMyShowBmp::kBmpOk) {
        FUZZ_CHECK(rc == CMyShowBmp::kBmpBufferSmall);
        return;
    }
    FUZZ_CHECK(pixels <= fileSize * 8);  // a 1-bit file holds 8 pixels a byte
    // Back through the tagged writer (sides of up to 65535), then read again.
    const std::string copy = FuzzEnvironment::Get().station().Path("copy.bmp");
    FUZZ_CHECK(CMyShowBmp::WriteTaggedBmp(copy.c_str(), buffer.data(), static_cast<std::uint16_t>(w),
                                          static_cast<std::uint16_t>(h), nullptr, 0) == CMyShowBmp::kBmpOk);
    std::vector<std::uint8_t> again(static_cast<std::size_t>(pixels), 0);
    FUZZ_CHECK(CMyShowBmp::ReadBmpImage(copy.c_str(), again.data(), static_cast<std::uint32_t>(pixels), &w2,
                                        &h2) == CMyShowBmp::kBmpOk);
    FUZZ_CHECK(std::equal(again.begin(), again.end(), buffer.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzEnvironment& env = FuzzEnvironment::Get();
    const std::string path = env.Store("in.bmp", data, size);
    ReadImage(path, size);

    std::uint8_t tags[256];
    std::fill(std::begin(tags), std::end(tags), kGuard);
    std::uint8_t count = 0;
    if (CMyShowBmp::ReadBmpTag(path.c_str(), tags, &count) != CMyShowBmp::kBmpOk)
        FUZZ_CHECK(std::all_of(std::begin(tags), std::end(tags), [](std::uint8_t t) { return t == kGuard; }));
    FUZZ_CHECK(tags[255] == kGuard);

    auto window = std::make_unique<CMyShowBmp>();
    window->bitmapPath.assign(path.begin(), path.end());
    CMyShowBmp::PaintSize painted{0, 0};
    if (window->OnPaint(&painted)) FUZZ_CHECK(painted.width > 0 && painted.height > 0);

    // LoadImagePixels has no buffer size: it copies at most the file's length.
    std::vector<std::uint8_t> out(size + 1, kGuard);
    const std::wstring wide(path.begin(), path.end());
    if (!LoadImagePixels(wide.c_str(), out.data()))
        FUZZ_CHECK(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == kGuard; }));
    FUZZ_CHECK(out.back() == kGuard);
    return 0;
}

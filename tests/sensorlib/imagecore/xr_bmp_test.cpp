// BMP writer and reader: file layout, row order and fill bytes, refusals,
// write and read errors, and the strided copy of raw buffers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_bmp.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

namespace fs = std::filesystem;

// Checks the BMP writer and reader through real files: images are saved, the bytes on disk are
// compared with offsets worked out by hand, and the files, intact or with patched headers, are
// loaded again. The fixture gives a test its own folder, named by process id and test name so that
// parallel runs do not collide, and removes it afterwards. Raw file access bypasses the code under
// test, so a good file can be damaged at chosen offsets. Images that are built or loaded belong to
// the test, which releases them itself.
class XrBmp : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("xr_bmp_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // A file that cannot be opened gives an empty vector, not an error, so the layout tests assert
    // the size before they index.
    static std::vector<uint8_t> Bytes(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // Opening truncates, so a loop may reuse one path: a shorter file keeps no tail of a longer
    // one.
    static void Write(const std::string& p, const std::vector<uint8_t>& b) {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Little-endian, without a bounds check: bytes 36 04 00 00 give 1078. The top byte is widened
    // to unsigned first, because 128 or more shifted by 24 would overflow int.
    static uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
    fs::path dir_;
};

// Byte x of row y holds 10 * y + x + 1, so swapped rows or shifted columns show up: 2 x 3 gives 1
// 2 3 above 11 12 13. The caller releases the image. For float depth the raw bytes are filled,
// four per pixel.
XrImage* Pattern(int32_t rows, int32_t cols, uint32_t depth = DEPTH_8U) {
    XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, depth);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < img->widthStep; ++x) {
            // Fill bytes stay zero, as in any created image.
            if (x < cols * static_cast<int32_t>((depth & 0x7fffffff) / 8)) {
                img->imageData[y * img->widthStep + x] = static_cast<uint8_t>(10 * y + x + 1);
            }
        }
    }
    return img;
}

TEST_F(XrBmp, EightBitLayoutAndRoundTrip) {
    XrImage* img = Pattern(2, 3);
    ASSERT_EQ(XrSaveBmp(Path("a.bmp").c_str(), img), 0);
    const std::vector<uint8_t> b = Bytes(Path("a.bmp"));
    // Headers of 14 + 40 bytes, 256 palette entries of 4 and two padded rows of 4: 54 + 1024 + 8 =
    // 1086. The pixels therefore start at 1078.
    ASSERT_EQ(b.size(), 1086u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), 1086u);
    EXPECT_EQ(U32(b, 10), 1078u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 3u);
    EXPECT_EQ(U32(b, 22), 2u);
    EXPECT_EQ(b[28], 8);
    // The image size field counts the fill: 2 rows of 4 bytes, not 2 of 3.
    EXPECT_EQ(U32(b, 34), 8u);
    EXPECT_EQ(U32(b, 54 + 4 * 200), 0x00C8C8C8u);  // grey palette entry 200
    // File row 0 is the image's last row, each with its one fill byte.
    const std::vector<uint8_t> rows(b.begin() + 1078, b.end());
    EXPECT_EQ(rows, (std::vector<uint8_t>{11, 12, 13, 0, 1, 2, 3, 0}));
    XrImage* back = XrLoadBmp(Path("a.bmp").c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(0, std::memcmp(back->imageData, img->imageData, img->imageSize));
    XrReleaseImage(&back);
    XrReleaseImage(&img);
}

TEST_F(XrBmp, RoundTripOverWidthsWithAndWithoutFill) {
    // These widths need 3, 2, 0, 3, 1 and 3 fill bytes to reach a multiple of four, so all four
    // fill lengths occur.
    for (int32_t w : {1, 2, 4, 5, 7, 97}) {
        XrImage* img = Pattern(3, w);
        const std::string p = Path("w.bmp");
        ASSERT_EQ(XrSaveBmp(p.c_str(), img), 0);
        EXPECT_EQ(Bytes(p).size(), 1078u + 3u * static_cast<uint32_t>(img->widthStep)) << w;
        XrImage* back = XrLoadBmp(p.c_str());
        ASSERT_NE(back, nullptr) << w;
        EXPECT_EQ(0, std::memcmp(back->imageData, img->imageData, img->imageSize)) << w;
        XrReleaseImage(&back);
        XrReleaseImage(&img);
    }
}

TEST_F(XrBmp, FloatImagesAreWrittenWithoutPaletteAndNotRead) {
    XrImage* img = Pattern(2, 3, DEPTH_32F);
    ASSERT_EQ(XrSaveBmp(Path("f.bmp").c_str(), img), 0);
    const std::vector<uint8_t> b = Bytes(Path("f.bmp"));
    // Three floats take 12 bytes, already a multiple of four, and follow the 54 header bytes
    // directly.
    ASSERT_EQ(b.size(), 54u + 2 * 12);
    EXPECT_EQ(U32(b, 10), 54u);
    EXPECT_EQ(b[28], 32);
    EXPECT_EQ(XrLoadBmp(Path("f.bmp").c_str()), nullptr);
    XrReleaseImage(&img);
}

TEST_F(XrBmp, BadFilesAndArguments) {
    XrImage* img = Pattern(4, 5);
    ASSERT_EQ(XrSaveBmp(Path("g.bmp").c_str(), img), 0);
    std::vector<uint8_t> good = Bytes(Path("g.bmp"));

    std::vector<uint8_t> notBm = good;
    notBm[0] = 'X';
    Write(Path("notbm.bmp"), notBm);
    EXPECT_EQ(XrLoadBmp(Path("notbm.bmp").c_str()), nullptr);

    // The baseline includes img, which is still held, so an equal count later means the refused
    // loads kept no block.
    const int64_t live = XrSafeAllocLiveBlocks();
    // The cuts end inside the file header, the info header, the palette and, one byte short, the
    // last pixel row.
    for (size_t cut : {size_t{10}, size_t{40}, size_t{600}, good.size() - 1}) {
        Write(Path("short.bmp"), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
        EXPECT_EQ(XrLoadBmp(Path("short.bmp").c_str()), nullptr) << cut;
    }
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);

    // A header promising far more rows than the file holds is refused before
    // any image is created.
    std::vector<uint8_t> huge = good;
    huge[22] = 0x00;
    huge[23] = 0x00;
    huge[24] = 0x01;  // height 65536
    huge[18] = 0x00;
    huge[19] = 0x80;  // width 32768
    // 32768 x 65536 is 2^31 bytes, one more than a signed 32-bit size can hold.
    Write(Path("huge.bmp"), huge);
    EXPECT_EQ(XrLoadBmp(Path("huge.bmp").c_str()), nullptr);

    // A zero side, which once skipped the length check and loaded a record of
    // 2^31 - 1 rows of nothing (or of no rows), is refused.
    for (const std::array<uint8_t, 8>& sides : {std::array<uint8_t, 8>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
                                                std::array<uint8_t, 8>{4, 0, 0, 0, 0, 0, 0, 0}}) {
        std::vector<uint8_t> zero = good;
        // Bytes 18 to 25 are width, then height: the first case is 0 wide and 2^31 - 1 high, the
        // second 4 wide and 0 high.
        std::copy(sides.begin(), sides.end(), zero.begin() + 18);
        Write(Path("zero.bmp"), zero);
        EXPECT_EQ(XrLoadBmp(Path("zero.bmp").c_str()), nullptr);
    }
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);

    // A top-down file (negative height) loads as an all-zero image.
    std::vector<uint8_t> topDown = good;
    topDown[22] = 0xFC;
    topDown[23] = 0xFF;
    topDown[24] = 0xFF;
    topDown[25] = 0xFF;  // -4
    Write(Path("td.bmp"), topDown);
    XrImage* td = XrLoadBmp(Path("td.bmp").c_str());
    // The result is a record without pixels, not null, so callers must check the sides as well,
    // and it still has to be released.
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->width, 0);
    EXPECT_EQ(td->height, 0);
    XrReleaseImage(&td);

    EXPECT_EQ(XrLoadBmp(nullptr), nullptr);
    EXPECT_EQ(XrLoadBmp(Path("missing.bmp").c_str()), nullptr);
    EXPECT_EQ(XrSaveBmp(nullptr, img), -1);
    EXPECT_EQ(XrSaveBmp(Path("x.bmp").c_str(), nullptr), -1);
    // A shallow copy on the stack: img keeps ownership of the pixels, so noData must not be
    // released.
    XrImage noData = *img;
    noData.imageData = nullptr;
    EXPECT_EQ(XrSaveBmp(Path("x.bmp").c_str(), &noData), -1);
    EXPECT_EQ(XrSaveBmp(dir_.string().c_str(), img), -2);  // a folder cannot be opened for writing
    // The device exists only on some systems. It opens normally but refuses the data, which
    // separates -3 from the open failure -2.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(XrSaveBmp("/dev/full", img), -3);  // the write fails: reported, not success
    }
    XrReleaseImage(&img);
}

// The source rows are packed at 5 bytes while image rows take 8, so one block copy would shift row
// 1 by 3 bytes. Width comes before height here, unlike in XrSize.
TEST_F(XrBmp, BufferWithWidthNotMultipleOfFourIsCopiedRowByRow) {
    std::vector<uint8_t> buf(3 * 5);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(XrSaveBmpBuffer(Path("b.bmp").c_str(), 5, 3, buf.data()), 0);
    XrImage* back = XrLoadBmp(Path("b.bmp").c_str());
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(back->imageData[y * back->widthStep + x], buf[y * 5 + x]) << x << "," << y;
    }
    XrReleaseImage(&back);
    EXPECT_EQ(XrSaveBmpBuffer(Path("b.bmp").c_str(), 5, 3, nullptr), -1);
    EXPECT_EQ(XrSaveBmpBuffer(dir_.string().c_str(), 5, 3, buf.data()), -2);
}

TEST_F(XrBmp, AllocationFailuresAreCleanAndLeakFree) {
    std::vector<uint8_t> buf(6 * 7, 9);
    const std::string p = Path("c.bmp");
    xrtest::WalkAllocFailures([&] { return XrSaveBmpBuffer(p.c_str(), 7, 6, buf.data()); },
                              [](int r) { return r == -4; }, [](int) {});
    // Reads the file the save walk above left behind, so the two walks must stay in this order.
    // The count is pinned: a change in the number of allocations the loader makes has to be
    // matched here.
    const int n = xrtest::WalkAllocFailures([&] { return XrLoadBmp(p.c_str()); },
                                            [](XrImage* r) { return r == nullptr; },
                                            [](XrImage* r) { XrReleaseImage(&r); });
    EXPECT_EQ(n, 3);  // record, pixels, palette
}

}  // namespace

// Grey BMP files of the image window: the exact file layout (sizes, padding,
// bottom-up rows, palette), the edge-pixel copy, the tag palette, and readers
// that refuse any header or file length that does not fit before they write.
#include "testapi/measure/show_bmp.h"
#include "brenvolta/fp_test_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "testapi/core/globals.h"
#include "tests/support/regressions.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, named after the process id and the test, so that runs side
// by side do not overwrite each other's files. TearDown removes it with all its content.
class ShowBmp : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("show_bmp_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Posix(const char* name) const { return (dir_ / name).string(); }
    // Widens character by character, which suits plain ASCII paths; a multi-byte character would
    // be split.
    std::wstring Wide(const char* name) const {
        std::string p = Posix(name);
        return std::wstring(p.begin(), p.end());
    }
    // A file that cannot be opened gives an empty vector, so callers check the size or the write's
    // result before they index into it.
    static std::vector<uint8_t> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and a
    // reader called next sees every byte. An existing file is replaced, which lets the tests reuse
    // one name.
    static void Store(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Reads a little-endian value. The top byte is made unsigned before its shift, because 0x80 or
    // more shifted by 24 does not fit a signed int.
    static uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }

    fs::path dir_;
};

TEST_F(ShowBmp, SensorImageGivesTheStandardGreyFile) {
    std::vector<uint8_t> image(80 * 64);
    // Neighbouring pixels differ by 7 and neighbouring rows by 48 (560 modulo 256), so a shifted
    // pixel or a swapped row cannot go unnoticed below.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    auto window = std::make_unique<CMyShowBmp>();
    std::memset(window->pixels, 0, sizeof window->pixels);
    ASSERT_EQ(window->SaveGrayImage(image.data(), 80, 64, Wide("a.bmp")), 0);
    std::vector<uint8_t> f = Bytes(Posix("a.bmp"));
    // 14 bytes of file header, 40 of info header, 256 palette entries of 4 bytes and 80 x 64
    // pixels: 14 + 40 + 1024 + 5120 = 6198. A width of 80 is a multiple of 4, so the rows need no
    // padding.
    ASSERT_EQ(f.size(), 6198u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(U32(f, 2), 6198u);
    EXPECT_EQ(U32(f, 6), 0u);  // both reserved fields
    EXPECT_EQ(U32(f, 10), 1078u);
    EXPECT_EQ(U32(f, 14), 40u);
    EXPECT_EQ(U32(f, 18), 80u);
    EXPECT_EQ(U32(f, 22), 64u);
    EXPECT_EQ(f[26] | (f[27] << 8), 1);
    EXPECT_EQ(f[28] | (f[29] << 8), 8);
    EXPECT_EQ(U32(f, 30), 0u);
    EXPECT_EQ(U32(f, 34), 5120u);
    for (size_t at = 38; at < 54; ++at) EXPECT_EQ(f[at], 0) << at;
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(f[54 + 4 * i], i);
        EXPECT_EQ(f[54 + 4 * i + 1], i);
        EXPECT_EQ(f[54 + 4 * i + 2], i);
        EXPECT_EQ(f[54 + 4 * i + 3], 0);
    }
    // Bottom-up rows; each row's first pixel copies the second, its last the next-to-last.
    for (int r = 0; r < 64; ++r) {
        // Image row r lies at file row 63 - r: row 0 starts at 1078 + 63 * 80 = 6118 and fills the
        // last 80 bytes of the file.
        const uint8_t* row = &f[1078 + static_cast<size_t>(63 - r) * 80];
        const uint8_t* src = &image[static_cast<size_t>(r) * 80];
        EXPECT_EQ(row[0], src[1]);
        EXPECT_EQ(row[79], src[78]);
        // The 78 pixels between the two edge columns must arrive unchanged.
        EXPECT_EQ(0, std::memcmp(row + 1, src + 1, 78)) << r;
    }
}

TEST_F(ShowBmp, SaveBmpPicfileWritesTheSensorSizeOfTheOptions) {
    const TestOptions saved = g_TestOptions;
    // The export call gets no size of its own; it takes width and height from these global
    // options. 80 x 64 is the reverse of the default 64 x 80, so a writer that ignored them would
    // fail the header checks.
    g_TestOptions.SensorW = 80;
    g_TestOptions.Sensorh = 64;
    std::vector<uint8_t> image(80 * 64, 77);
    const std::wstring path = Wide("export.bmp");
    EXPECT_EQ(FP_SaveBmpPicfile(reinterpret_cast<std::uintptr_t>(image.data()),
                                reinterpret_cast<std::uintptr_t>(path.c_str())),
              1);
    std::vector<uint8_t> f = Bytes(Posix("export.bmp"));
    ASSERT_EQ(f.size(), 6198u);
    EXPECT_EQ(U32(f, 18), 80u);
    EXPECT_EQ(U32(f, 22), 64u);
    // The folder "none" does not exist, so the export gives 0. This function reports 1 for
    // success, whereas SaveGrayImage and WriteTaggedBmp report 0. The temporary path string lives
    // until the call has returned.
    EXPECT_EQ(FP_SaveBmpPicfile(reinterpret_cast<std::uintptr_t>(image.data()),
                                reinterpret_cast<std::uintptr_t>(Wide("none/x.bmp").c_str())),
              0);
    g_TestOptions = saved;
}

TEST_F(ShowBmp, NarrowRowsArePaddedWithTheNextRowInMemory) {
    // 10 x 2: row length 12; the top row's padding is the bottom row's first two
    // pixels, the bottom row (written first) pads with zeros past the image.
    std::vector<uint8_t> image(20);
    for (int i = 0; i < 20; ++i) image[static_cast<size_t>(i)] = static_cast<uint8_t>(100 + i);
    // No tags are passed. Unlike SaveGrayImage, this writer keeps the edge pixels: the rows below
    // still begin with 110 and 100, not with copies of their neighbours.
    ASSERT_EQ(CMyShowBmp::WriteTaggedBmp(Posix("n.bmp").c_str(), image.data(), 10, 2, nullptr, 0), 0);
    std::vector<uint8_t> f = Bytes(Posix("n.bmp"));
    // Each row of 10 is rounded up to 12, the next multiple of 4, so the two rows take 24 bytes
    // after the 1078 bytes of headers and palette.
    ASSERT_EQ(f.size(), 1078u + 24u);
    EXPECT_EQ(U32(f, 34), 24u);
    const std::vector<uint8_t> pixels(f.begin() + 1078, f.end());
    const std::vector<uint8_t> expected = {110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 0,   0,
                                           100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111};
    EXPECT_EQ(pixels, expected);
}

TEST_F(ShowBmp, TagsRoundTripThroughThePalette) {
    std::vector<uint8_t> image(16 * 4, 9);
    const uint8_t tags[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    ASSERT_EQ(CMyShowBmp::WriteTaggedBmp(Posix("t.bmp").c_str(), image.data(), 16, 4, tags, 5), 0);
    std::vector<uint8_t> f = Bytes(Posix("t.bmp"));
    // The first reserved field of the file header carries the marker and the second the number of
    // tags.
    EXPECT_EQ(f[6] | (f[7] << 8), 0x5258);
    EXPECT_EQ(f[8] | (f[9] << 8), 5);
    // Tag i is kept in the unused fourth byte of palette entry i, at 54 + 4 * i + 3. The five tags
    // fill entries 0 to 4, so entry 5 still holds 0.
    EXPECT_EQ(f[54 + 3], 0xDE);
    EXPECT_EQ(f[54 + 4 * 5 + 3], 0);
    uint8_t read[255] = {};
    uint8_t count = 0;
    ASSERT_EQ(CMyShowBmp::ReadBmpTag(Posix("t.bmp").c_str(), read, &count), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(0, std::memcmp(read, tags, 5));

    // A file without the marker gives 16; no file gives 12.
    auto window = std::make_unique<CMyShowBmp>();
    // SaveGrayImage leaves both reserved fields at 0, so its file is a valid picture that carries
    // no marker.
    window->SaveGrayImage(image.data(), 16, 4, Wide("plain.bmp"));
    EXPECT_EQ(CMyShowBmp::ReadBmpTag(Posix("plain.bmp").c_str(), read, &count), 16);
    EXPECT_EQ(CMyShowBmp::ReadBmpTag(Posix("missing.bmp").c_str(), read, &count), 12);
}

TEST_F(ShowBmp, ReaderRoundTripsGreyAndMonoFiles) {
    std::vector<uint8_t> image(10 * 3);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(3 * i);
    ASSERT_EQ(CMyShowBmp::WriteTaggedBmp(Posix("g.bmp").c_str(), image.data(), 10, 3, nullptr, 0), 0);
    // The image holds multiples of 3 up to 87, so a byte the reader failed to write would still
    // show as 0xAA. The 30 bytes are exactly 10 x 3: the reader has to drop the two padding bytes
    // of each row and put the top row first.
    std::vector<uint8_t> out(30, 0xAA);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(CMyShowBmp::ReadBmpImage(Posix("g.bmp").c_str(), out.data(), 30, &w, &h), 0);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(out, image);

    // A 10 x 2 one-bit file: packed rows of 2 bytes, stepped by 4, bottom-up.
    std::vector<uint8_t> mono(62 + 8, 0);
    mono[0] = 'B';
    mono[1] = 'M';
    mono[2] = 70;
    mono[10] = 62;
    mono[14] = 40;
    mono[18] = 10;
    mono[22] = 2;
    mono[26] = 1;
    mono[28] = 1;
    mono[62] = 0xF0;
    mono[63] = 0x40;  // bottom row: 1111 0000 01
    mono[66] = 0x81;
    mono[67] = 0x80;  // top row:    1000 0001 10
    Store(Posix("m.bmp"), mono);
    std::vector<uint8_t> bits(20, 7);
    ASSERT_EQ(CMyShowBmp::ReadBmpImage(Posix("m.bmp").c_str(), bits.data(), 20, &w, &h), 0);
    // The top row comes first although it is last in the file. The highest bit is the leftmost
    // pixel, and only the upper two bits of a row's second byte count, since 10 pixels need 8 + 2
    // bits.
    const std::vector<uint8_t> expected = {255, 0,   0,   0,   0, 0, 0, 255, 255, 0,
                                           255, 255, 255, 255, 0, 0, 0, 0,   0,   255};
    EXPECT_EQ(bits, expected);
}

TEST_F(ShowBmp, ReadersRefuseWhatDoesNotFitBeforeWriting) {
    std::vector<uint8_t> image(8 * 4, 50);
    ASSERT_EQ(CMyShowBmp::WriteTaggedBmp(Posix("good.bmp").c_str(), image.data(), 8, 4, nullptr, 0), 0);
    // The intact file is 1078 + 8 * 4 = 1110 bytes long; each case damages a fresh copy of it.
    const std::vector<uint8_t> good = Bytes(Posix("good.bmp"));
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        // The cases expect 14 for a wrong signature, 11 for a header that is cut short or holds a
        // refused value, and 13 when the pixels do not fit the buffer or the file.
        int code;
    } cases[] = {
        {"no signature", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, 14},
        {"short header", [](std::vector<uint8_t>& b) { b.resize(30); }, 11},
        {"24 bits", [](std::vector<uint8_t>& b) { b[28] = 24; }, 11},
        {"info header 12", [](std::vector<uint8_t>& b) { b[14] = 12; }, 11},
        {"compressed", [](std::vector<uint8_t>& b) { b[30] = 1; }, 11},
        {"palette count 300",
         [](std::vector<uint8_t>& b) {
             // 0x012C is 300, more than the 256 colours that 8 bits can select.
             b[46] = 0x2C;
             b[47] = 0x01;
         },
         11},
        {"pixel offset 54",
         [](std::vector<uint8_t>& b) {
             // Offset 54 would make the pixels start where the palette does, right behind the two
             // headers.
             b[10] = 54;
             b[11] = 0;
         },
         11},
        {"top-down height",
         [](std::vector<uint8_t>& b) {
             // 0xFFFFFFFC is -4 as a signed number; a negative height marks a file stored top row
             // first.
             b[22] = 0xFC;
             b[23] = b[24] = b[25] = 0xFF;
         },
         11},
        {"zero width", [](std::vector<uint8_t>& b) { b[18] = 0; }, 11},
        {"width 65536",
         [](std::vector<uint8_t>& b) {
             // Byte 20 counts in units of 65536. The low 16 bits are 0, so a reader that kept only
             // those would see a width of 0.
             b[18] = 0;
             b[20] = 1;
         },
         11},
        {"height 65536",
         [](std::vector<uint8_t>& b) {
             b[22] = 0;
             b[24] = 1;
         },
         11},
        {"width above 2^31",
         [](std::vector<uint8_t>& b) {
             // Gives 0x80000001, which turns into -2147483647 when read as a signed int.
             b[18] = 1;
             b[21] = 0x80;
         },
         11},
        {"65535 x 65535", [](std::vector<uint8_t>& b) { b[18] = b[19] = b[22] = b[23] = 0xFF; }, 13},
        {"truncated pixels", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, 13},
    };
    // The 65535 x 65535 case expects 13 and not 11: those sides pass the header check and are
    // stopped by the size check, whose product must not wrap to something small.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        Store(Posix("bad.bmp"), bytes);
        std::vector<uint8_t> out(32, 0xAA);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(CMyShowBmp::ReadBmpImage(Posix("bad.bmp").c_str(), out.data(), 32, &w, &h), c.code)
            << c.name;
        // The filler has to survive whole, which shows that each refusal comes before the first
        // pixel is written, even for the file that lacks just its last byte.
        EXPECT_EQ(out, std::vector<uint8_t>(32, 0xAA)) << c.name;
    }
    uint32_t w = 0, h = 0;
    // One byte less than the 32 pixels of the intact file, so the refusal is due to the buffer
    // alone.
    std::vector<uint8_t> small(31, 0xAA);
    EXPECT_EQ(CMyShowBmp::ReadBmpImage(Posix("good.bmp").c_str(), small.data(), 31, &w, &h), 13);
    EXPECT_EQ(small, std::vector<uint8_t>(31, 0xAA));
    EXPECT_EQ(w, 8u);  // the size is reported, so a caller can size its buffer
    EXPECT_EQ(CMyShowBmp::ReadBmpImage(Posix("none.bmp").c_str(), small.data(), 31, &w, &h), 12);

    // The tag reader: a tag count beyond the palette, a file cut inside the palette.
    const uint8_t tags[2] = {1, 2};
    ASSERT_EQ(CMyShowBmp::WriteTaggedBmp(Posix("tag.bmp").c_str(), image.data(), 8, 4, tags, 2), 0);
    std::vector<uint8_t> tagged = Bytes(Posix("tag.bmp"));
    uint8_t read[255];
    uint8_t count = 0;
    std::vector<uint8_t> bytes = tagged;
    // Byte 9 is the high half of the tag count: 2 + 1 * 256 = 258, more than the palette has
    // entries and more than the 8-bit count can return.
    bytes[9] = 1;  // count 258
    Store(Posix("bad.bmp"), bytes);
    EXPECT_EQ(CMyShowBmp::ReadBmpTag(Posix("bad.bmp").c_str(), read, &count), 11);
    bytes = tagged;
    // The palette runs from 54 to 1078, so a cut at 500 leaves the marker and the count readable
    // but not the full palette. The count handed back must stay 0.
    bytes.resize(500);
    Store(Posix("bad.bmp"), bytes);
    EXPECT_EQ(CMyShowBmp::ReadBmpTag(Posix("bad.bmp").c_str(), read, &count), 11);
    EXPECT_EQ(count, 0);
}

TEST_F(ShowBmp, WritersRefuseImagesBeyondTheBuffer) {
    auto window = std::make_unique<CMyShowBmp>();
    // 161 * 160 = 25760 pixels, 160 more than the 25600 that fit. The refusal has to come before
    // the file is created, which the exists check confirms.
    std::vector<uint8_t> image(161 * 160, 1);
    EXPECT_NE(window->SaveGrayImage(image.data(), 161, 160, Wide("big.bmp")), 0);
    EXPECT_FALSE(fs::exists(Posix("big.bmp")));
    EXPECT_EQ(window->SaveGrayImage(image.data(), 160, 160, Wide("max.bmp")), 0);  // 25600 fits
    // The size is fine here; the missing folder alone gives 12, the same code the readers return
    // for a file that is not there.
    EXPECT_EQ(window->SaveGrayImage(image.data(), 8, 8, Wide("no/such/folder/x.bmp")), 12);
}

// Widths that once passed the header check and overflowed the painted size: a
// width read as -2147483647 (2w wraps), and one of 1.6e9 (1.5w leaves int).
// The window is left unpainted; the largest sides the writers write still paint.
TEST_F(ShowBmp, PaintingRefusesSidesTheWritersNeverWrite) {
    for (const char* input :
         {"testapi_bmp/onpaint_width_overflow.bmp", "testapi_bmp/onpaint_width_float_overflow.bmp"}) {
        auto window = std::make_unique<CMyShowBmp>();
        const std::string path = RegressionPath(input);
        window->bitmapPath.assign(path.begin(), path.end());
        // -1 is no size a successful paint would give, so finding it afterwards shows that the
        // refused paint left the result alone.
        CMyShowBmp::PaintSize painted{-1, -1};
        EXPECT_FALSE(window->OnPaint(&painted)) << input;
        EXPECT_EQ(painted.width, -1) << input;
    }
    std::vector<uint8_t> header = Bytes(RegressionPath("testapi_bmp/onpaint_width_overflow.bmp"));
    // Only the four size fields are replaced; the rest of the stored header is kept, so the
    // painting that now succeeds depends on the sides alone.
    header[18] = header[19] = header[22] = header[23] = 0xFF;  // 65535 x 65535
    header[20] = header[21] = header[24] = header[25] = 0;
    Store(Posix("wide.bmp"), header);
    auto window = std::make_unique<CMyShowBmp>();
    window->bitmapPath = Wide("wide.bmp");
    CMyShowBmp::PaintSize painted{};
    ASSERT_TRUE(window->OnPaint(&painted));
    EXPECT_EQ(painted.width, 98302);  // 1.5 x 65535, truncated
    EXPECT_EQ(painted.height, 98302);
}

TEST(ShowBmpPixels, TenBitSamplesScaleTo255) {
    auto window = std::make_unique<CMyShowBmp>();
    // The filler is neither 0 nor one of the expected results, so the 0 in pixel 4 proves that the
    // conversion clears what lies behind the last sample.
    std::memset(window->pixels, 0x55, sizeof window->pixels);
    // Two bytes per sample, high byte first: 0x03 0xFF is 1023. The expected values match sample *
    // 255 / 1024 cut to a whole number: 1023 gives 254.75 and so 254, and 512 gives 127.5 and so
    // 127.
    const uint8_t samples[] = {0x03, 0xFF, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF};
    window->Convert10BitTo8Bit(samples, sizeof samples);  // the odd last byte is no sample
    EXPECT_EQ(window->pixels[0], 254);                    // 1023
    EXPECT_EQ(window->pixels[1], 255);                    // 1024
    EXPECT_EQ(window->pixels[2], 127);                    // 512
    EXPECT_EQ(window->pixels[3], 0);
    EXPECT_EQ(window->pixels[4], 0);  // cleared
}

TEST(ShowBmpPixels, PaintSizeRules) {
    struct Case {
        int w, h, pw, ph;
    } cases[] = {{64, 80, 128, 160}, {40, 196, 80, 392},  {100, 100, 150, 150},
                 {80, 79, 160, 158}, {60, 120, 120, 240}, {81, 81, 121, 121}};
    for (const Case& c : cases) {
        CMyShowBmp::PaintSize s = CMyShowBmp::PaintSizeFor(c.w, c.h);
        EXPECT_EQ(s.width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.ph) << c.w << "x" << c.h;
    }
}

}  // namespace

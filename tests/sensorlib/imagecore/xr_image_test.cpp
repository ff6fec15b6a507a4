// Image record: stride rule, size checks, create / release / clone and their
// error exits.
#include <gtest/gtest.h>

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_image.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

// Images are created, inspected field by field and released, with the log text and the number of
// live blocks as further evidence. A record and its pixels are separate: a header can exist with
// null imageData, while a created image owns a block even when it has no pixels. Release functions
// take the address of the caller's pointer and set it to null. The refusal cases take the live
// block count first and compare against it after the releases, so a missing release fails the
// test.
TEST(XrImage, StrideRuleAndImageSize) {
    struct Case {
        uint32_t depth;
        int32_t width;
        int32_t stride;
    };
    // The stride is the row's bits rounded up to whole 32-bit words. 97 pixels of 8 bits are 776
    // bits, or 25 words and 100 bytes; 33 pixels of 1 bit need two words, or 8 bytes.
    const Case cases[] = {
        {DEPTH_8U, 1, 4},      {DEPTH_8U, 97, 100}, {DEPTH_8U, 100, 100}, {DEPTH_32F, 97, 388},
        {DEPTH_1U, 9, 4},      {DEPTH_1U, 5, 4},    {DEPTH_1U, 33, 8},    {DEPTH_16S, 3, 8},
        {DEPTH_64F, 100, 800}, {DEPTH_8S, 5, 8},    {DEPTH_32S, 1, 4},    {DEPTH_16U, 0, 0},
    };
    for (const Case& c : cases) {
        // XrSize takes the row count first and the column count second.
        XrSize size{3, c.width};
        XrImage* img = XrCreateImage(&size, c.depth);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->widthStep, c.stride) << c.depth << " x " << c.width;
        EXPECT_EQ(img->imageSize, c.stride * 3);
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, 3);
        EXPECT_EQ(img->depth, c.depth);
        ASSERT_NE(img->imageData, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(img->imageData) & 15u, 0u);
        // The loop runs over imageSize, so the padding bytes at the end of each row must be zero
        // too.
        for (int i = 0; i < img->imageSize; ++i) ASSERT_EQ(img->imageData[i], 0);
        XrReleaseImage(&img);
        EXPECT_EQ(img, nullptr);
    }
}

TEST(XrImage, EmptyImageHasABlock) {
    XrSize size{0, 0};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->imageSize, 0);
    EXPECT_NE(img->imageData, nullptr);
    XrReleaseImage(&img);
}

TEST(XrImage, RefusedSizesAndDepths) {
    const int64_t live = XrSafeAllocLiveBlocks();
    {
        // Overflowing byte count: null and nothing left allocated.
        xrtest::LogCapture log;
        // The stride of 280000 bytes fits in 32 bits, but 70000 such rows make 19.6 billion bytes,
        // which does not.
        XrSize size{70000, 70000};
        EXPECT_EQ(XrCreateImage(&size, DEPTH_32F), nullptr);
        EXPECT_TRUE(log.Has("XrInitImageHeader...(SINT64)image->imageSize != imageSizeTmp"));
        EXPECT_TRUE(log.Has("XrCreateImageData...(SINT64)img->imageSize != imageSizeTmp"));
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    }
    {
        // A width whose stride alone overflows 32 bits must not wrap into a
        // small stride with a matching small byte count.
        // (64 bits x 2^26 wraps to a stride of 0 in 32-bit arithmetic.)
        XrSize size{8, 0x4000000};
        EXPECT_EQ(XrCreateImage(&size, DEPTH_64F), nullptr);
        // 0x40000001 pixels of 16 bits wrap to 16 bits in 32-bit arithmetic. That would give a
        // stride of 4 and a plausible size of 8 bytes for two rows.
        XrSize size2{2, 0x40000001};
        EXPECT_EQ(XrCreateImage(&size2, DEPTH_16U), nullptr);
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    }
    // Each entry spoils one argument only, so the logged text shows which check refused it.
    for (auto [row, col, depth, text] :
         {std::tuple{4, 4, 24u, "XrInitImageHeader...depth error\n"},
          std::tuple{-1, 4, DEPTH_8U, "XrInitImageHeader...pSize->col < 0 || pSize->row < 0\n"},
          std::tuple{4, -1, DEPTH_8U, "XrInitImageHeader...pSize->col < 0 || pSize->row < 0\n"}}) {
        // Refused size or depth: an all-zero record with a zero-byte block.
        xrtest::LogCapture log;
        XrSize size{row, col};
        XrImage* img = XrCreateImage(&size, depth);
        ASSERT_NE(img, nullptr);
        EXPECT_TRUE(log.Has(text));
        EXPECT_EQ(img->depth, 0u);
        EXPECT_EQ(img->width, 0);
        EXPECT_EQ(img->height, 0);
        EXPECT_EQ(img->imageSize, 0);
        EXPECT_EQ(img->widthStep, 0);
        EXPECT_NE(img->imageData, nullptr);
        // A refused size still returns a record that the caller owns; without this release the
        // live count below would be off.
        XrReleaseImage(&img);
    }
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

TEST(XrImage, NullArgumentsLogAndDoNothing) {
    xrtest::LogCapture log;
    XrSize size{2, 2};
    XrImage rec;
    EXPECT_EQ(XrInitImageHeader(nullptr, &size, DEPTH_8U), nullptr);
    EXPECT_EQ(XrInitImageHeader(&rec, nullptr, DEPTH_8U), nullptr);
    EXPECT_EQ(XrCreateImageHeader(nullptr, DEPTH_8U), nullptr);
    EXPECT_EQ(XrCreateImage(nullptr, DEPTH_8U), nullptr);
    EXPECT_EQ(XrCloneImage(nullptr), nullptr);
    XrCreateImageData(nullptr);
    XrReleaseImageData(nullptr);
    XrReleaseImageHeader(nullptr);
    XrReleaseImage(nullptr);
    for (const char* t :
         {"XrInitImageHeader...(image == NULL) || (pSize == NULL)\n", "XrCreateImageHeader...pSize == NULL\n",
          "XrCreateImage...pSize == NULL\n", "XrCloneImage...src == NULL\n",
          "XrCreateImageData...img == NULL\n", "XrReleaseImageData...img == NULL\n",
          "XrReleaseImageHeader...image == NULL\n", "XrReleaseImage...image == NULL\n"}) {
        EXPECT_TRUE(log.Has(t)) << t;
    }
    // Releasing a null record pointer is silent.
    const size_t lines = log.Count();
    XrImage* none = nullptr;
    XrReleaseImage(&none);
    EXPECT_EQ(log.Count(), lines);
}

TEST(XrImage, CreateDataRefusesARecordWithDataOrInconsistentSizes) {
    xrtest::LogCapture log;
    XrSize size{2, 3};
    XrImage* img = XrCreateImage(&size, DEPTH_8U);
    ASSERT_NE(img, nullptr);
    // Keeping the old address shows that the first block was not replaced, which would have left
    // it without an owner.
    uint8_t* before = img->imageData;
    XrCreateImageData(img);
    EXPECT_EQ(img->imageData, before);
    EXPECT_TRUE(log.Has("XrCreateImageData...img->imageData != 0\n"));
    XrReleaseImage(&img);

    // A bare header has null imageData, so the call gets past the check for existing data and
    // reaches the size checks.
    XrImage* hdr = XrCreateImageHeader(&size, DEPTH_8U);
    ASSERT_NE(hdr, nullptr);
    hdr->widthStep = 1;  // a stride shorter than a row
    // Two rows of stride 1 agree with an imageSize of 2, so only comparing the stride with the 3
    // bytes a row needs can refuse this record.
    hdr->imageSize = 2;
    XrCreateImageData(hdr);
    EXPECT_EQ(hdr->imageData, nullptr);
    XrReleaseImageHeader(&hdr);
    EXPECT_EQ(hdr, nullptr);
}

TEST(XrImage, CloneCopiesFieldsAndPixels) {
    XrSize size{3, 5};
    XrImage* src = XrCreateImage(&size, DEPTH_16S);
    ASSERT_NE(src, nullptr);
    // Five 16-bit pixels give a stride of 12 and 36 bytes in all. The largest value is 35 * 7 =
    // 245, so no two bytes are equal and a shifted copy cannot pass.
    for (int i = 0; i < src->imageSize; ++i) src->imageData[i] = static_cast<uint8_t>(i * 7);
    XrImage* copy = XrCloneImage(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->imageData, src->imageData);
    EXPECT_EQ(copy->depth, src->depth);
    EXPECT_EQ(copy->widthStep, src->widthStep);
    EXPECT_EQ(copy->imageSize, src->imageSize);
    EXPECT_EQ(0, std::memcmp(copy->imageData, src->imageData, src->imageSize));
    XrReleaseImage(&copy);

    // Cloning a header without pixels must keep imageData null while the size fields are still
    // copied.
    XrImage* hdr = XrCreateImageHeader(&size, DEPTH_32F);
    XrImage* hdrCopy = XrCloneImage(hdr);
    ASSERT_NE(hdrCopy, nullptr);
    EXPECT_EQ(hdrCopy->imageData, nullptr);
    EXPECT_EQ(hdrCopy->width, 5);
    EXPECT_EQ(hdrCopy->imageSize, hdr->imageSize);
    XrReleaseImage(&hdrCopy);
    XrReleaseImage(&hdr);
    XrReleaseImage(&src);
}

TEST(XrImage, EveryAllocationFailureIsCleanAndLeakFree) {
    XrSize size{4, 6};
    // The three callables make the image, recognise a failed result and release a successful one.
    int n = xrtest::WalkAllocFailures([&] { return XrCreateImage(&size, DEPTH_8U); },
                                      [](XrImage* r) { return r == nullptr; },
                                      [](XrImage* r) { XrReleaseImage(&r); });
    EXPECT_EQ(n, 2);
    // The source is made outside the walk, so only the clone's own allocations are refused.
    XrImage* src = XrCreateImage(&size, DEPTH_8U);
    n = xrtest::WalkAllocFailures([&] { return XrCloneImage(src); }, [](XrImage* r) { return r == nullptr; },
                                  [](XrImage* r) { XrReleaseImage(&r); });
    EXPECT_EQ(n, 2);
    n = xrtest::WalkAllocFailures([&] { return XrCreateImageUncleared(&size, DEPTH_8U); },
                                  [](XrImage* r) { return r == nullptr; },
                                  [](XrImage* r) { XrReleaseImage(&r); });
    EXPECT_EQ(n, 2);
    XrReleaseImage(&src);
}

// The uncleared twin gives the record XrCreateImage gives, refused sizes and
// depths included (an all-zero record with a zero-byte block).
TEST(XrImage, UnclearedImagesHaveTheSameRecords) {
    // The list mixes ordinary sizes with an image of no rows and a refused negative height; 12345
    // below is a refused depth.
    const XrSize sizes[] = {{4, 6}, {1, 1}, {0, 5}, {-1, 3}, {128, 80}, {3, 7}};
    for (const uint32_t depth : {DEPTH_8U, DEPTH_32F, DEPTH_16U, 12345u}) {
        for (const XrSize& size : sizes) {
            XrImage* a = XrCreateImage(&size, depth);
            XrImage* b = XrCreateImageUncleared(&size, depth);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            // Only the records are compared, as the pixels of an uncleared image have no defined
            // content.
            EXPECT_NE(b->imageData, nullptr);
            EXPECT_EQ(b->depth, a->depth);
            EXPECT_EQ(b->width, a->width);
            EXPECT_EQ(b->height, a->height);
            EXPECT_EQ(b->widthStep, a->widthStep);
            EXPECT_EQ(b->imageSize, a->imageSize);
            std::memset(b->imageData, 0x5A, static_cast<size_t>(b->imageSize));  // all writable (ASan)
            XrReleaseImage(&a);
            XrReleaseImage(&b);
        }
    }
    EXPECT_EQ(XrCreateImageUncleared(nullptr, DEPTH_8U), nullptr);
}

}  // namespace

// Image buffer set: creation at the configured size, hand-over in and out with
// its bounds, and the refusals before init.
#include <numeric>
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

// Sends images into the library's global buffer set and reads them back, both through the calls
// and by looking straight into g_fp_image_buf. Init follows the order the library needs: create
// the sensor resources, record the size, then allocate, because the buffers are sized from the
// record at that moment. Ramp supplies patterned input, and Zero shows which parts of a buffer no
// send has reached. A hand-over is bounded both by the size allocated and by the size now on
// record, which is why several tests change one without the other.
class ImageBufTest : public SensorLibTest {
  protected:
    void Init(uint8_t cols, uint8_t rows) {
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
        ormel_SetFpSensorColsRows(cols, rows);
        ASSERT_EQ(ormel_InitFpAlg(), 0);
    }
    // The step of 13 is odd, so the bytes repeat only after 256 positions and a row packed at the
    // wrong offset shows up. From start 1 the values run 1, 14, 27 and wrap modulo 256: index 20
    // gives 261, stored as 5.
    static std::vector<uint8_t> Ramp(size_t n, uint8_t start = 1) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 13);
        return v;
    }
    static bool Zero(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != 0) return false;
        }
        return true;
    }
};

TEST_F(ImageBufTest, HandOverBeforeInitRefusesAndWritesNothing) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    std::vector<uint8_t> image = Ramp(100);
    std::vector<uint8_t> out(100, 0xEE);
    // Sends report a refusal as -1, while the getters return the destination pointer on success
    // and nullptr here.
    EXPECT_EQ(ormel_SendImage(image.data(), 100), -1);
    EXPECT_EQ(ormel_SendImageStride(image.data(), 10, 10, 10), -1);
    EXPECT_EQ(ormel_SendAlgImage(image.data(), 100), -1);
    EXPECT_EQ(ormel_GetCurrentImageBuff(out.data(), 100), nullptr);
    EXPECT_EQ(ormel_GetAlgImageBuff(out.data(), 100), nullptr);
    EXPECT_EQ(ormel_GetFpSpaImageBuff(out.data(), 100, 0), nullptr);
    EXPECT_EQ(out[0], 0xEE);
}

TEST_F(ImageBufTest, CreationSizesEveryBufferFromTheRecord) {
    Init(80, 128);
    const ST_OrmelImageBuf& set = *g_fp_image_buf;
    EXPECT_EQ(set.imageSize, 10240u);
    for (uint8_t* b :
         {set.g_fpImageBuf, set.g_fpImageBufBeforeSpa, set.g_fpImageBufAfterSpa, set.g_fpImageBufAlg,
          set.g_lastImageBuf, set.g_forceEnrollBuf, set.g_fpImageBufReserve1, set.g_fpImageBufReserve2}) {
        ASSERT_NE(b, nullptr);
        // With 80 x 128 the last index is 10239. The check that follows needs the bytes before it
        // to be zero, so creation must hand out cleared buffers.
        b[10239] = 1;  // the last byte lies inside every buffer (ASan checks)
        EXPECT_TRUE(Zero(b, 10239));
    }
}

TEST_F(ImageBufTest, SendImageTakesAtMostTheImageSize) {
    Init(80, 128);
    const std::vector<uint8_t> image = Ramp(10241);
    // One byte too many is refused as a whole; the send does not fall back to copying the first
    // 10240 bytes.
    EXPECT_EQ(ormel_SendImage(image.data(), 10241), -1);
    EXPECT_TRUE(Zero(g_fp_image_buf->g_fpImageBuf, 10240));
    EXPECT_EQ(ormel_SendImage(nullptr, 10), -1);
    EXPECT_EQ(ormel_SendImage(image.data(), 0), -1);
    // A plain send fills two buffers, the current image and the copy for the algorithm, and both
    // must match.
    EXPECT_EQ(ormel_SendImage(image.data(), 10240), 0);
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBuf, image.data(), 10240), 0);
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufAlg, image.data(), 10240), 0);

    // The output is one byte longer than the image, so byte 10240 still holds 0xEE only if the
    // copy stops at the image size.
    std::vector<uint8_t> out(10241, 0xEE);
    EXPECT_EQ(ormel_GetCurrentImageBuff(out.data(), 10241), nullptr);
    EXPECT_EQ(out[0], 0xEE) << "a length above the image size copies nothing";
    EXPECT_EQ(ormel_GetCurrentImageBuff(out.data(), 10240), out.data());
    EXPECT_EQ(std::memcmp(out.data(), image.data(), 10240), 0);
    EXPECT_EQ(out[10240], 0xEE);
}

TEST_F(ImageBufTest, StrideOfTheWidthIsAPlainSend) {
    Init(80, 128);
    const std::vector<uint8_t> image = Ramp(10240);
    EXPECT_EQ(ormel_SendImageStride(image.data(), 80, 128, 80), 0);
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBuf, image.data(), 10240), 0);
    EXPECT_EQ(std::memcmp(g_fp_image_buf->g_fpImageBufAlg, image.data(), 10240), 0);
}

TEST_F(ImageBufTest, StridedRowsArePackedIntoBothBuffers) {
    Init(80, 128);
    // Each source row is 70 pixels plus 2 bytes of padding. Row 1 starts at source byte 72 but
    // must land at byte 70.
    const std::vector<uint8_t> image = Ramp(72 * 10);
    ASSERT_EQ(ormel_SendImageStride(image.data(), 70, 10, 72), 0);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 70; ++x) {
            ASSERT_EQ(g_fp_image_buf->g_fpImageBuf[y * 70 + x], image[y * 72 + x]) << x << "," << y;
            ASSERT_EQ(g_fp_image_buf->g_fpImageBufAlg[y * 70 + x], image[y * 72 + x]) << x << "," << y;
        }
    }
    // The ten packed rows take 700 bytes; the rest of the buffer keeps its zeros.
    EXPECT_TRUE(Zero(g_fp_image_buf->g_fpImageBuf + 700, 10240 - 700));
    const std::vector<uint8_t> wide = Ramp(74 * 10);
    // For width 70 a stride of 72 is taken but 74 is not, 69 is shorter than a row, and a zero
    // width or height is no image.
    EXPECT_EQ(ormel_SendImageStride(wide.data(), 70, 10, 74), -1);
    EXPECT_EQ(ormel_SendImageStride(wide.data(), 70, 10, 69), -1);
    EXPECT_EQ(ormel_SendImageStride(wide.data(), 0, 10, 70), -1);
    EXPECT_EQ(ormel_SendImageStride(wide.data(), 70, 0, 70), -1);
}

// width x height taken in 16 bits wraps: 260 x 256 = 66560 would become 1024,
// and 257 x 256 = 65792 would become 256 and copy 65792 bytes into 10240.
TEST_F(ImageBufTest, StrideSizeIsCheckedInThirtyTwoBits) {
    Init(80, 128);
    const std::vector<uint8_t> image(260 * 256 + 4, 7);
    // Here the stride equals the width, while the next call has 3 bytes of padding per row, so the
    // size check is needed both with and without padding.
    EXPECT_EQ(ormel_SendImageStride(image.data(), 260, 256, 260), -1);
    EXPECT_EQ(ormel_SendImageStride(image.data(), 257, 256, 260), -1);
    EXPECT_TRUE(Zero(g_fp_image_buf->g_fpImageBuf, 10240));
}

TEST_F(ImageBufTest, ASizeChangeAfterInitCannotWidenTheHandOver) {
    Init(64, 80);
    ormel_SetFpSensorColsRows(96, 96);  // takes effect only at the next init
    const std::vector<uint8_t> image = Ramp(96 * 96);
    // The new record would allow 9216 bytes, but the buffers still hold 64 x 80 = 5120, so the
    // allocated size is the limit.
    EXPECT_EQ(ormel_SendImage(image.data(), 96 * 96), -1);
    EXPECT_EQ(ormel_SendAlgImage(image.data(), 96 * 96), -1);
    EXPECT_EQ(ormel_SendImage(image.data(), 64 * 80), 0);
    ormel_SetFpSensorColsRows(40, 40);  // and a smaller record limits it
    EXPECT_EQ(ormel_SendImage(image.data(), 64 * 80), -1);
    EXPECT_EQ(ormel_SendImage(image.data(), 1600), 0);
}

TEST_F(ImageBufTest, SpaSelectorPicksTheBufferOrReturnsItself) {
    Init(80, 64);
    std::memset(g_fp_image_buf->g_fpImageBufBeforeSpa, 3, 5120);
    std::memset(g_fp_image_buf->g_fpImageBufAfterSpa, 4, 5120);
    std::vector<uint8_t> out(16, 0xEE);
    LogCapture log;
    EXPECT_EQ(ormel_GetFpSpaImageBuff(out.data(), 16, 0), out.data());
    EXPECT_EQ(out[15], 3);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel tips : ormel_GetFpSpaImageBuff before spa\n"));
    EXPECT_EQ(ormel_GetFpSpaImageBuff(out.data(), 16, 1), out.data());
    EXPECT_EQ(out[15], 4);
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel tips : ormel_GetFpSpaImageBuff after spa\n"));
    out.assign(16, 0xEE);
    // An unknown selector copies nothing and comes back as the pointer value 2. A non-null result
    // therefore does not prove a copy; compare it with the output pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ormel_GetFpSpaImageBuff(out.data(), 16, 2)), 2u);
    EXPECT_EQ(out[0], 0xEE);
    std::memset(g_fp_image_buf->g_fpImageBufAlg, 5, 5120);
    EXPECT_EQ(ormel_GetAlgImageBuff(out.data(), 16), out.data());
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(ormel_SendAlgImage(Ramp(5120).data(), 5120), 0);
}

TEST_F(ImageBufTest, RefusedBuffersLeaveNoSetAndNameTheBuffer) {
    ASSERT_EQ(ormel_SensorResourceCreate(), 0);
    const int made =
        WalkAllocFailures([] { return ormel_CreateOrmelImgeBufInstance(); },
                          [](ST_OrmelImageBuf* s) { return s == nullptr && g_fp_image_buf == nullptr; },
                          [](ST_OrmelImageBuf*) { ormel_DestroyOrmelImgeBufInstance(); });
    // Nine allocations are the set itself and its eight buffers, which is why failure 1 below
    // names the set, 2 the first buffer and 9 the last.
    EXPECT_EQ(made, 9);
    struct Case {
        uint32_t failAt;
        const char* line;
    };
    for (const Case& k : std::vector<Case>{
             {1, "brenvolta-lib:ormel_CreateOrmelImgeBufInstance FAIL!\n"},
             {2,
              "brenvolta-lib:ormel_CreateOrmelImgeBufInstance  create g_fp_image_buf->g_fpImageBuf FAIL!\n"},
             {9,
              "brenvolta-lib:ormel_CreateOrmelImgeBufInstance  create g_fp_image_buf->g_fpImageBufReserve2 "
              "FAIL!\n"},
         }) {
        LogCapture log;
        XrSafeAllocFailAt(k.failAt);
        EXPECT_EQ(ormel_CreateOrmelImgeBufInstance(), nullptr);
        // Zero switches the forced failure off again before the next case.
        XrSafeAllocFailAt(0);
        EXPECT_TRUE(log.Has(k.line)) << k.line;
    }
}

}  // namespace
}  // namespace xrtest

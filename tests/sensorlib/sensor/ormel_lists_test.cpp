// Image and template lists: counts, fetch, mark and purge with renumbering,
// unlinking, bounds of the copies, refused allocations.
#include <vector>

#include "tests/sensorlib/sensor/sensor_test_support.h"

namespace xrtest {
namespace {

// Exercises the global linked lists of rescan, enroll and saved images and of templates. A save
// appends a node with a count, and later calls find nodes by that count to copy, take, mark or
// delete them. Taking a node leaves a gap in the counts, while purging the invalid ones renumbers
// what remains, so a count held across a purge may name another node. The setup has to create the
// resources before it records the size, and the image saves take their length from that size.
// Counts and FirstBytes read the chains directly, which tells a renumbered node from a lost one.
class ListsTest : public SensorLibTest {
  protected:
    void SetUp() override {
        SensorLibTest::SetUp();
        ASSERT_EQ(ormel_SensorResourceCreate(), 0);
        ormel_SetFpSensorColsRows(8, 4);  // 32-byte images keep the cases readable
    }
    // An image of the configured 32 bytes whose every byte is v.
    static std::vector<uint8_t> Image(uint8_t v, size_t n = 32) { return std::vector<uint8_t>(n, v); }
    // A template because image nodes and template nodes are different types that both carry
    // currentCnt and pNext.
    template <typename Node>
    static std::vector<int> Counts(const Node* head) {
        std::vector<int> c;
        for (; head != nullptr; head = head->pNext) c.push_back(head->currentCnt);
        return c;
    }
    // Image fills a whole image with one value, so the first byte is enough to tell which save a
    // node came from.
    template <typename Node>
    static std::vector<int> FirstBytes(const Node* head) {
        std::vector<int> b;
        for (; head != nullptr; head = head->pNext) b.push_back(head->imageRescanBuf[0]);
        return b;
    }
};

TEST_F(ListsTest, CountsStartAtEachListsFirstCount) {
    for (uint8_t v : {10, 11, 12}) {
        ormel_SaveRescanImage(Image(v).data());
        ormel_SaveEnrollImage(Image(v).data());
        // The source is far larger than the configured frame, yet the node must take only 32 bytes
        // of it, as the size check below shows.
        ormel_SaveImage(Image(v, 96 * 96).data());
    }
    EXPECT_EQ(Counts(g_imageRescan), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Counts(g_enrollImage), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Counts(g_imageSave), (std::vector<int>{1, 2, 3}));
    uint8_t out = 0;
    // The rescan query answers with the last node's count, not the number of nodes: three images
    // counted 0, 1, 2 give 2.
    EXPECT_EQ(ormel_GetFpImageNum(&out), 2);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 3);
    out = 0;
    EXPECT_EQ(ormel_get_sensor_image_num(&out), 3);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(g_imageRescan->imageSize, 32u);
    EXPECT_EQ(g_imageSave->imageSize, 8u * 4u) << "saved reads are frame-sized (the frame follows the size)";
}

TEST_F(ListsTest, EmptyListsReportTheirEmptyValues) {
    uint8_t out = 7;
    {
        LogCapture log;
        // Counts here start at 0, so 0 would mean one image is present; an empty list answers 255
        // instead.
        EXPECT_EQ(ormel_GetFpImageNum(&out), 255);
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_GetFpImageNum......NO rescan image!\n"));
    }
    EXPECT_EQ(out, 255);
    out = 7;
    {
        LogCapture log;
        EXPECT_EQ(ormel_GetFpImageNum(nullptr), 255);
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_GetFpImageNum......input error\n"));
    }
    EXPECT_EQ(ormel_GetEnrollImageNum(), 0);
    EXPECT_EQ(ormel_GetImageTplNum(), 0);
    EXPECT_EQ(ormel_get_sensor_image_num(&out), 0);
    EXPECT_EQ(out, 0);
    uint8_t idx[2] = {9, 9};
    // Even an empty list writes a 0 into the first byte, so the caller must provide at least one
    // byte. The second byte stays as it was.
    EXPECT_EQ(ormel_get_sensor_image_index(idx), 0);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 9);
    LogCapture log;
    ormel_DestroyEnrollImage();
    ormel_DestroyImage();
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_DestroyEnrollImage...g_enrollImage is empty, do nothing!\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:ormel_DestroyImage......g_imageSave is empty, do nothing!\n"));
}

TEST_F(ListsTest, PurgeDropsInvalidNodesAndRenumbersTheRest) {
    for (uint8_t v : {1, 2, 3}) ormel_SaveEnrollImage(Image(v).data());
    // Marking leaves the node in the list; it goes with the purge. Image 3 then moves from count 3
    // to count 2.
    ormel_SetEnrollImageInvalid(2);
    ormel_DeleteInvalidEnrollImage();
    EXPECT_EQ(Counts(g_enrollImage), (std::vector<int>{1, 2}));
    EXPECT_EQ(FirstBytes(g_enrollImage), (std::vector<int>{1, 3}));
    EXPECT_EQ(ormel_GetEnrollImageNum(), 2);
    // An invalid head and tail.
    ormel_SaveEnrollImage(Image(4).data());
    // After the fourth save the images 1, 3, 4 carry counts 1, 2, 3. Dropping both ends makes the
    // list head move and leaves image 3 alone, with count 1.
    ormel_SetEnrollImageInvalid(1);
    ormel_SetEnrollImageInvalid(3);
    ormel_DeleteInvalidEnrollImage();
    EXPECT_EQ(Counts(g_enrollImage), (std::vector<int>{1}));
    EXPECT_EQ(FirstBytes(g_enrollImage), (std::vector<int>{3}));
}

TEST_F(ListsTest, SavedReadsKeepTheirIndexesThroughAPurge) {
    for (uint8_t v = 1; v <= 5; ++v) ormel_SaveImage(Image(v).data());
    uint8_t all[8] = {};
    EXPECT_EQ(ormel_get_sensor_image_index(all), 5);  // every node, not a fixed few
    EXPECT_EQ(std::vector<int>(all, all + 5), (std::vector<int>{1, 2, 3, 4, 5}));
    // Marks go by count, and both are set before the purge, while count 4 still names the fourth
    // image.
    ormel_set_sensor_image_invalid(2);
    ormel_set_sensor_image_invalid(4);
    ormel_delete_invalid_sensor_image();
    EXPECT_EQ(Counts(g_imageSave), (std::vector<int>{1, 2, 3}));
    uint8_t idx[5] = {};
    EXPECT_EQ(ormel_get_sensor_image_index(idx), 3);
    // Besides its count, a saved node has an index that the purge does not renumber: counts 1, 2,
    // 3 now belong to the reads first numbered 1, 3, 5.
    EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{1, 3, 5}));
    std::vector<uint8_t> out(32, 0);
    // The fetch goes by the new count, so 2 finds the third read. Unlike the enroll take, it
    // leaves the node in the list, and the number below is still 3.
    ormel_GetSaveImageBuff(out.data(), 32, 2);
    EXPECT_EQ(out[31], 3);
    uint8_t n = 0;
    EXPECT_EQ(ormel_GetSaveImageNum(&n), 3);
}

TEST_F(ListsTest, TakeUnlinksOnlyTheNodeFound) {
    for (uint8_t v : {1, 2, 3}) ormel_SaveEnrollImage(Image(v).data());
    const ST_ImageNode* head = g_enrollImage;
    std::vector<uint8_t> out(32, 0);
    ormel_GetEnrollImageBuff(out.data(), 32, 2);
    EXPECT_EQ(out[0], 2);
    // Taking a middle node must relink its neighbours and leave the head pointer alone. The rest
    // keep counts 1 and 3, since a take does not renumber.
    EXPECT_EQ(g_enrollImage, head);
    EXPECT_EQ(Counts(g_enrollImage), (std::vector<int>{1, 3}));
    const ST_ImageNode* second = g_enrollImage->pNext;
    ormel_GetEnrollImageBuff(out.data(), 32, 1);
    EXPECT_EQ(out[0], 1);
    // When the head itself is taken, the global head must move on to the old second node.
    EXPECT_EQ(g_enrollImage, second);
    EXPECT_EQ(Counts(g_enrollImage), (std::vector<int>{3}));

    for (uint8_t v = 1; v <= 3; ++v) ormel_SaveImage(Image(v).data());
    head = g_imageSave;
    ormel_delete_sensor_image_buff(2);
    EXPECT_EQ(g_imageSave, head);
    EXPECT_EQ(Counts(g_imageSave), (std::vector<int>{1, 3}));

    for (uint8_t v = 1; v <= 3; ++v) ormel_SaveRescanImage(Image(v).data());
    // Count 0 is the first rescan image, so this is another take of the head.
    ormel_GetFpImageBuff(out.data(), 32, 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(Counts(g_imageRescan), (std::vector<int>{1, 2}));
    // The Only variant copies and leaves the list unchanged.
    ormel_GetFpImageBuffOnly(out.data(), 32, 2);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(Counts(g_imageRescan), (std::vector<int>{1, 2}));
}

TEST_F(ListsTest, FetchesCopyAtMostTheNodesOwnSizeAndNothingForAnAbsentCount) {
    ormel_SaveEnrollImage(Image(5).data());  // 32 bytes
    // The length is fixed per node at save time, so the first node stays at 32 bytes and one list
    // can hold images of different sizes.
    ormel_SetFpSensorColsRows(16, 4);        // later saves are 64 bytes
    ormel_SaveEnrollImage(Image(6, 64).data());
    EXPECT_EQ(g_enrollImage->imageSize, 32u);
    EXPECT_EQ(g_enrollImage->pNext->imageSize, 64u);
    std::vector<uint8_t> out(100, 0xEE);
    // The requested length is only an upper limit: 65535 is cut to the node's own 32 bytes.
    ormel_GetEnrollImageBuffOnly(out.data(), 65535, 1);
    EXPECT_EQ(out[31], 5);
    EXPECT_EQ(out[32], 0xEE) << "no read past the node's 32 bytes";
    ormel_GetEnrollImageBuff(out.data(), 65535, 2);
    EXPECT_EQ(out[63], 6);
    EXPECT_EQ(out[64], 0xEE);
    out.assign(100, 0xEE);
    ormel_GetEnrollImageBuffOnly(out.data(), 32, 9);
    // This call would normally unlink the node. With no destination it must leave the node in
    // place, or the image would be lost.
    ormel_GetEnrollImageBuff(nullptr, 32, 1);  // nowhere to copy: nothing changes
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(Counts(g_enrollImage), (std::vector<int>{1}));
}

TEST_F(ListsTest, ASaveWhoseCopyFailsAddsNoNode) {
    ormel_SaveEnrollImage(Image(1).data());
    const int64_t live = XrSafeAllocLiveBlocks();
    // The save allocates the node first and its image second. When the second fails, the node has
    // to be released, hence the equal block count below.
    XrSafeAllocFailAt(2);  // the node is had, its copy is not
    ormel_SaveEnrollImage(Image(2).data());
    XrSafeAllocFailAt(0);
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    EXPECT_EQ(ormel_GetEnrollImageNum(), 1);
    ormel_SaveEnrollImage(Image(3).data());
    // The failed save uses up no count: the next image gets 2, not 3.
    EXPECT_EQ(Counts(g_enrollImage), (std::vector<int>{1, 2}));
    EXPECT_EQ(FirstBytes(g_enrollImage), (std::vector<int>{1, 3}));
    // The walk below expects all three image lists to be empty after a refused allocation, so the
    // leftover enroll images must go first.
    ormel_DestroyEnrollImage();
    auto nodes = [] {
        return Counts(g_imageSave).size() + Counts(g_enrollImage).size() + Counts(g_imageRescan).size();
    };
    for (auto save : {ormel_SaveRescanImage, ormel_SaveEnrollImage, ormel_SaveImage}) {
        WalkAllocFailures(
            [save] {
                save(Image(9).data());
                return 0;
            },
            [&nodes](int) { return nodes() == 0; },
            [](int) {
                ormel_DestroyRescanImage();
                ormel_DestroyEnrollImage();
                ormel_DestroyImage();
            });
    }
}

TEST_F(ListsTest, NullImagesAndUnknownSizesAreRefused) {
    {
        LogCapture log;
        ormel_SaveEnrollImage(nullptr);
        ormel_SaveImage(nullptr);
        ormel_SaveImageTpls(nullptr, 4);
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SaveEnrollImage...buf = NULL\n"));
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SaveImage......buf = NULL\n"));
        EXPECT_TRUE(log.Has("brenvolta-lib:ormel_SaveImageTpls...buf = NULL\n"));
    }
    // The image saves get their length from these instances. Once they are gone there is no size
    // to copy by, and no node may be added.
    ormel_DestroyOrmelConfigInfoInstance();
    ormel_destroy_spi_instance();
    ormel_SaveRescanImage(Image(1).data());
    ormel_SaveImage(Image(1).data());
    EXPECT_EQ(g_imageRescan, nullptr);
    EXPECT_EQ(g_imageSave, nullptr);
}

TEST_F(ListsTest, TemplateNodesKeepTheirOwnLength) {
    const std::vector<uint8_t> a(10, 1), b(300, 2), c(7, 3);
    ormel_SaveImageTpls(a.data(), 10);
    ormel_SaveImageTpls(b.data(), 300);
    ormel_SaveImageTpls(c.data(), 7);
    EXPECT_EQ(ormel_GetImageTplNum(), 3);
    // A length of 300 does not fit in one byte, so a length cut to 8 bits would show as 44.
    EXPECT_EQ(ormel_GetImageTplLen(2), 300u);
    EXPECT_EQ(ormel_GetImageTplLen(4), 0u);
    std::vector<uint8_t> out(400, 0xEE);
    // Template fetches take no length and copy the node's full length. The caller has to size the
    // output from ormel_GetImageTplLen, which gives 0 for an absent count.
    ormel_GetImageTplBuffOnly(out.data(), 2);
    EXPECT_EQ(out[299], 2);
    EXPECT_EQ(out[300], 0xEE);
    ormel_SetImageTplInvalid(1);
    ormel_DeleteInvalidImageTpl();
    EXPECT_EQ(Counts(tplNodeList), (std::vector<int>{1, 2}));
    // The purge moves the 300-byte template to count 1 and the 7-byte one to count 2, and their
    // lengths go with them.
    EXPECT_EQ(ormel_GetImageTplLen(1), 300u);
    out.assign(400, 0xEE);
    ormel_GetImageTplBuff(out.data(), 2);
    EXPECT_EQ(out[6], 3);
    EXPECT_EQ(out[7], 0xEE);
    EXPECT_EQ(ormel_GetImageTplNum(), 1);
    ormel_DestroyImageTpl();
    EXPECT_EQ(tplNodeList, nullptr);
}

TEST_F(ListsTest, CountsWrapAfter255) {
    for (int i = 0; i < 257; ++i) ormel_SaveRescanImage(Image(static_cast<uint8_t>(i)).data());
    uint8_t out = 0;
    // Of 257 saves the first 256 get counts 0 to 255 and the last gets 0 again. The query returns
    // that last count, although the list holds 257 nodes.
    EXPECT_EQ(ormel_GetFpImageNum(&out), 0);  // 256 wraps to 0
    std::vector<uint8_t> img(32, 0xEE);
    ormel_GetFpImageBuffOnly(img.data(), 32, 0);
    EXPECT_EQ(img[0], 0) << "the first node with the count is the one found";
}

TEST_F(ListsTest, ResourceDestroyEmptiesAllFourLists) {
    ormel_SaveRescanImage(Image(1).data());
    ormel_SaveEnrollImage(Image(1).data());
    ormel_SaveImage(Image(1).data());
    ormel_SaveImageTpls(Image(1).data(), 32);
    ormel_SensorResourceDestroy();
    // The heads must be set to null and not just have their nodes freed, because later saves and
    // fetches start from them.
    EXPECT_EQ(g_imageRescan, nullptr);
    EXPECT_EQ(g_enrollImage, nullptr);
    EXPECT_EQ(g_imageSave, nullptr);
    EXPECT_EQ(tplNodeList, nullptr);
}

}  // namespace
}  // namespace xrtest

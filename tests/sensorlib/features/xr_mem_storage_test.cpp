// Storages, sequences, readers and the sort: the block-size and growth rules,
// index wrap and slice lengths, block reuse, random operation sequences
// against std::deque, sorts against std::sort (keys only: the sort is not
// stable), the pivot choice by size, and the log lines of refused arguments.
#include "sensorlib/features/xr_mem_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sensorlib/features/xr_descriptors.h"
#include "sensorlib/features/xr_detect_records.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "tests/sensorlib/features/xr_features_test_support.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"

namespace {

// Pointer size, so 8 on a 64-bit build and 4 on a 32-bit one. Expected sizes below are derived
// from it because the library's headers and rounding vary with the platform.
constexpr uint32_t kAlign = sizeof(void*);
// Rounds up to the next multiple of kAlign. With kAlign 8, 5 gives 12 / 8 * 8 = 8, while 8 gives
// 15 / 8 * 8 = 8 and so stays as it is.
uint32_t AlignUp(uint32_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

// The key goes into response, which XrFeatureCmp sorts by. The id rides along in isMax so that a
// test can recognise an element after it has moved; the remaining fields are zero.
XrDetectFeature Elem(float key, uint32_t id) {
    XrDetectFeature f{};
    f.response = key;
    f.isMax = id;
    return f;
}

// Returns null when the index is out of range, so callers that dereference the result directly
// must pass an index known to be valid.
const XrDetectFeature* At(const XrSeq* seq, int32_t i) {
    return static_cast<const XrDetectFeature*>(XrGetSeqElem(seq, i));
}

// Owns at most one storage at a time and checks that each test gives back every block it took.
// Tests that release early do so through &storage_, which the release sets to null, so TearDown
// does not release a second time.
class StorageTest : public ::testing::Test {
  protected:
    // The count is taken as a baseline, not assumed to be zero, so blocks held elsewhere in the
    // process do not disturb the leak check.
    void SetUp() override { live_ = XrSafeAllocLiveBlocks(); }
    void TearDown() override {
        if (storage_ != nullptr) XrReleaseMemStorage(&storage_);
        EXPECT_EQ(XrSafeAllocLiveBlocks(), live_);
    }
    // Overwrites storage_ without releasing it, so a test that calls this twice must release the
    // storage in between or TearDown reports a leak. The sequence lives inside the storage and
    // needs no release of its own. EXPECT is used because ASSERT needs a function returning void.
    XrSeq* NewSeq(int32_t blockSize = 0) {
        storage_ = XrCreateMemStorage(blockSize);
        EXPECT_NE(storage_, nullptr);
        return XrCreateSeq(storage_);
    }
    XrMemStorage* storage_ = nullptr;
    int64_t live_ = 0;
};

// Zero and negative requests select the default of 8064, and other sizes are rounded up to pointer
// alignment: 8061 becomes 8064, and 100 becomes 104 with 8-byte pointers but stays 100 with 4-byte
// ones. Initialising takes no block yet, so these stack records need no release.
TEST_F(StorageTest, BlockSizeDefaultsAndRounding) {
    struct Case {
        int32_t requested;
        uint32_t expected;
    } cases[] = {{0, 8064}, {-5, 8064}, {8061, 8064}, {100, AlignUp(100)}, {8064, 8064}};
    for (const Case& c : cases) {
        XrMemStorage s;
        ASSERT_TRUE(XrInitMemStorage(&s, c.requested));
        EXPECT_EQ(s.blockSize, c.expected) << c.requested;
        EXPECT_EQ(s.bottomBlock, nullptr);
        EXPECT_EQ(s.freeSpace, 0u);
    }
    // A block too small for its own header would make the free space wrap.
    XrMemStorage tiny;
    ASSERT_TRUE(XrInitMemStorage(&tiny, 4));
    EXPECT_GT(tiny.blockSize, sizeof(XrMemBlock) + sizeof(XrSeqBlock));
}

TEST_F(StorageTest, AllocationsAreAlignedAndOversizeIsRefusedSilently) {
    storage_ = XrCreateMemStorage(0);
    xrtest::LogCapture log;
    auto* a = static_cast<uint8_t*>(XrMemStorageAlloc(storage_, 5));
    auto* b = static_cast<uint8_t*>(XrMemStorageAlloc(storage_, 3));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % kAlign, 0u);
    // The distance shows that the first request was rounded up: 5 bytes take 8 with either pointer
    // size.
    EXPECT_EQ(b - a, static_cast<ptrdiff_t>(AlignUp(5)));
    // A copy of the record, so that the refused request can be shown to leave the current block
    // and its free space untouched.
    const XrMemStorage before = *storage_;
    // One byte more than a block can hold behind its header. No block could ever satisfy it, so it
    // must fail before the storage moves on to another block.
    EXPECT_EQ(XrMemStorageAlloc(storage_, 8064 - sizeof(XrMemBlock) + 1), nullptr);
    EXPECT_EQ(storage_->topBlock, before.topBlock);
    EXPECT_EQ(storage_->freeSpace, before.freeSpace);
    EXPECT_EQ(log.Count(), 0u);
    // Exactly the usable room of a block fits in a fresh block.
    EXPECT_NE(XrMemStorageAlloc(storage_, 8064 - sizeof(XrMemBlock)), nullptr);
    // The two small allocations already occupy part of the first block, so a request for the whole
    // room has to open a second one.
    EXPECT_NE(storage_->topBlock, before.topBlock);
}

TEST_F(StorageTest, ClearKeepsBlocksAndChildReturnsThemInOrder) {
    storage_ = XrCreateMemStorage(256);
    XrMemStorage* child = XrCreateChildMemStorage(storage_);
    ASSERT_NE(child, nullptr);
    // Two requests of 200 bytes cannot share a 256-byte block, so each allocation opens a new
    // block and five of them build a chain of five.
    for (int i = 0; i < 5; ++i) ASSERT_NE(XrMemStorageAlloc(child, 200), nullptr);
    std::vector<XrMemBlock*> childBlocks;
    for (XrMemBlock* b = child->bottomBlock; b != nullptr; b = b->next) childBlocks.push_back(b);
    ASSERT_EQ(childBlocks.size(), 5u);
    const int64_t liveWithBlocks = XrSafeAllocLiveBlocks();
    XrReleaseMemStorage(&child);
    EXPECT_EQ(child, nullptr);
    // Releasing a child hands its blocks to the parent and frees only the child's own record,
    // hence exactly one live block fewer.
    EXPECT_EQ(XrSafeAllocLiveBlocks(), liveWithBlocks - 1);  // only the record went
    std::vector<XrMemBlock*> parentBlocks;
    for (XrMemBlock* b = storage_->bottomBlock; b != nullptr; b = b->next) parentBlocks.push_back(b);
    // Compares addresses, so the parent must hold the very same blocks in the same order, not
    // copies.
    EXPECT_EQ(parentBlocks, childBlocks);
    // Cleared, the parent reuses its blocks in chain order before allocating.
    XrClearMemStorage(storage_);
    // Clearing rewinds to the bottom block and keeps the chain; nothing goes back to the heap.
    EXPECT_EQ(storage_->topBlock, storage_->bottomBlock);
    for (size_t i = 0; i < childBlocks.size(); ++i) {
        auto* p = static_cast<uint8_t*>(XrMemStorageAlloc(storage_, 200));
        // Each request again fills one block, so allocation i must start directly behind the
        // header of block i.
        EXPECT_EQ(p, reinterpret_cast<uint8_t*>(childBlocks[i]) + sizeof(XrMemBlock)) << i;
    }
    // Unchanged since the child was released: five allocations were served without a new heap
    // block.
    EXPECT_EQ(XrSafeAllocLiveBlocks(), liveWithBlocks - 1);
    XrMemStoragePos pos;
    // A saved position is the top block together with its free space. Restoring both drops
    // whatever was allocated in between, so pointers obtained after the save must not be used any
    // more.
    XrSaveMemStoragePos(storage_, &pos);
    XrMemStorageAlloc(storage_, 16);
    XrRestoreMemStoragePos(storage_, &pos);
    EXPECT_EQ(storage_->topBlock, pos.topBlock);
    EXPECT_EQ(storage_->freeSpace, pos.freeSpace);
}

// The step doubles once the total has reached four times the current step: 4 * 28 = 112 leads to
// 56, 4 * 56 = 224 to 112, and 4 * 112 = 448 to 224 or the cap, whichever is smaller.
TEST_F(StorageTest, GrowthStepDoublesUpToTheCap) {
    XrSeq* seq = NewSeq();
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->deltaElems, 28);
    // Room for elements in one default block: both headers are taken off and the rest is rounded
    // down to the alignment.
    const int32_t usable =
        static_cast<int32_t>((8064 - sizeof(XrMemBlock) - sizeof(XrSeqBlock)) / kAlign * kAlign);
    // A step larger than this could not be placed in a single block, which is why the doubling
    // stops here.
    const int32_t cap = usable / seq->elemSize;
    // The headers contain pointers, so the literal count is checked only where pointers have 4
    // bytes.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(cap, 223);
    }
    std::vector<std::pair<int32_t, int32_t>> changes;  // (total before the push, new step)
    int32_t delta = seq->deltaElems;
    // 1200 pushes go well past four times the capped step (4 * 223 = 892), so a step that kept
    // growing beyond the cap would show up as a fourth change.
    for (int32_t i = 0; i < 1200; ++i) {
        XrDetectFeature f = Elem(static_cast<float>(i), 0);
        ASSERT_NE(XrSeqPush(seq, &f), nullptr);
        if (seq->deltaElems != delta) {
            changes.emplace_back(i, seq->deltaElems);
            delta = seq->deltaElems;
        }
    }
    ASSERT_EQ(changes.size(), 3u);
    const int32_t steps[3] = {56, 112, std::min(224, cap)};
    // Lower bounds only, each four times the step being left. The new step may appear on a later
    // push than the one that reaches the threshold.
    const int32_t least[3] = {112, 224, 448};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(changes[k].second, steps[k]);
        EXPECT_GE(changes[k].first, least[k]);
    }
    // Reads back across blocks of different lengths, so a wrong element count in any block would
    // shift the values after it.
    for (int32_t i = 0; i < 1200; ++i) ASSERT_EQ(At(seq, i)->response, static_cast<float>(i));
}

TEST_F(StorageTest, IndexWrapAndSliceLengths) {
    XrSeq* seq = NewSeq();
    for (int i = 0; i < 10; ++i) {
        XrDetectFeature f = Elem(static_cast<float>(i), 0);
        XrSeqPush(seq, &f);
    }
    // An index is corrected by the total at most once in either direction. With 10 elements, 19
    // becomes 9 and -10 becomes 0, while 20 and -11 are still outside after one correction and
    // give null.
    struct IndexCase {
        int32_t index;
        int32_t element;  // -1: null
    } idx[] = {{0, 0}, {9, 9}, {10, 0}, {19, 9}, {20, -1}, {-1, 9}, {-10, 0}, {-11, -1}};
    for (const IndexCase& c : idx) {
        const XrDetectFeature* f = At(seq, c.index);
        if (c.element < 0) {
            EXPECT_EQ(f, nullptr) << c.index;
        } else {
            ASSERT_NE(f, nullptr) << c.index;
            EXPECT_EQ(f->response, static_cast<float>(c.element)) << c.index;
        }
    }
    // An end before the start wraps around: 5 to 2 is 2 - 5 + 10 = 7 elements. A negative start
    // counts from the end, so -3 to 0 covers the last three. Equal bounds mean an empty slice, not
    // the whole sequence, and a length beyond the total is cut to 10.
    struct SliceCase {
        int32_t start, end, length;
    } slices[] = {{0, 0, 0}, {2, 0, 8}, {-3, 0, 3}, {2, 5, 3}, {5, 2, 7}, {0, 20, 10}, {3, 3, 0}};
    for (const SliceCase& c : slices)
        EXPECT_EQ(XrSliceLength(seq, c.start, c.end), c.length) << c.start << "," << c.end;
}

TEST_F(StorageTest, FrontPushesKeepIndexesAndEmptiedBlocksAreReused) {
    XrSeq* seq = NewSeq();
    XrDetectFeature f = Elem(1.0f, 0);
    // The very first element is pushed at the front, so the empty sequence has to grow in that
    // direction before any back push has set up a block.
    ASSERT_NE(XrSeqPushFront(seq, &f), nullptr);
    f = Elem(2.0f, 0);
    ASSERT_NE(XrSeqPush(seq, &f), nullptr);
    f = Elem(0.0f, 0);
    ASSERT_NE(XrSeqPushFront(seq, &f), nullptr);
    ASSERT_EQ(seq->total, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(seq, i)->response, static_cast<float>(i));
    XrSeqBlock* block = nullptr;
    // The reverse of indexing: from an element's address back to its index. The block argument
    // must not be null, even when the caller has no use for the block.
    EXPECT_EQ(XrSeqElemIdx(seq, At(seq, 2), &block), 2);

    // Fill the first block to the end, then one more: a second block. Popping
    // that element frees the block, and the next push takes it back.
    while (seq->first->prev == seq->first) {
        f = Elem(9.0f, 0);
        XrSeqPush(seq, &f);
    }
    XrSeqBlock* second = seq->first->prev;
    XrSeqPop_1(seq);
    // The emptied block leaves the ring but stays with the sequence on its free list; it is not
    // returned to the storage.
    EXPECT_EQ(seq->freeBlocks, second);
    EXPECT_EQ(seq->first->prev, seq->first);
    XrSeqPush(seq, &f);
    EXPECT_EQ(seq->freeBlocks, nullptr);
    EXPECT_EQ(seq->first->prev, second);
}

// Random pushes and pops at both ends, indexing, slices, readers and element
// lookup, against a std::deque, with small and default blocks.
TEST_F(StorageTest, RandomOperationsMatchDeque) {
    // Small blocks hold only a few elements, so pushes, pops and reader moves cross block borders
    // all the time; 0 selects the default size, where they rarely do.
    for (int32_t blockSize : {0, 160, 400}) {
        XrSeq* seq = NewSeq(blockSize);
        ASSERT_NE(seq, nullptr);
        std::deque<float> model;
        // A fixed seed for each block size, so that a failure can be repeated.
        xrtest::Rng rng{0x9E3779B9u + static_cast<uint32_t>(blockSize)};
        for (int step = 0; step < 6000; ++step) {
            // Half of the draws push, four in ten pop and one in ten checks, so the sequence grows
            // by roughly 600 elements over 6000 steps. A pop drawn on an empty model falls through
            // every branch and does nothing, so the sequence is never popped while empty.
            const uint32_t op = rng.Next() % 10;
            const float key = static_cast<float>(rng.Next() % 100000);
            XrDetectFeature f = Elem(key, 0);
            if (op < 3) {
                ASSERT_NE(XrSeqPush(seq, &f), nullptr);
                model.push_back(key);
            } else if (op < 5) {
                ASSERT_NE(XrSeqPushFront(seq, &f), nullptr);
                model.push_front(key);
            } else if (op < 7 && !model.empty()) {
                XrSeqPop(seq, &f);
                EXPECT_EQ(f.response, model.back());
                model.pop_back();
            } else if (op < 9 && !model.empty()) {
                XrSeqPopFront(seq, &f);
                EXPECT_EQ(f.response, model.front());
                model.pop_front();
            } else if (!model.empty()) {
                const auto n = static_cast<int32_t>(model.size());
                const int32_t i = static_cast<int32_t>(rng.Next() % n);
                ASSERT_EQ(At(seq, i)->response, model[i]);
                XrSeqBlock* block = nullptr;
                EXPECT_EQ(XrSeqElemIdx(seq, At(seq, i), &block), i);
                // A slice copied out, and a reader walked over it.
                const int32_t j = static_cast<int32_t>(rng.Next() % n);
                std::vector<XrDetectFeature> out(static_cast<size_t>(n));
                // The length may wrap: with n = 10, i = 8 and j = 3 it is 5, covering elements 8,
                // 9, 0, 1, 2. Equal bounds give 0 and skip the copy. The length never exceeds n,
                // so out is large enough.
                const int32_t len = XrSliceLength(seq, i, j);
                if (len > 0) {
                    ASSERT_EQ(XrCvtSeqToArray(seq, out.data(), i, j), out.data());
                    for (int32_t k = 0; k < len; ++k) ASSERT_EQ(out[k].response, model[(i + k) % n]);
                }
                XrSeqReader reader;
                XrStartReadSeq(seq, &reader);
                // The last argument selects the mode: 0 sets an absolute position, 1 moves
                // relative to the current one.
                XrSetSeqReaderPos(&reader, i, 0);
                EXPECT_EQ(XrGetSeqReaderPos(&reader), i);
                // Keeps the target inside the sequence while allowing moves both ways. With n = 10
                // and i = 6 the remainder is 0 to 3 and i / 2 is 3, so the move is -3 to 0 and the
                // target is 3 to 6.
                const int32_t move = static_cast<int32_t>(rng.Next() % (n - i)) - i / 2;
                XrSetSeqReaderPos(&reader, move, 1);
                EXPECT_EQ(XrGetSeqReaderPos(&reader), i + move);
                EXPECT_EQ(reinterpret_cast<const XrDetectFeature*>(reader.ptr)->response, model[i + move]);
            }
            ASSERT_EQ(seq->total, static_cast<int32_t>(model.size()));
        }
        // Frees the sequence with its storage and clears storage_, which the next NewSeq would
        // otherwise overwrite.
        XrReleaseMemStorage(&storage_);
    }
}

// Sorting by decreasing response with many ties, against std::sort.
TEST_F(StorageTest, SortMatchesStdSort) {
    xrtest::Rng rng{12345u};
    // Includes the trivial sizes and both sides of the change of pivot rule between 40 and 41
    // elements.
    for (int32_t n : {0, 1, 2, 5, 7, 8, 13, 40, 41, 100, 223, 300, 777}) {
        // A range of 3 makes nearly all keys tie in the larger sets; a range of 1000 leaves few
        // ties.
        for (uint32_t range : {3u, 1000u}) {
            // Odd sizes use 300-byte blocks, so their longer sorts must swap and step across block
            // borders.
            XrSeq* seq = NewSeq(n % 2 == 0 ? 0 : 300);
            std::vector<float> keys;
            for (int32_t i = 0; i < n; ++i) {
                keys.push_back(static_cast<float>(rng.Next() % range));
                XrDetectFeature f = Elem(keys.back(), static_cast<uint32_t>(i));
                // Some at the front, so the first block starts mid-way.
                if (i % 3 == 0) {
                    XrSeqPushFront(seq, &f);
                } else {
                    XrSeqPush(seq, &f);
                }
            }
            XrSeqSort(seq, XrFeatureCmp);
            std::sort(keys.begin(), keys.end(), std::greater<float>());
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(At(seq, i)->response, keys[i]) << n << " " << i;
            XrReleaseMemStorage(&storage_);
        }
    }
}

// A comparison that records the ids of the elements it compares.
std::vector<std::pair<uint32_t, uint32_t>> g_compared;
// Orders exactly as XrFeatureCmp does and only adds the log. The log is global and grows with each
// call, so it has to be cleared before every sort that is examined.
int32_t RecordingCmp(const void* a, const void* b, void* user) {
    g_compared.emplace_back(static_cast<const XrDetectFeature*>(a)->isMax,
                            static_cast<const XrDetectFeature*>(b)->isMax);
    return XrFeatureCmp(a, b, user);
}

// The comparison log reveals which elements the sort picks for its pivot. The multiplier 17 shares
// no factor with 40 or 41, so the keys are a shuffled set of distinct values and ids equal
// original positions.
TEST_F(StorageTest, SortPivotAndInsertionCases) {
    struct Case {
        const char* what;
        int32_t n;
        std::function<float(int32_t)> key;
        std::vector<uint32_t> firstIds;  // ids of the first median's three elements
    } cases[] = {
        {"40: median of first, middle, last",
         40,
         [](int32_t i) { return static_cast<float>((i * 17) % 40); },
         {0, 20, 39}},
        {"41: median of medians, d = 5",
         41,
         [](int32_t i) { return static_cast<float>((i * 17) % 41); },
         {0, 5, 10}},
    };
    for (const Case& c : cases) {
        XrSeq* seq = NewSeq();
        for (int32_t i = 0; i < c.n; ++i) {
            XrDetectFeature f = Elem(c.key(i), static_cast<uint32_t>(i));
            XrSeqPush(seq, &f);
        }
        g_compared.clear();
        XrSeqSort(seq, RecordingCmp);
        ASSERT_GE(g_compared.size(), 2u) << c.what;
        // The first median of three starts by comparing its first two elements, and its second
        // comparison has the third element on the right, so these three ids name the whole triple.
        std::vector<uint32_t> seen = {g_compared[0].first, g_compared[0].second, g_compared[1].second};
        // Sorted because only the choice of elements matters, not the order in which they were
        // compared.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.firstIds) << c.what;
        for (int32_t i = 1; i < c.n; ++i) EXPECT_GE(At(seq, i - 1)->response, At(seq, i)->response) << c.what;
        XrReleaseMemStorage(&storage_);
    }

    // All equal: one partition gathers everything as pivot-equal; no element
    // is compared with the pivot twice, so the comparisons stay below 2n.
    XrSeq* seq = NewSeq();
    for (int32_t i = 0; i < 100; ++i) {
        XrDetectFeature f = Elem(5.0f, static_cast<uint32_t>(i));
        XrSeqPush(seq, &f);
    }
    g_compared.clear();
    XrSeqSort(seq, RecordingCmp);
    EXPECT_LT(g_compared.size(), 200u);
    // Needed before the next NewSeq, which would lose the only pointer to this storage.
    XrReleaseMemStorage(&storage_);

    // Already ordered and distinct: the first partition exchanges nothing and
    // the segment is insertion-sorted; the order comes out intact.
    seq = NewSeq();
    for (int32_t i = 0; i < 30; ++i) {
        XrDetectFeature f = Elem(static_cast<float>(100 - i), static_cast<uint32_t>(i));
        XrSeqPush(seq, &f);
    }
    XrSeqSort(seq, XrFeatureCmp);
    // The keys fall from 100 to 71 without ties, so there is one valid order and each id must
    // still equal its position.
    for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(At(seq, i)->isMax, static_cast<uint32_t>(i));
}

// The middle key sits in e[1], so all six argument orders must return that element's own address,
// p + s, and not merely an equal value.
TEST_F(StorageTest, Medium3AndAlignment) {
    XrDetectFeature e[3] = {Elem(1, 0), Elem(2, 1), Elem(3, 2)};
    auto* p = reinterpret_cast<uint8_t*>(e);
    const int32_t s = static_cast<int32_t>(sizeof(XrDetectFeature));
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : orders) {
        uint8_t* m = XrMedium3(p + o[0] * s, p + o[1] * s, p + o[2] * s, XrFeatureCmp);
        EXPECT_EQ(m, p + s) << o[0] << o[1] << o[2];
    }
    // The buffer itself starts on an 8-byte boundary, which makes the expected offsets certain:
    // buf + 1 rounds up to buf + 4 or buf + 8, and an address already aligned stays put.
    alignas(8) uint8_t buf[16];
    EXPECT_EQ(XrAlignPtr32(buf + 1), buf + 4);
    EXPECT_EQ(XrAlignPtr64(buf + 1, 8), buf + 8);
    EXPECT_EQ(XrAlignPtr64(buf + 8, 8), buf + 8);
}

TEST_F(StorageTest, RefusedArgumentsLogTheirLines) {
    xrtest::LogCapture log;
    XrSeqReader reader{};
    XrMemStoragePos pos{};
    XrSeqBlock* block = nullptr;
    // Supplies a non-null address for the other arguments, so that the refusal comes from the one
    // under test.
    uint8_t x = 0;
    XrDetectFeature f{};
    // Each row pairs a refused call with the text it must log after the common prefix. The text is
    // matched to the letter, so rewording a library message means changing its row here.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { XrInitMemStorage(nullptr, 0); }, "XrInitMemStorage...storage == NULL"},
        {[] { XrCreateChildMemStorage(nullptr); }, "XrCreateChildMemStorage...parent == NULL"},
        {[] { XrDestroyMemStorage(nullptr); }, "XrDestroyMemStorage...storage == NULL"},
        {[] { XrReleaseMemStorage(nullptr); }, "XrReleaseMemStorage...storage == NULL"},
        {[] { XrClearMemStorage(nullptr); }, "XrClearMemStorage...storage == NULL"},
        {[&] { XrSaveMemStoragePos(nullptr, &pos); },
         "XrSaveMemStoragePos...(storage == NULL) || (pos == NULL)"},
        {[&] { XrRestoreMemStoragePos(nullptr, &pos); },
         "XrRestoreMemStoragePos...(storage == NULL) || (pos == NULL)"},
        {[] { XrGoNextMemBlock(nullptr); }, "XrGoNextMemBlock...storage == NULL"},
        {[] { XrMemStorageAlloc(nullptr, 4); }, "XrMemStorageAlloc...storage == NULL"},
        {[] { XrSetSeqBlockSize(nullptr, 4); }, "XrSetSeqBlockSize...storage == NULL"},
        {[] { XrCreateSeq(nullptr); }, "XrCreateSeq...storage == NULL"},
        {[&] { XrSeqElemIdx(nullptr, &x, &block); },
         "XrSeqElemIdx...(seq == NULL) || (_element == NULL) || (_block == NULL)"},
        {[] { XrSliceLength(nullptr, 0, 1); },
         "XrSliceLength...(seq == NULL) || (_element == NULL) || (_block == NULL)"},
        {[&] { XrCvtSeqToArray(nullptr, &x, 0, 1); }, "XrCvtSeqToArray...(seq == NULL) || (array == NULL)"},
        {[] { XrGrowSeq(nullptr, 0); }, "XrGrowSeq...seq == NULL"},
        {[&] { XrSeqPush(nullptr, &f); }, "XrSeqPush...(seq == NULL) || (element == NULL)"},
        {[&] { XrSeqPop(nullptr, &f); }, "XrSeqPop...(seq == NULL) || (element == NULL)"},
        {[] { XrSeqPop_1(nullptr); }, "XrSeqPop_1...(seq == NULL)"},
        {[&] { XrSeqPushFront(nullptr, &f); }, "XrSeqPushFront...(seq == NULL) || (element == NULL)"},
        {[&] { XrSeqPopFront(nullptr, &f); }, "XrSeqPopFront...(seq == NULL) || (element == NULL)"},
        {[&] { XrStartReadSeq(nullptr, &reader); }, "XrStartReadSeq...(seq == NULL) || (reader == NULL)"},
        {[] { XrChangeSeqBlock(nullptr, 1); }, "XrChangeSeqBlock...reader == NULL"},
        {[] { XrGetSeqReaderPos(nullptr); }, "XrGetSeqReaderPos...reader == NULL"},
        {[] { XrSetSeqReaderPos(nullptr, 0, 0); }, "XrSetSeqReaderPos...reader == NULL"},
        {[&] { XrSwapElems(&x, &x, 0); }, "XrSwapElems...(a == NULL) || (b == NULL) || (elemSize == 0)"},
        {[&] { XrMedium3(nullptr, &x, &x, XrFeatureCmp); },
         "XrMedium3...(a == NULL) || (b == NULL) || (c == NULL)"},
        {[] { XrAlignPtr32(nullptr); }, "XrAlignPtr32...ptr == NULL"},
        {[] { XrAlignPtr64(nullptr, 8); }, "XrAlignPtr64...ptr == NULL"},
        {[] { XrSeqSort(nullptr, XrFeatureCmp); }, "XrSeqSort...seq == NULL"},
    };
    for (const auto& c : cases) {
        // Without this, a line left by an earlier row could satisfy the check for a later one.
        xrtest::CapturedLines().clear();
        c.first();
        EXPECT_TRUE(log.Has(std::string("brenvolta-lib:") + c.second + "\n")) << c.second;
    }
    XrSeq* seq = NewSeq();
    xrtest::CapturedLines().clear();
    // Sorting an empty sequence is not an error, but it returns early and leaves a log line.
    XrSeqSort(seq, XrFeatureCmp);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrSeqSort...seq->total <= 1\n"));
    // The argument counts allocations from here on, so 1 makes the very next one fail; 0 switches
    // the failures off again.
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrCreateMemStorage(0), nullptr);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCreateMemStorage...storage == NULL\n"));
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrCreateSeq(XrCreateMemStorage(0)), nullptr);  // the storage record was refused
    XrSafeAllocFailAt(0);
    // The storage is created while allocations still succeed. Creating it takes no block, so the
    // failure armed next hits the first block, which XrCreateSeq requests; both the block step and
    // XrCreateSeq then log a line.
    XrMemStorage* s2 = XrCreateMemStorage(0);
    XrSafeAllocFailAt(1);
    EXPECT_EQ(XrCreateSeq(s2), nullptr);
    XrSafeAllocFailAt(0);
    EXPECT_TRUE(log.Has("brenvolta-lib:XrGoNextMemBlock...block == NULL, blockSize = 8064\n"));
    EXPECT_TRUE(log.Has("brenvolta-lib:XrCreateSeq...seq == NULL\n"));
    // s2 is a local storage that TearDown does not know about; the one from NewSeq is still in
    // storage_ and is released there.
    XrReleaseMemStorage(&s2);
}

}  // namespace

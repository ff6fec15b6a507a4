// Block memory storages, sequences, readers and XrSeqSort (see
// xr_mem_storage.h). Storage blocks come from XrSafeAlloc and go back through
// it only in XrDestroyMemStorage (or to a parent storage); nothing else frees.
// Sizes inside a storage are multiples of kXrStorageAlign, so every pointer
// handed out is aligned for the records that live there.
#include "sensorlib/features/xr_mem_storage.h"

#include <cstring>

#include "sensorlib/features/xr_detect_records.h"
#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"

// Builds a growable double-ended sequence of fixed-size elements on a block allocator, with
// readers and an in-place sort. A storage is a chain of equal blocks filled from the front; a
// sequence takes its header and element blocks from that chain and links the element blocks in a
// circle, so first->prev is the last one. Pushes call XrGrowSeq when a block is full, and pops
// call XrFreeSeqBlock when one runs empty. Indexing, slices, readers and the sort find elements
// through the circle's block counts. Clearing or destroying a storage ends the life of the
// sequences made in it.
const int32_t kXrSeqElemSize = static_cast<int32_t>(sizeof(XrDetectFeature));

namespace {

constexpr uint32_t kMemBlockHeader = sizeof(XrMemBlock);
constexpr int32_t kSeqBlockHeader = static_cast<int32_t>(sizeof(XrSeqBlock));
// XrSeqSort stacks the larger part and goes on with the smaller, which is at most half of the
// segment, so a 32-bit element count needs no more than about 31 entries.
constexpr int32_t kSortStackSize = 48;
// The smallest block that can hold one sequence block of one element.
constexpr uint32_t kMinBlockSize =
    kMemBlockHeader + sizeof(XrSeqBlock) + kXrStorageAlign + sizeof(XrDetectFeature);

// The masks work only while kXrStorageAlign is a power of two. With an alignment of 8, for
// example, 13 goes down to 8 and up to 16.
uint32_t AlignDown(uint32_t v) { return v & ~(kXrStorageAlign - 1u); }
uint32_t AlignUp(uint32_t v) { return (v + kXrStorageAlign - 1u) & ~(kXrStorageAlign - 1u); }

// Free space is the tail of the top block, so its start is found by counting back from the block's
// end: a block of 1024 with 1000 free starts its free part at byte 24. The storage must have a top
// block.
uint8_t* FreePtr(const XrMemStorage* s) {
    return reinterpret_cast<uint8_t*>(s->topBlock) + s->blockSize - s->freeSpace;
}

// Elements of block b end here.
uint8_t* BlockEnd(const XrSeqBlock* b, int32_t elemSize) { return b->data + b->count * elemSize; }

// Block and offset (elements) of index 0 <= index < total.
XrSeqBlock* LocateIndex(const XrSeq* seq, int32_t* index) {
    XrSeqBlock* block = seq->first;
    int32_t i = *index;
    int32_t total = seq->total;
    // Walks from the nearer end. With blocks of 4, 4 and 2 elements, index 5 goes forward and ends
    // at offset 1 of the second block; index 9 goes backward, where total drops from 10 to 8, the
    // index of the last block's first element, and leaves offset 1. An index outside the range
    // would circle or give a wrong offset, so callers check it first.
    if (i + i <= total) {
        while (i >= block->count) {
            i -= block->count;
            block = block->next;
        }
    } else {
        do {
            block = block->prev;
            total -= block->count;
        } while (i < total);
        i -= total;
    }
    *index = i;
    return block;
}

}  // namespace

// Allocates no block: free space is 0, so the first allocation fetches one. The record is wiped,
// including its parent and block pointers, so a storage that still holds blocks must be destroyed
// before it is initialised again.
bool XrInitMemStorage(XrMemStorage* storage, int32_t blockSize) {
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrInitMemStorage...storage == NULL\n");
        return false;
    }
    std::memset(storage, 0, sizeof *storage);
    uint32_t size =
        blockSize < 1 ? static_cast<uint32_t>(kXrDefaultBlockSize) : static_cast<uint32_t>(blockSize);
    size = AlignUp(size);
    // A block must hold its header and one element's block, or the free-space
    // arithmetic would wrap below zero.
    if (size < kMinBlockSize) size = AlignUp(kMinBlockSize);
    storage->blockSize = size;
    return true;
}

// The record itself is on the heap here, so it has to end in XrReleaseMemStorage;
// XrDestroyMemStorage gives up only the blocks.
XrMemStorage* XrCreateMemStorage(int32_t blockSize) {
    auto* storage = static_cast<XrMemStorage*>(XrSafeAlloc(sizeof(XrMemStorage)));
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateMemStorage...storage == NULL\n");
        return nullptr;
    }
    XrInitMemStorage(storage, blockSize);
    return storage;
}

// The child takes the parent's block size because blocks travel between the two, and each side
// computes free space from its own blockSize. The parent must outlive the child, which hands its
// blocks back when it is cleared or destroyed.
XrMemStorage* XrCreateChildMemStorage(XrMemStorage* parent) {
    if (parent == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateChildMemStorage...parent == NULL\n");
        return nullptr;
    }
    XrMemStorage* storage = XrCreateMemStorage(static_cast<int32_t>(parent->blockSize));
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateChildMemStorage...storage == NULL\n");
        return nullptr;
    }
    // Set only now, since the initialisation inside XrCreateMemStorage wipes the field.
    storage->parent = parent;
    return storage;
}

// Frees every block, or hands them back to the parent in their order.
static void DestroyBlocks(XrMemStorage* storage) {
    XrMemBlock* block = storage->bottomBlock;
    XrMemStorage* parent = storage->parent;
    // Returned blocks are spliced in behind the parent's top block, and the top itself does not
    // move. They thus become spare blocks that the parent's next XrGoNextMemBlock picks up, and
    // the parent's current free space is untouched.
    XrMemBlock* dstTop = parent != nullptr ? parent->topBlock : nullptr;
    while (block != nullptr) {
        // Read before the splice or the free, both of which make the block's own link unusable for
        // the walk.
        XrMemBlock* next = block->next;
        if (parent != nullptr) {
            if (dstTop != nullptr) {
                block->prev = dstTop;
                block->next = dstTop->next;
                if (block->next != nullptr) block->next->prev = block;
                dstTop->next = block;
            } else {
                // A parent without a top block starts over with this one as its only block,
                // entirely free; the following blocks then queue up behind it.
                parent->bottomBlock = parent->topBlock = block;
                block->prev = block->next = nullptr;
                parent->freeSpace = parent->blockSize - kMemBlockHeader;
            }
            dstTop = block;
        } else {
            XrSafeFree(block);
        }
        block = next;
    }
    storage->bottomBlock = storage->topBlock = nullptr;
    storage->freeSpace = 0;
}

// The record keeps its block size and parent, so the storage can be used again and will fetch new
// blocks on demand.
void XrDestroyMemStorage(XrMemStorage* storage) {
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrDestroyMemStorage...storage == NULL\n");
        return;
    }
    DestroyBlocks(storage);
}

// The caller's pointer is nulled before anything is freed, so a second call finds null, logs and
// returns. The record goes through XrSafeFree, so it must have come from XrCreateMemStorage or
// XrCreateChildMemStorage.
void XrReleaseMemStorage(XrMemStorage** storage) {
    if (storage == nullptr || *storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrReleaseMemStorage...storage == NULL\n");
        return;
    }
    XrMemStorage* s = *storage;
    *storage = nullptr;
    DestroyBlocks(s);
    XrSafeFree(s);
}

// A root storage keeps its blocks and only rewinds to the first, so refilling it needs no new
// memory until the chain runs out. A child gives its blocks back to the parent instead. In both
// cases pointers handed out earlier must no longer be used.
void XrClearMemStorage(XrMemStorage* storage) {
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrClearMemStorage...storage == NULL\n");
        return;
    }
    if (storage->parent != nullptr) {
        DestroyBlocks(storage);
    } else {
        storage->topBlock = storage->bottomBlock;
        storage->freeSpace = storage->bottomBlock != nullptr ? storage->blockSize - kMemBlockHeader : 0;
    }
}

// The position is just the top block and its free space. Restoring it drops everything allocated
// since, while the blocks added meanwhile stay linked behind the top for reuse.
void XrSaveMemStoragePos(const XrMemStorage* storage, XrMemStoragePos* pos) {
    if (storage == nullptr || pos == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSaveMemStoragePos...(storage == NULL) || (pos == NULL)\n");
        return;
    }
    pos->topBlock = storage->topBlock;
    pos->freeSpace = storage->freeSpace;
}

void XrRestoreMemStoragePos(XrMemStorage* storage, const XrMemStoragePos* pos) {
    if (storage == nullptr || pos == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrRestoreMemStoragePos...(storage == NULL) || (pos == NULL)\n");
        return;
    }
    storage->topBlock = pos->topBlock;
    storage->freeSpace = pos->freeSpace;
    // A null top means that the position was saved before the first block existed. The storage
    // then goes to the start of its bottom block, if it has one by now, so that the chain is
    // reused and not lost.
    if (storage->topBlock == nullptr) {
        storage->topBlock = storage->bottomBlock;
        storage->freeSpace = storage->topBlock != nullptr ? storage->blockSize - kMemBlockHeader : 0;
    }
}

// Moves to a fresh block, taken from the first source that has one: a spare block behind the top,
// the parent, or the heap. The unused tail of the block left behind is given up until the storage
// is rewound.
bool XrGoNextMemBlock(XrMemStorage* storage) {
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGoNextMemBlock...storage == NULL\n");
        return false;
    }
    if (storage->topBlock == nullptr || storage->topBlock->next == nullptr) {
        XrMemBlock* block = nullptr;
        XrMemStorage* parent = storage->parent;
        if (parent != nullptr) {
            // To borrow a block, the parent is itself moved on, which may borrow from its own
            // parent or allocate; its new top is the block wanted. The parent's old position is
            // then restored and the block is cut out of its chain, so the parent's own allocations
            // stay where they were.
            XrMemStoragePos pos;
            XrSaveMemStoragePos(parent, &pos);
            if (!XrGoNextMemBlock(parent)) return false;
            block = parent->topBlock;
            XrRestoreMemStoragePos(parent, &pos);
            if (block == parent->topBlock) {
                parent->topBlock = block->prev;
                // The restored position may have been the block itself.
                if (parent->topBlock == nullptr) parent->freeSpace = 0;
            }
            if (block == parent->bottomBlock) parent->bottomBlock = block->next;
            if (block->prev != nullptr) block->prev->next = block->next;
            if (block->next != nullptr) block->next->prev = block->prev;
            // The borrowed block was the parent's only one, so the parent goes back to the state
            // of a storage without blocks.
            if (parent->bottomBlock == nullptr) {
                parent->topBlock = nullptr;
                parent->freeSpace = 0;
            }
        } else {
            block = static_cast<XrMemBlock*>(XrSafeAlloc(storage->blockSize));
            if (block == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGoNextMemBlock...block == NULL, blockSize = %d\n",
                       static_cast<int>(storage->blockSize));
                return false;
            }
        }
        block->next = nullptr;
        block->prev = storage->topBlock;
        if (storage->topBlock != nullptr) {
            storage->topBlock->next = block;
        } else {
            storage->topBlock = storage->bottomBlock = block;
        }
    }
    // A newly appended block hangs behind the old top, so this step enters it, just as it enters a
    // spare one. The very first block is already the top and has no successor, so nothing moves.
    if (storage->topBlock->next != nullptr) storage->topBlock = storage->topBlock->next;
    storage->freeSpace = storage->blockSize - kMemBlockHeader;
    return true;
}

// Hands out memory from the front of the top block's free part. It is not cleared, and it cannot
// be freed singly, only by restoring, clearing or destroying the storage.
void* XrMemStorageAlloc(XrMemStorage* storage, uint32_t size) {
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrMemStorageAlloc...storage == NULL\n");
        return nullptr;
    }
    if (size > storage->freeSpace) {
        // A request larger than an empty block is refused before the storage moves on, which would
        // waste the rest of the current block for nothing.
        if (size > AlignDown(storage->blockSize - kMemBlockHeader)) return nullptr;
        if (!XrGoNextMemBlock(storage)) return nullptr;
    }
    uint8_t* p = FreePtr(storage);
    // Rounding the remainder down moves the next start up to an aligned address, as the block size
    // is a multiple of the alignment. With an alignment of 8, 96 free bytes less 20 leave 76,
    // rounded to 72, so 24 bytes are used.
    storage->freeSpace = AlignDown(storage->freeSpace - size);
    return p;
}

// The sequence header lies in the storage too and is never freed by itself. Storage memory can
// hold old data, hence the memset before the fields are filled.
XrSeq* XrCreateSeq(XrMemStorage* storage) {
    if (storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateSeq...storage == NULL\n");
        return nullptr;
    }
    auto* seq = static_cast<XrSeq*>(XrMemStorageAlloc(storage, sizeof(XrSeq)));
    if (seq == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateSeq...seq == NULL\n");
        return nullptr;
    }
    std::memset(seq, 0, sizeof *seq);
    seq->headerSize = static_cast<int32_t>(sizeof(XrSeq));
    seq->elemSize = kXrSeqElemSize;
    seq->storage = storage;
    XrSetSeqBlockSize(seq, kXrSeqInitialDelta);
    return seq;
}

// Sets how many elements the next new block is to hold; blocks that already exist keep their size.
void XrSetSeqBlockSize(XrSeq* seq, int32_t deltaElems) {
    if (seq == nullptr || seq->storage == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSetSeqBlockSize...storage == NULL\n");
        return;
    }
    const int32_t usable =
        static_cast<int32_t>(AlignDown(seq->storage->blockSize - kMemBlockHeader - kSeqBlockHeader));
    // Zero asks for blocks of about 1024 bytes: 48-byte elements give 21, and elements above 1024
    // bytes still give 1.
    if (deltaElems == 0) deltaElems = 1024 / seq->elemSize > 1 ? 1024 / seq->elemSize : 1;
    // A sequence block has to fit into one storage block with both headers. With 1000 usable bytes
    // and 48-byte elements, a wish for 40 is cut to 20.
    if (deltaElems * seq->elemSize > usable) deltaElems = usable / seq->elemSize;
    seq->deltaElems = deltaElems;
}

// Makes room at one end, first from the sequence's own free blocks, then by stretching the last
// block, then with new storage memory. A block's count is in bytes while it is on the free list or
// newly made, and in elements once it is in the circle; the code below converts between the two.
bool XrGrowSeq(XrSeq* seq, int32_t inFront) {
    if (seq == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGrowSeq...seq == NULL\n");
        return false;
    }
    XrSeqBlock* block = seq->freeBlocks;
    const int32_t es = seq->elemSize;
    if (block != nullptr) {
        seq->freeBlocks = block->next;
    } else {
        XrMemStorage* storage = seq->storage;
        // Long sequences get larger blocks to keep the circle short: at 21 elements per block, a
        // total of 84 raises the size to 42, within the limit of a storage block.
        if (seq->total >= 4 * seq->deltaElems) XrSetSeqBlockSize(seq, 2 * seq->deltaElems);
        // The last block ends where the storage's free space begins: extend it.
        if (inFront == 0 && seq->blockMax != nullptr && storage->topBlock != nullptr) {
            const uint8_t* freePtr = FreePtr(storage);
            // A gap smaller than the alignment is only rounding, so nothing else was allocated
            // behind the last block. The block can then grow in place without a new header; its
            // element count stays and only blockMax moves.
            if (freePtr >= seq->blockMax &&
                static_cast<uint32_t>(freePtr - seq->blockMax) < kXrStorageAlign &&
                storage->freeSpace >= static_cast<uint32_t>(es)) {
                int32_t n = static_cast<int32_t>(storage->freeSpace) / es;
                if (n > seq->deltaElems) n = seq->deltaElems;
                seq->blockMax += n * es;
                storage->freeSpace = AlignDown(static_cast<uint32_t>(
                    reinterpret_cast<uint8_t*>(storage->topBlock) + storage->blockSize - seq->blockMax));
                return true;
            }
        }
        uint32_t size = static_cast<uint32_t>(seq->deltaElems * es + kSeqBlockHeader);
        // When the full size does not fit, a block of at least a third of it is still taken from
        // the current tail, cut to whole elements, so the space is not wasted. For 21 elements the
        // tail must hold 7 plus the header and alignment slack; otherwise the storage moves on to
        // its next block.
        if (storage->freeSpace < size) {
            const int32_t least = seq->deltaElems / 3 > 1 ? seq->deltaElems / 3 : 1;
            if (storage->freeSpace >= static_cast<uint32_t>(least * es + kSeqBlockHeader) + kXrStorageAlign) {
                size = (storage->freeSpace - kSeqBlockHeader) / es * es + kSeqBlockHeader;
            } else if (!XrGoNextMemBlock(storage)) {
                return false;
            }
        }
        block = static_cast<XrSeqBlock*>(XrMemStorageAlloc(storage, size));
        if (block == nullptr) return false;
        block->data = static_cast<uint8_t*>(XrAlignPtr64(reinterpret_cast<uint8_t*>(block) + kSeqBlockHeader,
                                                         static_cast<int32_t>(kXrStorageAlign)));
        block->count = static_cast<int32_t>(size) -
                       static_cast<int32_t>(block->data - reinterpret_cast<uint8_t*>(block));
        block->prev = block->next = nullptr;
    }
    // Into the circle as its last block.
    if (seq->first != nullptr) {
        block->prev = seq->first->prev;
        block->next = seq->first;
        block->prev->next = block;
        seq->first->prev = block;
    } else {
        block->prev = block->next = block;
        seq->first = block;
    }
    if (inFront == 0) {
        seq->ptr = block->data;
        seq->blockMax = block->data + block->count;
        // The index difference between a block and the first block gives the sequence position of
        // the block's first element; XrSeqElemIdx and the readers depend on this.
        block->startIndex = block == block->prev ? 0 : block->prev->startIndex + block->prev->count;
    } else {
        // A front block fills downwards, so data starts at its end. The block was linked in as the
        // last one, and because the list is a circle, moving first onto it is enough to make it
        // the front.
        const int32_t k = block->count / es;
        block->data += block->count;
        if (block != block->prev) {
            seq->first = block;
        } else {
            seq->ptr = seq->blockMax = block->data;
        }
        // The first block's startIndex is also its number of free slots in front. Adding the
        // capacity k to each block keeps the differences intact: for k = 21, the new block and an
        // old first block at 0 both get 21; after one front push the new block has 20, and the old
        // one is at position 21 - 20 = 1.
        block->startIndex = 0;
        XrSeqBlock* b = block;
        do {
            b->startIndex += k;
            b = b->next;
        } while (b != seq->first);
    }
    // From here on count means elements, and the new block has none yet.
    block->count = 0;
    return true;
}

// Takes an emptied block out of the circle and keeps it for the next XrGrowSeq; its memory does
// not return to the storage. Count becomes the capacity in bytes again, and data goes back to the
// start of the room.
void XrFreeSeqBlock(XrSeq* seq, int32_t inFront) {
    if (seq == nullptr || seq->first == nullptr) return;
    const int32_t es = seq->elemSize;
    XrSeqBlock* block = seq->first;
    if (block == block->prev) {
        // Front pops have moved data forward by startIndex elements, so these are added back to
        // recover the whole room. After three pops of 48 bytes, that is 144 bytes in front of
        // data.
        block->count = static_cast<int32_t>(seq->blockMax - block->data) + block->startIndex * es;
        block->data = seq->blockMax - block->count;
        seq->first = nullptr;
        seq->ptr = seq->blockMax = nullptr;
        seq->total = 0;
    } else {
        if (inFront == 0) {
            block = block->prev;
            block->count = static_cast<int32_t>(seq->blockMax - seq->ptr);
            // The block before now counts as full, so the next push calls XrGrowSeq, which takes
            // the freed block first.
            seq->ptr = seq->blockMax = BlockEnd(block->prev, es);
        } else {
            // The first block is empty, so its startIndex equals the slots in front of data.
            // Taking that number off each block brings the new first block back to the count of
            // its own free front slots.
            const int32_t k = block->startIndex;
            block->count = k * es;
            block->data -= block->count;
            XrSeqBlock* b = block;
            do {
                b->startIndex -= k;
                b = b->next;
            } while (b != block);
            seq->first = block->next;
        }
        block->prev->next = block->next;
        block->next->prev = block->prev;
    }
    block->next = seq->freeBlocks;
    seq->freeBlocks = block;
}

// Appends a copy and returns its place in the sequence. Blocks do not move when the sequence
// grows, so the pointer stays usable until the element is popped, the sort swaps contents or the
// storage is reset.
void* XrSeqPush(XrSeq* seq, const void* element) {
    if (seq == nullptr || element == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSeqPush...(seq == NULL) || (element == NULL)\n");
        return nullptr;
    }
    // Both pointers are null in an empty sequence, so this test also leads the first push to
    // XrGrowSeq.
    if (seq->ptr >= seq->blockMax) {
        if (!XrGrowSeq(seq, 0)) return nullptr;
    }
    uint8_t* p = seq->ptr;
    std::memcpy(p, element, static_cast<size_t>(seq->elemSize));
    seq->first->prev->count++;
    seq->total++;
    seq->ptr += seq->elemSize;
    return p;
}

void XrSeqPop(XrSeq* seq, void* element) {
    if (seq == nullptr || element == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSeqPop...(seq == NULL) || (element == NULL)\n");
        return;
    }
    if (seq->total <= 0) return;  // outside the contract; nothing to take
    seq->ptr -= seq->elemSize;
    std::memcpy(element, seq->ptr, static_cast<size_t>(seq->elemSize));
    seq->total--;
    // An emptied block leaves the circle at once. The index search and the readers' block steps
    // assume that each block in the circle holds at least one element.
    if (--seq->first->prev->count == 0) XrFreeSeqBlock(seq, 0);
}

void XrSeqPop_1(XrSeq* seq) {
    if (seq == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSeqPop_1...(seq == NULL)\n");
        return;
    }
    if (seq->total <= 0) return;
    seq->ptr -= seq->elemSize;
    seq->total--;
    if (--seq->first->prev->count == 0) XrFreeSeqBlock(seq, 0);
}

void* XrSeqPushFront(XrSeq* seq, const void* element) {
    if (seq == nullptr || element == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSeqPushFront...(seq == NULL) || (element == NULL)\n");
        return nullptr;
    }
    // A startIndex of 0 means no slot is left in front of the first block. Slots opened by earlier
    // front pops are filled again before the sequence grows.
    if (seq->first == nullptr || seq->first->startIndex == 0) {
        if (!XrGrowSeq(seq, 1)) return nullptr;
    }
    XrSeqBlock* block = seq->first;
    block->data -= seq->elemSize;
    std::memcpy(block->data, element, static_cast<size_t>(seq->elemSize));
    block->count++;
    block->startIndex--;
    seq->total++;
    return block->data;
}

void XrSeqPopFront(XrSeq* seq, void* element) {
    if (seq == nullptr || element == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSeqPopFront...(seq == NULL) || (element == NULL)\n");
        return;
    }
    if (seq->total <= 0) return;
    XrSeqBlock* block = seq->first;
    std::memcpy(element, block->data, static_cast<size_t>(seq->elemSize));
    block->data += seq->elemSize;
    // Raising startIndex along with data lowers the position of each later block by one, without
    // visiting those blocks.
    block->startIndex++;
    seq->total--;
    if (--block->count == 0) XrFreeSeqBlock(seq, 1);
}

void* XrGetSeqElem(const XrSeq* seq, int32_t index) {
    if (seq == nullptr) return nullptr;
    const int32_t total = seq->total;
    // An index may lie one length outside the range on either side. With 10 elements, -1 gives the
    // last and 12 gives index 2, while 25 and -11 give null.
    if (index < 0 || index >= total) {
        if (index < 0) index += total;
        if (index >= total) index -= total;
        if (index < 0 || index >= total) return nullptr;
    }
    XrSeqBlock* block = LocateIndex(seq, &index);
    return block->data + index * seq->elemSize;
}

// Searches block by block for the one whose address range holds the pointer; any address inside an
// element yields that element's index. The block output is written only on success, and -1 means
// that the pointer is not in the sequence.
int32_t XrSeqElemIdx(const XrSeq* seq, const void* element, XrSeqBlock** block) {
    if (seq == nullptr || element == nullptr || block == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrSeqElemIdx...(seq == NULL) || (_element == NULL) || (_block == NULL)\n");
        return 0;
    }
    const auto* el = static_cast<const uint8_t*>(element);
    XrSeqBlock* first = seq->first;
    XrSeqBlock* b = first;
    if (b == nullptr) return -1;
    do {
        if (el >= b->data && el < BlockEnd(b, seq->elemSize)) {
            *block = b;
            return static_cast<int32_t>((el - b->data) / seq->elemSize) + b->startIndex - first->startIndex;
        }
        b = b->next;
    } while (b != first);
    return -1;
}

int32_t XrSliceLength(const XrSeq* seq, int32_t start, int32_t end) {
    if (seq == nullptr) {
        XR_LOG(XR_LOG_ERROR,
               "brenvolta-lib:XrSliceLength...(seq == NULL) || (_element == NULL) || (_block == NULL)\n");
        return 0;
    }
    const int32_t total = seq->total;
    int32_t length = 0;
    // An end of 0 or below counts from the sequence's end, and a slice may wrap. With 10 elements,
    // (2, 0) is 8 long, (-3, 0) is 3, and (8, 2) covers 8, 9, 0 and 1, which makes 4. Equal bounds
    // give an empty slice, (0, 0) included.
    if (start != end) {
        if (start < 0) start += total;
        if (end <= 0) end += total;
        length = end - start;
        // An empty sequence cannot shorten a negative length.
        while (length < 0 && total > 0) length += total;
        if (length < 0) length = 0;
        if (length > total) length = total;
    }
    return length;
}

// The array must have room for the slice length times the element size. An empty slice returns
// null, just as a null argument does.
void* XrCvtSeqToArray(const XrSeq* seq, void* array, int32_t start, int32_t end) {
    if (seq == nullptr || array == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCvtSeqToArray...(seq == NULL) || (array == NULL)\n");
        return nullptr;
    }
    int64_t bytes = static_cast<int64_t>(XrSliceLength(seq, start, end)) * seq->elemSize;
    if (bytes == 0) return nullptr;
    XrSeqReader reader;
    XrStartReadSeq(seq, &reader);
    XrSetSeqReaderPos(&reader, start, 0);
    auto* dst = static_cast<uint8_t*>(array);
    while (bytes > 0) {
        // The first round copies from the start position to its block's end, and later rounds copy
        // whole blocks. Following next around the circle makes a wrapping slice work without a
        // special case.
        int64_t n = reader.blockMax - reader.ptr;
        if (n > bytes) n = bytes;
        std::memcpy(dst, reader.ptr, static_cast<size_t>(n));
        dst += n;
        bytes -= n;
        reader.block = reader.block->next;
        reader.ptr = reader.blockMin = reader.block->data;
        reader.blockMax = BlockEnd(reader.block, seq->elemSize);
    }
    return array;
}

// The reader stores block bounds and the first block's startIndex as they are now, so changes to
// the sequence call for a fresh start. For an empty sequence block stays null, which the other
// reader functions test.
void XrStartReadSeq(const XrSeq* seq, XrSeqReader* reader) {
    if (seq == nullptr || reader == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrStartReadSeq...(seq == NULL) || (reader == NULL)\n");
        return;
    }
    std::memset(reader, 0, sizeof *reader);
    reader->headerSize = static_cast<int32_t>(sizeof(XrSeqReader));
    reader->seq = seq;
    XrSeqBlock* first = seq->first;
    if (first != nullptr) {
        XrSeqBlock* last = first->prev;
        reader->block = first;
        reader->ptr = reader->blockMin = first->data;
        reader->blockMax = BlockEnd(first, seq->elemSize);
        reader->deltaIndex = first->startIndex;
        reader->prevElem = last->data + (last->count - 1) * seq->elemSize;
    }
}

// A forward step lands on the first element of the next block, a backward step on the last element
// of the previous one. The circle has no end mark, so the caller must count elements to know when
// to stop.
void XrChangeSeqBlock(XrSeqReader* reader, int32_t direction) {
    if (reader == nullptr || reader->block == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrChangeSeqBlock...reader == NULL\n");
        return;
    }
    const int32_t es = reader->seq->elemSize;
    if (direction > 0) {
        reader->block = reader->block->next;
        reader->ptr = reader->block->data;
    } else {
        reader->block = reader->block->prev;
        reader->ptr = BlockEnd(reader->block, es) - es;
    }
    reader->blockMin = reader->block->data;
    reader->blockMax = BlockEnd(reader->block, es);
}

int32_t XrGetSeqReaderPos(const XrSeqReader* reader) {
    if (reader == nullptr || reader->block == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGetSeqReaderPos...reader == NULL\n");
        return 0;
    }
    // Two elements into a block with startIndex 25, read with a deltaIndex of 21, gives position 2
    // + 25 - 21 = 6.
    return static_cast<int32_t>((reader->ptr - reader->blockMin) / reader->seq->elemSize) +
           reader->block->startIndex - reader->deltaIndex;
}

// An absolute index is wrapped at most once, as in XrGetSeqElem, and the reader stays where it was
// if the index is still outside. A relative move may pass the ends of the sequence and go round
// the circle.
void XrSetSeqReaderPos(XrSeqReader* reader, int32_t index, int32_t isRelative) {
    if (reader == nullptr || reader->seq == nullptr || reader->block == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSetSeqReaderPos...reader == NULL\n");
        return;
    }
    const XrSeq* seq = reader->seq;
    const int32_t es = seq->elemSize;
    if (isRelative == 0) {
        const int32_t total = seq->total;
        if (index < 0) {
            index += total;
        } else if (index >= total) {
            index -= total;
        }
        if (index < 0 || index >= total) return;  // outside the contract
        XrSeqBlock* block = LocateIndex(seq, &index);
        reader->ptr = block->data + index * es;
        if (reader->block != block) {
            reader->block = block;
            reader->blockMin = block->data;
            reader->blockMax = BlockEnd(block, es);
        }
        return;
    }
    // Relative: work in element offsets from the block start, no stray pointers.
    int64_t offset = (reader->ptr - reader->blockMin) + static_cast<int64_t>(index) * es;
    if (index > 0) {
        // Each step takes off the length of the block being left. In blocks of 4, moving 2 on from
        // element 3 gives offset 5, so the reader ends at element 1 of the next block.
        while (offset >= reader->blockMax - reader->blockMin) {
            offset -= reader->blockMax - reader->blockMin;
            reader->block = reader->block->next;
            reader->blockMin = reader->block->data;
            reader->blockMax = BlockEnd(reader->block, es);
        }
    } else {
        // Here the length of the block being entered is added: moving 3 back from element 1 gives
        // -2, and a previous block of 4 makes that element 2.
        while (offset < 0) {
            reader->block = reader->block->prev;
            reader->blockMin = reader->block->data;
            reader->blockMax = BlockEnd(reader->block, es);
            offset += reader->blockMax - reader->blockMin;
        }
    }
    reader->ptr = reader->blockMin + offset;
}

void XrSwapElems(uint8_t* a, uint8_t* b, int32_t elemSize) {
    if (a == nullptr || b == nullptr || elemSize == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSwapElems...(a == NULL) || (b == NULL) || (elemSize == 0)\n");
        return;
    }
    for (int32_t i = 0; i < elemSize; ++i) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Returns one of the three pointers without moving data, after two or three comparisons. For
// values 1, 3, 2, a is below b, b is not below c and a is below c, so c is the median.
uint8_t* XrMedium3(uint8_t* a, uint8_t* b, uint8_t* c, XrCmpFunc cmp) {
    if (a == nullptr || b == nullptr || c == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrMedium3...(a == NULL) || (b == NULL) || (c == NULL)\n");
        return nullptr;
    }
    if (cmp(a, b, nullptr) < 0) {
        if (cmp(b, c, nullptr) < 0) return b;
        return cmp(a, c, nullptr) < 0 ? c : a;
    }
    if (cmp(b, c, nullptr) > 0) return b;
    return cmp(a, c, nullptr) < 0 ? a : c;
}

void* XrAlignPtr32(void* p) {
    if (p == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrAlignPtr32...ptr == NULL\n");
        return nullptr;
    }
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + 3u) & ~static_cast<uintptr_t>(3u));
}

// The mask needs a power of two: address 0x1005 with an alignment of 8 becomes 0x1008, and an
// aligned address stays as it is.
void* XrAlignPtr64(void* p, int32_t align) {
    if (p == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrAlignPtr64...ptr == NULL\n");
        return nullptr;
    }
    const uintptr_t a = static_cast<uintptr_t>(align);
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + a - 1u) & ~(a - 1u));
}

// ---- XrSeqSort: quicksort on element positions -------------------------

namespace {

// Lets the sort address elements by position, so it need not know where blocks begin and end. The
// price is a block search on each access.
struct SortView {
    XrSeq* seq;
    XrCmpFunc cmp;
    uint8_t* At(int32_t i) const { return static_cast<uint8_t*>(XrGetSeqElem(seq, i)); }
    int32_t Cmp(int32_t i, int32_t j) const { return cmp(At(i), At(j), nullptr); }
    void Swap(int32_t i, int32_t j) const { XrSwapElems(At(i), At(j), seq->elemSize); }
    // Both bounds are inclusive. Swapping neighbours only when the left one is strictly greater
    // leaves equal elements in their order.
    void InsertionSort(int32_t lb, int32_t ub) const {
        for (int32_t i = lb + 1; i <= ub; ++i) {
            for (int32_t j = i; j > lb && Cmp(j - 1, j) > 0; --j) Swap(j - 1, j);
        }
    }
    int32_t IndexOf(const uint8_t* p) const {
        XrSeqBlock* block = nullptr;
        return XrSeqElemIdx(seq, p, &block);
    }
    // XrMedium3 returns a pointer, which is turned back into a position because the sort works
    // with positions only.
    int32_t Median(int32_t a, int32_t b, int32_t c) const {
        return IndexOf(XrMedium3(At(a), At(b), At(c), cmp));
    }
};

}  // namespace

// Quicksort with a stack of its own in place of recursion, splitting each segment into less, equal
// and greater parts. Elements that compare equal may change their order. The comparison function
// gets null as its third argument.
void XrSeqSort(XrSeq* seq, XrCmpFunc cmp) {
    if (seq == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSeqSort...seq == NULL\n");
        return;
    }
    if (seq->total <= 1) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrSeqSort...seq->total <= 1\n");
        return;
    }
    if (cmp == nullptr) return;
    const SortView v{seq, cmp};
    struct Segment {
        int32_t lb, ub;
    };
    Segment stack[kSortStackSize];
    int sp = 0;
    bool swapped = false;  // cleared once for the whole sort
    stack[0] = {0, seq->total - 1};
    while (sp >= 0) {
        int32_t lb = stack[sp].lb;
        int32_t ub = stack[sp].ub;
        --sp;
        for (;;) {
            const int32_t n = ub - lb + 1;
            if (n <= 7) {
                v.InsertionSort(lb, ub);
                break;
            }
            int32_t pivot;
            const int32_t mid = lb + n / 2;
            // Large segments take the median of three medians. For positions 0 to 79, d is 10 and
            // the samples are 0, 10, 20, then 30, 40, 50, then 59, 69, 79.
            if (n > 40) {
                const int32_t d = n / 8;
                const int32_t p1 = v.Median(lb, lb + d, lb + 2 * d);
                const int32_t p2 = v.Median(mid - d, mid, mid + d);
                const int32_t p3 = v.Median(ub - 2 * d, ub - d, ub);
                pivot = v.Median(p1, p2, p3);
            } else {
                pivot = v.Median(lb, mid, ub);
            }
            // The pivot waits at lb, which the scan never touches, so its position stays valid
            // while other elements are swapped.
            if (pivot != lb) v.Swap(pivot, lb);
            pivot = lb;
            int32_t l = lb + 1, l1 = lb + 1;
            int32_t r = ub, r1 = ub;
            // During the scan, lb to l1 - 1 equals the pivot, l1 to l - 1 is less, r + 1 to r1 is
            // greater and r1 + 1 to ub equals it again; l to r is still unread. Both exits leave l
            // at r + 1.
            for (;;) {
                int32_t c = 0;
                while (l != r && (c = v.Cmp(l, pivot)) <= 0) {
                    if (c == 0) {
                        if (l1 != l) v.Swap(l1, l);
                        swapped = true;
                        ++l1;
                    }
                    ++l;
                }
                while (l != r && (c = v.Cmp(r, pivot)) >= 0) {
                    if (c == 0) {
                        if (r1 != r) v.Swap(r1, r);
                        swapped = true;
                        --r1;
                    }
                    --r;
                }
                // One unread element is left; it joins the left or the right side so that no
                // position stays unassigned.
                if (l == r) {
                    c = v.Cmp(l, pivot);
                    if (c == 0) {
                        if (l1 != l) v.Swap(l1, l);
                        swapped = true;
                        ++l1;
                    }
                    if (c <= 0) {
                        ++l;
                    } else {
                        --r;
                    }
                    break;
                }
                v.Swap(l, r);
                swapped = true;
                ++l;
                // The test comes before r moves: if l has reached r, that slot already holds the
                // greater element just swapped in, and the scan is complete.
                const bool met = l == r;
                --r;
                if (met) break;
            }
            // A split without a single swap hints at sorted data, which insertion sort finishes
            // cheaply. The flag is never cleared again, so this shortcut ends with the first swap
            // of the whole sort.
            if (!swapped) {
                v.InsertionSort(lb, ub);
                break;
            }
            // Pivot-equal blocks from both ends next to the centre.
            int32_t k = l - l1 < l1 - lb ? l - l1 : l1 - lb;
            // Only the shorter of the two runs has to be swapped across. With equals at 0 to 2 and
            // lesser ones at 3 to 7, k is 3; swapping 0 to 2 with 5 to 7 puts the lesser ones at 0
            // to 4.
            for (int32_t j = 0; j < k; ++j) v.Swap(lb + j, l - k + j);
            k = ub - r1 < r1 - r ? ub - r1 : r1 - r;
            for (int32_t j = 0; j < k; ++j) v.Swap(r + 1 + j, ub - k + 1 + j);
            // The equal elements in the middle are now in their final place, so only nl elements
            // at the low end and nr at the high end remain; a part of 0 or 1 needs no work.
            const int32_t nl = l - l1;
            const int32_t nr = r1 - r;
            if (nl > 1 && nr > 1) {
                // Stack the larger part, go on with the smaller one.
                if (sp + 1 >= kSortStackSize) {
                    v.InsertionSort(lb, ub);  // cannot happen: depth stays below log2(total)
                    break;
                }
                if (nl > nr) {
                    stack[++sp] = {lb, lb + nl - 1};
                    lb = ub - nr + 1;
                } else {
                    stack[++sp] = {ub - nr + 1, ub};
                    ub = lb + nl - 1;
                }
            } else if (nl > 1) {
                ub = lb + nl - 1;
            } else if (nr > 1) {
                lb = ub - nr + 1;
            } else {
                break;
            }
        }
    }
}

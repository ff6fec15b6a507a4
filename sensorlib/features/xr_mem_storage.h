// Block memory storages, growable sequences of fixed-size elements inside
// them, sequence readers and the in-place quicksort XrSeqSort.
//
// The feature detector collects its keypoints here: a storage hands out memory
// from large blocks (XrSafeAlloc) and frees nothing singly; a sequence grows by
// chaining blocks from its storage (doubling its step until a block fills a
// storage block, extending its last block in place, reusing emptied blocks);
// everything goes at once with the storage. Callers: the detector units
// (scale-space extrema, orientations and descriptors, entry points).
//
// What always holds:
// - The elements of a sequence are, in order, those of `first`, of its `next`
//   block, ... up to the block before `first` (a circular list); each block's
//   startIndex is the sum of the counts before it, measured from `first`.
// - Every allocation inside a storage starts on a kXrStorageAlign boundary
//   (4 bytes in the 32-bit build, the pointer size otherwise), so records with
//   pointers can live in storage blocks. Block, sequence and element sizes are
//   those of the records of the build (the 32-bit build has the classic 8-, 20-,
//   52- and 36-byte sizes); nothing stores these records, so only the capacity
//   arithmetic depends on them, never an element's order or value.
// - Pointer arguments are checked; a null one logs one level-5 line naming the
//   function and gives null, false, 0 or no effect.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kXrStorageAlign = sizeof(void*);
inline constexpr int32_t kXrDefaultBlockSize = 8064;
inline constexpr int32_t kXrSeqInitialDelta = 28;

struct XrMemBlock {
    XrMemBlock* prev;
    XrMemBlock* next;
};

struct XrMemStorage {
    XrMemBlock* bottomBlock;  // first block of the chain
    XrMemBlock* topBlock;     // current block; allocation happens at its end
    XrMemStorage* parent;     // storage lending its blocks, or null
    uint32_t blockSize;       // bytes per block including the header
    uint32_t freeSpace;       // bytes still free at the end of topBlock
};

struct XrMemStoragePos {
    XrMemBlock* topBlock;
    uint32_t freeSpace;
};

struct XrSeqBlock {
    XrSeqBlock* prev;
    XrSeqBlock* next;
    int32_t startIndex;  // sequence index of the first element
    int32_t count;       // elements; capacity in bytes while free or being prepared
    uint8_t* data;       // first element
};

struct XrSeq {
    int32_t headerSize;
    void* link[4];  // unused links of the classic layout, zero
    int32_t total;
    int32_t elemSize;
    uint8_t* blockMax;  // end of the space of the last block
    uint8_t* ptr;       // next write position in the last block
    int32_t deltaElems;
    XrMemStorage* storage;
    XrSeqBlock* freeBlocks;  // emptied blocks kept for reuse (through next)
    XrSeqBlock* first;
};

struct XrSeqReader {
    int32_t headerSize;
    const XrSeq* seq;
    XrSeqBlock* block;
    uint8_t* ptr;
    uint8_t* blockMin;
    uint8_t* blockMax;
    int32_t deltaIndex;
    uint8_t* prevElem;
};

// The classic 32-bit sizes of the records.
static_assert(sizeof(void*) != 4 || sizeof(XrMemStorage) == 20, "storage record is 20 bytes on 32 bits");
static_assert(sizeof(void*) != 4 || sizeof(XrSeq) == 52, "sequence header is 52 bytes on 32 bits");
static_assert(sizeof(void*) != 4 || sizeof(XrSeqBlock) == 20, "sequence block header is 20 bytes on 32 bits");
static_assert(sizeof(void*) != 4 || sizeof(XrSeqReader) == 32, "reader is 32 bytes on 32 bits");

// Comparison of two elements: negative, zero or positive. The sort passes a
// null userData.
typedef int32_t (*XrCmpFunc)(const void* a, const void* b, void* userData);

// Element size of every sequence XrCreateSeq makes: the detector's keypoint
// record (36 bytes in the 32-bit build).
extern const int32_t kXrSeqElemSize;

// Storage.
bool XrInitMemStorage(XrMemStorage* storage, int32_t blockSize);
XrMemStorage* XrCreateMemStorage(int32_t blockSize);
XrMemStorage* XrCreateChildMemStorage(XrMemStorage* parent);
void XrDestroyMemStorage(XrMemStorage* storage);
void XrReleaseMemStorage(XrMemStorage** storage);
void XrClearMemStorage(XrMemStorage* storage);
void XrSaveMemStoragePos(const XrMemStorage* storage, XrMemStoragePos* pos);
void XrRestoreMemStoragePos(XrMemStorage* storage, const XrMemStoragePos* pos);
bool XrGoNextMemBlock(XrMemStorage* storage);
void* XrMemStorageAlloc(XrMemStorage* storage, uint32_t size);

// Sequences.
XrSeq* XrCreateSeq(XrMemStorage* storage);
void XrSetSeqBlockSize(XrSeq* seq, int32_t deltaElems);
bool XrGrowSeq(XrSeq* seq, int32_t inFront);
void XrFreeSeqBlock(XrSeq* seq, int32_t inFront);
void* XrSeqPush(XrSeq* seq, const void* element);
void XrSeqPop(XrSeq* seq, void* element);
void XrSeqPop_1(XrSeq* seq);
void* XrSeqPushFront(XrSeq* seq, const void* element);
void XrSeqPopFront(XrSeq* seq, void* element);
// index may lie in -total .. 2 total - 1 (wrapped once); null otherwise.
void* XrGetSeqElem(const XrSeq* seq, int32_t index);
int32_t XrSeqElemIdx(const XrSeq* seq, const void* element, XrSeqBlock** block);
int32_t XrSliceLength(const XrSeq* seq, int32_t start, int32_t end);
void* XrCvtSeqToArray(const XrSeq* seq, void* array, int32_t start, int32_t end);
void XrSeqSort(XrSeq* seq, XrCmpFunc cmp);

// Readers and small operations.
void XrStartReadSeq(const XrSeq* seq, XrSeqReader* reader);
void XrChangeSeqBlock(XrSeqReader* reader, int32_t direction);
int32_t XrGetSeqReaderPos(const XrSeqReader* reader);
void XrSetSeqReaderPos(XrSeqReader* reader, int32_t index, int32_t isRelative);
void XrSwapElems(uint8_t* a, uint8_t* b, int32_t elemSize);
uint8_t* XrMedium3(uint8_t* a, uint8_t* b, uint8_t* c, XrCmpFunc cmp);
void* XrAlignPtr32(void* p);
void* XrAlignPtr64(void* p, int32_t align);

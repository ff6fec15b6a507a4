// Image and template lists (see ormel_lists.h). One set of list operations
// serves both node kinds; each public operation names its list and its log
// texts. A save allocates the node and its copy on one path and links the
// node only when both exist, so no node without data is ever counted.
#include "sensorlib/sensor/ormel_lists.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/sensor/ormel_config_info.h"
#include "sensorlib/sensor/ormel_sensor_instance.h"

// Keeps four null-terminated lists whose heads are the globals below; the public functions pick a
// list and the templates do the linking, copying and freeing. A save copies the caller's bytes
// into a new node at the tail, a fetch finds a node by its count and copies bytes back, and a node
// goes away by a take, by mark and purge, or with the whole list. The heads are changed without a
// lock, so calls on one list have to follow one another. Marking is a step of its own: a marked
// node can still be fetched and counted until the purge runs.
ST_ImageNode* g_imageRescan = nullptr;
ST_ImageNode* g_enrollImage = nullptr;
ST_TplNode* tplNodeList = nullptr;
ST_ImageNode* g_imageSave = nullptr;

namespace {

// These overloads let the templates below work on either node type. Data returns a reference to
// the pointer, so Append can store the copy through it.
uint8_t*& Data(ST_ImageNode* n) { return n->imageRescanBuf; }
uint8_t*& Data(ST_TplNode* n) { return n->tplBuf; }
uint32_t Size(const ST_ImageNode* n) { return n->imageSize; }
uint32_t Size(const ST_TplNode* n) { return n->tplLen; }
void SetSize(ST_ImageNode* n, uint32_t s) { n->imageSize = s; }
void SetSize(ST_TplNode* n, uint32_t s) { n->tplLen = s; }
void SetIndex(ST_ImageNode* n, uint8_t i) { n->index = i; }
// Template nodes have no index field: the setter drops the value and Index below reads 0, which
// lets Append treat both kinds alike.
void SetIndex(ST_TplNode*, uint8_t) {}
uint8_t Index(const ST_ImageNode* n) { return n->index; }
uint8_t Index(const ST_TplNode*) { return 0; }

template <typename Node>
void FreeNode(Node* n) {
    // The copy goes first because the node holds the pointer to it. The parameter n is itself a
    // copy, so the caller's pointer is not cleared: read pNext and unlink the node before calling
    // this.
    XrSafeFree(Data(n));
    XrSafeFree(n);
}

// Walks the whole list, so the cost grows with its length; an empty list gives null, which Append
// takes as the sign to start a new one.
template <typename Node>
Node* Last(Node* head) {
    while (head != nullptr && head->pNext != nullptr) head = head->pNext;
    return head;
}

// Appends a node holding a copy of size bytes of data; nothing changes when
// the node or its copy cannot be had.
template <typename Node>
void Append(Node*& head, const uint8_t* data, uint32_t size, uint8_t firstCnt) {
    // This function does not write pNext, so the end of the list depends on XrSafeAlloc handing
    // back zeroed memory.
    Node* node = static_cast<Node*>(XrSafeAlloc(sizeof(Node)));
    uint8_t* copy = static_cast<uint8_t*>(XrSafeAlloc(size));
    // The list has not been touched yet, so giving back whichever of the two was obtained is all
    // the undoing needed.
    if (node == nullptr || copy == nullptr) {
        XrSafeFree(copy);
        XrSafeFree(node);
        return;
    }
    std::memcpy(copy, data, size);
    Data(node) = copy;
    SetSize(node, size);
    node->isValid = 1;
    // The new count follows the last node, not the number of nodes. With 1, 2, 3 in the list,
    // taking 2 makes the next save 4, while taking 3 makes it 3 again.
    Node* last = Last(head);
    if (last == nullptr) {
        node->currentCnt = firstCnt;
        SetIndex(node, 1);
        head = node;
    } else {
        node->currentCnt = static_cast<uint8_t>(last->currentCnt + 1);
        SetIndex(node, static_cast<uint8_t>(Index(last) + 1));
        last->pNext = node;
    }
}

// The first match from the head wins, so if counts repeat after a wrap the older node is found.
// prev is written on a match alone and is null when the match is the head.
template <typename Node>
Node* Find(Node* head, uint8_t count, Node** prev) {
    Node* before = nullptr;
    for (Node* n = head; n != nullptr; before = n, n = n->pNext) {
        if (n->currentCnt == count) {
            if (prev != nullptr) *prev = before;
            return n;
        }
    }
    return nullptr;
}

// Copies at most the node's own size of the node with that count; with take
// the node is then unlinked and released. False when no node has the count.
template <typename Node>
bool Fetch(Node*& head, uint8_t* dst, uint32_t length, uint8_t count, bool take) {
    if (dst == nullptr && length != 0) return false;  // a fetch with nowhere to copy changes nothing
    Node* prev = nullptr;
    Node* n = Find(head, count, &prev);
    if (n == nullptr) return false;
    // The smaller of the two lengths is copied: 100 bytes asked of an 80-byte node give 80, and
    // the rest of dst keeps its content. The caller is not told how many were written.
    if (dst != nullptr) std::memcpy(dst, Data(n), length < Size(n) ? length : Size(n));
    if (take) {
        // Without a predecessor the node is the head, so the global itself must move on; the node
        // has to be out of the chain before it is freed.
        if (prev == nullptr) {
            head = n->pNext;
        } else {
            prev->pNext = n->pNext;
        }
        FreeNode(n);
    }
    return true;
}

template <typename Node>
void Mark(Node* head, uint8_t count) {
    // The cast is needed because a bare nullptr does not let the compiler deduce Node for the
    // third parameter.
    Node* n = Find(head, count, static_cast<Node**>(nullptr));
    if (n != nullptr) n->isValid = 0;
}

// Drops every invalid node and numbers the valid ones 1, 2, 3 ... in order.
template <typename Node>
void Purge(Node*& head) {
    // Counts 1, 2, 3, 4 with 2 marked invalid become 1, 2, 3, so a count a caller noted before the
    // purge may name another node afterwards. The index field is left alone.
    uint8_t running = 1;
    Node* prev = nullptr;
    Node* n = head;
    while (n != nullptr) {
        // Read before the node may be freed; the loop continues from here.
        Node* next = n->pNext;
        if (n->isValid != 0) {
            n->currentCnt = running++;
            // prev moves over kept nodes alone, so several invalid nodes in a row are all bridged
            // from the same predecessor.
            prev = n;
        } else {
            if (prev == nullptr) {
                head = next;
            } else {
                prev->pNext = next;
            }
            FreeNode(n);
        }
        n = next;
    }
}

template <typename Node>
void Destroy(Node*& head) {
    while (head != nullptr) {
        // The successor is saved before the free, and the head reaches null after the last node,
        // leaving the list ready for new saves.
        Node* next = head->pNext;
        FreeNode(head);
        head = next;
    }
}

uint32_t ConfiguredImageSize(void) {
    const ST_OrmelConfigInfo* c = g_ormelConfigInfo;
    if (c == nullptr) return 0;
    // Widened to 64 bits so that the product cannot wrap before the range check. A missing record
    // and a product too large for 32 bits both give 0, which SaveImage refuses as unknown.
    const uint64_t size = uint64_t{c->columns} * c->rows;
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

uint32_t FrameSize(void) {
    const ST_SpiInstance* spi = g_spiInstance;
    return spi == nullptr ? 0 : uint32_t{spi->frame_cols} * spi->frame_rows;
}

// Save of one image list: null image and unknown size are refused.
void SaveImage(ST_ImageNode*& head, const uint8_t* image, uint32_t size, uint8_t firstCnt, const char* name,
               const char* nullLine) {
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter.\n", name);
    if (image == nullptr) {
        // nullLine is used as the format, so it must hold exactly one %s for the name.
        XR_LOG(XR_LOG_ERROR, nullLine, name);
        return;
    }
    if (size == 0) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...image size unknown\n", name);
        return;
    }
    // The caller passes no length, so image must hold at least size bytes. The size is fixed per
    // node at the save; later changes of the configuration affect new nodes alone.
    Append(head, image, size, firstCnt);
}

// True means the list was empty and the caller should leave. A count missing from a list that has
// nodes is not logged, since the callers ignore the result of Fetch.
template <typename Node>
bool ReportEmpty(Node* head, const char* line, const char* name) {
    if (head != nullptr) return false;
    XR_LOG(XR_LOG_ERROR, line, name);
    return true;
}

template <typename Node>
void DestroyNamed(Node*& head, const char* line, const char* name) {
    if (head == nullptr) {
        XR_LOG(XR_LOG_INFO, line, name);
        return;
    }
    Destroy(head);
}

// Each text takes the function name in its %s. Names ending in 6 mark the variant with six dots
// where the plain one has three.
constexpr const char kRescanEmpty[] = "brenvolta-lib:%s...g_imageRescan is empty!\n";
constexpr const char kEnrollEmpty[] = "brenvolta-lib:%s...g_enrollImage is empty!\n";
constexpr const char kEnrollEmpty6[] = "brenvolta-lib:%s......g_enrollImage is empty!\n";
constexpr const char kTplEmpty[] = "brenvolta-lib:%s...tplNodeList is empty!\n";
constexpr const char kTplEmpty6[] = "brenvolta-lib:%s......tplNodeList is empty!\n";
constexpr const char kSaveEmpty[] = "brenvolta-lib:%s......g_imageSave is empty!\n";
constexpr const char kNullBuf[] = "brenvolta-lib:%s...buf = NULL\n";
constexpr const char kNullBuf6[] = "brenvolta-lib:%s......buf = NULL\n";

}  // namespace

// ---- rescan images ----

void ormel_SaveRescanImage(const uint8_t* image) {
    // Counting starts at 0 here, unlike the other lists, so the first rescan image is fetched with
    // count 0.
    SaveImage(g_imageRescan, image, ConfiguredImageSize(), 0, "ormel_SaveRescanImage", kNullBuf);
}

void ormel_GetFpImageBuff(uint8_t* dst, uint16_t length, uint8_t count) {
    if (ReportEmpty(g_imageRescan, kRescanEmpty, "ormel_GetFpImageBuff")) return;
    Fetch(g_imageRescan, dst, length, count, true);
}

void ormel_GetFpImageBuffOnly(uint8_t* dst, uint16_t length, uint8_t count) {
    if (ReportEmpty(g_imageRescan, kRescanEmpty, "ormel_GetFpImageBuffOnly")) return;
    Fetch(g_imageRescan, dst, length, count, false);
}

uint8_t ormel_GetFpImageNum(uint8_t* out) {
    if (out == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_GetFpImageNum......input error\n");
        return 0xFF;
    }
    // One stored image gives 0, so 0 does not mean an empty list here; 255 stands for that.
    const ST_ImageNode* last = Last(g_imageRescan);
    if (last == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:ormel_GetFpImageNum......NO rescan image!\n");
        *out = 0xFF;
        return 0xFF;
    }
    *out = last->currentCnt;
    return last->currentCnt;
}

void ormel_DestroyRescanImage(void) {
    DestroyNamed(g_imageRescan, "brenvolta-lib:%s...g_imageRescan is empty, do nothing!\n",
                 "ormel_DestroyRescanImage");
}

// ---- enrolment images ----

void ormel_SaveEnrollImage(const uint8_t* image) {
    SaveImage(g_enrollImage, image, ConfiguredImageSize(), 1, "ormel_SaveEnrollImage", kNullBuf);
}

void ormel_GetEnrollImageBuff(uint8_t* dst, uint16_t length, uint8_t count) {
    if (ReportEmpty(g_enrollImage, kEnrollEmpty, "ormel_GetEnrollImageBuff")) return;
    Fetch(g_enrollImage, dst, length, count, true);
}

void ormel_GetEnrollImageBuffOnly(uint8_t* dst, uint16_t length, uint8_t count) {
    if (ReportEmpty(g_enrollImage, kEnrollEmpty6, "ormel_GetEnrollImageBuffOnly")) return;
    Fetch(g_enrollImage, dst, length, count, false);
}

void ormel_SetEnrollImageInvalid(uint8_t count) {
    if (ReportEmpty(g_enrollImage, kEnrollEmpty6, "ormel_SetEnrollImageInvalid")) return;
    Mark(g_enrollImage, count);
}

void ormel_DeleteInvalidEnrollImage(void) {
    if (ReportEmpty(g_enrollImage, kEnrollEmpty6, "ormel_DeleteInvalidEnrollImage")) return;
    Purge(g_enrollImage);
}

uint8_t ormel_GetEnrollImageNum(void) {
    const ST_ImageNode* last = Last(g_enrollImage);
    if (last == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NO enroll image!\n", "ormel_GetEnrollImageNum");
        return 0;
    }
    // This is a count, not a number of nodes: after 1 is taken from 1, 2, 3 it is still 3, until a
    // purge renumbers the rest.
    return last->currentCnt;
}

void ormel_DestroyEnrollImage(void) {
    DestroyNamed(g_enrollImage, "brenvolta-lib:%s...g_enrollImage is empty, do nothing!\n",
                 "ormel_DestroyEnrollImage");
}

// ---- templates ----

void ormel_SaveImageTpls(const uint8_t* tpl, uint32_t length) {
    static const char kName[] = "ormel_SaveImageTpls";
    XR_LOG(XR_LOG_TRACE, "brenvolta-lib:%s...enter.\n", kName);
    if (tpl == nullptr) {
        XR_LOG(XR_LOG_ERROR, kNullBuf, kName);
        return;
    }
    Append(tplNodeList, tpl, length, 1);
}

void ormel_GetImageTplBuff(uint8_t* dst, uint8_t count) {
    if (ReportEmpty(tplNodeList, kTplEmpty, "ormel_GetImageTplBuff")) return;
    // UINT32_MAX makes the node's own length the limit, so dst must have room for all of it; ask
    // ormel_GetImageTplLen with the same count first. A null dst is refused by Fetch and the node
    // stays.
    Fetch(tplNodeList, dst, UINT32_MAX, count, true);
}

void ormel_GetImageTplBuffOnly(uint8_t* dst, uint8_t count) {
    if (ReportEmpty(tplNodeList, kTplEmpty6, "ormel_GetImageTplBuffOnly")) return;
    Fetch(tplNodeList, dst, UINT32_MAX, count, false);
}

void ormel_SetImageTplInvalid(uint8_t count) {
    if (ReportEmpty(tplNodeList, kTplEmpty6, "ormel_SetImageTplInvalid")) return;
    Mark(tplNodeList, count);
}

void ormel_DeleteInvalidImageTpl(void) {
    if (ReportEmpty(tplNodeList, kTplEmpty6, "ormel_DeleteInvalidImageTpl")) return;
    Purge(tplNodeList);
}

uint8_t ormel_GetImageTplNum(void) {
    const ST_TplNode* last = Last(tplNodeList);
    if (last == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...NO image tpls!\n", "ormel_GetImageTplNum");
        return 0;
    }
    return last->currentCnt;
}

uint32_t ormel_GetImageTplLen(uint8_t count) {
    const ST_TplNode* n = Find(tplNodeList, count, static_cast<ST_TplNode**>(nullptr));
    return n == nullptr ? 0 : n->tplLen;
}

void ormel_DestroyImageTpl(void) {
    DestroyNamed(tplNodeList, "brenvolta-lib:%s...tplNodeList is empty, do nothing!\n",
                 "ormel_DestroyImageTpl");
}

// ---- saved sensor reads ----

void ormel_SaveImage(const uint8_t* image) {
    // The size comes from the SPI instance's frame, not from the configuration record, so that
    // instance must exist before a read can be saved.
    SaveImage(g_imageSave, image, FrameSize(), 1, "ormel_SaveImage", kNullBuf6);
}

void ormel_get_sensor_image_buff(uint8_t* dst, uint16_t length, uint8_t count) {
    if (ReportEmpty(g_imageSave, kSaveEmpty, "ormel_get_sensor_image_buff")) return;
    Fetch(g_imageSave, dst, length, count, false);
}

void ormel_delete_sensor_image_buff(uint8_t count) {
    if (ReportEmpty(g_imageSave, kSaveEmpty, "ormel_delete_sensor_image_buff")) return;
    // Null with length 0 is the pair that passes the guard in Fetch: nothing is copied and the
    // node is just unlinked and freed.
    Fetch(g_imageSave, static_cast<uint8_t*>(nullptr), 0, count, true);
}

void ormel_set_sensor_image_invalid(uint8_t count) {
    if (ReportEmpty(g_imageSave, kSaveEmpty, "ormel_set_sensor_image_invalid")) return;
    Mark(g_imageSave, count);
}

void ormel_delete_invalid_sensor_image(void) {
    if (ReportEmpty(g_imageSave, kSaveEmpty, "ormel_delete_invalid_sensor_image")) return;
    // Counts close up but indexes stay: saves 1, 2, 3 without 2 have counts 1, 2 and indexes 1, 3,
    // and the next save gets count 3 and index 4.
    Purge(g_imageSave);
}

uint8_t ormel_get_sensor_image_num(uint8_t* out) {
    const ST_ImageNode* last = Last(g_imageSave);
    uint8_t count = 0;
    if (last == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s......NO image!\n", "ormel_get_sensor_image_num");
    } else {
        count = last->currentCnt;
    }
    // A null out is accepted here and the count is still returned, whereas ormel_GetFpImageNum
    // treats it as an error.
    if (out != nullptr) *out = count;
    return count;
}

uint8_t ormel_get_sensor_image_index(uint8_t* out) {
    if (out == nullptr) return 0;
    if (g_imageSave == nullptr) {
        // Even an empty list writes one byte, so out needs room for at least one.
        out[0] = 0;
        return 0;
    }
    uint8_t written = 0;
    // The limit of 255 keeps the u8 counter from wrapping to 0, which would overwrite the start of
    // out and falsify the result.
    for (const ST_ImageNode* n = g_imageSave; n != nullptr && written < UINT8_MAX; n = n->pNext) {
        out[written++] = n->index;
    }
    return written;
}

void ormel_DestroyImage(void) {
    DestroyNamed(g_imageSave, "brenvolta-lib:%s......g_imageSave is empty, do nothing!\n",
                 "ormel_DestroyImage");
}

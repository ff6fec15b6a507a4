// Image and template lists of the flows: singly linked lists of owned copies
// with a running count per node and a valid flag, so that a flow can append
// in order, fetch by count, mark nodes invalid, drop the invalid ones (the
// rest are renumbered 1, 2, 3 ...) and release the whole list.
//
//   g_imageRescan  images read again after a poor identify image (counts from 0)
//   g_enrollImage  images of the current enrolment (counts from 1)
//   tplNodeList    templates built from images (counts from 1)
//   g_imageSave    raw sensor reads of a slide (counts and indexes from 1)
//
// Callers: the flows and the slide reads; resource destruction empties all
// four. Rescan and enrolment images are columns x rows of the configuration
// record at the save, saved reads frame columns x frame rows of the SPI
// instance.
//
// What always holds: every node in a list owns a copy of its data of
// imageSize (tplLen) bytes; a save whose node or copy cannot be had leaves the
// list unchanged. A take or copy moves at most the node's own size. Fetching a
// count that is not in the list writes nothing. Counts are u8 and wrap after
// 255.
#pragma once

#include <cstdint>

struct ST_ImageNode {
    ST_ImageNode* pNext;
    uint8_t* imageRescanBuf;  // the node's copy
    uint8_t currentCnt;       // the key by which the node is fetched
    uint8_t isValid;          // 1 valid, 0 marked invalid
    uint8_t index;            // saved-image list: sequence number of the save, never renumbered
    uint32_t imageSize;       // bytes of the copy
};

struct ST_TplNode {
    ST_TplNode* pNext;
    uint8_t* tplBuf;
    uint32_t tplLen;
    uint8_t currentCnt;
    uint8_t isValid;
};

extern ST_ImageNode* g_imageRescan;
extern ST_ImageNode* g_enrollImage;
extern ST_TplNode* tplNodeList;
extern ST_ImageNode* g_imageSave;

// ---- rescan images ----
void ormel_SaveRescanImage(const uint8_t* image);
// Copies min(length, node size) bytes of the node with that count, then removes it.
void ormel_GetFpImageBuff(uint8_t* dst, uint16_t length, uint8_t count);
// The same copy; the list is unchanged.
void ormel_GetFpImageBuffOnly(uint8_t* dst, uint16_t length, uint8_t count);
// Count of the last node (also in *out); 255 for an empty list (255 in *out)
// or a null out (out untouched).
uint8_t ormel_GetFpImageNum(uint8_t* out);
void ormel_DestroyRescanImage(void);

// ---- enrolment images ----
void ormel_SaveEnrollImage(const uint8_t* image);
void ormel_GetEnrollImageBuff(uint8_t* dst, uint16_t length, uint8_t count);
void ormel_GetEnrollImageBuffOnly(uint8_t* dst, uint16_t length, uint8_t count);
void ormel_SetEnrollImageInvalid(uint8_t count);
void ormel_DeleteInvalidEnrollImage(void);
uint8_t ormel_GetEnrollImageNum(void);  // count of the last node, 0 when empty
void ormel_DestroyEnrollImage(void);

// ---- templates ----
void ormel_SaveImageTpls(const uint8_t* tpl, uint32_t length);
// Copy the node's own length into dst (take removes the node).
void ormel_GetImageTplBuff(uint8_t* dst, uint8_t count);
void ormel_GetImageTplBuffOnly(uint8_t* dst, uint8_t count);
void ormel_SetImageTplInvalid(uint8_t count);
void ormel_DeleteInvalidImageTpl(void);
uint8_t ormel_GetImageTplNum(void);            // count of the last node, 0 when empty
uint32_t ormel_GetImageTplLen(uint8_t count);  // the node's length, 0 when absent
void ormel_DestroyImageTpl(void);

// ---- saved sensor reads ----
void ormel_SaveImage(const uint8_t* image);
void ormel_get_sensor_image_buff(uint8_t* dst, uint16_t length, uint8_t count);
void ormel_delete_sensor_image_buff(uint8_t count);
void ormel_set_sensor_image_invalid(uint8_t count);
void ormel_delete_invalid_sensor_image(void);
// Count of the last node (also in *out when out is not null); 0 when empty.
uint8_t ormel_get_sensor_image_num(uint8_t* out);
// Writes each node's index in list order into out (room for one byte per
// node) and returns how many; an empty list writes one 0 and returns 0; a
// null out writes nothing and returns 0.
uint8_t ormel_get_sensor_image_index(uint8_t* out);
void ormel_DestroyImage(void);

// Seed fills, region statistics and hole filling (see xr_floodfill.h).
//
// One fill loop serves all four fills: it pops the last pushed pair, visits
// the neighbours in the fixed order of its connectivity, and marks and pushes
// every neighbour that holds the target value. The statistics fills count
// while they fill, in the same single pass: for each popped pixel its area,
// bounding box and background neighbours (outside, or 0 after the fill step).
// Nothing here allocates except XrFillHoles_u8, whose one stack is released
// on its one exit.
#include "sensorlib/imagecore/xr_floodfill.h"

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Relabels a connected region in place from a seed, using an explicit stack, and can measure the
// region on the way. The public fills share one argument check and one template, whose flags drop
// unneeded work at compile time. In the measuring fills, raw counts become ratios once the stack
// is empty. Hole filling runs the 4-connected fill from the image edge, then decides every pixel
// from the labels left behind.
constexpr int32_t kMaxSide = 65535;  // coordinates on the stack are 16-bit

// Does not compare the new value with the target; each caller must do that itself before it enters
// FillLoop.
bool FillArgsOk(const void* img, int32_t rows, int32_t cols, int32_t x, int32_t y, const void* stack,
                const uint32_t* count) {
    return img != nullptr && stack != nullptr && count != nullptr && rows >= 1 && cols >= 1 &&
           rows <= kMaxSide && cols <= kMaxSide && x >= 0 && y >= 0 && x < cols && y < rows;
}

// Fill loop. Eight: 8-connected order; Stats: gather the region counts; Thin:
// also count pixels whose two background neighbours face each other.
template <typename Pix, bool Eight, bool Stats, bool Thin>
void FillLoop(Pix* img, int32_t rows, int32_t cols, Pix target, int32_t sx, int32_t sy, Pix newValue,
              uint16_t* stack, uint32_t* count, XrRegionCounts* c) {
    static constexpr int kDx4[4] = {1, 0, -1, 0};
    static constexpr int kDy4[4] = {0, 1, 0, -1};
    static constexpr int kDx8[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static constexpr int kDy8[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    constexpr int kN = Eight ? 8 : 4;
    const int* dxs = Eight ? kDx8 : kDx4;
    const int* dys = Eight ? kDy8 : kDy4;

    // Index offsets of the neighbours, for pixels away from the edges,
    // whose neighbours need no bounds check.
    int64_t offsets[kN];
    // With 100 columns, down-left is 1 * 100 - 1 = 99 elements ahead.
    for (int d = 0; d < kN; ++d) {
        offsets[d] = static_cast<int64_t>(dys[d]) * cols + dxs[d];
    }

    uint32_t n = 0;
    img[static_cast<int64_t>(sy) * cols + sx] = newValue;
    stack[0] = static_cast<uint16_t>(sx);
    stack[1] = static_cast<uint16_t>(sy);
    n = 1;
    // The box starts as the seed pixel, so the comparisons below need no sentinel. The area starts
    // at 0 because the seed is counted when it is popped.
    if constexpr (Stats) {
        *c = XrRegionCounts{static_cast<uint32_t>(sy),
                            static_cast<uint32_t>(sy),
                            static_cast<uint32_t>(sx),
                            static_cast<uint32_t>(sx),
                            0,
                            0,
                            0,
                            0,
                            0};
    }
    while (n > 0) {
        --n;
        // Both coordinates are copied out first, since the next push reuses this slot.
        const int32_t x = stack[2 * n];
        const int32_t y = stack[2 * n + 1];
        // Four slots fit the 4-connected order. Stats is instantiated with Eight false; combining
        // the two would index past this array.
        bool bg[4] = {false, false, false, false};
        int bgCount = 0;
        if constexpr (Stats) {
            ++c->area;
            if (static_cast<uint32_t>(y) < c->top) c->top = static_cast<uint32_t>(y);
            if (static_cast<uint32_t>(y) > c->bottom) c->bottom = static_cast<uint32_t>(y);
            if (static_cast<uint32_t>(x) < c->left) c->left = static_cast<uint32_t>(x);
            if (static_cast<uint32_t>(x) > c->right) c->right = static_cast<uint32_t>(x);
        }
        // Images with fewer than three rows or columns never pass this test and take the checked
        // branch throughout.
        if (x > 0 && y > 0 && x + 1 < cols && y + 1 < rows) {
            Pix* centre = img + static_cast<int64_t>(y) * cols + x;
            for (int d = 0; d < kN; ++d) {
                Pix& v = centre[offsets[d]];
                if (v == target) {
                    v = newValue;
                    stack[2 * n] = static_cast<uint16_t>(x + dxs[d]);
                    stack[2 * n + 1] = static_cast<uint16_t>(y + dys[d]);
                    ++n;
                }
                if constexpr (Stats) {
                    // v is a reference, so this sees the value after relabelling: a neighbour just
                    // filled counts as background if the label is 0.
                    if (v == 0) {
                        bg[d] = true;
                        ++bgCount;
                    }
                }
            }
        } else {
            for (int d = 0; d < kN; ++d) {
                const int32_t nx = x + dxs[d];
                const int32_t ny = y + dys[d];
                // A side on the image edge counts as open, so the sole pixel of a 1 x 1 image has
                // four background neighbours and is a tip.
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) {
                    if constexpr (Stats) {
                        bg[d] = true;
                        ++bgCount;
                    }
                    continue;
                }
                Pix& v = img[static_cast<int64_t>(ny) * cols + nx];
                if (v == target) {
                    v = newValue;
                    stack[2 * n] = static_cast<uint16_t>(nx);
                    stack[2 * n + 1] = static_cast<uint16_t>(ny);
                    ++n;
                }
                if constexpr (Stats) {
                    if (v == 0) {
                        bg[d] = true;
                        ++bgCount;
                    }
                }
            }
        }
        if constexpr (Stats) {
            if (bgCount > 0) {
                ++c->border;
                c->bgSum += static_cast<uint32_t>(bgCount);
                if (bgCount > 2) {
                    ++c->tips;
                }
                // Directions 0 right, 1 down, 2 left, 3 up: opposite pairs 0/2 and 1/3.
                if (Thin && bgCount == 2 && ((bg[0] && bg[2]) || (bg[1] && bg[3]))) {
                    ++c->thins;
                }
            }
        }
    }
    *count = 0;
}

}  // namespace

// Quotients are truncated. A free-standing strip of five pixels in one row has border 5, two tips
// and bgSum 2 * 3 + 3 * 2 = 12, giving aspect 5, openSides 240 and borderPerTip 2; its three
// middle pixels are thin.
void XrWriteRegionStat(const XrRegionCounts& c, bool withThin, ST_RegionStat* s) {
    const uint32_t h = c.bottom - c.top + 1;
    const uint32_t w = c.right - c.left + 1;
    const uint32_t larger = h > w ? h : w;
    const uint32_t smaller = h > w ? w : h;
    s->height = h;
    s->width = w;
    s->area = c.area;
    s->borderCount = c.border;
    // The cast keeps the low byte, so a 600 x 2 box with ratio 300 is stored as 44.
    s->aspect = smaller > 0 ? static_cast<uint8_t>(larger / smaller) : 0;
    // 100ull forces 64-bit arithmetic; in 32 bits the product would overflow from about 43 million
    // border pixels.
    s->borderPercent = c.area > 0 ? static_cast<uint8_t>(100ull * c.border / c.area) : 0;
    s->fillPercent = static_cast<uint8_t>(100ull * c.area / (static_cast<uint64_t>(h) * w));
    s->openSides = c.border > 0 ? static_cast<uint32_t>(100ull * c.bgSum / c.border) : 0;
    s->tipCount = c.tips;
    s->borderPerTip = c.tips > 0 ? c.border / c.tips : 0;
    if (withThin) {
        s->thinCount = c.thins;
        s->thinTipCount = c.thins + c.tips;
    }
}

namespace {

template <typename Pix, bool Thin>
void FillWithStats(Pix* img, int32_t rows, int32_t cols, int32_t x, int32_t y, Pix label, uint16_t* stack,
                   uint32_t* count, ST_RegionStat* stat) {
    // On refusal stat keeps its previous contents, so a caller cannot tell from it that nothing
    // was filled.
    if (!FillArgsOk(img, rows, cols, x, y, stack, count) || stat == nullptr || label == 1) {
        return;
    }
    XrRegionCounts c{};
    FillLoop<Pix, false, true, Thin>(img, rows, cols, 1, x, y, label, stack, count, &c);
    // Thin drives both the counting in the loop and the writing here, so uncounted thin fields are
    // never stored as zeros.
    XrWriteRegionStat(c, Thin, stat);
}

}  // namespace

void XrFloodFill4_u8(uint8_t* img, int32_t rows, int32_t cols, uint8_t target, int32_t x, int32_t y,
                     uint8_t newValue, uint16_t* stack, uint32_t* count) {
    if (!FillArgsOk(img, rows, cols, x, y, stack, count) || newValue == target) {
        return;
    }
    FillLoop<uint8_t, false, false, false>(img, rows, cols, target, x, y, newValue, stack, count, nullptr);
}

// Pixels that touch at a corner alone join the same region here, while the 4-connected fills keep
// them apart.
void XrFloodFill8_u8(uint8_t* img, int32_t rows, int32_t cols, int32_t x, int32_t y, uint8_t label,
                     uint16_t* stack, uint32_t* count) {
    if (!FillArgsOk(img, rows, cols, x, y, stack, count) || label == 1) {
        return;
    }
    FillLoop<uint8_t, true, false, false>(img, rows, cols, 1, x, y, label, stack, count, nullptr);
}

void XrFloodFillStat_u8(uint8_t* img, int32_t rows, int32_t cols, int32_t x, int32_t y, uint8_t label,
                        uint16_t* stack, uint32_t* count, ST_RegionStat* stat) {
    FillWithStats<uint8_t, false>(img, rows, cols, x, y, label, stack, count, stat);
}

void XrFloodFillRegionStat(uint16_t* img, int32_t rows, int32_t cols, int32_t x, int32_t y, uint16_t label,
                           uint16_t* stack, uint32_t* count, ST_RegionStat* stat) {
    FillWithStats<uint16_t, true>(img, rows, cols, x, y, label, stack, count, stat);
}

int XrFillHoles_u8(uint8_t* mask, int32_t rows, int32_t cols) {
    if (mask == nullptr || rows < 1 || cols < 1 || rows > kMaxSide || cols > kMaxSide) {
        return -1;
    }
    const int64_t total = static_cast<int64_t>(rows) * cols;
    // Two 16-bit values per pixel, enough for a fill that pushes the entire image. The block is
    // reused by every seed, as each fill ends with an empty stack.
    uint16_t* stack = XrAllocTyped<uint16_t>(2 * total);
    if (stack == nullptr) {
        return -2;
    }
    uint32_t count = 0;
    // Labels start at 2 to stay distinct from the mask values 0 and 1, which leaves 254 of them in
    // a byte.
    int32_t label = 2;
    // Border pixels in scan order: top row, bottom row, left column, right column.
    auto seed = [&](int32_t x, int32_t y) {
        if (label <= 255 && mask[static_cast<int64_t>(y) * cols + x] == 0) {
            // Background spreads through direct neighbours alone, so an outline closed just by
            // diagonal contacts still encloses its hole.
            XrFloodFill4_u8(mask, rows, cols, 0, x, y, static_cast<uint8_t>(label), stack, &count);
            ++label;
        }
    };
    // Corners are visited twice without harm, since a labelled pixel is no longer 0. The order
    // matters once labels run out: regions met first get them.
    for (int32_t x = 0; x < cols; ++x) seed(x, 0);
    for (int32_t x = 0; x < cols; ++x) seed(x, rows - 1);
    for (int32_t y = 0; y < rows; ++y) seed(0, y);
    for (int32_t y = 0; y < rows; ++y) seed(cols - 1, y);
    for (int64_t i = 0; i < total; ++i) {
        // Labelled background returns to 0, while foreground and unreached background become 1. In
        // a 3 x 3 ring of ones no edge pixel is 0, so the centre stays 0 until here and is filled.
        // The input must hold 0 and 1: foreground stored as 255 would be erased.
        mask[i] = mask[i] < 2 ? 1 : 0;
    }
    XR_SAFE_FREE(stack);
    return 0;
}

// Third binarisation path (see xr_bin_v3.h). Each function leaves through one
// release block; the failure lines are the system's texts.
#include "sensorlib/enhance/xr_bin_v3.h"

#include <algorithm>
#include <cstring>

#include "sensorlib/enhance/xr_bit_image.h"
#include "sensorlib/enhance/xr_im_prepare.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_tone.h"
#include "sensorlib/imagecore/xr_work_buffer.h"

namespace {

// Bit positions are passed to XrSetBitValue as 16-bit values. With this limit the last index is
// 65534, so the cast in the bit loop cannot wrap.
constexpr int64_t kMaxPixels = 65535;
constexpr int32_t kBorder7 = 3;

// The product is formed in 64 bits, so large sides cannot overflow before the limit is tested.
// Callers rely on this when they compute w * h in 32 bits and narrow the sides to 16 bits.
bool Usable8u(const XrImage* img) {
    return img != nullptr && img->imageData != nullptr && img->depth == DEPTH_8U && img->width > 0 &&
           img->height > 0 && img->widthStep >= img->width &&
           static_cast<int64_t>(img->width) * img->height <= kMaxPixels;
}

template <typename T>
T* RowOf(const XrImage* img, int32_t y) {
    // The step is applied before the cast, so widthStep is counted in units of imageData and not
    // of T.
    return reinterpret_cast<T*>(img->imageData + static_cast<int64_t>(y) * img->widthStep);
}

XrImage* NewImage(int32_t rows, int32_t cols, uint32_t depth) {
    // The size takes rows first, then columns, so callers pass height before width.
    const XrSize size{rows, cols};
    XrImage* img = XrCreateImage(&size, depth);
    // An image without pixel data counts as a failed allocation. Callers test only the returned
    // pointer, so this relies on XrReleaseImage clearing it through its address.
    if (img != nullptr && img->imageData == nullptr) XrReleaseImage(&img);
    return img;
}

}  // namespace

// The threshold is the mean grey level after about 5 % of the pixels are cut from each end of the
// histogram, so a few extreme pixels hardly move it.
int XrTrimmedMeanThreshold_u8(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || width < 1 || height < 1) return -1;
    const int64_t n = static_cast<int64_t>(width) * height;
    int64_t hist[256] = {};
    for (int64_t i = 0; i < n; ++i) ++hist[src[i]];
    // This is n / 20 rounded to nearest: 25600 pixels give 1280. Below 10 pixels it is 0 and
    // nothing is trimmed.
    const int64_t k = (n + 10) / 20;
    int32_t lo = 0;
    // The bin that reaches k is dropped whole, since lo steps past it. With k = 5 and counts of 3
    // at level 10 and 4 at level 11, lo ends at 12. The upper end works the same way.
    for (int64_t cnt = 0; lo < 256 && cnt < k; ++lo) cnt += hist[lo];
    int32_t hi = 255;
    for (int64_t cnt = 0; hi >= 0 && cnt < k; --hi) cnt += hist[hi];
    // t starts at hi for the case where no pixel is left between the cuts. An image with only
    // levels 80 and 90, both above k, gives lo = 81 and hi = 89, so 80 becomes 0 and 90 becomes
    // 255.
    int64_t t = hi, c = 0, s = 0;
    for (int32_t b = lo; b <= hi; ++b) {
        c += hist[b];
        s += static_cast<int64_t>(b) * hist[b];
    }
    // The mean is computed with 8 fraction bits and rounded. For s = 1006 and c = 10 it is 25753,
    // plus 128 is 25881, and the shift gives 101.
    if (c > 0) t = ((s * 256) / c + 128) >> 8;
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i] < t ? 0 : 255;
    return 0;
}

int16_t XrGenBinImg_v3(const XrImage* src, uint64_t** words, uint16_t* wordCount) {
    // N in 32 bits: a 16-bit N would size the scratch images below the image
    // and let the median read past them.
    if (!Usable8u(src) || words == nullptr || wordCount == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...input error\n");
        return -1;
    }
    const int32_t w = src->width, h = src->height;
    const uint32_t n = static_cast<uint32_t>(w * h);
    int16_t ret = 0;
    // A non-null *words is the caller's own array and must hold at least XrBitWordCount(n) words.
    // Otherwise an array is allocated here and passes to the caller on success.
    uint64_t* arr = *words;
    uint64_t* allocated = nullptr;
    XrImage* t = nullptr;
    uint8_t* p = XrAllocTyped<uint8_t>(n);
    uint8_t* m = XrAllocTyped<uint8_t>(n);
    uint8_t* s = XrAllocTyped<uint8_t>(n);
    do {
        if (p == nullptr || m == nullptr || s == nullptr) {
            ret = -2;
            break;
        }
        *wordCount = XrBitWordCount(n);
        if (arr == nullptr) {
            arr = allocated = XrAllocTyped<uint64_t>(*wordCount);
            if (arr == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...pRet == NULL\n");
                ret = -2;
                break;
            }
        }
        t = NewImage(h, w, DEPTH_8U);
        if (t == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImage...tmp_u8 == NULL\n");
            ret = -2;
            break;
        }
        XrImPrepare(src, t);
        // Image rows may be padded to widthStep, while the filters below take packed pixels, so
        // the rows are copied one at a time.
        for (int32_t y = 0; y < h; ++y) std::memcpy(p + static_cast<int64_t>(y) * w, RowOf<uint8_t>(t, y), w);
        if (XrMedianFilter_u8(p, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 1, m) != 0 ||
            XrSauvolaThreshold_u8(m, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0.1f, s) != 0) {
            ret = -3;
            break;
        }
        // m can be reused because the local threshold has already consumed the median image. The
        // global threshold reads p, the prepared pixels before the median. Its result is not
        // checked because its failure cases were ruled out above.
        XrTrimmedMeanThreshold_u8(p, w, h, m);
        std::fill(arr, arr + *wordCount, uint64_t{0});
        for (uint32_t i = 0; i < n; ++i) {
            // A bit is set only where the local and the global threshold both say 255. The array
            // must have been cleared first, since zeros are never written here.
            if (s[i] != 0 && m[i] != 0 && XrSetBitValue(arr, static_cast<uint16_t>(i), *wordCount, 1) != 0) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg...XrSetBitValue != 0\n");
                ret = -1;
                // This leaves only the pixel loop, so ret carries the failure to the release code
                // below.
                break;
            }
        }
    } while (false);
    XrReleaseImage(&t);
    XR_SAFE_FREE(s);
    XR_SAFE_FREE(m);
    XR_SAFE_FREE(p);
    if (ret != 0) {
        // Only an array allocated here is released, never the caller's. *words is stored on
        // success alone, so a failure cannot leave it pointing at freed memory.
        XrSafeFree(allocated);
    } else {
        *words = arr;
    }
    return ret;
}

int16_t XrImgBoundFill3_32f(const XrImage* src, XrImage** dst) {
    return XrSymmetricBorder_32f(src, kBorder7, dst);
}

// The log lines name XrGaussImg, as the system's own texts do.
int16_t XrQuantiImg7(const XrImage* src, XrImage** dst) {
    return XrLocalQuantise_32f(src, kBorder7, XrFlatWindow::Zero, "XrGaussImg", dst);
}

// This path smooths the prepared image, stretches it locally over 7 x 7 windows and sets the bits
// above half. Unlike XrGenBinImg_v3, it stores *wordCount before allocating anything, so the count
// is set even when a later step fails.
int16_t XrGenBinImgPrep(const XrImage* src, uint64_t** words, uint16_t* wordCount) {
    if (!Usable8u(src) || words == nullptr || wordCount == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg.........input error\n");
        return -1;
    }
    const int32_t w = src->width, h = src->height;
    const uint32_t n = static_cast<uint32_t>(w * h);
    *wordCount = XrBitWordCount(n);
    int16_t ret = 0;
    uint64_t* arr = *words;
    uint64_t* allocated = nullptr;
    XrImage* t = nullptr;
    XrImage* g = nullptr;
    XrImage* q = nullptr;
    do {
        if (arr == nullptr) {
            arr = allocated = XrAllocTyped<uint64_t>(*wordCount);
            if (arr == nullptr) {
                XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg.........pRet == NULL\n");
                ret = -1;
                break;
            }
        }
        // The array is cleared before the steps that can fail, so after such a failure a caller's
        // own array holds zeros and not its old bits.
        std::fill(arr, arr + *wordCount, uint64_t{0});
        t = NewImage(h, w, DEPTH_8U);
        if (t == nullptr) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrCreateImage...tmp_u8 == NULL\n");
            ret = -2;
            break;
        }
        XrImPrepare(src, t);
        if (XrGaussImg(t, &g, 0.8f) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg.........XrGaussImg != 0\n");
            ret = -1;
            break;
        }
        if (XrQuantiImg7(g, &q) != 0) {
            XR_LOG(XR_LOG_ERROR, "brenvolta-lib:XrGenBinImg.........XrQuantiImg != 0\n");
            ret = -1;
            break;
        }
        // The status of this last step becomes the result, so a failure here also releases the
        // array allocated above.
        ret = XrBitsAboveHalf(q, w, arr, *wordCount);
    } while (false);
    XrReleaseImage(&q);
    XrReleaseImage(&g);
    XrReleaseImage(&t);
    if (ret != 0) {
        XrSafeFree(allocated);
    } else {
        *words = arr;
    }
    return ret;
}

// Non-finger texture features and network (see xr_non_finger.h).
//
// Float work follows the stated orders: sums in index order in single
// precision, squares and exponentials taken in double and narrowed to float
// where the rule says so. The parameter sets live in static storage once
// read, so a prediction allocates only its image buffers.
#include "sensorlib/assess/xr_non_finger.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_mean_median.h"
#include "sensorlib/imagecore/xr_state.h"

// Judges from an image's texture whether it shows a finger, and offers simpler tests of noise,
// coverage and grey levels beside it. A prediction median-filters the image, stretches its
// contrast locally, gathers seventeen features at two scales, normalises them and runs them
// through a small network whose output is held against the threshold. The chip, module and version
// globals choose the parameter set anew at each step that uses it, so they must be set before a
// prediction and stay put during it.
float g_nonFingerThr = 0.7f;
uint8_t g_nonFingerVer = 0;

namespace {

// Offsets of the arrays of one set, in storage order.
constexpr int kMean = 0;
// The offsets come to 34, 255, 268, 437, 450 and 476, and the last two biases end at 478. Their
// order must agree with the array list in MakeShapes, which describes the same floats to the
// loader.
constexpr int kStd = 17;
constexpr int kW1 = 34;
constexpr int kB1 = kW1 + 13 * 17;
constexpr int kW2 = kB1 + 13;
constexpr int kB2 = kW2 + 13 * 13;
constexpr int kW3 = kB2 + 13;
constexpr int kB3 = kW3 + 2 * 13;
static_assert(kB3 + 2 == kXrNonFingerParams, "478 values a set");

struct SetState {
    bool loaded;
    float values[kXrNonFingerParams];
};
SetState g_sets[kXrNonFingerSets];
char g_setNames[kXrNonFingerSets][32];
ST_CnnWeightShape g_shapes[kXrNonFingerSets];
bool g_shapesMade = false;

void MakeShapes() {
    if (g_shapesMade) return;
    const ST_CnnParamArray arrays[8] = {
        {17, XR_CNN_BN_MEAN, 0},      {17, XR_CNN_BN_SCALE, 0},      {13 * 17, XR_CNN_WEIGHTS, 17},
        {13, XR_CNN_BIAS, 0},         {13 * 13, XR_CNN_WEIGHTS, 13}, {13, XR_CNN_BIAS, 0},
        {2 * 13, XR_CNN_WEIGHTS, 13}, {2, XR_CNN_BIAS, 0},
    };
    for (int s = 0; s < kXrNonFingerSets; ++s) {
        std::snprintf(g_setNames[s], sizeof g_setNames[s], "non_finger_mlp_set%d", s + 1);
        ST_CnnWeightShape& shape = g_shapes[s];
        shape.model = g_setNames[s];
        shape.array_count = 8;
        shape.param_count = kXrNonFingerParams;
        for (int a = 0; a < 8; ++a) shape.arrays[a] = arrays[a];
    }
    g_shapesMade = true;
}

// The values of the selected set, read from its file at first use; null when
// the file is missing or refused (the loader logs why).
const float* SelectedSet() {
    const int32_t set = XrNonFingerSelectSet();
    SetState& st = g_sets[set - 1];
    if (st.loaded) return st.values;
    MakeShapes();
    ST_CnnWeights w{};
    // A failed load leaves the flag false, so the next call tries the file again.
    if (XrCnnWeightsLoad(&g_shapes[set - 1], &w) != 0) return nullptr;
    std::memcpy(st.values, w.data, sizeof st.values);
    if (w.placeholder) {
        XR_LOG(XR_LOG_WARN,
               "brenvolta-lib:%s...PLACEHOLDER weights of %s, the finger verdicts are not trained\n",
               "XrNonFingerPredict", g_setNames[set - 1]);
    }
    XrCnnWeightsRelease(&w);
    st.loaded = true;
    return st.values;
}

// Keeps the top three bits: 0 to 31 become 0, 32 becomes 1 and 255 becomes 7.
uint8_t Quant(uint8_t v) { return static_cast<uint8_t>(v >> 5); }

}  // namespace

// The version flag counts only on chip 8, and there not for module type 2. Chip 8 with module type
// 1 and version 1 takes set 4. Unknown chips fall to 7, so SelectedSet can index without a check.
int32_t XrNonFingerSelectSet(void) {
    if (g_chipId == 8) {
        if (g_moduleType == 1) return g_nonFingerVer == 1 ? 4 : 3;
        if (g_moduleType == 2) return 5;
        return g_nonFingerVer == 1 ? 2 : 1;
    }
    if (g_chipId == 9 || g_chipId == 10) return 6;
    return 7;
}

const ST_CnnWeightShape* XrNonFingerWeightShape(int32_t set) {
    if (set < 1 || set > kXrNonFingerSets) return nullptr;
    MakeShapes();
    return &g_shapes[set - 1];
}

void XrNonFingerReleaseSets(void) {
    for (auto& s : g_sets) s.loaded = false;
}

void XrSetNonFingerDetectParam(uint8_t version, uint8_t level) {
    static const float kThr[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    g_nonFingerVer = version;
    g_nonFingerThr = level <= 8 ? kThr[level] : 0.5f;
}

void XrNonFingerSetParam(uint8_t version, float threshold) {
    g_nonFingerVer = version;
    g_nonFingerThr = threshold;
}

void XrNonFingerSetChipId(uint16_t id) { g_chipId = id; }
void XrNonFingerSetModuleType(uint16_t type) { g_moduleType = type; }

// Works in place, so a second call on the same array would normalise it twice. Slot i must hold
// the same feature as in XrNonFingerFeatures, since each has its own mean and divisor.
int32_t XrNonFingerNormalize(float* x) {
    if (x == nullptr) return -1;
    const float* p = SelectedSet();
    if (p == nullptr) return -2;
    for (int i = 0; i < 17; ++i) x[i] = (x[i] - p[kMean + i]) / p[kStd + i];
    return 0;
}

float XrNonFingerMlpLayer(const float* inputs, int32_t count, int32_t unit, int32_t layer) {
    if (inputs == nullptr || layer < 0 || layer > 2) return 0.0f;
    const float* p = SelectedSet();
    if (p == nullptr) return 0.0f;
    const int units = layer == 2 ? 2 : 13;
    const int fanIn = layer == 0 ? 17 : 13;
    if (unit < 0 || unit >= units || count < 0 || count > fanIn) return 0.0f;
    // Weights lie unit by unit, at the full fan-in even when count is smaller. Unit 2 of layer 1
    // starts at 268 + 2 * 13 = 294, with its bias at 437 + 2 = 439.
    const float* w = p + (layer == 0 ? kW1 : layer == 1 ? kW2 : kW3) + unit * fanIn;
    const float* b = p + (layer == 0 ? kB1 : layer == 1 ? kB2 : kB3);
    float s = 0.0f;
    for (int32_t i = 0; i < count; ++i) s += w[i] * inputs[i];
    float z = b[unit] + s;
    // The output layer stops at the plain exponential; XrNonFingerClassify divides by the sum of
    // both units to get a probability.
    if (layer == 2) return static_cast<float>(std::exp(static_cast<double>(z)));
    // Without the limit, exp would overflow a float from about z = 88.7 and the quotient would be
    // infinity over infinity. At 45 it is near 3.5e19, which fits, and the quotient has long
    // rounded to 1.
    if (z > 45.0f) z = 45.0f;
    if (z < -45.0f) z = -45.0f;
    const float ep = static_cast<float>(std::exp(static_cast<double>(z)));
    const float em = static_cast<float>(std::exp(-static_cast<double>(z)));
    return (ep - em) / (em + ep);
}

int32_t XrNonFingerClassify(const ST_NonFingerFeature* features, float* probability) {
    if (features == nullptr) return -1;
    // Checked up front because XrNonFingerMlpLayer answers a missing set with 0, which could not
    // be told from a real output.
    if (SelectedSet() == nullptr) return -2;
    float x[17];
    // Normalisation overwrites its input, so it runs on a copy and the caller's features stay as
    // measured.
    std::memcpy(x, features->f, sizeof x);
    XrNonFingerNormalize(x);
    float h1[13], h2[13];
    for (int n = 0; n < 13; ++n) h1[n] = XrNonFingerMlpLayer(x, 17, n, 0);
    for (int n = 0; n < 13; ++n) h2[n] = XrNonFingerMlpLayer(h1, 13, n, 1);
    const float o0 = XrNonFingerMlpLayer(h2, 13, 0, 2);
    const float o1 = XrNonFingerMlpLayer(h2, 13, 1, 2);
    // Scores of 1 and 0 before the exponential give 2.718 / 3.718 = 0.731, which passes a
    // threshold of 0.7.
    const float p = o0 / (o0 + o1);
    if (probability != nullptr) *probability = p;
    return p > g_nonFingerThr ? 0 : 1;
}

// Stretches each pixel between the extremes of the 11 x 11 window around it; the padding of 5
// gives border pixels a full window. Taking extremes down the columns first lets a pixel read 11
// column results instead of 121 pixels.
int32_t XrLocalStretch11_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst) {
    if (src == nullptr || dst == nullptr || width < 6 || height < 6) return -1;
    const int32_t w = width, h = height, pw = w + 10, ph = h + 10;
    static float ratio[256];
    // Built once, with ratio[1] as the sign that it was. ratio[0] stays unused because a flat
    // window is handled apart. ratio[2] is 125, so a range of 2 maps to 0, 125 and 250.
    if (ratio[1] == 0.0f) {
        ratio[1] = 255.0f;
        ratio[2] = 125.0f;
        for (int k = 3; k <= 254; ++k) ratio[k] = 255.0f / static_cast<float>(k);
        ratio[255] = 1.0f;
    }
    int32_t ret = 0;
    uint8_t* padded = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(pw * ph)));
    uint8_t* colMin = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(pw)));
    uint8_t* colMax = static_cast<uint8_t*>(XrSafeAlloc(static_cast<uint32_t>(pw)));
    do {
        if (padded == nullptr || colMin == nullptr || colMax == nullptr) {
            ret = -2;
            break;
        }
        if (XrMirrorPad_u8(src, height, width, 5, padded) != 0) {
            ret = -1;
            break;
        }
        for (int32_t y = 0; y < h; ++y) {
            // Extremes of each padded column over the window's 11 rows, then
            // of 11 neighbouring columns.
            for (int32_t c = 0; c < pw; ++c) {
                uint8_t lo = 255, hi = 0;
                // Padded row y + 5 is source row y, so rows y to y + 10 are centred on it; the
                // columns below work alike.
                for (int32_t r = y; r < y + 11; ++r) {
                    const uint8_t v = padded[r * pw + c];
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                }
                colMin[c] = lo;
                colMax[c] = hi;
            }
            for (int32_t x = 0; x < w; ++x) {
                uint8_t lo = 255, hi = 0;
                for (int32_t c = x; c < x + 11; ++c) {
                    lo = colMin[c] < lo ? colMin[c] : lo;
                    hi = colMax[c] > hi ? colMax[c] : hi;
                }
                const uint8_t m = src[y * w + x];
                if (hi == lo) {
                    dst[y * w + x] = m;
                } else {
                    // With extremes 60 and 110, a pixel of 80 becomes 20 * 5.1 + 0.5 = 102.5,
                    // stored as 102. The window's maximum lands near 255.5, so the cap must come
                    // before the cast.
                    const float v = static_cast<float>(m - lo) * ratio[hi - lo] + 0.5f;
                    dst[y * w + x] = v >= 255.0f ? 255 : static_cast<uint8_t>(v);
                }
            }
        }
    } while (false);
    XrSafeFree(colMax);
    XrSafeFree(colMin);
    XrSafeFree(padded);
    return ret;
}

// Counts which grey levels meet in neighbouring pixels, then scales the 64 cells to sum to 1.
// Looking only right, down-right, down and down-left counts each neighbouring pair once, with the
// earlier pixel choosing the row.
int32_t XrGlcm8(const uint8_t* image, uint16_t width, uint16_t height, float* glcm) {
    if (image == nullptr || glcm == nullptr || width < 2 || height < 2) return -1;
    const int32_t w = width, h = height;
    for (int i = 0; i < 64; ++i) glcm[i] = 0.0f;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int a = Quant(image[y * w + x]) * 8;
            if (x + 1 < w) glcm[a + Quant(image[y * w + x + 1])] += 1.0f;
            if (y + 1 < h) {
                if (x + 1 < w) glcm[a + Quant(image[(y + 1) * w + x + 1])] += 1.0f;
                glcm[a + Quant(image[(y + 1) * w + x])] += 1.0f;
                if (x > 0) glcm[a + Quant(image[(y + 1) * w + x - 1])] += 1.0f;
            }
        }
    }
    // The pairs are (w - 1) * h across, w * (h - 1) down and 2 * (w - 1) * (h - 1) diagonal. A 3 x
    // 3 image has 6 + 6 + 8 = 20, and 36 - 18 + 2 = 20.
    const float pairs = static_cast<float>(4 * w * h - 3 * (w + h) + 2);
    for (int i = 0; i < 64; ++i) glcm[i] = glcm[i] / pairs;
    return 0;
}

int32_t XrGlcmFeatures(const float* glcm, float* out) {
    if (glcm == nullptr || out == nullptr) return -1;
    // d gathers the matrix by level difference. Half the weight at difference 0 and half at 2
    // gives contrast 4 * 0.5 = 2, homogeneity 0.5 + 0.5 / 5 = 0.6 and dissimilarity 2 * 0.5 = 1.
    float d[8] = {};
    float homogeneity = 0.0f;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const int k = i > j ? i - j : j - i;
            d[k] += glcm[i * 8 + j];
            homogeneity += glcm[i * 8 + j] / static_cast<float>(1 + k * k);
        }
    }
    float contrast = 0.0f, dissimilarity = 0.0f;
    for (int k = 1; k < 8; ++k) {
        contrast += static_cast<float>(k * k) * d[k];
        dissimilarity += static_cast<float>(k) * d[k];
    }
    out[0] = contrast;
    out[1] = homogeneity;
    out[2] = dissimilarity;
    return 0;
}

// Takes Sobel gradients as differences of 1-2-1 sums. r[0] to r[5] become the shares of the
// counted pixels by magnitude, r[6] their mean magnitude.
int32_t XrGradHistFeatures(const uint8_t* image, uint16_t width, uint16_t height, float* r) {
    if (image == nullptr || r == nullptr || width < 3 || height < 3) return -1;
    const int32_t w = width, h = height;
    uint16_t* v = static_cast<uint16_t*>(XrSafeAlloc(static_cast<uint32_t>(w * h) * 2u));
    uint16_t* hs = static_cast<uint16_t*>(XrSafeAlloc(static_cast<uint32_t>(w * h) * 2u));
    if (v == nullptr || hs == nullptr) {
        XrSafeFree(v);
        XrSafeFree(hs);
        return -2;
    }
    // A sum reaches at most 4 * 255 = 1020. The last two rows of v and the last two columns of hs
    // stay unset, and the gradient loop does not read them.
    for (int32_t y = 0; y + 2 < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            v[y * w + x] =
                static_cast<uint16_t>(image[y * w + x] + 2 * image[(y + 1) * w + x] + image[(y + 2) * w + x]);
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x + 2 < w; ++x) {
            hs[y * w + x] =
                static_cast<uint16_t>(image[y * w + x] + 2 * image[y * w + x + 1] + image[y * w + x + 2]);
        }
    }
    for (int i = 0; i < 7; ++i) r[i] = 0.0f;
    float count = 0.0f;
    for (int32_t y = 0; y < h - 2; ++y) {
        for (int32_t x = 0; x < w - 2; ++x) {
            const int32_t gx = v[y * w + x + 2] - v[y * w + x];
            const int32_t gy = hs[(y + 2) * w + x] - hs[y * w + x];
            const float gx2 = static_cast<float>(static_cast<double>(gx) * gx);
            const float gy2 = static_cast<float>(static_cast<double>(gy) * gy);
            const float m = static_cast<float>(std::sqrt(static_cast<double>(gx2 + gy2)));
            if (!(m > 10.0f)) continue;
            r[6] += m;
            count += 1.0f;
            const int32_t im = static_cast<int32_t>(m);
            // The magnitude is cut to a whole number first, so 99.9 falls in bin 0 and 100 in bin
            // 1.
            const int bin = im < 100 ? 0 : im < 200 ? 1 : im < 400 ? 2 : im < 600 ? 3 : im < 800 ? 4 : 5;
            r[bin] += 1.0f;
        }
    }
    // With no gradient above 10, all seven results stay 0 and nothing is divided by zero.
    if (count > 0.0f) {
        const float inv = 1.0f / count;
        for (int i = 0; i < 7; ++i) r[i] *= inv;
    }
    XrSafeFree(hs);
    XrSafeFree(v);
    return 0;
}

// Keeps the top left pixel of each 4 x 4 block without averaging. Leftover rows and columns are
// dropped, so width 15 gives 3 columns, and output rows are packed at that width.
int32_t XrSubsample4_u8(const uint8_t* src, uint16_t width, uint16_t height, uint8_t* dst) {
    if (src == nullptr || dst == nullptr) return -1;
    const int32_t qw = width / 4, qh = height / 4;
    for (int32_t j = 0; j < qh; ++j) {
        for (int32_t i = 0; i < qw; ++i) dst[j * qw + i] = src[(4 * j) * width + 4 * i];
    }
    return 0;
}

// Slots 0 to 2 and 3 to 5 hold the co-occurrence features at full and quarter scale, 6 to 10 the
// full-scale gradients, 11 to 16 the quarter-scale ones. The parameter sets follow the same order,
// so no slot may move.
int32_t XrNonFingerFeatures(const uint8_t* image, uint16_t width, uint16_t height, ST_NonFingerFeature* out) {
    // A side of 12 leaves 3 pixels after the division by 4, the least XrGradHistFeatures accepts;
    // 11 would leave 2.
    if (image == nullptr || out == nullptr || width < 12 || height < 12) return -1;
    const uint32_t n = static_cast<uint32_t>(width) * height;
    const uint16_t qw = static_cast<uint16_t>(width / 4), qh = static_cast<uint16_t>(height / 4);
    int32_t ret = 0;
    uint8_t* m = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* s = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* q = static_cast<uint8_t*>(XrSafeAlloc(n / 4 + 1));
    float* glcm = static_cast<float*>(XrSafeAlloc(64 * sizeof(float)));
    ST_NonFingerFeature* feat = static_cast<ST_NonFingerFeature*>(XrSafeAlloc(sizeof(ST_NonFingerFeature)));
    do {
        if (m == nullptr || s == nullptr || q == nullptr || glcm == nullptr || feat == nullptr) {
            ret = -2;
            break;
        }
        if (XrMedianFilter_u8(image, width, height, 1, m) != 0) {
            ret = -3;
            break;
        }
        if (XrLocalStretch11_u8(m, width, height, s) != 0) {
            ret = -4;
            break;
        }
        float r[7];
        if (XrGlcm8(s, width, height, glcm) != 0) {
            ret = -9;
            break;
        }
        if (XrGlcmFeatures(glcm, &feat->f[0]) != 0) {
            ret = -6;
            break;
        }
        // Full-scale gradients come from the median image, so they keep the original contrast; the
        // quarter scale is sampled from the stretched one. Of these bins the two from 600 up are
        // dropped, at quarter scale only the last.
        if (XrGradHistFeatures(m, width, height, r) != 0) {
            ret = -7;
            break;
        }
        for (int i = 0; i < 4; ++i) feat->f[6 + i] = r[i];
        feat->f[10] = r[6];
        if (XrSubsample4_u8(s, width, height, q) != 0) {
            ret = -8;
            break;
        }
        if (XrGlcm8(q, qw, qh, glcm) != 0) {
            ret = -9;
            break;
        }
        if (XrGlcmFeatures(glcm, &feat->f[3]) != 0) {
            ret = -6;
            break;
        }
        if (XrGradHistFeatures(q, qw, qh, r) != 0) {
            ret = -7;
            break;
        }
        for (int i = 0; i < 5; ++i) feat->f[11 + i] = r[i];
        feat->f[16] = r[6];
        *out = *feat;
    } while (false);
    XrSafeFree(feat);
    XrSafeFree(glcm);
    XrSafeFree(q);
    XrSafeFree(s);
    XrSafeFree(m);
    return ret;
}

int32_t XrNonFingerPredict(const uint8_t* image, uint16_t width, uint16_t height, float* probability) {
    if (image == nullptr || width < 12 || height < 12) return -1;
    ST_NonFingerFeature feat{};
    int32_t ret = XrNonFingerFeatures(image, width, height, &feat);
    if (ret != 0) return ret;
    float p = 0.0f;
    const int32_t verdict = XrNonFingerClassify(&feat, &p);
    // The code is replaced because -2 from this function already means no memory.
    if (verdict < 0) return -10;
    if (probability != nullptr) *probability = p;
    return verdict == 1 ? -5 : 0;
}

// Height comes before width here, the reverse of the other image functions in this file.
int32_t XrIsNoiseImage(const uint8_t* image, uint16_t height, uint16_t width) {
    if (image == nullptr || width < 4 || height < 4) return -1;
    const uint32_t n = static_cast<uint32_t>(width) * height;
    uint8_t* m = static_cast<uint8_t*>(XrSafeAlloc(n));
    if (m == nullptr) return -2;
    int32_t ret = 0;
    const int32_t med = XrMedianFilter_u8(image, width, height, 3, m);
    if (med != 0) {
        ret = med == -2 ? -2 : -1;
    } else {
        uint32_t count = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t d = static_cast<int32_t>(image[i]) - m[i];
            // Equal pixels are left out, and so are strong deviations, such as 100 against a
            // median of 60.
            if (d != 0 && d >= -28 && d <= 32) ++count;
        }
        ret = static_cast<float>(count) >= 0.82f * static_cast<float>(width) * static_cast<float>(height) ? -3
                                                                                                          : 0;
    }
    XrSafeFree(m);
    return ret;
}

// Marks dark pixels, turns the marks into whole blocks, then tests coverage and the grey levels of
// the covered blocks. Coverage is tested first, so a result of 1 says nothing about the grey
// levels.
int32_t XrNonFingerImageCheck(const uint8_t* image, uint16_t width, uint16_t height, uint8_t level) {
    if (image == nullptr || width < 2 || height < 2) return -1;
    if (level > 100) level = 80;
    const int32_t w = width, h = height;
    const uint32_t n = static_cast<uint32_t>(w * h);
    int32_t ret = 0;
    uint8_t* m = static_cast<uint8_t*>(XrSafeAlloc(n));
    uint8_t* mask = static_cast<uint8_t*>(XrSafeAlloc(n));
    do {
        if (m == nullptr || mask == nullptr) {
            ret = -2;
            break;
        }
        const int32_t med = XrMedianFilter_u8(image, width, height, 1, m);
        if (med != 0) {
            ret = med == -2 ? -2 : -1;
            break;
        }
        for (uint32_t i = 0; i < n; ++i) mask[i] = m[i] < 220 ? 255 : 0;

        // Coverage by 8 x 8 blocks (the last ones may be smaller).
        uint32_t covered = 0, coveredBlocks = 0;
        int32_t meanSum = 0;
        for (int32_t by = 0; by < h; by += 8) {
            const int32_t bh = h - by < 8 ? h - by : 8;
            for (int32_t bx = 0; bx < w; bx += 8) {
                const int32_t bw = w - bx < 8 ? w - bx : 8;
                // A block narrower than 8 pixels counts its first row only.
                const int32_t countRows = bw < 8 ? 1 : bh;
                uint32_t set = 0;
                for (int32_t y = by; y < by + countRows; ++y) {
                    for (int32_t x = bx; x < bx + bw; ++x) set += mask[y * w + x] != 0;
                }
                const uint32_t pixels = static_cast<uint32_t>(bw * bh);
                const bool cover = 2 * set > pixels;  // more than half the block
                uint32_t sum = 0;
                for (int32_t y = by; y < by + bh; ++y) {
                    for (int32_t x = bx; x < bx + bw; ++x) {
                        // From here the mask marks covered blocks, not dark pixels: bright pixels
                        // inside a covered block enter the statistics, dark ones in an uncovered
                        // block do not.
                        mask[y * w + x] = cover ? 255 : 0;
                        sum += m[y * w + x];
                    }
                }
                if (cover) {
                    covered += pixels;
                    ++coveredBlocks;
                    const float blockMean = static_cast<float>(sum) / static_cast<float>(pixels);
                    // The running sum is cut to a whole number at each block: two blocks averaging
                    // 100.75 give 100, then 200, and a mean of 100.
                    meanSum = static_cast<int32_t>(static_cast<float>(meanSum) + blockMean);
                }
            }
        }
        // Rounded down, so 799 covered pixels of 1000 make 79 and fail a level of 80.
        const uint8_t coverage = static_cast<uint8_t>(covered * 100u / n);
        // With no covered block the mean is never needed (coverage fails
        // first unless the level is 0, and then the spread of nothing fails).
        const float mean = coveredBlocks == 0 ? 0.0f : (1.0f / static_cast<float>(coveredBlocks)) * meanSum;
        if (coverage < level) {
            ret = 1;
            break;
        }
        uint32_t cnt = 0;
        uint64_t s = 0, q = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (mask[i] == 0) continue;
            ++cnt;
            s += m[i];
            q += static_cast<uint64_t>(m[i]) * m[i];
        }
        float stddev = 0.0f;
        if (cnt != 0) {
            const float mf = static_cast<float>(s) / static_cast<float>(cnt);
            // Mean of the squares less the square of the mean: half the pixels at 100 and half at
            // 200 give 25000 - 22500 = 2500, a spread of 50.
            double var = static_cast<double>(q) / cnt - static_cast<double>(mf * mf);
            if (var < 0.0) var = 0.0;  // rounding on a flat region
            stddev = static_cast<float>(std::sqrt(var));
        }
        // Spreads of exactly 27 and 100 pass, as does a mean of 80. That mean is taken over
        // blocks, so a small edge block weighs as much as a full one.
        ret = (stddev < 27.0f || stddev > 100.0f || mean < 80.0f) ? 2 : 0;
    } while (false);
    XrSafeFree(mask);
    XrSafeFree(m);
    return ret;
}

// The share is rounded down. Of the values 10, 11, 243 and 244 two count, giving 50.
int32_t XrPhyAreaPercent(const uint8_t* image, uint16_t width, uint16_t height) {
    if (image == nullptr) return -1;
    const uint32_t n = static_cast<uint32_t>(width) * height;
    if (n == 0) return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) count += (image[i] >= 11 && image[i] <= 243) ? 1u : 0u;
    return static_cast<int32_t>(count * 100u / n);
}

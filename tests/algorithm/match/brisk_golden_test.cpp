// Golden keypoint records: a plain implementation written here from the
// steps of the keypoint operation (enlarging, three radius-1 box means,
// extremum scan, ratio order, orientation histograms, classification,
// descriptors, bit-count order), sharing no code with the library and
// keeping its single-precision operation order, against calc_brisk_feat on
// synthetic ridge images of both sensor sizes, smoothed here or enhanced by
// the library's image_enhance. The records and counts must be
// the same bytes, also when the arena starts out full of 0xA5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "algorithm/image/image_enhance.h"
#include "algorithm/match/brisk_feat.h"
#include "hardware/sim/fingers/fingers.h"
#include "tests/algorithm/match/keypoint_test_support.h"

namespace {

using kptest::KeypointTest;

struct golden_params {
    int rows, cols;        // unscaled image
    float scale;           // 1 or 2
    int border, radius;    // extrema_border, ori_radius
    int limit, capacity;   // feat_candidate_limit, feat_max_num
    int words, record;     // descriptor words, record bytes
    const uint8_t* pairs;  // pair table
};

struct point {
    int x, y, ratio;
    float ori;
    int type;
};

struct image16 {
    int rows = 0, cols = 0;
    std::vector<uint16_t> px;
    int at(int r, int c) const { return px[size_t(r) * cols + c]; }
};

// Destination pixel i at source (i - 0.5) s, bilinear, truncated, 0..65535.
image16 enlarge(const image16& s, int rows, int cols) {
    image16 d{rows, cols, std::vector<uint16_t>(size_t(rows) * cols)};
    const float sy = float(s.rows) / float(rows), sx = float(s.cols) / float(cols);
    for (int i = 0; i < rows; ++i) {
        const int y0 = int(float(int(sy * float(i))) - 0.5f);
        const float fy = (float(i) - 0.5f) * sy - float(y0);
        for (int j = 0; j < cols; ++j) {
            const int x0 = int(float(int(sx * float(j))) - 0.5f);
            const float fx = (float(j) - 0.5f) * sx - float(x0);
            const float v = float(s.at(y0, x0)) * (1 - fy) * (1 - fx) +
                            float(s.at(y0, x0 + 1)) * (1 - fy) * fx +
                            float(s.at(y0 + 1, x0)) * fy * (1 - fx) + float(s.at(y0 + 1, x0 + 1)) * fy * fx;
            const int t = int(v);
            d.px[size_t(i) * cols + j] = uint16_t(std::clamp(t, 0, 65535));
        }
    }
    return d;
}

// Mean of the 3 x 3 window cut at the border: the sum as a float times 1/n
// to six decimals, truncated.
void box3(image16& im) {
    const image16 s = im;
    for (int r = 0; r < im.rows; ++r)
        for (int c = 0; c < im.cols; ++c) {
            uint32_t sum = 0, n = 0;
            for (int y = std::max(r - 1, 0); y <= std::min(r + 1, im.rows - 1); ++y)
                for (int x = std::max(c - 1, 0); x <= std::min(c + 1, im.cols - 1); ++x) {
                    sum += uint32_t(s.at(y, x));
                    ++n;
                }
            const float inv = n == 9   ? 0.111111f
                              : n == 6 ? 0.166667f
                              : n == 4 ? 0.25f
                              : n == 3 ? 0.333333f
                              : n == 2 ? 0.5f
                                       : 1.0f;
            im.px[size_t(r) * im.cols + c] = uint16_t(std::min<uint32_t>(uint32_t(float(sum) * inv), 65535));
        }
}

std::vector<point> extrema(const image16& im, const golden_params& g) {
    std::vector<point> out;
    const int r = g.border;
    for (int y = r; y < im.rows - r; ++y)
        for (int x = r; x < im.cols - r; ++x) {
            const int v = im.at(y, x);
            bool greater = false, smaller = false;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    greater = greater || im.at(y + dy, x + dx) > v;
                    smaller = smaller || im.at(y + dy, x + dx) < v;
                }
            int type;
            if (!greater)
                type = 1;
            else if (!smaller)
                type = 0;
            else
                continue;
            const long long dxx = im.at(y, x + 1) - 2 * v + im.at(y, x - 1);
            const long long dyy = im.at(y - 1, x) - 2 * v + im.at(y + 1, x);
            const long long dxy = int(
                float(im.at(y + 1, x - 1) + im.at(y - 1, x + 1) - im.at(y + 1, x + 1) - im.at(y - 1, x - 1)) *
                0.25f);
            const long long tr = dxx + dyy, det = dxx * dyy - dxy * dxy;
            if (det <= 0 || std::llabs(tr) <= 128) continue;
            const long long ratio = tr * tr / det;
            if (ratio > 20) continue;
            out.push_back({x, y, int(ratio), 0.0f, type});
            if (int(out.size()) == g.limit) return out;
        }
    return out;
}

// The core's arctangent, from its rule: odd polynomial of min / max, pi
// written 3.1415925.
float atan2_plain(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    if (ax < 1e-10f && ay < 1e-10f) return 0.0f;
    float a;
    if (ax == ay) {
        a = x > 0 ? 0.785398126f : 2.3561945f;
        return y > 0 ? a : -a;
    }
    const float r = std::min(ax, ay) / std::max(ax, ay);
    const float r2 = r * r;
    a = r - 0.33333334f * r2 * r + 0.2f * r2 * r2 * r - 0.14285715f * r2 * r2 * r2 * r +
        0.06666667f * r2 * r2 * r2 * r2 * r;
    if (ax < ay) a = 1.5707963f - a;
    if (x > 0) return y < 0 ? -a : a;
    a = 3.1415925f - a;
    return y <= 0 ? -a : a;
}

float refine(const uint32_t* h, int p) {
    const int l = p == 0 ? 35 : p - 1, r = (p + 1) % 36;
    const long long den = (long long)h[l] + h[r] - 2LL * h[p];
    const long long offset = den == 0 ? 0 : ((long long)h[l] - h[r]) * 64 / den;
    long long a = p * 128LL + offset;
    if (a < 0) a += 4608;
    if (a >= 4608) a -= 4608;
    return float(a) * 6.283185f * 0.00021701389f + (-3.1415925f);
}

void orient(std::vector<point>& mains, std::vector<point>& aux, const image16& im, const golden_params& g) {
    const int W = im.cols, H = im.rows;
    std::vector<int> mag(size_t(W) * H, 0), bin(size_t(W) * H, 0);
    for (int y = 1; y <= H - 2; ++y)
        for (int x = 1; x <= W - 2; ++x) {
            const int16_t gx = int16_t(im.at(y, x + 1) - im.at(y, x - 1));
            const int16_t gy = int16_t(im.at(y - 1, x) - im.at(y + 1, x));
            mag[size_t(y) * W + x] = uint16_t(int(float(std::sqrt(double(gx * gx + gy * gy))) * 0.5f));
            const float angle = atan2_plain(float(gy), float(gx));
            const float f = (angle + 3.1415925f) * 36.0f * 0.15915494f;
            int b = f > 0 ? int(f + 0.5f) : f < 0 ? int(f - 0.5f) : 0;
            b = uint8_t(b);
            bin[size_t(y) * W + x] = b >= 36 ? 0 : b;
        }
    const float s = 1.0f / g.scale;
    for (size_t k = 0; k < mains.size(); ++k) {
        uint32_t h[36] = {};
        const int cx = int(float(mains[k].x) * s), cy = int(float(mains[k].y) * s);
        for (int row = cy - g.radius; row <= cy + g.radius; ++row)
            for (int col = cx - g.radius; col <= cx + g.radius; ++col)
                if (row >= 0 && row < H - 1 && col >= 0 && col < W - 1)
                    h[bin[size_t(row) * W + col]] += mag[size_t(row) * W + col];
        for (int round = 0; round < 2; ++round) {
            uint32_t t[36];
            for (int i = 0; i < 36; ++i) t[i] = uint32_t(float(h[i]) * 0.25f);
            for (int i = 0; i < 36; ++i) h[i] = (h[i] >> 1) + t[(i + 35) % 36] + t[(i + 1) % 36];
        }
        int p = 0;
        for (int i = 1; i < 36; ++i)
            if (h[i] > h[p]) p = i;
        mains[k].ori = refine(h, p);
        const int total = int(mains.size() + aux.size());
        if (total >= g.limit) continue;
        int added = 0;
        for (int i = 0; i < 36; ++i) {
            if (i == p || i == (p + 35) % 36 || i == (p + 1) % 36) continue;
            if (h[(i + 35) % 36] < h[i] && h[(i + 1) % 36] < h[i] && float(h[i]) >= 0.8f * float(h[p])) {
                point q = mains[k];
                q.ori = refine(h, i);
                aux.push_back(q);
                ++added;
            }
            if (total + added >= g.limit) break;
        }
    }
}

struct golden_result {
    std::vector<uint8_t> area;
    int maxes = 0, mins = 0;
};

golden_result golden(const image16& src, const golden_params& g) {
    image16 det = src;
    if (g.scale > 1.0f) {
        det = enlarge(src, int(float(src.rows) * g.scale), int(float(src.cols) * g.scale));
        for (int k = 0; k < 3; ++k) box3(det);
    }
    std::vector<point> mains = extrema(det, g), aux;
    std::stable_sort(mains.begin(), mains.end(),
                     [](const point& a, const point& b) { return a.ratio < b.ratio; });
    orient(mains, aux, src, g);
    std::vector<point> maxima, minima;
    for (size_t i = 0; i < mains.size() && int(i) < g.capacity; ++i)
        (mains[i].type == 1 ? maxima : minima).push_back(mains[i]);
    const int more =
        std::min<int>(int(mains.size() + aux.size()), g.capacity) - int(maxima.size() + minima.size());
    for (int i = 0; i < more; ++i) (aux[i].type == 1 ? maxima : minima).push_back(aux[i]);
    struct record {
        std::vector<uint8_t> bytes;
        int bits;
    };
    auto describe = [&](const point& p) {
        const float c = float(std::cos(double(p.ori)));
        float s = float(std::sqrt(double(1.0f - c * c)));
        if (p.ori < 0) s = -s;
        int sample[45];
        for (int j = 0; j < 45; ++j) {
            const float a = brisk_pattern[j][0], b = brisk_pattern[j][1];
            const int X = int16_t(int((s * b + a * c) + float(p.x)));
            const int Y = int16_t(int((b * c - a * s) + float(p.y)));
            sample[j] = (X >= 0 && X < det.cols && Y >= 0 && Y < det.rows)
                            ? int(float(det.at(Y, X)) * 1.5259022e-05f * 255.0f)
                            : -1;
        }
        record r{std::vector<uint8_t>(size_t(g.record), 0), 0};
        for (int b = 0; b < 32 * g.words; ++b) {
            const int s1 = sample[g.pairs[2 * b]], s2 = sample[g.pairs[2 * b + 1]];
            if (s1 >= 0 && s2 >= 0 && s1 > s2) {
                r.bytes[4 + b / 8] |= uint8_t(1u << (b % 8));  // little-endian words: bit b in byte b / 8
                ++r.bits;
            }
        }
        const float inv = 1.0f / g.scale;
        r.bytes[0] = uint8_t(int(float(p.x) * inv));
        r.bytes[1] = uint8_t(int(float(p.y) * inv));
        r.bytes[2] = uint8_t(int8_t(int(p.ori * 255.0f * 0.15915494f)));
        r.bytes[3] = uint8_t(r.bits);
        return r;
    };
    golden_result out;
    out.area.assign(size_t(g.capacity) * g.record, 0);
    size_t at = 0;
    for (auto* group : {&maxima, &minima}) {
        std::vector<record> recs;
        for (const point& p : *group) recs.push_back(describe(p));
        std::stable_sort(recs.begin(), recs.end(),
                         [](const record& a, const record& b) { return a.bits < b.bits; });
        for (const record& r : recs) {
            std::memcpy(&out.area[at], r.bytes.data(), r.bytes.size());
            at += r.bytes.size();
        }
    }
    out.maxes = int(maxima.size());
    out.mins = int(minima.size());
    return out;
}

class BriskGolden : public KeypointTest {};

TEST_F(BriskGolden, BothProfilesByteForByte) {
    struct {
        int rows, cols;
    } sizes[] = {{128, 80}, {80, 64}};
    int below_limit = 0, at_limit = 0;
    for (const auto& sz : sizes) {
        for (int finger : {1, 4, 9}) {
            for (int impression : {0, 2}) {
                fingers::ImpressionDesc d;
                d.rows = sz.rows;
                d.cols = sz.cols;
                d.partial = impression == 2;
                d.seed = 30;
                const fingers::GreyImage grey = fingers::Impression(finger, impression, d);
                for (int input = 0; input < 2; ++input)
                    for (uint8_t fill : {0x00, 0xA5}) {
                        start(uint32_t(sz.rows), uint32_t(sz.cols), fill);
                        // Input 0: grey x 128 smoothed here (plain 3 x 3 means); input 1:
                        // the library's enhancement of the grey image, as template
                        // building hands it over.
                        image16 src{sz.rows, sz.cols, std::vector<uint16_t>(grey.pixels.size())};
                        if (input == 0) {
                            for (size_t k = 0; k < grey.pixels.size(); ++k)
                                src.px[k] = uint16_t(grey.pixels[k] * 128);
                            for (int k = 0; k < 2; ++k) box3(src);
                        } else {
                            tensor_t* g8 = tensor_create(ELEM_UCHAR, 2, uint32_t(sz.cols), uint32_t(sz.rows));
                            ASSERT_NE(g8, nullptr);
                            std::memcpy(g8->data, grey.pixels.data(), grey.pixels.size());
                            ASSERT_EQ(image_enhance(g8), 0);
                            std::memcpy(src.px.data(), g8->data, src.px.size() * 2);
                            tensor_free(g8);
                        }
                        const golden_params g{sz.rows,
                                              sz.cols,
                                              algo_param.feat_scale,
                                              int(algo_param.extrema_border),
                                              int(int8_t(algo_param.ori_radius)),
                                              int(algo_param.feat_candidate_limit),
                                              int(algo_param.feat_max_num),
                                              int(algo_param.desc_words),
                                              int(algo_param.feat_record_size),
                                              algo_param.desc_pair_table};
                        const golden_result want = golden(src, g);
                        tensor_t* t = image(src.px, uint32_t(sz.rows), uint32_t(sz.cols));
                        std::vector<uint8_t> area(want.area.size(), 0x5A);
                        int32_t mx = 0, mn = 0;
                        ASSERT_EQ(calc_brisk_feat(t, area.data(), nullptr, &mx, &mn), 0);
                        tensor_free(t);
                        EXPECT_EQ(mx, want.maxes) << sz.rows << " finger " << finger << "/" << impression;
                        EXPECT_EQ(mn, want.mins) << sz.rows << " finger " << finger << "/" << impression;
                        for (size_t b = 0; b < area.size(); ++b)
                            ASSERT_EQ(area[b], want.area[b])
                                << sz.rows << " finger " << finger << "/" << impression << " byte " << b
                                << " (record " << b / g.record << ")";
                        ((want.maxes + want.mins) < g.capacity ? below_limit : at_limit) += fill == 0;
                        EXPECT_GT(want.maxes, 0);
                        EXPECT_GT(want.mins, 0);
                    }
            }
        }
    }
    // Both paths of the limit were taken: a 128 x 80 partial print fills all
    // 130 records (the secondary orientations stop there), the others do not.
    EXPECT_GT(below_limit, 0);
    EXPECT_GT(at_limit, 0);
}

}  // namespace

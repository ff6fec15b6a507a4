// Helpers shared by the predictor tests: a temporary weight folder filled with
// seeded random weight files, and an independent plain-loop implementation of
// the six models (written from their architecture tables: one loop per
// output element, bounds-checked zero padding, no layer records) that reads
// the same flat weight vector in its own order.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sensorlib/predict/xr_cnn_models.h"
#include "sensorlib/predict/xr_cnn_weights.h"

namespace xrpredict {

// Seeded random values for a model's weight file: weights and biases in
// +-0.5, BN scale 0.5..1.5, mean and shift +-0.2.
inline std::vector<float> RandomWeights(int32_t id, uint32_t seed) {
    const ST_CnnWeightShape* shape = XrCnnModelWeightShape(id);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> sym(-0.5f, 0.5f);
    std::uniform_real_distribution<float> scale(0.5f, 1.5f);
    std::uniform_real_distribution<float> small(-0.2f, 0.2f);
    std::vector<float> v;
    v.reserve(shape->param_count);
    for (uint32_t a = 0; a < shape->array_count; ++a) {
        for (uint32_t i = 0; i < shape->arrays[a].length; ++i) {
            switch (shape->arrays[a].kind) {
                case XR_CNN_BN_SCALE:
                    v.push_back(scale(gen));
                    break;
                case XR_CNN_BN_MEAN:
                case XR_CNN_BN_SHIFT:
                    v.push_back(small(gen));
                    break;
                default:
                    v.push_back(sym(gen));
                    break;
            }
        }
    }
    return v;
}

// A fresh folder (removed at the end) that becomes the weight folder.
class TempWeightDir {
  public:
    TempWeightDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "xrpredict_XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        dir_ = tmpl;
        XrPredictSetWeightDir(dir_.c_str());
    }
    ~TempWeightDir() {
        XrPredictSetWeightDir(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempWeightDir(const TempWeightDir&) = delete;
    TempWeightDir& operator=(const TempWeightDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string Path(int32_t id) const { return dir_ + "/" + XrCnnModelName(id) + ".xrw"; }

    // Writes the model's file with the given values (trained unless placeholder).
    void Write(int32_t id, const std::vector<float>& values, bool placeholder = false) const {
        ASSERT_EQ(XrCnnWeightsWrite(Path(id).c_str(), XrCnnModelWeightShape(id), values.data(), placeholder,
                                    "test"),
                  0);
    }
    // Seeded random files for every model; returns their values by id.
    std::vector<std::vector<float>> WriteAllRandom(uint32_t seed) const {
        std::vector<std::vector<float>> all;
        for (int32_t id = 0; id < XR_MODEL_COUNT; ++id) {
            all.push_back(RandomWeights(id, seed + static_cast<uint32_t>(id)));
            Write(id, all.back());
        }
        return all;
    }

  private:
    std::string dir_;
};

// ---- reference implementation ----

using Tensor = std::vector<float>;

struct Reader {
    const float* p;
    size_t pos = 0;
    const float* Take(size_t n) {
        const float* r = p + pos;
        pos += n;
        return r;
    }
};

struct Shape3 {
    int c, r, x;
};

// Direct convolution: for every output element, input channels of its group
// in order, each correlation summed from 0 over kernel rows then columns.
inline Tensor Conv(const Tensor& in, Shape3 is, Shape3 os, int kr, int kc, int groups, int sr, int sc, int pr,
                   int pc, Reader& rd) {
    const int gc = is.c / groups;
    const float* w = rd.Take(static_cast<size_t>(os.c) * gc * kr * kc);
    Tensor out(static_cast<size_t>(os.c) * os.r * os.x);
    for (int oc = 0; oc < os.c; ++oc) {
        const int g = oc % groups;
        for (int r = 0; r < os.r; ++r) {
            for (int x = 0; x < os.x; ++x) {
                float o = 0.0f;
                for (int j = 0; j < gc; ++j) {
                    const int ic = g * gc + j;
                    float s = 0.0f;
                    for (int ky = 0; ky < kr; ++ky) {
                        for (int kx = 0; kx < kc; ++kx) {
                            const int yy = r * sr + ky - pr;
                            const int xx = x * sc + kx - pc;
                            const float v = (yy >= 0 && yy < is.r && xx >= 0 && xx < is.x)
                                                ? in[(static_cast<size_t>(ic) * is.r + yy) * is.x + xx]
                                                : 0.0f;
                            s += v * w[((static_cast<size_t>(oc) * gc + j) * kr + ky) * kc + kx];
                        }
                    }
                    o += s;
                }
                out[(static_cast<size_t>(oc) * os.r + r) * os.x + x] = o;
            }
        }
    }
    return out;
}

// Batch normalisation with one triple per channel (plane = elements per channel).
inline void Bn(Tensor& t, int channels, Reader& rd) {
    const float* scale = rd.Take(channels);
    const float* mean = rd.Take(channels);
    const float* shift = rd.Take(channels);
    const size_t plane = t.size() / channels;
    for (size_t i = 0; i < t.size(); ++i) {
        const size_t c = i / plane;
        t[i] = (t[i] - mean[c]) * scale[c] + shift[c];
    }
}

inline void Lrelu(Tensor& t) {
    for (float& v : t) v = v < 0.0f ? v * 0.01f : v;
}

inline Tensor Dense(const Tensor& in, int n_out, bool bias, Reader& rd) {
    const int n_in = static_cast<int>(in.size());
    const float* w = rd.Take(static_cast<size_t>(n_in) * n_out);
    const float* b = bias ? rd.Take(n_out) : nullptr;
    Tensor out(n_out);
    for (int j = 0; j < n_out; ++j) {
        float s = 0.0f;
        for (int i = 0; i < n_in; ++i) s += in[i] * w[static_cast<size_t>(j) * n_in + i];
        out[j] = b ? s + b[j] : s;
    }
    return out;
}

inline Tensor Cat(const Tensor& a, const Tensor& b) {
    Tensor t(a);
    t.insert(t.end(), b.begin(), b.end());
    return t;
}

// Unit k of a body whose first concatenation has h + h channels.
inline Tensor RefUnit(const Tensor& in, int k, int h, Reader& rd) {
    const int s = k == 2 ? 20 : 40;
    const int t = k == 0 ? 40 : s / 2;
    Tensor e = Conv(in, {8, s, s}, {h, s, s}, 1, 1, 1, 1, 1, 0, 0, rd);
    Bn(e, h, rd);
    Lrelu(e);
    Tensor d = Conv(e, {h, s, s}, {h, s, s}, 3, 3, h, 1, 1, 1, 1, rd);
    Bn(d, h, rd);
    Lrelu(d);
    Tensor x = Cat(e, d);
    if (k > 0) {
        x = Conv(x, {2 * h, s, s}, {2 * h, t, t}, 3, 3, 2 * h, 2, 2, 1, 1, rd);
        Bn(x, 2 * h, rd);
    }
    // Channel attention with leaky-ReLU weights.
    Tensor g(2 * h);
    for (int c = 0; c < 2 * h; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < t * t; ++i) sum += x[static_cast<size_t>(c) * t * t + i];
        g[c] = sum / static_cast<float>(t * t);
    }
    Tensor a1 = Dense(g, h, false, rd);
    Lrelu(a1);
    Tensor a2 = Dense(a1, 2 * h, false, rd);
    Lrelu(a2);
    for (size_t i = 0; i < x.size(); ++i) x[i] *= a2[i / (static_cast<size_t>(t) * t)];
    Tensor m = Conv(x, {2 * h, t, t}, {4, t, t}, 1, 1, 1, 1, 1, 0, 0, rd);
    Bn(m, 4, rd);
    Tensor m2 = Conv(m, {4, t, t}, {4, t, t}, 3, 3, 4, 1, 1, 1, 1, rd);
    Bn(m2, 4, rd);
    return Cat(m, m2);
}

inline Tensor RefBody(Tensor x, int h, Reader& rd) {
    for (int k = 0; k < 3; ++k) x = RefUnit(x, k, h, rd);
    return x;
}

// The stem of a single-input model to 8 x 40 x 40 (after its BN and LReLU).
inline Tensor RefStem(int32_t id, const Tensor& in, Reader& rd) {
    Tensor x;
    switch (id) {
        case XR_MODEL_FAKE_160X40:
            x = Conv(in, {1, 160, 40}, {4, 80, 40}, 5, 3, 1, 2, 1, 2, 1, rd);
            x = Conv(x, {4, 80, 40}, {8, 40, 40}, 3, 1, 1, 2, 1, 1, 0, rd);
            break;
        case XR_MODEL_FAKE_80X64:
            x = Conv(in, {1, 80, 64}, {4, 72, 56}, 3, 3, 1, 1, 1, 0, 0, rd);
            x = Conv(x, {4, 72, 56}, {4, 56, 48}, 5, 3, 1, 1, 1, 0, 0, rd);
            x = Conv(x, {4, 56, 48}, {8, 40, 40}, 5, 3, 1, 1, 1, 0, 0, rd);
            break;
        case XR_MODEL_NO_FINGER_40X40:
            x = Conv(in, {1, 40, 40}, {8, 40, 40}, 3, 3, 1, 1, 1, 1, 1, rd);
            break;
        default:  // the two 120 x 40 no-finger models
            x = Conv(in, {1, 120, 40}, {4, 40, 40}, 5, 3, 1, 3, 1, 1, 1, rd);
            x = Conv(x, {4, 40, 40}, {8, 40, 40}, 1, 1, 1, 1, 1, 0, 0, rd);
            break;
    }
    Bn(x, 8, rd);
    Lrelu(x);
    return x;
}

inline Tensor DenseBnAct(const Tensor& in, int n_out, Reader& rd) {
    Tensor y = Dense(in, n_out, true, rd);
    Bn(y, n_out, rd);
    Lrelu(y);
    return y;
}

// The two outputs of a single-input model; *used receives the weights read.
inline Tensor RefSingle(int32_t id, const float* weights, const Tensor& input, size_t* used) {
    Reader rd{weights};
    Tensor x = RefBody(RefStem(id, input, rd), 2, rd);
    Lrelu(x);
    Tensor pooled(200);
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 5; ++r) {
            for (int q = 0; q < 5; ++q) {
                float best = -10000000.0f;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const float v = x[(static_cast<size_t>(c) * 10 + 2 * r + dy) * 10 + 2 * q + dx];
                        if (v > best) best = v;
                    }
                }
                pooled[static_cast<size_t>(c) * 25 + r * 5 + q] = best;
            }
        }
    }
    Tensor y = DenseBnAct(pooled, 50, rd);
    y = DenseBnAct(y, 20, rd);
    y = Dense(y, 2, true, rd);
    *used = rd.pos;
    return y;
}

inline Tensor RefPairBackbone(const Tensor& in, Reader& rd) {
    Tensor x = Conv(in, {1, 160, 40}, {4, 80, 40}, 3, 3, 1, 2, 1, 1, 1, rd);
    x = Conv(x, {4, 80, 40}, {8, 40, 40}, 3, 3, 1, 2, 1, 1, 1, rd);
    Bn(x, 8, rd);
    Lrelu(x);
    return RefBody(x, 4, rd);
}

inline Tensor RefPair(const float* weights, const Tensor& a, const Tensor& b, size_t* used) {
    Reader ra{weights};
    Tensor fa = RefPairBackbone(a, ra);
    Reader rb{weights};
    Tensor fb = RefPairBackbone(b, rb);
    for (size_t i = 0; i < fa.size(); ++i) fa[i] = fa[i] * fb[i];
    Tensor y = DenseBnAct(fa, 200, ra);
    y = DenseBnAct(y, 100, ra);
    y = Dense(y, 2, true, ra);
    *used = ra.pos;
    return y;
}

inline Tensor RandomInput(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Tensor t(n);
    for (float& v : t) v = u(gen);
    return t;
}

// |got - want| within 1e-5 of |want| (and of 1e-6 near zero).
inline ::testing::AssertionResult CloseRel(float got, float want) {
    const float tol = std::max(1e-5f * std::fabs(want), 1e-6f);
    if (std::fabs(got - want) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs reference " << want;
}

}  // namespace xrpredict

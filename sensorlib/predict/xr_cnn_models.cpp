// The six built-in models (see xr_cnn_models.h).
//
// One walk per model kind visits the layers in the order they run and takes
// each parameter array from a cursor over the weight values, in storage order.
// Run in describe mode (no values, no records touched) the same walk yields
// the layout a weight file must have, so the file check and the records can
// never disagree. Convolution shapes live in one table per step (ConvSpec),
// read by the walk and by the forward pass alike.
//
// Invariants: a model's initialised flag is set only at the end of a complete
// initialisation and cleared first thing by its release; every owned output
// and the weights are released by the release, after which the records are
// all zero again.
#include "sensorlib/predict/xr_cnn_models.h"

#include <cstring>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"

namespace {

// One convolution step: input, output, kernel, groups, stride, padding.
struct ConvSpec {
    // Channels, rows and columns, the order cnn_conv2d takes them in. The output size is stated
    // rather than derived, so a table may ask for fewer positions than the input would allow.
    int32_t in_c, in_r, in_x;
    int32_t out_c, out_r, out_x;
    int32_t kr, kc, groups, sr, sc, pr, pc;
};

// Weights read by one output channel. A 3 x 3 depthwise step with 2 channels in 2 groups gives 2 /
// 2 * 3 * 3 = 9, so WeightCount is 2 * 9 = 18. The groups must divide in_c, since the division
// drops a remainder.
uint32_t FanIn(const ConvSpec& s) { return static_cast<uint32_t>(s.in_c / s.groups * s.kr * s.kc); }
uint32_t WeightCount(const ConvSpec& s) { return static_cast<uint32_t>(s.out_c) * FanIn(s); }

// Takes parameter arrays in storage order; with shape set it records them.
struct Cursor {
    const float* base;  // null in describe mode
    // Floats taken so far, counted from base; it advances in describe mode too.
    uint32_t pos;
    ST_CnnWeightShape* shape;

    bool Describe() const { return base == nullptr; }
    // Hands out the next n floats and steps past them, so the order of the calls is the order of
    // the weight file. In describe mode the result is null and must not be read.
    const float* Take(uint32_t n, uint8_t kind, uint32_t fan_in) {
        // Keeps array_count within the arrays table. param_count grows only with the arrays
        // recorded here, while pos grows with each call.
        if (shape != nullptr && shape->array_count < kXrCnnMaxArrays) {
            shape->arrays[shape->array_count++] = ST_CnnParamArray{n, kind, fan_in};
            shape->param_count += n;
        }
        const float* p = base != nullptr ? base + pos : nullptr;
        pos += n;
        return p;
    }
};

// The body's unit k (0..2) with first-concatenation half width h.
struct UnitSpec {
    int32_t size_in, size_out;  // plane side before and after the unit
    bool has_down;
    ConvSpec expand, expand_dw, down, mix, mix_dw;
};

// The plane side goes 40 to 40, 40 to 20, then 20 to 10 for k = 0, 1, 2. Each unit takes 8
// channels because the one before ends in 4 + 4.
UnitSpec MakeUnit(int32_t k, int32_t h) {
    const int32_t s = k == 2 ? 20 : 40;
    const int32_t t = k == 0 ? 40 : s / 2;
    UnitSpec u{};
    u.size_in = s;
    u.size_out = t;
    u.has_down = k > 0;
    u.expand = {8, s, s, h, s, s, 1, 1, 1, 1, 1, 0, 0};
    u.expand_dw = {h, s, s, h, s, s, 3, 3, h, 1, 1, 1, 1};
    // Depthwise halving: with stride 2 and padding 1, side 40 gives (40 + 2 - 3) / 2 + 1 = 20. It
    // is filled in for k = 0 as well, but has_down keeps that unit from using it.
    u.down = {2 * h, s, s, 2 * h, t, t, 3, 3, 2 * h, 2, 2, 1, 1};
    u.mix = {2 * h, t, t, 4, t, t, 1, 1, 1, 1, 1, 0, 0};
    u.mix_dw = {4, t, t, 4, t, t, 3, 3, 4, 1, 1, 1, 1};
    return u;
}

// ---- initialisation walk ----

bool InitConv(ST_CnnConvLayer* l, const ConvSpec& s, Cursor& c) {
    // The weights are taken before the describe test, otherwise the array would be absent from the
    // described layout. The same holds in the other Init functions below.
    const float* w = c.Take(WeightCount(s), XR_CNN_WEIGHTS, FanIn(s));
    if (c.Describe()) return true;
    return cnn_conv2d_init(l, w, s.in_r, s.in_x, s.out_c, s.out_r, s.out_x) == 0;
}

// The file order is scale, mean, shift. These arrays carry a fan-in of 0. The initialiser's result
// is not tested because this in-place layer allocates nothing.
void InitBn(ST_CnnBnLayer* l, int32_t channels, int32_t rows, int32_t cols, Cursor& c) {
    const float* scale = c.Take(static_cast<uint32_t>(channels), XR_CNN_BN_SCALE, 0);
    const float* mean = c.Take(static_cast<uint32_t>(channels), XR_CNN_BN_MEAN, 0);
    const float* shift = c.Take(static_cast<uint32_t>(channels), XR_CNN_BN_SHIFT, 0);
    if (!c.Describe()) cnn_batchnorm_init(l, scale, mean, shift, rows, cols, channels, rows, cols);
}

// An activation has no parameters, so act changes the records but not the weight layout.
bool InitBlock(ST_CnnConvBlock* b, const ConvSpec& s, bool act, Cursor& c) {
    if (!InitConv(&b->conv, s, c)) return false;
    InitBn(&b->bn, s.out_c, s.out_r, s.out_x, c);
    if (act && !c.Describe()) cnn_plane_shape_init(&b->act, s.out_r, s.out_x, s.out_c, s.out_r, s.out_x);
    return true;
}

bool InitDense(ST_CnnDenseLayer* l, uint32_t n_in, uint32_t n_out, bool bias, Cursor& c) {
    const float* w = c.Take(n_in * n_out, XR_CNN_WEIGHTS, n_in);
    const float* b = bias ? c.Take(n_out, XR_CNN_BIAS, 0) : nullptr;
    if (c.Describe()) return true;
    cnn_dense_init(l, w, b, static_cast<int32_t>(n_out));
    // cnn_dense_init returns 0 even when its allocation fails, so the output word is the test.
    return l->tail.output != nullptr;
}

bool InitDenseBlock(ST_CnnDenseBlock* b, uint32_t n_in, uint32_t n_out, Cursor& c) {
    if (!InitDense(&b->dense, n_in, n_out, true, c)) return false;
    const float* scale = c.Take(n_out, XR_CNN_BN_SCALE, 0);
    const float* mean = c.Take(n_out, XR_CNN_BN_MEAN, 0);
    const float* shift = c.Take(n_out, XR_CNN_BN_SHIFT, 0);
    if (c.Describe()) return true;
    cnn_batchnorm1d_init(&b->bn, scale, mean, shift, static_cast<int32_t>(n_out));
    cnn_vector_shape_init(&b->act, static_cast<int32_t>(n_out));
    return true;
}

// Two dense layers without bias narrow n channel means to n / 2 and widen them again. With n = 4
// each takes 4 * 2 = 8 weights.
bool InitAttention(ST_CnnAttention* a, int32_t n, int32_t side, Cursor& c) {
    const uint32_t h = static_cast<uint32_t>(n / 2);
    if (!InitDense(&a->squeeze, static_cast<uint32_t>(n), h, false, c)) return false;
    if (!InitDense(&a->excite, h, static_cast<uint32_t>(n), false, c)) return false;
    if (c.Describe()) return true;
    cnn_global_avg_pool_init(&a->pool, side, side, n);
    cnn_vector_shape_init(&a->squeeze_act, static_cast<int32_t>(h));
    cnn_vector_shape_init(&a->excite_act, n);
    cnn_channel_scale_init(&a->scale, side, side, n, side, side);
    // Only the pool is left to test here; InitDense has already tested both dense outputs.
    return a->pool.output != nullptr;
}

// After both members' own initialisation (their buffers are replaced).
bool InitConcat(ST_CnnLayer* cat, ST_CnnConvBlock* first, ST_CnnConvBlock* second, const ConvSpec& fs,
                const ConvSpec& ss, const Cursor& c) {
    if (c.Describe()) return true;
    // Both convolutions must own their buffers by now, as cnn_concat_init frees them and redirects
    // the output words into the shared one. With 2 + 2 channels of 40 x 40 the second member
    // starts 2 * 40 * 40 = 3200 floats in.
    return cnn_concat_init(cat, &first->conv.tail.output, &second->conv.tail.output, fs.out_c, fs.out_r,
                           fs.out_x, fs.out_c + ss.out_c, fs.out_r, fs.out_x) == 0;
}

// The call order fixes the file order within a unit: expand, expand_dw, down (units 1 and 2),
// squeeze, excite, mix, mix_dw. Moving a call changes the layout that weight files must have.
bool InitUnit(ST_CnnUnit* u, int32_t k, int32_t h, Cursor& c) {
    const UnitSpec s = MakeUnit(k, h);
    // The short-circuit order matters: the concatenation runs only after both blocks have their
    // outputs.
    if (!InitBlock(&u->expand, s.expand, true, c) || !InitBlock(&u->expand_dw, s.expand_dw, true, c) ||
        !InitConcat(&u->concat1, &u->expand, &u->expand_dw, s.expand, s.expand_dw, c)) {
        return false;
    }
    if (s.has_down && !InitBlock(&u->down, s.down, false, c)) return false;
    if (!InitAttention(&u->attention, 2 * h, s.size_out, c)) return false;
    return InitBlock(&u->mix, s.mix, false, c) && InitBlock(&u->mix_dw, s.mix_dw, false, c) &&
           InitConcat(&u->concat2, &u->mix, &u->mix_dw, s.mix, s.mix_dw, c);
}

bool InitBody(ST_CnnUnit* units, int32_t h, Cursor& c) {
    for (int32_t k = 0; k < 3; ++k) {
        if (!InitUnit(&units[k], k, h, c)) return false;
    }
    return true;
}

void ReleaseBlock(ST_CnnConvBlock* b) { cnn_release_output(&b->conv.tail); }

// The concatenations go first. Their members' output words point into the shared buffer, and
// cnn_release_concat clears them, so the block releases that follow find null. Freeing a member
// first would free the shared buffer early or pass an address from its middle. After a partial
// initialisation without a concatenation, the members still own their buffers and ReleaseBlock
// frees them.
void ReleaseUnit(ST_CnnUnit* u) {
    cnn_release_concat(&u->concat1, &u->expand.conv.tail.output, &u->expand_dw.conv.tail.output);
    cnn_release_concat(&u->concat2, &u->mix.conv.tail.output, &u->mix_dw.conv.tail.output);
    ReleaseBlock(&u->expand);
    ReleaseBlock(&u->expand_dw);
    // Unit 0 never sets this record up, so its output is null and the call does nothing.
    ReleaseBlock(&u->down);
    ReleaseBlock(&u->mix);
    ReleaseBlock(&u->mix_dw);
    cnn_release_output(&u->attention.pool);
    cnn_release_output(&u->attention.squeeze.tail);
    cnn_release_output(&u->attention.excite.tail);
}

// ---- forward pass ----

// The models' inline leaky ReLU: skipped for null data.
void Act(ST_CnnLayer* l, float* data) {
    // With null data the record's output word keeps its earlier value.
    if (data != nullptr) cnn_leaky_relu(data, l, data);
}

bool Conv(const float* in, ST_CnnConvLayer* l, const ConvSpec& s) {
    return cnn_conv2d(in, l, s.in_c, s.in_r, s.in_x, s.out_c, s.out_r, s.out_x, s.kr, s.kc, s.groups, s.sr,
                      s.sc, s.pr, s.pc) == 0;
}

// Convolution, BN over its output and (act) the leaky ReLU; the block's result.
float* Block(const float* in, ST_CnnConvBlock* b, const ConvSpec& s, bool act) {
    // The pointer returned below is the convolution's own output buffer, because normalisation and
    // activation work in place and only pass the address on.
    if (!Conv(in, &b->conv, s)) return nullptr;
    cnn_batchnorm(b->conv.tail.output, &b->bn, s.out_c, s.out_r, s.out_x);
    if (!act) return b->bn.tail.output;
    Act(&b->act, b->bn.tail.output);
    return b->act.output;
}

// Rescales the planes of t in place, so the caller goes on with the same pointer. The channel
// factors come out of a leaky ReLU and are therefore not limited to 0..1. Return values are not
// tested; the buffers were checked at initialisation.
void Attention(ST_CnnAttention* a, float* t, int32_t n, int32_t side) {
    const int32_t h = n / 2;
    cnn_global_avg_pool(t, &a->pool, n, side, side);
    cnn_dense(a->pool.output, &a->squeeze, n, h);
    Act(&a->squeeze_act, a->squeeze.tail.output);
    cnn_dense(a->squeeze_act.output, &a->excite, h, n);
    Act(&a->excite_act, a->excite.tail.output);
    cnn_channel_scale(a->excite_act.output, &a->scale, t, n, side, side);
}

// One unit on its 8-channel input; the concatenated 8-channel result or null.
float* Unit(ST_CnnUnit* u, int32_t k, int32_t h, const float* in) {
    const UnitSpec s = MakeUnit(k, h);
    const float* e = Block(in, &u->expand, s.expand, true);
    // expand_dw reads the first half of the concat1 buffer and writes the second half. Its pointer
    // is needed only for the null test, since the result already lies in place.
    if (e == nullptr || Block(e, &u->expand_dw, s.expand_dw, true) == nullptr) return nullptr;
    // Both halves are contiguous, so this is one tensor of 2 * h channels and nothing has to be
    // copied.
    float* t = u->concat1.output;
    if (s.has_down) {
        t = Block(t, &u->down, s.down, false);
        if (t == nullptr) return nullptr;
    }
    Attention(&u->attention, t, 2 * h, s.size_out);
    const float* m = Block(t, &u->mix, s.mix, false);
    if (m == nullptr || Block(m, &u->mix_dw, s.mix_dw, false) == nullptr) return nullptr;
    // Holds mix in channels 0 to 3 and mix_dw in channels 4 to 7, without an activation; the
    // single-input models apply one afterwards in head_act.
    return u->concat2.output;
}

// The result lies in the last unit's concat2 buffer and is overwritten by the next run over the
// same units. A failing unit ends the loop and null is returned.
float* Body(ST_CnnUnit* units, int32_t h, const float* in) {
    const float* x = in;
    float* out = nullptr;
    for (int32_t k = 0; k < 3 && x != nullptr; ++k) {
        out = Unit(&units[k], k, h, x);
        x = out;
    }
    return out;
}

// The result is left in b->act.output, which is the dense layer's buffer.
void DenseBlock(ST_CnnDenseBlock* b, const float* in, int32_t n_in, int32_t n_out) {
    cnn_dense(in, &b->dense, n_in, n_out);
    cnn_batchnorm1d(b->dense.tail.output, &b->bn, n_out);
    Act(&b->act, b->bn.tail.output);
}

// ---- the models ----

struct SingleDef {
    const char* name;
    // Entries of stem used, from 1 to 3; the rest are zero and must not be run.
    int32_t stem_count;
    ConvSpec stem[3];
    // Complete parameter sets stored one after another; an initialisation uses one of them.
    uint32_t sets;  // weight sets in the file
};

constexpr int32_t kBodyHalf = 2;  // single-input body: 2 + 2 channels in the first concatenation
constexpr int32_t kPairHalf = 4;  // pair backbone: 4 + 4

// Each stem must end in 8 planes of 40 x 40, the size fixed in the stem normalisation and in unit
// 0. Here the rows go (160 + 4 - 5) / 2 + 1 = 80, then (80 + 2 - 3) / 2 + 1 = 40.
const SingleDef kFake160 = {
    "fake_finger_model_160x40",
    2,
    {{1, 160, 40, 4, 80, 40, 5, 3, 1, 2, 1, 2, 1}, {4, 80, 40, 8, 40, 40, 3, 1, 1, 2, 1, 1, 0}},
    1};
// These sizes are smaller than the kernels permit: 80 x 64 under an unpadded 3 x 3 kernel could
// give 78 x 62, but only the top-left 72 x 56 is computed. Traced back through the three steps,
// the final 40 x 40 planes depend on the top-left 50 x 46 input values.
const SingleDef kFake80 = {"fake_finger_model_80x64",
                           3,
                           {{1, 80, 64, 4, 72, 56, 3, 3, 1, 1, 1, 0, 0},
                            {4, 72, 56, 4, 56, 48, 5, 3, 1, 1, 1, 0, 0},
                            {4, 56, 48, 8, 40, 40, 5, 3, 1, 1, 1, 0, 0}},
                           1};
const SingleDef kNo40 = {"no_finger_model_40x40", 1, {{1, 40, 40, 8, 40, 40, 3, 3, 1, 1, 1, 1, 1}}, 1};
// Stride 3 brings the rows down at once: (120 + 2 - 5) / 3 + 1 = 40. The 1 x 1 step then only
// mixes 4 channels into 8.
const SingleDef kNo120 = {
    "no_finger_model_120x40",
    2,
    {{1, 120, 40, 4, 40, 40, 5, 3, 1, 3, 1, 1, 1}, {4, 40, 40, 8, 40, 40, 1, 1, 1, 1, 1, 0, 0}},
    2};
const SingleDef kNo120b = {
    "no_finger_model_120x40b",
    2,
    {{1, 120, 40, 4, 40, 40, 5, 3, 1, 3, 1, 1, 1}, {4, 40, 40, 8, 40, 40, 1, 1, 1, 1, 1, 0, 0}},
    1};
const ConvSpec kPairStem[2] = {{1, 160, 40, 4, 80, 40, 3, 3, 1, 2, 1, 1, 1},
                               {4, 80, 40, 8, 40, 40, 3, 3, 1, 2, 1, 1, 1}};
constexpr const char* kPairName = "fake_finger_pair_model";

struct ModelState {
    // The layer records point into this data, so it must stay loaded for as long as they are used.
    ST_CnnWeights weights;
    bool initialised;
};

ST_CnnSingleModel g_single[XR_MODEL_COUNT];  // index by id; the pair slot is unused
ST_CnnPairModel g_pair;
ModelState g_state[XR_MODEL_COUNT];
// Built on first request by Shape and kept; releasing a model does not clear it.
ST_CnnWeightShape g_shape[XR_MODEL_COUNT];
bool g_shapeReady[XR_MODEL_COUNT];

// Null for the pair model and for unknown ids. InitSingle and ForwardSingle use the result
// untested, so they must be given only ids listed here.
const SingleDef* Def(int32_t id) {
    switch (id) {
        case XR_MODEL_FAKE_160X40:
            return &kFake160;
        case XR_MODEL_FAKE_80X64:
            return &kFake80;
        case XR_MODEL_NO_FINGER_40X40:
            return &kNo40;
        case XR_MODEL_NO_FINGER_120X40:
            return &kNo120;
        case XR_MODEL_NO_FINGER_120X40B:
            return &kNo120b;
        default:
            return nullptr;
    }
}

bool WalkSingle(ST_CnnSingleModel* m, const SingleDef& d, Cursor& c) {
    if (!c.Describe()) cnn_input_init(&m->input);
    for (int32_t i = 0; i < d.stem_count; ++i) {
        if (!InitConv(&m->stem[i], d.stem[i], c)) return false;
    }
    // Only the last stem convolution is followed by normalisation and activation; the earlier ones
    // feed the next convolution directly.
    InitBn(&m->stem_bn, 8, 40, 40, c);
    if (!c.Describe()) cnn_plane_shape_init(&m->stem_act, 40, 40, 8, 40, 40);
    if (!InitBody(m->unit, kBodyHalf, c)) return false;
    if (!c.Describe()) {
        cnn_plane_shape_init(&m->head_act, 10, 10, 8, 10, 10);
        cnn_maxpool2x2_init(&m->pool);
        // 8 pooled planes of 5 x 5 make 200 values, the input width of the first dense block.
        cnn_vector_shape_init(&m->flatten, 200);
        if (m->pool.output == nullptr) return false;
    }
    return InitDenseBlock(&m->fc[0], 200, 50, c) && InitDenseBlock(&m->fc[1], 50, 20, c) &&
           InitDense(&m->out, 20, 2, true, c);
}

// Stem and body are walked once although the model has two inputs: both inputs run through the
// same weights and buffers. Only the feature copies exist twice.
bool WalkPair(ST_CnnPairModel* m, Cursor& c) {
    if (!c.Describe()) {
        cnn_input_init(&m->input[0]);
        cnn_input_init(&m->input[1]);
    }
    for (int32_t i = 0; i < 2; ++i) {
        if (!InitConv(&m->stem[i], kPairStem[i], c)) return false;
    }
    InitBn(&m->stem_bn, 8, 40, 40, c);
    if (!c.Describe()) cnn_plane_shape_init(&m->stem_act, 40, 40, 8, 40, 40);
    if (!InitBody(m->unit, kPairHalf, c)) return false;
    if (!c.Describe()) {
        cnn_feature800_init(&m->feature[0]);
        cnn_feature800_init(&m->feature[1]);
        cnn_feature800_shape_init(&m->product);
        // 800 is the body's 8 planes of 10 x 10; this model does not pool them.
        cnn_vector_shape_init(&m->flatten, 800);
        if (m->feature[0].output == nullptr || m->feature[1].output == nullptr) return false;
    }
    return InitDenseBlock(&m->fc[0], 800, 200, c) && InitDenseBlock(&m->fc[1], 200, 100, c) &&
           InitDense(&m->out, 100, 2, true, c);
}

const ST_CnnWeightShape* Shape(int32_t id) {
    if (id < 0 || id >= XR_MODEL_COUNT) return nullptr;
    if (!g_shapeReady[id]) {
        ST_CnnWeightShape& s = g_shape[id];
        std::memset(&s, 0, sizeof s);
        // A null base selects describe mode. The scratch models below only supply addresses for
        // the walk and are not written.
        Cursor c{nullptr, 0, &s};
        if (id == XR_MODEL_FAKE_PAIR) {
            s.model = kPairName;
            ST_CnnPairModel scratch{};
            WalkPair(&scratch, c);
        } else {
            const SingleDef* d = Def(id);
            s.model = d->name;
            ST_CnnSingleModel scratch{};
            // The cursor is not reset between rounds, so a model with two sets is described as two
            // consecutive copies of the same arrays.
            for (uint32_t k = 0; k < d->sets; ++k) WalkSingle(&scratch, *d, c);
        }
        g_shapeReady[id] = true;
    }
    return &g_shape[id];
}

// May be called in any state, also twice or after a failed initialisation, because null outputs
// are ignored. The in-place records and the input record are not freed: they only borrow a buffer
// or the caller's pointer.
void ReleaseSingle(int32_t id) {
    ST_CnnSingleModel* m = &g_single[id];
    g_state[id].initialised = false;
    for (auto& u : m->unit) ReleaseUnit(&u);
    for (auto& s : m->stem) cnn_release_output(&s.tail);
    cnn_release_output(&m->pool);
    cnn_release_output(&m->fc[0].dense.tail);
    cnn_release_output(&m->fc[1].dense.tail);
    cnn_release_output(&m->out.tail);
    XrCnnWeightsRelease(&g_state[id].weights);
    // Also clears the weight pointers, which no longer refer to loaded data.
    std::memset(m, 0, sizeof *m);
}

void ReleasePair() {
    ST_CnnPairModel* m = &g_pair;
    g_state[XR_MODEL_FAKE_PAIR].initialised = false;
    for (auto& u : m->unit) ReleaseUnit(&u);
    for (auto& s : m->stem) cnn_release_output(&s.tail);
    // The product record borrows feature[0]'s buffer, so freeing the two features covers it.
    cnn_release_output(&m->feature[0]);
    cnn_release_output(&m->feature[1]);
    cnn_release_output(&m->fc[0].dense.tail);
    cnn_release_output(&m->fc[1].dense.tail);
    cnn_release_output(&m->out.tail);
    XrCnnWeightsRelease(&g_state[XR_MODEL_FAKE_PAIR].weights);
    std::memset(m, 0, sizeof *m);
}

// Loads the weights and walks the model from weight set `set`.
int32_t InitSingle(int32_t id, uint32_t set) {
    // Frees whatever an earlier or failed initialisation left behind; without this its buffers
    // would be lost when the walk refills the records.
    ReleaseSingle(id);
    const SingleDef* d = Def(id);
    if (XrCnnWeightsLoad(Shape(id), &g_state[id].weights) != 0) return -1;
    // One set of the 120x40 model takes 11948 floats: 116 for the stem, 510 for the body and 11322
    // for the dense layers. Set 1 therefore starts at float 11948. The value of set must be below
    // d->sets.
    const uint32_t per_set = g_state[id].weights.count / d->sets;
    Cursor c{g_state[id].weights.data + set * per_set, 0, nullptr};
    if (!WalkSingle(&g_single[id], *d, c)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc err, ret = %d\n", d->name, -1);
        // The flag stays false, so forward refuses to run. Buffers and weights obtained so far
        // remain until the next initialisation or release.
        return -1;
    }
    g_state[id].initialised = true;
    return 0;
}

int32_t ForwardSingle(int32_t id, const float* input) {
    if (!g_state[id].initialised || input == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...model not initialised, ret = %d\n", Def(id)->name, -1);
        return -1;
    }
    const SingleDef& d = *Def(id);
    ST_CnnSingleModel* m = &g_single[id];
    // The cast only serves to store the address; the first convolution reads the input and writes
    // to its own buffer.
    m->input.output = const_cast<float*>(input);
    const float* x = input;
    for (int32_t i = 0; i < d.stem_count; ++i) {
        if (!Conv(x, &m->stem[i], d.stem[i])) return -1;
        x = m->stem[i].tail.output;
    }
    float* last = m->stem[d.stem_count - 1].tail.output;
    cnn_batchnorm(last, &m->stem_bn, 8, 40, 40);
    Act(&m->stem_act, m->stem_bn.tail.output);
    float* features = Body(m->unit, kBodyHalf, m->stem_act.output);
    if (features == nullptr) return -1;
    // Covers all 800 values, both the mix and the mix_dw halves, which the last unit leaves
    // without activation.
    Act(&m->head_act, features);
    if (cnn_maxpool2x2(m->head_act.output, &m->pool) != 0) return -1;
    m->flatten.output = m->pool.output;
    DenseBlock(&m->fc[0], m->flatten.output, 200, 50);
    DenseBlock(&m->fc[1], m->fc[0].act.output, 50, 20);
    // The two results stay as the dense layer gives them, with no normalisation or activation, and
    // are read through XrCnnModelOutputs.
    cnn_dense(m->fc[1].act.output, &m->out, 20, 2);
    return 0;
}

// Stem and body of the pair model on one input; the 800 features or null.
float* PairBackbone(ST_CnnPairModel* m, const float* input) {
    const float* x = input;
    for (int32_t i = 0; i < 2; ++i) {
        if (!Conv(x, &m->stem[i], kPairStem[i])) return nullptr;
        x = m->stem[i].tail.output;
    }
    cnn_batchnorm(m->stem[1].tail.output, &m->stem_bn, 8, 40, 40);
    Act(&m->stem_act, m->stem_bn.tail.output);
    return Body(m->unit, kPairHalf, m->stem_act.output);
}

}  // namespace

const char* XrCnnModelName(int32_t id) {
    if (id == XR_MODEL_FAKE_PAIR) return kPairName;
    const SingleDef* d = Def(id);
    return d != nullptr ? d->name : nullptr;
}

const ST_CnnWeightShape* XrCnnModelWeightShape(int32_t id) { return Shape(id); }

bool XrCnnModelInitialised(int32_t id) { return id >= 0 && id < XR_MODEL_COUNT && g_state[id].initialised; }

bool XrCnnModelPlaceholder(int32_t id) {
    return id >= 0 && id < XR_MODEL_COUNT && g_state[id].weights.data != nullptr &&
           g_state[id].weights.placeholder;
}

// Null before initialisation and after release, since the records are zero then. The values are
// results only after a successful forward, and the pointer must not be kept past a release.
const float* XrCnnModelOutputs(int32_t id) {
    if (id == XR_MODEL_FAKE_PAIR) return g_pair.out.tail.output;
    if (Def(id) == nullptr) return nullptr;
    return g_single[id].out.tail.output;
}

const ST_CnnSingleModel* XrCnnSingleModelRecords(int32_t id) {
    return Def(id) != nullptr ? &g_single[id] : nullptr;
}
const ST_CnnPairModel* XrCnnPairModelRecords(void) { return &g_pair; }

int32_t fake_finger_pair_model_init(void) {
    // Must come before the load, because ReleasePair also releases the weights held in this state.
    ReleasePair();
    ModelState& st = g_state[XR_MODEL_FAKE_PAIR];
    if (XrCnnWeightsLoad(Shape(XR_MODEL_FAKE_PAIR), &st.weights) != 0) return -1;
    Cursor c{st.weights.data, 0, nullptr};
    if (!WalkPair(&g_pair, c)) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...malloc err, ret = %d\n", kPairName, -1);
        return -1;
    }
    st.initialised = true;
    return 0;
}

int32_t fake_finger_pair_model_release(void) {
    ReleasePair();
    return 0;
}

int32_t fake_finger_pair_model_forward(const float* input_a, const float* input_b) {
    ST_CnnPairModel* m = &g_pair;
    if (!g_state[XR_MODEL_FAKE_PAIR].initialised || input_a == nullptr || input_b == nullptr) {
        XR_LOG(XR_LOG_ERROR, "brenvolta-lib:%s...model not initialised, ret = %d\n", kPairName, -1);
        return -1;
    }
    m->input[0].output = const_cast<float*>(input_a);
    const float* fa = PairBackbone(m, input_a);
    if (fa == nullptr) return -1;
    // The copy has to be made before the second backbone run, which writes its features to the
    // same address as fa.
    cnn_copy800(fa, &m->feature[0]);
    m->input[1].output = const_cast<float*>(input_b);
    const float* fb = PairBackbone(m, input_b);
    if (fb == nullptr) return -1;
    cnn_copy800(fb, &m->feature[1]);
    // Multiplies into feature[0], so the first input's features are gone afterwards and
    // product.output is that buffer.
    cnn_mul800(&m->product, m->feature[0].output, m->feature[1].output);
    m->flatten.output = m->product.output;
    DenseBlock(&m->fc[0], m->flatten.output, 800, 200);
    DenseBlock(&m->fc[1], m->fc[0].act.output, 200, 100);
    cnn_dense(m->fc[1].act.output, &m->out, 100, 2);
    return 0;
}

int32_t fake_finger_model_160x40_init(void) { return InitSingle(XR_MODEL_FAKE_160X40, 0); }
int32_t fake_finger_model_160x40_release(void) {
    ReleaseSingle(XR_MODEL_FAKE_160X40);
    return 0;
}
int32_t fake_finger_model_160x40_forward(const float* input) {
    return ForwardSingle(XR_MODEL_FAKE_160X40, input);
}

int32_t fake_finger_model_80x64_init(void) { return InitSingle(XR_MODEL_FAKE_80X64, 0); }
int32_t fake_finger_model_80x64_release(void) {
    ReleaseSingle(XR_MODEL_FAKE_80X64);
    return 0;
}
int32_t fake_finger_model_80x64_forward(const float* input) {
    return ForwardSingle(XR_MODEL_FAKE_80X64, input);
}

int32_t no_finger_model_40x40_init(void) { return InitSingle(XR_MODEL_NO_FINGER_40X40, 0); }
int32_t no_finger_model_40x40_release(void) {
    ReleaseSingle(XR_MODEL_NO_FINGER_40X40);
    return 0;
}
int32_t no_finger_model_40x40_forward(const float* input) {
    return ForwardSingle(XR_MODEL_NO_FINGER_40X40, input);
}

// index picks the weight set. A value above 1 returns 0 and leaves the model as it was, with
// whichever set it already had.
int32_t no_finger_model_120x40_init(uint8_t index) {
    if (index > 1) return 0;
    return InitSingle(XR_MODEL_NO_FINGER_120X40, index);
}
int32_t no_finger_model_120x40_release(void) {
    ReleaseSingle(XR_MODEL_NO_FINGER_120X40);
    return 0;
}
int32_t no_finger_model_120x40_forward(const float* input) {
    return ForwardSingle(XR_MODEL_NO_FINGER_120X40, input);
}

int32_t no_finger_model_120x40b_init(void) { return InitSingle(XR_MODEL_NO_FINGER_120X40B, 0); }
int32_t no_finger_model_120x40b_release(void) {
    ReleaseSingle(XR_MODEL_NO_FINGER_120X40B);
    return 0;
}
int32_t no_finger_model_120x40b_forward(const float* input) {
    return ForwardSingle(XR_MODEL_NO_FINGER_120X40B, input);
}

// Gives the start of either set, whichever one the model was initialised with, and null while no
// weights are loaded. The constant must equal the per-set count computed in InitSingle for both to
// address the same floats.
const float* no_finger_weight_table(int32_t index) {
    const ST_CnnWeights& w = g_state[XR_MODEL_NO_FINGER_120X40].weights;
    if (index < 0 || index > 1 || w.data == nullptr) return nullptr;
    return w.data + static_cast<uint32_t>(index) * kNoFinger120x40Params;
}

// Bilinear resize with the library's own sampling rule, rotation, quarter
// turn, flip, concatenation, quadrilateral resampling and rotated crops, the
// rigid fit, and the drawing helpers over keypoint records, with the
// coordinate checks that keep every write inside its tensor.
#include "algorithm/core/geometry.h"

#include <cmath>
#include <cstring>

#include "tests/algorithm/core/core_test_support.h"
#include "tests/algorithm/core/kernel_test_util.h"
#include "tests/algorithm/core/plane_test_util.h"

namespace {

TEST_F(CoreTest, ResizeBilinearFollowsItsSamplingRule) {
    struct {
        const char* name;
        uint32_t ws, hs;
        std::vector<double> src;
        uint32_t wd, hd;
        std::vector<double> expected;
    } cases[] = {
        // Same size: positions step by 3/4, weights are 0: a shift, not a copy.
        {"same size", 4, 2, {10, 20, 30, 40, 10, 20, 30, 40}, 4, 2, {10, 10, 20, 30, 10, 10, 20, 30}},
        // Weights from x * 0.5, positions from x * 0.25.
        {"upscale", 2, 2, {10, 20, 10, 20}, 4, 2, {10, 15, 10, 15, 10, 15, 10, 15}},
        {"every weight 0", 4, 2, {10, 20, 30, 40, 50, 60, 70, 80}, 2, 1, {10, 20}},
        {"rows blend", 2, 2, {0, 0, 100, 100}, 1, 4, {0, 50, 0, 50}},
    };
    for (const auto& c : cases) {
        tensor_t* src = kt::plane(c.ws, c.hs, c.src);
        tensor_t* dst = pt::constant(c.wd, c.hd, -1.0f);
        resize_bilinear(dst, src);
        kt::expect_values(dst, c.expected, c.name);
        tensor_free(src);
        tensor_free(dst);
    }
}

TEST_F(CoreTest, ResizeBilinearSensorSizes) {
    // A wide destination crosses the column blocks; a linear ramp across the
    // columns stays a ramp, sampled at the running positions.
    std::vector<double> ramp;
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 128; ++x) ramp.push_back(x);
    tensor_t* src = kt::plane(128, 80, ramp);
    tensor_t* small = pt::constant(40, 40, 0.0f);
    tensor_t* wide = pt::constant(600, 3, 0.0f);
    resize_bilinear(small, src);
    resize_bilinear(wide, src);
    for (uint32_t x = 0; x < 40; ++x) {
        const float pos = static_cast<float>(x) * 3.2f;  // x * 128 / 40
        EXPECT_NEAR(kt::load(small, 39 * 40 + x), std::floor(x * 127.0 / 40) + (pos - std::floor(pos)), 1e-3)
            << x;
    }
    for (uint32_t x = 0; x < 600; ++x) {
        EXPECT_GE(kt::load(wide, x), 0.0);
        EXPECT_LE(kt::load(wide, x), 127.0);
    }
    tensor_free(src);
    tensor_free(small);
    tensor_free(wide);
}

TEST_F(CoreTest, ResizeBilinearRefusesWhatItCannotSample) {
    tensor_t* dst = pt::constant(3, 3, 7.0f);
    tensor_t* column = pt::constant(1, 5, 1.0f);
    tensor_t* row = pt::constant(5, 1, 1.0f);
    tensor_t* bytes = tensor_create(ELEM_UCHAR, 2, 4u, 4u);
    for (tensor_t* src : {column, row, bytes}) resize_bilinear(dst, src);
    kt::expect_values(dst, std::vector<double>(9, 7.0));
    tensor_t* none = tensor_create(ELEM_FLOAT, 2, 3u, 0u);
    resize_bilinear(none, row);  // zero rows: nothing written
    for (tensor_t* t : {dst, column, row, bytes, none}) tensor_free(t);
}

TEST_F(CoreTest, RotateImageByZeroShiftsByOne) {
    const pt::image src = pt::grey_values(5, 4, 2);
    tensor_t* s = pt::tensor_of(src);
    tensor_t* r = rotate_image(s, 0.0f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->shape[0], 5u);
    EXPECT_EQ(r->shape[1], 4u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(kt::load(r, y * 5 + x), x < 4 && y < 3 ? src.at(x + 1, y + 1) : 0.0) << x << "," << y;
    tensor_free(r);
    // A quarter turn swaps the extents; NaN has no size.
    r = rotate_image(s, static_cast<float>(M_PI / 2));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->shape[0], 4u);
    EXPECT_EQ(r->shape[1], 5u);
    tensor_free(r);
    EXPECT_EQ(rotate_image(s, NAN), nullptr);
    tensor_free(s);
}

TEST_F(CoreTest, QuarterTurnAndFlip) {
    tensor_t* t = kt::plane(3, 2, {1, 2, 3, 4, 5, 6});
    rotate_90(t);
    EXPECT_EQ(t->shape[0], 2u);
    EXPECT_EQ(t->shape[1], 3u);
    kt::expect_values(t, {3, 6, 2, 5, 1, 4});
    tensor_free(t);
    // 2-D int tensor: the new shape needs an allocation; without it, nothing moves.
    tensor_t* i = kt::make(ELEM_INT, {1, 2, 3, 4, 5, 6});
    tensor_reshape(i, 2, 3u, 2u);
    tensor_t* fill = tensor_create(ELEM_UCHAR, 1, 1024u * 1024u - gm.used - 120u);
    ASSERT_NE(fill, nullptr);
    rotate_90(i);
    EXPECT_EQ(i->dims, 2u);
    kt::expect_values(i, {1, 2, 3, 4, 5, 6});
    tensor_free(fill);
    rotate_90(i);
    EXPECT_EQ(i->dims, 3u);
    kt::expect_values(i, {3, 6, 2, 5, 1, 4});
    tensor_free(i);
    // Flip: rows reversed in the first plane only, any element type.
    tensor_t* f = tensor_create(ELEM_UCHAR, 3, 2u, 3u, 2u);
    for (uint32_t k = 0; k < 12; ++k) kt::store(f, k, k + 1);
    flip_vertical(f);
    kt::expect_values(f, {5, 6, 3, 4, 1, 2, 7, 8, 9, 10, 11, 12});
    tensor_free(f);
}

TEST_F(CoreTest, ConcatHorizontal) {
    tensor_t* a = kt::plane(2, 2, {1, 2, 3, 4});
    tensor_t* b = kt::plane(1, 3, {5, 6, 7});
    tensor_t* c = concat_horizontal(a, b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->shape[0], 3u);
    EXPECT_EQ(c->shape[1], 3u);
    kt::expect_values(c, {1, 2, 5, 3, 4, 6, 0, 0, 7});
    tensor_free(c);
    tensor_t* i = tensor_create(ELEM_INT, 2, 1u, 1u);
    EXPECT_EQ(concat_horizontal(a, i), nullptr);
    for (tensor_t* t : {a, b, i}) tensor_free(t);
}

// Integer image v(x, y) = 100 x + 1000 y, which bilinear sampling reproduces.
tensor_t* int_ramp(uint32_t w, uint32_t h) {
    tensor_t* t = tensor_create(ELEM_INT, 3, w, h, 1u);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) kt::store(t, y * w + x, 100.0 * x + 1000.0 * y);
    return t;
}

TEST_F(CoreTest, ResampleQuadAndRotatedCrop) {
    tensor_t* src = int_ramp(4, 4);
    tensor_t* dst = tensor_create(ELEM_INT, 3, 2u, 2u, 1u);
    resample_quad(dst, src, {0, 0}, {1, 0}, {0, 1}, {1, 1});
    kt::expect_values(dst, {0, 50, 500, 550});
    // Samples whose right or lower neighbour leaves src keep their value.
    for (uint32_t k = 0; k < 4; ++k) kt::store(dst, k, 7);
    resample_quad(dst, src, {2, 2}, {4, 2}, {2, 4}, {4, 4});
    kt::expect_values(dst, {2200, 7, 7, 7});
    resample_quad(dst, src, {-9, -9}, {-5, -9}, {-9, -5}, {-5, -5});
    kt::expect_values(dst, {2200, 7, 7, 7});
    // Axis-aligned crop centred on (1, 1): corners (0, 0) .. (2, 2).
    tensor_t* crop = crop_rotated(src, 2, 2, 1.0f, 1.0f, 0.0f);
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->type, ELEM_INT);
    kt::expect_values(crop, {0, 100, 1000, 1100});
    tensor_free(crop);
    // A wider one centred between columns: corners (0, 0), (3, 0), (0, 2), (3, 2).
    crop = crop_rotated(src, 3, 2, 1.5f, 1.0f, 0.0f);
    ASSERT_NE(crop, nullptr);
    kt::expect_values(crop, {0, 100, 200, 1000, 1100, 1200});
    tensor_free(crop);
    tensor_t* f = pt::constant(4, 4, 1.0f);
    EXPECT_EQ(crop_rotated(f, 2, 2, 1, 1, 0), nullptr) << "samples are 32-bit integers";
    for (tensor_t* t : {src, dst, f}) tensor_free(t);
}

point_record_t point(int32_t key, float x, float y) {
    point_record_t p{};
    p.key = key;
    p.x = x;
    p.y = y;
    return p;
}

// A tensor of record pointers (element type "void*").
tensor_t* point_list(std::vector<point_record_t>& records) {
    tensor_t* t = tensor_create(ELEM_PTR, 1, static_cast<uint32_t>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) static_cast<point_record_t**>(t->data)[i] = &records[i];
    return t;
}

TEST_F(CoreTest, RigidFitRecoversRotationAndTranslation) {
    const float theta = 0.5f, c = std::cos(theta), s = std::sin(theta);
    const float bx[] = {0, 1, 0, 3, -2}, by[] = {0, 0, 2, 1, 1.5f};
    std::vector<point_record_t> records;
    for (int i = 0; i < 5; ++i) {
        records.push_back(point(0, bx[i] * c - by[i] * s + 3.0f, bx[i] * s + by[i] * c - 2.0f));  // A_i
        records.push_back(point(0, bx[i], by[i]));                                                // B_i
    }
    tensor_t* pairs = point_list(records);
    float tx = 0, ty = 0;
    EXPECT_NEAR(fit_rigid_transform(pairs, &tx, &ty, 5), 0.5, 1e-5);
    EXPECT_NEAR(tx, 3.0, 1e-4);
    EXPECT_NEAR(ty, -2.0, 1e-4);
    EXPECT_EQ(fit_rigid_transform(pairs, &tx, &ty, 0), 0.0f);
    EXPECT_EQ(tx, 0.0f);
    EXPECT_EQ(ty, 0.0f);
    EXPECT_EQ(fit_rigid_transform(pairs, &tx, &ty, 6), 0.0f) << "more pairs than the list holds";
    tensor_free(pairs);
}

TEST_F(CoreTest, DrawLineAndPoints) {
    tensor_t* t = pt::constant(4, 3, 0.0f);
    draw_line(t, 0, 0, 3, 0, 5.0f);
    draw_line(t, 1, 1, 1, 1, 9.0f);        // to itself: nothing
    draw_line(t, 0, 1, 2, 3, 2.0f);        // (0, 1) and (1, 2); the end point is not drawn
    draw_line(t, -3, 2, 100000, 2, 1.0f);  // clipped to the canvas
    kt::expect_values(t, {5, 5, 5, 0, 2, 0, 0, 0, 1, 1, 1, 1});
    std::vector<point_record_t> records = {point(0, 3.7f, 0.2f), point(0, -0.5f, 2.9f), point(0, 4.0f, 1.0f),
                                           point(0, -7.0f, 1.0f), point(0, NAN, 1.0f)};
    tensor_t* points = point_list(records);
    draw_points(t, points);
    kt::expect_values(t, {5, 5, 5, 256, 2, 0, 0, 0, 256, 1, 1, 1});
    tensor_free(points);
    tensor_free(t);
}

TEST_F(CoreTest, KeyIndexAndMatchDrawing) {
    std::vector<point_record_t> keyed;
    for (int32_t k : {3, 3, 7, 7, 7, 10}) keyed.push_back(point(k, 0, 0));
    tensor_t* list = point_list(keyed);
    uint32_t index[512] = {};
    build_key_index(index, list);
    for (uint32_t k = 0; k < 512; ++k) EXPECT_EQ(index[k], k < 7 ? 0u : (k < 10 ? 2u : 5u)) << k;
    tensor_free(list);

    std::vector<point_record_t> b = {point(3, 0, 0), point(4, 2, 2), point(9, 0, 0), point(12, 0, 0)};
    std::memset(b[0].descriptor, 0xFF, 64);  // far from a
    b[1].descriptor[10] = 0x01;              // one bit from a
    std::vector<point_record_t> a = {point(5, 1, 1), point(500, 0, 0), point(-40, 0, 0)};
    tensor_t* al = point_list(a);
    tensor_t* bl = point_list(b);
    tensor_t* canvas = pt::constant(10, 4, 0.0f);
    // Key 5 within 4 searches the records before the first of key 9: b0, b1.
    EXPECT_EQ(draw_matches(canvas, al, bl, 4, 10), 1);
    EXPECT_EQ(kt::load(canvas, 1 * 10 + 1), 255.0) << "the line starts at a";
    EXPECT_EQ(kt::load(canvas, 2 * 10 + 6), 255.0) << "and ends before b shifted by half the width";
    EXPECT_EQ(draw_matches(canvas, al, bl, 4, 1), 0) << "distance must be below the limit";
    tensor_free(al);
    tensor_free(bl);
    tensor_free(canvas);
}

TEST_F(CoreTest, OverlayDifference) {
    tensor_t* canvas = kt::plane(3, 2, {1, 2, 0, 0, 0, 0});
    tensor_t* img = kt::plane(2, 1, {3, 5});
    EXPECT_EQ(overlay_difference(canvas, img, 0, 0), 2.5f);
    kt::expect_values(canvas, {4, 7, 0, 0, 0, 0});
    // Landing on zeros: too little overlap, yet the image is added.
    EXPECT_EQ(overlay_difference(canvas, img, 0, 1), 65536.0f);
    kt::expect_values(canvas, {4, 7, 0, 3, 5, 0});
    // Partly off the canvas: only the part on it is added.
    EXPECT_EQ(overlay_difference(canvas, img, 2, 1), 65536.0f);
    kt::expect_values(canvas, {4, 7, 0, 3, 5, 3});
    EXPECT_EQ(overlay_difference(canvas, img, -5, 9), 65536.0f);
    kt::expect_values(canvas, {4, 7, 0, 3, 5, 3});
    tensor_free(canvas);
    tensor_free(img);
}

}  // namespace

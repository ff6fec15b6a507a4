// Sample template building (see template_build.h): quality and valid-block
// bitmap, the optional quality gate, enhancement to 16 bits x 128, keypoints
// on the enhanced image, the shift back to 0..255, the bit image, then the
// record. Every step's result is tested: a failed quality measure,
// enhancement, keypoint step or binarisation fails the build with -1 instead
// of passing an empty template as a success.
#include "algorithm/api/template_build.h"

#include <cstring>

#include "algorithm/api/algo_state.h"
#include "algorithm/api/flow_log.h"
#include "algorithm/api/image_quality.h"
#include "algorithm/core/memory.h"
#include "algorithm/core/tensor.h"
#include "algorithm/image/binary_image.h"
#include "algorithm/image/image_enhance.h"
#include "algorithm/match/brisk_feat.h"

// Each failed step breaks out of the one-pass loop to the shared release at the end, with ret
// still -1 unless the gate set -3 or -4. The scratch pointers start null so that the release can
// follow a break at whichever step.
int32_t build_template(const uint8_t* p_image_buf, jigsaw_t* enroll_tpl) {
    FLOW_ENTER("build_template");
    uint8_t quality = 100;
    uint8_t valid_area = 100;
    uint8_t* tpl_pix_valid = nullptr;
    tensor_t* image = nullptr;
    uint8_t* feats_result = nullptr;
    uint8_t* binary_image = nullptr;
    int32_t ret = -1;
    do {
        if (p_image_buf == nullptr) {
            FLOW_FAIL("p_image_buf == NULL");
            break;
        }
        if (enroll_tpl == nullptr) {
            FLOW_FAIL("enroll_tpl == NULL");
            break;
        }
        // Both areas are resolved before any work starts, and these addresses are the targets of
        // the final copies.
        uint8_t* record_feats = jigsaw_features(enroll_tpl);
        uint8_t* record_image = jigsaw_binary(enroll_tpl);
        if (record_feats == nullptr || record_image == nullptr) {
            FLOW_FAIL("enroll_tpl->pp_features == NULL");
            break;
        }
        const uint32_t height = algo_param.height, width = algo_param.width;
        const uint32_t pixels = height * width;
        // One bit per pixel; the extra byte covers a pixel count that is not a multiple of 8, so
        // 100 pixels get 13 bytes.
        tpl_pix_valid = static_cast<uint8_t*>(algo_calloc(1, pixels / 8 + 1));
        if (tpl_pix_valid == nullptr) {
            FLOW_FAIL("tpl_pix_valid == NULL");
            break;
        }
        // Measures the untouched input image. The bitmap filled here is handed to calc_brisk_feat
        // later, so it has to live until then.
        if (calc_image_quality(p_image_buf, tpl_pix_valid, &quality, &valid_area) != 0) {
            FLOW_FAIL("calc_image_quality != 0");
            break;
        }
        image = tensor_create(ELEM_UCHAR, 2, width, height);
        if (image == nullptr) break;  // tensor_create logged the failed test
        std::memcpy(image->data, p_image_buf, pixels);
        // The gate sits before enhancement, so a rejected sample skips the costly steps. Quality
        // is tested first: a sample failing both limits returns -3. With the gate off, valid_area
        // still reaches the record through invalid_area.
        if (algo_param.quality_gate != 0) {
            if (quality < algo_param.min_quality) {
                ret = -3;
                break;
            }
            if (static_cast<int16_t>(valid_area) < algo_param.min_valid_area) {
                ret = -4;
                break;
            }
        }
        if (image_enhance(image) != 0) {
            FLOW_FAIL("image_enhance != 0");
            break;
        }
        // Room for the largest allowed number of keypoints. They go to scratch rather than to the
        // record because binarisation can still fail after detection.
        feats_result = static_cast<uint8_t*>(
            algo_malloc(uint32_t{algo_param.feat_record_size} * algo_param.feat_max_num));
        if (feats_result == nullptr) {
            FLOW_FAIL("feats_result == NULL");
            break;
        }
        int32_t max_count = 0, min_count = 0;
        if (calc_brisk_feat(image, feats_result, tpl_pix_valid, &max_count, &min_count) != 0) {
            FLOW_FAIL("calc_brisk_feat != 0");
            break;
        }
        // From image_enhance on, the tensor holds 16-bit elements, hence the different pointer
        // type from the copy above.
        uint16_t* px = static_cast<uint16_t*>(image->data);
        const uint32_t n = image->shape[0] * image->shape[1];
        // Undoes the x 128 scale, so 32640 becomes 255. It has to follow the keypoint step, which
        // works on the scaled values, and precede binarisation, which takes the 0..255 range.
        for (uint32_t i = 0; i < n; ++i) px[i] = static_cast<uint16_t>(px[i] >> 7);
        binary_image = static_cast<uint8_t*>(algo_calloc(1, static_cast<uint32_t>(algo_param.binary_size)));
        if (binary_image == nullptr) {
            FLOW_FAIL("binary_image == NULL");
            break;
        }
        // With a binary_size of 0 there is no image to build, and the copy into the record below
        // moves nothing.
        if (algo_param.binary_size != 0 && build_binary_image(image, binary_image) != 0) {
            FLOW_FAIL("build_binary_image != 0");
            break;
        }
        // The counts are bytes in the record; detection keeps them within
        // feat_max_num, and only that many records are copied.
        uint32_t total = static_cast<uint32_t>(max_count) + static_cast<uint32_t>(min_count);
        // The sign tests are needed because a negative count turns into a huge unsigned number in
        // total and could wrap back into range. The 255 limits stop a count such as 300 from being
        // stored as 44.
        if (max_count < 0 || min_count < 0 || total > algo_param.feat_max_num || max_count > 255 ||
            min_count > 255) {
            FLOW_FAIL("feat_num > feat_max_num");
            break;
        }
        enroll_tpl->feat_num_max = static_cast<uint8_t>(max_count);
        enroll_tpl->feat_num_min = static_cast<uint8_t>(min_count);
        // Maps the valid percentage to its inverse on a byte scale: 100 gives 0, 0 gives 255, and
        // 50 gives 127.5, truncated to 127.
        enroll_tpl->invalid_area =
            static_cast<uint8_t>(static_cast<float>(valid_area) / -100.0f * 255.0f + 255.0f);
        std::memcpy(record_feats, feats_result, total * algo_param.feat_record_size);
        std::memcpy(record_image, binary_image, static_cast<uint32_t>(algo_param.binary_size));
        ALGO_LOG_V("build template: min -> %d, max -> %d", min_count, max_count);
        ret = 0;
    } while (false);
    tensor_free(image);
    algo_free(tpl_pix_valid);
    algo_free(feats_result);
    algo_free(binary_image);
    FLOW_EXIT("build_template");
    return ret;
}

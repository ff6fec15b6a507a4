// ormel_algo_anti_spoofing (see ormel_algo.h): the raw frame in raw_buf
// becomes a float tensor, the current profile's input transform maps it onto
// 0 .. 255, the profile's weights are copied into a local record and the
// network scores it. No flow of the library depends on the verdict; its only
// lasting trace is the finger type of the debug record.
//
// Always: the tensor is released before return, so the arena holds what it
// held before the call; the verdict (0 / -2) is given only when the network
// ran, every other outcome is -1 with finger type "fake"; the weights are
// copied anew on each call, so no state passes between calls. With the
// shipped placeholder weights both scores are equal and every frame gets -2:
// such a result says nothing about liveness.
#include <cstdio>

#include "algorithm/api/algo_records.h"
#include "algorithm/api/algo_state.h"
#include "algorithm/api/ormel_algo.h"
#include "algorithm/core/algo_log.h"
#include "algorithm/core/tensor.h"
#include "algorithm/liveness/anti_spoofing_net.h"

namespace {

#define ALGO_ENTER(name) ALGO_LOG_V("-> %s [%d]: enter.", name, __LINE__)
#define ALGO_EXIT(name) ALGO_LOG_V("<- %s [%d]: exit.", name, __LINE__)

// The raw value negated in 16 bits and read as signed: raw 3500 gives -3500,
// raw 0 gives 0, raw 32768 gives -32768.
float negated_raw(uint16_t v) {
    return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(0u - v)));
}

}  // namespace

int32_t ormel_algo_anti_spoofing() {
    ALGO_ENTER("ormel_algo_anti_spoofing");
    int32_t result = -1;
    // Before a successful init no profile is applied (the slots are empty) or
    // the one left over does not fit the image size.
    // These outcomes are told by the result and the finger type alone, without
    // an error line.
    if (g_algo_ready && as_transform != nullptr && as_load_weights != nullptr && raw_buf != nullptr) {
        const uint32_t width = algo_param.width, height = algo_param.height;
        tensor_t* t = tensor_create(ELEM_FLOAT, 3, width, height, 1u);
        if (t != nullptr) {
            const uint16_t* raw = static_cast<const uint16_t*>(raw_buf);
            float* f = static_cast<float*>(t->data);
            for (uint32_t i = 0; i < t->num; ++i) f[i] = negated_raw(raw[i]);
            as_transform(t);
            as_weights_t weights;
            as_load_weights(&weights);
            int32_t live_class = 0;
            const as_net_status_t status = anti_spoofing_net_run(t, &weights, &live_class, nullptr);
            tensor_free(t);
            // A network that could not run gives no verdict: the error, not -2.
            if (status == AS_NET_RAN) {
                result = live_class == 1 ? 0 : -2;
                ALGO_LOG_D("Anti-Spoofing finish. ret = %d", result);
            }
        }
    }
    if (g_verify_info != nullptr)
        std::snprintf(g_verify_info->finger_type, sizeof g_verify_info->finger_type, "%s",
                      result == 0 ? "real" : "fake");
    ALGO_EXIT("ormel_algo_anti_spoofing");
    return result;
}

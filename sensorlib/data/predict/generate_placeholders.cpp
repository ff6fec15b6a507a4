// Build step: writes the PLACEHOLDER weight file of every built-in predictor
// model into the folder given as the only argument (the build puts them in
// bin/predict/). The values are deterministic and untrained: the models run
// and their verdicts are reproducible, but they mean nothing. Each file says
// so in its header (flag bit and note), and the library logs it when it
// loads one. Trained files of the same format replace them.
#include <cstdio>
#include <string>
#include <vector>

#include "sensorlib/assess/xr_non_finger.h"
#include "sensorlib/predict/xr_cnn_models.h"
#include "sensorlib/predict/xr_cnn_weights.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // The six models, then the seven parameter sets of the non-finger network.
    for (int32_t id = 0; id < XR_MODEL_COUNT + kXrNonFingerSets; ++id) {
        const ST_CnnWeightShape* shape =
            id < XR_MODEL_COUNT ? XrCnnModelWeightShape(id) : XrNonFingerWeightShape(id - XR_MODEL_COUNT + 1);
        std::vector<float> values(shape->param_count);
        XrCnnPlaceholderValues(shape, values.data());
        const std::string path = std::string(argv[1]) + "/" + shape->model + ".xrw";
        if (XrCnnWeightsWrite(path.c_str(), shape, values.data(), true,
                              "PLACEHOLDER weights: untrained, deterministic; replace with trained ones") !=
            0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

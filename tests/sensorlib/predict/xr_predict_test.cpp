// Predictors and lifecycle: find_max and softmax, the models each sensor
// model index and setting initialises (and that reinitialisation releases all
// the others), which model each prediction runs, refusals (enable 0, wrong
// method, settings that name an uninitialised model, wrong pair size),
// allocation failures, the timing line on a simulated clock, and the
// placeholder weight files the build puts beside the binaries.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "sensorlib/imagecore/xr_alloc.h"
#include "sensorlib/imagecore/xr_log.h"
#include "sensorlib/imagecore/xr_state.h"
#include "sensorlib/predict/xr_cnn_models.h"
#include "sensorlib/predict/xr_model_input.h"
#include "sensorlib/predict/xr_pair_input.h"
#include "sensorlib/predict/xr_predict.h"
#include "tests/sensorlib/imagecore/xr_test_support.h"
#include "tests/sensorlib/predict/xr_predict_test_support.h"

namespace {

// Two rules decide the cases: the comparison is strict, so the tie 2, 2 keeps index 0, and the
// search starts from -999999, so an element equal to it is not taken. NaN fails every comparison
// and therefore ends in -1 as well.
TEST(XrFindMax, FirstStrictMaximumAboveTheStartValue) {
    struct Case {
        float a, b;
        int32_t index;
        float rate;
    } cases[] = {
        {2.0f, 2.0f, 0, 2.0f},
        {-999999.5f, 3.0f, 1, 3.0f},
        {0.25f, -1.0f, 0, 0.25f},
        {-999999.0f, -1e7f, -1, 0.0f},  // nothing above the start value
        {std::nanf(""), std::nanf(""), -1, 0.0f},
    };
    for (const Case& c : cases) {
        const float v[2] = {c.a, c.b};
        // 42 equals no input value, so a write on the failing path would show.
        float rate = 42.0f;
        EXPECT_EQ(find_max(v, 2, &rate), c.index) << c.a << "," << c.b;
        EXPECT_EQ(rate, c.index < 0 ? 42.0f : c.rate);  // a failure leaves the rate alone
    }
    float rate = 1.0f;
    // With a count of 0 no element may be read, so a null array is accepted and gives the same -1
    // as an array with no winner.
    EXPECT_EQ(find_max(nullptr, 0, &rate), -1);
}

// The comparisons are exact, so the order of the float operations matters. Each exponential is
// rounded to float before the sum: for 1 and 2 that is 2.718 / (2.718 + 7.389) = 0.269.
// Subtracting the maximum first is equal on paper but may differ in the last bit.
TEST(XrFindMax, SoftmaxWithoutShiftingByTheMaximum) {
    float v[2] = {0.0f, 0.0f};
    softmax(v, 2);
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], 0.5f);
    float w[2] = {1.0f, 2.0f};
    softmax(w, 2);
    const float e1 = static_cast<float>(std::exp(1.0)), e2 = static_cast<float>(std::exp(2.0));
    EXPECT_EQ(w[0], e1 / (e1 + e2));
    EXPECT_EQ(w[1], e2 / (e1 + e2));
}

// Gives rows x cols pixels without row padding. The generator's sequence is fixed by the standard,
// so a seed names the same picture on every run and two calls with equal arguments agree.
std::vector<uint8_t> Image(int rows, int cols, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> img(static_cast<size_t>(rows) * cols);
    for (auto& p : img) p = static_cast<uint8_t>(gen() & 0xFF);
    return img;
}

// The sensor model index, the last rate and the models outlive a single test, so the fixture puts
// the index back, zeroes the rate and releases the models. No model is initialised here: each test
// sets the index first and then initialises what it needs.
class PredictTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_index_ = g_sensorModelIndex;
        // The folder is already the weight folder when dir_ has been constructed. Model id gets
        // seed 2024 + id, so the models hold different weights and a rate can tell which of them
        // ran.
        dir_.WriteAllRandom(2024);
        g_lastPredictRate = 0.0f;
    }
    void TearDown() override {
        XrPredictModelReleaseAll();
        g_sensorModelIndex = saved_index_;
        g_lastPredictRate = 0.0f;
    }

    // Returns the whole set, not a yes or no for one id, so a comparison catches a model left
    // behind as well as one that is absent.
    static std::set<int32_t> Initialised() {
        std::set<int32_t> s;
        for (int32_t id = 0; id < XR_MODEL_COUNT; ++id) {
            if (XrCnnModelInitialised(id)) s.insert(id);
        }
        return s;
    }

    // Class and rate of a single-input model run directly on the prepared image.
    static std::pair<int32_t, float> Direct(int32_t id, const std::vector<uint8_t>& img, int rows, int cols,
                                            int32_t (*forward)(const float*), int mr, int mc) {
        // The model must already be initialised. This path bypasses the dispatch, and the rate is
        // the larger raw output, without softmax. Equal outputs give class 0, as the strict
        // comparison in find_max does. The result is returned by value, so later runs cannot
        // change an expectation.
        std::vector<float> in(static_cast<size_t>(mr) * mc);
        EXPECT_EQ(XrPrepModelInput(img.data(), rows, cols, mr, mc, in.data()), 0);
        EXPECT_EQ(forward(in.data()), 0);
        const float* o = XrCnnModelOutputs(id);
        return {o[1] > o[0] ? 1 : 0, o[1] > o[0] ? o[1] : o[0]};
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the weight files
    // exist for as long as a test can load them.
    xrpredict::TempWeightDir dir_;
    uint16_t saved_index_ = 0;
};

TEST_F(PredictTest, ReinitialisationSelectsTheFamilyOfTheSensorModelAndReleasesAllOthers) {
    struct Case {
        uint16_t index;
        // In the rows below, method 2 selects a single-input fake-finger model, method 1 the pair
        // model, and 0 and 3 neither. Version 1 adds the no-finger models. For the tall sensors,
        // selectors 0 and 1 give both 120x40 models and selector 3 leaves only the b model.
        uint8_t method, version, selector;
        std::set<int32_t> models;
    } cases[] = {
        {12, 2, 1, 0, {XR_MODEL_FAKE_80X64, XR_MODEL_NO_FINGER_40X40}},
        {10, 2, 1, 0, {XR_MODEL_FAKE_160X40, XR_MODEL_NO_FINGER_120X40, XR_MODEL_NO_FINGER_120X40B}},
        {9, 1, 1, 1, {XR_MODEL_FAKE_PAIR, XR_MODEL_NO_FINGER_120X40, XR_MODEL_NO_FINGER_120X40B}},
        {9, 0, 1, 3, {XR_MODEL_NO_FINGER_120X40B}},
        {2, 1, 0, 0, {XR_MODEL_FAKE_PAIR}},
        {0, 3, 0, 0, {}},
        {11, 2, 0, 2, {XR_MODEL_FAKE_80X64}},
    };
    // Taken before the first model exists. The later comparisons catch blocks that stay allocated
    // even though no model reports itself as initialised.
    const int64_t live = XrSafeAllocLiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Every model allocated by earlier settings...
        ASSERT_EQ(fake_finger_pair_model_init(), 0);
        ASSERT_EQ(fake_finger_model_160x40_init(), 0);
        ASSERT_EQ(fake_finger_model_80x64_init(), 0);
        ASSERT_EQ(no_finger_model_40x40_init(), 0);
        ASSERT_EQ(no_finger_model_120x40_init(0), 0);
        ASSERT_EQ(no_finger_model_120x40b_init(), 0);
        // ...is gone after the reinitialisation, except those now selected.
        g_sensorModelIndex = c.index;
        EXPECT_EQ(XrPredictModelReinit(c.method, c.version, c.selector), 0);
        EXPECT_EQ(Initialised(), c.models);
    }
    XrPredictModelReleaseAll();
    EXPECT_EQ(Initialised(), std::set<int32_t>{});
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
    // The per-settings release covers what the same settings initialise.
    ASSERT_EQ(predict_model_init_all(2, 1, 1, 0), 0);
    // Three matches the row of index 10: the 160x40 model and both 120x40 models. The release
    // below is given no selector, so it has to cover both no-finger models by itself.
    EXPECT_EQ(Initialised().size(), 3u);
    EXPECT_EQ(predict_model_release_all(2, 1, 1), 0);
    EXPECT_EQ(Initialised(), std::set<int32_t>{});
    EXPECT_EQ(XrSafeAllocLiveBlocks(), live);
}

TEST_F(PredictTest, DispatchRunsTheFakeFingerQuestionThenTheNoFingerOne) {
    g_sensorModelIndex = 12;
    ASSERT_EQ(XrPredictModelReinit(2, 1, 0), 0);
    const auto img = Image(96, 96, 6);
    // The dispatch returns 0 when nothing is asked, which is also a valid class. Only the
    // untouched -1 shows that no model ran.
    float rate = -1.0f;
    EXPECT_EQ(predict_dispatch(img.data(), 96, 96, 0, 0, 0, nullptr, nullptr, nullptr, 160, 40, 0, &rate), 0);
    EXPECT_EQ(rate, -1.0f);  // nothing ran
    // The 160 and 40 handed to the dispatch do not size this input: on sensor model 12 the result
    // has to equal a run on an 80x64 input.
    const auto fake = Direct(XR_MODEL_FAKE_80X64, img, 96, 96, fake_finger_model_80x64_forward, 80, 64);
    EXPECT_EQ(predict_dispatch(img.data(), 96, 96, 2, 0, 0, nullptr, nullptr, nullptr, 160, 40, 0, &rate),
              fake.first);
    EXPECT_EQ(rate, fake.second);
    const auto nf = Direct(XR_MODEL_NO_FINGER_40X40, img, 96, 96, no_finger_model_40x40_forward, 40, 40);
    // With both questions asked, the class and rate that come back are those of the no-finger
    // model, so the fake-finger answer is not visible to the caller.
    EXPECT_EQ(predict_dispatch(img.data(), 96, 96, 2, 1, 0, nullptr, nullptr, nullptr, 160, 40, 0, &rate),
              nf.first);
    EXPECT_EQ(rate, nf.second);
}

TEST_F(PredictTest, FailedModelInitialisationFailsTheReinitialisationButRunsTheRest) {
    // Must happen before the reinitialisation, which reads the files. A return of -1 does not mean
    // that nothing is allocated: the other two selected models are there and still need a release.
    std::filesystem::remove(dir_.Path(XR_MODEL_NO_FINGER_120X40));
    g_sensorModelIndex = 10;
    EXPECT_EQ(XrPredictModelReinit(2, 1, 0), -1);
    EXPECT_EQ(Initialised(), (std::set<int32_t>{XR_MODEL_FAKE_160X40, XR_MODEL_NO_FINGER_120X40B}));
    EXPECT_EQ(predict_model_init_all(0, 0, 1, 0), 0);  // nothing selected: nothing to fail
}

TEST_F(PredictTest, FakeFingerMethodTwoRunsTheModelOfTheSensorFamily) {
    struct Case {
        uint16_t index;
        int32_t id, mr, mc;
        int32_t (*forward)(const float*);
    } cases[] = {
        {10, XR_MODEL_FAKE_160X40, 160, 40, fake_finger_model_160x40_forward},
        {9, XR_MODEL_FAKE_160X40, 160, 40, fake_finger_model_160x40_forward},
        {12, XR_MODEL_FAKE_80X64, 80, 64, fake_finger_model_80x64_forward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        g_sensorModelIndex = c.index;
        // Version 0 keeps the no-finger models out, so the single-input model of the family is the
        // only one that can answer.
        ASSERT_EQ(XrPredictModelReinit(2, 0, 0), 0);
        const auto img = Image(112, 48, c.index);
        const int32_t got = XrFakeFingerPredict_Method2(img.data(), 112, 48, 2);
        const float rate = g_lastPredictRate;
        // Exact equality can be asked for because the same weights and input go through the same
        // preparation and forward code; only the choice of the model is under test.
        const auto want = Direct(c.id, img, 112, 48, c.forward, c.mr, c.mc);
        EXPECT_EQ(got, want.first);
        EXPECT_EQ(rate, want.second);
        // Method 1 is not answered here (the sensor interface reports 0 for it without calling).
        g_lastPredictRate = 123.0f;
        EXPECT_EQ(XrFakeFingerPredict_Method2(img.data(), 112, 48, 1), -1);
        EXPECT_EQ(g_lastPredictRate, 123.0f);
    }
}

TEST_F(PredictTest, NoFingerSelectorsPickTheTallModelsAsTheLastInitialisationLeftThem) {
    g_sensorModelIndex = 9;
    // Enrolment selector 1: no_finger_model_120x40 with the second weight set.
    ASSERT_EQ(XrPredictModelReinit(0, 1, 1), 0);
    const auto img = Image(196, 40, 7);
    const auto set1 =
        Direct(XR_MODEL_NO_FINGER_120X40, img, 196, 40, no_finger_model_120x40_forward, 120, 40);
    // Enrolment and identification with selector 0 both run it with that set.
    EXPECT_EQ(XrEnrollNonFingerPredict(img.data(), 196, 40, 1, 1), set1.first);
    EXPECT_EQ(g_lastPredictRate, set1.second);
    // Cleared so that the next check cannot pass on the rate left by the enrolment call.
    g_lastPredictRate = 0.0f;
    // Selector 0 does not bring back the first weight set. A prediction's selector only names the
    // model; its weights stay those loaded by the last initialisation, here with selector 1.
    EXPECT_EQ(XrIdentifyNonFingerPredict(img.data(), 196, 40, 1, 0), set1.first);
    EXPECT_EQ(g_lastPredictRate, set1.second);
    // Identification selector 2 runs no_finger_model_120x40b.
    const auto b = Direct(XR_MODEL_NO_FINGER_120X40B, img, 196, 40, no_finger_model_120x40b_forward, 120, 40);
    EXPECT_EQ(XrIdentifyNonFingerPredict(img.data(), 196, 40, 1, 2), b.first);
    EXPECT_EQ(g_lastPredictRate, b.second);
    // Without different rates the checks above could not tell the two models apart.
    EXPECT_NE(set1.second, b.second);

    // Selector 3: only the b model exists, and every no-finger prediction with it runs it.
    ASSERT_EQ(XrPredictModelReinit(0, 1, 3), 0);
    // The b model was released and loaded again from the same file, so the expectation computed
    // before still holds.
    EXPECT_EQ(XrEnrollNonFingerPredict(img.data(), 196, 40, 1, 3), b.first);
    EXPECT_EQ(g_lastPredictRate, b.second);
    // A prediction naming the model that was not initialised is refused, not run on null records.
    EXPECT_EQ(XrEnrollNonFingerPredict(img.data(), 196, 40, 1, 0), -1);

    // Compact sensors run no_finger_model_40x40 whatever the selector.
    g_sensorModelIndex = 4;
    ASSERT_EQ(XrPredictModelReinit(0, 1, 2), 0);
    // Has to follow the reinitialisation, which creates the 40x40 model. The same 196 x 40 picture
    // is now prepared to 40 x 40.
    const auto small = Direct(XR_MODEL_NO_FINGER_40X40, img, 196, 40, no_finger_model_40x40_forward, 40, 40);
    EXPECT_EQ(XrIdentifyNonFingerPredict(img.data(), 196, 40, 1, 2), small.first);
    EXPECT_EQ(g_lastPredictRate, small.second);
}

TEST_F(PredictTest, DisabledDetectionAndInconsistentSettingsAreRefused) {
    g_sensorModelIndex = 12;
    ASSERT_EQ(XrPredictModelReinit(2, 1, 0), 0);
    const auto img = Image(96, 96, 3);
    // A marker value: each refusal below must leave the last rate alone, so a caller has to look
    // at the return value before using the rate.
    g_lastPredictRate = 5.0f;
    EXPECT_EQ(XrEnrollNonFingerPredict(img.data(), 96, 96, 0, 0), -1);
    EXPECT_EQ(g_lastPredictRate, 5.0f);
    EXPECT_EQ(XrEnrollNonFingerPredict(nullptr, 96, 96, 1, 0), -1);  // no verdict on a missing image
    EXPECT_EQ(XrFakeFingerPredict_Method2(img.data(), 0, 96, 2), -1);
    EXPECT_EQ(g_lastPredictRate, 5.0f);
    // The sensor model changed after the initialisation: the tall models were never made.
    g_sensorModelIndex = 10;
    // The family is taken from the index at the time of the prediction. Method 2 now means the
    // 160x40 model while the 80x64 one is loaded, and the call fails instead of falling back to
    // it.
    EXPECT_EQ(XrFakeFingerPredict_Method2(img.data(), 96, 96, 2), -1);
    EXPECT_EQ(XrEnrollNonFingerPredict(img.data(), 96, 96, 1, 0), -1);
    EXPECT_EQ(g_lastPredictRate, 5.0f);
}

TEST_F(PredictTest, PairPredictorGivesTheSoftmaxWinnerOfTheAlignedImages) {
    g_sensorModelIndex = 2;
    ASSERT_EQ(XrPredictModelReinit(1, 0, 0), 0);
    const auto e8 = Image(96, 96, 1);
    const auto l8 = Image(96, 96, 2);
    std::vector<float> enrolled(e8.begin(), e8.end()), live(l8.begin(), l8.end());
    // Two rows of three: a turn of about 10 degrees with shifts of 6 and -3.
    const float alignment[6] = {0.98f, -0.17f, 6.0f, 0.17f, 0.98f, -3.0f};

    // The preparation works on copies, so whatever it does to its inputs cannot reach the pixels
    // handed to the predictor further down.
    std::vector<float> e2 = enrolled, l2 = live, a(160 * 40), b(160 * 40);
    ASSERT_EQ(XrPrepFakeFingerPairInput(e2.data(), l2.data(), a.data(), b.data(), alignment, 96, 96, 160, 40),
              0);
    ASSERT_EQ(fake_finger_pair_model_forward(a.data(), b.data()), 0);
    // Copied out because softmax overwrites its argument.
    float p[2] = {XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[0], XrCnnModelOutputs(XR_MODEL_FAKE_PAIR)[1]};
    softmax(p, 2);
    const int32_t want = p[1] > p[0] ? 1 : 0;

    EXPECT_EQ(XrFakeFingerPredict(enrolled.data(), live.data(), 96, 96, alignment, 1), want);
    // Unlike the single-input models, which report a raw output, the pair model reports a softmax
    // share. The winner of two shares adding up to 1 cannot be below one half.
    EXPECT_EQ(g_lastPredictRate, p[want]);
    EXPECT_GE(g_lastPredictRate, 0.5f);
    EXPECT_LE(g_lastPredictRate, 1.0f);

    float rate = -1.0f;
    EXPECT_EQ(
        predict_fake_finger_pair_model(enrolled.data(), live.data(), alignment, 96, 96, 160, 40, 2, &rate),
        -1);
    // The pair model reads 160 x 40 floats per input: another size is refused.
    EXPECT_EQ(
        predict_fake_finger_pair_model(enrolled.data(), live.data(), alignment, 96, 96, 80, 40, 1, &rate),
        -1);
    EXPECT_EQ(rate, -1.0f);
}

TEST_F(PredictTest, AllocationFailuresOfAPredictionAreReportedWithoutLeaks) {
    g_sensorModelIndex = 10;
    // Done before the walk, so that only allocations made by the predictions are refused. Method 1
    // with version 1 provides the models for both walks.
    ASSERT_EQ(XrPredictModelReinit(1, 1, 0), 0);
    const auto img = Image(196, 40, 9);
    xrtest::WalkAllocFailures([&] { return XrIdentifyNonFingerPredict(img.data(), 196, 40, 1, 0); },
                              [](int32_t r) { return r == -1; }, [](int32_t) {});
    const auto e8 = Image(196, 40, 1);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    // Counts the attempts, which tells the check below which allocation was refused: attempts 1
    // and 2 hit the two inputs, later ones the steps after them.
    int calls = 0;
    xrtest::WalkAllocFailures(
        [&] {
            // New buffers for every attempt, so one that stopped halfway cannot pass altered
            // pixels to the next.
            std::vector<float> e(e8.begin(), e8.end()), l(e8.begin(), e8.end());
            ++calls;
            return XrFakeFingerPredict(e.data(), l.data(), 196, 40, identity, 1);
        },
        // The first two allocations are the inputs (-2); the rest fail the preparation or a layer (-1).
        [&](int32_t r) { return calls <= 2 ? r == -2 : r == -1; }, [](int32_t) {});
}

int32_t g_clock = 0;
// A step timed by one reading before and one after costs 7 ms, whatever the clock stood at: 0 and
// 7, then 14 and 21. An extra reading in between would show as 14.
int32_t SimulatedClock() {
    const int32_t now = g_clock;
    g_clock += 7;  // each reading is 7 ms after the last
    return now;
}

TEST_F(PredictTest, TimedWrappersLogTheirCostOnlyWithTimingAndAClock) {
    g_sensorModelIndex = 12;
    ASSERT_EQ(XrPredictModelReinit(2, 1, 0), 0);
    const auto img = Image(96, 96, 4);
    xrtest::LogCapture log;
    XrFakeFingerPredict_Method2(img.data(), 96, 96, 2);
    EXPECT_FALSE(log.Has("cost time"));
    EXPECT_TRUE(log.Has("brenvolta-lib:find_max...detect ret = "));
    ormel_print_func_time = 1;
    g_pfnGetTimeMs = &SimulatedClock;
    XrFakeFingerPredict_Method2(img.data(), 96, 96, 2);
    XrEnrollNonFingerPredict(img.data(), 96, 96, 1, 0);
    // Switched off before the checks, so later tests do not inherit the timing or the clock.
    ormel_print_func_time = 0;
    g_pfnGetTimeMs = nullptr;
    EXPECT_TRUE(
        log.Has("brenvolta-lib:XrFakeFingerPredict_Method2...predict_fake_finger_model cost time = 7 ms\n"));
    EXPECT_TRUE(
        log.Has("brenvolta-lib:XrEnrollNonFingerPredict...predict_no_finger_model cost time = 7 ms\n"));
    EXPECT_FALSE(log.Has("PLACEHOLDER"));  // these weights are not placeholders
}

TEST(XrPredictPlaceholders, TheBuildsPlaceholderFilesLoadAndSayWhatTheyAre) {
    // Null selects the default folder instead of a temporary one. This test has no fixture, so it
    // saves and restores the index and releases the models itself.
    XrPredictSetWeightDir(nullptr);
    const std::string dir = XrPredictWeightDir();
    // With a shorter name, size() - 8 would wrap around and substr would throw.
    ASSERT_GE(dir.size(), 8u);
    EXPECT_EQ(dir.substr(dir.size() - 8), "/predict");
    const uint16_t saved = g_sensorModelIndex;
    xrtest::LogCapture log;
    // Index 12 with method 2 comes last and stays loaded, which is why the prediction after the
    // loops names the 80x64 model.
    for (uint16_t index : {uint16_t{10}, uint16_t{12}}) {
        g_sensorModelIndex = index;
        for (uint8_t method : {uint8_t{1}, uint8_t{2}}) {
            // Emptied for each setting, so the count covers one initialisation.
            xrtest::CapturedLines().clear();
            ASSERT_EQ(XrPredictModelReinit(method, 1, 0), 0) << index << " " << int{method};
            size_t lines = 0;
            for (const auto& l : xrtest::CapturedLines())
                lines += l.find("PLACEHOLDER weights") != std::string::npos;
            EXPECT_EQ(lines, 1u);  // one line at initialisation, naming the models
        }
    }
    const auto img = Image(96, 96, 1);
    xrtest::CapturedLines().clear();
    const int32_t verdict = XrFakeFingerPredict_Method2(img.data(), 96, 96, 2);
    // Placeholder weights still give a class, not a refusal; only the log line tells such a
    // verdict from a trained one.
    EXPECT_GE(verdict, 0);
    EXPECT_TRUE(log.Has("from PLACEHOLDER weights of fake_finger_model_80x64, not a trained result"));
    XrPredictModelReleaseAll();
    g_sensorModelIndex = saved;
}

}  // namespace

// The table of plan steps (see plan_steps.h) and the plan-file reader.
#include "host/plan_steps.h"

#include <fstream>
#include <sstream>
#include <type_traits>

#include "brenvolta/fp_test_api.h"

namespace {

// The shape of a row, checked against the export's prototype at compile time.
template <ExportShape S, class Prototype>
constexpr ExportShape CheckedShape() {
    // The match must be exact: a row giving Int for FP_GpioTest would compare int (*)() with int
    // (*)(std::uint8_t) and stop the build, where a bare cast in RunExport would call it with the
    // wrong arguments.
    static_assert(std::is_same_v<Prototype, ExportFunctionT<S>>,
                  "the row's shape is not the export's prototype");
    return S;
}

}  // namespace

// One name serves as lookup text and as prototype, so the two cannot drift apart. decltype never
// evaluates &name, so the row needs the declaration but creates no link-time need for the export.
#define FP_STEP(name, shape, meaning) \
    { #name, CheckedShape < ExportShape::shape, decltype(&name)>(), meaning }

// Built on the first call and kept until the program ends. FindPlanExport hands out pointers into
// this vector, which stay valid because it is const.
const std::vector<PlanExport>& PlanExports() {
    // One row per export of the test library. Exports the library does not have
    // are refused at run time with a clear message.
    static const std::vector<PlanExport> table = {
        FP_STEP(FP_UpdateConfigFilePath, Void, "re-reads AppConfig.ini"),
        FP_STEP(FP_SetLogger, VoidWindow, "the station's log window, as at start"),
        FP_STEP(FP_SetWindowsHandle, VoidWindow, "the station's test window, as at start"),
        FP_STEP(FP_DeleteLogger, Void, ""),
        FP_STEP(FP_ConnectToUSBDevice, IntU8, "1 connected, 0 not"),
        FP_STEP(FP_DisconnectToUSBDevice, IntU8, "always 1"),
        FP_STEP(FP_SensorInitial, U8, "0 ready, 2 failed"),
        FP_STEP(FP_ForceToCloseForm, VoidU8, ""),
        FP_STEP(FP_GetFirmwareInfo, IntU8, "1 ok, 0 failed"),
        FP_STEP(FP_GetLibVersion, VoidTextOut, ""),
        FP_STEP(FP_GetSensorSN, VoidTextOut, ""),
        FP_STEP(FP_GetQRCode, VoidTextIn, ""),
        FP_STEP(FP_GetTestResultInfo, IntU8, "1, or 0 when leaving the test mode failed"),
        FP_STEP(FP_GetPort_Data, U8U32, "0 ok, 1 not connected, 3 library error"),
        FP_STEP(FP_SetPort_Data, U8U8U8, "0 ok, 1 not connected, 3 library error"),
        FP_STEP(FP_ImgQualityTest, Int, "1 pass, 0 fail"),
        FP_STEP(FP_IntTest, Int, "1 pass, 0 fail"),
        FP_STEP(FP_McuInfoTest, Int, "1 pass, 0 fail"),
        FP_STEP(FP_ResetTest, Int, "1 pass, 0 fail"),
        FP_STEP(FP_SNRTest, Int, "1 pass, 0 fail"),
        FP_STEP(FP_sensorbad_test, Int, "1 pass, 0 fail"),
        FP_STEP(FP_SensorBadTest, IntU8, "1 pass, 0 fail"),
        FP_STEP(FP_SensorComBTGTest, IntU8, "1 pass, 0 fail"),
        FP_STEP(FP_SensorCurrentTest, IntU8, "1 pass, 0 fail"),
        FP_STEP(FP_SensorFDTtest, IntU8, "1 pass, 0 fail"),
        FP_STEP(FP_GpioTest, IntU8, "1 pass, 0 fail"),
        FP_STEP(FP_IntResetTest, IntU8, "1 pass, 0 fail"),
        FP_STEP(FP_SignatureVerifyTest, IntU8, "1 pass, 0 fail"),
        FP_STEP(FP_BurnFirmware, IntU8, "1 burnt, 0 failed"),
        FP_STEP(FP_SaveBmpPicfile, IntImageFile, "1 written, 0 not"),
    };
    return table;
}

// The comparison is exact and case-sensitive, which keeps FP_sensorbad_test and FP_SensorBadTest
// apart. Null means the name has no row; RunStep takes the station's own steps out before it asks
// here.
const PlanExport* FindPlanExport(const std::string& name) {
    for (const auto& e : PlanExports())
        if (name == e.name) return &e;
    return nullptr;
}

static std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Fails only when the file cannot be opened, and then leaves steps untouched. Steps are appended
// to what the vector already holds, and names are not checked here: an unknown one shows up when
// RunStep reaches it.
bool ReadPlanFile(const std::string& path, std::vector<PlanStep>* steps, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the plan file " + path;
        return false;
    }
    std::string line;
    // Blank and comment lines count too, as continue still runs the increment, so a step after one
    // comment and one blank line gets number 3.
    for (int number = 1; std::getline(in, line); ++number) {
        std::string::size_type hash = line.find('#');
        // The cut is made at the first # anywhere, even inside a word: "FP_GetQRCode A#1" passes
        // "A".
        if (hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        PlanStep step{words[0], {words.begin() + 1, words.end()}, number};
        steps->push_back(std::move(step));
    }
    return true;
}

// Only the first colon separates, so "FP_SaveBmpPicfile:C:\a.bmp" keeps "C:\a.bmp" as one
// argument. Blanks are kept as well, unlike in a plan file.
PlanStep ParseCommandLineStep(const std::string& text) {
    PlanStep step;
    std::string::size_type colon = text.find(':');
    step.name = text.substr(0, colon);
    if (colon != std::string::npos) {
        std::string rest = text.substr(colon + 1);
        std::string::size_type start = 0;
        // The bound includes rest.size() so that an empty last argument counts: "1," gives "1",
        // then start is 2, equal to the size, and "" follows. "FP_X:" likewise yields one empty
        // argument, not none.
        while (start <= rest.size()) {
            std::string::size_type comma = rest.find(',', start);
            step.args.push_back(
                rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return step;
}

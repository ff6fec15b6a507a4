// The table of plan steps (see plan_steps.h) and the plan-file reader.
#include "host/plan_steps.h"

#include <fstream>
#include <sstream>

const std::vector<PlanExport>& PlanExports() {
  // One row per export of the test library. Exports the library does not have
  // yet are refused at run time with a clear message.
  static const std::vector<PlanExport> table = {
      {"FP_UpdateConfigFilePath", ExportShape::Void, "re-reads AppConfig.ini"},
      {"FP_SetLogger", ExportShape::Void, "done by the station at start"},
      {"FP_SetWindowsHandle", ExportShape::Void, "done by the station at start"},
      {"FP_DeleteLogger", ExportShape::Void, ""},
      {"FP_ConnectToUSBDevice", ExportShape::IntU8, "1 connected, 0 not"},
      {"FP_DisconnectToUSBDevice", ExportShape::IntU8, "always 1"},
      {"FP_SensorInitial", ExportShape::U8, "0 ready, 2 failed"},
      {"FP_ForceToCloseForm", ExportShape::VoidU8, ""},
      {"FP_GetFirmwareInfo", ExportShape::IntU8, "1 ok, 0 failed"},
      {"FP_GetLibVersion", ExportShape::VoidTextOut, ""},
      {"FP_GetSensorSN", ExportShape::VoidTextOut, ""},
      {"FP_GetQRCode", ExportShape::VoidTextIn, ""},
      {"FP_GetTestResultInfo", ExportShape::IntU8, "1, or 0 when leaving the test mode failed"},
      {"FP_GetPort_Data", ExportShape::U8U32, "0 ok, 1 not connected, 3 library error"},
      {"FP_SetPort_Data", ExportShape::U8U8U8, "0 ok, 1 not connected, 3 library error"},
      {"FP_ImgQualityTest", ExportShape::Int, "1 pass, 0 fail"},
      {"FP_IntTest", ExportShape::Int, "1 pass, 0 fail"},
      {"FP_McuInfoTest", ExportShape::Int, "1 pass, 0 fail"},
      {"FP_ResetTest", ExportShape::Int, "1 pass, 0 fail"},
      {"FP_SNRTest", ExportShape::Int, "1 pass, 0 fail"},
      {"FP_sensorbad_test", ExportShape::Int, "1 pass, 0 fail"},
      {"FP_SensorBadTest", ExportShape::IntU8, "1 pass, 0 fail"},
      {"FP_SensorComBTGTest", ExportShape::IntU8, "1 pass, 0 fail"},
      {"FP_SensorCurrentTest", ExportShape::IntU8, "1 pass, 0 fail"},
      {"FP_SensorFDTtest", ExportShape::IntU8, "1 pass, 0 fail"},
      {"FP_GpioTest", ExportShape::IntU8, "1 pass, 0 fail"},
      {"FP_IntResetTest", ExportShape::IntU8, "1 pass, 0 fail"},
      {"FP_SignatureVerifyTest", ExportShape::IntU8, "1 pass, 0 fail"},
      {"FP_BurnFirmware", ExportShape::IntU8, "1 burnt, 0 failed"},
      {"FP_SaveBmpPicfile", ExportShape::IntImageFile, "1 written, 0 not"},
  };
  return table;
}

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

bool ReadPlanFile(const std::string& path, std::vector<PlanStep>* steps, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the plan file " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string::size_type hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    PlanStep step{words[0], {words.begin() + 1, words.end()}, number};
    steps->push_back(std::move(step));
  }
  return true;
}

PlanStep ParseCommandLineStep(const std::string& text) {
  PlanStep step;
  std::string::size_type colon = text.find(':');
  step.name = text.substr(0, colon);
  if (colon != std::string::npos) {
    std::string rest = text.substr(colon + 1);
    std::string::size_type start = 0;
    while (start <= rest.size()) {
      std::string::size_type comma = rest.find(',', start);
      step.args.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return step;
}

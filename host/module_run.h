// The station's record of one module's run: the results of the steps that
// decide the host's verdict, the identity texts the library handed back, what
// the log window showed, and the summary printed at the end of the main job.
//
// The verdict is the host's own: the module passes when its initialisation
// succeeded and every test, version check or burn it ran passed. The summary
// reads the module's row back from the result file the library wrote (module
// id, versions, verdict, hardware id), so it shows what was saved, not what the
// station believes; without a row it falls back to what the exports returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ModuleRun {
  public:
    // The integer result of an export that the station called.
    void RecordResult(const std::string& exportName, long result);
    // The text an export wrote into the station's buffer.
    void RecordText(const std::string& exportName, const std::wstring& text);
    // A line the library posted to the log window.
    void SeeLogLine(const std::wstring& line);

    // 1 (pass) when the initialisation succeeded and no step that decides the
    // verdict failed; 0 otherwise.
    std::uint8_t Verdict() const;
    // The steps that made the verdict fail, in order.
    const std::vector<std::string>& FailedSteps() const { return failed_; }

    // The result file the library writes for the station folder (Windows form):
    // the SavePath of the test settings, else <folder>\TestResult, and the file
    // named after the SensorType of AppConfig.ini.
    static std::wstring ResultFilePath(const std::wstring& stationFolder);
    // The summary lines of the run.
    std::vector<std::wstring> Summary(const std::wstring& stationFolder) const;

  private:
    bool initialised_ = false;
    std::vector<std::string> failed_;
    std::wstring moduleId_, libVersion_, mcuVersion_;
    bool saved_ = false;  // the library reported the row saved
};

// Test fixture: a temporary station folder. Creates an empty folder under
// /tmp, points the executable's folder (GetModuleDirW) at it, offers writers for
// "AppConfig.ini", the test-settings files and other files, and on destruction
// points GetModuleDirW back and removes the folder with everything in it.
#pragma once

#include <string>

class TempStation {
  public:
    TempStation();
    ~TempStation();
    TempStation(const TempStation&) = delete;
    TempStation& operator=(const TempStation&) = delete;

    // POSIX path of the folder, or of a file or folder below it ("Setting/a.ini").
    std::string Path(const std::string& relative = "") const;
    // Windows form, as GetModuleDirW reports it (without a trailing backslash).
    std::wstring WinPath(const std::string& relative = "") const;

    // Writes "AppConfig.ini": [TestOption] ToolType, SensorType, UseSiuBoard and
    // [DTestItemName] BurnFirmware, then `extra` lines as they are.
    void WriteAppConfig(int toolType, const std::string& sensorType, int useSiuBoard = 0,
                        int burnFirmware = 0, const std::string& extra = "");
    // Writes "Setting/TestSet<type>.ini" ("MachineSetting/..." when machine).
    void WriteTestSettings(const std::string& sensorType, const std::string& content, bool machine = false);
    // Writes a file below the folder, creating the folders on its way.
    void WriteFile(const std::string& relative, const std::string& bytes);
    void MakeFolder(const std::string& relative);
    bool Exists(const std::string& relative) const;
    // The file's bytes; empty when it does not exist.
    std::string ReadFile(const std::string& relative) const;
    // Names of the files and folders directly in the folder (or in `relative`).
    std::size_t EntryCount(const std::string& relative = "") const;

  private:
    std::string root_;
};

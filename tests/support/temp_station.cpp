// The temporary station folder (see temp_station.h).
#include "tests/support/temp_station.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/files.h"
#include "platform/module.h"

namespace fs = std::filesystem;

// Creates a uniquely named folder, makes it the executable's directory while the object lives, and
// deletes it afterwards. File names are resolved against root_ through Path, and both settings
// writers go through WriteFile. The destructor does not restore an earlier directory, so instances
// must not overlap.
TempStation::TempStation() {
    std::string pattern = (fs::temp_directory_path() / "fp-station-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name only
    // after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary station folder");
    root_ = pattern;
    PlatSetExeDir(root_);
}

TempStation::~TempStation() {
    PlatSetExeDir("");
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string TempStation::Path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
}

std::wstring TempStation::WinPath(const std::string& relative) const {
    return PlatToWindowsPath(Path(relative));
}

void TempStation::WriteAppConfig(int toolType, const std::string& sensorType, int useSiuBoard,
                                 int burnFirmware, const std::string& extra) {
    // extra follows BurnFirmware, so keys placed before its first section header land in
    // [DTestItemName].
    WriteFile("AppConfig.ini",
              "[TestOption]\r\nToolType=" + std::to_string(toolType) + "\r\nSensorType=" + sensorType +
                  "\r\nUseSiuBoard=" + std::to_string(useSiuBoard) +
                  "\r\n[DTestItemName]\r\nBurnFirmware=" + std::to_string(burnFirmware) + "\r\n" + extra);
}

void TempStation::WriteTestSettings(const std::string& sensorType, const std::string& content, bool machine) {
    // For example, type 6112 with machine set goes to MachineSetting/TestSet6112.ini.
    WriteFile(std::string(machine ? "MachineSetting" : "Setting") + "/TestSet" + sensorType + ".ini",
              content);
}

void TempStation::WriteFile(const std::string& relative, const std::string& bytes) {
    fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    // Binary mode keeps the given line endings, and trunc replaces earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void TempStation::MakeFolder(const std::string& relative) { fs::create_directories(Path(relative)); }

bool TempStation::Exists(const std::string& relative) const { return fs::exists(Path(relative)); }

std::string TempStation::ReadFile(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t TempStation::EntryCount(const std::string& relative) const {
    std::error_code e;
    auto it = fs::directory_iterator(Path(relative), e);
    // A folder that cannot be opened counts as 0, the same as an empty one.
    if (e) return 0;
    return static_cast<std::size_t>(std::distance(it, fs::directory_iterator()));
}

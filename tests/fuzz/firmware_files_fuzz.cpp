// Fuzz target: firmware paths and files. The input is a [Burn] value (a field
// of UTF-8 text) and a firmware file (the rest). Properties: a value that is
// joined stays inside the executable's folder once its "." and ".." are
// resolved, and one that is refused leaves the output alone; a firmware file
// under that name (or a fixed one) is read, logged and sent as the 0x33
// header and blocks to a scripted board that acknowledges every frame, and
// the upgrade succeeds exactly when the file could be read.
#include <filesystem>
#include <fstream>

#include "platform/codepage.h"
#include "platform/files.h"
#include "testapi/burn/firmware_files.h"
#include "testapi/burn/iap_upgrade.h"
#include "testapi/core/globals.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/scripted_devices.h"

namespace {

namespace fs = std::filesystem;

// A success answer: 02, length 1, status 04, checksum.
const std::vector<std::uint8_t> kAck = {0x02, 0x00, 0x01, 0x04, 0x05};

// True for the folder itself or a path below it, once "." and ".." are resolved.
bool Inside(const std::string& path, const std::string& folder) {
    const std::string normal = fs::path(path).lexically_normal().string();
    return normal == folder || normal.compare(0, folder.size() + 1, folder + "/") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzEnvironment& env = FuzzEnvironment::Get();
    std::remove(env.station().Path("testresult.txt").c_str());  // the text log grows with every run
    FuzzInput input(data, size);
    const std::vector<std::uint8_t> field = input.Field();
    const std::wstring value = PlatMultiByteToWide(CP_UTF8, std::string(field.begin(), field.end()));
    const std::vector<std::uint8_t> file = input.Rest();

    std::wstring joined = L"untouched";
    const bool accepted = JoinFirmwarePath(value, &joined);
    if (!accepted) FUZZ_CHECK(joined == L"untouched");
    std::string posix = env.station().Path("firmware.bin");
    if (accepted) {
        const std::string mapped = PlatMapPath(joined);
        FUZZ_CHECK(Inside(mapped, env.station().Path()));
        // A new file directly in the folder takes the value's name.
        std::error_code error;
        if (fs::path(mapped).parent_path() == fs::path(env.station().Path()) && !fs::exists(mapped, error) &&
            !error)
            posix = mapped;
    }
    std::ofstream(posix, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::error_code error;
    const bool written = fs::is_regular_file(posix, error);

    g_ToolType = 0;
    g_DeviceConnected = Board();
    SetTransportDevice(&g_DeviceConnected);
    Answers().Set({}, kAck);
    const bool sent = ReadFirmwareFile(PlatToWindowsPath(posix));
    FUZZ_CHECK(sent == written);
    Answers().Set({});
    SetTransportDevice(nullptr);
    g_DeviceConnected = 0;
    std::error_code ignored;
    fs::remove(posix, ignored);
    return 0;
}

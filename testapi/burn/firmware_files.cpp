// Firmware paths and the file record (see firmware_files.h).
#include "testapi/burn/firmware_files.h"

#include "platform/files.h"
#include "platform/module.h"
#include "platform/sha256.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"

namespace {

// True when a component of the path is "..".
bool Climbs(const std::wstring& value) {
    // Compares whole components between separators: "a\..\b" is caught at its second part, while
    // "a..b" passes.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = value.find_first_of(L"\\/", start);
        const std::wstring part =
            value.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part == L"..") return true;
        // Tested after the comparison, so a ".." at the very end, as in "fw/..", is still caught.
        if (end == std::wstring::npos) return false;
        start = end + 1;
    }
}

}  // namespace

bool JoinFirmwarePath(const std::wstring& value, std::wstring* out) {
    const bool absolute = !value.empty() && (value[0] == L'\\' || value[0] == L'/');
    // The colon test is needed beside the leading separator: "C:fw.bin" starts with a letter but
    // names a drive.
    if (absolute || value.find(L':') != std::wstring::npos || Climbs(value)) return false;
    for (wchar_t c : value)
        if (c < 0x20) return false;
    *out = GetModuleDirW() + L"\\" + value;
    return true;
}

bool FirmwarePathSetting(const wchar_t* key, std::wstring* out) {
    // A missing key reads as empty, which JoinFirmwarePath accepts, so true does not mean that a
    // file is named.
    const std::wstring value = CIniConfig::Instance().GetString(L"Burn", key, L"");
    if (JoinFirmwarePath(value, out)) return true;
    g_MsgPoster.Post(FpFormat(L"Firmware path refused ([Burn] %s): %s", key, value.c_str()), kColourFail);
    return false;
}

// The hash is taken from the caller's buffer, the same bytes it goes on to send, not from a second
// read of the file.
void LogFirmwareFile(const std::wstring& path, const std::uint8_t* bytes, std::size_t count) {
    const std::wstring line = FpFormat(L"Firmware file %s: %llu bytes, SHA-256 %s", path.c_str(),
                                       static_cast<unsigned long long>(count),
                                       PlatSha256::Hex(PlatSha256::Of(bytes, count)).c_str());
    g_MsgPoster.Post(line, kColourInfo);
    AppendLogLine(L"testresult.txt", line.c_str());
}

bool ReadFileBytes(const std::wstring& path, std::vector<std::uint8_t>* bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(file, nullptr);
    bool ok = size != INVALID_FILE_SIZE;
    if (ok) {
        bytes->assign(size, 0);
        DWORD done = 0;
        // An empty file succeeds without a read, and a short read counts as failure. The vector
        // has been resized by then, so its content means nothing after false.
        ok = size == 0 || (ReadFile(file, bytes->data(), size, &done, nullptr) && done == size);
    }
    CloseHandle(file);
    return ok;
}

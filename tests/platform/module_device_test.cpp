// The executable's folder, library loading, the device registry and drives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/device_io.h"
#include "platform/drives.h"
#include "platform/module.h"
#include "tests/support/temp_station.h"

namespace {

// Checks where the program believes it lives, how it loads libraries, and how simulated devices
// and drives answer the Windows calls. The folder override, the library folder, the device
// registry and the drive table are settings that outlast one call, so the tests put them back or
// remove what they added. EchoDevice stands behind a registered path and records what the open,
// control and close calls pass on to it.
TEST(ModuleFolder, OverrideThenEnvironmentThenProgramFolder) {
    std::wstring programDir = GetModuleDirW();
    {
        // While it lives, the station replaces the module folder; the end of this scope lifts that
        // before the environment variable is tried.
        TempStation station;
        EXPECT_EQ(GetModuleDirW(), station.WinPath());
        wchar_t buffer[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(std::wstring(buffer, n).rfind(station.WinPath() + L"\\", 0), 0u);
        wchar_t small[4];
        // When the name is cut, the return value is the full buffer size: three characters and the
        // zero.
        EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);  // cut, still zero-ended
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(small[3], L'\0');
    }
    setenv("FP_EXE_DIR", "/tmp/fp-env-dir/", 1);
    // The trailing slash is dropped, and a folder outside the other drive roots appears under Z.
    EXPECT_EQ(GetModuleDirW(), L"Z:\\tmp\\fp-env-dir");
    unsetenv("FP_EXE_DIR");
    // The variable is looked up again on this call, so removing it brings back the folder read at
    // the start.
    EXPECT_EQ(GetModuleDirW(), programDir);
    EXPECT_EQ(programDir.find(L'/'), std::wstring::npos);
    EXPECT_NE(programDir.back(), L'\\');
}

TEST(Libraries, DllNamesMapToSharedObjectsBesideTheProgram) {
    PlatSetLibraryDir("/opt/bin");
    EXPECT_EQ(PlatLibraryPath(L"Tolvex.dll"), "/opt/bin/libTolvex.so");
    // A name with a folder keeps that folder and ignores the library folder set above. The
    // extension is recognised in either case.
    EXPECT_EQ(PlatLibraryPath(L"Z:\\x\\y\\Sign.DLL"), "/x/y/libSign.so");
    PlatSetLibraryDir("");
    EXPECT_EQ(LoadLibraryW(L"NoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(PlatLastLoadError().empty());
    // The platform layer itself lies beside the test program.
    HMODULE self = LoadLibraryW(L"fpplatform.dll");
    ASSERT_NE(self, nullptr) << PlatLastLoadError();
    // This is the C++ mangled name of GetLastError() without parameters; the lookup takes the
    // symbol exactly as exported.
    EXPECT_NE(GetProcAddress(self, "_Z12GetLastErrorv"), nullptr);
    EXPECT_EQ(GetProcAddress(self, "NoSuchSymbol"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(self));
}

// Echoes the input back, cut to the smaller of the two buffers, and counts opens and closes so a
// test can see which calls reached it.
class EchoDevice : public PlatDevice {
  public:
    // The returned code becomes the caller's last error. A refused open is not counted.
    DWORD OnOpen(DWORD, DWORD) override { return refuse ? ERROR_ACCESS_DENIED : (++opens, ERROR_SUCCESS); }
    void OnClose() override { ++closes; }
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) override {
        lastCode = code;
        DWORD n = inSize < outSize ? inSize : outSize;
        if (in && out) std::memcpy(out, in, n);
        *returned = n;
        return TRUE;
    }
    bool refuse = false;
    int opens = 0;
    int closes = 0;
    DWORD lastCode = 0;
};

TEST(Devices, RegisteredPathsOpenAndDispatchRequests) {
    const std::wstring path = L"\\\\?\\usb#vid_7a3c&pid_9e69#7&1a2b&0&1#{test}";
    auto device = std::make_shared<EchoDevice>();
    // The test keeps its own reference, so the counters can still be read after the device is
    // unregistered.
    PlatRegisterDevice(path, device);
    // The same path in other letter case must find the device.
    HANDLE h = CreateFileW(L"\\\\?\\USB#VID_7A3C&PID_9E69#7&1A2B&0&1#{TEST}", GENERIC_READ | GENERIC_WRITE, 3,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char in[3] = {1, 2, 3}, out[8] = {};
    DWORD returned = 0;
    // Three bytes go in and eight would fit, so three come back.
    ASSERT_TRUE(DeviceIoControl(h, 0x442038, in, 3, out, 8, &returned, nullptr));
    EXPECT_EQ(device->lastCode, 0x442038u);
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(out[2], 3);
    // Unplugged: the open handle fails from now on.
    EXPECT_TRUE(PlatUnregisterDevice(path));
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(h);
    EXPECT_EQ(device->opens, 1);
    // Unplugging and then closing the handle add up to one OnClose, not two.
    EXPECT_EQ(device->closes, 1);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Devices, DeviceMayRefuseAnOpenAndDefaultsRefuseRequests) {
    const std::wstring path = L"\\\\.\\E:";
    auto device = std::make_shared<EchoDevice>();
    device->refuse = true;
    PlatRegisterDevice(path, device);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Registering the path again replaces the refusing device. The plain base class accepts the
    // open but refuses the requests that follow.
    PlatRegisterDevice(path, std::make_shared<PlatDevice>());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at a value other than 0, so the check below proves that the failed call cleared it.
    DWORD n = 5;
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(n, 0u);
    char b[4];
    EXPECT_FALSE(ReadFile(h, b, 4, &n, nullptr));
    EXPECT_FALSE(DeviceIoControl(nullptr, 1, nullptr, 0, nullptr, 0, &n, nullptr));
    CloseHandle(h);
    PlatUnregisterDevice(path);
}

TEST(Drives, SimulatedDrivesAreListedWithTheirTypes) {
    PlatResetDrives();
    PlatSetDriveType(L'g', DRIVE_REMOVABLE);
    PlatSetDriveType(L'E', DRIVE_REMOVABLE);
    wchar_t buffer[64];
    DWORD n = GetLogicalDriveStringsW(64, buffer);
    // Entries come sorted and in upper case, although g was added first. Each takes four
    // characters with its zero, 3 * 4 = 12; the explicit length is needed because the literal
    // contains zeros.
    EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"E:\\\0G:\\\0Z:\\\0", 12));
    // The size needed counts the list's own closing zero as well: 12 + 1.
    EXPECT_EQ(GetLogicalDriveStringsW(4, buffer), 13u);  // too small: the size needed
    EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeW(L"Z:"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(L"F:\\"), DRIVE_NO_ROOT_DIR);
    // Bit 0 is drive A, so E, G and Z are bits 4, 6 and 25.
    EXPECT_EQ(GetLogicalDrives(), (1u << 4) | (1u << 6) | (1u << 25));
    PlatResetDrives();
    EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_NO_ROOT_DIR);
}

}  // namespace

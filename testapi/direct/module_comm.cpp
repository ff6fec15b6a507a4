// The per-transfer access of the module-direct tool: every write, read or
// combined write-and-read reads the hardware-id list, stops the biometric
// service, looks the module's device path up, opens it (five tries), issues
// exactly one device-control request and closes the handle again. On top of
// that: the exchange with a length and checksum test of the answer
// (ReadWithCrc), the 'p' register frames, and the open-once pair that nothing
// calls.
//
// Invariants: g_ModuleHandle is valid only inside one transfer and is the
// invalid-handle value otherwise; nothing (handle, path, device list) survives
// a transfer; the service is asked only for the rights a stop needs; an empty
// hardware-id fragment never matches; ReadWithCrc copies nothing from an
// answer whose length does not fit the answer buffer or the caller's capacity.
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/device_io.h"
#include "platform/service_control.h"
#include "platform/setupapi.h"
#include "testapi/board/module_protocol.h"
#include "testapi/core/globals.h"
#include "testapi/core/ini_config.h"
#include "testapi/core/text_log.h"
#include "testapi/core/wide_format.h"
#include "testapi/direct/module_comm.h"

// {6F2A9D41-3C7B-4E58-A1D6-2B9E8C4F7A10}, as the module's driver registers it.
const GUID ModuleDriverInterfaceClass = {
    0x6F2A9D41, 0x3C7B, 0x4E58, {0xA1, 0xD6, 0x2B, 0x9E, 0x8C, 0x4F, 0x7A, 0x10}};
HANDLE g_ModuleHandle = INVALID_HANDLE_VALUE;

namespace {

constexpr const wchar_t* kDefaultHardwareIds = L"VID_7A3C&PID_9E69";
constexpr const wchar_t* kOpenOnceHardwareIds = L"VEN_ZQD&DEV_7001,VID_7A3C&PID_A553,VID_7A3C&PID_D979";
constexpr const wchar_t* kBiometricService = L"wbiosrvc";
constexpr int kOpenAttempts = 5;
constexpr DWORD kOpenRetryMs = 2;
constexpr std::uint32_t kAnswerSize = 64;
constexpr std::uint8_t kCmdTestMode = 0x82;
constexpr std::uint8_t kTestModeRegister = 'p';

// Tries the comma-separated fragments in list order; 0 with the path of the
// first that finds a device, else the result of the last one tried.
std::uint32_t FindPathByList(CModuleComm& comm, const std::wstring& list, std::wstring* path) {
    std::uint32_t result = ERROR_NO_MORE_ITEMS;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(L',', start);
        const std::wstring fragment =
            list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        result = comm.FindDevicePath(path, fragment);
        if (result == 0 || comma == std::wstring::npos) return result;
        start = comma + 1;
    }
}

// Opens `path` with up to five attempts, 2 ms apart.
HANDLE OpenModulePath(const std::wstring& path) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        Sleep(kOpenRetryMs);
    }
    return INVALID_HANDLE_VALUE;
}

// One transfer: look up, stop the service, open, one request, close. Requests
// are issued without an overlapped record and have completed when
// DeviceIoControl returns, before the handle is closed.
int Transfer(CModuleComm& comm, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) {
    const std::wstring ids = CIniConfig::Instance().GetString(L"Device", L"HardwareID", kDefaultHardwareIds);
    comm.StopBiometricService();
    std::wstring path;
    if (FindPathByList(comm, ids, &path) != 0 || path.empty()) return kTransferNotOpened;
    g_ModuleHandle = OpenModulePath(path);
    if (g_ModuleHandle == INVALID_HANDLE_VALUE) return kTransferNotOpened;
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(g_ModuleHandle, code, const_cast<void*>(in), inSize, out, outSize,
                                    &returned, nullptr);
    CloseHandle(g_ModuleHandle);
    g_ModuleHandle = INVALID_HANDLE_VALUE;
    return ok == TRUE ? kTransferDone : kTransferFailed;
}

bool WriteTwice(CModuleComm& comm, const std::uint8_t* frame, std::uint32_t length) {
    return comm.WriteData(frame, length) == kTransferDone || comm.WriteData(frame, length) == kTransferDone;
}

// Up to three reads of the 64-byte answer, without waiting between them.
bool ReadThrice(CModuleComm& comm, std::uint8_t* answer) {
    std::memset(answer, 0, kAnswerSize);
    for (int i = 0; i < 3; ++i)
        if (comm.ReadData(answer, kAnswerSize) == kTransferDone) return true;
    return false;
}

// The 'p' frame of `data`: a frame of command 0x82 whose payload is 'p' and the data.
// (Register data is four bytes; the frame is built on the heap for any count.)
std::vector<std::uint8_t> PFrame(const std::uint8_t* data, std::uint32_t count) {
    std::vector<std::uint8_t> payload(1 + count);
    payload[0] = kTestModeRegister;
    if (count) std::memcpy(payload.data() + 1, data, count);
    std::vector<std::uint8_t> frame(payload.size() + kModuleFrameOverhead);
    frame.resize(BuildModuleFrame(kCmdTestMode, payload.data(), static_cast<std::uint32_t>(payload.size()),
                                  frame.data(), frame.size()));
    return frame;
}

}  // namespace

std::vector<std::uint8_t> ModuleDirectFrame(std::uint8_t command,
                                            std::initializer_list<std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(payload.size() + kModuleFrameOverhead);
    frame.resize(BuildModuleFrame(command, payload.size() ? payload.begin() : nullptr,
                                  static_cast<std::uint32_t>(payload.size()), frame.data(), frame.size()));
    return frame;
}

bool ModuleDirectIsSuccess(const std::uint8_t* answer) {
    return answer[0] == kModuleFrameStart && answer[3] == kModuleAnswerOk;
}

void ModuleDirectLog(const std::wstring& text) { AppendLogLine(L"testresult.txt", text.c_str()); }

void ModuleDirectReport(const std::wstring& text, COLORREF colour) {
    g_MsgPoster.Post(text, colour);
    ModuleDirectLog(text);
}

bool ModuleDirectReadVersion(std::uint8_t command, std::uint32_t capacity, std::wstring* text) {
    // One byte more than offered, so the text always ends inside the buffer.
    std::vector<std::uint8_t> data(capacity + 1, 0);
    const std::vector<std::uint8_t> frame = ModuleDirectFrame(command, {});
    if (g_ModuleComm.ReadWithCrc(frame.data(), static_cast<std::uint32_t>(frame.size()), data.data(),
                                 capacity) == 0)
        return false;
    *text = AnsiToWide(reinterpret_cast<const char*>(data.data()));
    return true;
}

std::vector<std::uint8_t> ModuleDirectResetSensorFrame() { return ModuleDirectFrame(kCmdTestMode, {'r'}); }

bool ModuleDirectResetSensorAnswered(std::uint8_t* answer) {
    Sleep(10);
    std::memset(answer, 0, kAnswerSize);
    g_ModuleComm.ReadData(answer, kAnswerSize);
    if (ModuleDirectIsSuccess(answer)) return true;
    const std::vector<std::uint8_t> frame = ModuleDirectResetSensorFrame();
    g_ModuleComm.WriteData(frame.data(), static_cast<std::uint32_t>(frame.size()));
    Sleep(20);
    g_ModuleComm.ReadData(answer, kAnswerSize);
    return ModuleDirectIsSuccess(answer);
}

int CModuleComm::WriteData(const std::uint8_t* bytes, std::uint32_t count) {
    return Transfer(*this, kModuleCtlSendFrame, bytes, count, nullptr, 0);
}

int CModuleComm::ReadData(std::uint8_t* buffer, std::uint32_t capacity) {
    return Transfer(*this, kModuleCtlReadAnswer, nullptr, 0, buffer, capacity);
}

int CModuleComm::WriteReadData(const std::uint8_t* request, std::uint32_t requestCount, std::uint8_t* answer,
                               std::uint32_t capacity) {
    return Transfer(*this, kModuleCtlWriteRead, request, requestCount, answer, capacity);
}

std::uint32_t CModuleComm::FindDevicePath(std::wstring* slot, const std::wstring& fragment) {
    // An empty fragment (a trailing comma in the list) is found in every text:
    // it must not pick whichever device comes first.
    if (fragment.empty()) return ERROR_NO_MORE_ITEMS;
    HDEVINFO set = SetupDiGetClassDevsW(&ModuleDriverInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return GetLastError();
    std::uint32_t result = ERROR_NO_MORE_ITEMS;
    std::vector<DWORD> detailBuffer;  // DWORD-aligned for the detail record
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device)) {
            result = GetLastError();
            break;
        }
        WCHAR ids[260] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr,
                                              reinterpret_cast<BYTE*>(ids), sizeof ids - sizeof(WCHAR),
                                              nullptr)) {
            std::wstring first = ids;  // the first text of the list
            for (wchar_t& c : first) c = static_cast<wchar_t>(std::towupper(c));
            if (first.find(fragment) == std::wstring::npos) continue;
        }
        SP_DEVICE_INTERFACE_DATA itf{};
        itf.cbSize = sizeof itf;
        if (!SetupDiEnumDeviceInterfaces(set, &device, &ModuleDriverInterfaceClass, 0, &itf)) {
            result = GetLastError();
            break;
        }
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            result = GetLastError();
            break;
        }
        detailBuffer.assign((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detailBuffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, required, nullptr, nullptr)) {
            result = GetLastError();
            break;
        }
        if (slot) *slot = detail->DevicePath;
        result = 0;
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

void CModuleComm::StopBiometricService() {
    // Only the rights the stop needs: a standard account that may stop the
    // service is refused full access.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return;
    SC_HANDLE service = OpenServiceW(manager, kBiometricService, SERVICE_QUERY_STATUS | SERVICE_STOP);
    if (service) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

int CModuleComm::ReadWithCrc(const std::uint8_t* frame, std::uint32_t length, std::uint8_t* out,
                             std::uint32_t capacity) {
    if (!WriteTwice(*this, frame, length)) return 0;
    Sleep(10);
    std::uint8_t answer[kAnswerSize];
    if (!ReadThrice(*this, answer)) {
        if (!WriteTwice(*this, frame, length)) return 0;
        Sleep(10);
        if (!ReadThrice(*this, answer)) return 0;
    }
    // L counts the status byte and the data; the checksum follows at 3 + L, so
    // the 64-byte answer holds at most L = 60. A length of 0 has no status byte.
    const std::uint32_t len = static_cast<std::uint32_t>(answer[1]) << 8 | answer[2];
    if (len == 0 || len > kAnswerSize - 4 || len - 1 > capacity || out == nullptr) {
        ModuleDirectLog(FpFormat(L"rx_len=%d, len=%d", static_cast<int>(capacity), static_cast<int>(len)));
        return 0;
    }
    std::uint8_t x = answer[1] ^ answer[2] ^ answer[3];
    for (std::uint32_t i = 0; i < len - 1; ++i) x ^= answer[4 + i];
    if (x != answer[3 + len]) {
        ModuleDirectLog(FpFormat(L"crc=0x%02x, readvalue[3+len]=0x%02x", x, answer[3 + len]));
        std::memset(out, 0, capacity);
        return 0;
    }
    if (len > 1) std::memcpy(out, answer + 4, len - 1);
    return static_cast<int>(len - 1);
}

int CModuleComm::SendPFrame(const std::uint8_t* data, std::uint32_t count) {
    const std::vector<std::uint8_t> frame = PFrame(data, count);
    const int result = WriteData(frame.data(), static_cast<std::uint32_t>(frame.size()));
    Sleep(10);
    std::uint8_t answer[kAnswerSize] = {};
    ReadData(answer, kAnswerSize);
    return result;
}

int CModuleComm::SendPFrameRead(const std::uint8_t* data, std::uint32_t count, std::uint8_t* answer,
                                std::uint32_t capacity) {
    const std::vector<std::uint8_t> frame = PFrame(data, count);
    WriteData(frame.data(), static_cast<std::uint32_t>(frame.size()));
    Sleep(10);
    ReadData(answer, capacity);
    return 0;
}

bool CModuleComm::ReadRegisterChecked(std::uint8_t reg, std::uint8_t* value) {
    const std::uint8_t data[4] = {0x08, 0xF7, reg, 0x00};
    std::uint8_t answer[kAnswerSize] = {};
    SendPFrameRead(data, sizeof data, answer, kAnswerSize);
    const std::uint32_t len = static_cast<std::uint32_t>(answer[1]) << 8 | answer[2];
    const bool ok = ModuleDirectIsSuccess(answer) && len >= 2;
    *value = ok ? answer[4] : 0;
    return ok;
}

std::uint8_t CModuleComm::ReadRegister(std::uint8_t reg) {
    // Byte 4 of a refusal is its checksum, not a register value.
    std::uint8_t value = 0;
    ReadRegisterChecked(reg, &value);
    return value;
}

int CModuleComm::WriteRegister(std::uint8_t reg, std::uint8_t value) {
    const std::uint8_t data[4] = {0x09, 0xF6, reg, value};
    return SendPFrame(data, sizeof data);
}

int CModuleComm::OpenDeviceByIdList() {
    const std::wstring ids = CIniConfig::Instance().GetString(L"Device", L"HardwareID", kOpenOnceHardwareIds);
    std::wstring path;
    if (FindPathByList(*this, ids, &path) != 0) {
        g_MsgPoster.Post(L"No device detected", kColourFail);
        return 0;
    }
    if (path.empty()) {
        g_MsgPoster.Post(L"Device connect failed", kColourFail);
        return 0;
    }
    HANDLE h = OpenModulePath(path);
    if (h == INVALID_HANDLE_VALUE) {
        g_MsgPoster.Post(L"Device connect failed !!", kColourFail);
        return 0;
    }
    g_DeviceConnected = reinterpret_cast<std::uintptr_t>(h);
    SetTransportDevice(&g_DeviceConnected);
    g_MsgPoster.Post(L"Device connect to USB OK", kColourPass);
    StopBiometricService();
    return 1;
}

int CModuleComm::CloseDevice() {
    if (g_DeviceConnected != reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE)) {
        CloseHandle(reinterpret_cast<HANDLE>(g_DeviceConnected));
        g_DeviceConnected = 0;
        SetTransportDevice(&g_DeviceConnected);
    }
    g_MsgPoster.Post(L"Device disconnect USB", kColourFail);
    return 1;
}

// The module profile loader: see module_profile.h. Every value is read as text
// through the platform's profile functions and checked here, so a bad value is
// reported instead of silently read as 0.
#include "hardware/sim/module_profile.h"

#include <cwchar>
#include <cwctype>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace {

class Reader {
 public:
  Reader(const std::wstring& path, std::string* error) : path_(path), error_(error) {}
  bool ok() const { return ok_; }

  std::wstring Text(const wchar_t* section, const wchar_t* key, bool* present = nullptr) {
    wchar_t buf[1024];
    GetPrivateProfileStringW(section, key, L"\x01", buf, 1024, path_.c_str());
    const bool has = !(buf[0] == 1 && buf[1] == 0);
    if (present) *present = has;
    return has ? std::wstring(buf) : std::wstring();
  }

  template <class T>
  void Number(const wchar_t* section, const wchar_t* key, T* out, long long lo, long long hi) {
    bool present = false;
    const std::wstring t = Text(section, key, &present);
    if (!present || t.empty()) return;
    wchar_t* end = nullptr;
    const long long v = std::wcstoll(t.c_str(), &end, 0);
    if (end == nullptr || *end != 0 || v < lo || v > hi) {
      Fail(section, key, "is not a number in range");
      return;
    }
    *out = static_cast<T>(v);
  }

  void Flag(const wchar_t* section, const wchar_t* key, bool* out) {
    int v = *out ? 1 : 0;
    Number(section, key, &v, 0, 1);
    *out = v != 0;
  }

  void Narrow(const wchar_t* section, const wchar_t* key, std::string* out) {
    bool present = false;
    const std::wstring t = Text(section, key, &present);
    if (present) *out = PlatWideToMultiByte(CP_UTF8, t);
  }

  void Wide(const wchar_t* section, const wchar_t* key, std::wstring* out) {
    bool present = false;
    const std::wstring t = Text(section, key, &present);
    if (present) *out = t;
  }

  void Hex(const wchar_t* section, const wchar_t* key, std::vector<std::uint8_t>* out) {
    bool present = false;
    const std::wstring t = Text(section, key, &present);
    if (!present) return;
    std::vector<std::uint8_t> bytes;
    if (t.size() % 2 != 0 || t.size() > 60) return Fail(section, key, "is not hexadecimal text of at most 30 bytes");
    for (std::size_t i = 0; i < t.size(); i += 2) {
      const int hi = Digit(t[i]), lo = Digit(t[i + 1]);
      if (hi < 0 || lo < 0) return Fail(section, key, "is not hexadecimal text of at most 30 bytes");
      bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    *out = bytes;
  }

  std::vector<std::wstring> Keys(const wchar_t* section) {
    std::vector<wchar_t> buf(16384);
    const DWORD n = GetPrivateProfileStringW(section, nullptr, L"", buf.data(), static_cast<DWORD>(buf.size()),
                                             path_.c_str());
    std::vector<std::wstring> keys;
    for (DWORD i = 0; i < n && buf[i] != 0;) {
      keys.emplace_back(&buf[i]);
      i += static_cast<DWORD>(keys.back().size()) + 1;
    }
    return keys;
  }

  void Fail(const wchar_t* section, const wchar_t* key, const char* why) {
    if (ok_ && error_)
      *error_ = "[" + PlatWideToMultiByte(CP_UTF8, section) + "] " + PlatWideToMultiByte(CP_UTF8, key) + " " + why;
    ok_ = false;
  }

 private:
  static int Digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  }
  std::wstring path_;
  std::string* error_;
  bool ok_ = true;
};

}  // namespace

bool SimLoadModuleProfile(const std::wstring& path, SimModuleProfile* profile, std::string* error) {
  if (profile == nullptr) return false;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (error) *error = "module profile not found: " + PlatWideToMultiByte(CP_UTF8, path);
    return false;
  }
  SimModuleProfile p;
  Reader r(path, error);
  SimModuleIdentity& id = p.identity;
  r.Narrow(L"Module", L"Name", &p.name);
  r.Number(L"Module", L"ChipId", &id.chipId, 0, 0xFFFF);
  r.Hex(L"Module", L"UniqueId", &id.uniqueId);
  r.Narrow(L"Module", L"AppVersion", &id.appVersion);
  r.Narrow(L"Module", L"IapVersion", &id.iapVersion);
  r.Narrow(L"Module", L"SecondVersion", &id.secondVersion);
  r.Number(L"Module", L"Foundry", &id.foundry, 0, 255);
  r.Number(L"Module", L"FoundryLot", &id.foundryLot, 0, 255);
  r.Number(L"Module", L"Dac", &id.dac, 0, 255);
  r.Number(L"Module", L"Width", &id.width, 1, 255);
  r.Number(L"Module", L"Height", &id.height, 1, 255);
  r.Number(L"Module", L"Info9", &id.info9, 0, 0xFFFF);
  r.Number(L"Module", L"QueryY", &id.queryY, 0, 255);

  SimModuleBehaviour& b = p.behaviour;
  r.Flag(L"Behaviour", L"StartInIap", &b.startInIap);
  r.Flag(L"Behaviour", L"TestModeRequired", &b.testModeRequired);
  r.Number(L"Behaviour", L"AnswerDelayMs", &b.answerDelayMs, 0, 600000);
  r.Number(L"Behaviour", L"IntEventStatus", &b.intEventStatus, 0, 255);
  r.Flag(L"Behaviour", L"IntEventOnReset", &b.intEventOnReset);
  r.Number(L"Behaviour", L"FingerEventStatus", &b.fingerEventStatus, 0, 255);
  r.Flag(L"Behaviour", L"ResetRestoresRegisters", &b.resetRestoresRegisters);
  r.Number(L"Behaviour", L"SecurityState", &b.securityState, 0, 255);
  r.Number(L"Behaviour", L"FdtBase", &b.fdtBase, 0, 0xFFFF);
  r.Number(L"Behaviour", L"FdtPerDac", &b.fdtPerDac, 0, 0xFFFF);
  r.Number(L"Behaviour", L"FdtFingerDelta", &b.fdtFingerDelta, 0, 0xFFFF);

  SimModuleSupply& s = p.supply;
  r.Number(L"Supply", L"WorkCurrentRaw", &s.workCurrentRaw, 0, 0xFFFF);
  r.Number(L"Supply", L"SleepCurrentRaw", &s.sleepCurrentRaw, 0, 0xFFFF);
  r.Number(L"Supply", L"SleepSettleMs", &s.sleepSettleMs, 0, 600000);
  r.Number(L"Supply", L"VoltageRaw", &s.voltageRaw, 0, 0xFFFF);
  r.Number(L"Supply", L"SleepVoltageRaw", &s.sleepVoltageRaw, 0, 0xFFFF);

  r.Number(L"Usb", L"Vid", &p.usb.vid, 0, 0xFFFF);
  r.Number(L"Usb", L"Pid", &p.usb.pid, 0, 0xFFFF);
  r.Number(L"Usb", L"Rev", &p.usb.rev, 0, 0xFFFF);
  r.Wide(L"Usb", L"Instance", &p.usb.instance);

  r.Flag(L"Station", L"SiuBoard", &p.siu.present);
  r.Narrow(L"Station", L"SiuVersion", &p.siu.version);
  r.Wide(L"Station", L"SiuInstance", &p.siu.instance);
  r.Flag(L"Station", L"Bridge", &p.bridge);
  r.Flag(L"Station", L"DirectDriver", &p.directDriver);
  if (p.directDriver && r.Text(L"Usb", L"Pid").empty()) p.usb.pid = kDirectModulePid;

  for (const std::wstring& key : r.Keys(L"Faults")) {
    SimFault f;
    std::string why;
    if (!SimParseFault(PlatWideToMultiByte(CP_UTF8, r.Text(L"Faults", key.c_str())), &f, &why)) {
      r.Fail(L"Faults", key.c_str(), why.c_str());
      break;
    }
    p.faults.push_back(f);
  }
  if (!r.ok()) return false;
  *profile = std::move(p);
  return true;
}

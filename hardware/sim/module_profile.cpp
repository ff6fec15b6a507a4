// The module profile loader: see module_profile.h. Every value is read as text
// through the platform's profile functions and checked here, so a bad value is
// reported instead of silently read as 0.
#include "hardware/sim/module_profile.h"

#include <cwchar>
#include <cwctype>
#include <utility>

#include "hardware/sim/measure_profile.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace {

// Reads typed values from one profile and remembers whether a value was refused. An absent key
// leaves the caller's variable as it was, so the defaults already in the target structure stand. A
// bad value clears ok_ for good but does not stop the reading, so the loader can run straight
// through its keys and ask ok() once at the end.
class Reader {
  public:
    Reader(const std::wstring& path, std::string* error) : path_(path), error_(error) {}
    bool ok() const { return ok_; }

    // Asks for the key with the one-character default \x01, which is not expected as a real value,
    // so an absent key can be told from one that is present but empty. Both come back as empty
    // text; `present` tells them apart.
    std::wstring Text(const wchar_t* section, const wchar_t* key, bool* present = nullptr) {
        wchar_t buf[1024];
        GetPrivateProfileStringW(section, key, L"\x01", buf, 1024, path_.c_str());
        const bool has = !(buf[0] == 1 && buf[1] == 0);
        if (present) *present = has;
        return has ? std::wstring(buf) : std::wstring();
    }

    // Stores a number only if the whole text parses and lies between lo and hi, both included; an
    // empty value counts as absent. The check is made in long long before the cast, so with bounds
    // that fit T nothing is cut off: 65536 for a field limited to 0xFFFF fails and does not become
    // 0.
    template <class T>
    void Number(const wchar_t* section, const wchar_t* key, T* out, long long lo, long long hi) {
        bool present = false;
        const std::wstring t = Text(section, key, &present);
        if (!present || t.empty()) return;
        wchar_t* end = nullptr;
        // Base 0 takes the base from the prefix: 0x10 is 16, 10 is ten and 010 is 8, so a leading
        // zero changes a decimal value. Text too large for long long is clamped to its limit,
        // which the range check then refuses.
        const long long v = std::wcstoll(t.c_str(), &end, 0);
        if (end == nullptr || *end != 0 || v < lo || v > hi) {
            Fail(section, key, "is not a number in range");
            return;
        }
        *out = static_cast<T>(v);
    }

    // Goes through Number with the range 0 to 1, so words such as "yes" are refused. Starting from
    // the current value keeps the default when the key is absent.
    void Flag(const wchar_t* section, const wchar_t* key, bool* out) {
        int v = *out ? 1 : 0;
        Number(section, key, &v, 0, 1);
        *out = v != 0;
    }

    // Unlike Number, a key that is present but empty does overwrite the default, with empty text.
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

    // Two digits make a byte, high digit first and in either case: "1aF0" gives 0x1A, 0xF0. The
    // bytes are gathered apart, so a bad digit leaves *out untouched, while a key that is present
    // but empty clears it. The even length checked first keeps t[i + 1] inside the text.
    void Hex(const wchar_t* section, const wchar_t* key, std::vector<std::uint8_t>* out) {
        bool present = false;
        const std::wstring t = Text(section, key, &present);
        if (!present) return;
        std::vector<std::uint8_t> bytes;
        if (t.size() % 2 != 0 || t.size() > 60)
            return Fail(section, key, "is not hexadecimal text of at most 30 bytes");
        for (std::size_t i = 0; i < t.size(); i += 2) {
            const int hi = Digit(t[i]), lo = Digit(t[i + 1]);
            if (hi < 0 || lo < 0) return Fail(section, key, "is not hexadecimal text of at most 30 bytes");
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        *out = bytes;
    }

    // Tuples of `arity` integers (measure_profile.h); false when the key is absent.
    bool Tuples(const wchar_t* section, const wchar_t* key, int arity, std::vector<std::vector<int>>* out) {
        bool present = false;
        const std::wstring t = Text(section, key, &present);
        if (!present) return false;
        // A malformed list returns false as an absent key does, but is recorded as a failure, so
        // callers need only use the tuples on true.
        if (!SimParseIntTuples(PlatWideToMultiByte(CP_UTF8, t), arity, out)) {
            Fail(section, key, "is not a list of colon-separated numbers");
            return false;
        }
        return true;
    }

    std::vector<std::wstring> Keys(const wchar_t* section) {
        std::vector<wchar_t> buf(16384);
        // With a null key the call returns the names of the section's keys one after another, each
        // ended by a zero. For the keys A and BC, n is 5 and the loop steps i from 0 to 2 to 5,
        // where it stops.
        const DWORD n = GetPrivateProfileStringW(section, nullptr, L"", buf.data(),
                                                 static_cast<DWORD>(buf.size()), path_.c_str());
        std::vector<std::wstring> keys;
        for (DWORD i = 0; i < n && buf[i] != 0;) {
            keys.emplace_back(&buf[i]);
            i += static_cast<DWORD>(keys.back().size()) + 1;
        }
        return keys;
    }

    // Only the first failure writes the message, so a later one cannot hide it. ok_ is cleared
    // even when the caller passed no error string.
    void Fail(const wchar_t* section, const wchar_t* key, const char* why) {
        if (ok_ && error_) {
            // Appended piece by piece: g++ 12 at -O3 misreads "literal" + temporary
            // string as an overlapping copy (-Wrestrict).
            std::string text = "[";
            text += PlatWideToMultiByte(CP_UTF8, section);
            text += "] ";
            text += PlatWideToMultiByte(CP_UTF8, key);
            text += " ";
            text += why;
            *error_ = std::move(text);
        }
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

// Reads a comma-separated list of condition words, trimmed of blanks and case-sensitive. "plain"
// sets no flag, so "plain, wet" is simply wet. An unknown word returns false before the image is
// touched.
bool SimParseImageCondition(const std::string& text, SimFingerImageDesc* image) {
    bool wet = false, dry = false, partial = false;
    std::size_t at = 0;
    // The <= lets empty text through once, as a single empty word, which is accepted as plain. It
    // also makes the loop see the empty word after a trailing comma, so "wet," is refused.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        word.erase(0, word.find_first_not_of(" \t"));
        word.erase(word.find_last_not_of(" \t") + 1);
        if (word == "wet")
            wet = true;
        else if (word == "dry")
            dry = true;
        else if (word == "partial")
            partial = true;
        else if (!(word == "plain" || (word.empty() && text.find_first_not_of(" \t") == std::string::npos)))
            return false;
        at = end + 1;
    }
    // All three flags are written, so conditions set earlier are cleared when the text does not
    // name them.
    image->wet = wet, image->dry = dry, image->partial = partial;
    return true;
}

// Fills a local profile and moves it to *profile only when every value was accepted, so on failure
// the caller's profile is unchanged. `error` may be null and is not written on success.
bool SimLoadModuleProfile(const std::wstring& path, SimModuleProfile* profile, std::string* error) {
    if (profile == nullptr) return false;
    // Checked first because the profile functions answer a missing file with the default for each
    // key, which would load as a profile of defaults.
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
    r.Number(L"Module", L"FdtDac", &id.fdtDac, 0, 255);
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
    r.Number(L"Behaviour", L"FdtStuckChannel", &b.fdtStuckChannel, 0, 5);
    r.Flag(L"Behaviour", L"SensorOnPowerKey", &b.sensorOnPowerKey);
    r.Flag(L"Behaviour", L"WantsAppReset", &b.wantsAppReset);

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
    // Must follow both the Pid and the DirectDriver reads: the direct driver's product id replaces
    // the default only when the profile gives no Pid of its own.
    if (p.directDriver && r.Text(L"Usb", L"Pid").empty()) p.usb.pid = kDirectModulePid;

    r.Number(L"Image", L"Finger", &p.image.finger, 0, 1000000);
    r.Number(L"Image", L"Impression", &p.image.impression, 0, 1000000);
    r.Number(L"Image", L"Pressure", &p.image.pressurePercent, 0, 100);
    r.Number(L"Image", L"Contrast", &p.image.contrastPercent, 0, 100);
    // An absent Condition reads as empty text and so means plain.
    if (!SimParseImageCondition(PlatWideToMultiByte(CP_UTF8, r.Text(L"Image", L"Condition")), &p.image))
        r.Fail(L"Image", L"Condition", "is not plain or a list of wet, dry, partial");

    std::vector<std::vector<int>> tuples;
    SimRawFrameDesc& raw = p.raw;
    r.Number(L"RawFrames", L"Base", &raw.base, 0, 0xFFFF);
    r.Number(L"RawFrames", L"Response", &raw.response, 0, 0xFFFF);
    r.Number(L"RawFrames", L"Noise", &raw.noise, 0, 0xFFFF);
    const std::pair<const wchar_t*, SimRawFaultKind> pixelKeys[] = {
        {L"Dead", SimRawFaultKind::Dead}, {L"Hot", SimRawFaultKind::Hot}, {L"Stuck", SimRawFaultKind::Stuck}};
    // Each key lists pairs of numbers, and the key itself decides the fault kind. The faults are
    // appended, so the three keys and the blocks below add up in one list.
    for (const auto& [key, kind] : pixelKeys)
        if (r.Tuples(L"RawFrames", key, 2, &tuples))
            for (const auto& t : tuples) raw.faults.push_back({t[0], t[1], kind});
    if (r.Tuples(L"RawFrames", L"StuckBlocks", 4, &tuples))
        for (const auto& t : tuples) SimRawAddBlock(raw, t[0], t[1], t[2], t[3], SimRawFaultKind::Stuck);
    r.Number(L"SnrFrames", L"TemporalNoise", &p.snr.temporalNoise, 0, 0x7FFF);
    r.Number(L"SnrFrames", L"RidgeAmplitude", &p.snr.ridgeAmplitude, 0, 0x7FFF);
    r.Number(L"SnrFrames", L"RidgePeriod", &p.snr.ridgePeriod, 2, 255);
    SimBtgImageDesc& btg = p.btg;
    r.Number(L"RubberHead", L"White", &btg.white, 0, 255);
    r.Number(L"RubberHead", L"Black", &btg.black, 0, 255);
    r.Number(L"RubberHead", L"SmallRadius", &btg.smallRadius, 0, 255);
    r.Number(L"RubberHead", L"BigRadius", &btg.bigRadius, 0, 255);
    r.Number(L"RubberHead", L"CentreRow", &btg.centreRow, -1, 254);
    r.Number(L"RubberHead", L"CentreCol", &btg.centreCol, -1, 254);
    r.Number(L"RubberHead", L"Ramp", &btg.rampAmplitude, 0, 255);
    // Only the low eight bits of the fourth number are kept: 300 becomes 44.
    if (r.Tuples(L"RubberHead", L"Spots", 4, &tuples))
        for (const auto& t : tuples)
            btg.spots.push_back({t[0], t[1], t[2], static_cast<std::uint8_t>(t[3] & 0xFF)});

    SimBurnProfile& burn = p.burn;
    r.Number(L"Burn", L"ArrivalDelayMs", &burn.arrivalDelayMs, 0, 0xFFFFFFFFLL);
    r.Flag(L"Burn", L"Blank", &burn.blank);
    // Takes exactly one letter, stored in upper case: "d" gives D, while "D:" is refused. An empty
    // or absent value leaves the default.
    const std::wstring drive = r.Text(L"Burn", L"DownloadDrive");
    if (drive.size() == 1 && std::iswalpha(static_cast<wint_t>(drive[0])))
        burn.downloadDrive = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(drive[0])));
    else if (!drive.empty())
        r.Fail(L"Burn", L"DownloadDrive", "is not a drive letter");
    r.Hex(L"Security", L"SigningKey", &burn.signingKey);
    r.Flag(L"Security", L"Provisioned", &burn.provisioned);
    SimLineFaults& lines = p.lines;
    r.Number(L"Lines", L"StuckEcControl", &lines.stuckEcControl, 0, 1);
    r.Number(L"Lines", L"StuckEcState", &lines.stuckEcState, 0, 1);
    r.Number(L"Lines", L"StuckRst", &lines.stuckRst, 0, 1);
    r.Flag(L"Lines", L"CrossedEc", &lines.crossedEc);
    r.Flag(L"Lines", L"StuckPowerKey", &lines.stuckPowerKey);

    // The key names in this section are free; only their values are parsed, in the order the keys
    // are listed. The name serves to point at the bad entry in the message, and the first bad one
    // ends the loop.
    for (const std::wstring& key : r.Keys(L"Faults")) {
        SimFault f;
        std::string why;
        if (!SimParseFault(PlatWideToMultiByte(CP_UTF8, r.Text(L"Faults", key.c_str())), &f, &why)) {
            r.Fail(L"Faults", key.c_str(), why.c_str());
            break;
        }
        p.faults.push_back(f);
    }
    // The one place where the failures recorded by all the reads above take effect; p is then
    // dropped whole.
    if (!r.ok()) return false;
    *profile = std::move(p);
    return true;
}

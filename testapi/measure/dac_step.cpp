// Choice of the DAC step by foundry: see dac_step.h.
#include "testapi/measure/dac_step.h"

#include "testapi/core/ini_config.h"

// With base "secfdastep", the foundry "NEXCHIPA" gives "secfdastepNEX", while "smicc" in lower
// case gives plain "secfdastep".
std::wstring DacStepKeyForFoundry(const std::wstring& foundry, const std::wstring& base) {
    if (foundry == L"SMICC") return base + L"smicC";
    if (foundry == L"SMICF") return base + L"smicF";
    if (foundry == L"NEXCHIPA") return base + L"NEX";
    if (foundry == L"DBA") return base + L"DB";
    return base;
}

std::uint16_t ReadDacStepForFoundry(const std::wstring& foundry, const wchar_t* section,
                                    const std::wstring& base) {
    CIniConfig& ini = CIniConfig::Instance();
    const std::wstring key = DacStepKeyForFoundry(foundry, base);
    // The cast to 16 bits comes before the zero test, so a setting of 65536 counts as 0 and takes
    // the fallback too.
    std::uint16_t step = static_cast<std::uint16_t>(ini.GetInt(section, key.c_str(), 0));
    if (step == 0) step = static_cast<std::uint16_t>(ini.GetInt(section, base.c_str(), 0));
    return step;
}

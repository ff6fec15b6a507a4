// Choice of the DAC step key by foundry: see dac_step.h. The match is exact and
// case-sensitive, as the module reports the foundry text.
#include "testapi/dac_step.h"

std::wstring DacStepKeyForFoundry(const std::wstring &foundry, const std::wstring &base) {
    if (foundry == L"SMICC")
        return base + L"smicC";
    if (foundry == L"SMICF")
        return base + L"smicF";
    if (foundry == L"NEXCHIPA")
        return base + L"NEX";
    if (foundry == L"DBA")
        return base + L"DB";
    return base;
}

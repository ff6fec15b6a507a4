// The one wide-format helper: the original platform's %s/%c meaning in wide
// formats, on glibc.
#include <gtest/gtest.h>

#include "testapi/core/wide_format.h"

namespace {

// Checks that wide formats are rewritten so that %s and %c take wide arguments and %S and %C
// narrow ones. Explicit sizes, doubled percent signs and a lone one at the end stay as they are.
TEST(WideFormat, FormatsAreTranslatedOnce) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"File(%s) create failed", L"File(%ls) create failed"},
        {L"%-10s|%5.2f|%c", L"%-10ls|%5.2f|%lc"},
        {L"%S and %C", L"%s and %c"},
        {L"%ls %hs %%s %d%%", L"%ls %hs %%s %d%%"},
        {L"trailing %", L"trailing %"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FpTranslateFormat(in), out);
}

TEST(WideFormat, WideAndNarrowArguments) {
    EXPECT_EQ(FpFormat(L"File(%s) %c %S %d", L"Z:\\a\u6D4B", L'x', "narrow", 7),
              L"File(Z:\\a\u6D4B) x narrow 7");
    std::wstring longText(5000, L'y');
    // 5000 characters and the two brackets.
    EXPECT_EQ(FpFormat(L"[%s]", longText.c_str()).size(), 5002u);  // never cut
    EXPECT_EQ(FpFormatA("%04x|%s", 26, "ok"), "001a|ok");
}

}  // namespace

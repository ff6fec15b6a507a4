// The library as the host sees it: exactly the listed exports, and loading
// and unloading touch no file, no device and no window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "platform/io_counters.h"
#include "tests/support/temp_station.h"

namespace {

// Lists the library's dynamic symbol table through nm; --defined-only drops the symbols it merely
// imports. If nm cannot be started the set is empty, which fails the comparison because the
// expected set is known to be non-empty.
std::set<std::string> DynamicExports(const std::string& library) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[900];
        // A line counts only when address, type and name are all present. The widths are one less
        // than each buffer, leaving room for the terminating zero.
        if (std::sscanf(line, "%63s %7s %899s", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

std::set<std::string> ExpectedExports() {
    std::set<std::string> names;
    std::ifstream in(FP_EXPECTED_EXPORTS);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') names.insert(line);
    return names;
}

TEST(LibraryExports, ExactlyTheListedFunctionsAreExported) {
    std::set<std::string> expected = ExpectedExports();
    // A list file that cannot be opened yields an empty set, so this stops the test with a clear
    // cause before the comparison.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DynamicExports(FP_TESTAPI_LIBRARY), expected);
}

TEST(LibraryLoad, LoadAndUnloadTouchNothing) {
    TempStation station;
    // Reset after the temporary station exists, so that work done to set it up is not counted
    // against the library.
    PlatResetIoCounters();
    // RTLD_NOW resolves every function symbol at load time, so an unresolved one fails here
    // instead of at its first call.
    void* library = dlopen(FP_TESTAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "FP_UpdateConfigFilePath"), nullptr);
    EXPECT_EQ(dlclose(library), 0);
    for (PlatIoKind kind : {PlatIoKind::FileOpen, PlatIoKind::DeviceOpen, PlatIoKind::MessagePost,
                            PlatIoKind::MessageSend, PlatIoKind::MessageBox, PlatIoKind::LibraryLoad})
        EXPECT_EQ(PlatIoCount(kind), 0u) << static_cast<int>(kind);
    // Looks at the folder itself, independently of the counters.
    EXPECT_EQ(station.EntryCount(), 0u);
}

}  // namespace

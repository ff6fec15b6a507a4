// The command line of a tool: option values, the driver type, the title with
// the signed-in user.
#include "testapi/util/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineTest, CommandLineOptions) {
    EXPECT_EQ(GetDriverTypeOption(L"tool.exe -dt USB_MS -ct 6112"), 0x20000000u);
    EXPECT_EQ(GetDriverTypeOption(L"tool.exe -dt SD"), 0x10000000u);
    EXPECT_EQ(GetDriverTypeOption(L"tool.exe -ct 6112"), 0u);
    std::wstring user;
    EXPECT_TRUE(GetCmdLineOption(L"a -u li -dt SD", L"-u ", &user));
    EXPECT_EQ(user, L"li");
    EXPECT_EQ(SetTitleWithUser(nullptr, L"Tool", L"a -u li"), L"Tool -- 欢迎【li】登录");
    EXPECT_EQ(SetTitleWithUser(nullptr, L"Tool", L"a"), L"Tool");
}

}  // namespace

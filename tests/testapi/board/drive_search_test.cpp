// The removable-drive search over the platform's drive list.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/drives.h"
#include "testapi/board/drive_search.h"

namespace {

class DriveSearchTest : public ::testing::Test {
  protected:
    DriveSearchTest() {
        PlatResetDrives();
        // The name list is global and survives a failed search, so a drive found by one test would
        // otherwise show in the next.
        std::wmemset(g_DownloadDriveNames, 0, kDriveNamesSize);
    }
    ~DriveSearchTest() override { PlatResetDrives(); }
};

TEST_F(DriveSearchTest, ListsOnlyRemovableDrivesAsDeviceNames) {
    PlatSetDriveType(L'C', DRIVE_FIXED);
    PlatSetDriveType(L'E', DRIVE_REMOVABLE);
    PlatSetDriveType(L'F', DRIVE_CDROM);
    PlatSetDriveType(L'G', DRIVE_REMOVABLE);
    wchar_t names[kDriveNamesSize];
    // Filled with x so that the zeros compared below must have been written by the search.
    std::wmemset(names, L'x', kDriveNamesSize);
    int count = 0;
    ASSERT_EQ(FindRemovableDrive(names, &count), 0);
    // Each name takes six characters and a zero, and one more zero ends the list: 2 * 7 + 1 = 15.
    // The comparison passes the length, since a plain literal would stop at the first inner zero.
    EXPECT_EQ(count, 15);
    EXPECT_EQ(std::wstring(names, 15), std::wstring(L"\\\\.\\E:\0\\\\.\\G:\0\0", 15));
    ASSERT_EQ(FindDownloadDrive(), 0);
    EXPECT_STREQ(g_DownloadDriveNames, L"\\\\.\\E:");  // the download opens the first
}

TEST_F(DriveSearchTest, NoRemovableDriveKeepsTheLastList) {
    EXPECT_EQ(FindDownloadDrive(), -1);
    EXPECT_STREQ(g_DownloadDriveNames, L"");  // never found: an empty name
    PlatSetDriveType(L'H', DRIVE_REMOVABLE);
    ASSERT_EQ(ListDownloadDrives(), 0);
    PlatSetDriveType(L'H', DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(FindDownloadDrive(), -1);
    EXPECT_STREQ(g_DownloadDriveNames, L"\\\\.\\H:");
    EXPECT_EQ(FindRemovableDrive(nullptr, nullptr), -1);
}

TEST_F(DriveSearchTest, EveryLetterRemovableStillFits) {
    for (wchar_t letter = L'A'; letter <= L'Y'; ++letter) PlatSetDriveType(letter, DRIVE_REMOVABLE);
    int count = 0;
    wchar_t names[kDriveNamesSize];
    ASSERT_EQ(FindRemovableDrive(names, &count), 0);
    // The 25 letters A to Y give 25 * 7 + 1 = 176 characters, ending in two zeros.
    EXPECT_EQ(count, 25 * 7 + 1);
    EXPECT_EQ(names[count - 1], L'\0');
    EXPECT_EQ(names[count - 2], L'\0');
}

}  // namespace

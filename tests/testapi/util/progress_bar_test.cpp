// The progress bar with its own text and the two progress callbacks of the
// removable-drive download, which reach the host's window.
#include "testapi/util/progress_bar.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/window.h"

namespace {

TEST(ProgressBarTest, ProgressCallbacksReachTheWindow) {
    std::vector<UINT> messages;
    ProgressTextRecord shown;
    int position = -1;
    HWND bar = PlatCreateWindow([&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        messages.push_back(m);
        if (m == kMsgProgressText) shown = *reinterpret_cast<const ProgressTextRecord*>(l);
        if (m == kPbmSetPos) position = static_cast<int>(w);
        return 0;
    });
    ProgressSetDownloadText(bar, L"Downloading");
    EXPECT_EQ(shown.text, L"Downloading");
    EXPECT_EQ(shown.colourA, 0x00FF0000u);     // blue bar
    EXPECT_EQ(shown.textColour, 0x00009696u);  // olive text (150, 150, 0)
    ProgressSetPos(bar, 40);
    EXPECT_EQ(position, 40);
    EXPECT_EQ(ProgressBarSetTextColor(bar, 0x123456), TRUE);
    ProgressTextRecord record;
    ASSERT_TRUE(ProgressBarText(bar, &record));
    EXPECT_EQ(record.textColour, 0x123456u);
    ProgressBarDestroy(bar);
    EXPECT_EQ(ProgressBarSetTextColor(bar, 1), FALSE);
    EXPECT_EQ(ProgressFilledWidth(200, 50, 0, 100), 100);
    EXPECT_EQ(ProgressGradient(0x10, 0x10).size(), 1u);  // equal colours: colour A alone
    EXPECT_EQ(ProgressGradient(0x00, 0x04).size(), 4u);
    DestroyWindow(bar);
}

}  // namespace

// Windows, messages, message boxes and the debugger output capture.
#include <gtest/gtest.h>

#include "platform/window.h"
#include "tests/support/host_capture.h"

namespace {

// The post is made first yet recorded second: SendMessageW runs the window procedure before it
// returns, while 0x500 waits in the queue until Pump.
TEST(Messages, PostQueuesAndSendCallsAtOnce) {
    CaptureWindow window;
    window.reply = 77;
    EXPECT_TRUE(PostMessageW(window.hwnd(), 0x500, 1, 2));
    EXPECT_TRUE(window.messages().empty());  // nothing runs before the pump
    EXPECT_EQ(SendMessageW(window.hwnd(), 1543, 3, 4), 77);
    ASSERT_EQ(window.messages().size(), 1u);
    EXPECT_TRUE(window.messages()[0].sent);
    // The count is 1 because the sent message never entered the queue.
    EXPECT_EQ(window.Pump(), 1);
    ASSERT_EQ(window.messages().size(), 2u);
    EXPECT_EQ(window.messages()[1].message, 0x500u);
    EXPECT_FALSE(window.messages()[1].sent);
    EXPECT_EQ(window.messages()[1].wParam, 1u);
}

TEST(Messages, NullAndUnknownWindowsAreAcceptedAndIgnored) {
    EXPECT_FALSE(PostMessageW(nullptr, 1527, 0, 0));
    EXPECT_EQ(SendMessageW(nullptr, 1534, 0, 0), 0);
    // Declared outside the block so that the handle value outlives its window.
    HWND gone;
    {
        CaptureWindow window;
        gone = window.hwnd();
        PostMessageW(gone, 0x500, 0, 0);
    }
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(PostMessageW(gone, 1527, 0, 0));
    // Zero also shows that the refused post to the dead handle queued nothing.
    EXPECT_EQ(PlatPendingMessages(), 0u);  // the destroyed window's message left with it
}

TEST(Messages, GetMessageStopsAtQuit) {
    CaptureWindow window;
    PostMessageW(window.hwnd(), 1, 0, 0);
    // The message posted earlier is still delivered first; the quit then makes GetMessageW return
    // FALSE, with exit code 3 in wParam.
    PostQuitMessage(3);
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    DispatchMessageW(&msg);
    EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(window.messages().size(), 1u);
}

TEST(MessageBoxes, GoToTheHandlerOrReturnAtOnce) {
    {
        // The handler lasts only for this block, so the later box finds none and its text goes to
        // stderr.
        MessageBoxCapture boxes;
        EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", MB_OK), IDOK);
        EXPECT_EQ(AfxMessageBox(L"afx"), IDOK);
        ASSERT_EQ(boxes.boxes().size(), 2u);
        EXPECT_EQ(boxes.boxes()[0].text, L"text");
        EXPECT_EQ(boxes.boxes()[0].caption, L"caption");
        EXPECT_EQ(boxes.boxes()[1].text, L"afx");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, L"no handler", L"", MB_OK), IDOK);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no handler"), std::string::npos);
}

TEST(DebugOutput, BothFormsAreCaptured) {
    DebugOutputCapture capture;
    // The two bytes must arrive as the single character U+6D4B, so narrow text is converted as
    // multi-byte, not widened byte by byte.
    OutputDebugStringA("narrow \xB2\xE2");
    OutputDebugStringW(L"wide");
    EXPECT_EQ(capture.Lines(), (std::vector<std::wstring>{L"narrow \u6D4B", L"wide"}));
}

}  // namespace

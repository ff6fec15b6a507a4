// The message channel: the ring of 256 slots, the logger exports and the
// test window.
#include <gtest/gtest.h>

#include <set>

#include "brenvolta/fp_test_api.h"
#include "testapi/core/globals.h"
#include "testapi/core/msg_poster.h"
#include "tests/support/host_capture.h"

namespace {

// Posts lines through the global poster to capture windows, pumps those windows and checks what
// arrived, then checks the test window handle and the globals' load-time values. A post only
// queues a message, so a test has to call Pump before it looks at texts, colours or slots. The
// message carries the address of a slot in the ring, not a text of its own. g_Logger and
// g_MsgPoster are shared by the whole process, which is why TearDown undoes them.
class MsgChannel : public ::testing::Test {
  protected:
    void TearDown() override {
        FP_DeleteLogger();
        // Deleting the logger leaves the window in g_MsgPoster, so it is cleared here; otherwise
        // the next test could post to a window that is gone.
        g_MsgPoster.window = nullptr;
    }
    CaptureWindow log;
};

TEST_F(MsgChannel, PostQueuesOneLineWithColourAndStyle) {
    FP_SetLogger(log.hwnd());
    g_MsgPoster.Post(L"Image quality test NG", kColourFail, kPostStyle);
    EXPECT_TRUE(log.messages().empty());  // posted, not sent
    ASSERT_EQ(log.Pump(), 1);
    const CapturedMessage& m = log.messages()[0];
    EXPECT_EQ(m.message, kMsgLogText);
    EXPECT_EQ(m.lParam, 0);
    EXPECT_EQ(m.text, L"Image quality test NG");
    EXPECT_EQ(m.colour, 250u);
    EXPECT_EQ(m.style, 220u);
}

TEST_F(MsgChannel, The257thPostReusesTheFirstSlot) {
    FP_SetLogger(log.hwnd());
    for (int i = 0; i < 257; ++i) g_MsgPoster.Post(L"line " + std::to_wstring(i), kColourInfo);
    ASSERT_EQ(log.Pump(), 257);
    const auto& m = log.messages();
    // Message 256 is the 257th post: 256 mod 256 is 0, the slot of message 0.
    EXPECT_EQ(m[256].wParam, m[0].wParam);
    for (int i = 1; i < 256; ++i) EXPECT_NE(m[static_cast<std::size_t>(i)].wParam, m[0].wParam);
    // Slots are consecutive: the write index wrapped from 255 to 0 exactly once.
    std::set<WPARAM> distinct;
    for (const auto& message : m) distinct.insert(message.wParam);
    EXPECT_EQ(distinct.size(), 256u);
    // The first slot now holds the 257th text: the host had 256 posts to read it.
    EXPECT_EQ(reinterpret_cast<const MsgSlot*>(m[0].wParam)->text, L"line 256");
}

TEST_F(MsgChannel, DeleteLoggerKeepsPostsFlowingAndIsIdempotent) {
    FP_SetLogger(log.hwnd());
    CMsgPoster* poster = g_Logger;
    ASSERT_NE(poster, nullptr);
    EXPECT_EQ(g_MsgPoster.window, log.hwnd());
    EXPECT_EQ(g_MsgPoster.mutex, poster->mutex);
    FP_DeleteLogger();
    EXPECT_EQ(g_Logger, nullptr);
    FP_DeleteLogger();
    g_MsgPoster.Post(L"still here", kColourPass);
    log.Pump();
    EXPECT_EQ(log.LogTexts(), std::vector<std::wstring>{L"still here"});
}

TEST_F(MsgChannel, SecondSetLoggerMovesPostsToTheNewWindow) {
    CaptureWindow other;
    FP_SetLogger(log.hwnd());
    FP_SetLogger(other.hwnd());
    g_MsgPoster.Post(L"to other", kColourInfo);
    // Both queues are emptied, so an empty log means the line did not go there, not that it still
    // waits.
    log.Pump();
    other.Pump();
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(other.LogTexts(), std::vector<std::wstring>{L"to other"});
}

TEST_F(MsgChannel, PostWithoutWindowIsHarmless) {
    EXPECT_FALSE(g_MsgPoster.Post(L"nobody listens", kColourInfo));
    g_MsgPoster.PostClose();
    EXPECT_EQ(log.Pump(), 0);
}

TEST(TestWindow, SetWindowsHandleStoresTheHandle) {
    CaptureWindow window;
    FP_SetWindowsHandle(window.hwnd());
    EXPECT_EQ(g_TestWindow, window.hwnd());
    // Takes the handle back before the window goes out of scope.
    FP_SetWindowsHandle(nullptr);
    EXPECT_EQ(g_TestWindow, nullptr);
}

TEST(Globals, InitialValuesAtLoad) {
    EXPECT_EQ(g_LibVersion, L"V2.0.13_Mar 10 2023");
    EXPECT_EQ(g_ResultValues[0], L" ");
    EXPECT_EQ(g_ResultValues[1], L"");
    EXPECT_EQ(g_TestOptions.SavePath, L"C:\\");
    EXPECT_EQ(g_DownloadEvent.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_DownloadOk.load(), 1);
    // The tail is 16 characters, 4 for "\res" and 12 for "\finger0.bmp"; the folder before it is
    // not checked.
    EXPECT_EQ(g_Finger0BmpPath.substr(g_Finger0BmpPath.size() - 16), L"\\res\\finger0.bmp");
    EXPECT_EQ(g_PortIntCtrl.pixelCount, 0u);
}

}  // namespace

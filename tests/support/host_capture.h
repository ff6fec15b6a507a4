// Test fixtures that stand in for the host: a window that records what is
// posted and sent to it, a recorder of message boxes, and a reader of the
// debugger output.
//
// CaptureWindow records every message it receives. Posted messages arrive only
// when the test pumps (Pump); for the library's log message (1527) the slot's
// text, colour and style are copied at that moment, as the host reads them.
// MessageBoxCapture answers every box with IDOK at once and restores the
// previous handler on destruction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

struct CapturedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool sent;  // true: SendMessageW (synchronous); false: posted and pumped
    // For 1527: the slot's content when the message was handled.
    std::wstring text;
    DWORD colour = 0;
    DWORD style = 0;
};

class CaptureWindow {
  public:
    CaptureWindow();
    ~CaptureWindow();
    CaptureWindow(const CaptureWindow&) = delete;
    CaptureWindow& operator=(const CaptureWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Dispatches the messages queued for this thread; returns their number.
    int Pump();
    const std::vector<CapturedMessage>& messages() const { return messages_; }
    // The texts of the 1527 log lines received so far.
    std::vector<std::wstring> LogTexts() const;
    // After a pump: the colour of the first log line equal to `text`, or -1 when
    // none is; whether some log line contains `part`.
    long ColourOf(const std::wstring& text);
    bool LoggedPart(const std::wstring& part);
    void Clear() { messages_.clear(); }
    // Value returned to SendMessageW.
    LRESULT reply = 0;

  private:
    HWND hwnd_;
    bool pumping_ = false;  // a message handled outside Pump was sent
    std::vector<CapturedMessage> messages_;
};

struct CapturedBox {
    std::wstring text;
    std::wstring caption;
    UINT type;
};

class MessageBoxCapture {
  public:
    MessageBoxCapture();
    ~MessageBoxCapture();
    MessageBoxCapture(const MessageBoxCapture&) = delete;
    MessageBoxCapture& operator=(const MessageBoxCapture&) = delete;
    const std::vector<CapturedBox>& boxes() const { return *boxes_; }

  private:
    std::shared_ptr<std::vector<CapturedBox>> boxes_;
    PlatMessageBoxHandler previous_;
};

// Clears the debugger output capture when constructed; Lines() reads it.
class DebugOutputCapture {
  public:
    DebugOutputCapture() { PlatClearDebugOutput(); }
    ~DebugOutputCapture() { PlatClearDebugOutput(); }
    std::vector<std::wstring> Lines() const { return PlatDebugOutput(); }
};

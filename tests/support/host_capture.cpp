// The host stand-ins of tests (see host_capture.h).
#include "tests/support/host_capture.h"

#include <memory>

#include "testapi/core/msg_poster.h"

// Records what the window and message-box callbacks receive. The window callback appends each
// message to messages_, and pumping_, raised only around DispatchMessageW, tells posted messages
// from sent ones. ColourOf and LoggedPart pump before they search that list, whereas LogTexts
// reports only what has already arrived.
CaptureWindow::CaptureWindow() {
    hwnd_ = PlatCreateWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        CapturedMessage m{message, wParam, lParam, !pumping_, {}, 0, 0};
        if (message == kMsgLogText && wParam) {
            const auto* slot = reinterpret_cast<const MsgSlot*>(wParam);
            m.text = slot->text;
            m.colour = slot->colour;
            m.style = slot->style;
        }
        messages_.push_back(std::move(m));
        return pumping_ ? 0 : reply;
    });
}

CaptureWindow::~CaptureWindow() { DestroyWindow(hwnd_); }

int CaptureWindow::Pump() {
    int count = 0;
    MSG msg;
    // Filtering on hwnd_ leaves messages for the thread's other windows queued; messages posted to
    // this one during dispatch are still drained.
    while (PeekMessageW(&msg, hwnd_, 0, 0, PM_REMOVE)) {
        pumping_ = true;
        DispatchMessageW(&msg);
        pumping_ = false;
        ++count;
    }
    return count;
}

std::vector<std::wstring> CaptureWindow::LogTexts() const {
    std::vector<std::wstring> texts;
    for (const auto& m : messages_)
        if (m.message == kMsgLogText) texts.push_back(m.text);
    return texts;
}

long CaptureWindow::ColourOf(const std::wstring& text) {
    Pump();
    for (const auto& m : messages_)
        if (m.message == kMsgLogText && m.text == text) return static_cast<long>(m.colour);
    return -1;
}

bool CaptureWindow::LoggedPart(const std::wstring& part) {
    Pump();
    for (const auto& m : messages_)
        if (m.message == kMsgLogText && m.text.find(part) != std::wstring::npos) return true;
    return false;
}

MessageBoxCapture::MessageBoxCapture() : boxes_(std::make_shared<std::vector<CapturedBox>>()) {
    // The handler captures this shared pointer instead of the object, so the vector lives as long
    // as the handler does.
    auto boxes = boxes_;
    previous_ =
        PlatSetMessageBoxHandler([boxes](const std::wstring& text, const std::wstring& caption, UINT type) {
            boxes->push_back({text, caption, type});
            return IDOK;
        });
}

// Nested captures must end in reverse order, because each puts back the handler it found.
MessageBoxCapture::~MessageBoxCapture() { PlatSetMessageBoxHandler(previous_); }

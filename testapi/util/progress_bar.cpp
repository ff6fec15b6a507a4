// The progress bar with its own text (see progress_bar.h).
#include "testapi/util/progress_bar.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/window.h"

namespace {

// Keeps one text record per bar window in a single table under a mutex and tells the bar about
// each stored record by message. The text and colour setters all end in ProgressBarSetText, which
// stores the record and then sends it. Positions bypass the table and go straight to the window.
// The last two functions are plain arithmetic for painting and touch no shared state.
constexpr COLORREF Rgb(int r, int g, int b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}

struct ProgressTable {
    std::mutex lock;
    std::map<HWND, ProgressTextRecord> records;
};

ProgressTable& Progress() {
    static ProgressTable table;
    return table;
}

}  // namespace

void ProgressBarSetText(HWND bar, const ProgressTextRecord& record) {
    ProgressTable& t = Progress();
    ProgressTextRecord copy;
    {
        std::lock_guard<std::mutex> g(t.lock);
        // Creates the bar's record if it has none. The message carries this local copy and goes
        // out after the lock is released, so a handler may call ProgressBarText without deadlock.
        // The pointer it receives is valid only until SendMessageW returns.
        copy = t.records[bar] = record;
    }
    SendMessageW(bar, kMsgProgressText, reinterpret_cast<WPARAM>(bar), reinterpret_cast<LPARAM>(&copy));
}

BOOL ProgressBarSetTextColor(HWND bar, COLORREF colour) {
    ProgressTextRecord record;
    {
        ProgressTable& t = Progress();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.records.find(bar);
        if (it == t.records.end()) return FALSE;
        it->second.textColour = colour;
        // Copied out so that the lock ends with this block; ProgressBarSetText takes the same
        // non-recursive mutex.
        record = it->second;
    }
    ProgressBarSetText(bar, record);
    return TRUE;
}

bool ProgressBarText(HWND bar, ProgressTextRecord* record) {
    ProgressTable& t = Progress();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.records.find(bar);
    if (it == t.records.end()) return false;
    *record = it->second;
    return true;
}

void ProgressBarDestroy(HWND bar) {
    ProgressTable& t = Progress();
    std::lock_guard<std::mutex> g(t.lock);
    // Erasing an unknown bar does nothing. Afterwards a colour change returns FALSE and sends no
    // message.
    t.records.erase(bar);
}

void ProgressInitText(HWND bar, const std::wstring& text) {
    ProgressSetPos(bar, 0);
    ProgressBarSetText(bar, {text, 1, 0, 0, Rgb(255, 0, 0)});
}

void ProgressSetDownloadText(HWND bar, const wchar_t* text) {
    ProgressBarSetText(bar, {text ? text : L"", 1, Rgb(0, 0, 255), 0, Rgb(150, 150, 0)});
}

void ProgressSetPos(HWND bar, int position) {
    SendMessageW(bar, kPbmSetPos, static_cast<WPARAM>(position), 0);
}

int ProgressFilledWidth(int width, int position, int minimum, int maximum) {
    if (maximum <= minimum) return 0;
    // The product is formed in 64 bits so that a large width times position cannot overflow int.
    // Division drops the fraction: 150 * 33 / 100 gives 49.
    return static_cast<int>(static_cast<long long>(width) * position / (maximum - minimum));
}

std::vector<COLORREF> ProgressGradient(COLORREF a, COLORREF b) {
    auto part = [](COLORREF c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    int steps = 0;
    // The channel that changes most sets the number of slices, so no channel moves by more than 1
    // between neighbours.
    for (int shift : {0, 8, 16}) steps = std::max(steps, std::abs(part(b, shift) - part(a, shift)));
    if (steps == 0) return {a};  // equal colours: the part is filled with colour A
    std::vector<COLORREF> slices;
    // Starts at colour A and stops one step before B. With red 0 to 4 and green 8 to 6 there are 4
    // slices: red 0, 1, 2, 3 and green 8, 8, 7, 7.
    for (int k = 0; k < steps; ++k) {
        COLORREF c = 0;
        for (int shift : {0, 8, 16})
            c |= static_cast<COLORREF>(part(a, shift) + k * (part(b, shift) - part(a, shift)) / steps)
                 << shift;
        slices.push_back(c);
    }
    return slices;
}

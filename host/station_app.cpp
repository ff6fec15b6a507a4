// The station program's work (see station_app.h).
#include "host/station_app.h"

#include <cstdlib>
#include <vector>

#include "brenvolta/fp_test_api.h"
#include "host/console.h"
#include "host/shown_images.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/window.h"

namespace {

// Arguments and the QR code are held as UTF-8 bytes, while the exports take wide text.
std::wstring Wide(const std::string& s) { return PlatMultiByteToWide(CP_UTF8, s); }

// Reads a number argument (decimal or 0x hex); `fallback` when absent.
unsigned long Number(const PlanStep& step, std::size_t index, unsigned long fallback) {
    if (index >= step.args.size()) return fallback;
    // Base 0 lets the prefix choose: "0x1F" is 31, "31" is 31, but "010" is octal 8. Text that
    // does not start with a number gives 0, not the fallback.
    return std::strtoul(step.args[index].c_str(), nullptr, 0);
}

std::string Describe(const PlanStep& step) {
    std::string text = step.name + "(";
    for (std::size_t i = 0; i < step.args.size(); ++i) text += (i ? ", " : "") + step.args[i];
    return text + ")";
}

}  // namespace

// Only the colours are set here; work that can fail waits for Start, which can report it. The
// colours are read from the member because the parameter has been moved from.
StationApp::StationApp(StationOptions options) : options_(std::move(options)) {
    ConsoleSetColours(options_.colours);
}

// The order matters: the watch holds pointers into the library and to libraryLock_, so it goes
// before FreeLibrary, and the windows outlast the library that was given their handles. Nothing is
// pumped here, since queued log messages point at slots in the library's memory.
StationApp::~StationApp() {
    watch_.reset();  // no device call after this point
    if (library_) {
        using DeleteLogger = void (*)();
        if (auto f = reinterpret_cast<DeleteLogger>(GetProcAddress(library_, "FP_DeleteLogger"))) f();
        FreeLibrary(library_);
    }
    if (logWindow_) DestroyWindow(logWindow_);
    if (testWindow_) DestroyWindow(testWindow_);
    PlatSetMessageBoxHandler(nullptr);
}

// The station folder and the message box handler are set before the library loads, so they already
// apply to anything it does while loading. When loading fails, the windows stay until the
// destructor removes them.
bool StationApp::Start() {
    if (!options_.stationDir.empty()) PlatSetExeDir(options_.stationDir);
    PlatSetDebugOutputEcho(options_.verbose);
    // Answers OK at once, so a library call that shows a box goes on without an operator.
    PlatSetMessageBoxHandler([](const std::wstring& text, const std::wstring& caption, UINT) {
        ConsolePrint(ConsoleColour::Red,
                     L"[message box] " + (caption.empty() ? L"" : caption + L": ") + text);
        return IDOK;
    });
    // The handlers capture this, which holds because the class cannot be copied and the destructor
    // destroys both windows.
    logWindow_ = PlatCreateWindow([this](HWND, UINT m, WPARAM w, LPARAM l) { return OnLogMessage(m, w, l); });
    testWindow_ =
        PlatCreateWindow([this](HWND, UINT m, WPARAM w, LPARAM l) { return OnTestMessage(m, w, l); });

    // By full path: beside the program, or the file named on the command line.
    std::wstring name =
        options_.libraryPath.empty() ? L"BrenvoltaFpTestApi.dll" : PlatToWindowsPath(options_.libraryPath);
    library_ = LoadLibraryW(name.c_str());
    if (!library_) {
        ConsolePrint(ConsoleColour::Red, "cannot load the test library: " + PlatLastLoadError());
        return false;
    }
    ConsolePrint(ConsoleColour::Dim, L"station folder " + GetModuleDirW());
    using TakeWindow = ExportFunctionT<ExportShape::VoidWindow>;
    if (auto f = reinterpret_cast<TakeWindow>(GetProcAddress(library_, "FP_SetLogger"))) f(logWindow_);
    if (auto f = reinterpret_cast<TakeWindow>(GetProcAddress(library_, "FP_SetWindowsHandle")))
        f(testWindow_);
    auto connect =
        reinterpret_cast<DeviceWatch::DeviceCall>(GetProcAddress(library_, "FP_ConnectToUSBDevice"));
    auto disconnect =
        reinterpret_cast<DeviceWatch::DeviceCall>(GetProcAddress(library_, "FP_DisconnectToUSBDevice"));
    // Comes last, when the library already has both windows. Sharing libraryLock_ is what keeps
    // the watch's calls and the plan's locked calls apart.
    if (options_.watchDevices && connect)
        watch_ = std::make_unique<DeviceWatch>(connect, disconnect, &libraryLock_);
    return true;
}

void StationApp::Pump() { PlatPumpMessages(); }

// Counts steps that could not run, not tests that failed: three steps, one with an unknown name
// and one whose test returns 0, give 1.
int StationApp::Run(const std::vector<PlanStep>& steps) {
    int failed = 0;
    for (const auto& step : steps) {
        if (!RunStep(step)) ++failed;
        Pump();
    }
    return failed;
}

// The station's own step names are handled first; any other name must have a row in the export
// table.
bool StationApp::RunStep(const PlanStep& step) {
    if (step.name == "pump") {
        Pump();
        return true;
    }
    if (step.name == "sleep") {
        // Without an argument this is Sleep(0), which only yields. Messages stay queued during the
        // sleep and are dispatched by the Pump in Run.
        Sleep(static_cast<DWORD>(Number(step, 0, 0)));
        return true;
    }
    if (step.name == "summary") {
        // Log lines still in the queue must reach run_ through OnLogMessage before the summary is
        // drawn up.
        Pump();
        for (const std::wstring& line : run_.Summary(GetModuleDirW()))
            ConsolePrint(ConsoleColour::Normal, line);
        return true;
    }
    const PlanExport* e = FindPlanExport(step.name);
    if (!e) {
        ConsolePrint(ConsoleColour::Red,
                     "unknown step " + step.name +
                         (step.line ? " (plan line " + std::to_string(step.line) + ")" : ""));
        return false;
    }
    return RunExport(*e, step);
}

// Looks the export up, casts it to the function type of its row's shape, calls it and records the
// result. The shape alone decides the cast, so each case must use its own ExportFunctionT.
bool StationApp::RunExport(const PlanExport& e, const PlanStep& step) {
    FARPROC f = GetProcAddress(library_, e.name);
    if (!f) {
        ConsolePrint(ConsoleColour::Red, std::string(e.name) + " is not exported by this library");
        return false;
    }
    ConsolePrint(ConsoleColour::Dim, "> " + Describe(step));
    // The exports that wait for the module to come back run without the library
    // lock, so that the device watch's connection can end their wait.
    const std::string name = e.name;
    const bool waitsForDevice =
        name == "FP_BurnFirmware" || name == "FP_GpioTest" || name == "FP_SignatureVerifyTest";
    // Created unlocked, so that one object serves both kinds of export and releases the lock only
    // if it was taken.
    std::unique_lock<PlatMutex> library(libraryLock_, std::defer_lock);
    if (!waitsForDevice) library.lock();
    long result = 0;
    bool hasResult = true;
    // Keeps the low 8 bits: "300" becomes 44. A missing argument becomes 0.
    auto u8 = [&](std::size_t i) { return static_cast<std::uint8_t>(Number(step, i, 0)); };
    switch (e.shape) {
        case ExportShape::Void:
            reinterpret_cast<ExportFunctionT<ExportShape::Void>>(f)();
            hasResult = false;
            break;
        case ExportShape::VoidU8:
            reinterpret_cast<ExportFunctionT<ExportShape::VoidU8>>(f)(u8(0));
            hasResult = false;
            break;
        case ExportShape::VoidTextIn: {
            // The QR code comes from the scanner (the --qr option) unless the plan names one.
            const std::string given = step.args.empty() && name == "FP_GetQRCode" ? options_.qrCode
                                      : step.args.empty()                         ? std::string()
                                                                                  : step.args[0];
            std::wstring text = Wide(given);
            reinterpret_cast<ExportFunctionT<ExportShape::VoidTextIn>>(f)(text.c_str());
            hasResult = false;
            break;
        }
        case ExportShape::VoidTextOut: {
            // Far more than the 61 and 20 characters the header asks for. The zero fill and the
            // zero forced into the last place make sure that reading the text ends inside the
            // buffer.
            std::vector<wchar_t> buffer(1024, L'\0');
            reinterpret_cast<ExportFunctionT<ExportShape::VoidTextOut>>(f)(buffer.data());
            buffer.back() = L'\0';
            run_.RecordText(name, buffer.data());
            ConsolePrint(ConsoleColour::Normal, L"< " + std::wstring(buffer.data()));
            hasResult = false;
            break;
        }
        case ExportShape::VoidWindow:
            // The library's windows are the station's own: a plan step sets them again.
            reinterpret_cast<ExportFunctionT<ExportShape::VoidWindow>>(f)(
                name == "FP_SetLogger" ? logWindow_ : testWindow_);
            hasResult = false;
            break;
        case ExportShape::Int:
            result = reinterpret_cast<ExportFunctionT<ExportShape::Int>>(f)();
            break;
        case ExportShape::IntU8: {
            // FP_GetTestResultInfo takes the host's verdict from the steps run so far
            // unless the plan gives it.
            const bool hostVerdict =
                name == "FP_GetTestResultInfo" && (step.args.empty() || step.args[0] == "verdict");
            result = reinterpret_cast<ExportFunctionT<ExportShape::IntU8>>(f)(hostVerdict ? run_.Verdict()
                                                                                          : u8(0));
            break;
        }
        case ExportShape::U8:
            result = reinterpret_cast<ExportFunctionT<ExportShape::U8>>(f)();
            break;
        case ExportShape::U8U32:
            result = reinterpret_cast<ExportFunctionT<ExportShape::U8U32>>(f)(
                static_cast<std::uint32_t>(Number(step, 0, 0)));
            break;
        case ExportShape::U8U8U8:
            result = reinterpret_cast<ExportFunctionT<ExportShape::U8U8U8>>(f)(u8(0), u8(1));
            break;
        case ExportShape::IntImageFile: {
            // A grey ramp large enough for every sensor size.
            std::vector<std::uint8_t> image(512 * 512);
            // The cast wraps every 256 pixels: pixel 255 is 255 and pixel 256 is 0 again.
            for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
            std::wstring file = step.args.empty() ? L"image.bmp" : Wide(step.args[0]);
            // A name without a drive colon is placed in the station folder: "image.bmp" becomes
            // "<station>\image.bmp", while "C:\a.bmp" stays as it is. Both file and image must
            // live until the call returns, since only their addresses are passed.
            if (file.find(L':') == std::wstring::npos) file = GetModuleDirW() + L"\\" + file;
            result = reinterpret_cast<ExportFunctionT<ExportShape::IntImageFile>>(f)(
                reinterpret_cast<std::uintptr_t>(image.data()),
                reinterpret_cast<std::uintptr_t>(file.c_str()));
            break;
        }
    }
    // Released before Pump, so that handling and printing messages does not hold up the device
    // watch.
    if (library.owns_lock()) library.unlock();
    // Recorded ahead of the log lines still queued, which reach run_ only in the Pump below. The
    // result is printed after that Pump and so appears beneath them.
    if (hasResult) run_.RecordResult(name, result);
    Pump();
    if (hasResult)
        ConsolePrint(ConsoleColour::Dim, "< " + std::string(e.name) + " = " + std::to_string(result) +
                                             (*e.meaning ? std::string("  (") + e.meaning + ")" : ""));
    // A result of 0 still counts as a step that ran; the verdict on the module is left to run_.
    return true;
}

// The slot belongs to the library's ring and is not a copy, so its text is used here and the
// pointer is not kept. Pumping after each step keeps the queue short compared with the ring's 256
// slots.
LRESULT StationApp::OnLogMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == FP_MSG_LOG_TEXT && wParam) {
        const auto* slot = reinterpret_cast<const MsgSlot*>(wParam);
        run_.SeeLogLine(slot->text);
        ConsolePrint(ConsoleColourOf(slot->colour), slot->text);
    } else if (message == FP_MSG_LOG_CLOSE) {
        ConsolePrint(ConsoleColour::Dim, "[log window] close request");
    }
    return 0;
}

// Pointers in wParam and lParam are read only while the message is handled; none is stored.
LRESULT StationApp::OnTestMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case FP_MSG_SHOW_IMAGE: {
            // Kept as a BMP file named in the log, as a host shows and keeps it.
            const std::wstring saved =
                SaveShownImage(library_, reinterpret_cast<const void*>(wParam), ++shownImages_);
            // The counter rises even when saving fails, so file numbers can have gaps: if image 2
            // is not saved, the next one is still _3.
            ConsolePrint(ConsoleColour::Dim,
                         L"[test window] image shown" +
                             (lParam ? L" (argument " + std::to_wstring(lParam) + L")" : L"") +
                             (saved.empty() ? L", not saved" : L", saved as " + saved));
            break;
        }
        case FP_MSG_ERROR_CODES:
            // A null wParam is printed as an empty list, because building a wstring from a null
            // pointer is undefined.
            ConsolePrint(ConsoleColour::Red,
                         L"[test window] failed items: " +
                             std::wstring(wParam ? reinterpret_cast<const wchar_t*>(wParam) : L""));
            break;
        case FP_MSG_WAIT_START:
            ConsolePrint(ConsoleColour::Dim,
                         wParam ? "[test window] release prompt" : "[test window] press prompt");
            break;
        case FP_MSG_WAIT_END:
            // Any value other than 1 or 2 is printed as a time-out.
            ConsolePrint(ConsoleColour::Dim, wParam == 1   ? "[test window] press detected"
                                             : wParam == 2 ? "[test window] release detected"
                                                           : "[test window] wait timed out");
            break;
        case FP_MSG_PROGRESS_TEXT:  // the removable-drive download's progress text
            if (lParam)
                ConsolePrint(
                    ConsoleColour::Dim,
                    L"[test window] progress: " + reinterpret_cast<const ProgressTextRecord*>(lParam)->text);
            break;
        case FP_MSG_PROGRESS_POS:
            ConsolePrint(ConsoleColour::Dim, "[test window] progress " + std::to_string(wParam) + "%");
            break;
        default:
            break;
    }
    // Runs for messages the switch does not know as well, and after the printing, so the prompt
    // stands on the console before the simulated operator's answer.
    if (options_.testWindowHook) options_.testWindowHook(message, wParam);
    return 0;
}

// The station program: the stand-in of the production line's host application.
//
// It loads the test library by full path from its own folder (as the host loads
// the DLL), registers its log window and test window and hands them over
// (FP_SetLogger, FP_SetWindowsHandle), shows message boxes on the console, runs
// the steps of a plan one after the other on its own thread and pumps its
// message queue after each, printing every posted log line with its colour and a
// time stamp. Invariants: every export call runs on the station's thread; the
// windows live from Start to the destructor; a step whose export is missing
// fails without stopping the plan.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/device_watch.h"
#include "host/module_run.h"
#include "host/plan_steps.h"
#include "platform/win_types.h"

struct StationOptions {
    std::string stationDir;   // POSIX folder used as the executable's folder (settings, logs)
    std::string libraryPath;  // empty: "BrenvoltaFpTestApi.dll" beside the program
    bool colours = true;
    bool verbose = false;                 // also print the debugger output
    std::string qrCode = "DEMO-QR-0001";  // what the scanner reads: FP_GetQRCode without an argument
    bool watchDevices = true;             // reconnect on bus arrivals from the station's device thread
    // Sees every message of the test window after the station handled it (the
    // simulated operator answers the prompts there).
    std::function<void(UINT message, WPARAM wParam)> testWindowHook;
};

class StationApp {
  public:
    explicit StationApp(StationOptions options);
    ~StationApp();
    StationApp(const StationApp&) = delete;
    StationApp& operator=(const StationApp&) = delete;

    // Loads the library and hands over the windows; false with a printed reason.
    bool Start();
    // Runs the steps; returns the number of steps that could not run.
    int Run(const std::vector<PlanStep>& steps);
    // Dispatches every queued message (log lines) of the station's thread.
    void Pump();
    // The record of the module's run (verdict, identity, summary).
    const ModuleRun& Record() const { return run_; }
    // The device watch, null when it is off or the library has no connect export.
    DeviceWatch* Watch() { return watch_.get(); }

  private:
    bool RunStep(const PlanStep& step);
    bool RunExport(const PlanExport& e, const PlanStep& step);
    LRESULT OnLogMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnTestMessage(UINT message, WPARAM wParam, LPARAM lParam);

    StationOptions options_;
    HMODULE library_ = nullptr;
    HWND logWindow_ = nullptr;
    HWND testWindow_ = nullptr;
    ModuleRun run_;
    PlatMutex libraryLock_;  // held by every export call but the ones that wait for a device
    std::unique_ptr<DeviceWatch> watch_;
    int shownImages_ = 0;  // images of message 1534 saved so far
};

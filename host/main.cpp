// station: runs a plan of test-library exports on a station folder.
//
//   station [options] [STEP ...]
//     --dir DIR         station folder (AppConfig.ini, Setting/, res/); default:
//                       $FP_EXE_DIR, else the program's folder when it holds an
//                       AppConfig.ini, else the demo station of the source tree
//     --plan FILE       steps from a plan file (default: DIR/main.plan when no
//                       STEP is given)
//     --module NAME     simulated module DIR/modules/NAME.ini (default "good"
//                       when that file exists; "none": no simulated hardware)
//     --clock-scale N   run the one clock N times faster (operator waits)
//     --library PATH    test library to load instead of the one beside the program
//     --qr CODE         the QR code the scanner reads (FP_GetQRCode without an
//                       argument); default DEMO-QR-0001
//     --no-watch        no reconnection on bus arrivals (the device thread is off)
//     --press-after MS  the simulated operator presses the rubber head or finger
//                       MS after a press prompt (default 500) ...
//     --hold MS         ... and lifts it MS after the press was detected (default 2000)
//     --no-press        the simulated operator never presses: the waits time out
//     --no-colour, --verbose (also print the debugger output)
//   A STEP is an export name with optional arguments: FP_GetQRCode:QR123.
// Exit status: 0 every step ran, 1 a step could not run, 2 the station could not start.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/station_app.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#ifdef FP_HOST_HAS_SIM
#include "hardware/sim/operator.h"
#include "hardware/sim/station.h"
#endif

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string DefaultStationDir() {
    const char* env = std::getenv("FP_EXE_DIR");
    if (env && *env) return env;
    std::string programDir = PlatExeDirPosix();
    if (FileExists(programDir + "/AppConfig.ini")) return programDir;
    // An installed station: the demo station folder of the installation.
    const std::string installed = programDir + "/" FP_INSTALLED_STATION_DIR;
    if (FileExists(installed + "/AppConfig.ini")) return installed;
    return FP_DEMO_STATION_DIR;
}

// The build puts the libraries beside the program; an installation puts them
// in its library folder, where the program then loads them from.
void FindInstalledLibraries() {
    const std::string programDir = PlatLibraryDirPosix();
    const std::string installed = programDir + "/" FP_INSTALLED_LIB_DIR;
    if (!FileExists(programDir + "/libBrenvoltaFpTestApi.so") &&
        FileExists(installed + "/libBrenvoltaFpTestApi.so"))
        PlatSetLibraryDir(installed);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: station [--dir DIR] [--plan FILE] [--module NAME|none] [--clock-scale N]\n"
                 "               [--library PATH] [--qr CODE] [--no-watch] [--press-after MS] [--hold MS]\n"
                 "               [--no-press] [--no-colour] [--verbose]\n"
                 "               [STEP[:ARG,...] ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    FindInstalledLibraries();
    StationOptions options;
    std::string planPath, module;
    double scale = 1.0;
    std::vector<PlanStep> steps;
    bool press = true;
    unsigned long pressAfterMs = 500, holdMs = 2000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--dir")
            options.stationDir = value();
        else if (a == "--plan")
            planPath = value();
        else if (a == "--module")
            module = value();
        else if (a == "--clock-scale")
            scale = std::atof(value().c_str());
        else if (a == "--library")
            options.libraryPath = value();
        else if (a == "--qr")
            options.qrCode = value();
        else if (a == "--no-watch")
            options.watchDevices = false;
        else if (a == "--press-after")
            pressAfterMs = std::strtoul(value().c_str(), nullptr, 10);
        else if (a == "--hold")
            holdMs = std::strtoul(value().c_str(), nullptr, 10);
        else if (a == "--no-press")
            press = false;
        else if (a == "--no-colour")
            options.colours = false;
        else if (a == "--verbose")
            options.verbose = true;
        else if (a == "--help" || a == "-h")
            return Usage();
        else if (a.rfind("--", 0) == 0)
            return Usage();
        else
            steps.push_back(ParseCommandLineStep(a));
    }
    if (options.stationDir.empty()) options.stationDir = DefaultStationDir();
    if (!FileExists(options.stationDir)) {
        std::fprintf(stderr, "station folder %s does not exist\n", options.stationDir.c_str());
        return 2;
    }
    if (scale > 0) PlatClockSetScale(scale);
    if (steps.empty() && planPath.empty()) planPath = options.stationDir + "/main.plan";
    if (!planPath.empty()) {
        std::string error;
        if (!ReadPlanFile(planPath, &steps, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }

#ifdef FP_HOST_HAS_SIM
    // The simulated hardware arrives on the bus before the library is loaded, as
    // the boards are plugged in before the host starts.
    std::unique_ptr<SimStation> hardware;
    std::string profile = module.empty() ? options.stationDir + "/modules/good.ini"
                                         : options.stationDir + "/modules/" + module + ".ini";
    if (module != "none" && (FileExists(profile) || !module.empty())) {
        std::string error;
        hardware = SimStation::FromFile(PlatToWindowsPath(profile), &error);
        if (!hardware) {
            std::fprintf(stderr, "cannot build the simulated module %s: %s\n", profile.c_str(),
                         error.c_str());
            return 2;
        }
        ConsolePrint(ConsoleColour::Dim, "simulated module " + profile);
    }
    std::unique_ptr<SimOperator> person;
    if (hardware) {
        person = std::make_unique<SimOperator>(
            hardware->Module(),
            SimOperatorOptions{press, static_cast<std::uint32_t>(pressAfterMs),
                               static_cast<std::uint32_t>(holdMs),
                               [](const std::string& text) { ConsolePrint(ConsoleColour::Dim, text); }});
        options.testWindowHook = [&person](UINT message, WPARAM wParam) {
            person->OnTestMessage(message, wParam);
        };
    }
#else
    if (!module.empty() && module != "none") {
        std::fprintf(stderr, "this station was built without device simulations\n");
        return 2;
    }
#endif

    int failed;
    {
        StationApp app(options);
        if (!app.Start()) return 2;
        failed = app.Run(steps);
    }
    return failed ? 1 : 0;
}

// Console output of the station (see console.h).
#include "host/console.h"

#include <unistd.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/codepage.h"

namespace {

// Set at start-up, so output redirected to a file gets no escape codes unless ConsoleSetColours
// turns them on.
bool g_colours = isatty(STDOUT_FILENO) != 0;

const char* Escape(ConsoleColour colour) {
    switch (colour) {
        case ConsoleColour::Red:
            return "\033[31m";
        case ConsoleColour::Green:
            return "\033[32m";
        case ConsoleColour::Dim:
            return "\033[2m";
        default:
            return "";
    }
}

}  // namespace

void ConsoleSetColours(bool on) { g_colours = on; }

ConsoleColour ConsoleColourOf(COLORREF colour) {
    // A COLORREF keeps red in its low byte and green in the next: 250 is red 250, 38400 is 150 *
    // 256, green 150. Only these exact values match.
    if (colour == 250) return ConsoleColour::Red;
    if (colour == 38400) return ConsoleColour::Green;
    return ConsoleColour::Normal;
}

void ConsolePrint(ConsoleColour colour, const std::string& utf8) {
    // The time is read once, so all parts of one text carry the same stamp.
    SYSTEMTIME t{};
    GetLocalTime(&t);
    std::string::size_type start = 0;
    // The body runs at least once: an empty text prints one stamped line, and "a\n" prints "a" and
    // then an empty line.
    do {
        std::string::size_type nl = utf8.find('\n', start);
        std::string part = utf8.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        bool coloured = g_colours && colour != ConsoleColour::Normal;
        std::printf("[%02d:%02d:%02d.%03d] %s%s%s\n", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                    coloured ? Escape(colour) : "", part.c_str(), coloured ? "\033[0m" : "");
        if (nl == std::string::npos) break;
        start = nl + 1;
    } while (true);
    std::fflush(stdout);
}

void ConsolePrint(ConsoleColour colour, const std::wstring& text) {
    ConsolePrint(colour, PlatWideToMultiByte(CP_UTF8, text));
}

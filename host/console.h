// The station's console: every line the station prints goes through here, with
// a time stamp of the platform clock's local time and, on a terminal, the colour
// of the library's log colours (red 250, green 38400, normal otherwise).
#pragma once

#include <string>

#include "platform/win_types.h"

enum class ConsoleColour { Normal, Red, Green, Dim };

void ConsoleSetColours(bool on);
// The colour the library means by a COLORREF of its log lines.
ConsoleColour ConsoleColourOf(COLORREF colour);
// One line (or several: a text with "\n" prints each part with the stamp).
void ConsolePrint(ConsoleColour colour, const std::wstring& text);
void ConsolePrint(ConsoleColour colour, const std::string& utf8);

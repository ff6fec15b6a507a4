// The simulated-clock fixture (see sim_clock.h).
#include "tests/support/sim_clock.h"

// Resets the platform clock and makes it virtual, then resets it on destruction, so two instances
// must not overlap.
SimClock::SimClock() {
    PlatClockReset();
    PlatClockSetVirtual();
}

SimClock::~SimClock() { PlatClockReset(); }

void SimClock::SetLocalTime(int year, int month, int day, int hour, int minute, int second) {
    // Zeroing leaves wMilliseconds at 0 and wDayOfWeek underived from the date.
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    PlatClockSetLocalTime(t);
}

/*
 * Turns one captured wall-clock time plus stopwatch time into the stamp of each line, and keeps
 * the last stamp so that the caller can see the gap between lines.
 */
#include "support/TraceClock.h"

TraceClock::TraceClock() { Watch.Start(); }

int64_t TraceClock::Stamp(int64_t* previous)
{
    int64_t elapsed = 0;
    if (MustCapture) {
        GetLocalTime(&Captured);
        Watch.Restart();
        MustCapture = false;
    } else {
        elapsed = Watch.ElapsedMilliseconds();
    }
    int64_t now = TimeOfDay(Captured, elapsed);
    *previous = LastStamped;
    LastStamped = now;
    return now;
}

int64_t TraceClock::TimeOfDay(const SYSTEMTIME& captured, int64_t elapsed)
{
    // Carries run upward unit by unit: 23:59:59.500 plus 1000 ms reaches hour 24, which becomes
    // hour 0, and the result is 500.
    int64_t milliseconds = captured.wMilliseconds + elapsed;
    int64_t seconds = captured.wSecond + milliseconds / 1000;
    milliseconds %= 1000;
    int64_t minutes = captured.wMinute + seconds / 60;
    seconds %= 60;
    int64_t hours = captured.wHour + minutes / 60;
    minutes %= 60;
    if (hours > 23)
        hours -= 24;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds;
}

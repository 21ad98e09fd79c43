// The trace's time of day: the wall clock read once, at the first stamped line, and
// carried on by a stopwatch, so that later changes of the system time do not show.
#pragma once

#include <cstdint>

#include "platform.h"
#include "support/Stopwatch.h"

class TraceClock {
public:
    TraceClock();

    // The time of day in milliseconds for a new stamped line, and the time of the stamped
    // line before it (-1 for the first). The caller serialises calls.
    int64_t Stamp(int64_t* previous);

    // Milliseconds of the day of the captured time plus the elapsed milliseconds; above a
    // day only once 24 hours have been taken off, so long runs show whole days.
    static int64_t TimeOfDay(const SYSTEMTIME& captured, int64_t elapsed);

private:
    Stopwatch Watch;
    SYSTEMTIME Captured = {};
    bool MustCapture = true;
    int64_t LastStamped = -1;
};

#include <gtest/gtest.h>

#include "support/TraceClock.h"

namespace {

SYSTEMTIME At(WORD hour, WORD minute, WORD second, WORD millisecond)
{
    SYSTEMTIME time = {};
    time.wYear = 2024;
    time.wMonth = 2;
    time.wDay = 29;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = millisecond;
    return time;
}

int64_t Of(int64_t hour, int64_t minute, int64_t second, int64_t millisecond)
{
    return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

TEST(TraceClockTest, TimeOfDayCarriesTheElapsedTimeIntoTheCapturedTime)
{
    const struct {
        const char* Label;
        SYSTEMTIME Captured;
        int64_t Elapsed;
        int64_t Expected;
    } cases[] = {
        {"captured time alone", At(12, 34, 56, 789), 0, Of(12, 34, 56, 789)},
        {"into the seconds", At(12, 0, 0, 950), 100, Of(12, 0, 1, 50)},
        {"into the minutes", At(12, 0, 59, 999), 1, Of(12, 1, 0, 0)},
        {"into the hours", At(12, 59, 59, 999), 1, Of(13, 0, 0, 0)},
        {"past midnight", At(23, 59, 59, 900), 200, Of(0, 0, 0, 100)},
        {"a whole hour", At(8, 15, 0, 0), 3600000, Of(9, 15, 0, 0)},
        {"two days on, one day is taken off", At(23, 0, 0, 0), 2 * 86400000LL, Of(47, 0, 0, 0)},
        {"the stopwatch's longest", At(0, 0, 0, 0), StopwatchMaximum, StopwatchMaximum - Of(24, 0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TraceClock::TimeOfDay(c.Captured, c.Elapsed), c.Expected) << c.Label;
}

TEST(TraceClockTest, StampsRememberThePreviousStamp)
{
    TraceClock clock;
    int64_t previous = 0;
    int64_t first = clock.Stamp(&previous);
    EXPECT_EQ(previous, -1) << "the first stamped line has none before it";
    EXPECT_GE(first, 0);
    int64_t second = clock.Stamp(&previous);
    EXPECT_EQ(previous, first);
    clock.Stamp(&previous);
    EXPECT_EQ(previous, second);
}

} // namespace

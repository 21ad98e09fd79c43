/*
 * The tests move the stopwatch's start values into the past instead of sleeping, then check what
 * ElapsedMilliseconds makes of them. Most bounds leave ample room above, so a slow machine does
 * not fail them.
 */
#include <gtest/gtest.h>

#include "support/Stopwatch.h"

namespace {

LONGLONG CounterNow()
{
    LARGE_INTEGER now;
    EXPECT_TRUE(QueryPerformanceCounter(&now));
    return now.QuadPart;
}

TEST(StopwatchTest, StartsAndNeverRunsBackwards)
{
    Stopwatch watch;
    ASSERT_EQ(watch.Start(), S_OK);
    EXPECT_GT(watch.Frequency, 0);
    EXPECT_NE(watch.StartCount, StopwatchInvalidCount);
    int64_t first = watch.ElapsedMilliseconds();
    int64_t second = watch.ElapsedMilliseconds();
    EXPECT_GE(first, 0);
    EXPECT_GE(second, first);
}

TEST(StopwatchTest, RestartBeginsAgain)
{
    Stopwatch watch;
    ASSERT_EQ(watch.Start(), S_OK);
    // The frequency is in counts per second, so 3600 times it is an hour, or 3600000 ms.
    watch.StartCount -= watch.Frequency * 3600; // an hour ago
    EXPECT_GE(watch.ElapsedMilliseconds(), 3600000);
    ASSERT_EQ(watch.Restart(), S_OK);
    EXPECT_LT(watch.ElapsedMilliseconds(), 3600000);
}

TEST(StopwatchTest, CountsFromTheCounterOrElseFromTheTicks)
{
    const int64_t day = 86400000;
    const struct {
        const char* Label;
        bool UseCounter; // otherwise the counter is unusable and the ticks count
        int64_t AgoMilliseconds;
        // Below is exclusive: StopwatchMaximum + 1 leaves exactly StopwatchMaximum as the accepted
        // result.
        int64_t AtLeast, Below;
    } cases[] = {
        {"counter, five seconds", true, 5000, 5000, 5000 + day},
        {"counter, thirty days are capped", true, 30 * day, StopwatchMaximum, StopwatchMaximum + 1},
        {"ticks without a start count", false, 5000, 5000, 5000 + day},
    };
    for (const auto& c : cases) {
        Stopwatch watch;
        ASSERT_EQ(watch.Start(), S_OK);
        if (c.UseCounter) {
            // Whole seconds and the remaining milliseconds are converted apart: 5000 gives 5 times
            // the frequency and a remainder of 0.
            watch.StartCount = CounterNow() - c.AgoMilliseconds / 1000 * watch.Frequency -
                               c.AgoMilliseconds % 1000 * watch.Frequency / 1000;
        } else {
            watch.StartCount = StopwatchInvalidCount;
            // DWORD subtraction wraps, so this also works soon after the system starts: 1000 less
            // 5000 gives 4294963296, which is again 5000 ticks before 1000.
            watch.StartTicks = GetTickCount() - (DWORD)c.AgoMilliseconds;
        }
        int64_t elapsed = watch.ElapsedMilliseconds();
        EXPECT_GE(elapsed, c.AtLeast) << c.Label;
        EXPECT_LT(elapsed, c.Below) << c.Label;
    }
}

TEST(StopwatchTest, WithoutAFrequencyTheTicksCount)
{
    Stopwatch watch;
    ASSERT_EQ(watch.Start(), S_OK);
    watch.Frequency = 0;
    watch.StartCount = 0; // would be decades with a frequency
    watch.StartTicks = GetTickCount() - 2500;
    int64_t elapsed = watch.ElapsedMilliseconds();
    EXPECT_GE(elapsed, 2500);
    EXPECT_LT(elapsed, 2500 + 86400000);
}

} // namespace

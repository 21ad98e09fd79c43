// The frame duration from millisecond time stamps: a common rate where the stamps are its
// roundings, the average where they are not.
#include <gtest/gtest.h>

#include <cmath>

#include "source/FrameDuration.h"

namespace {

// The milliseconds from the first of `steps + 1` frames of a rate to the last, each stamp
// rounded as a writer rounds it (to nearest, or truncated).
uint64_t StampedSpan(double framesPerSecond, uint32_t first, uint32_t steps, bool truncate)
{
    auto stamp = [&](uint32_t frame) {
        const double ms = frame * 1000.0 / framesPerSecond;
        return (uint64_t)(truncate ? std::floor(ms) : std::llround(ms));
    };
    return stamp(first + steps) - stamp(first);
}

TEST(FrameDurationTest, StampsOfACommonRateGiveItsDuration)
{
    // From the 44 steps of a 3 s file at 15 frames a second up to the 250 of a 10 s measurement:
    // the faster rates need more steps before their neighbours (60 and 59.94) stamp differently.
    const struct {
        double Rate;
        int64_t Duration;
        uint32_t FewestSteps;
    } rates[] = {
        {15.0, 666667, 44},         {24000.0 / 1001, 417188, 44}, {24.0, 416667, 44},
        {25.0, 400000, 44},         {30000.0 / 1001, 333667, 44}, {30.0, 333333, 44},
        {50.0, 200000, 60},         {60000.0 / 1001, 166833, 249}, {60.0, 166667, 249},
    };
    for (const auto& r : rates) {
        for (uint32_t steps : {44u, 60u, 249u}) {
            if (steps < r.FewestSteps)
                continue;
            for (bool truncate : {false, true}) {
                for (uint32_t first : {0u, 7u}) {
                    const uint64_t ms = StampedSpan(r.Rate, first, steps, truncate);
                    EXPECT_EQ(FrameDurationOfSteps(ms, steps), r.Duration)
                        << r.Rate << " fps, " << steps << " steps from frame " << first << (truncate ? ", truncated" : "");
                }
            }
        }
    }
}

TEST(FrameDurationTest, AFewStepsOfARateFarFromOthersGiveItsDuration)
{
    for (uint32_t steps : {3u, 10u}) {
        EXPECT_EQ(FrameDurationOfSteps(StampedSpan(15.0, 0, steps, false), steps), 666667) << steps;
        EXPECT_EQ(FrameDurationOfSteps(StampedSpan(25.0, 3, steps, true), steps), 400000) << steps;
    }
}

TEST(FrameDurationTest, OtherStepsGiveTheirAverage)
{
    const struct {
        uint64_t Ms;
        uint32_t Steps;
        int64_t Duration;
    } cases[] = {
        {45 * 100, 100, 450000},    // 22.2 frames a second: no common rate
        {1000, 20, 500000},         // 20 exactly
        {3000, 44, 681818},         // 44 steps over 3 s: 14.67 frames a second, no rate's stamps
        {33 * 300 + 200, 300, 336666}, // drifting off 30 and 29.97 both
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameDurationOfSteps(c.Ms, c.Steps), c.Duration) << c.Ms << " ms over " << c.Steps;
}

} // namespace

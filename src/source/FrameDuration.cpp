#include "source/FrameDuration.h"

namespace {

struct CommonRate {
    int64_t Numerator, Denominator;
    int64_t Duration; // as the platform's table writes it (23.976 as 417188, which maps back)
};

constexpr CommonRate CommonRates[] = {
    {60000, 1001, 166833}, {60, 1, 166667}, {50, 1, 200000},  {48, 1, 208333},  {30000, 1001, 333667},
    {30, 1, 333333},       {25, 1, 400000}, {24, 1, 416667},  {24000, 1001, 417188}, {20, 1, 500000},
    {15, 1, 666667},       {25, 2, 800000}, {12, 1, 833333},  {10, 1, 1000000}, {5, 1, 2000000},
};

} // namespace

int64_t FrameDurationOfSteps(uint64_t ms, uint32_t steps)
{
    const int64_t measured = (int64_t)(ms * 10000 / steps);
    int64_t best = measured;
    int64_t bestOff = 0;
    bool found = false;
    for (const CommonRate& rate : CommonRates) {
        // In 100 ns units times the numerator, exactly: the rate's span over the steps against
        // the stamps' one. The first and the last stamp are each rounded to a millisecond, so
        // together they may be up to one off.
        const int64_t span = (int64_t)steps * 10000000 * rate.Denominator;
        const int64_t stamped = (int64_t)ms * 10000 * rate.Numerator;
        const int64_t off = span > stamped ? span - stamped : stamped - span;
        if (off > 10000 * rate.Numerator)
            continue;
        // Where a few steps fit several rates, the one whose span fits the stamps best.
        const int64_t fit = off / rate.Numerator;
        if (!found || fit < bestOff) {
            best = rate.Duration;
            bestOff = fit;
            found = true;
        }
    }
    return best;
}

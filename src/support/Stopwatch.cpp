/*
 * Measures elapsed milliseconds: Start records both the tick count and the performance counter,
 * and ElapsedMilliseconds works from the counter where it is usable and from the ticks otherwise.
 */
#include "support/Stopwatch.h"

HRESULT Stopwatch::Start()
{
    if (Frequency == 0) {
        LARGE_INTEGER frequency;
        if (QueryPerformanceFrequency(&frequency))
            Frequency = frequency.QuadPart;
    }
    // Taken before the counter is tried, so that the fallback has its start even when this returns
    // an error.
    StartTicks = GetTickCount();
    LARGE_INTEGER count;
    if (!QueryPerformanceCounter(&count)) {
        StartCount = StopwatchInvalidCount;
        return HRESULT_FROM_WIN32(GetLastError());
    }
    StartCount = count.QuadPart;
    return S_OK;
}

int64_t Stopwatch::ElapsedMilliseconds() const
{
    int64_t elapsed;
    LARGE_INTEGER now;
    if (Frequency > 0 && StartCount != StopwatchInvalidCount && QueryPerformanceCounter(&now)) {
        // Whole seconds and the remainder apart, so that the product cannot overflow.
        int64_t counts = now.QuadPart - StartCount;
        elapsed = counts / Frequency * 1000 + counts % Frequency * 1000 / Frequency;
    } else {
        // The unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        elapsed = (int32_t)(GetTickCount() - StartTicks);
    }
    return elapsed > StopwatchMaximum ? StopwatchMaximum : elapsed;
}

// Elapsed milliseconds from the performance counter, falling back to the tick count.
#pragma once

#include <cstdint>

#include "platform.h"

// A plain record: it lives inside the trace writer, whose layout every module of the
// process shares, so it has no virtual functions and zero is its unstarted state.
struct Stopwatch {
    // Queries the frequency once, then takes the tick count and the counter. A failing
    // counter leaves the start count invalid (all bits set) and returns its error.
    HRESULT Start();
    HRESULT Restart() { return Start(); }
    // At most 0x7FFFFFFF; from the tick counts when the counter cannot be used.
    int64_t ElapsedMilliseconds() const;

    int64_t Frequency = 0;
    int64_t StartCount = 0;
    DWORD StartTicks = 0;
};

constexpr int64_t StopwatchInvalidCount = -1;
constexpr int64_t StopwatchMaximum = 0x7FFFFFFF;

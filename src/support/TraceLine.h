// One trace line: a message that starts with a line feed gets the prefix the flags ask
// for (line breaks, time of day, handle count, thread); any other continues the last line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// What the prefix shows; only the parts the flags name are read.
struct TraceStamps {
    int64_t TimeOfDay = 0;          // milliseconds of the day, more after a day (TraceTime)
    int64_t PreviousTimeOfDay = -1; // of the stamped line before, -1 when none (TraceTime)
    LONG HandleCount = -1;          // TraceHandleCount
    DWORD ThreadId = 0;             // TraceThreadId
};

constexpr size_t TraceLineCapacity = 2048; // with the terminating zero; longer lines are cut short
constexpr int64_t TraceBurstGap = 100;     // milliseconds between stamped lines that start a new burst

// Writes the line into line[0..capacity) and returns its length (without the zero).
size_t ComposeTraceLine(uint32_t flags, const char* message, const TraceStamps& stamps, char* line,
                        size_t capacity);

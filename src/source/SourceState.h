// The states of the source, shared by its streams.
#pragma once

#include <cstdint>

enum class SourceState : int32_t {
    Created = 0,
    Opening = 1,
    Stopped = 2,
    Paused = 3,
    Started = 4,
    Shutdown = 5,
};

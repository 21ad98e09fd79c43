// The frame duration that a video stream's millisecond time stamps show.
#pragma once

#include <cstdint>

// The duration, in 100 ns units, of the frames whose time stamps step `steps` times over `ms`
// milliseconds: a common frame rate whose frame times round to such steps, the nearest of them
// when several could, else the plain average. Millisecond stamps put 15 frames a second 66 or
// 67 ms apart, whose average over a few frames is not quite 1/15 s.
[[nodiscard]] int64_t FrameDurationOfSteps(uint64_t ms, uint32_t steps);

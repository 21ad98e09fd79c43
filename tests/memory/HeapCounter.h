// The bytes the process holds on its heap, counted at the allocator, and the most it has held
// since the last reset: for tests that bound what a playing source keeps. The build chooses
// how they are counted (native only).
#pragma once

#include <cstdint>

namespace flvtest {

// Signed: a block allocated before counting began may be freed while it goes on.
int64_t HeapInUse();
int64_t HeapPeak();
// The peak starts again from what is in use now.
void ResetHeapPeak();

} // namespace flvtest

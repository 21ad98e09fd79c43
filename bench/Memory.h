// Peak resident memory of a side while it plays a file, measured in a fresh child process
// so that neither side's allocations nor the other's libraries count against it.
#pragma once

#include <string>

#include "Figures.h"

namespace qmxbench {

// Runs this program again as `--child-play SIDE PATH` and reads what the child reports.
MemoryFigures MeasureInChild(const std::string& side, const std::string& path);

// The child's part: reports the resident size before opening and the peak while playing.
int RunChildPlay(Side& side, const std::string& path);

} // namespace qmxbench

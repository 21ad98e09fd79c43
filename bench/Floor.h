// The floor: reading the whole file once, sequentially, in large reads.
#pragma once

#include <cstdint>
#include <string>

namespace qmxbench {

constexpr size_t FloorReadSize = 1 << 20;

// Milliseconds to read the file from start to end; the byte count goes to *bytes.
double TimeWholeFileRead(const std::string& path, uint64_t* bytes);

} // namespace qmxbench

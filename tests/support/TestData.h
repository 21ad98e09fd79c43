// Paths of the real clips in tests/data.
#pragma once

#include <string>

namespace flvtest {

inline std::string TestDataPath(const char* name) { return std::string(QMX_TEST_DATA_DIR) + "/" + name; }

} // namespace flvtest

// Our side of the benchmark: the module loaded as the platform loads it, its handler opening
// the file, and a pipeline stand-in playing and seeking through events and RequestSample.
#pragma once

#include <memory>
#include <string>

#include "Figures.h"

namespace qmxbench {

// The module built beside this program.
std::string DefaultModulePath(const char* argv0);

std::unique_ptr<Side> MakeOurSide(const std::string& modulePath);

} // namespace qmxbench

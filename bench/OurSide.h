// Our side of the benchmark: the module's class factory and handler opening the file, and the
// pipeline stand-in of the flvsource tool playing and seeking through events and RequestSample.
#pragma once

#include <memory>

#include "Figures.h"

namespace qmxbench {

// Starts the platform (MFStartup) for as long as the side lives.
std::unique_ptr<Side> MakeOurSide();

} // namespace qmxbench

// Our side of the benchmark: the module's class factory and handler opening the file, and the
// pipeline stand-in of the flvsource tool playing and seeking through events and RequestSample.
#pragma once

#include <memory>

#include "Figures.h"

namespace qmxbench {

// Starts the platform (MFStartup) for as long as the side lives.
std::unique_ptr<Side> MakeOurSide();

// The presentation's duration our source gives, in seconds; needs the platform started.
double OurDuration(Side& ours, const std::string& path);

} // namespace qmxbench

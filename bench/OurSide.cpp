#include "OurSide.h"

#include <stdexcept>

namespace qmxbench {

std::string DefaultModulePath(const char* argv0) { return ""; }

std::unique_ptr<Side> MakeOurSide(const std::string& modulePath)
{
    throw std::runtime_error("our side is not built yet");
}

} // namespace qmxbench

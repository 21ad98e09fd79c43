#include "module/ModuleIdentity.h"

namespace {
HMODULE ModuleHandle = nullptr;
}

HMODULE RecordedModuleHandle() { return ModuleHandle; }

void RecordModuleHandle(HMODULE module) { ModuleHandle = module; }

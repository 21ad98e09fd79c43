// The registry calls, GetModuleFileNameW and StringFromGUID2.
#pragma once

#include "win32/types.h"

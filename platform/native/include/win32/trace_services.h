// The Win32 services of the trace log: named file mappings, timer queues, local time,
// handle counts and debugger output.
#pragma once

#include "win32/types.h"

// The native stand-in for the Windows platform: the COM, Win32, DirectShow and
// Media Foundation pieces the system calls, under the platform's own names.
#pragma once

#include "win32/types.h"
#include "win32/errors.h"
#include "win32/guid.h"
#include "win32/sync.h"
#include "win32/memory.h"
#include "win32/file.h"
#include "com/unknown.h"
#include "com/propvariant.h"
#include "com/propsys.h"
#include "com/guid_string.h"
#include "win32/registry.h"
#include "win32/library.h"
#include "win32/trace_services.h"
#include "dshow/async_reader.h"
#include "dshow/media_types.h"
#include "mf/mf.h"

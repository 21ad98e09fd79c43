// The real Windows platform: the SDK headers of mingw-w64, plus the few declarations
// they lack, written from the platform's documentation.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>
#include <objbase.h>
#include <olectl.h>
#include <propidl.h>
#include <shlwapi.h>
#include <strmif.h>
#include <amvideo.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <mfobjects.h>

#include "platform_gaps.h"
#include "gaps_dshow.h"
#include "gaps_mf.h"
#include "gaps_propsys.h"

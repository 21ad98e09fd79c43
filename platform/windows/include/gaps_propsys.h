// The property-system declarations of the Windows build: the interfaces from propsys.h, the keys
// from the definitions both platforms share.
#pragma once

#include <propsys.h>

#include "media_property_keys.h"

// StringFromGUID2: a GUID in its registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include "win32/guid.h"

// Writes the 38 characters and a terminating zero; returns 39, or 0 when the buffer is shorter.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);

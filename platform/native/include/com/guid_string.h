// GUIDs in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once

#include "win32/guid.h"

// Writes 38 characters and a terminating zero; returns 39, or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);

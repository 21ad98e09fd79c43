// Loading a module at run time: LoadLibraryW, GetProcAddress and FreeLibrary over the dynamic loader.
#pragma once

#include "win32/types.h"

typedef void* FARPROC;

HMODULE LoadLibraryW(LPCWSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

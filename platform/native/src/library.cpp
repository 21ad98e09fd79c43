/*
 * Maps the Windows module calls onto dlopen, dlsym and dlclose, with the dlopen handle itself
 * serving as the HMODULE. Failed loads and lookups are reported through SetLastError.
 */
#include "platform.h"
#include "utf8_path.h"

#include <dlfcn.h>

#include <string>

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = qmx_native::ToUtf8(fileName);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    void* symbol = module ? dlsym(module, name) : nullptr;
    // A null module and a missing symbol give the same error.
    if (!symbol)
        SetLastError(ERROR_INVALID_HANDLE);
    return symbol;
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

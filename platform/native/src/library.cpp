#include "platform.h"

#include <dlfcn.h>

#include <string>

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path;
    for (const WCHAR* p = fileName; *p; ++p) {
        uint32_t c = (uint32_t)*p;
        if (c < 0x80) {
            path += (char)c;
        } else if (c < 0x800) {
            path += (char)(0xC0 | (c >> 6));
            path += (char)(0x80 | (c & 0x3F));
        } else {
            path += (char)(0xE0 | ((c >> 12) & 0x0F));
            path += (char)(0x80 | ((c >> 6) & 0x3F));
            path += (char)(0x80 | (c & 0x3F));
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    void* symbol = module ? dlsym(module, name) : nullptr;
    if (!symbol)
        SetLastError(ERROR_INVALID_HANDLE);
    return symbol;
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

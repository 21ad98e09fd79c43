// Declarations the mingw-w64 headers do not provide.
#pragma once

template <class T>
void SafeRelease(T** pp)
{
    if (*pp) {
        (*pp)->Release();
        *pp = nullptr;
    }
}

// The Windows loader calls DllMain itself.
#define QMX_MODULE_ENTRY_POINT(entry)

#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#endif

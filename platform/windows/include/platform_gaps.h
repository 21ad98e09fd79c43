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

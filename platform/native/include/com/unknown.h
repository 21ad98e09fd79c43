// IUnknown, the class-object interface and the table-driven QueryInterface lookup.
#pragma once

#include "win32/errors.h"
#include "win32/guid.h"

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

// One entry of a QueryInterface table: the interface and its offset within the object.
typedef struct {
    const IID* piid;
    int dwOffset;
} QITAB, *LPQITAB;

#define OFFSETOFCLASS(base, derived) \
    ((int)(INT_PTR)static_cast<base*>((derived*)8) - 8)
#define QITABENTMULTI(Cthis, Ifoo, Iimpl) { &IID_##Ifoo, OFFSETOFCLASS(Iimpl, Cthis) }
#define QITABENT(Cthis, Ifoo) QITABENTMULTI(Cthis, Ifoo, Ifoo)

// Searches the table in order; the first entry also answers IUnknown. The table ends with {nullptr, 0}.
STDAPI QISearch(void* that, const QITAB* table, REFIID riid, void** ppv);

template <class T>
void SafeRelease(T** pp)
{
    if (*pp) {
        (*pp)->Release();
        *pp = nullptr;
    }
}

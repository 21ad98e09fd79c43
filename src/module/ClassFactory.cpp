#include "module/ClassFactory.h"

#include "support/BaseObject.h"

namespace MediaFoundationSamples {

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE ClassFactory::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer && !IsEqualIID(riid, IID_IUnknown))
        return E_NOINTERFACE;
    return Create(outer, riid, ppv);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        BaseObject::LockModule();
    else
        BaseObject::UnlockModule();
    return S_OK;
}

} // namespace MediaFoundationSamples

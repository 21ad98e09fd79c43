// IMFAsyncCallback on behalf of the object that embeds it; references go to that object, so a
// pending work item keeps it alive.
#pragma once

#include "platform.h"

namespace MediaFoundationSamples {

template <class T>
class AsyncCallback : public IMFAsyncCallback {
public:
    typedef HRESULT (T::*InvokeFn)(IMFAsyncResult* result);

    AsyncCallback(T* parent, InvokeFn method) : Parent(parent), Method(method) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Parent->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Parent->Release(); }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override { return (Parent->*Method)(result); }

private:
    T* Parent;
    InvokeFn Method;
};

} // namespace MediaFoundationSamples

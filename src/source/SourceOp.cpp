#include "source/SourceOp.h"

HRESULT STDMETHODCALLTYPE SourceOp::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE SourceOp::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE SourceOp::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

StartOp::StartOp(IMFPresentationDescriptor* descriptor, const PROPVARIANT* startPosition)
    : SourceOp(OpStart), PresentationDescriptor(descriptor)
{
    if (PresentationDescriptor)
        PresentationDescriptor->AddRef();
    if (startPosition)
        Result = PropVariantCopy(&Data, startPosition);
}

StartOp::~StartOp()
{
    if (PresentationDescriptor)
        PresentationDescriptor->Release();
}

#include "module/FLVPropertyHandler.h"

#include <new>

#include "source/FLVSource.h"
#include "support/Result.h"

HRESULT FLVPropertyHandler::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    FLVPropertyHandler* handler = new (std::nothrow) FLVPropertyHandler;
    if (!handler)
        return E_OUTOFMEMORY;
    HRESULT hr = handler->QueryInterface(riid, ppv);
    handler->Release();
    return hr;
}

FLVPropertyHandler::~FLVPropertyHandler()
{
    if (Store)
        Store->Release();
}

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::QueryInterface(REFIID riid, void** ppv)
{
    static const QITAB table[] = {
        QITABENT(FLVPropertyHandler, IInitializeWithStream),
        QITABENT(FLVPropertyHandler, IPropertyStore),
        QITABENT(FLVPropertyHandler, IPropertyStoreCapabilities),
        {nullptr, 0},
    };
    return QISearch(this, table, riid, ppv);
}

ULONG STDMETHODCALLTYPE FLVPropertyHandler::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE FLVPropertyHandler::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT FLVPropertyHandler::ReadStore(IStream* stream)
{
    IMFByteStream* byteStream = nullptr;
    RETURN_IF_FAILED(MFCreateMFByteStreamOnStream(stream, &byteStream));
    HRESULT hr = S_OK;
    FLVSource* source = new (std::nothrow) FLVSource(hr);
    if (!source) {
        byteStream->Release();
        return E_OUTOFMEMORY;
    }
    // No URL: the file is read through the stream, whatever it is.
    if (SUCCEEDED(hr))
        hr = source->Open(byteStream, nullptr);
    if (SUCCEEDED(hr))
        hr = source->GetService(MF_PROPERTY_HANDLER_SERVICE, IID_IPropertyStore, reinterpret_cast<void**>(&Store));
    static_cast<IMFMediaSource*>(source)->Shutdown();
    static_cast<IMFMediaSource*>(source)->Release();
    byteStream->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::Initialize(IStream* stream, DWORD mode)
{
    if (!stream)
        return E_POINTER;
    if (Store)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    if (mode & (STGM_WRITE | STGM_READWRITE))
        return STG_E_ACCESSDENIED;
    // The shell's host processes need not have started the platform: the source's queues need it.
    RETURN_IF_FAILED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    HRESULT hr = ReadStore(stream);
    MFShutdown();
    return hr;
}

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::GetCount(DWORD* count)
{
    if (!Store) {
        if (count)
            *count = 0;
        return E_UNEXPECTED;
    }
    return Store->GetCount(count);
}

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::GetAt(DWORD index, PROPERTYKEY* key)
{
    return Store ? Store->GetAt(index, key) : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::GetValue(REFPROPERTYKEY key, PROPVARIANT* value)
{
    if (!Store) {
        if (value)
            PropVariantInit(value);
        return E_UNEXPECTED;
    }
    return Store->GetValue(key, value);
}

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::SetValue(REFPROPERTYKEY, REFPROPVARIANT) { return STG_E_ACCESSDENIED; }

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::Commit() { return STG_E_ACCESSDENIED; }

HRESULT STDMETHODCALLTYPE FLVPropertyHandler::IsPropertyWritable(REFPROPERTYKEY) { return S_FALSE; }

#include "handler/FLVByteStreamHandler.h"

#include <new>

#include "source/FLVSource.h"

HRESULT FLVByteStreamHandler::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    FLVByteStreamHandler* handler = new (std::nothrow) FLVByteStreamHandler;
    if (!handler)
        return E_OUTOFMEMORY;
    HRESULT hr = handler->QueryInterface(riid, ppv);
    handler->Release();
    return hr;
}

FLVByteStreamHandler::~FLVByteStreamHandler()
{
    // A creation that nobody ends gets no pipeline to shut its source down: do it here, so that
    // its streams, reader and file are freed.
    IMFMediaSource* source = nullptr;
    while (SUCCEEDED(Pending.RemoveFront(&source)) && source) {
        source->Shutdown();
        source->Release();
        source = nullptr;
    }
}

bool FLVByteStreamHandler::TakePending(IMFMediaSource* source)
{
    AutoLock lock(Lock);
    return Pending.Remove(source);
}

HRESULT STDMETHODCALLTYPE FLVByteStreamHandler::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFByteStreamHandler)) {
        *ppv = static_cast<IMFByteStreamHandler*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FLVByteStreamHandler::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE FLVByteStreamHandler::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE FLVByteStreamHandler::BeginCreateObject(IMFByteStream* byteStream, LPCWSTR url, DWORD flags,
                                                                  IPropertyStore*, IUnknown** cancelCookie,
                                                                  IMFAsyncCallback* callback, IUnknown* state)
{
    if (!byteStream || !callback)
        return E_POINTER;
    if (!(flags & MF_RESOLUTION_MEDIASOURCE))
        return E_INVALIDARG;

    HRESULT hr = S_OK;
    FLVSource* source = new (std::nothrow) FLVSource(hr);
    if (!source)
        return E_OUTOFMEMORY;
    IMFMediaSource* asSource = source;
    if (FAILED(hr)) {
        asSource->Release();
        return hr;
    }
    IMFAsyncResult* result = nullptr;
    hr = MFCreateAsyncResult(nullptr, callback, state, &result);
    if (FAILED(hr)) {
        asSource->Release();
        return hr;
    }

    // The byte stream's origin name, when it has one that fits, is the URL to open.
    WCHAR originName[OriginNameCharacters];
    const WCHAR* openUrl = url;
    IMFAttributes* attributes = nullptr;
    if (SUCCEEDED(byteStream->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(&attributes)))) {
        if (SUCCEEDED(attributes->GetString(MF_BYTESTREAM_ORIGIN_NAME, originName, OriginNameCharacters, nullptr)))
            openUrl = originName;
        attributes->Release();
    }

    hr = source->Open(byteStream, openUrl);
    if (FAILED(hr)) {
        result->Release();
        asSource->Release();
        return hr;
    }
    result->Release();
    result = nullptr;
    hr = MFCreateAsyncResult(asSource, callback, state, &result);
    if (FAILED(hr)) {
        asSource->Shutdown();
        asSource->Release();
        return hr;
    }

    {
        AutoLock lock(Lock);
        hr = Pending.InsertBack(asSource);
    }
    // On the list before the callback runs: it may end the creation on another thread at once.
    if (SUCCEEDED(hr))
        hr = MFInvokeCallback(result);
    if (FAILED(hr)) {
        TakePending(asSource);
        asSource->Shutdown();
    }
    if (cancelCookie)
        *cancelCookie = nullptr;
    result->Release();
    asSource->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE FLVByteStreamHandler::EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                                                IUnknown** object)
{
    if (!result || !objectType || !object)
        return E_POINTER;
    *objectType = MF_OBJECT_INVALID;
    *object = nullptr;
    HRESULT hr = result->GetStatus();
    if (FAILED(hr))
        return hr;
    // The result names its own creation's source: a result without one, or whose creation was
    // ended already, names no pending creation.
    IUnknown* carried = nullptr;
    IMFMediaSource* source = nullptr;
    if (FAILED(result->GetObject(&carried)) || !carried)
        return E_UNEXPECTED;
    hr = carried->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(&source));
    carried->Release();
    if (FAILED(hr) || !TakePending(source)) {
        if (source)
            source->Release();
        return E_UNEXPECTED;
    }
    *objectType = MF_OBJECT_MEDIASOURCE;
    *object = source; // QueryInterface's reference is the caller's
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FLVByteStreamHandler::CancelObjectCreation(IUnknown*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE FLVByteStreamHandler::GetMaxNumberOfBytesRequiredForResolution(QWORD*)
{
    return E_NOTIMPL;
}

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

FLVByteStreamHandler::~FLVByteStreamHandler() { DropPending(true); }

void FLVByteStreamHandler::DropPending(bool abandoned)
{
    if (Source) {
        // A creation that nobody ends gets no pipeline to shut its source down: do it here, so
        // that its streams, reader and file are freed.
        if (abandoned)
            static_cast<IMFMediaSource*>(Source)->Shutdown();
        static_cast<IMFMediaSource*>(Source)->Release();
        Source = nullptr;
    }
    if (Result) {
        Result->Release();
        Result = nullptr;
    }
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

    // A creation begun and never ended gives way to this one.
    DropPending(true);
    Source = source;
    asSource->AddRef();
    Result = result;
    Result->AddRef();
    hr = MFInvokeCallback(result);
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
    if (SUCCEEDED(hr)) {
        if (Source) {
            *objectType = MF_OBJECT_MEDIASOURCE;
            hr = static_cast<IMFMediaSource*>(Source)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
        } else {
            hr = E_UNEXPECTED; // no creation is pending
        }
    }
    DropPending(FAILED(hr));
    return hr;
}

HRESULT STDMETHODCALLTYPE FLVByteStreamHandler::CancelObjectCreation(IUnknown*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE FLVByteStreamHandler::GetMaxNumberOfBytesRequiredForResolution(QWORD*)
{
    return E_NOTIMPL;
}

// Turns a byte stream into an opened FLVSource for the platform's source resolver. The opening
// runs synchronously inside BeginCreateObject; only its completion goes through the callback.
#pragma once

#include "platform.h"
#include "support/BaseObject.h"

class FLVSource;

class FLVByteStreamHandler final : public MediaFoundationSamples::BaseObject, public IMFByteStreamHandler {
public:
    // The class-table creation function: no aggregation; the result of QueryInterface.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE BeginCreateObject(IMFByteStream* byteStream, LPCWSTR url, DWORD flags,
                                                IPropertyStore* props, IUnknown** cancelCookie,
                                                IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT STDMETHODCALLTYPE EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                              IUnknown** object) override;
    HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown* cancelCookie) override;
    HRESULT STDMETHODCALLTYPE GetMaxNumberOfBytesRequiredForResolution(QWORD* bytes) override;

    // The origin name is used as the URL only when it fits in this many characters, terminator included.
    static constexpr UINT32 OriginNameCharacters = 1300;

private:
    FLVByteStreamHandler() = default;
    ~FLVByteStreamHandler() override;
    void DropPending(bool abandoned);

    LONG RefCount = 1;
    FLVSource* Source = nullptr;     // the source of the creation in progress
    IMFAsyncResult* Result = nullptr;
};

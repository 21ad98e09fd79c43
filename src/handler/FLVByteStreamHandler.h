// Turns a byte stream into an opened FLVSource for the platform's source resolver. The opening
// runs synchronously inside BeginCreateObject; only its completion goes through the callback.
// Creations may run concurrently on one handler: each result carries its own source.
#pragma once

#include "platform.h"
#include "source/List.h"
#include "support/BaseObject.h"
#include "support/CriticalSection.h"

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
    // Takes the creation's source off the pending list; false when it was not on it.
    bool TakePending(IMFMediaSource* source);

    LONG RefCount = 1;
    // The sources of the creations begun and not yet ended, one per creation, so that
    // concurrent creations each end with their own; those never ended are shut down with the
    // handler.
    CritSec Lock;
    MediaFoundationSamples::ComPtrList<IMFMediaSource> Pending;
};

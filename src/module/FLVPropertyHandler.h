// The shell's property handler for ".flv": initialised with the file's stream, it opens the
// file as the byte-stream handler does (the opening scan only, no playback, no decoding) and
// then answers from the source's property store, read-only. The source is shut down and the
// stream let go before Initialize returns.
#pragma once

#include "platform.h"
#include "support/BaseObject.h"

class FLVPropertyHandler final : public MediaFoundationSamples::BaseObject,
                                 public IInitializeWithStream,
                                 public IPropertyStore,
                                 public IPropertyStoreCapabilities {
public:
    // The class-table creation function: no aggregation; the result of QueryInterface.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Once only; read access only (a handler that cannot write refuses write access).
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) override;
    // Before a successful Initialize these answer E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override;
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE IsPropertyWritable(REFPROPERTYKEY key) override;

private:
    FLVPropertyHandler() = default;
    ~FLVPropertyHandler() override;
    HRESULT ReadStore(IStream* stream);

    LONG RefCount = 1;
    IPropertyStore* Store = nullptr; // set once, by Initialize
};

// The metadata service of a source: a provider, and the read-only metadata it gives for the
// presentation, each holding its own copy of the file's collected properties so that it
// outlives the source. Properties have no language.
#pragma once

#include "flv/ScriptMetadata.h"
#include "support/BaseObject.h"

class FileMetadata final : public MediaFoundationSamples::BaseObject, public IMFMetadata {
public:
    // A new object with one reference for the caller; E_OUTOFMEMORY.
    [[nodiscard]] static HRESULT Create(const ScriptMetadata& metadata, IMFMetadata** out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SetLanguage(LPCWSTR language) override;
    HRESULT STDMETHODCALLTYPE GetLanguage(LPWSTR* language) override;
    HRESULT STDMETHODCALLTYPE GetAllLanguages(PROPVARIANT* languages) override;
    HRESULT STDMETHODCALLTYPE SetProperty(LPCWSTR name, const PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE GetProperty(LPCWSTR name, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE DeleteProperty(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetAllPropertyNames(PROPVARIANT* names) override;

private:
    explicit FileMetadata(const ScriptMetadata& metadata) : Metadata(metadata) {}
    ~FileMetadata() override = default;

    LONG RefCount = 1;
    const ScriptMetadata Metadata;
};

class MetadataProvider final : public MediaFoundationSamples::BaseObject, public IMFMetadataProvider {
public:
    [[nodiscard]] static HRESULT Create(const ScriptMetadata& metadata, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // The presentation's metadata (stream 0); a source's streams have none of their own.
    HRESULT STDMETHODCALLTYPE GetMFMetadata(IMFPresentationDescriptor* descriptor, DWORD streamId, DWORD flags,
                                            IMFMetadata** metadata) override;

private:
    explicit MetadataProvider(const ScriptMetadata& metadata) : Metadata(metadata) {}
    ~MetadataProvider() override = default;

    LONG RefCount = 1;
    const ScriptMetadata Metadata;
};

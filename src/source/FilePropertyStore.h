// The property-handler service of a source, and the store the shell property handler gives:
// the system's keys a user sees of a media file, read-only. Each value comes from the stream
// descriptions where they tell it, from the file's metadata where they do not, and is absent
// where neither does.
#pragma once

#include <utility>
#include <vector>

#include "flv/ScriptMetadata.h"
#include "support/BaseObject.h"

class FilePropertyStore final : public MediaFoundationSamples::BaseObject,
                                public IPropertyStore,
                                public IPropertyStoreCapabilities {
public:
    // The store of an opened source's presentation and metadata, queried for riid.
    [[nodiscard]] static HRESULT Create(IMFPresentationDescriptor* presentation, const ScriptMetadata& metadata,
                                        REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override;
    // A key the file does not tell gives S_OK and VT_EMPTY, as the property system expects.
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE IsPropertyWritable(REFPROPERTYKEY key) override;

    // Takes the value (which the store then owns and clears).
    [[nodiscard]] HRESULT Add(const PROPERTYKEY& key, PROPVARIANT& value);

private:
    FilePropertyStore() = default;
    ~FilePropertyStore() override;

    LONG RefCount = 1;
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> Values;
};

/*
 * Serves a file's collected script properties as read-only Media Foundation metadata. A
 * MetadataProvider hands out a new FileMetadata on each successful GetMFMetadata call, and that
 * object answers name listings and lookups from its own const copy. Names are kept as UTF-8 and
 * converted to wide strings for both listing and lookup, so a listed name can be passed back to
 * find its value.
 */
#include "source/FileMetadata.h"

#include <new>

#include "source/PropertyValues.h"

namespace {

// The collected properties' names in the order written, each property once.
HRESULT NameList(const ScriptMetadata& metadata, PROPVARIANT* names)
{
    const auto& properties = metadata.Properties();
    PropVariantInit(names);
    names->vt = VT_VECTOR | VT_LPWSTR;
    // With no properties the result is still a typed vector, with a zero count and a null array.
    if (properties.empty())
        return S_OK;
    LPWSTR* list = static_cast<LPWSTR*>(CoTaskMemAlloc(properties.size() * sizeof(LPWSTR)));
    if (!list)
        return E_OUTOFMEMORY;
    // Attached before it is filled, while the count is zero, so that PropVariantClear can free a
    // partial list: if the third name fails, it frees two strings and the array.
    names->calpwstr.pElems = list;
    for (const MetadataProperty& property : properties) {
        PROPVARIANT name;
        HRESULT hr = MakeStringValueFromUtf8(property.Name, &name);
        if (FAILED(hr)) {
            PropVariantClear(names);
            return hr;
        }
        // The string's ownership moves into the list, so the local value must not be cleared.
        list[names->calpwstr.cElems++] = name.pwszVal;
    }
    return S_OK;
}

} // namespace

HRESULT FileMetadata::Create(const ScriptMetadata& metadata, IMFMetadata** out)
{
    if (!out)
        return E_POINTER;
    FileMetadata* object = nullptr;
    // The nothrow form covers only the object's own memory; copying the properties in the
    // constructor can still throw, which leaves the pointer null.
    try {
        object = new (std::nothrow) FileMetadata(metadata);
    } catch (const std::bad_alloc&) {
    }
    *out = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FileMetadata::QueryInterface(REFIID riid, void** ppv)
{
    // QISearch answers IUnknown through the first entry, and adds a reference when it succeeds.
    static const QITAB table[] = {QITABENT(FileMetadata, IMFMetadata), {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
}

ULONG STDMETHODCALLTYPE FileMetadata::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE FileMetadata::Release()
{
    // Kept in a local because the member is gone after the delete.
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

// Metadata without languages: none to set or get, and an empty list of them.
HRESULT STDMETHODCALLTYPE FileMetadata::SetLanguage(LPCWSTR) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE FileMetadata::GetLanguage(LPWSTR* language)
{
    if (language)
        *language = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FileMetadata::GetAllLanguages(PROPVARIANT* languages)
{
    if (!languages)
        return E_POINTER;
    PropVariantInit(languages);
    languages->vt = VT_VECTOR | VT_LPWSTR;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FileMetadata::SetProperty(LPCWSTR, const PROPVARIANT*) { return MF_E_PROPERTY_READ_ONLY; }

HRESULT STDMETHODCALLTYPE FileMetadata::DeleteProperty(LPCWSTR) { return MF_E_PROPERTY_READ_ONLY; }

HRESULT STDMETHODCALLTYPE FileMetadata::GetProperty(LPCWSTR name, PROPVARIANT* value)
{
    if (!name || !value)
        return E_POINTER;
    // Set to empty first, so a caller may clear the value even when the name is not found.
    PropVariantInit(value);
    // Compared as the names are listed: a name that is no valid UTF-8 is found by its listed form.
    try {
        const WideString wanted(name);
        for (const MetadataProperty& property : Metadata.Properties()) {
            if (WideFromUtf8(property.Name) == wanted)
                return MakeMetadataValue(property, value);
        }
    } catch (const std::bad_alloc&) {
        // The conversions allocate, and no exception may cross the COM boundary.
        return E_OUTOFMEMORY;
    }
    return MF_E_PROPERTY_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE FileMetadata::GetAllPropertyNames(PROPVARIANT* names)
{
    if (!names)
        return E_POINTER;
    return NameList(Metadata, names);
}

HRESULT MetadataProvider::Create(const ScriptMetadata& metadata, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    MetadataProvider* provider = nullptr;
    try {
        provider = new (std::nothrow) MetadataProvider(metadata);
    } catch (const std::bad_alloc&) {
    }
    if (!provider)
        return E_OUTOFMEMORY;
    // The query takes the caller's reference and the Release drops the creating one: the count
    // goes 1, 2, 1, or on a refused interface 1, 0, which deletes the provider.
    HRESULT hr = provider->QueryInterface(riid, ppv);
    provider->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE MetadataProvider::QueryInterface(REFIID riid, void** ppv)
{
    static const QITAB table[] = {QITABENT(MetadataProvider, IMFMetadataProvider), {nullptr, 0}};
    return QISearch(this, table, riid, ppv);
}

ULONG STDMETHODCALLTYPE MetadataProvider::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE MetadataProvider::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE MetadataProvider::GetMFMetadata(IMFPresentationDescriptor* descriptor, DWORD streamId,
                                                          DWORD, IMFMetadata** metadata)
{
    if (!metadata)
        return E_POINTER;
    *metadata = nullptr;
    if (!descriptor)
        return E_POINTER;
    if (streamId != 0)
        return MF_E_INVALIDSTREAMNUMBER;
    // The descriptor is only tested for null; its contents do not affect the result.
    return FileMetadata::Create(Metadata, metadata);
}

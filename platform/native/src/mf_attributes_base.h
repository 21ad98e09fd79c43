// IMFAttributes for any stand-in interface derived from it, answered by an AttributeStore.
#pragma once

#include "mf_attribute_store.h"
#include "mf_ref_counted.h"

namespace qmx_native {

// Interface must be IMFAttributes or derive from it, or the overrides below would not compile.
// Passing the derived interface, as with IMFMediaType, puts the attribute methods and the
// interface's own methods on one object with one reference count. The methods forward to Store
// unchanged and add no checks or locking, so argument handling and results are decided there.
// QueryInterface is left to the derived class, which knows the identifiers it answers to.
template <class Interface>
class AttributesBase : public RefCounted<Interface> {
public:
    // By the Media Foundation contract the caller owns the returned value and frees it with
    // PropVariantClear, as the media type comparison does.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override { return Store.GetItem(key, value); }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override
    {
        return Store.GetItemType(key, type);
    }
    // A mismatch is reported through result and not through the HRESULT, so callers have to test
    // both.
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) override
    {
        return Store.CompareItem(key, value, result);
    }
    // The other side is reached through its interface, so it need not be built on this template.
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override
    {
        return Store.Compare(theirs, type, result);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override { return Store.GetUINT32(key, value); }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override { return Store.GetUINT64(key, value); }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override { return Store.GetDouble(key, value); }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override { return Store.GetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override
    {
        return Store.GetStringLength(key, length);
    }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override
    {
        return Store.GetString(key, value, size, length);
    }
    // By the Media Foundation contract the caller frees the returned string with CoTaskMemFree;
    // the allocated blob below follows the same rule.
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override
    {
        return Store.GetAllocatedString(key, value, length);
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override { return Store.GetBlobSize(key, size); }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) override
    {
        return Store.GetBlob(key, buffer, bufferSize, size);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override
    {
        return Store.GetAllocatedBlob(key, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) override
    {
        return Store.GetUnknown(key, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override { return Store.SetItem(key, value); }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override { return Store.DeleteItem(key); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return Store.DeleteAllItems(); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override { return Store.SetUINT32(key, value); }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override { return Store.SetUINT64(key, value); }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override { return Store.SetDouble(key, value); }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override { return Store.SetGUID(key, value); }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override { return Store.SetString(key, value); }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override
    {
        return Store.SetBlob(key, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override { return Store.SetUnknown(key, value); }
    // A successful LockStore is to be paired with an UnlockStore, by the interface's contract.
    HRESULT STDMETHODCALLTYPE LockStore() override { return Store.LockStore(); }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return Store.UnlockStore(); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override { return Store.GetCount(count); }
    // Together with GetCount this lets a caller walk a store whose keys it does not know. The
    // format data comparison of media types relies on it.
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override
    {
        return Store.GetItemByIndex(index, key, value);
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override
    {
        return Store.CopyAllItems(destination);
    }

protected:
    // Protected so that derived classes can read attributes directly, as the media type does for
    // its major type.
    AttributeStore Store;
};

} // namespace qmx_native

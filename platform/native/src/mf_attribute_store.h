// The attribute store behind every stand-in object that offers IMFAttributes: typed values
// under GUID keys, kept in the order they were first set, guarded by a re-entrant lock
// (which is also the lock of LockStore and UnlockStore).
#pragma once

#include <pthread.h>
#include <vector>

#include "platform.h"

namespace qmx_native {

class AttributeStore {
public:
    AttributeStore();
    ~AttributeStore();
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    HRESULT GetItem(REFGUID key, PROPVARIANT* value);
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type);
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result);
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result);
    HRESULT GetUINT32(REFGUID key, UINT32* value);
    HRESULT GetUINT64(REFGUID key, UINT64* value);
    HRESULT GetDouble(REFGUID key, double* value);
    HRESULT GetGUID(REFGUID key, GUID* value);
    HRESULT GetStringLength(REFGUID key, UINT32* length);
    HRESULT GetString(REFGUID key, LPWSTR value, UINT32 bufferSize, UINT32* length);
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length);
    HRESULT GetBlobSize(REFGUID key, UINT32* size);
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size);
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size);
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv);
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* value);
    HRESULT LockStore();
    HRESULT UnlockStore();
    HRESULT GetCount(UINT32* count);
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value);
    HRESULT CopyAllItems(IMFAttributes* destination);

private:
    struct Item {
        GUID Key;
        PROPVARIANT Value;
    };
    // The store's items: an array made with the store, as the platform's store sizes its array
    // when it is made (MFCreateAttributes' initial size) and grows it only past that, so that a
    // sample's or an event's few attributes cost no allocation of their own.
    class ItemArray {
    public:
        static constexpr size_t InitialSize = 4;
        ItemArray() = default;
        ~ItemArray();
        ItemArray(const ItemArray&) = delete;
        ItemArray& operator=(const ItemArray&) = delete;
        Item* begin() { return Data; }
        Item* end() { return Data + Count; }
        const Item* begin() const { return Data; }
        const Item* end() const { return Data + Count; }
        size_t size() const { return Count; }
        Item& operator[](size_t index) { return Data[index]; }
        // Throws std::bad_alloc when the array cannot grow, as the vector it stands in for did.
        void push_back(const Item& item);
        void erase(Item* at);
        // Hands every item to an empty array, without allocating, leaving this one empty.
        void MoveTo(ItemArray& to);

    private:
        Item Inline[InitialSize];
        Item* Data = Inline;
        size_t Count = 0;
        size_t Capacity = InitialSize;
    };
    class Guard;

    // Callers hold the lock.
    const PROPVARIANT* Find(REFGUID key) const;
    HRESULT FindTyped(REFGUID key, VARTYPE type, const PROPVARIANT** value) const;
    HRESULT Snapshot(std::vector<Item>* items);
    static void ClearItems(std::vector<Item>* items);

    pthread_mutex_t Lock;
    ItemArray Items;
};

// Whether two attribute values are equal: same type and same value. Object values never are.
bool AttributeValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b);

} // namespace qmx_native

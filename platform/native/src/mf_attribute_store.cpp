/*
 * Keeps typed values under GUID keys for objects that offer IMFAttributes. Setters wrap their
 * argument in a PROPVARIANT and go through SetItem, which stores a deep copy; typed getters look
 * the key up with FindTyped and copy the value out, all under one recursive lock. Calls that could
 * reach foreign code, such as releasing a replaced object or talking to another store, are made
 * after this store's own guard is dropped. Values are owned by the item array's user, not by the
 * array, so whoever removes an item must clear it.
 */
#include "mf_attribute_store.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <cwchar>

namespace qmx_native {

// Holds the mutex for a scope, so each early return unlocks it. It is not copyable because a copy
// would unlock a second time.
class AttributeStore::Guard {
public:
    explicit Guard(pthread_mutex_t* lock) : Lock(lock) { pthread_mutex_lock(Lock); }
    ~Guard() { pthread_mutex_unlock(Lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    pthread_mutex_t* Lock;
};

namespace {

// The types SetItem accepts. AttributeValuesEqual has a case for each, so a type added here needs
// one there too, or its values will never compare equal.
bool IsStorableType(VARTYPE type)
{
    switch (type) {
    case VT_UI4:
    case VT_UI8:
    case VT_R8:
    case VT_CLSID:
    case VT_LPWSTR:
    case VT_VECTOR | VT_UI1:
    case VT_UNKNOWN:
        return true;
    default:
        return false;
    }
}

} // namespace

bool AttributeValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b)
{
    if (a.vt != b.vt)
        return false;
    switch (a.vt) {
    case VT_UI4:
        return a.ulVal == b.ulVal;
    case VT_UI8:
        return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_R8:
        return a.dblVal == b.dblVal;
    case VT_CLSID:
        // If either pointer is null, the values are equal only when both are.
        return a.puuid && b.puuid ? IsEqualGUID(*a.puuid, *b.puuid) : a.puuid == b.puuid;
    case VT_LPWSTR:
        return a.pwszVal && b.pwszVal ? std::wcscmp(a.pwszVal, b.pwszVal) == 0 : a.pwszVal == b.pwszVal;
    case VT_VECTOR | VT_UI1:
        return a.caub.cElems == b.caub.cElems &&
               (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN:
        return false; // objects are never equal values, not even to themselves, as on the platform
    default:
        return false;
    }
}

// Frees only the block. The values inside must already have been cleared or handed on, or what
// they own leaks.
AttributeStore::ItemArray::~ItemArray()
{
    if (Data != Inline)
        std::free(Data);
}

// Fills the inline slots first, then doubles onto the heap: 4, 8, 16. The item must not be an
// element of this array, because growing frees the old block before the item is copied in.
void AttributeStore::ItemArray::push_back(const Item& item)
{
    if (Count == Capacity) {
        // Items are plain data (a key and a value whose ownership moves with it): moved by a copy.
        Item* grown = static_cast<Item*>(std::malloc(2 * Capacity * sizeof(Item)));
        if (!grown)
            throw std::bad_alloc();
        std::memcpy(static_cast<void*>(grown), Data, Count * sizeof(Item));
        if (Data != Inline)
            std::free(Data);
        Data = grown;
        Capacity *= 2;
    }
    Data[Count++] = item;
}

// Closes the gap so that the order of the rest is kept. The removed value is overwritten or
// dropped without being cleared, so the caller must take it first. Pointers to later items then
// refer to their successors.
void AttributeStore::ItemArray::erase(Item* at)
{
    std::memmove(static_cast<void*>(at), at + 1, (size_t)(end() - (at + 1)) * sizeof(Item));
    --Count;
}

// The target must be empty, since its old contents are overwritten without being released.
void AttributeStore::ItemArray::MoveTo(ItemArray& to)
{
    if (Data == Inline) {
        // Inline items live inside this object, so they have to be copied; a heap block can simply
        // change owner.
        std::memcpy(static_cast<void*>(to.Inline), Inline, Count * sizeof(Item));
    } else {
        to.Data = Data;
        to.Capacity = Capacity;
    }
    to.Count = Count;
    // Back to the inline slots, so that this array's destructor does not free a block the target
    // now owns.
    Data = Inline;
    Capacity = InitialSize;
    Count = 0;
}

AttributeStore::AttributeStore()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, because a thread that holds the lock through LockStore must still be able to call
    // the other methods, which lock again.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&Lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// The values are cleared here because the array's own destructor does not do it.
AttributeStore::~AttributeStore()
{
    for (Item& item : Items)
        PropVariantClear(&item.Value);
    pthread_mutex_destroy(&Lock);
}

void AttributeStore::ClearItems(std::vector<Item>* items)
{
    for (Item& item : *items)
        PropVariantClear(&item.Value);
    items->clear();
}

// A linear search. SetItem keeps keys unique, so the first hit is the only one. The pointer leads
// into the array and is valid only while the lock is held, as a later set or delete may move or
// free the slot.
const PROPVARIANT* AttributeStore::Find(REFGUID key) const
{
    for (const Item& item : Items)
        if (IsEqualGUID(item.Key, key))
            return &item.Value;
    return nullptr;
}

// Types must match exactly, with no conversion: a VT_UI4 value asked for as VT_UI8 gives
// MF_E_INVALIDTYPE. The output is left untouched on failure.
HRESULT AttributeStore::FindTyped(REFGUID key, VARTYPE type, const PROPVARIANT** value) const
{
    const PROPVARIANT* found = Find(key);
    if (!found)
        return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != type)
        return MF_E_INVALIDTYPE;
    *value = found;
    return S_OK;
}

// Takes the lock itself and fills the list with deep copies, which the caller must pass to
// ClearItems. On failure the list comes back empty, so no half-made copy is left to clean up.
HRESULT AttributeStore::Snapshot(std::vector<Item>* items)
{
    Guard guard(&Lock);
    items->reserve(Items.size());
    for (const Item& item : Items) {
        Item copy{item.Key, {}};
        HRESULT hr = PropVariantCopy(&copy.Value, &item.Value);
        if (FAILED(hr)) {
            ClearItems(items);
            return hr;
        }
        items->push_back(copy);
    }
    return S_OK;
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value)
{
    Guard guard(&Lock);
    const PROPVARIANT* found = Find(key);
    if (!found)
        return MF_E_ATTRIBUTENOTFOUND;
    // A null value only asks whether the key is there.
    return value ? PropVariantCopy(value, found) : S_OK;
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type)
{
    if (!type)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = Find(key);
    if (!found)
        return MF_E_ATTRIBUTENOTFOUND;
    *type = (MF_ATTRIBUTE_TYPE)found->vt;
    return S_OK;
}

// A missing key is an answer and not an error: the result is FALSE with S_OK.
HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result)
{
    if (!result)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = Find(key);
    *result = found && AttributeValuesEqual(*found, value);
    return S_OK;
}

// Copies both stores, then matches the copies by key and value. The result stays FALSE if anything
// fails on the way. An object value equals nothing, so a store that holds one does not even match
// itself under MF_ATTRIBUTES_MATCH_ALL_ITEMS.
HRESULT AttributeStore::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result)
{
    if (!theirs || !result)
        return E_POINTER;
    if (matchType < MF_ATTRIBUTES_MATCH_OUR_ITEMS || matchType > MF_ATTRIBUTES_MATCH_SMALLER)
        return E_INVALIDARG;
    *result = FALSE;
    // Both sides are copied first, so no lock of ours is held while the other store locks its own.
    std::vector<Item> ours, others;
    HRESULT hr = Snapshot(&ours);
    UINT32 theirCount = 0;
    if (SUCCEEDED(hr))
        hr = theirs->GetCount(&theirCount);
    for (UINT32 i = 0; SUCCEEDED(hr) && i < theirCount; ++i) {
        Item item{};
        PropVariantInit(&item.Value);
        hr = theirs->GetItemByIndex(i, &item.Key, &item.Value);
        // The list now owns the value, and ClearItems at the end releases it.
        if (SUCCEEDED(hr))
            others.push_back(item);
    }
    if (SUCCEEDED(hr)) {
        // With keyOnly it asks only whether the key is present; otherwise the value under that key
        // must be equal as well.
        auto contains = [](const std::vector<Item>& items, const Item& wanted, bool keyOnly) {
            for (const Item& item : items)
                if (IsEqualGUID(item.Key, wanted.Key))
                    return keyOnly || AttributeValuesEqual(item.Value, wanted.Value);
            return false;
        };
        auto allIn = [&](const std::vector<Item>& from, const std::vector<Item>& in) {
            for (const Item& item : from)
                if (!contains(in, item, false))
                    return false;
            return true;
        };
        bool match = false;
        switch (matchType) {
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
            match = allIn(ours, others);
            break;
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
            match = allIn(others, ours);
            break;
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            // Keys are unique on each side, so equal counts and one-way containment are enough to
            // prove both sides the same.
            match = ours.size() == others.size() && allIn(ours, others);
            break;
        case MF_ATTRIBUTES_MATCH_INTERSECTION:
            // Only keys present on both sides can spoil the match. Ours {A=1, B=2} against {B=2,
            // C=3} matches, against {B=5} it does not, and two stores with no key in common match.
            match = true;
            for (const Item& item : ours)
                if (contains(others, item, true) && !contains(others, item, false))
                    match = false;
            break;
        case MF_ATTRIBUTES_MATCH_SMALLER:
            // The side with fewer items must be contained in the other; with equal counts ours is
            // the one checked.
            match = ours.size() <= others.size() ? allIn(ours, others) : allIn(others, ours);
            break;
        }
        *result = match;
    }
    ClearItems(&ours);
    ClearItems(&others);
    return hr;
}

// The pattern of the typed getters: check the output pointer, lock, find with the exact type, and
// write the output only on success.
HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value)
{
    if (!value)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_UI4, &found);
    if (SUCCEEDED(hr))
        *value = found->ulVal;
    return hr;
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value)
{
    if (!value)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_UI8, &found);
    if (SUCCEEDED(hr))
        *value = found->uhVal.QuadPart;
    return hr;
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value)
{
    if (!value)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_R8, &found);
    if (SUCCEEDED(hr))
        *value = found->dblVal;
    return hr;
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value)
{
    if (!value)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_CLSID, &found);
    // Copies the GUID itself, since the stored one may be freed once the lock is released.
    if (SUCCEEDED(hr))
        *value = *found->puuid;
    return hr;
}

HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length)
{
    if (!length)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_LPWSTR, &found);
    // Counted in characters without the terminator, so a caller needs one more than this for
    // GetString.
    if (SUCCEEDED(hr))
        *length = (UINT32)std::wcslen(found->pwszVal);
    return hr;
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR value, UINT32 bufferSize, UINT32* length)
{
    if (!value)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_LPWSTR, &found);
    if (FAILED(hr))
        return hr;
    size_t count = std::wcslen(found->pwszVal);
    // The terminator needs room too: a string of 3 characters fails with a buffer of 3 and fits in
    // 4. On failure neither the buffer nor the length is written.
    if (count >= bufferSize)
        return E_NOT_SUFFICIENT_BUFFER;
    std::memcpy(value, found->pwszVal, (count + 1) * sizeof(WCHAR));
    if (length)
        *length = (UINT32)count;
    return S_OK;
}

// The copy comes from CoTaskMemAlloc, and the caller frees it with CoTaskMemFree. The output is
// null on any failure after the pointer check.
HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length)
{
    if (!value)
        return E_POINTER;
    *value = nullptr;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_LPWSTR, &found);
    if (FAILED(hr))
        return hr;
    size_t count = std::wcslen(found->pwszVal);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc((count + 1) * sizeof(WCHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, found->pwszVal, (count + 1) * sizeof(WCHAR));
    *value = copy;
    if (length)
        *length = (UINT32)count;
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size)
{
    if (!size)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_VECTOR | VT_UI1, &found);
    if (SUCCEEDED(hr))
        *size = found->caub.cElems;
    return hr;
}

HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size)
{
    // A null buffer is accepted with size 0, which then succeeds only for an empty blob.
    if (!buffer && bufferSize)
        return E_POINTER;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_VECTOR | VT_UI1, &found);
    if (FAILED(hr))
        return hr;
    if (found->caub.cElems > bufferSize)
        return E_NOT_SUFFICIENT_BUFFER;
    if (found->caub.cElems)
        std::memcpy(buffer, found->caub.pElems, found->caub.cElems);
    if (size)
        *size = found->caub.cElems;
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size)
{
    if (!buffer || !size)
        return E_POINTER;
    *buffer = nullptr;
    *size = 0;
    Guard guard(&Lock);
    const PROPVARIANT* found = nullptr;
    HRESULT hr = FindTyped(key, VT_VECTOR | VT_UI1, &found);
    if (FAILED(hr))
        return hr;
    // An empty blob still comes back as a block the caller frees.
    UINT8* copy = static_cast<UINT8*>(CoTaskMemAlloc(found->caub.cElems ? found->caub.cElems : 1));
    if (!copy)
        return E_OUTOFMEMORY;
    if (found->caub.cElems)
        std::memcpy(copy, found->caub.pElems, found->caub.cElems);
    *buffer = copy;
    *size = found->caub.cElems;
    return S_OK;
}

// Finds the object under the lock, then asks it for the wanted interface with the lock released.
HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IUnknown* object = nullptr;
    {
        Guard guard(&Lock);
        const PROPVARIANT* found = nullptr;
        HRESULT hr = FindTyped(key, VT_UNKNOWN, &found);
        if (FAILED(hr))
            return hr;
        object = found->punkVal;
        // SetUnknown can store a null object, which has no interface to offer.
        if (!object)
            return E_NOINTERFACE;
        // Keeps the object alive once the lock is gone, when another thread could replace or
        // delete the item.
        object->AddRef();
    }
    // The object is asked outside our lock: its QueryInterface may call back into this store.
    HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops only the temporary reference; the one from a successful QueryInterface belongs to the
    // caller.
    object->Release();
    return hr;
}

// Every setter ends here. The copy is made before locking and the old value is cleared after
// unlocking, so the locked part only swaps plain structs.
HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value)
{
    if (!IsStorableType(value.vt))
        return MF_E_INVALIDTYPE;
    // Null strings, GUIDs and non-empty blobs are refused, which lets the getters follow these
    // pointers without checking. A null object is accepted.
    if ((value.vt == VT_LPWSTR && !value.pwszVal) || (value.vt == VT_CLSID && !value.puuid) ||
        (value.vt == (VT_VECTOR | VT_UI1) && value.caub.cElems && !value.caub.pElems))
        return E_POINTER;
    PROPVARIANT copy;
    PropVariantInit(&copy);
    HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr))
        return hr;
    PROPVARIANT old;
    PropVariantInit(&old);
    {
        Guard guard(&Lock);
        bool replaced = false;
        for (Item& item : Items) {
            if (IsEqualGUID(item.Key, key)) {
                // Ownership moves by plain struct copy: the old value goes to the local and the
                // slot takes over the new copy. The item keeps its place in the order.
                old = item.Value;
                item.Value = copy;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            Items.push_back({key, copy});
    }
    // Released outside the lock: an object's destructor may use this store.
    PropVariantClear(&old);
    return S_OK;
}

// Deleting a key that is not there also succeeds: the local value stays empty and clearing it does
// nothing.
HRESULT AttributeStore::DeleteItem(REFGUID key)
{
    PROPVARIANT old;
    PropVariantInit(&old);
    {
        Guard guard(&Lock);
        for (auto it = Items.begin(); it != Items.end(); ++it) {
            if (IsEqualGUID(it->Key, key)) {
                old = it->Value;
                Items.erase(it);
                // Must stop here, since erase has shifted the array under the iterator.
                break;
            }
        }
    }
    PropVariantClear(&old);
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems()
{
    // Takes over all the items at once, so the store is already empty when the values are
    // released. Its destructor then frees the heap block, if there was one.
    ItemArray old;
    {
        Guard guard(&Lock);
        Items.MoveTo(old);
    }
    // Released outside the lock: an object's destructor may use this store.
    for (Item& item : old)
        PropVariantClear(&item.Value);
    return S_OK;
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value)
{
    PROPVARIANT item;
    PropVariantInit(&item);
    item.vt = VT_UI4;
    item.ulVal = value;
    return SetItem(key, item);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value)
{
    PROPVARIANT item;
    PropVariantInit(&item);
    item.vt = VT_UI8;
    item.uhVal.QuadPart = value;
    return SetItem(key, item);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value)
{
    PROPVARIANT item;
    PropVariantInit(&item);
    item.vt = VT_R8;
    item.dblVal = value;
    return SetItem(key, item);
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value)
{
    // The variant needs a non-const pointer, so it points at a local copy. That is enough because
    // SetItem makes its own copy before returning.
    GUID copy = value;
    PROPVARIANT item;
    PropVariantInit(&item);
    item.vt = VT_CLSID;
    item.puuid = &copy;
    return SetItem(key, item);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value)
{
    if (!value)
        return E_POINTER;
    PROPVARIANT item;
    PropVariantInit(&item);
    item.vt = VT_LPWSTR;
    // The const is cast away only to fit the variant's field; SetItem copies the text, and the
    // caller keeps its own.
    item.pwszVal = const_cast<LPWSTR>(value);
    return SetItem(key, item);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size)
{
    if (!buffer && size)
        return E_POINTER;
    PROPVARIANT item;
    PropVariantInit(&item);
    item.vt = VT_VECTOR | VT_UI1;
    item.caub.cElems = size;
    item.caub.pElems = const_cast<UINT8*>(buffer);
    return SetItem(key, item);
}

// The store takes its own reference through the copy in SetItem, so the caller still has to
// release the one it holds.
HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value)
{
    PROPVARIANT item;
    PropVariantInit(&item);
    item.vt = VT_UNKNOWN;
    item.punkVal = value;
    return SetItem(key, item);
}

// Keeps the lock after returning, so a caller can make several calls as one step. Each call needs
// its own UnlockStore from the same thread.
HRESULT AttributeStore::LockStore()
{
    pthread_mutex_lock(&Lock);
    return S_OK;
}

HRESULT AttributeStore::UnlockStore()
{
    // The lock is recursive, so unlocking one this thread does not hold is refused, not undefined.
    return pthread_mutex_unlock(&Lock) == 0 ? S_OK : E_UNEXPECTED;
}

HRESULT AttributeStore::GetCount(UINT32* count)
{
    if (!count)
        return E_POINTER;
    Guard guard(&Lock);
    *count = (UINT32)Items.size();
    return S_OK;
}

// Indexes follow the order of first setting and shift down after a delete, so a loop over them is
// stable only between LockStore and UnlockStore.
HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value)
{
    if (!key)
        return E_POINTER;
    Guard guard(&Lock);
    if (index >= Items.size())
        return E_INVALIDARG;
    *key = Items[index].Key;
    return value ? PropVariantCopy(value, &Items[index].Value) : S_OK;
}

// Replaces the destination's contents instead of merging. The snapshot comes before the delete, so
// copying a store onto itself keeps its items. If a set fails midway, the destination is left with
// the items copied so far.
HRESULT AttributeStore::CopyAllItems(IMFAttributes* destination)
{
    if (!destination)
        return E_POINTER;
    std::vector<Item> items;
    HRESULT hr = Snapshot(&items);
    if (SUCCEEDED(hr))
        hr = destination->DeleteAllItems();
    for (const Item& item : items) {
        if (FAILED(hr))
            break;
        hr = destination->SetItem(item.Key, item.Value);
    }
    // The destination was given the values by const reference, so the snapshot still owns its
    // copies and they are released on success and failure alike.
    ClearItems(&items);
    return hr;
}

} // namespace qmx_native

/*
 * Frees and deep-copies PROPVARIANT values, with the type tag deciding what the union owns. The
 * two public functions switch over the same owning types, so a type added to one needs its
 * counterpart in the other. Strings, class ids and vectors live in CoTaskMem blocks, while an
 * interface pointer is shared by reference count. Any other type counts as plain data: clearing
 * frees nothing for it and copying takes its bits as they are.
 */
#include "platform.h"

#include <cstring>
#include <cwchar>

HRESULT PropVariantClear(PROPVARIANT* value)
{
    if (!value)
        return S_OK;
    switch (value->vt) {
    case VT_UNKNOWN:
        if (value->punkVal)
            value->punkVal->Release();
        break;
    case VT_LPWSTR:
        CoTaskMemFree(value->pwszVal);
        break;
    case VT_CLSID:
        CoTaskMemFree(value->puuid);
        break;
    case VT_VECTOR | VT_UI1:
        CoTaskMemFree(value->caub.pElems);
        break;
    case VT_VECTOR | VT_LPWSTR:
        // The strings go before the array that holds their pointers.
        for (ULONG i = 0; i < value->calpwstr.cElems; ++i)
            CoTaskMemFree(value->calpwstr.pElems[i]);
        CoTaskMemFree(value->calpwstr.pElems);
        break;
    default:
        break;
    }
    // Resets the tag and pointers, so a second clear does not free the same blocks again.
    PropVariantInit(value);
    return S_OK;
}

namespace {

LPWSTR CopyWide(LPCWSTR text)
{
    // Counts the terminator: three characters take four units.
    size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy)
        std::memcpy(copy, text, bytes);
    return copy;
}

// Every string of the vector copied, or none.
HRESULT CopyWideVector(const CALPWSTR& source, CALPWSTR& copy)
{
    copy.pElems = nullptr;
    if (!source.cElems)
        return S_OK;
    copy.pElems = static_cast<LPWSTR*>(CoTaskMemAlloc(source.cElems * sizeof(LPWSTR)));
    if (!copy.pElems)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < source.cElems; ++i) {
        copy.pElems[i] = source.pElems[i] ? CopyWide(source.pElems[i]) : nullptr;
        // A null source string stays null and is no failure. Otherwise entries 0 to i-1 are freed,
        // then the array.
        if (source.pElems[i] && !copy.pElems[i]) {
            for (ULONG j = 0; j < i; ++j)
                CoTaskMemFree(copy.pElems[j]);
            CoTaskMemFree(copy.pElems);
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

} // namespace

HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source)
{
    if (!destination || !source)
        return E_POINTER;
    // Built in a local, so a failed copy leaves the destination untouched. The destination's old
    // content is overwritten without being released; a caller that owns some must clear it first.
    PROPVARIANT copy = *source;
    switch (source->vt) {
    case VT_UNKNOWN:
        if (copy.punkVal)
            copy.punkVal->AddRef();
        break;
    case VT_LPWSTR: {
        if (source->pwszVal) {
            copy.pwszVal = CopyWide(source->pwszVal);
            if (!copy.pwszVal)
                return E_OUTOFMEMORY;
        }
        break;
    }
    case VT_CLSID:
        if (source->puuid) {
            copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (!copy.puuid)
                return E_OUTOFMEMORY;
            *copy.puuid = *source->puuid;
        }
        break;
    case VT_VECTOR | VT_UI1:
        copy.caub.pElems = nullptr; // an empty vector owns no block
        if (source->caub.cElems) {
            copy.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(source->caub.cElems));
            if (!copy.caub.pElems)
                return E_OUTOFMEMORY;
            std::memcpy(copy.caub.pElems, source->caub.pElems, source->caub.cElems);
        }
        break;
    case VT_VECTOR | VT_LPWSTR: {
        HRESULT hr = CopyWideVector(source->calpwstr, copy.calpwstr);
        if (FAILED(hr))
            return hr;
        break;
    }
    default:
        break;
    }
    *destination = copy;
    return S_OK;
}

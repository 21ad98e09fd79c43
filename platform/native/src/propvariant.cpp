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
    default:
        break;
    }
    PropVariantInit(value);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source)
{
    if (!destination || !source)
        return E_POINTER;
    PROPVARIANT copy = *source;
    switch (source->vt) {
    case VT_UNKNOWN:
        if (copy.punkVal)
            copy.punkVal->AddRef();
        break;
    case VT_LPWSTR: {
        if (source->pwszVal) {
            size_t bytes = (std::wcslen(source->pwszVal) + 1) * sizeof(WCHAR);
            copy.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            if (!copy.pwszVal)
                return E_OUTOFMEMORY;
            std::memcpy(copy.pwszVal, source->pwszVal, bytes);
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
    default:
        break;
    }
    *destination = copy;
    return S_OK;
}

#include "source/PropertyValues.h"

#include <cstring>
#include <new>

namespace {

constexpr int64_t FileTimeEpochMs = 11644473600000LL;

LPWSTR TaskCopy(const WCHAR* text, size_t length)
{
    const size_t bytes = (length + 1) * sizeof(WCHAR);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy)
        std::memcpy(copy, text, bytes);
    return copy;
}

LPWSTR TaskCopy(const WideString& text) { return TaskCopy(text.c_str(), text.size()); }

} // namespace

HRESULT MakeStringValue(const WCHAR* text, PROPVARIANT* value)
{
    PropVariantInit(value);
    size_t length = 0;
    while (text[length])
        ++length;
    LPWSTR copy = TaskCopy(text, length);
    if (!copy)
        return E_OUTOFMEMORY;
    value->vt = VT_LPWSTR;
    value->pwszVal = copy;
    return S_OK;
}

HRESULT MakeStringValue(const WideString& text, PROPVARIANT* value)
{
    PropVariantInit(value);
    LPWSTR copy = TaskCopy(text);
    if (!copy)
        return E_OUTOFMEMORY;
    value->vt = VT_LPWSTR;
    value->pwszVal = copy;
    return S_OK;
}

HRESULT MakeStringListValue(const WideString& text, PROPVARIANT* value)
{
    PropVariantInit(value);
    LPWSTR* list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    LPWSTR copy = list ? TaskCopy(text) : nullptr;
    if (!copy) {
        CoTaskMemFree(list);
        return E_OUTOFMEMORY;
    }
    list[0] = copy;
    value->vt = VT_VECTOR | VT_LPWSTR;
    value->calpwstr.cElems = 1;
    value->calpwstr.pElems = list;
    return S_OK;
}

// The conversion allocates: its failure is a result, never an exception out of an interface method.
HRESULT MakeStringValueFromUtf8(const std::string& text, PROPVARIANT* value, bool list)
{
    PropVariantInit(value);
    try {
        const WideString wide = WideFromUtf8(text);
        return list ? MakeStringListValue(wide, value) : MakeStringValue(wide, value);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void MakeUInt32Value(uint32_t number, PROPVARIANT* value)
{
    PropVariantInit(value);
    value->vt = VT_UI4;
    value->ulVal = number;
}

void MakeUInt64Value(uint64_t number, PROPVARIANT* value)
{
    PropVariantInit(value);
    value->vt = VT_UI8;
    value->uhVal.QuadPart = number;
}

HRESULT MakeMetadataValue(const MetadataProperty& property, PROPVARIANT* value)
{
    PropVariantInit(value);
    switch (property.Kind) {
    case MetadataKind::String:
        return MakeStringValueFromUtf8(property.Text, value);
    case MetadataKind::Boolean:
        value->vt = VT_BOOL;
        value->boolVal = property.Boolean ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case MetadataKind::Date: {
        // The collection keeps only dates that fit; milliseconds are whole in AMF0 practice.
        const uint64_t units = (uint64_t)((int64_t)property.Number + FileTimeEpochMs) * 10000;
        value->vt = VT_FILETIME;
        value->filetime.dwLowDateTime = (DWORD)units;
        value->filetime.dwHighDateTime = (DWORD)(units >> 32);
        return S_OK;
    }
    case MetadataKind::Number:
    case MetadataKind::KeyframeCount:
        value->vt = VT_R8;
        value->dblVal = property.Number;
        return S_OK;
    }
    return E_UNEXPECTED;
}

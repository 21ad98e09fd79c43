// The stock media type of MFCreateMediaType: an attribute store with the queries of IMFMediaType.
#include "mf_attributes_base.h"

#include <new>

namespace {

// Keeps no fields besides the store: the major type, the compressed flag and the comparison are
// worked out from attributes on each call.
class MediaType : public qmx_native::AttributesBase<IMFMediaType> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFMediaType>(this, riid, ppv, {&IID_IMFAttributes, &IID_IMFMediaType});
    }

    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) override
    {
        if (!majorType)
            return E_INVALIDARG;
        // Fails when no major type was set, which IsEqual relies on to reject an unfinished type.
        return Store.GetGUID(MF_MT_MAJOR_TYPE, majorType);
    }

    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override
    {
        if (!compressed)
            return E_INVALIDARG;
        // A missing attribute counts as compressed, the same as a stored zero; a type is
        // uncompressed only if it says so with a nonzero value.
        UINT32 independent = 0;
        *compressed = FAILED(Store.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) || !independent;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override;

    HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID* format) override
    {
        if (format)
            *format = nullptr;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override { return E_NOTIMPL; }
};

// Equal values, or the key in neither store.
bool SameOrBothAbsent(IMFAttributes* ours, IMFAttributes* theirs, REFGUID key)
{
    PROPVARIANT mine, other;
    // Both are cleared at the end whether or not GetItem filled them, so they must start out
    // valid.
    PropVariantInit(&mine);
    PropVariantInit(&other);
    bool haveMine = SUCCEEDED(ours->GetItem(key, &mine));
    bool haveOther = SUCCEEDED(theirs->GetItem(key, &other));
    // A key present on one side only is a difference. The values are compared only when both were
    // found.
    bool same = haveMine == haveOther && (!haveMine || qmx_native::AttributeValuesEqual(mine, other));
    PropVariantClear(&mine);
    PropVariantClear(&other);
    return same;
}

// Every item of the smaller store is in the larger one with the same value, user data and the
// frame-rate range aside.
bool FormatDataMatches(IMFAttributes* ours, IMFAttributes* theirs)
{
    UINT32 ourCount = 0, theirCount = 0;
    if (FAILED(ours->GetCount(&ourCount)) || FAILED(theirs->GetCount(&theirCount)))
        return false;
    // Extra items in the larger store are ignored: 3 items match a store of 5 if those 3 agree.
    // With equal counts ours is walked.
    IMFAttributes* smaller = ourCount <= theirCount ? ours : theirs;
    IMFAttributes* larger = smaller == ours ? theirs : ours;
    UINT32 count = smaller == ours ? ourCount : theirCount;
    for (UINT32 i = 0; i < count; ++i) {
        GUID key;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(smaller->GetItemByIndex(i, &key, &value)))
            return false;
        // Stays TRUE for the skipped keys. User data has a flag of its own in IsEqual, so a
        // difference there must not clear this one too.
        BOOL same = TRUE;
        if (!IsEqualGUID(key, MF_MT_USER_DATA) && !IsEqualGUID(key, MF_MT_FRAME_RATE_RANGE_MAX) &&
            !IsEqualGUID(key, MF_MT_FRAME_RATE_RANGE_MIN))
            same = SUCCEEDED(larger->CompareItem(key, value, &same)) && same;
        PropVariantClear(&value);
        if (!same)
            return false;
    }
    return true;
}

// Sets one flag for each aspect that agrees. Take two types with the same major type, different
// subtypes and no user data: the major type and user data flags are set, but the subtype differs
// and also spoils the format data, so the result is S_FALSE.
HRESULT MediaType::IsEqual(IMFMediaType* other, DWORD* flags)
{
    if (!other || !flags)
        return E_INVALIDARG;
    *flags = 0;
    GUID ourMajor, theirMajor;
    // Both types need a major type; without one the call fails with the flags at zero.
    if (FAILED(GetMajorType(&ourMajor)) || FAILED(other->GetMajorType(&theirMajor)))
        return E_INVALIDARG;
    if (IsEqualGUID(ourMajor, theirMajor))
        *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
    if (SameOrBothAbsent(this, other, MF_MT_SUBTYPE))
        *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    if (FormatDataMatches(this, other))
        *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    if (SameOrBothAbsent(this, other, MF_MT_USER_DATA))
        *flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    const DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                      MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    // S_FALSE is a success code, so callers must compare with S_OK and not use SUCCEEDED to test
    // for equality.
    return *flags == all ? S_OK : S_FALSE;
}

} // namespace

STDAPI MFCreateMediaType(IMFMediaType** type)
{
    if (!type)
        return E_INVALIDARG;
    *type = new (std::nothrow) MediaType();
    return *type ? S_OK : E_OUTOFMEMORY;
}

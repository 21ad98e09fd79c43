/*
 * Holds a stream's list of media types and its one current type, and answers queries about both.
 * The list is filled at construction and does not change afterwards; the current type starts out
 * null and is replaced without being checked against the list. Each stored pointer owns a
 * reference, and each pointer handed out carries one of its own. Comparing types and asking for
 * the major type happen outside the lock, on references taken while it was held.
 */
#include "mf_media_type_handler.h"

namespace qmx_native {

MediaTypeHandler::MediaTypeHandler(IMFMediaType* const* types, DWORD count) : Types(types, types + count)
{
    for (IMFMediaType* type : Types)
        type->AddRef();
}

MediaTypeHandler::~MediaTypeHandler()
{
    for (IMFMediaType* type : Types)
        type->Release();
    SafeRelease(&Current);
}

HRESULT MediaTypeHandler::QueryInterface(REFIID riid, void** ppv)
{
    return QueryInterfaceOf<IMFMediaTypeHandler>(this, riid, ppv, {&IID_IMFMediaTypeHandler});
}

HRESULT MediaTypeHandler::IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest)
{
    // No closest match is ever suggested; the output is just cleared, even when type is null.
    if (closest)
        *closest = nullptr;
    if (!type)
        return E_POINTER;
    std::vector<IMFMediaType*> candidates;
    {
        std::lock_guard<std::mutex> guard(Lock);
        candidates = Types;
        for (IMFMediaType* candidate : candidates)
            candidate->AddRef();
    }
    // Major type, subtype and format data must agree; user data may differ.
    const DWORD needed = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                         MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    bool supported = false;
    for (IMFMediaType* candidate : candidates) {
        DWORD flags = 0;
        // IsEqual also succeeds with S_FALSE when the types agree only in part, so the flags
        // decide. The loop runs on after a match because every candidate still has a reference to
        // release.
        if (!supported && SUCCEEDED(candidate->IsEqual(type, &flags)) && (flags & needed) == needed)
            supported = true;
        candidate->Release();
    }
    return supported ? S_OK : MF_E_INVALIDMEDIATYPE;
}

HRESULT MediaTypeHandler::GetMediaTypeCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(Lock);
    *count = (DWORD)Types.size();
    return S_OK;
}

HRESULT MediaTypeHandler::GetMediaTypeByIndex(DWORD index, IMFMediaType** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    std::lock_guard<std::mutex> guard(Lock);
    if (index >= Types.size())
        return MF_E_NO_MORE_TYPES;
    *type = Types[index];
    (*type)->AddRef();
    return S_OK;
}

HRESULT MediaTypeHandler::SetCurrentMediaType(IMFMediaType* type)
{
    if (!type)
        return E_POINTER;
    // The new reference is taken before the old one is dropped, so setting the type that is
    // already current cannot destroy it.
    type->AddRef();
    IMFMediaType* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock);
        old = Current;
        Current = type;
    }
    // Released outside the lock, because a last release runs the type's destructor.
    SafeRelease(&old);
    return S_OK;
}

HRESULT MediaTypeHandler::GetCurrentMediaType(IMFMediaType** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    std::lock_guard<std::mutex> guard(Lock);
    if (!Current)
        return MF_E_NOT_INITIALIZED;
    *type = Current;
    Current->AddRef();
    return S_OK;
}

HRESULT MediaTypeHandler::GetMajorType(GUID* majorType)
{
    if (!majorType)
        return E_POINTER;
    IMFMediaType* type = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock);
        // The current type decides; before one is set, the first listed type.
        type = Current ? Current : (Types.empty() ? nullptr : Types.front());
        // The reference keeps the type alive once the lock is gone, even if another thread
        // replaces the current type.
        if (type)
            type->AddRef();
    }
    if (!type)
        return MF_E_ATTRIBUTENOTFOUND;
    HRESULT hr = type->GetMajorType(majorType);
    type->Release();
    return hr;
}

} // namespace qmx_native

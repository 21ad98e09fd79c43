// Reference counting for the stand-in's single-interface objects: an interlocked count that
// starts at 1 and deletes the object at 0.
#pragma once

#include <initializer_list>

#include "platform.h"

namespace qmx_native {

template <class Interface>
class RefCounted : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&RefCount); }

    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG count = InterlockedDecrement(&RefCount);
        if (count == 0)
            delete this;
        return (ULONG)count;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

private:
    LONG RefCount = 1;
};

// Answers IUnknown and the listed interface identifiers with the object itself.
template <class Interface>
HRESULT QueryInterfaceOf(Interface* object, REFIID riid, void** ppv, std::initializer_list<const IID*> ids)
{
    if (!ppv)
        return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* id : ids)
        known = known || IsEqualIID(riid, *id);
    if (!known) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    object->AddRef();
    *ppv = object;
    return S_OK;
}

} // namespace qmx_native

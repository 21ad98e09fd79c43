// The stock stream descriptor of MFCreateStreamDescriptor: an identifier, a media type handler
// over the stream's types, and an attribute store.
#include "mf_attributes_base.h"
#include "mf_media_type_handler.h"

#include <new>

namespace {

// Owns one reference to its handler from construction to destruction. The destructor is private,
// so outside code cannot delete a descriptor directly and has to give it up through its reference
// count.
class StreamDescriptor : public qmx_native::AttributesBase<IMFStreamDescriptor> {
public:
    // Takes over the handler's creation reference.
    StreamDescriptor(DWORD identifier, qmx_native::MediaTypeHandler* handler)
        : Identifier(identifier), Handler(handler)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFStreamDescriptor>(this, riid, ppv,
                                                                  {&IID_IMFAttributes, &IID_IMFStreamDescriptor});
    }

    HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* identifier) override
    {
        if (!identifier)
            return E_POINTER;
        *identifier = Identifier;
        return S_OK;
    }

    // Each call hands out the same handler rather than a copy, so callers share its state. The
    // reference added here belongs to the caller, who must release it.
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override
    {
        if (!handler)
            return E_POINTER;
        Handler->AddRef();
        *handler = Handler;
        return S_OK;
    }

private:
    ~StreamDescriptor() override { Handler->Release(); }

    const DWORD Identifier;
    // Not null: MFCreateStreamDescriptor builds a descriptor only once it has a handler, so the
    // methods use it unchecked.
    qmx_native::MediaTypeHandler* const Handler;
};

} // namespace

STDAPI MFCreateStreamDescriptor(DWORD identifier, DWORD typeCount, IMFMediaType** types,
                                IMFStreamDescriptor** descriptor)
{
    if (!descriptor)
        return E_POINTER;
    *descriptor = nullptr;
    if (typeCount == 0 || !types)
        return E_INVALIDARG;
    // A null entry anywhere refuses the whole list before anything is allocated.
    for (DWORD i = 0; i < typeCount; ++i)
        if (!types[i])
            return E_INVALIDARG;
    auto* handler = new (std::nothrow) qmx_native::MediaTypeHandler(types, typeCount);
    if (!handler)
        return E_OUTOFMEMORY;
    *descriptor = new (std::nothrow) StreamDescriptor(identifier, handler);
    // No descriptor exists to take over the handler's creation reference, so it is released here.
    // The caller's pointer is already null.
    if (!*descriptor) {
        handler->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

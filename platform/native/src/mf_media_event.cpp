// The stock media event of MFCreateMediaEvent: a type, an extended type, a status and a value,
// with an attribute store of its own.
#include "mf_attributes_base.h"

#include <new>

namespace {

// Type, extended type and status are fixed at construction. The value is set once by
// MFCreateMediaEvent before the event is handed out.
class MediaEvent : public qmx_native::AttributesBase<IMFMediaEvent> {
public:
    MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status)
        : Type(type), ExtendedType(extendedType), Status(status)
    {
        // Makes Value a valid empty variant, so the destructor can clear it even if no value was
        // ever copied in.
        PropVariantInit(&Value);
    }

    // Kept apart from the constructor because the copy can fail and a constructor has no HRESULT
    // to return. A null value leaves the event's value empty.
    HRESULT SetValue(const PROPVARIANT* value) { return value ? PropVariantCopy(&Value, value) : S_OK; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFMediaEvent>(this, riid, ppv, {&IID_IMFAttributes, &IID_IMFMediaEvent});
    }

    HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override
    {
        if (!type)
            return E_POINTER;
        *type = Type;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extendedType) override
    {
        if (!extendedType)
            return E_POINTER;
        *extendedType = ExtendedType;
        return S_OK;
    }

    // The event's status goes to the output; the return value tells only whether the call worked,
    // so an event carrying a failure still yields S_OK.
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override
    {
        if (!status)
            return E_POINTER;
        *status = Status;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        // The caller gets a copy of its own to clear, which stays valid after the event is gone.
        return PropVariantCopy(value, &Value);
    }

private:
    ~MediaEvent() override { PropVariantClear(&Value); }

    const MediaEventType Type;
    const GUID ExtendedType;
    const HRESULT Status;
    PROPVARIANT Value;
};

} // namespace

STDAPI MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                          IMFMediaEvent** event)
{
    if (!event)
        return E_POINTER;
    *event = nullptr;
    MediaEvent* created = new (std::nothrow) MediaEvent(type, extendedType, status);
    if (!created)
        return E_OUTOFMEMORY;
    HRESULT hr = created->SetValue(value);
    if (FAILED(hr)) {
        // Frees the half-built event; the caller's pointer is still null.
        created->Release();
        return hr;
    }
    *event = created;
    return S_OK;
}

// The free-standing attribute store of MFCreateAttributes.
#include "mf_attributes_base.h"

#include <new>

namespace {

// Adds just the interface lookup to AttributesBase, which supplies the attribute methods.
class Attributes : public qmx_native::AttributesBase<IMFAttributes> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return qmx_native::QueryInterfaceOf<IMFAttributes>(this, riid, ppv, {&IID_IMFAttributes});
    }
};

} // namespace

// The second parameter, a hint for the initial size, is ignored.
STDAPI MFCreateAttributes(IMFAttributes** attributes, UINT32)
{
    if (!attributes)
        return E_POINTER;
    *attributes = new (std::nothrow) Attributes();
    return *attributes ? S_OK : E_OUTOFMEMORY;
}

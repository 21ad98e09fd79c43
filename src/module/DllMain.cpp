// The module's entry points: DllMain, the class-object lookup and the unload query.
#include <new>

#include "handler/FLVByteStreamHandler.h"
#include "module/ClassFactory.h"
#include "module/FLVPropertyHandler.h"
#include "module/ModuleIdentity.h"
#include "support/BaseObject.h"

namespace {

struct ClassEntry {
    const CLSID* ClassId;
    MediaFoundationSamples::CreateInstanceFn Create;
};

const ClassEntry ClassTable[] = {
    {&CLSID_QMXFFLVByteStreamHandler, &FLVByteStreamHandler::CreateInstance},
    {&CLSID_QMXFFLVPropertyHandler, &FLVPropertyHandler::CreateInstance},
};

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        RecordModuleHandle((HMODULE)module);
    return TRUE;
}
QMX_MODULE_ENTRY_POINT(DllMain)

STDAPI DllCanUnloadNow()
{
    return MediaFoundationSamples::BaseObject::LiveObjectCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    for (const ClassEntry& entry : ClassTable) {
        if (IsEqualCLSID(clsid, *entry.ClassId)) {
            MediaFoundationSamples::ClassFactory* factory =
                new (std::nothrow) MediaFoundationSamples::ClassFactory(entry.Create);
            if (!factory)
                return E_OUTOFMEMORY;
            HRESULT hr = factory->QueryInterface(riid, ppv);
            factory->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

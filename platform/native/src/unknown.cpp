#include "platform.h"

STDAPI QISearch(void* that, const QITAB* table, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!that || !table)
        return E_NOINTERFACE;
    for (const QITAB* entry = table; entry->piid; ++entry) {
        if (IsEqualIID(riid, *entry->piid)) {
            IUnknown* found = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + entry->dwOffset);
            found->AddRef();
            *ppv = found;
            return S_OK;
        }
    }
    if (IsEqualIID(riid, IID_IUnknown) && table->piid) {
        IUnknown* found = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + table->dwOffset);
        found->AddRef();
        *ppv = found;
        return S_OK;
    }
    return E_NOINTERFACE;
}

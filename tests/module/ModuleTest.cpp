/*
 * Calls the module's exported entry points directly, as COM would, and follows one factory and one
 * handler from creation to release. DllCanUnloadNow must refuse while the handler or a server lock
 * is out. The last checks look at the live objects of the whole process, so an object leaked by an
 * earlier test fails them too.
 */
#include <gtest/gtest.h>

#include "module/ModuleIdentity.h"
#include "support/BaseObject.h"

STDAPI DllCanUnloadNow();
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

namespace {

TEST(ModuleTest, HandsOutAFactoryForItsOneClassOnly)
{
    void* object = &object;
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_QMXFFLVByteStreamHandler, IID_IUnknown, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(DllGetClassObject(CLSID_QMXFFLVByteStreamHandler, IID_IMFMediaSource, &object), E_NOINTERFACE);

    IUnknown* outer = factory;
    IUnknown* handler = nullptr;
    // An outer object may ask for IUnknown only, so this call gets as far as the refusal to
    // aggregate; the next one is turned down for its interface first.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&handler)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IMFByteStreamHandler, reinterpret_cast<void**>(&handler)),
              E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMFByteStreamHandler, reinterpret_cast<void**>(&handler)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a handler is alive";
    handler->Release();

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(factory->Release(), 0u) << "the caller held the only reference";
    EXPECT_EQ(DllCanUnloadNow(), MediaFoundationSamples::BaseObject::LiveObjectCount() == 0 ? S_OK : S_FALSE);
    EXPECT_EQ(MediaFoundationSamples::BaseObject::LiveObjectCount(), 0) << "every test leaves nothing alive";
}

} // namespace

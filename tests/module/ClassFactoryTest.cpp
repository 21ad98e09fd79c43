/*
 * Drives a ClassFactory built over a creation function that makes no object, so the tests can tell
 * the factory's own answers from results it passes on. The first test covers interface queries,
 * the aggregation rule and the reference count; the second shows that server locks move the count
 * of live objects. Each test owns the reference that new gives it.
 */
#include <gtest/gtest.h>

#include "module/ClassFactory.h"
#include "support/BaseObject.h"

namespace {

using MediaFoundationSamples::BaseObject;
using MediaFoundationSamples::ClassFactory;

int Creations = 0;
HRESULT CountingCreate(IUnknown*, REFIID, void** ppv)
{
    ++Creations;
    *ppv = nullptr;
    // A success code other than S_OK, so a test can tell that the factory returns this result
    // unchanged.
    return S_FALSE;
}

TEST(ClassFactoryTest, AnswersItsInterfacesAndPassesCreationOn)
{
    ClassFactory* factory = new ClassFactory(CountingCreate);
    void* found = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, &found), S_OK);
    EXPECT_EQ(found, static_cast<IClassFactory*>(factory));
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, &found), S_OK);
    // A non-null value, so that the refused query below is seen to clear the pointer.
    found = factory;
    EXPECT_EQ(factory->QueryInterface(IID_IAsyncReader, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    Creations = 0;
    IUnknown* outer = factory;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IClassFactory, &found), E_NOINTERFACE);
    EXPECT_EQ(Creations, 0) << "an outer object that asks for more than IUnknown never reaches creation";
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &found), S_FALSE);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &found), S_FALSE);
    EXPECT_EQ(Creations, 2);

    // Three references are out: the one from new and one for each of the two successful queries.
    EXPECT_EQ(factory->Release(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(ClassFactoryTest, ServerLocksCountWithLiveObjects)
{
    ClassFactory* factory = new ClassFactory(CountingCreate);
    LONG before = BaseObject::LiveObjectCount();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(BaseObject::LiveObjectCount(), before + 2);
    factory->LockServer(FALSE);
    EXPECT_EQ(BaseObject::LiveObjectCount(), before + 1) << "two locks need two unlocks";
    factory->LockServer(FALSE);
    EXPECT_EQ(BaseObject::LiveObjectCount(), before);
    factory->Release();
}

} // namespace

/*
 * Checks the order, emptiness and reference counts of List and ComPtrList, and that a StartOp
 * gives back what it holds. Plain ints show the order in which items leave a list. Counted objects
 * on the stack show who owns a reference at each step, since their count can be read directly and
 * reaching zero destroys nothing.
 */
#include <gtest/gtest.h>

#include "source/List.h"
#include "source/SourceOp.h"

namespace {

using MediaFoundationSamples::ComPtrList;
using MediaFoundationSamples::List;

// A counted object to watch the lists' references.
struct Counted : public IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++References; }
    // Only counts: the objects live on the stack, so Release must not delete them.
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--References; }
    int References = 1;
};

TEST(ListTest, KeepsOrderAndRefusesToRemoveFromEmpty)
{
    List<int> list;
    EXPECT_EQ(list.RemoveFront(nullptr), E_INVALIDARG);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(list.InsertBack(i), S_OK);
    EXPECT_EQ(list.GetCount(), 3u);
    int item = 0;
    ASSERT_EQ(list.GetFront(&item), S_OK);
    EXPECT_EQ(item, 1);
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(list.RemoveFront(&item), S_OK);
        EXPECT_EQ(item, expected);
    }
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.LinkAfter(1, nullptr), E_POINTER);
}

TEST(ListTest, ReusedNodesKeepOrderAcrossFillsAndDrains)
{
    // Fills past the nodes a list keeps, drains, and fills again from the kept ones.
    List<int> list;
    int next = 0, expected = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(list.InsertBack(next++), S_OK);
        // Even rounds remove 25 items and odd rounds 40, so the rounds end with 15, 15, 30 and 30
        // items. The list stays partly filled while nodes are reused, and 160 - 130 = 30 items are
        // left for RemoveAll.
        for (int i = 0; i < (round % 2 ? 40 : 25); ++i) {
            int item = -1;
            ASSERT_EQ(list.RemoveFront(&item), S_OK);
            EXPECT_EQ(item, expected++);
        }
    }
    EXPECT_EQ(list.GetCount(), (uint32_t)(next - expected));
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    // RemoveAll must leave the list usable: the next insert becomes the front.
    ASSERT_EQ(list.InsertBack(7), S_OK);
    int item = 0;
    ASSERT_EQ(list.GetFront(&item), S_OK);
    EXPECT_EQ(item, 7);
}

TEST(ComPtrListTest, HoldsOneReferencePerItem)
{
    Counted a, b;
    {
        // b stays in the list until this scope ends, which leaves its reference to the destructor.
        ComPtrList<IUnknown, false> list;
        ASSERT_EQ(list.InsertBack(&a), S_OK);
        ASSERT_EQ(list.InsertBack(&b), S_OK);
        EXPECT_EQ(a.References, 2);
        IUnknown* front = nullptr;
        ASSERT_EQ(list.GetFront(&front), S_OK);
        EXPECT_EQ(front, &a);
        EXPECT_EQ(a.References, 3) << "the front comes with a new reference";
        front->Release();
        ASSERT_EQ(list.RemoveFront(&front), S_OK);
        EXPECT_EQ(a.References, 2) << "handed over: the list's reference is gone, the caller's is new";
        front->Release();
        EXPECT_EQ(a.References, 1);
    }
    EXPECT_EQ(b.References, 1) << "the destructor releases what is left";
}

TEST(ComPtrListTest, NullItemsAreRefusedOrKeptByTheFlag)
{
    ComPtrList<IUnknown, false> strict;
    EXPECT_EQ(strict.InsertBack(nullptr), E_POINTER);
    EXPECT_TRUE(strict.IsEmpty());

    ComPtrList<IUnknown, true> tokens;
    ASSERT_EQ(tokens.InsertBack(nullptr), S_OK);
    EXPECT_EQ(tokens.GetCount(), 1u);
    Counted marker;
    // Starts at a known address, since a null result could not otherwise be told from an untouched
    // pointer.
    IUnknown* out = &marker;
    EXPECT_EQ(tokens.GetFront(&out), S_OK);
    EXPECT_EQ(out, &marker) << "a null item leaves the out-pointer untouched";
    EXPECT_EQ(tokens.RemoveFront(&out), S_OK);
    EXPECT_EQ(out, &marker);
    EXPECT_TRUE(tokens.IsEmpty());
}

TEST(SourceOpTest, StartOpReleasesItsDescriptorAndData)
{
    IMFPresentationDescriptor* descriptor = nullptr;
    IMFStreamDescriptor* stream = nullptr;
    IMFMediaType* type = nullptr;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    ASSERT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
    ASSERT_EQ(MFCreateStreamDescriptor(0, 1, &type, &stream), S_OK);
    ASSERT_EQ(MFCreatePresentationDescriptor(1, &stream, &descriptor), S_OK);

    Counted carried;
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_UNKNOWN;
    position.punkVal = &carried;
    descriptor->AddRef();
    // Release returns the remaining count, so an AddRef and Release pair reads it without changing
    // it.
    ULONG before = descriptor->Release();
    StartOp* op = new StartOp(descriptor, &position);
    ASSERT_EQ(op->Result, S_OK);
    EXPECT_EQ(carried.References, 2) << "the position is a copy";
    EXPECT_EQ(op->Type, OpStart);
    // This is the only reference, so the operation is destroyed here and the checks below see its
    // cleanup.
    op->Release();
    EXPECT_EQ(carried.References, 1) << "the data is cleared";
    descriptor->AddRef();
    EXPECT_EQ(descriptor->Release(), before) << "the descriptor reference is given back";

    descriptor->Release();
    stream->Release();
    type->Release();
}

} // namespace

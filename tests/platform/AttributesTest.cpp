// The attribute store every Media Foundation object shares: typed round trips, refusals,
// enumeration, comparison and copying.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/RecordingCallback.h"

namespace {

using flvtest::CountedObject;

// Keys of the test's own, so nothing the platform sets can collide with them.
constexpr GUID KeyA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
// The three keys differ only in their last byte, so a store that compared just the leading part of
// a GUID would mix them up and fail the tests that use two or three of them.
constexpr GUID KeyB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
constexpr GUID KeyC = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};
constexpr GUID ValueGuid = {0xdeadbeef, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c}};

// Each test gets a fresh store from SetUp, and TearDown gives back the one reference the fixture
// owns. A test may release Store early through SafeRelease, which has to leave the pointer null so
// that TearDown does not release it again.
class AttributesTest : public ::testing::Test {
protected:
    // The 4 is only the initial size the store is asked to allocate for, not a limit: one test
    // below puts 11 items into the same store.
    void SetUp() override { ASSERT_EQ(MFCreateAttributes(&Store, 4), S_OK); }
    void TearDown() override { SafeRelease(&Store); }

    // Makes a second, empty store for tests that compare or copy. The caller owns the returned
    // reference and must release it. A failed creation is recorded here without ending the test,
    // so callers check the pointer for null before using it.
    IMFAttributes* NewStore()
    {
        IMFAttributes* store = nullptr;
        EXPECT_EQ(MFCreateAttributes(&store, 0), S_OK);
        return store;
    }

    // Declared before the store, so that it outlives whatever the store still holds.
    CountedObject Object;
    IMFAttributes* Store = nullptr;
};

// All six value types go through the same key in turn, each Set replacing the value before it.
// That is why the count at the end must be 1 and not 6.
TEST_F(AttributesTest, EveryTypeRoundTrips)
{
    const UINT8 blob[] = {1, 2, 3, 250};
    // The top bit is set, so a value that was sign-extended or kept in a narrower field on the way
    // would not come back equal.
    ASSERT_EQ(Store->SetUINT32(KeyA, 0xFEDCBA98u), S_OK);
    UINT32 u32 = 0;
    EXPECT_EQ(Store->GetUINT32(KeyA, &u32), S_OK);
    EXPECT_EQ(u32, 0xFEDCBA98u);

    // The two 32-bit halves differ, so swapped or dropped halves would show in the value read
    // back.
    ASSERT_EQ(Store->SetUINT64(KeyA, 0x0123456789ABCDEFull), S_OK) << "a key takes a value of another type";
    UINT64 u64 = 0;
    EXPECT_EQ(Store->GetUINT64(KeyA, &u64), S_OK);
    EXPECT_EQ(u64, 0x0123456789ABCDEFull);

    // -2.5 has an exact binary representation, so comparing with == is sound here and needs no
    // tolerance.
    ASSERT_EQ(Store->SetDouble(KeyA, -2.5), S_OK);
    double d = 0;
    EXPECT_EQ(Store->GetDouble(KeyA, &d), S_OK);
    EXPECT_EQ(d, -2.5);

    ASSERT_EQ(Store->SetGUID(KeyA, ValueGuid), S_OK);
    GUID g = GUID_NULL;
    EXPECT_EQ(Store->GetGUID(KeyA, &g), S_OK);
    EXPECT_TRUE(IsEqualGUID(g, ValueGuid));

    ASSERT_EQ(Store->SetString(KeyA, L"Z:\\clips\\one.flv"), S_OK);
    // Lengths count characters without the terminating zero: "Z:\clips\" is 9 characters and
    // "one.flv" is 7, which makes 16.
    UINT32 length = 0;
    EXPECT_EQ(Store->GetStringLength(KeyA, &length), S_OK);
    EXPECT_EQ(length, 16u);
    WCHAR text[64] = {};
    // Reset so that the 16 checked below must come from GetString itself and not from the earlier
    // GetStringLength.
    length = 0;
    EXPECT_EQ(Store->GetString(KeyA, text, 64, &length), S_OK);
    EXPECT_EQ(std::wstring(text), L"Z:\\clips\\one.flv");
    EXPECT_EQ(length, 16u);
    // The allocating getters hand over a block of task memory that the caller must free with
    // CoTaskMemFree. The null check comes first because the string is read through the pointer.
    LPWSTR allocated = nullptr;
    EXPECT_EQ(Store->GetAllocatedString(KeyA, &allocated, &length), S_OK);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::wstring(allocated), L"Z:\\clips\\one.flv");
    CoTaskMemFree(allocated);

    ASSERT_EQ(Store->SetBlob(KeyA, blob, sizeof(blob)), S_OK);
    UINT32 size = 0;
    EXPECT_EQ(Store->GetBlobSize(KeyA, &size), S_OK);
    EXPECT_EQ(size, 4u);
    // The buffer is twice as large as the blob, so the size of 4 checked below is the number of
    // bytes stored and not the capacity passed in.
    UINT8 copy[8] = {};
    EXPECT_EQ(Store->GetBlob(KeyA, copy, sizeof(copy), &size), S_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(copy, blob, 4), 0);
    UINT8* allocatedBlob = nullptr;
    EXPECT_EQ(Store->GetAllocatedBlob(KeyA, &allocatedBlob, &size), S_OK);
    ASSERT_NE(allocatedBlob, nullptr);
    EXPECT_EQ(std::memcmp(allocatedBlob, blob, 4), 0);
    CoTaskMemFree(allocatedBlob);

    UINT32 count = 0;
    EXPECT_EQ(Store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u) << "every Set replaced the one item";
}

// The reference count is traced step by step: 1 held by the test, 2 after SetUnknown, 3 while
// found is held, back to 2 when found is released, and 1 once the item is deleted.
TEST_F(AttributesTest, ObjectsAreHeldWithAReferenceAndAnsweredByQueryInterface)
{
    CountedObject& object = Object;
    ASSERT_EQ(Store->SetUnknown(KeyA, &object), S_OK);
    EXPECT_EQ(object.References(), 2);
    IUnknown* found = nullptr;
    ASSERT_EQ(Store->GetUnknown(KeyA, IID_IUnknown, reinterpret_cast<void**>(&found)), S_OK);
    EXPECT_EQ(found, &object);
    EXPECT_EQ(object.References(), 3);
    found->Release();
    // Starts as a non-null pointer, so the null check below proves that the failed call cleared
    // its output.
    void* missing = &object;
    // The item does hold an object, so the type matches and the refusal comes from the object's
    // QueryInterface. An item of another type would give MF_E_INVALIDTYPE instead.
    EXPECT_EQ(Store->GetUnknown(KeyA, IID_IMFSample, &missing), E_NOINTERFACE);
    EXPECT_EQ(missing, nullptr);
    MF_ATTRIBUTE_TYPE type;
    EXPECT_EQ(Store->GetItemType(KeyA, &type), S_OK);
    EXPECT_EQ(type, MF_ATTRIBUTE_IUNKNOWN);
    EXPECT_EQ(Store->DeleteItem(KeyA), S_OK);
    EXPECT_EQ(object.References(), 1) << "deleting the item releases the object";

    // Stored again under another key so that this time the end of the store, not a delete, has to
    // drop the reference.
    ASSERT_EQ(Store->SetUnknown(KeyB, &object), S_OK);
    SafeRelease(&Store);
    EXPECT_EQ(object.References(), 1) << "the store's last release releases the object";
}

// Only KeyA is ever set, to a UINT32; KeyB and KeyC stay missing. The table shows that the two
// failures have different codes: a missing key gives MF_E_ATTRIBUTENOTFOUND, while a key holding
// another type gives MF_E_INVALIDTYPE.
TEST_F(AttributesTest, MissingKeysAndWrongTypesAreRefused)
{
    ASSERT_EQ(Store->SetUINT32(KeyA, 7), S_OK);
    // These outputs are left uninitialized because no case reads them; only the returned codes are
    // checked.
    UINT32 u32;
    UINT64 u64;
    double d;
    GUID g;
    WCHAR text[8];
    UINT32 length;
    UINT8 blob[8];
    IUnknown* object;
    // The calls run while the table is being initialized, in the order written, so every result is
    // already collected when the loop starts. A new row must not change the store in a way that
    // later rows do not expect.
    const struct {
        const char* Label;
        HRESULT Result;
        HRESULT Expected;
    } cases[] = {
        {"GetUINT32 of a missing key", Store->GetUINT32(KeyB, &u32), MF_E_ATTRIBUTENOTFOUND},
        {"GetUINT64 of a UINT32", Store->GetUINT64(KeyA, &u64), MF_E_INVALIDTYPE},
        {"GetDouble of a UINT32", Store->GetDouble(KeyA, &d), MF_E_INVALIDTYPE},
        {"GetGUID of a UINT32", Store->GetGUID(KeyA, &g), MF_E_INVALIDTYPE},
        {"GetString of a UINT32", Store->GetString(KeyA, text, 8, &length), MF_E_INVALIDTYPE},
        {"GetStringLength of a missing key", Store->GetStringLength(KeyB, &length), MF_E_ATTRIBUTENOTFOUND},
        {"GetBlob of a UINT32", Store->GetBlob(KeyA, blob, 8, &length), MF_E_INVALIDTYPE},
        {"GetBlobSize of a missing key", Store->GetBlobSize(KeyB, &length), MF_E_ATTRIBUTENOTFOUND},
        {"GetUnknown of a UINT32", Store->GetUnknown(KeyA, IID_IUnknown, reinterpret_cast<void**>(&object)),
         MF_E_INVALIDTYPE},
        {"GetItem of a missing key", Store->GetItem(KeyB, nullptr), MF_E_ATTRIBUTENOTFOUND},
        {"GetItem without a value asks whether the key is there", Store->GetItem(KeyA, nullptr), S_OK},
        {"DeleteItem of a missing key", Store->DeleteItem(KeyC), S_OK},
    };
    // The check does not stop at a failure, so one run reports every row that is wrong.
    for (const auto& c : cases)
        EXPECT_EQ(c.Result, c.Expected) << c.Label;
}

TEST_F(AttributesTest, GetStringNeedsRoomForTheTerminatingZero)
{
    // The handler reads the origin name into 1300 characters: a name of 1300 does not fit.
    const struct {
        size_t Characters;
        // Buffer is the capacity in characters, terminating zero included. 1299 characters need
        // 1300 places and just fit, while 1300 characters would need 1301. An empty string still
        // needs one place.
        UINT32 Buffer;
        HRESULT Expected;
    } cases[] = {
        {1299, 1300, S_OK},
        {1300, 1300, E_NOT_SUFFICIENT_BUFFER},
        {1301, 1300, E_NOT_SUFFICIENT_BUFFER},
        {0, 1, S_OK},
    };
    // Each case replaces the string under the same key, so the rows do not depend on each other.
    for (const auto& c : cases) {
        std::wstring name(c.Characters, L'n');
        ASSERT_EQ(Store->SetString(MF_BYTESTREAM_ORIGIN_NAME, name.c_str()), S_OK);
        // Filled with '?' so that the terminator has to be written by GetString. In the {0, 1}
        // case the buffer starts as two '?' characters, and reading back an empty name proves the
        // first became zero.
        std::vector<WCHAR> buffer(c.Buffer + 1, L'?');
        // A value no case expects, so a length that was never written would be noticed.
        UINT32 length = 12345;
        EXPECT_EQ(Store->GetString(MF_BYTESTREAM_ORIGIN_NAME, buffer.data(), c.Buffer, &length), c.Expected)
            << c.Characters << " characters into " << c.Buffer;
        // After a refusal neither the length nor the buffer is checked, so the test fixes no
        // contents for them.
        if (c.Expected == S_OK) {
            EXPECT_EQ(length, c.Characters);
            EXPECT_EQ(std::wstring(buffer.data()), name);
        }
    }
}

TEST_F(AttributesTest, BlobsMustFitTheCallersBuffer)
{
    const UINT8 blob[] = {9, 8, 7};
    ASSERT_EQ(Store->SetBlob(KeyA, blob, 3), S_OK);
    // One byte shorter than the stored blob. The refusal is the whole check: nothing is assumed
    // about how many bytes, if any, were copied.
    UINT8 small[2];
    UINT32 size = 0;
    EXPECT_EQ(Store->GetBlob(KeyA, small, 2, &size), E_NOT_SUFFICIENT_BUFFER);
    // The length is 0 but the pointer is still valid, so this covers an empty blob and says
    // nothing about a null one. KeyB must then exist with size 0 and not count as missing.
    ASSERT_EQ(Store->SetBlob(KeyB, blob, 0), S_OK) << "an empty blob is a value too";
    EXPECT_EQ(Store->GetBlobSize(KeyB, &size), S_OK);
    EXPECT_EQ(size, 0u);
}

TEST_F(AttributesTest, ItemsAreEnumeratedInTheOrderTheyWereSet)
{
    // The keys are set as C, A, B on purpose: an order sorted by key would give A, B, C and fail
    // the comparison below.
    ASSERT_EQ(Store->SetUINT32(KeyC, 3), S_OK);
    ASSERT_EQ(Store->SetUINT32(KeyA, 1), S_OK);
    ASSERT_EQ(Store->SetGUID(KeyB, ValueGuid), S_OK);
    ASSERT_EQ(Store->SetUINT32(KeyA, 11), S_OK) << "replacing keeps the place";
    const GUID* expected[] = {&KeyC, &KeyA, &KeyB};
    UINT32 count = 0;
    ASSERT_EQ(Store->GetCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    for (UINT32 i = 0; i < count; ++i) {
        GUID key;
        PROPVARIANT value;
        // The variant is initialized before each read and cleared after it, because the store
        // returns a copy whose contents the caller has to free.
        PropVariantInit(&value);
        ASSERT_EQ(Store->GetItemByIndex(i, &key, &value), S_OK);
        EXPECT_TRUE(IsEqualGUID(key, *expected[i])) << "item " << i;
        // Index 1 is KeyA, the item set twice. It must hold 11, the later value, in the place the
        // first Set gave it.
        if (i == 1) {
            EXPECT_EQ(value.vt, VT_UI4);
            EXPECT_EQ(value.ulVal, 11u);
        }
        PropVariantClear(&value);
    }
    GUID key;
    // With three items the valid indexes are 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(Store->GetItemByIndex(3, &key, nullptr), E_INVALIDARG);
    EXPECT_EQ(Store->DeleteAllItems(), S_OK);
    EXPECT_EQ(Store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

// Enough items to outgrow any small array a store starts with, deleted from the front, the
// middle and the back, replaced, and cleared with objects among them.
TEST_F(AttributesTest, ManyItemsKeepTheirOrderThroughDeletesReplacementsAndAClear)
{
    // Derives distinct keys by changing only Data1: item 5 gets 0x70000005. Any index outside the
    // range that was set, such as 99, gives a key the store does not hold.
    auto keyOf = [](UINT32 i) {
        GUID key = KeyA;
        key.Data1 = 0x70000000u + i;
        return key;
    };
    // More than twice the 4 that SetUp asks for, so the store has to grow while it already holds
    // objects.
    constexpr UINT32 Count = 11;
    for (UINT32 i = 0; i < Count; ++i) {
        // Two kinds of item are interleaved, so growing or closing a gap has to move references as
        // well as plain numbers correctly.
        if (i % 3 == 0)
            ASSERT_EQ(Store->SetUnknown(keyOf(i), &Object), S_OK);
        else
            ASSERT_EQ(Store->SetUINT64(keyOf(i), 1000 + i), S_OK);
    }
    EXPECT_EQ(Object.References(), 1 + 4) << "items 0, 3, 6 and 9 hold the object";
    // Items 0, 5 and 10 go. Of these only item 0 holds the object, so its count drops from 5 to 4,
    // and 8 of the 11 items remain.
    ASSERT_EQ(Store->DeleteItem(keyOf(0)), S_OK);
    ASSERT_EQ(Store->DeleteItem(keyOf(5)), S_OK);
    ASSERT_EQ(Store->DeleteItem(keyOf(Count - 1)), S_OK);
    ASSERT_EQ(Store->DeleteItem(keyOf(99)), S_OK) << "a key not there is no error";
    ASSERT_EQ(Store->SetUINT64(keyOf(2), 7), S_OK) << "replacing keeps the place";
    EXPECT_EQ(Object.References(), 1 + 3);
    const UINT32 expected[] = {1, 2, 3, 4, 6, 7, 8, 9};
    UINT32 count = 0;
    ASSERT_EQ(Store->GetCount(&count), S_OK);
    ASSERT_EQ(count, (UINT32)(sizeof expected / sizeof expected[0]));
    for (UINT32 i = 0; i < count; ++i) {
        GUID key;
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(Store->GetItemByIndex(i, &key, &value), S_OK);
        EXPECT_TRUE(IsEqualGUID(key, keyOf(expected[i]))) << "item " << i;
        // The original index decides the type, not the position i: position 2 holds item 3, an
        // object. Among the numbers, item 2 must read 7 after its replacement, while item 4, for
        // example, still reads 1004.
        if (expected[i] % 3 == 0) {
            EXPECT_EQ(value.vt, VT_UNKNOWN) << "item " << i;
        } else {
            EXPECT_EQ(value.vt, VT_UI8) << "item " << i;
            EXPECT_EQ(value.uhVal.QuadPart, expected[i] == 2 ? 7u : 1000u + expected[i]) << "item " << i;
        }
        // An object item comes back with a reference of its own. Without this clear, the count of
        // 1 expected after DeleteAllItems could not be reached.
        PropVariantClear(&value);
    }
    ASSERT_EQ(Store->DeleteAllItems(), S_OK);
    EXPECT_EQ(Object.References(), 1) << "the clear let the objects go";
    ASSERT_EQ(Store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // The same keys return with another type, so anything left behind by the clear would show up
    // as a wrong count or value.
    for (UINT32 i = 0; i < Count; ++i)
        ASSERT_EQ(Store->SetUINT32(keyOf(i), i), S_OK) << "the store is used again after the clear";
    UINT32 value = 0;
    ASSERT_EQ(Store->GetUINT32(keyOf(Count - 1), &value), S_OK);
    EXPECT_EQ(value, Count - 1);
    ASSERT_EQ(Store->GetCount(&count), S_OK);
    EXPECT_EQ(count, Count);
}

TEST_F(AttributesTest, SetItemAndGetItemCarryEveryStorableVariant)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI8;
    value.uhVal.QuadPart = 5;
    // The store must take a copy: the local variant is changed to 6 a few lines below, and GetItem
    // still has to return 5.
    ASSERT_EQ(Store->SetItem(KeyA, value), S_OK);
    BOOL same = FALSE;
    EXPECT_EQ(Store->CompareItem(KeyA, value, &same), S_OK);
    EXPECT_TRUE(same);
    value.uhVal.QuadPart = 6;
    EXPECT_EQ(Store->CompareItem(KeyA, value, &same), S_OK);
    EXPECT_FALSE(same);
    // A missing key is an answer and not an error here: the call succeeds and reports FALSE,
    // unlike GetItem, which fails with MF_E_ATTRIBUTENOTFOUND. As same is already FALSE, this line
    // does not show that the call wrote it.
    EXPECT_EQ(Store->CompareItem(KeyB, value, &same), S_OK);
    EXPECT_FALSE(same) << "a missing key compares unequal";

    PROPVARIANT read;
    PropVariantInit(&read);
    ASSERT_EQ(Store->GetItem(KeyA, &read), S_OK);
    EXPECT_EQ(read.vt, VT_UI8);
    EXPECT_EQ(read.uhVal.QuadPart, 5u);
    PropVariantClear(&read);

    const VARTYPE refused[] = {VT_EMPTY, VT_I4, VT_I8, VT_R4, VT_BOOL};
    for (VARTYPE type : refused) {
        // Overwriting the variant without clearing it loses nothing, because it has held only
        // plain numbers so far.
        PropVariantInit(&value);
        value.vt = type; // not one of the attribute types
        EXPECT_EQ(Store->SetItem(KeyB, value), MF_E_INVALIDTYPE) << "type " << type;
    }

    // Objects never compare equal, not even to themselves.
    ASSERT_EQ(Store->SetUnknown(KeyC, &Object), S_OK);
    PropVariantInit(&value);
    value.vt = VT_UNKNOWN;
    // Borrows the pointer without adding a reference, so this variant must not be passed to
    // PropVariantClear, which would release a reference the test never took.
    value.punkVal = &Object;
    // Set to TRUE first, so the FALSE expected below has to be written by CompareItem.
    same = TRUE;
    EXPECT_EQ(Store->CompareItem(KeyC, value, &same), S_OK);
    EXPECT_FALSE(same);
}

TEST_F(AttributesTest, CompareFollowsEachMatchType)
{
    // ours: A=1, B=2; theirs as each case builds it.
    ASSERT_EQ(Store->SetUINT32(KeyA, 1), S_OK);
    ASSERT_EQ(Store->SetUINT32(KeyB, 2), S_OK);
    struct Item {
        const GUID* Key;
        UINT32 Value;
    };
    const struct {
        const char* Label;
        std::vector<Item> Theirs;
        // The expected answer for each match type. Our: each of our items is in theirs with the
        // same value. Their: the reverse. All: both at once. Intersection: the keys present in
        // both have equal values, which also holds when no key is shared, as in "disjoint".
        // Smaller: the items of the store with fewer items are all in the other, so an empty store
        // matches.
        bool Our, Their, All, Intersection, Smaller;
    } cases[] = {
        {"identical", {{&KeyA, 1}, {&KeyB, 2}}, true, true, true, true, true},
        {"theirs has one more", {{&KeyA, 1}, {&KeyB, 2}, {&KeyC, 3}}, true, false, false, true, true},
        {"theirs has one less", {{&KeyA, 1}}, false, true, false, true, true},
        {"one value differs", {{&KeyA, 1}, {&KeyB, 9}}, false, false, false, false, false},
        {"disjoint", {{&KeyC, 3}}, false, false, false, true, false},
        {"empty", {}, false, true, false, true, true},
    };
    for (const auto& c : cases) {
        // A new store per case, so items from one row cannot leak into the next.
        IMFAttributes* theirs = NewStore();
        ASSERT_NE(theirs, nullptr);
        for (const Item& item : c.Theirs)
            ASSERT_EQ(theirs->SetUINT32(*item.Key, item.Value), S_OK);
        const struct {
            MF_ATTRIBUTES_MATCH_TYPE Type;
            bool Expected;
        } matches[] = {
            {MF_ATTRIBUTES_MATCH_OUR_ITEMS, c.Our},
            {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, c.Their},
            {MF_ATTRIBUTES_MATCH_ALL_ITEMS, c.All},
            {MF_ATTRIBUTES_MATCH_INTERSECTION, c.Intersection},
            {MF_ATTRIBUTES_MATCH_SMALLER, c.Smaller},
        };
        for (const auto& match : matches) {
            // Starts as the opposite of the expected answer, so a Compare that succeeds without
            // writing its result fails the check.
            BOOL result = !match.Expected;
            EXPECT_EQ(Store->Compare(theirs, match.Type, &result), S_OK);
            EXPECT_EQ(result != FALSE, match.Expected) << c.Label << ", match type " << match.Type;
        }
        theirs->Release();
    }
}

TEST_F(AttributesTest, CopyAllItemsReplacesTheDestinationsItems)
{
    CountedObject& object = Object;
    ASSERT_EQ(Store->SetUINT32(KeyA, 1), S_OK);
    ASSERT_EQ(Store->SetString(KeyB, L"two"), S_OK);
    ASSERT_EQ(Store->SetUnknown(KeyC, &object), S_OK);
    IMFAttributes* copy = NewStore();
    ASSERT_NE(copy, nullptr);
    // An item the source does not have. It must be gone after the copy, which tells replacing from
    // merging: a merge would leave 4 items and not 3.
    ASSERT_EQ(copy->SetUINT32(MF_MT_SAMPLE_SIZE, 99), S_OK);
    ASSERT_EQ(Store->CopyAllItems(copy), S_OK);
    UINT32 count = 0;
    EXPECT_EQ(copy->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(copy->GetItem(MF_MT_SAMPLE_SIZE, nullptr), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(MFGetAttributeUINT32(copy, KeyA, 0), 1u);
    IUnknown* found = nullptr;
    ASSERT_EQ(copy->GetUnknown(KeyC, IID_IUnknown, reinterpret_cast<void**>(&found)), S_OK);
    EXPECT_EQ(found, &object);
    found->Release();
    // The three references are the test's own, the one in Store and the one in copy. The reference
    // in found has to be released first, or the count would be 4.
    EXPECT_EQ(object.References(), 3) << "the copy holds its own reference";
    // Changing the string in the copy and then reading the source shows that the two stores do not
    // share one buffer.
    ASSERT_EQ(copy->SetString(KeyB, L"changed"), S_OK);
    WCHAR text[8];
    EXPECT_EQ(Store->GetString(KeyB, text, 8, nullptr), S_OK);
    EXPECT_EQ(std::wstring(text), L"two") << "the copy owns its own strings";
    copy->Release();
    EXPECT_EQ(object.References(), 2);
}

// Every LockStore needs its own UnlockStore, so two locks are paired with two unlocks. A lock that
// is not reentrant would hang at the second call rather than return an error.
TEST_F(AttributesTest, LockStoreIsReentrantOnItsThread)
{
    ASSERT_EQ(Store->LockStore(), S_OK);
    ASSERT_EQ(Store->LockStore(), S_OK);
    EXPECT_EQ(Store->SetUINT32(KeyA, 1), S_OK) << "the holder still uses the store";
    EXPECT_EQ(Store->UnlockStore(), S_OK);
    EXPECT_EQ(Store->UnlockStore(), S_OK);
}

TEST_F(AttributesTest, SeveralThreadsShareOneStore)
{
    constexpr int Writers = 4, Rounds = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        // The index w is captured by value because the loop goes on changing it while the thread
        // runs; by reference, threads could pick the same key. Everything else may be shared,
        // since the threads are joined before the locals go away.
        writers.emplace_back([&, w] {
            GUID key = KeyA;
            // Gives each writer its own key, with a last byte from 0x40 to 0x43. That lets a
            // thread expect exactly the value it has just written, however the others interleave.
            key.Data4[7] = (BYTE)(0x40 + w);
            for (UINT32 round = 1; round <= Rounds; ++round) {
                EXPECT_EQ(Store->SetUINT32(key, round), S_OK);
                UINT32 value = 0;
                EXPECT_EQ(Store->GetUINT32(key, &value), S_OK);
                EXPECT_EQ(value, round) << "only this thread writes its key";
                // The number of items depends on how many writers have started, so only the
                // success of the call can be checked here.
                UINT32 count = 0;
                EXPECT_EQ(Store->GetCount(&count), S_OK);
            }
        });
    }
    // Joining first makes the final count stable: 200 rounds per writer still leave one item per
    // key, so 4.
    for (std::thread& writer : writers)
        writer.join();
    UINT32 count = 0;
    EXPECT_EQ(Store->GetCount(&count), S_OK);
    EXPECT_EQ(count, (UINT32)Writers);
}

TEST_F(AttributesTest, SizesAndRatiosPackTwoValues)
{
    ASSERT_EQ(MFSetAttributeSize(Store, MF_MT_FRAME_SIZE, 1920, 1080), S_OK);
    UINT64 packed = 0;
    EXPECT_EQ(Store->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    // The first value goes into the upper 32 bits and the second into the lower 32. Swapped halves
    // would make a 1080 by 1920 frame.
    EXPECT_EQ(packed, (1920ull << 32) | 1080);
    UINT32 width = 0, height = 0;
    EXPECT_EQ(MFGetAttributeSize(Store, MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(height, 1080u);
    ASSERT_EQ(MFSetAttributeRatio(Store, MF_MT_FRAME_RATE, 30000, 1001), S_OK);
    UINT32 numerator = 0, denominator = 0;
    EXPECT_EQ(MFGetAttributeRatio(Store, MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
    EXPECT_EQ(numerator, 30000u);
    EXPECT_EQ(denominator, 1001u);
    // KeyA is never set in this test, so the helper has to fall back to the 77 passed in.
    EXPECT_EQ(MFGetAttributeUINT32(Store, KeyA, 77), 77u) << "a missing key gives the default";
}

} // namespace

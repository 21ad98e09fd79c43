// What the system relies on from the platform; the same checks run against the real one on Windows.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(PlatformTest, ResultCodesHaveTheirDocumentedValues)
{
    const struct {
        const char* Name;
        HRESULT Value;
        // Unsigned, because the failure codes have the top bit set and would be negative as
        // HRESULT; the loop casts the value to match. VFW_S_NO_MORE_ITEMS is the one success code
        // in the table.
        uint32_t Expected;
    } codes[] = {
        {"E_NOTIMPL", E_NOTIMPL, 0x80004001},
        {"E_NOINTERFACE", E_NOINTERFACE, 0x80004002},
        {"E_POINTER", E_POINTER, 0x80004003},
        {"E_ABORT", E_ABORT, 0x80004004},
        {"E_FAIL", E_FAIL, 0x80004005},
        {"E_UNEXPECTED", E_UNEXPECTED, 0x8000FFFF},
        {"E_ACCESSDENIED", E_ACCESSDENIED, 0x80070005},
        {"E_OUTOFMEMORY", E_OUTOFMEMORY, 0x8007000E},
        {"E_INVALIDARG", E_INVALIDARG, 0x80070057},
        {"CLASS_E_NOAGGREGATION", CLASS_E_NOAGGREGATION, 0x80040110},
        {"CLASS_E_CLASSNOTAVAILABLE", CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
        {"SELFREG_E_CLASS", SELFREG_E_CLASS, 0x80040201},
        {"STG_E_INVALIDHEADER", STG_E_INVALIDHEADER, 0x800300FB},
        {"VFW_E_INVALID_FILE_FORMAT", VFW_E_INVALID_FILE_FORMAT, 0x8004022F},
        {"VFW_E_UNSUPPORTED_AUDIO", VFW_E_UNSUPPORTED_AUDIO, 0x8004025C},
        {"VFW_E_UNSUPPORTED_VIDEO", VFW_E_UNSUPPORTED_VIDEO, 0x8004025D},
        {"VFW_S_NO_MORE_ITEMS", VFW_S_NO_MORE_ITEMS, 0x00040103},
    };
    for (const auto& code : codes)
        EXPECT_EQ((uint32_t)code.Value, code.Expected) << code.Name;
    EXPECT_EQ(ERROR_SHARING_VIOLATION, 32);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, 2);
    EXPECT_EQ(ERROR_ACCESS_DENIED, 5);
}

TEST(PlatformTest, Win32CodesBecomeResults)
{
    // Error 32 is 0x20, placed in the low half below 0x8007.
    EXPECT_EQ((uint32_t)HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), 0x80070020u);
    EXPECT_EQ((uint32_t)HRESULT_FROM_WIN32(0x12345), 0x80072345u) << "low 16 bits only";
    // Zero must stay S_OK and not become 0x80070000, which would be a failure.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32((unsigned long)E_FAIL), E_FAIL) << "an HRESULT passes unchanged";
}

TEST(PlatformTest, MulDivRoundsAndReportsOverflow)
{
    // The product needs more than 32 bits: 2000000000 * 2 overflows an int, yet the result after
    // dividing by 4 fits. In contrast, 2^30 * 4 / 2 is 2^31, one more than an int can hold, and
    // gives -1.
    const struct {
        int A, B, C, Expected;
    } cases[] = {
        {10, 3, 4, 8},            // 7.5 rounds up
        {-10, 3, 4, -8},          // and away from zero below it
        {7, 1, 2, 4},
        {5, 2, 3, 3},             // 3.33
        {1 << 30, 4, 2, -1},      // does not fit
        {100, 200, 0, -1},        // no divisor
        {2000000000, 2, 4, 1000000000},
        {10, 10, -3, -33},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Expected) << c.A << "*" << c.B << "/" << c.C;
}

// A COM object meant to live on the stack. The count starts at 1 for its owner, and Release never
// deletes, so tests can read Count at any time.
struct TwoFaces : public IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        // The null entry ends the table. IUnknown has no entry of its own, so QISearch has to
        // answer it from the first one.
        static const QITAB table[] = {
            QITABENT(TwoFaces, IClassFactory),
            {nullptr, 0},
        };
        return QISearch(this, table, riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Count; }
    ULONG STDMETHODCALLTYPE Release() override { return --Count; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return E_NOTIMPL; }
    ULONG Count = 1;
};

TEST(PlatformTest, QISearchAnswersFromItsTable)
{
    TwoFaces object;
    void* found = nullptr;
    ASSERT_EQ(object.QueryInterface(IID_IClassFactory, &found), S_OK);
    EXPECT_EQ(found, static_cast<IClassFactory*>(&object));
    EXPECT_EQ(object.Count, 2u);
    ASSERT_EQ(object.QueryInterface(IID_IUnknown, &found), S_OK);
    EXPECT_EQ(found, static_cast<IClassFactory*>(&object)) << "IUnknown is the first entry";
    // Starts as a non-null pointer, so the test can see that a failed query clears it.
    found = &object;
    EXPECT_EQ(object.QueryInterface(IID_IAsyncReader, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
}

TEST(PlatformTest, PropVariantCopyTakesAReference)
{
    TwoFaces object;
    PROPVARIANT a, b;
    PropVariantInit(&a);
    PropVariantInit(&b);
    a.vt = VT_UNKNOWN;
    // The pointer is stored without AddRef, so this variant only borrows the object and must not
    // be cleared while it holds it.
    a.punkVal = static_cast<IClassFactory*>(&object);
    ASSERT_EQ(PropVariantCopy(&b, &a), S_OK);
    EXPECT_EQ(object.Count, 2u);
    PropVariantClear(&b);
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_EQ(object.Count, 1u);

    a.vt = VT_UI8;
    a.uhVal.QuadPart = 0x123456789ULL;
    // The earlier clear left b empty, so copying over it loses no reference.
    ASSERT_EQ(PropVariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.uhVal.QuadPart, 0x123456789ULL);
}

TEST(PlatformTest, GuidsCompareByValue)
{
    GUID copy = IID_IMFByteStream;
    EXPECT_TRUE(IsEqualGUID(copy, IID_IMFByteStream));
    // Flips one bit of the very last byte, which a comparison that stopped early would miss.
    copy.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(copy, IID_IMFByteStream));
    EXPECT_EQ(sizeof(GUID), 16u);
}

} // namespace

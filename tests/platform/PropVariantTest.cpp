// The property variants the system passes through events and attributes.
#include <gtest/gtest.h>

#include "platform.h"
#include "support/RecordingCallback.h"

namespace {

using flvtest::CountedObject;

// Copies hand-filled property variants holding plain numbers, an object pointer and a byte vector,
// then checks what the copy holds and what clearing it gives back. Each test initialises both
// variants, sets the type and the matching union member of the source, and clears only the copy.
// The source is left alone because its pointers refer to locals of the test that it does not own.
TEST(PropVariantTest, ValueTypesCopyByValue)
{
    const struct {
        const char* Label;
        VARTYPE Type;
    } cases[] = {{"VT_EMPTY", VT_EMPTY}, {"VT_I8", VT_I8}, {"VT_UI8", VT_UI8}, {"VT_R4", VT_R4}, {"VT_R8", VT_R8}};
    for (const auto& c : cases) {
        PROPVARIANT source, copy;
        PropVariantInit(&source);
        PropVariantInit(&copy);
        source.vt = c.Type;
        switch (c.Type) {
        case VT_I8:
            // Copying only the low 32 bits into the zeroed copy would give 4244967296, so the
            // check at the end covers the full width and the sign.
            source.hVal.QuadPart = -50000000;
            break;
        case VT_UI8:
            // Both halves are non-zero, so a copy cut to 32 bits would read 1.
            source.uhVal.QuadPart = 0xFFFFFFFF00000001ull;
            break;
        case VT_R4:
            // 0.25 and 3.0 have exact binary forms, so the copies can be compared with plain
            // equality.
            source.fltVal = 0.25f;
            break;
        case VT_R8:
            source.dblVal = 3.0;
            break;
        default:
            break;
        }
        ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK) << c.Label;
        EXPECT_EQ(copy.vt, c.Type) << c.Label;
        if (c.Type == VT_I8) {
            EXPECT_EQ(copy.hVal.QuadPart, -50000000);
        }
        if (c.Type == VT_UI8) {
            EXPECT_EQ(copy.uhVal.QuadPart, 0xFFFFFFFF00000001ull);
        }
        if (c.Type == VT_R4) {
            EXPECT_EQ(copy.fltVal, 0.25f);
        }
        if (c.Type == VT_R8) {
            EXPECT_EQ(copy.dblVal, 3.0);
        }
        EXPECT_EQ(PropVariantClear(&copy), S_OK);
        EXPECT_EQ(copy.vt, VT_EMPTY) << c.Label;
    }
}

TEST(PropVariantTest, AnObjectValueHoldsAReference)
{
    CountedObject object;
    PROPVARIANT source, copy;
    PropVariantInit(&source);
    PropVariantInit(&copy);
    source.vt = VT_UNKNOWN;
    // A raw assignment takes no reference: the count stays 1 here, becomes 2 through the copy and
    // returns to 1 when the copy is cleared.
    source.punkVal = &object;
    ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.punkVal, &object);
    EXPECT_EQ(object.References(), 2);
    PropVariantClear(&copy);
    EXPECT_EQ(object.References(), 1);
    source.punkVal = nullptr;
    ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK) << "a null object copies";
    EXPECT_EQ(copy.vt, VT_UNKNOWN);
    EXPECT_EQ(copy.punkVal, nullptr);
    PropVariantClear(&copy);
}

TEST(PropVariantTest, AnEmptyBlobOwnsNoBlock)
{
    BYTE outside = 7;
    PROPVARIANT source, copy;
    PropVariantInit(&source);
    PropVariantInit(&copy);
    source.vt = VT_VECTOR | VT_UI1;
    source.caub.cElems = 0;
    // The count is zero but the pointer is not null. A copy that kept this address would make
    // PropVariantClear free a local variable.
    source.caub.pElems = &outside;
    ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.caub.cElems, 0u);
    EXPECT_NE(copy.caub.pElems, &outside) << "the copy must not free the caller's memory";
    PropVariantClear(&copy);
}

} // namespace

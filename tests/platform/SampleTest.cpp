// Memory buffers and media samples.
#include <gtest/gtest.h>

#include <cstring>

#include "platform.h"
#include "support/RecordingCallback.h"

namespace {

using flvtest::CountedObject;

// Creates memory buffers and samples and checks their lengths, times, buffer lists and attributes.
// BufferWith puts text into a new buffer and Contents reads it back, each pairing Lock with Unlock
// around the raw pointer. The current length links the two: writing bytes does not set it, so
// BufferWith does so itself, and Contents returns just that many bytes. BufferWith hands its
// creation reference to the caller, who has to release it.
IMFMediaBuffer* BufferWith(const char* text)
{
    DWORD length = (DWORD)std::strlen(text);
    IMFMediaBuffer* buffer = nullptr;
    EXPECT_EQ(MFCreateMemoryBuffer(length, &buffer), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    std::memcpy(data, text, length);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    EXPECT_EQ(buffer->SetCurrentLength(length), S_OK);
    return buffer;
}

// Builds the string from an explicit length because the buffer holds no terminating null, and does
// so before Unlock because the pointer is valid only while the buffer is locked.
std::string Contents(IMFMediaBuffer* buffer)
{
    BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    std::string text(reinterpret_cast<char*>(data), length);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    return text;
}

TEST(MemoryBufferTest, HasItsMaximumAndACurrentLengthWithin)
{
    IMFMediaBuffer* buffer = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(100, &buffer), S_OK);
    // Starts at a value the buffer would not report, so the 0 expected below must have been
    // written by the call.
    DWORD length = 7;
    EXPECT_EQ(buffer->GetCurrentLength(&length), S_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer->GetMaxLength(&length), S_OK);
    EXPECT_EQ(length, 100u);
    // The maximum itself is an allowed length and one more is refused. The refused call leaves the
    // length at 100, as the Lock below confirms.
    EXPECT_EQ(buffer->SetCurrentLength(100), S_OK);
    EXPECT_EQ(buffer->SetCurrentLength(101), E_INVALIDARG);
    BYTE* data = nullptr;
    DWORD maxLength = 0, current = 0;
    ASSERT_EQ(buffer->Lock(&data, &maxLength, &current), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(maxLength, 100u);
    EXPECT_EQ(current, 100u);
    std::memset(data, 0x5A, 100);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    buffer->Release();
}

TEST(SampleTest, TimeAndDurationAreMissingUntilSet)
{
    IMFSample* sample = nullptr;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    LONGLONG value = 0;
    EXPECT_EQ(sample->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);
    ASSERT_EQ(sample->SetSampleTime(400000), S_OK);
    ASSERT_EQ(sample->SetSampleDuration(-260000), S_OK) << "a negative duration is stored as given";
    EXPECT_EQ(sample->GetSampleTime(&value), S_OK);
    EXPECT_EQ(value, 400000);
    EXPECT_EQ(sample->GetSampleDuration(&value), S_OK);
    EXPECT_EQ(value, -260000);
    // Starts non-zero so that the expected 0 shows the call wrote it.
    DWORD flags = 1;
    EXPECT_EQ(sample->GetSampleFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);
    sample->Release();
}

TEST(SampleTest, HoldsItsBuffersInOrder)
{
    IMFSample* sample = nullptr;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    IMFMediaBuffer* first = BufferWith("abc");
    IMFMediaBuffer* second = BufferWith("defgh");
    // The sample takes references of its own, so the test keeps its two and can add first again
    // later on.
    ASSERT_EQ(sample->AddBuffer(first), S_OK);
    ASSERT_EQ(sample->AddBuffer(second), S_OK);
    DWORD count = 0, total = 0;
    EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    // The total is the sum of the current lengths: 3 for "abc" and 5 for "defgh".
    EXPECT_EQ(sample->GetTotalLength(&total), S_OK);
    EXPECT_EQ(total, 8u);
    IMFMediaBuffer* found = nullptr;
    ASSERT_EQ(sample->GetBufferByIndex(1, &found), S_OK);
    EXPECT_EQ(found, second);
    // GetBufferByIndex returned an added reference, which has to be given back before the pointer
    // is used again.
    SafeRelease(&found);
    EXPECT_EQ(sample->GetBufferByIndex(2, &found), E_INVALIDARG);

    IMFMediaBuffer* small = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(4, &small), S_OK);
    // Four bytes cannot take the eight the sample holds. The next copy has a maximum of exactly 8,
    // so an exact fit is enough.
    EXPECT_EQ(sample->CopyToBuffer(small), MF_E_BUFFERTOOSMALL);
    IMFMediaBuffer* room = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(8, &room), S_OK);
    ASSERT_EQ(sample->CopyToBuffer(room), S_OK);
    EXPECT_EQ(Contents(room), "abcdefgh");

    IMFMediaBuffer* joined = nullptr;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(&joined), S_OK);
    EXPECT_EQ(Contents(joined), "abcdefgh");
    EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 1u) << "the joined buffer replaces the two";
    SafeRelease(&joined);

    // The joined buffer is the sample's only one by now, so index 0 is valid once and then out of
    // range.
    ASSERT_EQ(sample->RemoveBufferByIndex(0), S_OK);
    EXPECT_EQ(sample->RemoveBufferByIndex(0), E_INVALIDARG);
    ASSERT_EQ(sample->AddBuffer(first), S_OK);
    ASSERT_EQ(sample->ConvertToContiguousBuffer(&joined), S_OK);
    EXPECT_EQ(joined, first) << "a single buffer is already contiguous";
    SafeRelease(&joined);
    EXPECT_EQ(sample->RemoveAllBuffers(), S_OK);
    EXPECT_EQ(sample->GetBufferCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    small->Release();
    room->Release();
    first->Release();
    second->Release();
    sample->Release();
}

TEST(SampleTest, CarriesTheStreamsSampleAttributes)
{
    IMFSample* sample = nullptr;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    // Lives on the stack with a count of 1 of its own, so every reference the sample takes must be
    // returned before the test ends.
    CountedObject token;
    ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, 1), S_OK);
    ASSERT_EQ(sample->SetUINT32(MFSampleExtension_Discontinuity, 0), S_OK);
    ASSERT_EQ(sample->SetUnknown(MFSampleExtension_Token, &token), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, 0), 1u);
    // The default is the opposite of the stored 0, so a missing attribute would not pass for a
    // stored one.
    EXPECT_EQ(MFGetAttributeUINT32(sample, MFSampleExtension_Discontinuity, 1), 0u);
    IUnknown* found = nullptr;
    ASSERT_EQ(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, reinterpret_cast<void**>(&found)), S_OK);
    EXPECT_EQ(found, &token);
    found->Release();
    // Two references remain after found is released: the token's own and the one held by the
    // sample.
    EXPECT_EQ(token.References(), 2);
    sample->Release();
    EXPECT_EQ(token.References(), 1) << "the sample's release gives the token back";
}

} // namespace

// Stream descriptors with their media type handlers, and presentation descriptors with their
// selection and clones.
#include <gtest/gtest.h>

#include <vector>

#include "platform.h"

namespace {

// Builds a media type that the caller must release. The sample size serves as a tag to tell two
// otherwise equal types apart. The subtype is AAC even for a video type, which does not matter
// here because no test looks at it.
IMFMediaType* NewType(REFGUID major, UINT32 sampleSize)
{
    IMFMediaType* type = nullptr;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, major), S_OK);
    EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC), S_OK);
    EXPECT_EQ(type->SetUINT32(MF_MT_SAMPLE_SIZE, sampleSize), S_OK);
    return type;
}

class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stream 0: one video type; stream 1: two audio types.
        IMFMediaType* video = NewType(MFMediaType_Video, 1);
        // The descriptor takes its own reference to the type, so the local one can be released at
        // once. The single type is passed as an array of one.
        ASSERT_EQ(MFCreateStreamDescriptor(0, 1, &video, &Streams[0]), S_OK);
        video->Release();
        IMFMediaType* audio[] = {NewType(MFMediaType_Audio, 1), NewType(MFMediaType_Audio, 2)};
        ASSERT_EQ(MFCreateStreamDescriptor(1, 2, audio, &Streams[1]), S_OK);
        // Ownership of both audio types passes to the fixture, which keeps them so that tests can
        // compare pointers with what a handler returns. TearDown releases them.
        Audio[0] = audio[0];
        Audio[1] = audio[1];
        ASSERT_EQ(MFCreatePresentationDescriptor(2, Streams, &Presentation), S_OK);
    }

    // The order of the releases is free, since each object holds its own references to its parts.
    // Entries a test has already released must be null by now.
    void TearDown() override
    {
        SafeRelease(&Presentation);
        SafeRelease(&Streams[0]);
        SafeRelease(&Streams[1]);
        SafeRelease(&Audio[0]);
        SafeRelease(&Audio[1]);
    }

    // Reads the selection of every stream into a list indexed like the streams, so a test can
    // compare the whole state at once: {false, true} means only stream 1 is selected. The
    // descriptor that comes with each flag is a new reference and is released at once.
    static std::vector<bool> Selection(IMFPresentationDescriptor* presentation)
    {
        std::vector<bool> selected;
        DWORD count = 0;
        EXPECT_EQ(presentation->GetStreamDescriptorCount(&count), S_OK);
        for (DWORD i = 0; i < count; ++i) {
            BOOL on = FALSE;
            IMFStreamDescriptor* stream = nullptr;
            EXPECT_EQ(presentation->GetStreamDescriptorByIndex(i, &on, &stream), S_OK);
            SafeRelease(&stream);
            selected.push_back(on != FALSE);
        }
        return selected;
    }

    IMFStreamDescriptor* Streams[2] = {};
    IMFMediaType* Audio[2] = {};
    IMFPresentationDescriptor* Presentation = nullptr;
};

TEST_F(DescriptorTest, StreamDescriptorsKeepTheirIdentifierAndTypes)
{
    // Starts at a value no stream has, so the 1 must come from the call.
    DWORD identifier = 99;
    EXPECT_EQ(Streams[1]->GetStreamIdentifier(&identifier), S_OK);
    EXPECT_EQ(identifier, 1u);
    IMFMediaTypeHandler* handler = nullptr;
    ASSERT_EQ(Streams[1]->GetMediaTypeHandler(&handler), S_OK);
    DWORD count = 0;
    EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    IMFMediaType* type = nullptr;
    ASSERT_EQ(handler->GetMediaTypeByIndex(1, &type), S_OK);
    EXPECT_EQ(type, Audio[1]) << "the handler holds the caller's types";
    SafeRelease(&type);
    // There are two types, so index 2 is the first past the end. The handler answers with
    // MF_E_NO_MORE_TYPES, where a presentation descriptor answers a bad stream index with
    // E_INVALIDARG.
    EXPECT_EQ(handler->GetMediaTypeByIndex(2, &type), MF_E_NO_MORE_TYPES);
    GUID major = GUID_NULL;
    EXPECT_EQ(handler->GetMajorType(&major), S_OK);
    EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Audio));
    handler->Release();
}

TEST_F(DescriptorTest, TheHandlersCurrentTypeIsTheOneLastSet)
{
    IMFMediaTypeHandler* handler = nullptr;
    ASSERT_EQ(Streams[1]->GetMediaTypeHandler(&handler), S_OK);
    IMFMediaType* current = nullptr;
    // Having a list of types does not make any of them current: until SetCurrentMediaType is
    // called, the handler reports MF_E_NOT_INITIALIZED.
    EXPECT_EQ(handler->GetCurrentMediaType(&current), MF_E_NOT_INITIALIZED);
    ASSERT_EQ(handler->SetCurrentMediaType(Audio[0]), S_OK);
    ASSERT_EQ(handler->GetCurrentMediaType(&current), S_OK);
    EXPECT_EQ(current, Audio[0]);
    // Each successful Get returns a new reference, so it is released before the same variable
    // receives the next one.
    SafeRelease(&current);
    ASSERT_EQ(handler->SetCurrentMediaType(Audio[1]), S_OK);
    ASSERT_EQ(handler->GetCurrentMediaType(&current), S_OK);
    EXPECT_EQ(current, Audio[1]);
    SafeRelease(&current);
    handler->Release();
}

TEST_F(DescriptorTest, StreamsStartDeselectedAndAreSelectedOneByOne)
{
    EXPECT_EQ(Selection(Presentation), (std::vector<bool>{false, false}));
    ASSERT_EQ(Presentation->SelectStream(1), S_OK);
    EXPECT_EQ(Selection(Presentation), (std::vector<bool>{false, true}));
    ASSERT_EQ(Presentation->SelectStream(0), S_OK);
    ASSERT_EQ(Presentation->DeselectStream(1), S_OK);
    EXPECT_EQ(Selection(Presentation), (std::vector<bool>{true, false}));
    BOOL on = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    ASSERT_EQ(Presentation->GetStreamDescriptorByIndex(0, &on, &stream), S_OK);
    EXPECT_EQ(stream, Streams[0]);
    SafeRelease(&stream);
    // With two streams the valid indexes are 0 and 1. The three calls here and below must refuse
    // an index equal to the count as well as one far beyond it.
    EXPECT_EQ(Presentation->GetStreamDescriptorByIndex(2, &on, &stream), E_INVALIDARG);
    EXPECT_EQ(Presentation->SelectStream(2), E_INVALIDARG);
    EXPECT_EQ(Presentation->DeselectStream(5), E_INVALIDARG);
}

TEST_F(DescriptorTest, ClonesDoNotShareTheSelection)
{
    ASSERT_EQ(Presentation->SelectStream(0), S_OK);
    // The duration is in units of 100 nanoseconds, so 630000000 is 63 seconds.
    ASSERT_EQ(Presentation->SetUINT64(MF_PD_DURATION, 630000000), S_OK);
    IMFPresentationDescriptor* clone = nullptr;
    ASSERT_EQ(Presentation->Clone(&clone), S_OK);
    EXPECT_EQ(Selection(clone), (std::vector<bool>{true, false})) << "the clone starts with the selection";
    EXPECT_EQ(MFGetAttributeUINT64(clone, MF_PD_DURATION, 0), 630000000u) << "and with the attributes";

    // The two are changed in turn, first the clone and then the original, because state shared in
    // either direction would show in the other one's list.
    ASSERT_EQ(clone->DeselectStream(0), S_OK);
    ASSERT_EQ(clone->SelectStream(1), S_OK);
    EXPECT_EQ(Selection(Presentation), (std::vector<bool>{true, false})) << "the original keeps its own";
    ASSERT_EQ(Presentation->DeselectStream(0), S_OK);
    EXPECT_EQ(Selection(clone), (std::vector<bool>{false, true}));

    // The attributes must be separate too: the clone's new duration of 1 may not reach the
    // original.
    ASSERT_EQ(clone->SetUINT64(MF_PD_DURATION, 1), S_OK);
    EXPECT_EQ(MFGetAttributeUINT64(Presentation, MF_PD_DURATION, 0), 630000000u);
    // The stream descriptors themselves are shared, as on the platform.
    BOOL on = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    ASSERT_EQ(clone->GetStreamDescriptorByIndex(1, &on, &stream), S_OK);
    EXPECT_EQ(stream, Streams[1]);
    SafeRelease(&stream);
    clone->Release();
}

TEST_F(DescriptorTest, DescriptorsHoldTheirPartsUntilReleased)
{
    // A descriptor keeps what it was made from alive after the caller lets go.
    IMFStreamDescriptor* stream = Streams[1];
    // The test takes over the fixture's reference and clears the member, so that TearDown does not
    // release the stream a second time.
    Streams[1] = nullptr;
    SafeRelease(&Audio[1]);
    // From here on the presentation keeps the stream alive, and the stream keeps its second audio
    // type alive. The rest of the test reaches both only through the presentation.
    stream->Release();
    BOOL on = FALSE;
    ASSERT_EQ(Presentation->GetStreamDescriptorByIndex(1, &on, &stream), S_OK);
    IMFMediaTypeHandler* handler = nullptr;
    ASSERT_EQ(stream->GetMediaTypeHandler(&handler), S_OK);
    IMFMediaType* type = nullptr;
    ASSERT_EQ(handler->GetMediaTypeByIndex(1, &type), S_OK);
    // The sample size of 2 marks the type as the second audio type made in SetUp, still readable
    // after the test gave up its own reference.
    EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_SAMPLE_SIZE, 0), 2u);
    SafeRelease(&type);
    SafeRelease(&handler);
    SafeRelease(&stream);
}

} // namespace

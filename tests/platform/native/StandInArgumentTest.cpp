// Null and out-of-range arguments to the stand-in's Media Foundation objects: each is refused
// with a code, where the Wine build used on Windows crashes on several of them.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

// Calls platform objects with null pointers, unknown enumeration values and impossible positions,
// and compares the returned codes. The first test creates one object of each kind, makes its calls
// while filling a table and checks the results afterwards. The other two follow a refusal further,
// to see that it left no stored attribute and did not touch the caller's output variable.
TEST(StandInArgumentTest, NullOutPointersAreRefused)
{
    IMFMediaEventQueue* queue = nullptr;
    ASSERT_EQ(MFCreateEventQueue(&queue), S_OK);
    IMFMediaType* type = nullptr;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    IMFSample* sample = nullptr;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    IMFMediaBuffer* buffer = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(4, &buffer), S_OK);
    IMFAttributes* attributes = nullptr;
    ASSERT_EQ(MFCreateAttributes(&attributes, 0), S_OK);
    // Both stay null throughout. The table passes the address of stream to the presentation
    // descriptor call as an array of one null entry.
    IMFStreamDescriptor* stream = nullptr;
    IMFPresentationDescriptor* presentation = nullptr;
    // The calls run here, while the table is initialised, and in the order written, because a
    // braced list is evaluated from left to right. A new row therefore sees what the rows above it
    // did to the shared objects. For example, Unlock is tried after a refused Lock, so the buffer
    // is still unlocked.
    const struct {
        const char* Call;
        HRESULT Result;
        HRESULT Expected;
    } calls[] = {
        {"GetEvent", queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, nullptr), E_INVALIDARG},
        {"EndGetEvent", queue->EndGetEvent(nullptr, nullptr), E_INVALIDARG},
        {"QueueEvent", queue->QueueEvent(nullptr), E_INVALIDARG},
        {"MFCreateEventQueue", MFCreateEventQueue(nullptr), E_POINTER},
        {"MFCreateMediaEvent", MFCreateMediaEvent(MEError, GUID_NULL, S_OK, nullptr, nullptr), E_POINTER},
        {"GetMajorType", type->GetMajorType(nullptr), E_INVALIDARG},
        {"IsEqual", type->IsEqual(nullptr, nullptr), E_INVALIDARG},
        {"GetSampleTime", sample->GetSampleTime(nullptr), E_POINTER},
        {"AddBuffer", sample->AddBuffer(nullptr), E_POINTER},
        {"CopyToBuffer", sample->CopyToBuffer(nullptr), E_POINTER},
        {"ConvertToContiguousBuffer of no buffers", sample->ConvertToContiguousBuffer(nullptr), E_UNEXPECTED},
        {"Lock", buffer->Lock(nullptr, nullptr, nullptr), E_INVALIDARG},
        {"Unlock without Lock", buffer->Unlock(), E_INVALIDARG},
        {"GetCount", attributes->GetCount(nullptr), E_POINTER},
        {"SetString", attributes->SetString(MF_MT_SUBTYPE, nullptr), E_POINTER},
        {"GetString", attributes->GetString(MF_MT_SUBTYPE, nullptr, 0, nullptr), E_POINTER},
        {"Compare", attributes->Compare(nullptr, MF_ATTRIBUTES_MATCH_ALL_ITEMS, nullptr), E_POINTER},
        {"Compare with an unknown match type", attributes->Compare(attributes, (MF_ATTRIBUTES_MATCH_TYPE)9, nullptr),
         E_POINTER},
        {"CopyAllItems", attributes->CopyAllItems(nullptr), E_POINTER},
        {"MFCreateStreamDescriptor without types", MFCreateStreamDescriptor(0, 0, nullptr, &stream), E_INVALIDARG},
        {"MFCreateStreamDescriptor with a null type", MFCreateStreamDescriptor(0, 1, &type, nullptr), E_POINTER},
        {"MFCreatePresentationDescriptor with a null stream",
         MFCreatePresentationDescriptor(1, &stream, &presentation), E_INVALIDARG},
        {"MFCreateFile without a path",
         MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE, nullptr, nullptr),
         E_POINTER},
        {"MFCreateMFByteStreamOnStream without a stream", MFCreateMFByteStreamOnStream(nullptr, nullptr),
         E_POINTER},
        {"MFAverageTimePerFrameToFrameRate", MFAverageTimePerFrameToFrameRate(1, nullptr, nullptr), E_POINTER},
    };
    for (const auto& call : calls)
        EXPECT_EQ(call.Result, call.Expected) << call.Call;
    // A refused creation must not hand out an object. If stream were set here, the presentation
    // descriptor row would not have tested a null entry.
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(presentation, nullptr);
    BOOL result = TRUE;
    // The same unknown match type gave E_POINTER in the table, where the result pointer was null.
    // With a valid pointer the code becomes E_INVALIDARG, so the pointer is the argument checked
    // first.
    EXPECT_EQ(attributes->Compare(attributes, (MF_ATTRIBUTES_MATCH_TYPE)9, &result), E_INVALIDARG);
    // The queue is shut down before its last reference goes, as Media Foundation asks of an event
    // queue's owner.
    queue->Shutdown();
    queue->Release();
    type->Release();
    sample->Release();
    buffer->Release();
    attributes->Release();
}

TEST(StandInArgumentTest, ARefusedValueLeavesNoItem)
{
    // The Wine build used on Windows stores the key although it refuses the value.
    IMFAttributes* store = nullptr;
    ASSERT_EQ(MFCreateAttributes(&store, 0), S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    // Media Foundation attributes have no signed 64-bit type, so the variant is refused for its
    // type, whatever number it holds.
    value.vt = VT_I8;
    EXPECT_EQ(store->SetItem(MF_MT_SUBTYPE, value), MF_E_INVALIDTYPE);
    // A null output pointer makes this a pure test for the key. Not found means that the refused
    // SetItem stored nothing under it.
    EXPECT_EQ(store->GetItem(MF_MT_SUBTYPE, nullptr), MF_E_ATTRIBUTENOTFOUND);
    store->Release();
}

TEST(StandInArgumentTest, NegativeSeeksAreRefused)
{
    static const BYTE bytes[] = {1, 2, 3};
    IStream* memory = SHCreateMemStream(bytes, sizeof(bytes));
    ASSERT_NE(memory, nullptr);
    IMFByteStream* stream = nullptr;
    ASSERT_EQ(MFCreateMFByteStreamOnStream(memory, &stream), S_OK);
    // The byte stream holds its own reference to the memory stream, so the test can drop its own
    // this early.
    memory->Release();
    // A marker value: it must still be 77 after the refused seek, which shows that the output is
    // written only on success.
    QWORD position = 77;
    // The stream is new and stands at 0, so one byte back would be before its start.
    EXPECT_EQ(stream->Seek(msoCurrent, -1, 0, &position), E_INVALIDARG);
    EXPECT_EQ(position, 77u);
    // The offset is harmless here, so the refusal can come only from the origin, which is neither
    // msoBegin nor msoCurrent.
    EXPECT_EQ(stream->Seek((MFBYTESTREAM_SEEK_ORIGIN)5, 0, 0, &position), E_INVALIDARG);
    stream->Release();
}

} // namespace

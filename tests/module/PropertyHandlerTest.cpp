/*
 * Creates the property handler through the module's class object, initialises it with a stream in
 * memory and reads the results through IPropertyStore. One test follows a single handler through
 * its whole life: before, during and after Initialize, then the refusal of writes and the
 * unloading of the module. The other feeds it a real clip and data that is no FLV. Text turns each
 * property value into a string, so that type and content are compared at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "module/ModuleIdentity.h"
#include "support/FlvWriter.h"
#include "support/TestData.h"
#include "support/WideText.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();

namespace {

using namespace flvtest;

// The shell's way in: the class object, an instance, and its stream initialisation.
IInitializeWithStream* CreateHandler()
{
    IClassFactory* factory = nullptr;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; callers
    // check the result for null instead.
    EXPECT_EQ(DllGetClassObject(CLSID_QMXFFLVPropertyHandler, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    if (!factory)
        return nullptr;
    IInitializeWithStream* handler = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IInitializeWithStream, reinterpret_cast<void**>(&handler)), S_OK);
    factory->Release();
    return handler;
}

// SHCreateMemStream copies the bytes, so a temporary may be passed. The caller releases the
// stream.
IStream* StreamOver(const Bytes& bytes) { return SHCreateMemStream(bytes.data(), (UINT)bytes.size()); }

Bytes TaggedClip()
{
    FlvWriter writer;
    // The metadata gives a width but no height, so the height of 48 the test expects can only come
    // from the video payload.
    writer.AddScriptTag(OnMetaData({{"title", amf0::String("A title")}, {"artist", amf0::String("An artist")},
                                    {"width", amf0::Number(64)}}));
    // Ten frames, 0 to 360 ms. The first byte is 0x13 for the key frame and 0x23 for the others:
    // frame type above, codec 3 (Screen video) below. The next four bytes hold the picture size,
    // each pair a 4-bit block size and 12 bits of pixels: 0x10, 64 gives a width of 64.
    for (uint32_t i = 0; i < 10; ++i)
        writer.AddVideoTag(i * 40, {(uint8_t)((i == 0 ? 0x10 : 0x20) | 3), 0x10, 64, 0x10, 48, 0xAA});
    return writer.Image();
}

std::string Text(IPropertyStore* store, const PROPERTYKEY& key)
{
    PROPVARIANT value;
    EXPECT_EQ(store->GetValue(key, &value), S_OK);
    // A vector of strings shows its first element in brackets, so a plain string where a vector is
    // due fails the comparison.
    std::string text = value.vt == VT_LPWSTR                ? Utf8FromWide(value.pwszVal)
                       : value.vt == (VT_VECTOR | VT_LPWSTR) ? "[" + Utf8FromWide(value.calpwstr.pElems[0]) + "]"
                       : value.vt == VT_UI4                  ? std::to_string(value.ulVal)
                       : value.vt == VT_EMPTY                ? "empty"
                                                             : "vt " + std::to_string(value.vt);
    PropVariantClear(&value);
    return text;
}

TEST(PropertyHandlerTest, ReadsTheKeysOfTheFileItIsInitialisedWith)
{
    IInitializeWithStream* handler = CreateHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live handler keeps the module";
    IPropertyStore* store = nullptr;
    ASSERT_EQ(handler->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
    DWORD count = 7;
    EXPECT_EQ(store->GetCount(&count), E_UNEXPECTED) << "nothing to tell before Initialize";

    IStream* stream = StreamOver(TaggedClip());
    // The refused call must leave the handler uninitialised, or the next one could not succeed.
    EXPECT_EQ(handler->Initialize(stream, STGM_READWRITE), STG_E_ACCESSDENIED) << "read-only";
    ASSERT_EQ(handler->Initialize(stream, STGM_READ), S_OK);
    EXPECT_EQ(handler->Initialize(stream, STGM_READ), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    stream->Release();

    EXPECT_EQ(Text(store, PKEY_Title), "A title");
    EXPECT_EQ(Text(store, PKEY_Author), "[An artist]");
    EXPECT_EQ(Text(store, PKEY_Video_FrameWidth), "64");
    EXPECT_EQ(Text(store, PKEY_Video_FrameHeight), "48");
    EXPECT_EQ(Text(store, PKEY_Audio_SampleRate), "empty");
    ASSERT_EQ(store->GetCount(&count), S_OK);
    // More than the four properties found above.
    EXPECT_GT(count, 4u);
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(store->SetValue(PKEY_Title, value), STG_E_ACCESSDENIED);
    EXPECT_EQ(store->Commit(), STG_E_ACCESSDENIED);
    IPropertyStoreCapabilities* capabilities = nullptr;
    ASSERT_EQ(store->QueryInterface(IID_IPropertyStoreCapabilities, reinterpret_cast<void**>(&capabilities)), S_OK);
    EXPECT_EQ(capabilities->IsPropertyWritable(PKEY_Title), S_FALSE);
    capabilities->Release();
    store->Release();
    handler->Release();
    // Holds only if the tests that ran before in this process released their objects too.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(PropertyHandlerTest, ARealClipAndDataThatIsNoFlv)
{
    // An FLV file begins with the byte 0x46, so 64 bytes of 0x47 fail at the signature.
    const struct {
        const char* Label;
        Bytes Data;
        HRESULT Result;
    } cases[] = {
        {"an ffmpeg clip", ReadTestData("h264_aac.flv"), S_OK},
        {"no FLV", Bytes(64, 0x47), MF_E_INVALID_FILE_FORMAT},
        {"empty", Bytes(), MF_E_INVALID_FILE_FORMAT},
    };
    for (const auto& c : cases) {
        IInitializeWithStream* handler = CreateHandler();
        ASSERT_NE(handler, nullptr);
        IStream* stream = StreamOver(c.Data);
        EXPECT_EQ(handler->Initialize(stream, STGM_READ), c.Result) << c.Label;
        stream->Release();
        // The store can be had even after Initialize failed; only its contents are left unchecked
        // then.
        IPropertyStore* store = nullptr;
        ASSERT_EQ(handler->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
        // The subtype GUID of H.264: its first field, 0x34363248, is the text H264 in
        // little-endian order.
        if (c.Result == S_OK)
            EXPECT_EQ(Text(store, PKEY_Video_Compression), "{34363248-0000-0010-8000-00AA00389B71}") << c.Label;
        store->Release();
        handler->Release();
    }
}

} // namespace

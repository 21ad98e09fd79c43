/*
 * Opens small FLV clips built from tags and checks what the source reports about them through two
 * services: IMFMetadata, which gives the onMetaData properties, and IPropertyStore, which combines
 * them with the stream descriptions. ClipWithMetadata builds the clip, Service and
 * PresentationMetadata fetch the interfaces, and Describe turns a PROPVARIANT into text that
 * tables can compare. Both interfaces must refuse changes, and metadata fetched earlier must
 * outlive the source. Interfaces returned by the helpers carry a reference that the test releases.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "source/SourceFixtures.h"
#include "source/PropertyValues.h"
#include "support/WideText.h"

namespace {

using namespace flvtest;
using amf0::Property;

// A value as "type:value", so that tables compare them as text.
std::string Describe(const PROPVARIANT& value)
{
    char text[64];
    switch (value.vt) {
    case VT_EMPTY:
        return "empty";
    case VT_LPWSTR:
        return "s:" + Utf8FromWide(value.pwszVal);
    // Elements are joined with a bar, so an empty vector reads "v:" and stays distinct from
    // "empty".
    case VT_VECTOR | VT_LPWSTR: {
        std::string list = "v:";
        for (ULONG i = 0; i < value.calpwstr.cElems; ++i)
            list += (i ? "|" : "") + Utf8FromWide(value.calpwstr.pElems[i]);
        return list;
    }
    case VT_UI4:
        return "u4:" + std::to_string(value.ulVal);
    case VT_UI8:
        return "u8:" + std::to_string(value.uhVal.QuadPart);
    case VT_R8:
        std::snprintf(text, sizeof text, "r8:%.17g", value.dblVal);
        return text;
    case VT_BOOL:
        // Only the two defined values count: VARIANT_TRUE is -1, so a plain 1 shows as "b:?".
        return value.boolVal == VARIANT_TRUE ? "b:true" : value.boolVal == VARIANT_FALSE ? "b:false" : "b:?";
    case VT_FILETIME:
        return "ft:" + std::to_string(((uint64_t)value.filetime.dwHighDateTime << 32) | value.filetime.dwLowDateTime);
    default:
        return "vt:" + std::to_string(value.vt);
    }
}

// Screen video at 25 frames per second and 16-bit stereo PCM at 44.1 kHz, 1 s, with the
// given onMetaData (none when empty).
Bytes ClipWithMetadata(const std::vector<Property>& metadata)
{
    FlvWriter writer;
    if (!metadata.empty())
        writer.AddScriptTag(OnMetaData(metadata));
    // The last pair of tags starts at 24 * 40 = 960 ms, and the content ends at 986 ms, which is
    // the 9860000 expected where no duration is given.
    for (uint32_t i = 0; i < 25; ++i) {
        writer.AddVideoTag(i * 40, ScreenVideoFrame(i == 0));
        writer.AddAudioTag(i * 40, PcmFrame());
    }
    return writer.Image();
}

// Width, audio sample rate and frame rate contradict the streams (999 against 64, 22050 against
// 44100, 30 against 25), so a property store that preferred them would fail its table. The
// metadata service still lists them as written.
const std::vector<Property> WrittenMetadata = {
    {"duration", amf0::Number(1.0)}, // the content's end, 986 ms, agrees with it
    {"title", amf0::String("Caf\xC3\xA9 \xF0\x9F\x8E\xAC")},
    {"artist", amf0::String("The Artist")},
    {"comment", amf0::String("a comment")},
    {"width", amf0::Number(999)},           // the stream's description wins
    {"audiosamplerate", amf0::Number(22050)}, // so here
    {"framerate", amf0::Number(30)},        // and here
    {"videodatarate", amf0::Number(500)},   // kilobits per second
    {"stereo", amf0::Boolean(true)},
    {"creationdate", amf0::Date(86400000.0, 60)},
    {"keyframes", amf0::Object({{"times", amf0::StrictArray({amf0::Number(0)})}})},
    {"cuePoints", amf0::StrictArray({})},
    {"bad\xFF", amf0::Number(7)}, // a name that is no UTF-8
};

// T must be the interface that riid names, because the pointer passes through void** unchecked. A
// result other than expected fails the test but still returns, so callers check for null; a
// non-null result is the caller's to release.
template <class T>
T* Service(FLVSource* source, REFGUID service, REFIID riid, HRESULT expected = S_OK)
{
    T* out = nullptr;
    EXPECT_EQ(source->GetService(service, riid, reinterpret_cast<void**>(&out)), expected);
    return out;
}

IMFMetadata* PresentationMetadata(OpenedSource& opened)
{
    IMFMetadataProvider* provider =
        Service<IMFMetadataProvider>(opened.Source, MF_METADATA_PROVIDER_SERVICE, IID_IMFMetadataProvider);
    if (!provider)
        return nullptr;
    IMFPresentationDescriptor* descriptor = opened.Descriptor();
    IMFMetadata* metadata = nullptr;
    EXPECT_EQ(provider->GetMFMetadata(descriptor, 0, 0, &metadata), S_OK);
    // Starts as the valid pointer so that the null check proves the failed call cleared it. No
    // reference is added for this copy.
    IMFMetadata* none = metadata;
    EXPECT_EQ(provider->GetMFMetadata(descriptor, 1, 0, &none), MF_E_INVALIDSTREAMNUMBER) << "streams have none";
    EXPECT_EQ(none, nullptr);
    descriptor->Release();
    provider->Release();
    return metadata;
}

TEST(MetadataServicesTest, TheMetadataServiceGivesEveryCollectedPropertyTyped)
{
    OpenedSource opened(ClipWithMetadata(WrittenMetadata));
    ASSERT_EQ(opened.OpenResult, S_OK);
    IMFMetadata* metadata = PresentationMetadata(opened);
    ASSERT_NE(metadata, nullptr);

    PROPVARIANT value;
    ASSERT_EQ(metadata->GetAllPropertyNames(&value), S_OK);
    // The names keep the order they were written in. The empty cuePoints array is left out, and
    // the invalid byte FF is replaced by U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(Describe(value), "v:duration|title|artist|comment|width|audiosamplerate|framerate|videodatarate|"
                               "stereo|creationdate|keyframes|bad\xEF\xBF\xBD");
    PropVariantClear(&value);
    const struct {
        const WCHAR* Name;
        HRESULT Result;
        const char* Value;
    } cases[] = {
        {L"title", S_OK, "s:Caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
        {L"duration", S_OK, "r8:1"},
        {L"stereo", S_OK, "b:true"},
        // 1970-01-02 UTC: one day past the FILETIME epoch's 11644473600 s.
        {L"creationdate", S_OK, "ft:116445600000000000"},
        {L"keyframes", S_OK, "r8:1"},
        {L"cuePoints", MF_E_PROPERTY_NOT_FOUND, "empty"},
        {L"Title", MF_E_PROPERTY_NOT_FOUND, "empty"},
        {L"bad\uFFFD", S_OK, "r8:7"}, // by the name as listed
    };
    // The date is (11644473600 + 86400) s * 10^7 = 116445600000000000; the 60 written beside it
    // does not shift the result. Names match by case, so "Title" is not found.
    for (const auto& c : cases) {
        EXPECT_EQ(metadata->GetProperty(c.Name, &value), c.Result) << Utf8FromWide(c.Name);
        // The last PropVariantClear left VT_EMPTY, so a failed lookup reads as "empty" unless the
        // call wrote a value.
        EXPECT_EQ(Describe(value), c.Value) << Utf8FromWide(c.Name);
        PropVariantClear(&value);
    }

    // Read-only, and without languages.
    PROPVARIANT text;
    ASSERT_EQ(MakeStringValue(WideString(L"x"), &text), S_OK);
    EXPECT_EQ(metadata->SetProperty(L"title", &text), MF_E_PROPERTY_READ_ONLY);
    EXPECT_EQ(metadata->DeleteProperty(L"title"), MF_E_PROPERTY_READ_ONLY);
    PropVariantClear(&text);
    EXPECT_EQ(metadata->SetLanguage(L"en-us"), E_NOTIMPL);
    LPWSTR language = reinterpret_cast<LPWSTR>(&value);
    EXPECT_EQ(metadata->GetLanguage(&language), E_NOTIMPL);
    EXPECT_EQ(language, nullptr);
    ASSERT_EQ(metadata->GetAllLanguages(&value), S_OK);
    EXPECT_EQ(Describe(value), "v:");
    PropVariantClear(&value);
    EXPECT_EQ(metadata->GetProperty(L"title", &value), S_OK) << "unchanged";
    EXPECT_EQ(Describe(value), "s:Caf\xC3\xA9 \xF0\x9F\x8E\xAC");
    PropVariantClear(&value);
    metadata->Release();
}

// Returns the values in the order of the keys. A key the store lacks still gives S_OK with
// VT_EMPTY, so it shows up as "empty" rather than as a failure.
std::vector<std::string> StoreValues(IPropertyStore* store, const std::vector<PROPERTYKEY>& keys)
{
    std::vector<std::string> values;
    for (const PROPERTYKEY& key : keys) {
        PROPVARIANT value;
        EXPECT_EQ(store->GetValue(key, &value), S_OK);
        values.push_back(Describe(value));
        PropVariantClear(&value);
    }
    return values;
}

// The Expected lists below pair with these keys by position, so a key added or moved here must be
// added or moved there too.
const std::vector<PROPERTYKEY> UserKeys = {
    PKEY_Title, PKEY_Author, PKEY_Comment, PKEY_Media_Duration, PKEY_Video_FrameWidth, PKEY_Video_FrameHeight,
    PKEY_Video_FrameRate, PKEY_Video_EncodingBitrate, PKEY_Audio_EncodingBitrate, PKEY_Video_TotalBitrate,
    PKEY_Audio_SampleRate, PKEY_Audio_ChannelCount,
};

TEST(MetadataServicesTest, ThePropertyStoreTakesTheDescriptionsFirstAndTheMetadataSecond)
{
    // The duration is in 100 ns units: the metadata's 1 s is 10000000, the content's 986 ms is
    // 9860000. Frame rates are per 1000 s, so 25 becomes 25000. The audio rate is 44100 * 2 * 16 =
    // 1411200 bits per second, and the total adds the metadata's 500000 to give 1911200; without a
    // video rate there is no total.
    const struct {
        const char* Label;
        std::vector<Property> Metadata;
        std::vector<std::string> Expected;
    } cases[] = {
        {"with metadata",
         WrittenMetadata,
         {"s:Caf\xC3\xA9 \xF0\x9F\x8E\xAC", "v:The Artist", "s:a comment", "u8:10000000", "u4:64", "u4:48",
          "u4:25000", "u4:500000", "u4:1411200", "u4:1911200", "u4:44100", "u4:2"}},
        {"author before artist",
         {{"artist", amf0::String("artist")}, {"author", amf0::String("author")}},
         {"empty", "v:author", "empty", "u8:9860000", "u4:64", "u4:48", "u4:25000", "empty", "u4:1411200", "empty",
          "u4:44100", "u4:2"}},
        {"without metadata",
         {},
         {"empty", "empty", "empty", "u8:9860000", "u4:64", "u4:48", "u4:25000", "empty", "u4:1411200", "empty",
          "u4:44100", "u4:2"}},
    };
    for (const auto& c : cases) {
        OpenedSource opened(ClipWithMetadata(c.Metadata));
        ASSERT_EQ(opened.OpenResult, S_OK) << c.Label;
        IPropertyStore* store = Service<IPropertyStore>(opened.Source, MF_PROPERTY_HANDLER_SERVICE, IID_IPropertyStore);
        ASSERT_NE(store, nullptr) << c.Label;
        EXPECT_EQ(StoreValues(store, UserKeys), c.Expected) << c.Label;

        // Every key the store lists has a value, and the subtypes are named by their GUIDs.
        DWORD count = 0;
        ASSERT_EQ(store->GetCount(&count), S_OK);
        size_t known = 0;
        for (const std::string& value : c.Expected)
            known += value != "empty";
        // The first case gives 12 + 2 = 14, the second 8 + 2 = 10 and the third 7 + 2 = 9.
        EXPECT_EQ(count, known + 2) << c.Label << ": the values above and the two subtypes";
        PROPERTYKEY key;
        // Indexes run from 0 to count - 1, so count itself is the first refused.
        EXPECT_EQ(store->GetAt(count, &key), E_INVALIDARG);
        IMFPresentationDescriptor* descriptor = opened.Descriptor();
        for (DWORD stream = 0; stream < 2; ++stream) {
            BOOL selected = FALSE;
            IMFStreamDescriptor* sd = nullptr;
            IMFMediaTypeHandler* handler = nullptr;
            IMFMediaType* type = nullptr;
            GUID subtype = GUID_NULL;
            ASSERT_EQ(descriptor->GetStreamDescriptorByIndex(stream, &selected, &sd), S_OK);
            ASSERT_EQ(sd->GetMediaTypeHandler(&handler), S_OK);
            ASSERT_EQ(handler->GetMediaTypeByIndex(0, &type), S_OK);
            type->GetGUID(MF_MT_SUBTYPE, &subtype);
            WCHAR text[39];
            // A GUID in braces takes 38 characters, and the terminator makes 39.
            StringFromGUID2(subtype, text, 39);
            EXPECT_EQ(StoreValues(store, {stream == 0 ? PKEY_Video_Compression : PKEY_Audio_Format})[0],
                      "s:" + Utf8FromWide(text));
            type->Release();
            handler->Release();
            sd->Release();
        }
        descriptor->Release();
        store->Release();
    }
}

TEST(MetadataServicesTest, ThePropertyStoreIsReadOnly)
{
    OpenedSource opened(ClipWithMetadata(WrittenMetadata));
    ASSERT_EQ(opened.OpenResult, S_OK);
    IPropertyStoreCapabilities* capabilities = Service<IPropertyStoreCapabilities>(
        opened.Source, MF_PROPERTY_HANDLER_SERVICE, IID_IPropertyStoreCapabilities);
    ASSERT_NE(capabilities, nullptr);
    IPropertyStore* store = nullptr;
    ASSERT_EQ(capabilities->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)), S_OK);
    PROPVARIANT text;
    ASSERT_EQ(MakeStringValue(WideString(L"changed"), &text), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_Title, text), STG_E_ACCESSDENIED);
    EXPECT_EQ(store->Commit(), STG_E_ACCESSDENIED);
    PropVariantClear(&text);
    // S_FALSE is a success code, so only an exact comparison tells a refusal from S_OK.
    EXPECT_EQ(capabilities->IsPropertyWritable(PKEY_Title), S_FALSE);
    EXPECT_EQ(StoreValues(store, {PKEY_Title})[0], "s:Caf\xC3\xA9 \xF0\x9F\x8E\xAC");
    store->Release();
    capabilities->Release();
}

TEST(MetadataServicesTest, TheServicesAnswerAsThePlatformDocuments)
{
    auto* opened = new OpenedSource(ClipWithMetadata(WrittenMetadata));
    ASSERT_EQ(opened->OpenResult, S_OK);
    FLVSource* source = opened->Source;
    // Each service answers for its own interfaces: IMFMetadata has to be fetched through the
    // provider, and the provider is not found under the property handler service.
    EXPECT_EQ(Service<IMFMetadata>(source, MF_METADATA_PROVIDER_SERVICE, IID_IMFMetadata, E_NOINTERFACE), nullptr);
    EXPECT_EQ(Service<IMFMetadataProvider>(source, MF_PROPERTY_HANDLER_SERVICE, IID_IMFMetadataProvider,
                                           E_NOINTERFACE),
              nullptr);
    EXPECT_EQ(source->GetService(MF_METADATA_PROVIDER_SERVICE, IID_IMFMetadataProvider, nullptr), E_POINTER);
    IMFMetadata* kept = PresentationMetadata(*opened);
    ASSERT_NE(kept, nullptr);
    // After the source is shut down and gone, what it gave still answers; the source gives no more.
    source->AddRef();
    // The reference just added keeps the source callable after this, so that the calls below meet
    // a shut-down object and not freed memory.
    delete opened;
    EXPECT_EQ(Service<IMFMetadataProvider>(source, MF_METADATA_PROVIDER_SERVICE, IID_IMFMetadataProvider,
                                           MF_E_SHUTDOWN),
              nullptr);
    EXPECT_EQ(Service<IPropertyStore>(source, MF_PROPERTY_HANDLER_SERVICE, IID_IPropertyStore, MF_E_SHUTDOWN),
              nullptr);
    source->Release();
    PROPVARIANT value;
    // The metadata object must not depend on the source, whose reference held here is already
    // given back.
    EXPECT_EQ(kept->GetProperty(L"artist", &value), S_OK);
    EXPECT_EQ(Describe(value), "s:The Artist");
    PropVariantClear(&value);
    kept->Release();
}

} // namespace

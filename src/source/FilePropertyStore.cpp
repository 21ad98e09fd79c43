#include "source/FilePropertyStore.h"

#include <cmath>
#include <new>

#include "source/PropertyValues.h"
#include "support/Result.h"

namespace {

// What the stream descriptions tell; 0 where they do not.
struct StreamFacts {
    bool HasVideo = false, HasAudio = false;
    GUID VideoSubtype = GUID_NULL, AudioSubtype = GUID_NULL;
    UINT32 Width = 0, Height = 0;
    UINT32 RateNumerator = 0, RateDenominator = 0;
    UINT32 SampleRate = 0, Channels = 0;
    uint64_t AudioBitrate = 0;
};

// The AAC types carry the decoded rate in their average-bytes field, as the platform's decoder
// takes it, and not the encoded one.
bool CarriesEncodedRate(const GUID& subtype)
{
    const uint32_t aacTags[] = {0x1610, 0x00FF, 0x6134706D /* 'mp4a' */};
    for (uint32_t tag : aacTags) {
        GUID aac = MFAudioFormat_PCM; // the audio base GUID with the tag in its first field
        aac.Data1 = tag;
        if (IsEqualGUID(aac, subtype))
            return false;
    }
    return true;
}

void ReadStream(IMFStreamDescriptor* stream, StreamFacts& facts)
{
    IMFMediaTypeHandler* handler = nullptr;
    IMFMediaType* type = nullptr;
    GUID major = GUID_NULL;
    // The first type is the platform's: what Explorer and players name the stream by.
    if (SUCCEEDED(stream->GetMediaTypeHandler(&handler)) && SUCCEEDED(handler->GetMajorType(&major)) &&
        SUCCEEDED(handler->GetMediaTypeByIndex(0, &type))) {
        if (IsEqualGUID(major, MFMediaType_Video) && !facts.HasVideo) {
            facts.HasVideo = true;
            type->GetGUID(MF_MT_SUBTYPE, &facts.VideoSubtype);
            MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &facts.Width, &facts.Height);
            MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &facts.RateNumerator, &facts.RateDenominator);
        } else if (IsEqualGUID(major, MFMediaType_Audio) && !facts.HasAudio) {
            facts.HasAudio = true;
            type->GetGUID(MF_MT_SUBTYPE, &facts.AudioSubtype);
            type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &facts.SampleRate);
            type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &facts.Channels);
            UINT32 bytesPerSecond = 0;
            if (CarriesEncodedRate(facts.AudioSubtype) &&
                SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSecond)))
                facts.AudioBitrate = (uint64_t)bytesPerSecond * 8;
        }
    }
    if (type)
        type->Release();
    if (handler)
        handler->Release();
}

StreamFacts ReadStreams(IMFPresentationDescriptor* presentation)
{
    StreamFacts facts;
    DWORD count = 0;
    presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        if (SUCCEEDED(presentation->GetStreamDescriptorByIndex(i, &selected, &stream))) {
            ReadStream(stream, facts);
            stream->Release();
        }
    }
    return facts;
}

// A metadata number that makes a 32-bit count once scaled: positive and in range; 0 otherwise.
uint32_t MetadataCount(const ScriptMetadata& metadata, const char* name, double scale)
{
    const MetadataProperty* property = metadata.Find(name);
    if (!property || property->Kind != MetadataKind::Number)
        return 0;
    const double value = std::floor(property->Number * scale + 0.5);
    return value >= 1.0 && value < 4294967296.0 ? (uint32_t)value : 0;
}

const MetadataProperty* MetadataText(const ScriptMetadata& metadata, const char* name)
{
    const MetadataProperty* property = metadata.Find(name);
    return property && property->Kind == MetadataKind::String && !property->Text.empty() ? property : nullptr;
}

uint32_t Bitrate(uint64_t bitsPerSecond) { return bitsPerSecond < 4294967296ULL ? (uint32_t)bitsPerSecond : 0; }

class StoreFiller {
public:
    explicit StoreFiller(FilePropertyStore& store) : Store(store) {}

    HRESULT Text(const PROPERTYKEY& key, const MetadataProperty* property, bool list = false)
    {
        if (!property)
            return S_OK;
        PROPVARIANT value;
        RETURN_IF_FAILED(MakeStringValueFromUtf8(property->Text, &value, list));
        return Store.Add(key, value);
    }
    HRESULT Subtype(const PROPERTYKEY& key, bool present, const GUID& subtype)
    {
        WCHAR text[39];
        if (!present || IsEqualGUID(subtype, GUID_NULL) || StringFromGUID2(subtype, text, 39) != 39)
            return S_OK;
        PROPVARIANT value;
        RETURN_IF_FAILED(MakeStringValue(text, &value));
        return Store.Add(key, value);
    }
    // The first of the values that is known.
    HRESULT Count(const PROPERTYKEY& key, uint32_t described, uint32_t fromMetadata)
    {
        const uint32_t number = described ? described : fromMetadata;
        if (!number)
            return S_OK;
        PROPVARIANT value;
        MakeUInt32Value(number, &value);
        return Store.Add(key, value);
    }
    HRESULT Duration(uint64_t units)
    {
        if (!units)
            return S_OK;
        PROPVARIANT value;
        MakeUInt64Value(units, &value);
        return Store.Add(PKEY_Media_Duration, value);
    }

private:
    FilePropertyStore& Store;
};

HRESULT Fill(FilePropertyStore& store, IMFPresentationDescriptor* presentation, const ScriptMetadata& metadata)
{
    const StreamFacts facts = ReadStreams(presentation);
    StoreFiller fill(store);
    RETURN_IF_FAILED(fill.Text(PKEY_Title, MetadataText(metadata, "title")));
    const MetadataProperty* author = MetadataText(metadata, "author");
    RETURN_IF_FAILED(fill.Text(PKEY_Author, author ? author : MetadataText(metadata, "artist"), true));
    RETURN_IF_FAILED(fill.Text(PKEY_Comment, MetadataText(metadata, "comment")));
    UINT64 duration = 0;
    presentation->GetUINT64(MF_PD_DURATION, &duration);
    RETURN_IF_FAILED(fill.Duration(duration));

    if (facts.HasVideo || metadata.Find("width")) {
        RETURN_IF_FAILED(fill.Count(PKEY_Video_FrameWidth, facts.Width, MetadataCount(metadata, "width", 1)));
        RETURN_IF_FAILED(fill.Count(PKEY_Video_FrameHeight, facts.Height, MetadataCount(metadata, "height", 1)));
    }
    const uint32_t describedRate =
        facts.RateDenominator ? Bitrate((uint64_t)facts.RateNumerator * 1000 / facts.RateDenominator) : 0;
    RETURN_IF_FAILED(fill.Count(PKEY_Video_FrameRate, describedRate, MetadataCount(metadata, "framerate", 1000)));
    // FLV writers give the data rates in kilobits per second.
    const uint32_t videoRate = MetadataCount(metadata, "videodatarate", 1000);
    const uint32_t audioRate = facts.AudioBitrate ? Bitrate(facts.AudioBitrate) : MetadataCount(metadata, "audiodatarate", 1000);
    RETURN_IF_FAILED(fill.Count(PKEY_Video_EncodingBitrate, 0, videoRate));
    RETURN_IF_FAILED(fill.Count(PKEY_Audio_EncodingBitrate, 0, audioRate));
    // The total only where every stream's rate is known.
    if (videoRate && (audioRate || !facts.HasAudio))
        RETURN_IF_FAILED(fill.Count(PKEY_Video_TotalBitrate, 0, Bitrate((uint64_t)videoRate + audioRate)));
    RETURN_IF_FAILED(
        fill.Count(PKEY_Audio_SampleRate, facts.SampleRate, MetadataCount(metadata, "audiosamplerate", 1)));
    const MetadataProperty* stereo = metadata.Find("stereo");
    const uint32_t channels = stereo && stereo->Kind == MetadataKind::Boolean ? (stereo->Boolean ? 2 : 1) : 0;
    RETURN_IF_FAILED(fill.Count(PKEY_Audio_ChannelCount, facts.Channels, channels));
    RETURN_IF_FAILED(fill.Subtype(PKEY_Video_Compression, facts.HasVideo, facts.VideoSubtype));
    return fill.Subtype(PKEY_Audio_Format, facts.HasAudio, facts.AudioSubtype);
}

} // namespace

HRESULT FilePropertyStore::Create(IMFPresentationDescriptor* presentation, const ScriptMetadata& metadata,
                                  REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!presentation)
        return E_POINTER;
    FilePropertyStore* store = new (std::nothrow) FilePropertyStore;
    if (!store)
        return E_OUTOFMEMORY;
    HRESULT hr = Fill(*store, presentation, metadata);
    if (SUCCEEDED(hr))
        hr = store->QueryInterface(riid, ppv);
    store->Release();
    return hr;
}

FilePropertyStore::~FilePropertyStore()
{
    for (auto& entry : Values)
        PropVariantClear(&entry.second);
}

HRESULT FilePropertyStore::Add(const PROPERTYKEY& key, PROPVARIANT& value)
{
    try {
        Values.push_back({key, value});
    } catch (const std::bad_alloc&) {
        PropVariantClear(&value);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilePropertyStore::QueryInterface(REFIID riid, void** ppv)
{
    static const QITAB table[] = {
        QITABENT(FilePropertyStore, IPropertyStore),
        QITABENT(FilePropertyStore, IPropertyStoreCapabilities),
        {nullptr, 0},
    };
    return QISearch(this, table, riid, ppv);
}

ULONG STDMETHODCALLTYPE FilePropertyStore::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE FilePropertyStore::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE FilePropertyStore::GetCount(DWORD* count)
{
    if (!count)
        return E_POINTER;
    *count = (DWORD)Values.size();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilePropertyStore::GetAt(DWORD index, PROPERTYKEY* key)
{
    if (!key)
        return E_POINTER;
    if (index >= Values.size())
        return E_INVALIDARG;
    *key = Values[index].first;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilePropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value)
{
    if (!value)
        return E_POINTER;
    PropVariantInit(value);
    for (const auto& entry : Values) {
        if (IsEqualGUID(entry.first.fmtid, key.fmtid) && entry.first.pid == key.pid)
            return PropVariantCopy(value, &entry.second);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilePropertyStore::SetValue(REFPROPERTYKEY, REFPROPVARIANT) { return STG_E_ACCESSDENIED; }

HRESULT STDMETHODCALLTYPE FilePropertyStore::Commit() { return STG_E_ACCESSDENIED; }

HRESULT STDMETHODCALLTYPE FilePropertyStore::IsPropertyWritable(REFPROPERTYKEY) { return S_FALSE; }

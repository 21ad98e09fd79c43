#include "source/PlatformMediaType.h"

#include <cstring>

#include "bitstream/AnnexBFraming.h"
#include "descriptions/AacAudioConfig.h"
#include "descriptions/AudioSampleEntry.h"
#include "descriptions/VideoSampleEntry.h"
#include "flv/FLVTagHeader.h"
#include "support/Result.h"

namespace {

constexpr int32_t SoundFormatAac = 10;
// HEAACWAVEINFO after its WAVEFORMATEX: payload type, profile-level indication, structure
// type, two reserved fields.
constexpr uint32_t HeAacInfoTailSize = 12;
constexpr uint32_t AacPayloadRaw = 0;

// Takes the new type on success only.
class TypeUnderConstruction {
public:
    explicit TypeUnderConstruction(IMFMediaType** out) : Out(out) {}
    ~TypeUnderConstruction()
    {
        if (Type)
            Type->Release();
    }
    HRESULT Create() { return MFCreateMediaType(&Type); }
    IMFMediaType* operator->() const { return Type; }
    IMFMediaType* Get() const { return Type; }
    HRESULT Hand()
    {
        *Out = Type;
        Type = nullptr;
        return S_OK;
    }

private:
    IMFMediaType** Out;
    IMFMediaType* Type = nullptr;
};

HRESULT CreateVideoType(const VideoSampleEntry& video, IMFMediaType** out)
{
    const VideoCodecKind kind = video.Kind();
    if (kind == VideoCodecKind::Other)
        return S_FALSE;
    uint32_t recordSize = 0;
    const uint8_t* record = video.ConfigurationRecord(recordSize);
    if (!record)
        return S_FALSE;
    AnnexBFraming framing(kind == VideoCodecKind::Avc ? NalCodec::Avc : NalCodec::Hevc);
    HRESULT hr = framing.Configure(record, recordSize);
    if (hr == E_OUTOFMEMORY)
        return hr;
    if (FAILED(hr))
        return S_FALSE; // no parameter sets to start a decoder with: the FLV framing only

    TypeUnderConstruction type(out);
    RETURN_IF_FAILED(type.Create());
    RETURN_IF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
    RETURN_IF_FAILED(type->SetGUID(MF_MT_SUBTYPE, kind == VideoCodecKind::Avc ? MFVideoFormat_H264 : MFVideoFormat_HEVC));
    RETURN_IF_FAILED(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, video.Width, video.Height));
    if (video.AvgTimePerFrame > 0) {
        UINT32 numerator = 0, denominator = 0;
        RETURN_IF_FAILED(MFAverageTimePerFrameToFrameRate((UINT64)video.AvgTimePerFrame, &numerator, &denominator));
        RETURN_IF_FAILED(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, numerator, denominator));
    }
    RETURN_IF_FAILED(MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_INTERLACE_MODE, video.Progressive()
                                                               ? MFVideoInterlace_Progressive
                                                               : MFVideoInterlace_MixedInterlaceOrProgressive));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_COMPRESSED, TRUE));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, FALSE));
    const CBuffer& sets = framing.ParameterSets();
    RETURN_IF_FAILED(type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sets.Data, sets.Size));
    // general_profile_idc of the standard record's head.
    if (kind == VideoCodecKind::Hevc && AnnexBFraming::IsStandardHevcRecord(record, recordSize))
        RETURN_IF_FAILED(type->SetUINT32(MF_MT_VIDEO_PROFILE, record[1] & 0x1Fu));
    return type.Hand();
}

HRESULT CreateAacType(const AudioSampleEntry& audio, IMFMediaType** out)
{
    const WAVEFORMATEX& wave = audio.WaveFormat.Format;
    const uint32_t configSize = wave.cbSize < sizeof audio.WaveFormat.Extra ? wave.cbSize : sizeof audio.WaveFormat.Extra;
    AacAudioConfig config;
    if (configSize == 0 || !config.Read(audio.WaveFormat.Extra, configSize))
        return S_FALSE;

    uint8_t userData[HeAacInfoTailSize + sizeof audio.WaveFormat.Extra] = {};
    const uint8_t indication = config.ProfileLevelIndication();
    userData[0] = (uint8_t)AacPayloadRaw; // each field little-endian, the rest 0
    userData[2] = indication;
    std::memcpy(userData + HeAacInfoTailSize, audio.WaveFormat.Extra, configSize);

    TypeUnderConstruction type(out);
    RETURN_IF_FAILED(type.Create());
    RETURN_IF_FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio));
    RETURN_IF_FAILED(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC));
    // A program config element gives the channels instead: the tag's header byte stands in.
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, config.Channels ? config.Channels : wave.nChannels));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, config.CoreRate));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, AacPayloadRaw));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, indication));
    RETURN_IF_FAILED(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE));
    RETURN_IF_FAILED(type->SetBlob(MF_MT_USER_DATA, userData, HeAacInfoTailSize + configSize));
    return type.Hand();
}

} // namespace

HRESULT CreatePlatformMediaType(const SampleEntry& description, IMFMediaType** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (description.TagType == FLVTagVideo)
        return CreateVideoType(static_cast<const VideoSampleEntry&>(description), type);
    if (description.TagType == FLVTagAudio) {
        const AudioSampleEntry& audio = static_cast<const AudioSampleEntry&>(description);
        return audio.SoundFormat == SoundFormatAac ? CreateAacType(audio, type) : S_FALSE;
    }
    return S_FALSE;
}

bool IsStartCodeFraming(IMFMediaType* type)
{
    GUID subtype = GUID_NULL;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return false;
    return IsEqualGUID(subtype, MFVideoFormat_H264) || IsEqualGUID(subtype, MFVideoFormat_HEVC);
}

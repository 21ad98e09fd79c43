#include "descriptions/AudioSampleEntry.h"

#include <cstring>

#include "bitstream/Ac3SyncFrame.h"
#include "bitstream/BitCursor.h"
#include "bitstream/FlacStreamInfo.h"
#include "bitstream/OpusHeader.h"
#include "descriptions/FourCCSubtype.h"
#include "support/Result.h"
#include "support/Trace.h"

namespace {

enum FlvSoundFormat : int32_t {
    Mp3 = 2,
    Aac = 10,
};

constexpr uint16_t WaveFormatNotWritten = 0xFFFF; // the header byte does not decide the tag
constexpr uint32_t FromHeader = 0;                // channels, bits or rate as the header byte says

struct SoundFormatEntry {
    bool Described;
    uint16_t FormatTag;
    uint32_t Channels;
    uint32_t BitsPerSample;
    uint32_t SamplesPerSec;
    uint32_t Subtype; // first field of the subtype GUID
};

constexpr SoundFormatEntry NotDescribed = {false, WaveFormatNotWritten, 0, 0, 0, 0};

constexpr SoundFormatEntry SoundFormats[16] = {
    {true, WAVE_FORMAT_PCM, FromHeader, FromHeader, FromHeader, WAVE_FORMAT_PCM},    // 0 PCM, platform endian
    NotDescribed,                                                                     // 1 ADPCM
    {true, WaveFormatNotWritten, FromHeader, FromHeader, FromHeader, WAVE_FORMAT_MPEG}, // 2 MP3
    {true, WAVE_FORMAT_PCM, FromHeader, FromHeader, FromHeader, WAVE_FORMAT_PCM},    // 3 PCM, little endian
    {true, WaveFormatNotWritten, 1, 16, 16000, FourCC("NELL")},                      // 4 Nellymoser 16 kHz mono
    {true, WaveFormatNotWritten, 1, 16, 8000, FourCC("NELL")},                       // 5 Nellymoser 8 kHz mono
    {true, WaveFormatNotWritten, 1, 16, FromHeader, FourCC("NELL")},                 // 6 Nellymoser
    NotDescribed,                                                                     // 7 G.711 A-law
    NotDescribed,                                                                     // 8 G.711 mu-law
    NotDescribed,                                                                     // 9 reserved
    {true, WAVE_FORMAT_RAW_AAC1, FromHeader, FromHeader, FromHeader, FourCC("mp4a")}, // 10 AAC
    {true, WaveFormatNotWritten, 1, 16, 16000, FourCC("spex")},                      // 11 Speex
    NotDescribed, NotDescribed, NotDescribed, NotDescribed,                          // 12 to 15
};

constexpr uint32_t SoundRates[4] = {5512, 11025, 22050, 44100};

const SoundFormatEntry* FindSoundFormat(int32_t soundFormat)
{
    if (soundFormat < 0 || soundFormat > 15 || !SoundFormats[soundFormat].Described)
        return nullptr;
    return &SoundFormats[soundFormat];
}

// An AAC tag with more payload than the room behind the wave format is not described.
constexpr uint32_t MaxAacTagSize = 22;

// MPEG-1 bit rates in bit/s by layer (I, II, III) and bitrate_index; 0 is free format.
constexpr uint32_t Mpeg1BitRates[3][15] = {
    {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000, 384000, 416000, 448000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, 384000},
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000},
};
// By the ID bit (0 half rate, 1 MPEG-1) and sampling_frequency.
constexpr uint32_t MpegSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
constexpr uint16_t Mpeg1HeadModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                        ACM_MPEG_SINGLECHANNEL};

constexpr uint32_t Mpeg1WaveFormatExtra = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
constexpr uint32_t Layer3WaveFormatExtra = sizeof(MPEGLAYER3WAVEFORMAT) - sizeof(WAVEFORMATEX);
constexpr uint16_t Layer3BlockSize = 1152;
constexpr uint16_t Layer3CodecDelay = 1393;

// Opus decodes at 48 kHz whatever the encoder's input rate was.
constexpr uint32_t OpusDecodingRate = 48000;
// The AudioSpecificConfig's sampling_frequency_index (ISO/IEC 14496-3, 1.6.3.4).
constexpr uint32_t AacSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000, 7350};
// Bytes of an AC-3 or E-AC-3 frame read for its head; a head takes far fewer.
constexpr uint32_t Ac3HeadBytes = 16;
// Configuration records larger than this are no Opus or FLAC header.
constexpr uint32_t MaxEnhancedRecord = 4096;
// WAVEFORMATEXTENSIBLE after its WAVEFORMATEX: valid bits, channel mask, SubFormat.
constexpr uint16_t ExtensibleExtraSize = 22;

} // namespace

AudioSampleEntry::AudioSampleEntry() : SampleEntry(8) { std::memset(&WaveFormat, 0, sizeof WaveFormat); }

struct AudioSampleEntry::EnhancedCodec {
    uint32_t FourCC; // big-endian, as the tag names it
    int32_t SoundFormat;
    int32_t (AudioSampleEntry::*Read)(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header,
                                      uint32_t durationMs);
};

// '.mp3' and 'mp4a' take the legacy sound formats, and so their media types.
const AudioSampleEntry::EnhancedCodec AudioSampleEntry::EnhancedCodecs[] = {
    {BigEndianFourCC("mp4a"), Aac, &AudioSampleEntry::ReadEnhancedAac},
    {BigEndianFourCC(".mp3"), Mp3, &AudioSampleEntry::ReadEnhancedMp3},
    {BigEndianFourCC("Opus"), Opus, &AudioSampleEntry::ReadEnhancedOpus},
    {BigEndianFourCC("fLaC"), Flac, &AudioSampleEntry::ReadEnhancedFlac},
    {BigEndianFourCC("ac-3"), Ac3, &AudioSampleEntry::ReadEnhancedAc3},
    {BigEndianFourCC("ec-3"), Eac3, &AudioSampleEntry::ReadEnhancedAc3},
};

int32_t AudioSampleEntry::ReadFromTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                      uint32_t durationMs)
{
    if (!reader)
        return E_POINTER;
    uint8_t headerByte = 0;
    RETURN_IF_NOT_OK(reader->SyncRead(position, 1, &headerByte));
    if (IsEnhancedAudioByte(headerByte))
        return ReadEnhancedTag(reader, position, tag, durationMs);
    SoundFormat = headerByte >> 4;
    const SoundFormatEntry* entry = FindSoundFormat(SoundFormat);
    if (!entry)
        return VFW_E_UNSUPPORTED_AUDIO;

    WAVEFORMATEX& format = WaveFormat.Format;
    if (entry->FormatTag != WaveFormatNotWritten)
        format.wFormatTag = entry->FormatTag;
    const uint32_t soundRate = (headerByte >> 2) & 3;
    const uint32_t soundSize = (headerByte >> 1) & 1;
    const uint32_t soundType = headerByte & 1;
    const uint32_t channels = entry->Channels == FromHeader ? soundType + 1 : entry->Channels;
    const uint32_t bits = entry->BitsPerSample == FromHeader ? (soundSize ? 16 : 8) : entry->BitsPerSample;
    const uint32_t rate = entry->SamplesPerSec == FromHeader ? SoundRates[soundRate] : entry->SamplesPerSec;
    format.nChannels = (WORD)channels;
    format.wBitsPerSample = (WORD)bits;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = (WORD)(channels * bits / 8);
    format.nAvgBytesPerSec = bits * channels * rate / 8;
    format.cbSize = 0;

    if (SoundFormat == Mp3)
        return ReadMpeg1AudioHeader(reader, position + 1, tag, durationMs);
    if (SoundFormat == Aac)
        return ReadAacSequenceHeader(reader, position + 1, tag);
    return 0;
}

int32_t AudioSampleEntry::ReadAacSequenceHeader(IStreamReader* reader, int64_t position, const FLVTagHeader& tag)
{
    StreamBitReader bits;
    RETURN_IF_NOT_OK(bits.Init(reader, position, (int32_t)tag.DataSize - 1));
    if (tag.DataSize > MaxAacTagSize)
        return 1;
    uint32_t packetType = 0;
    RETURN_IF_NOT_OK(bits.ReadBits(8, &packetType));
    if (packetType != 0)
        return 1; // not a sequence header
    // The AudioSpecificConfig, at most 20 bytes, taken whole.
    const int32_t configSize = (int32_t)tag.DataSize - 2;
    WaveFormat.Format.cbSize = (WORD)configSize;
    return bits.ReadBytes(configSize, WaveFormat.Extra);
}

int32_t AudioSampleEntry::ReadMpeg1AudioHeader(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                               uint32_t durationMs)
{
    StreamBitReader bits;
    RETURN_IF_NOT_OK(bits.Init(reader, position, (int32_t)tag.DataSize - 1));
    uint32_t value = 0, id = 0, layer = 0, protectionBit = 0, bitrateIndex = 0, samplingFrequency = 0;
    uint32_t privateBit = 0, mode = 0, modeExtension = 0, copyright = 0, originalHome = 0, emphasis = 0;
    RETURN_IF_NOT_OK(bits.ReadBits(12, &value)); // syncword, not compared
    RETURN_IF_NOT_OK(bits.ReadBits(1, &id));
    RETURN_IF_NOT_OK(bits.ReadBits(2, &layer));
    if (layer == 0)
        return 3;
    RETURN_IF_NOT_OK(bits.ReadBits(1, &protectionBit));
    RETURN_IF_NOT_OK(bits.ReadBits(4, &bitrateIndex));
    if (bitrateIndex == 15)
        return 3;
    RETURN_IF_NOT_OK(bits.ReadBits(2, &samplingFrequency));
    if (samplingFrequency == 3)
        return 3;
    RETURN_IF_NOT_OK(bits.ReadBits(1, &value)); // padding_bit
    RETURN_IF_NOT_OK(bits.ReadBits(1, &privateBit));
    RETURN_IF_NOT_OK(bits.ReadBits(2, &mode));
    RETURN_IF_NOT_OK(bits.ReadBits(2, &modeExtension));
    RETURN_IF_NOT_OK(bits.ReadBits(1, &copyright));
    RETURN_IF_NOT_OK(bits.ReadBits(1, &originalHome));
    RETURN_IF_NOT_OK(bits.ReadBits(2, &emphasis));

    const uint32_t layerNumber = 4 - layer; // the field counts down: 3 is Layer I
    // The MPEG-1 table of the layer, whatever the ID bit says.
    uint32_t bitRate = Mpeg1BitRates[layerNumber - 1][bitrateIndex];
    const uint32_t sampleRate = MpegSampleRates[id][samplingFrequency];
    const uint16_t channels = mode == 3 ? 1 : 2;

    std::memset(&WaveFormat, 0, sizeof WaveFormat);
    if (layerNumber == 3) {
        if (durationMs != 0) {
            // The tag's MP3 bytes over the time to the later audio tag, in 64 bits: a tag of
            // more than about 536 KB would wrap the product.
            const uint64_t product = ((uint64_t)tag.DataSize - 1) * 8000u / durationMs;
            const uint32_t measured = product > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)product;
            if (measured != bitRate)
                TraceMessage("\n(FLVDmx)ReadMpeg1AudioHeader: bitrate was corrected from %dbps to %dbps!", (int)bitRate,
                             (int)measured);
            bitRate = measured;
        }
        MPEGLAYER3WAVEFORMAT layer3;
        std::memset(&layer3, 0, sizeof layer3);
        layer3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
        layer3.wfx.nChannels = channels;
        layer3.wfx.nSamplesPerSec = sampleRate;
        layer3.wfx.nAvgBytesPerSec = bitRate / 8;
        layer3.wfx.nBlockAlign = 1;
        layer3.wfx.wBitsPerSample = 0;
        layer3.wfx.cbSize = Layer3WaveFormatExtra;
        layer3.wID = MPEGLAYER3_ID_MPEG;
        layer3.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
        layer3.nBlockSize = Layer3BlockSize;
        layer3.nFramesPerBlock = 1;
        layer3.nCodecDelay = Layer3CodecDelay;
        std::memcpy(&WaveFormat, &layer3, sizeof layer3);
        return 0;
    }

    MPEG1WAVEFORMAT mpeg1;
    std::memset(&mpeg1, 0, sizeof mpeg1);
    mpeg1.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    mpeg1.wfx.nChannels = channels;
    mpeg1.wfx.nSamplesPerSec = sampleRate;
    mpeg1.wfx.nAvgBytesPerSec = bitRate / 8;
    if (bitRate == 0)
        mpeg1.wfx.nBlockAlign = 1;
    else if (layerNumber == 1)
        mpeg1.wfx.nBlockAlign = (WORD)(4 * (12 * bitRate / sampleRate));
    else
        mpeg1.wfx.nBlockAlign = (WORD)(144 * bitRate / sampleRate);
    mpeg1.wfx.wBitsPerSample = 0;
    mpeg1.wfx.cbSize = Mpeg1WaveFormatExtra;
    mpeg1.fwHeadLayer = layerNumber == 1 ? ACM_MPEG_LAYER1 : ACM_MPEG_LAYER2;
    mpeg1.dwHeadBitrate = bitRate;
    mpeg1.fwHeadMode = Mpeg1HeadModes[mode];
    mpeg1.fwHeadModeExt = (WORD)(1u << modeExtension);
    mpeg1.wHeadEmphasis = (WORD)emphasis;
    mpeg1.fwHeadFlags = (WORD)(ACM_MPEG_ID_MPEG1 | (protectionBit ? ACM_MPEG_PROTECTIONBIT : 0) |
                               (originalHome ? ACM_MPEG_ORIGINALHOME : 0) | (copyright ? ACM_MPEG_COPYRIGHT : 0) |
                               (privateBit ? ACM_MPEG_PRIVATEBIT : 0));
    mpeg1.dwPTSLow = 0;
    mpeg1.dwPTSHigh = 0;
    std::memcpy(&WaveFormat, &mpeg1, sizeof mpeg1);
    return 0;
}

HRESULT AudioSampleEntry::GetMediaType(int32_t index, MediaTypeRecord& record)
{
    if (index != 0)
        return VFW_S_NO_MORE_ITEMS;
    if (Enhanced && !EnhancedDescribed)
        return VFW_E_UNSUPPORTED_AUDIO;
    if (SoundFormat >= Opus)
        return GetEnhancedMediaType(record);
    const SoundFormatEntry* entry = FindSoundFormat(SoundFormat);
    if (!entry)
        return VFW_E_UNSUPPORTED_AUDIO;

    record.Free(); // a record filled before and not freed would otherwise leak its block
    record.Init();
    record.SetMajorType(MEDIATYPE_Audio);
    record.SetSubtype(FourCCSubtype(entry->Subtype));
    record.SetFormatType(FORMAT_WaveFormatEx);

    const uint8_t* wave = reinterpret_cast<const uint8_t*>(&WaveFormat);
    if (SoundFormat == Mp3) {
        // Layer III unless the header said Layers I or II.
        const bool mpeg1 = WaveFormat.Format.wFormatTag == WAVE_FORMAT_MPEG;
        record.SetSubtype(FourCCSubtype(mpeg1 ? WAVE_FORMAT_MPEG : WAVE_FORMAT_MPEGLAYER3));
        record.SetTemporalCompression(true);
        if (!record.SetFormat(wave, mpeg1 ? sizeof(MPEG1WAVEFORMAT) : sizeof(MPEGLAYER3WAVEFORMAT)))
            return E_OUTOFMEMORY;
        return S_OK;
    }

    uint32_t extra = SoundFormat == Aac ? WaveFormat.Format.cbSize : 0;
    if (extra > sizeof WaveFormat.Extra)
        extra = sizeof WaveFormat.Extra;
    if (!record.SetFormat(wave, sizeof(WAVEFORMATEX) + extra))
        return E_OUTOFMEMORY;
    record.SetSampleSize(WaveFormat.Format.nAvgBytesPerSec);
    return S_OK;
}

namespace {

// The packet's data, at most limit bytes: storage only for bytes the file holds.
int32_t ReadRecord(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header, uint32_t limit,
                   CBuffer& out)
{
    const uint32_t n = header.DataSize < limit ? header.DataSize : limit;
    LONGLONG total = 0, available = 0;
    if (SUCCEEDED(reader->Length(&total, &available)) && available >= 0 &&
        position + header.DataOffset + n > available)
        return 3;
    uint8_t* data = nullptr;
    out.Clear();
    RETURN_IF_FAILED(out.Extend((int32_t)n, &data));
    int32_t result = n ? reader->SyncRead(position + header.DataOffset, (LONG)n, data) : S_OK;
    if (result != S_OK) {
        out.Clear();
        return result == S_FALSE ? 3 : result;
    }
    out.Size = n;
    return S_OK;
}

// The record of a sequence start, its first MaxEnhancedRecord bytes at most; any other packet
// leaves the description to a later tag.
int32_t ReadSequenceStart(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header, CBuffer& out)
{
    if (header.PacketType != EnhancedSequenceStart)
        return AudioSampleEntry::DescribedByLaterTag;
    return ReadRecord(reader, position, header, MaxEnhancedRecord, out);
}

void SetWave(WAVEFORMATEX& format, uint16_t tag, uint32_t channels, uint32_t rate, uint32_t bits, uint32_t bytesPerSec)
{
    format.wFormatTag = tag;
    format.nChannels = (WORD)channels;
    format.nSamplesPerSec = rate;
    format.nAvgBytesPerSec = bytesPerSec;
    format.nBlockAlign = 1;
    format.wBitsPerSample = (WORD)bits;
    format.cbSize = 0;
}

} // namespace

int32_t AudioSampleEntry::ReadEnhancedTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                          uint32_t durationMs)
{
    EnhancedTagHeader header;
    bool first = false;
    const int32_t result = ReadStreamEnhancedHeader(reader, position, tag.DataSize, header, first);
    if (result != 0)
        return result;
    const EnhancedCodec* codec = FindEnhancedCodec(EnhancedCodecs, header.FourCC);
    if (first)
        SoundFormat = codec ? codec->SoundFormat : -1;
    return codec ? (this->*codec->Read)(reader, position, header, durationMs) : VFW_E_UNSUPPORTED_AUDIO;
}

int32_t AudioSampleEntry::ReadEnhancedAac(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header,
                                          uint32_t)
{
    if (header.PacketType != EnhancedSequenceStart)
        return DescribedByLaterTag;
    // The AudioSpecificConfig, which says the rate and channels the legacy tag header fixes.
    if (header.DataSize < 2 || header.DataSize > sizeof WaveFormat.Extra - 2)
        return 1;
    CBuffer config;
    RETURN_IF_NOT_OK(ReadRecord(reader, position, header, header.DataSize, config));
    BitCursor bits(config.Data, config.Size);
    uint32_t objectType = 0, rateIndex = 0, rate = 0, channels = 0;
    if (!bits.Read(5, objectType) || (objectType == 31 && !bits.Skip(6)) || !bits.Read(4, rateIndex))
        return 1;
    if (rateIndex == 15) {
        if (!bits.Read(24, rate))
            return 1;
    } else if (rateIndex < 13) {
        rate = AacSampleRates[rateIndex];
    }
    if (!bits.Read(4, channels) || rate == 0 || channels == 0 || channels > 7)
        return 1; // a rate or a channel layout the config does not say outright
    if (channels == 7)
        channels = 8;
    std::memset(&WaveFormat, 0, sizeof WaveFormat);
    SetWave(WaveFormat.Format, WAVE_FORMAT_RAW_AAC1, channels, rate, 16, 16 * channels * rate / 8);
    WaveFormat.Format.nBlockAlign = (WORD)(channels * 2);
    WaveFormat.Format.cbSize = (WORD)config.Size;
    std::memcpy(WaveFormat.Extra, config.Data, config.Size);
    EnhancedDescribed = true;
    return 0;
}

int32_t AudioSampleEntry::ReadEnhancedMp3(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header,
                                          uint32_t durationMs)
{
    if (!header.CarriesFrames())
        return DescribedByLaterTag;
    // The legacy reading of the frame header: a tag whose one header byte leads the frames.
    FLVTagHeader frames;
    frames.DataSize = header.DataSize + 1;
    const int32_t result = ReadMpeg1AudioHeader(reader, position + header.DataOffset, frames, durationMs);
    EnhancedDescribed = result == 0;
    return result;
}

int32_t AudioSampleEntry::ReadEnhancedOpus(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header,
                                           uint32_t)
{
    CBuffer record;
    RETURN_IF_NOT_OK(ReadSequenceStart(reader, position, header, record));
    OpusHeader opus;
    // A sequence start may carry the comment header instead: the identification one decides.
    if (!ReadOpusHeader(record.Data, record.Size, opus))
        return DescribedByLaterTag;
    return DescribeFromRecord(record.Data, (int32_t)opus.Size, WAVE_FORMAT_OPUS, opus.Channels, OpusDecodingRate, 0);
}

int32_t AudioSampleEntry::ReadEnhancedFlac(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header,
                                           uint32_t)
{
    CBuffer record;
    RETURN_IF_NOT_OK(ReadSequenceStart(reader, position, header, record));
    FlacStreamInfo info;
    if (!ReadFlacStreamInfo(record.Data, record.Size, info))
        return DescribedByLaterTag;
    // The STREAMINFO block itself, whatever marker or block header it came behind.
    return DescribeFromRecord(record.Data + info.Offset, FlacStreamInfoSize, WAVE_FORMAT_FLAC, info.Channels,
                              info.SampleRate, info.BitsPerSample);
}

int32_t AudioSampleEntry::DescribeFromRecord(const uint8_t* codecPrivate, int32_t size, uint16_t formatTag,
                                             uint32_t channels, uint32_t rate, uint32_t bits)
{
    RETURN_IF_FAILED(CodecPrivate.Assign(codecPrivate, size));
    std::memset(&WaveFormat, 0, sizeof WaveFormat);
    SetWave(WaveFormat.Format, formatTag, channels, rate, bits, 0);
    EnhancedDescribed = true;
    return 0;
}

int32_t AudioSampleEntry::ReadEnhancedAc3(IStreamReader* reader, int64_t position, const EnhancedTagHeader& header,
                                          uint32_t)
{
    if (!header.CarriesFrames())
        return DescribedByLaterTag; // no configuration record: the first sync frame describes
    CBuffer head;
    RETURN_IF_NOT_OK(ReadRecord(reader, position, header, Ac3HeadBytes, head));
    Ac3SyncFrame frame;
    if (!ReadAc3SyncFrame(head.Data, head.Size, frame) || frame.Enhanced != (SoundFormat == Eac3))
        return DescribedByLaterTag;
    std::memset(&WaveFormat, 0, sizeof WaveFormat);
    SetWave(WaveFormat.Format, WAVE_FORMAT_EXTENSIBLE, frame.Channels, frame.SampleRate, 0, frame.BitRate / 8);
    // WAVEFORMATEXTENSIBLE: no valid bits, the speakers, the subtype as SubFormat, since
    // these subtypes have no format tag.
    WaveFormat.Format.cbSize = ExtensibleExtraSize;
    uint8_t* extra = WaveFormat.Extra;
    for (int i = 0; i < 4; ++i)
        extra[2 + i] = (uint8_t)(frame.ChannelMask >> (8 * i));
    const GUID& subFormat = SoundFormat == Eac3 ? MFAudioFormat_Dolby_DDPlus : MFAudioFormat_Dolby_AC3;
    for (int i = 0; i < 4; ++i)
        extra[6 + i] = (uint8_t)(subFormat.Data1 >> (8 * i));
    extra[10] = (uint8_t)subFormat.Data2;
    extra[11] = (uint8_t)(subFormat.Data2 >> 8);
    extra[12] = (uint8_t)subFormat.Data3;
    extra[13] = (uint8_t)(subFormat.Data3 >> 8);
    std::memcpy(extra + 14, subFormat.Data4, 8);
    EnhancedDescribed = true;
    return 0;
}

HRESULT AudioSampleEntry::GetEnhancedMediaType(MediaTypeRecord& record)
{
    const GUID* subtype = nullptr;
    switch (SoundFormat) {
    case Opus:
        subtype = &MFAudioFormat_Opus;
        break;
    case Flac:
        subtype = &MFAudioFormat_FLAC;
        break;
    case Ac3:
        subtype = &MFAudioFormat_Dolby_AC3;
        break;
    case Eac3:
        subtype = &MFAudioFormat_Dolby_DDPlus;
        break;
    default:
        return VFW_E_UNSUPPORTED_AUDIO;
    }
    record.Free(); // a record filled before and not freed would otherwise leak its block
    record.Init();
    record.SetMajorType(MEDIATYPE_Audio);
    record.SetSubtype(*subtype);
    record.SetFormatType(FORMAT_WaveFormatEx);
    record.SetTemporalCompression(true);
    record.SetSampleSize(0);

    // The wave format, then the configuration record (Opus, FLAC) or the extensible part.
    const uint32_t extra = WaveFormat.Format.cbSize ? WaveFormat.Format.cbSize : CodecPrivate.Size;
    uint8_t* block = record.AllocFormat(sizeof(WAVEFORMATEX) + extra);
    if (!block)
        return E_OUTOFMEMORY;
    WAVEFORMATEX format = WaveFormat.Format;
    format.cbSize = (WORD)extra;
    std::memcpy(block, &format, sizeof format);
    if (extra)
        std::memcpy(block + sizeof(WAVEFORMATEX), WaveFormat.Format.cbSize ? WaveFormat.Extra : CodecPrivate.Data, extra);
    return S_OK;
}

#include "descriptions/AudioSampleEntry.h"

#include <cstring>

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

} // namespace

AudioSampleEntry::AudioSampleEntry() : SampleEntry(8) { std::memset(&WaveFormat, 0, sizeof WaveFormat); }

int32_t AudioSampleEntry::ReadFromTag(IStreamReader* reader, int64_t position, const FLVTagHeader& tag,
                                      uint32_t durationMs)
{
    if (!reader)
        return E_POINTER;
    uint8_t headerByte = 0;
    RETURN_IF_NOT_OK(reader->SyncRead(position, 1, &headerByte));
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
            // The tag's MP3 bytes over the time to the later audio tag.
            const uint32_t measured = (tag.DataSize * 8000u - 8000u) / durationMs;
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

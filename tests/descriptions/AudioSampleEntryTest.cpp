#include <gtest/gtest.h>

#include <cstring>

#include "descriptions/AudioSampleEntry.h"
#include "descriptions/DescriptionTestSupport.h"
#include "descriptions/FourCCSubtype.h"

namespace {

using namespace flvtest;

// One audio tag in an FLV image, described by a fresh description.
struct OneTag {
    explicit OneTag(const Bytes& payload, std::optional<uint32_t> dataSize = std::nullopt)
    {
        FlvWriter writer;
        flvtest::Tag tag;
        tag.type = TagType::Audio;
        tag.payload = payload;
        tag.dataSize = dataSize;
        Written = writer.AddTag(tag);
        Over.reset(new ReaderOver(writer.Image()));
    }
    int32_t Read(uint32_t durationMs = 0)
    {
        return Entry.ReadFromTag(Over->Reader, Written.payloadOffset, HeaderOf(Written), durationMs);
    }
    const WAVEFORMATEX& Format() const { return Entry.WaveFormat.Format; }

    WrittenTag Written;
    std::unique_ptr<ReaderOver> Over;
    AudioSampleEntry Entry;
};

// An MP3 tag: the header byte (MP3, 44100 Hz, 16-bit, stereo), the frame header, filler.
Bytes Mp3Tag(const Bytes& frameHeader, size_t dataSize = 418)
{
    Bytes payload = Join({{0x2F}, frameHeader});
    payload.resize(dataSize, 0x55);
    return payload;
}

MPEGLAYER3WAVEFORMAT Layer3Of(const AudioSampleEntry& entry)
{
    MPEGLAYER3WAVEFORMAT format;
    std::memcpy(&format, &entry.WaveFormat, sizeof format);
    return format;
}

MPEG1WAVEFORMAT Mpeg1Of(const AudioSampleEntry& entry)
{
    MPEG1WAVEFORMAT format;
    std::memcpy(&format, &entry.WaveFormat, sizeof format);
    return format;
}

TEST(AudioSampleEntryTest, StartsWithNothingDescribed)
{
    AudioSampleEntry entry;
    EXPECT_EQ(entry.TagType, 8);
    EXPECT_EQ(entry.SoundFormat, -1);
    const AudioWaveFormat zero = {};
    EXPECT_EQ(std::memcmp(&entry.WaveFormat, &zero, sizeof zero), 0);
    EXPECT_EQ(entry.CodecPrivate.Size, 0u);
    MediaTypeRecord record;
    EXPECT_EQ(entry.GetMediaType(0, record), VFW_E_UNSUPPORTED_AUDIO);
}

struct HeaderCase {
    const char* label;
    uint8_t headerByte;
    uint16_t formatTag;
    uint16_t channels;
    uint16_t bits;
    uint32_t rate;
    uint16_t blockAlign;
    uint32_t avgBytes;
    uint32_t subtype;
};

TEST(AudioSampleEntryTest, DescribesPcmNellymoserAndSpeexFromTheHeaderByte)
{
    const HeaderCase cases[] = {
        {"PCM little endian, 44100, 16-bit, stereo", 0x3F, 1, 2, 16, 44100, 4, 176400, 1},
        {"PCM, 5512, 16-bit, mono", 0x02, 1, 1, 16, 5512, 2, 11024, 1},
        {"PCM, 11025, 8-bit, mono", 0x04, 1, 1, 8, 11025, 1, 11025, 1},
        {"PCM, 22050, 8-bit, stereo", 0x09, 1, 2, 8, 22050, 2, 44100, 1},
        {"Nellymoser 16 kHz, whatever the low nibble", 0x4F, 0, 1, 16, 16000, 2, 32000, FourCC("NELL")},
        {"Nellymoser 8 kHz, whatever the low nibble", 0x5F, 0, 1, 16, 8000, 2, 16000, FourCC("NELL")},
        {"Nellymoser 8 kHz, low nibble 0", 0x50, 0, 1, 16, 8000, 2, 16000, FourCC("NELL")},
        {"Nellymoser at the header's rate", 0x66, 0, 1, 16, 11025, 2, 22050, FourCC("NELL")},
        {"Speex", 0xB2, 0, 1, 16, 16000, 2, 32000, FourCC("spex")},
    };
    for (const HeaderCase& c : cases) {
        OneTag tag({c.headerByte, 0x11, 0x22, 0x33});
        ASSERT_EQ(tag.Read(), 0) << c.label;
        EXPECT_EQ(tag.Entry.SoundFormat, c.headerByte >> 4) << c.label;
        EXPECT_EQ(tag.Format().wFormatTag, c.formatTag) << c.label;
        EXPECT_EQ(tag.Format().nChannels, c.channels) << c.label;
        EXPECT_EQ(tag.Format().wBitsPerSample, c.bits) << c.label;
        EXPECT_EQ(tag.Format().nSamplesPerSec, c.rate) << c.label;
        EXPECT_EQ(tag.Format().nBlockAlign, c.blockAlign) << c.label;
        EXPECT_EQ(tag.Format().nAvgBytesPerSec, c.avgBytes) << c.label;
        EXPECT_EQ(tag.Format().cbSize, 0) << c.label;

        MediaTypeRecord record;
        ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK) << c.label;
        EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Audio)) << c.label;
        EXPECT_TRUE(IsEqualGUID(record.subtype, FourCCSubtype(c.subtype))) << c.label;
        EXPECT_TRUE(IsEqualGUID(record.formattype, FORMAT_WaveFormatEx)) << c.label;
        EXPECT_EQ(record.bTemporalCompression, FALSE) << c.label;
        EXPECT_EQ(record.bFixedSizeSamples, TRUE) << c.label;
        EXPECT_EQ(record.lSampleSize, c.avgBytes) << c.label;
        ASSERT_EQ(record.cbFormat, 18u) << c.label;
        EXPECT_EQ(std::memcmp(record.pbFormat, &tag.Entry.WaveFormat, 18), 0) << c.label;
    }
}

TEST(AudioSampleEntryTest, RefusesUnsupportedSoundFormatsButRecordsThem)
{
    // 9 marks the enhanced header (EnhancedAudioSampleEntryTest).
    for (uint8_t format : {1, 7, 8, 12, 13, 14, 15}) {
        OneTag tag({(uint8_t)(format << 4 | 0x0F), 0x00});
        EXPECT_EQ(tag.Read(), VFW_E_UNSUPPORTED_AUDIO) << (int)format;
        EXPECT_EQ(tag.Entry.SoundFormat, format);
        EXPECT_EQ(tag.Format().nChannels, 0) << "nothing else changes";
        MediaTypeRecord record;
        EXPECT_EQ(tag.Entry.GetMediaType(0, record), VFW_E_UNSUPPORTED_AUDIO) << (int)format;
    }
}

TEST(AudioSampleEntryTest, Mp3BitRateOfATagAboveHalfAMegabyteDoesNotWrap)
{
    // 600000 bytes over 4000 ms: (600000 - 1) x 8000 exceeds 32 bits; 1199998 bit/s.
    OneTag tag(Mp3Tag({0xFF, 0xFB, 0x90, 0x44}, 600000));
    ASSERT_EQ(tag.Read(4000), 0);
    EXPECT_EQ(Layer3Of(tag.Entry).wfx.nAvgBytesPerSec, 149999u);
    // The largest tag over one millisecond: beyond 32 bits of bit/s, held at the largest.
    OneTag largest(Mp3Tag({0xFF, 0xFB, 0x90, 0x44}, 0xFFFFFF));
    ASSERT_EQ(largest.Read(1), 0);
    EXPECT_EQ(Layer3Of(largest.Entry).wfx.nAvgBytesPerSec, 0xFFFFFFFFu / 8);
}

TEST(AudioSampleEntryTest, Mp3LayerThreeTakesTheMeasuredBitRate)
{
    // MPEG-1 Layer III, no CRC, 128000 bit/s, 44100 Hz, joint stereo, original.
    OneTag tag(Mp3Tag({0xFF, 0xFB, 0x90, 0x44}));
    ASSERT_EQ(tag.Written.dataSize, 418u);
    ASSERT_EQ(tag.Read(26), 0);
    MPEGLAYER3WAVEFORMAT format = Layer3Of(tag.Entry);
    EXPECT_EQ(format.wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(format.wfx.nChannels, 2);
    EXPECT_EQ(format.wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.wfx.nAvgBytesPerSec, 16038u) << "(418 x 8000 - 8000) / 26 = 128307 bit/s";
    EXPECT_EQ(format.wfx.nBlockAlign, 1);
    EXPECT_EQ(format.wfx.wBitsPerSample, 0);
    EXPECT_EQ(format.wfx.cbSize, 12);
    EXPECT_EQ(format.wID, 1);
    EXPECT_EQ(format.fdwFlags, 2u);
    EXPECT_EQ(format.nBlockSize, 1152);
    EXPECT_EQ(format.nFramesPerBlock, 1);
    EXPECT_EQ(format.nCodecDelay, 1393);

    MediaTypeRecord record;
    ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK);
    EXPECT_TRUE(IsEqualGUID(record.subtype, FourCCSubtype(0x55)));
    EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Audio));
    EXPECT_TRUE(IsEqualGUID(record.formattype, FORMAT_WaveFormatEx));
    EXPECT_EQ(record.bTemporalCompression, TRUE);
    EXPECT_EQ(record.bFixedSizeSamples, TRUE);
    EXPECT_EQ(record.lSampleSize, 1u);
    ASSERT_EQ(record.cbFormat, 30u);
    EXPECT_EQ(std::memcmp(record.pbFormat, &format, 30), 0);

    // Without a time to the next tag the table's rate stands.
    ASSERT_EQ(tag.Read(0), 0);
    EXPECT_EQ(Layer3Of(tag.Entry).wfx.nAvgBytesPerSec, 16000u);
}

TEST(AudioSampleEntryTest, Mp3LayersOneAndTwoBecomeMpeg1WaveFormats)
{
    const struct {
        const char* label;
        Bytes frameHeader;
        uint16_t channels;
        uint32_t rate;
        uint32_t bitRate;
        uint16_t blockAlign;
        uint16_t layer;
        uint16_t mode;
        uint16_t modeExt;
        uint16_t emphasis;
        uint16_t flags;
    } cases[] = {
        // Layer II, 128000, 48000 Hz, padding, private, single channel, mode_extension 2,
        // copyright, emphasis 1.
        {"Layer II", {0xFF, 0xFD, 0x87, 0xE9}, 1, 48000, 128000, 384, 2, 8, 4, 1, 0x1B},
        // Layer I, 128000, 32000 Hz, stereo, original.
        {"Layer I", {0xFF, 0xFF, 0x48, 0x04}, 2, 32000, 128000, 192, 1, 1, 1, 0, 0x1C},
        // Layer II with a CRC (protection_bit 0), dual channel, free format.
        {"Layer II, free format", {0xFF, 0xFC, 0x00, 0x90}, 2, 44100, 0, 1, 2, 4, 2, 0, 0x10},
        // Layer II at MPEG-2's half rates: the MPEG-1 table all the same.
        {"Layer II, ID 0", {0xFF, 0xF5, 0x80, 0x40}, 2, 22050, 128000, 835, 2, 2, 1, 0, 0x18},
    };
    for (const auto& c : cases) {
        OneTag tag(Mp3Tag(c.frameHeader));
        ASSERT_EQ(tag.Read(26), 0) << c.label;
        MPEG1WAVEFORMAT format = Mpeg1Of(tag.Entry);
        EXPECT_EQ(format.wfx.wFormatTag, WAVE_FORMAT_MPEG) << c.label;
        EXPECT_EQ(format.wfx.nChannels, c.channels) << c.label;
        EXPECT_EQ(format.wfx.nSamplesPerSec, c.rate) << c.label;
        EXPECT_EQ(format.wfx.nAvgBytesPerSec, c.bitRate / 8) << c.label << ": no measurement";
        EXPECT_EQ(format.wfx.nBlockAlign, c.blockAlign) << c.label;
        EXPECT_EQ(format.wfx.wBitsPerSample, 0) << c.label;
        EXPECT_EQ(format.wfx.cbSize, 22) << c.label;
        EXPECT_EQ(format.fwHeadLayer, c.layer) << c.label;
        EXPECT_EQ(format.dwHeadBitrate, c.bitRate) << c.label;
        EXPECT_EQ(format.fwHeadMode, c.mode) << c.label;
        EXPECT_EQ(format.fwHeadModeExt, c.modeExt) << c.label;
        EXPECT_EQ(format.wHeadEmphasis, c.emphasis) << c.label;
        EXPECT_EQ(format.fwHeadFlags, c.flags) << c.label;
        EXPECT_EQ(format.dwPTSLow, 0u) << c.label;
        EXPECT_EQ(format.dwPTSHigh, 0u) << c.label;

        MediaTypeRecord record;
        ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK) << c.label;
        EXPECT_TRUE(IsEqualGUID(record.subtype, MEDIASUBTYPE_MPEG1AudioPayload)) << c.label;
        EXPECT_EQ(record.bTemporalCompression, TRUE) << c.label;
        EXPECT_EQ(record.lSampleSize, 1u) << c.label;
        ASSERT_EQ(record.cbFormat, 40u) << c.label;
        EXPECT_EQ(std::memcmp(record.pbFormat, &format, 40), 0) << c.label;
    }
}

TEST(AudioSampleEntryTest, Mp3HalfRateLayerThree)
{
    // ID 0, Layer III, index 4 (56000 in the MPEG-1 table), 22050 Hz, single channel.
    OneTag tag(Mp3Tag({0xFF, 0xF3, 0x40, 0xC4}));
    ASSERT_EQ(tag.Read(0), 0);
    MPEGLAYER3WAVEFORMAT format = Layer3Of(tag.Entry);
    EXPECT_EQ(format.wfx.nSamplesPerSec, 22050u);
    EXPECT_EQ(format.wfx.nChannels, 1);
    EXPECT_EQ(format.wfx.nAvgBytesPerSec, 7000u);
}

TEST(AudioSampleEntryTest, Mp3ReservedValuesAskForTheNextTag)
{
    const struct {
        const char* label;
        Bytes frameHeader;
    } cases[] = {
        {"layer 0", {0xFF, 0xF9, 0x90, 0x44}},
        {"bitrate_index 15", {0xFF, 0xFB, 0xF0, 0x44}},
        {"sampling_frequency 3", {0xFF, 0xFB, 0x9C, 0x44}},
        {"header cut short", {0xFF, 0xFB}},
    };
    for (const auto& c : cases) {
        OneTag tag(Mp3Tag(c.frameHeader, 1 + c.frameHeader.size()));
        EXPECT_EQ(tag.Read(26), 3) << c.label;
        // The values from the tag header byte; the format tag is not written for MP3.
        EXPECT_EQ(tag.Format().wFormatTag, 0) << c.label;
        EXPECT_EQ(tag.Format().nChannels, 2) << c.label;
        EXPECT_EQ(tag.Format().nSamplesPerSec, 44100u) << c.label;
        EXPECT_EQ(tag.Format().nAvgBytesPerSec, 176400u) << c.label;
    }
}

TEST(AudioSampleEntryTest, AacSequenceHeaderCarriesItsConfigBehindTheWaveFormat)
{
    OneTag tag({0xAF, 0x00, 0x12, 0x10});
    ASSERT_EQ(tag.Read(), 0);
    EXPECT_EQ(tag.Format().wFormatTag, WAVE_FORMAT_RAW_AAC1);
    EXPECT_EQ(tag.Format().nChannels, 2);
    EXPECT_EQ(tag.Format().nSamplesPerSec, 44100u);
    EXPECT_EQ(tag.Format().wBitsPerSample, 16);
    EXPECT_EQ(tag.Format().cbSize, 2);
    EXPECT_EQ(tag.Entry.WaveFormat.Extra[0], 0x12);
    EXPECT_EQ(tag.Entry.WaveFormat.Extra[1], 0x10);

    MediaTypeRecord record;
    ASSERT_EQ(tag.Entry.GetMediaType(0, record), S_OK);
    EXPECT_TRUE(IsEqualGUID(record.subtype, FourCCSubtype(FourCC("mp4a"))));
    EXPECT_EQ(record.bTemporalCompression, FALSE);
    EXPECT_EQ(record.lSampleSize, 176400u);
    ASSERT_EQ(record.cbFormat, 20u);
    EXPECT_EQ(ReadBigEndian16(record.pbFormat), 0xFF00) << "wFormatTag 0xFF, little-endian";
    EXPECT_EQ(record.pbFormat[18], 0x12);
    EXPECT_EQ(record.pbFormat[19], 0x10);

    // The largest that fits: 20 bytes of config in a 22-byte tag.
    Bytes largest = {0xAF, 0x00};
    largest.resize(22, 0x7E);
    OneTag full(largest);
    ASSERT_EQ(full.Read(), 0);
    EXPECT_EQ(full.Format().cbSize, 20);
    ASSERT_EQ(full.Entry.GetMediaType(0, record), S_OK);
    EXPECT_EQ(record.cbFormat, 38u);
    EXPECT_EQ(record.pbFormat[37], 0x7E);
}

TEST(AudioSampleEntryTest, AacTagsThatCannotBeDescribed)
{
    Bytes tooLong = {0xAF, 0x00};
    tooLong.resize(23, 0x11);
    const struct {
        const char* label;
        Bytes payload;
        std::optional<uint32_t> dataSize;
        int32_t result;
    } cases[] = {
        {"raw frame", {0xAF, 0x01, 0x21, 0x10, 0x04}, std::nullopt, 1},
        {"more than 22 bytes", tooLong, std::nullopt, 1},
        {"header byte only", {0xAF}, std::nullopt, 3},
        // A tag of no payload would read a negative window.
        {"DataSize 0", {0xAF, 0x00, 0x12, 0x10}, 0u, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        OneTag tag(c.payload, c.dataSize);
        EXPECT_EQ(tag.Read(), c.result) << c.label;
        EXPECT_EQ(tag.Format().wFormatTag, WAVE_FORMAT_RAW_AAC1) << c.label << ": the header byte's values";
        EXPECT_EQ(tag.Format().cbSize, 0) << c.label;
    }
    OneTag mp3(Mp3Tag({0xFF, 0xFB, 0x90, 0x44}), 0u);
    EXPECT_EQ(mp3.Read(26), E_INVALIDARG);
}

TEST(AudioSampleEntryTest, PassesReaderFailuresOn)
{
    OneTag tag({0x3F, 0x00});
    FLVTagHeader header = HeaderOf(tag.Written);
    EXPECT_EQ(tag.Entry.ReadFromTag(nullptr, tag.Written.payloadOffset, header, 0), E_POINTER);
    tag.Over->Stream->FailReadAt(1, E_ACCESSDENIED);
    EXPECT_EQ(tag.Read(), E_ACCESSDENIED);
    EXPECT_EQ(tag.Entry.SoundFormat, -1) << "nothing changed";
}

TEST(AudioSampleEntryTest, ALaterCallOverwritesWhatAnEarlierOneWrote)
{
    OneTag tag(Mp3Tag({0xFF, 0xFB, 0x90, 0x44}));
    ASSERT_EQ(tag.Read(26), 0);
    ASSERT_EQ(tag.Read(52), 0);
    EXPECT_EQ(Layer3Of(tag.Entry).wfx.nAvgBytesPerSec, 8019u) << "(418 x 8000 - 8000) / 52 = 64153 bit/s";
}

TEST(AudioSampleEntryTest, OffersOnlyOneMediaType)
{
    OneTag tag({0x3F, 0x00});
    ASSERT_EQ(tag.Read(), 0);
    MediaTypeRecord record;
    record.SetSampleSize(99);
    EXPECT_EQ(tag.Entry.GetMediaType(1, record), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(record.lSampleSize, 99u);
    EXPECT_EQ(record.cbFormat, 0u);
}

TEST(AudioSampleEntryTest, RealClipsGiveWhatFfprobeReports)
{
    {
        // MP3 mono at 22050 Hz, 32 kbit/s: MPEG-2 Layer III, whose rate the table gets wrong
        // and the measurement over the time to the second tag puts right.
        const Bytes clip = ReadTestData("flv1_mp3.flv");
        std::vector<ImageTag> audio = TagsOfType(clip, TagType::Audio, 2);
        ASSERT_EQ(audio.size(), 2u);
        ReaderOver over(clip);
        AudioSampleEntry entry;
        const uint32_t duration = audio[1].timeMs - audio[0].timeMs;
        ASSERT_GT(duration, 0u);
        ASSERT_EQ(entry.ReadFromTag(over.Reader, audio[0].PayloadOffset(), audio[0].Header(), duration), 0);
        EXPECT_EQ(entry.SoundFormat, 2);
        MPEGLAYER3WAVEFORMAT format = Layer3Of(entry);
        EXPECT_EQ(format.wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        EXPECT_EQ(format.wfx.nChannels, 1);
        EXPECT_EQ(format.wfx.nSamplesPerSec, 22050u);
        EXPECT_EQ(format.wfx.nAvgBytesPerSec, (audio[0].dataSize * 8000 - 8000) / duration / 8);
        EXPECT_NEAR(format.wfx.nAvgBytesPerSec * 8.0, 32000.0, 32000.0 * 0.1);
    }
    {
        // AAC LC, 44100 Hz, stereo: the AudioSpecificConfig says so.
        const Bytes clip = ReadTestData("h264_aac.flv");
        std::vector<ImageTag> audio = TagsOfType(clip, TagType::Audio, 2);
        ASSERT_EQ(audio.size(), 2u);
        ReaderOver over(clip);
        AudioSampleEntry entry;
        ASSERT_EQ(entry.ReadFromTag(over.Reader, audio[0].PayloadOffset(), audio[0].Header(),
                                    audio[1].timeMs - audio[0].timeMs),
                  0);
        EXPECT_EQ(entry.SoundFormat, 10);
        ASSERT_EQ(entry.WaveFormat.Format.cbSize, audio[0].dataSize - 2);
        ASSERT_GE(entry.WaveFormat.Format.cbSize, 2);
        const uint8_t* config = entry.WaveFormat.Extra;
        EXPECT_EQ(config[0] >> 3, 2) << "audio object type LC";
        EXPECT_EQ(((config[0] & 7) << 1) | (config[1] >> 7), 4) << "sampling frequency index 44100";
        EXPECT_EQ((config[1] >> 3) & 15, 2) << "two channels";
        EXPECT_EQ(entry.WaveFormat.Format.nSamplesPerSec, 44100u);
        EXPECT_EQ(entry.WaveFormat.Format.nChannels, 2);
    }
}

} // namespace

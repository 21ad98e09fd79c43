// The audio description of enhanced tags: each FourCC's configuration or first sync frame,
// the media type it gives, and the tags that leave the description to a later one.
#include <gtest/gtest.h>

#include <cstring>

#include "descriptions/AudioSampleEntry.h"
#include "descriptions/DescriptionTestSupport.h"
#include "descriptions/FourCCSubtype.h"
#include "support/EnhancedFixtures.h"

namespace {

using namespace flvtest;

Bytes Enhanced(uint8_t packetType, const char* fourcc, const Bytes& body)
{
    return WithFourCC((uint8_t)(0x90 | packetType), fourcc, body);
}

int32_t Describe(AudioSampleEntry& entry, const Bytes& payload, uint32_t durationMs = 0)
{
    ReaderOver over(payload);
    FLVTagHeader tag;
    tag.DataSize = (uint32_t)payload.size();
    return entry.ReadFromTag(over.Reader, 0, tag, durationMs);
}

struct Format {
    GUID Subtype;
    WAVEFORMATEX Wave;
    Bytes Extra;
};

Format MediaTypeOf(AudioSampleEntry& entry)
{
    MediaTypeRecord record;
    EXPECT_EQ(entry.GetMediaType(0, record), S_OK);
    Format format{};
    if (record.cbFormat < sizeof(WAVEFORMATEX))
        return format;
    format.Subtype = record.subtype;
    std::memcpy(&format.Wave, record.pbFormat, sizeof format.Wave);
    format.Extra.assign(record.pbFormat + sizeof(WAVEFORMATEX), record.pbFormat + record.cbFormat);
    EXPECT_EQ(format.Wave.cbSize, format.Extra.size());
    EXPECT_EQ(entry.GetMediaType(1, record), VFW_S_NO_MORE_ITEMS);
    return format;
}

TEST(EnhancedAudioSampleEntryTest, OpusFromItsIdentificationHeader)
{
    AudioSampleEntry entry;
    EXPECT_EQ(Describe(entry, Enhanced(1, "Opus", {0xFC, 0xFF})), AudioSampleEntry::DescribedByLaterTag)
        << "frames before the header";
    MediaTypeRecord none;
    EXPECT_EQ(entry.GetMediaType(0, none), VFW_E_UNSUPPORTED_AUDIO) << "no media type before the header";
    ASSERT_EQ(Describe(entry, Enhanced(0, "Opus", OpusHead)), 0);
    Format format = MediaTypeOf(entry);
    EXPECT_EQ(format.Subtype, MFAudioFormat_Opus);
    EXPECT_EQ(format.Wave.wFormatTag, WAVE_FORMAT_OPUS);
    EXPECT_EQ(format.Wave.nChannels, 2);
    EXPECT_EQ(format.Wave.nSamplesPerSec, 48000u) << "decoding runs at 48 kHz";
    EXPECT_EQ(format.Extra, OpusHead) << "the header, pre-skip and input rate in it, as user data";
}

TEST(EnhancedAudioSampleEntryTest, FlacFromItsStreamInfo)
{
    AudioSampleEntry entry;
    Bytes withBlockHeader = {0x80, 0x00, 0x00, 0x22};
    withBlockHeader.insert(withBlockHeader.end(), StreamInfo.begin(), StreamInfo.end());
    ASSERT_EQ(Describe(entry, Enhanced(0, "fLaC", withBlockHeader)), 0);
    Format format = MediaTypeOf(entry);
    EXPECT_EQ(format.Subtype, MFAudioFormat_FLAC);
    EXPECT_EQ(format.Wave.wFormatTag, WAVE_FORMAT_FLAC);
    EXPECT_EQ(format.Wave.nChannels, 1);
    EXPECT_EQ(format.Wave.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.Wave.wBitsPerSample, 16);
    EXPECT_EQ(format.Extra, StreamInfo) << "the STREAMINFO block, its block header left behind";
}

TEST(EnhancedAudioSampleEntryTest, Ac3AndEac3FromTheirFirstSyncFrame)
{
    struct {
        const char* FourCC;
        Bytes Frame;
        GUID Subtype;
        uint32_t Channels, Rate, BytesPerSecond, Mask;
    } const cases[] = {
        {"ac-3", Ac3Frame, MFAudioFormat_Dolby_AC3, 6, 48000, 48000, 0x3F},
        {"ec-3", Eac3Frame, MFAudioFormat_Dolby_DDPlus, 2, 44100, 95550 / 8, 0x3},
    };
    for (const auto& c : cases) {
        AudioSampleEntry entry;
        EXPECT_EQ(Describe(entry, Enhanced(0, c.FourCC, {})), AudioSampleEntry::DescribedByLaterTag)
            << "an empty sequence start: the frames describe";
        ASSERT_EQ(Describe(entry, Enhanced(1, c.FourCC, c.Frame)), 0) << c.FourCC;
        Format format = MediaTypeOf(entry);
        EXPECT_EQ(format.Subtype, c.Subtype);
        EXPECT_EQ(format.Wave.wFormatTag, WAVE_FORMAT_EXTENSIBLE) << "these subtypes have no format tag";
        EXPECT_EQ(format.Wave.nChannels, c.Channels);
        EXPECT_EQ(format.Wave.nSamplesPerSec, c.Rate);
        EXPECT_EQ(format.Wave.nAvgBytesPerSec, c.BytesPerSecond);
        ASSERT_EQ(format.Extra.size(), 22u);
        EXPECT_EQ(ReadBigEndian32(format.Extra.data() + 2), __builtin_bswap32(c.Mask)) << "the channel mask";
        EXPECT_EQ(0, std::memcmp(format.Extra.data() + 6, &c.Subtype, 16)) << "SubFormat is the subtype";
    }
    AudioSampleEntry mismatch;
    EXPECT_EQ(Describe(mismatch, Enhanced(1, "ac-3", Eac3Frame)), AudioSampleEntry::DescribedByLaterTag)
        << "an E-AC-3 frame under 'ac-3'";
}

TEST(EnhancedAudioSampleEntryTest, Mp4aAndMp3AsTheLegacyDescriptions)
{
    AudioSampleEntry aac;
    ASSERT_EQ(Describe(aac, Enhanced(0, "mp4a", {0x11, 0x88})), 0); // AAC LC, 48 kHz, mono
    EXPECT_EQ(aac.SoundFormat, 10);
    Format format = MediaTypeOf(aac);
    EXPECT_EQ(format.Subtype, FourCCSubtype(FourCC("mp4a")));
    EXPECT_EQ(format.Wave.wFormatTag, WAVE_FORMAT_RAW_AAC1);
    EXPECT_EQ(format.Wave.nChannels, 1) << "from the AudioSpecificConfig: no tag header says it";
    EXPECT_EQ(format.Wave.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.Extra, (Bytes{0x11, 0x88}));

    AudioSampleEntry mp3;
    Bytes frame = {0xFF, 0xFB, 0x90, 0x44};
    frame.resize(417, 0x55);
    ASSERT_EQ(Describe(mp3, Enhanced(1, ".mp3", frame), 26), 0);
    EXPECT_EQ(mp3.SoundFormat, 2);
    format = MediaTypeOf(mp3);
    EXPECT_EQ(format.Wave.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(format.Wave.nAvgBytesPerSec, 16038u) << "measured over the frames' 417 bytes, as a legacy tag of 418";
}

TEST(EnhancedAudioSampleEntryTest, TagsThatCannotDescribeTheStream)
{
    struct {
        const char* Name;
        Bytes Payload;
        int32_t Result;
    } const cases[] = {
        {"a FourCC not known", Enhanced(0, "alac", {1, 2}), VFW_E_UNSUPPORTED_AUDIO},
        {"the Opus comment header", Enhanced(0, "Opus", Bytes{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'}),
         AudioSampleEntry::DescribedByLaterTag},
        {"a FLAC sequence start cut", Enhanced(0, "fLaC", Bytes(StreamInfo.begin(), StreamInfo.end() - 1)),
         AudioSampleEntry::DescribedByLaterTag},
        {"an AC-3 frame without sync word", Enhanced(1, "ac-3", {0x0b, 0x78, 0, 0, 0, 0, 0, 0}),
         AudioSampleEntry::DescribedByLaterTag},
        {"an mp4a config that names no rate", Enhanced(0, "mp4a", {0x17, 0x88}), 1},
        {"a multitrack header that contradicts itself", {0x95, 0x35, 'O', 'p', 'u', 's'},
         AudioSampleEntry::DescribedByLaterTag},
        {"a FourCC cut", {0x90, 'O', 'p'}, AudioSampleEntry::DescribedByLaterTag},
    };
    for (const auto& c : cases) {
        AudioSampleEntry entry;
        EXPECT_EQ(Describe(entry, c.Payload), c.Result) << c.Name;
        MediaTypeRecord record;
        EXPECT_EQ(entry.GetMediaType(0, record), VFW_E_UNSUPPORTED_AUDIO) << c.Name << ": no media type";
    }
}

TEST(EnhancedAudioSampleEntryTest, AMultitrackTagDescribesTheLowestTrack)
{
    // One codec per track: track 2 'ac-3', track 1 'Opus'.
    Bytes payload = {0x95, 0x20, 'a', 'c', '-', '3', 2, 0, 0, (uint8_t)Ac3Frame.size()};
    payload.insert(payload.end(), Ac3Frame.begin(), Ac3Frame.end());
    payload.insert(payload.end(), {'O', 'p', 'u', 's', 1, 0, 0, (uint8_t)OpusHead.size()});
    payload.insert(payload.end(), OpusHead.begin(), OpusHead.end());
    AudioSampleEntry entry;
    ASSERT_EQ(Describe(entry, payload), 0);
    EXPECT_EQ(entry.TrackId, 1);
    EXPECT_EQ(entry.SoundFormat, AudioSampleEntry::Opus);
}

} // namespace

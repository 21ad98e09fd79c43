// The video description of enhanced tags: each FourCC's configuration and picture size, and
// the tags that leave the description to a later one.
#include <gtest/gtest.h>

#include <cstring>

#include "descriptions/DescriptionTestSupport.h"
#include "descriptions/FourCCSubtype.h"
#include "descriptions/VideoSampleEntry.h"
#include "support/EnhancedFixtures.h"

namespace {

using namespace flvtest;

int32_t Describe(VideoSampleEntry& entry, const Bytes& payload)
{
    ReaderOver over(payload);
    FLVTagHeader tag;
    tag.DataSize = (uint32_t)payload.size();
    return entry.ReadFromTag(over.Reader, 0, tag, 0);
}


TEST(EnhancedVideoSampleEntryTest, Hvc1TakesTheLegacyHevcPathFromItsConfigurationRecord)
{
    Bytes record = ReadTestData("hevc_main_1278x718.hvcC");
    VideoSampleEntry entry;
    ASSERT_EQ(Describe(entry, WithFourCC(0x90, "hvc1", record)), 0);
    EXPECT_TRUE(entry.Enhanced);
    EXPECT_EQ(entry.CodecId, 12) << "the legacy HEVC codec id: the same media types and samples";
    EXPECT_EQ(entry.Width, 1278);
    EXPECT_EQ(entry.Height, 718);
    ASSERT_EQ(entry.CodecPrivate.Size, record.size() + 8);
    EXPECT_EQ(ReadBigEndian32(entry.CodecPrivate.Data), record.size() + 8);
    EXPECT_EQ(0, std::memcmp(entry.CodecPrivate.Data + 4, "avcC", 4)) << "the box of a legacy sequence header";
    EXPECT_EQ(0, std::memcmp(entry.CodecPrivate.Data + 8, record.data(), record.size()));
    MediaTypeRecord type;
    ASSERT_EQ(entry.GetMediaType(0, type), S_OK);
    EXPECT_EQ(type.subtype, FourCCSubtype(FourCC("hvc1")));
}

TEST(EnhancedVideoSampleEntryTest, Avc1IsDescribedAsLegacyAvc)
{
    Bytes record = ReadTestData("avc_high_1920x1080.avcC");
    VideoSampleEntry entry;
    ASSERT_EQ(Describe(entry, WithFourCC(0x90, "avc1", record)), 0);
    EXPECT_EQ(entry.CodecId, 7);
    EXPECT_EQ(entry.Width, 1920);
    EXPECT_EQ(entry.Height, 1080);
}

TEST(EnhancedVideoSampleEntryTest, Av01FromItsRecordAfterAnEmptySequenceStart)
{
    VideoSampleEntry entry;
    EXPECT_EQ(Describe(entry, WithFourCC(0x90, "av01", {})), VideoSampleEntry::DescribedByLaterTag)
        << "ffmpeg's empty sequence start";
    EXPECT_EQ(Describe(entry, WithFourCC(0x91, "av01", {0x12, 0x00})), VideoSampleEntry::DescribedByLaterTag)
        << "frames before any configuration";
    ASSERT_EQ(Describe(entry, WithFourCC(0x90, "av01", Av1Record)), 0);
    EXPECT_EQ(entry.Width, 176);
    EXPECT_EQ(entry.Height, 144);
    ASSERT_EQ(entry.CodecPrivate.Size, Av1Record.size());
    EXPECT_EQ(0, std::memcmp(entry.CodecPrivate.Data, Av1Record.data(), Av1Record.size())) << "the record, bare";
    MediaTypeRecord type;
    ASSERT_EQ(entry.GetMediaType(0, type), S_OK);
    EXPECT_EQ(type.subtype, MFVideoFormat_AV1);
    const VIDEOINFOHEADER* header = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(header->bmiHeader.biCompression, FourCC("AV01"));
    EXPECT_EQ(type.cbFormat, 88 + Av1Record.size());
}

TEST(EnhancedVideoSampleEntryTest, Vp09TakesItsSizeFromTheFirstKeyFrame)
{
    VideoSampleEntry entry;
    EXPECT_EQ(Describe(entry, WithFourCC(0x90, "vp09", Vp9Record)), VideoSampleEntry::DescribedByLaterTag);
    EXPECT_EQ(entry.CodecPrivate.Size, Vp9Record.size());
    EXPECT_EQ(Describe(entry, WithFourCC(0xA1, "vp09", {0x86, 0x00})), VideoSampleEntry::DescribedByLaterTag)
        << "an inter frame has no size";
    EXPECT_EQ(Describe(entry, WithFourCC(0x94, "vp09", {2, 0})), VideoSampleEntry::DescribedByLaterTag)
        << "metadata";
    ASSERT_EQ(Describe(entry, WithFourCC(0x91, "vp09", Vp9KeyFrame)), 0);
    EXPECT_EQ(entry.Width, 176);
    EXPECT_EQ(entry.Height, 144);
    MediaTypeRecord type;
    ASSERT_EQ(entry.GetMediaType(0, type), S_OK);
    EXPECT_EQ(type.subtype, MFVideoFormat_VP90);
}

TEST(EnhancedVideoSampleEntryTest, TagsThatCannotDescribeTheStream)
{
    struct {
        const char* Name;
        Bytes Payload;
        int32_t Result;
    } const cases[] = {
        {"a FourCC not known", WithFourCC(0x90, "vp08", {1, 2}), VFW_E_UNSUPPORTED_VIDEO},
        {"a command frame", {0xD1, 0x00}, VideoSampleEntry::DescribedByLaterTag},
        {"hvc1 frames before any sequence start", WithFourCC(0x91, "hvc1", {0, 0, 0, 1}),
         VideoSampleEntry::DescribedByLaterTag},
        {"an hvc1 sequence start shorter than a record head", WithFourCC(0x90, "hvc1", {1, 2}),
         VideoSampleEntry::DescribedByLaterTag},
        {"an av01 record without its marker", WithFourCC(0x90, "av01", {0x01, 0, 0, 0}),
         VideoSampleEntry::DescribedByLaterTag},
        {"a ModEx past the tag", {0x97, 9, 0}, VideoSampleEntry::DescribedByLaterTag},
        {"a multitrack tag without tracks", {0x96, 0x10, 'a', 'v', '0', '1'}, VideoSampleEntry::DescribedByLaterTag},
    };
    for (const auto& c : cases) {
        VideoSampleEntry entry;
        EXPECT_EQ(Describe(entry, c.Payload), c.Result) << c.Name;
    }
}

TEST(EnhancedVideoSampleEntryTest, TheFirstTagFixesTheTrackAndTheCodec)
{
    // Many tracks, many codecs: track 1 'vp09' and track 0 'av01'; the lowest id is played.
    Bytes payload = {0x96, 0x20, 'v', 'p', '0', '9', 1, 0, 0, 2, 9, 9, 'a', 'v', '0', '1', 0};
    payload.push_back(0);
    payload.push_back(0);
    payload.push_back((uint8_t)Av1Record.size());
    payload.insert(payload.end(), Av1Record.begin(), Av1Record.end());
    VideoSampleEntry entry;
    ASSERT_EQ(Describe(entry, payload), 0);
    EXPECT_EQ(entry.TrackId, 0);
    EXPECT_EQ(entry.EnhancedFourCC, BigEndianFourCC("av01"));
    EXPECT_EQ(entry.Width, 176);

    VideoSampleEntry vp9;
    ASSERT_EQ(Describe(vp9, WithFourCC(0x90, "vp09", Vp9Record)), VideoSampleEntry::DescribedByLaterTag);
    EXPECT_EQ(Describe(vp9, WithFourCC(0x91, "av01", Av1Record)), VideoSampleEntry::DescribedByLaterTag)
        << "another codec on the track later is not the stream's";
    EXPECT_EQ(vp9.Width, 1);
}

} // namespace

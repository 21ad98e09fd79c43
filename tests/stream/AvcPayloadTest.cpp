#include "stream/PlaybackHarness.h"

#include <algorithm>

#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

Bytes AvcSequenceHeader()
{
    Bytes record = ReadTestData("avc_high_1920x1080.avcC");
    Bytes payload(5 + record.size(), 0); // packet type 0 (sequence header), composition time 0
    payload[0] = 0x17;                   // key frame, AVC
    std::copy(record.begin(), record.end(), payload.begin() + 5);
    return payload;
}

TEST(AvcPayloadTest, ConfigurationFirstWhenTheFirstFrameIsLaterAndShortTagsAreEmptySamples)
{
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(1)}}));
    writer.AddVideoTag(0, AvcSequenceHeader());
    WrittenTag frame = writer.AddVideoTag(40, {0x17, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 2, 0x65, 0x88});
    writer.AddVideoTag(80, {0x27, 0x01, 0x00}); // shorter than the 5-byte prefix
    writer.AddVideoTag(120, {0x27, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 1, 0x41});
    Playback playback(writer.Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 4u);
    EXPECT_TRUE(video[0].Bytes.empty()) << "the configuration tag comes first, as an empty sample";
    EXPECT_EQ(video[0].Time, 0);
    EXPECT_TRUE(video[0].Discontinuity);
    EXPECT_EQ(video[1].Bytes, PayloadAfter(writer.Image(), frame, 5)) << "the NAL units as stored";
    EXPECT_EQ(video[1].Time, 0) << "the timeline starts at the first picture, 40 ms";
    EXPECT_TRUE(video[2].Bytes.empty()) << "a tag shorter than its prefix carries nothing";
    EXPECT_EQ(video[2].Time, 400000);
    EXPECT_EQ(video[3].Bytes.size(), 5u);
    EXPECT_FALSE(video[3].CleanPoint);
}

} // namespace

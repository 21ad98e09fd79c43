// Samples of enhanced video tags: the data after the header, the composition time and ModEx
// removed, the stream's own track of a multitrack tag, key frames from the frame type.
#include "stream/PlaybackHarness.h"

#include "support/EnhancedFixtures.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

Bytes VideoOnlyFile(const std::vector<std::pair<uint32_t, Bytes>>& tags)
{
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(1)}}));
    for (const auto& tag : tags)
        writer.AddVideoTag(tag.first, tag.second);
    return writer.Image();
}

TEST(EnhancedPayloadTest, Hvc1FramesLoseHeaderAndAddCompositionTimeAndConfigurationIsEmpty)
{
    Bytes record = ReadTestData("hevc_main_1278x718.hvcC");
    Bytes image = VideoOnlyFile({
        {0, WithFourCC(0x90, "hvc1", record)},
        {40, WithFourCC(0x91, "hvc1", {0x00, 0x00, 0x50, 0, 0, 0, 1, 0x26})},
        {80, WithFourCC(0xA3, "hvc1", {0, 0, 0, 1, 0x02})}, // CodedFramesX: no composition time
        {100, WithFourCC(0xD4, "hvc1", {2, 0, 1, 'x'})},    // metadata
        {120, {0xD1, 0x01}},                                 // a command frame
        {160, WithFourCC(0x92, "hvc1", {})},                 // end of sequence
    });
    Playback playback(image);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 6u);
    EXPECT_TRUE(video[0].Bytes.empty()) << "the sequence start";
    EXPECT_EQ(video[1].Bytes, (Bytes{0, 0, 0, 1, 0x26}));
    // The timeline starts at the first frame (40 ms); the composition time of 80 ms is added.
    EXPECT_EQ(video[1].Time, 800000) << "presentation time from the first frame";
    EXPECT_EQ(video[1].DecodeTime, 0) << "the tag's time from the first frame";
    EXPECT_EQ(video[2].Time, 400000) << "CodedFramesX: no composition time";
    EXPECT_TRUE(video[1].CleanPoint);
    EXPECT_EQ(video[2].Bytes, (Bytes{0, 0, 0, 1, 0x02}));
    EXPECT_FALSE(video[2].CleanPoint);
    for (size_t i = 3; i < video.size(); ++i)
        EXPECT_TRUE(video[i].Bytes.empty()) << "metadata, command and end of sequence: empty samples, #" << i;
}

TEST(EnhancedPayloadTest, MultitrackTagsDeliverTheLowestTrackAndModExRefinesTheTime)
{
    const Bytes& record = Av1Record;
    Bytes start = {0x96, 0x10, 'a', 'v', '0', '1'};
    for (uint8_t track : {uint8_t(1), uint8_t(0)}) {
        start.insert(start.end(), {track, 0, 0, (uint8_t)record.size()});
        start.insert(start.end(), record.begin(), record.end());
    }
    Bytes frames = {0x96, 0x11, 'a', 'v', '0', '1', 1, 0, 0, 2, 0xB1, 0xB2, 0, 0, 0, 3, 0xA1, 0xA2, 0xA3};
    Bytes otherTrackOnly = {0x96, 0x21, 'a', 'v', '0', '1', 1, 0, 0, 1, 0xB1};
    Bytes modEx = {0xA7, 2, 0x00, 0x27, 0x10, 0x01, 'a', 'v', '0', '1', 0xC1}; // 10000 ns, then coded frames
    Bytes image = VideoOnlyFile({{0, start}, {40, frames}, {80, otherTrackOnly}, {120, modEx}});
    Playback playback(image);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 4u);
    EXPECT_TRUE(video[0].Bytes.empty());
    EXPECT_EQ(video[1].Bytes, (Bytes{0xA1, 0xA2, 0xA3})) << "track 0, the second in the tag";
    EXPECT_TRUE(video[1].CleanPoint);
    EXPECT_TRUE(video[2].Bytes.empty()) << "a tag without the stream's track";
    EXPECT_EQ(video[3].Bytes, (Bytes{0xC1}));
    EXPECT_EQ(video[3].Time - video[1].Time, 800000 + 100) << "the ModEx offset in 100-ns units";
}

TEST(EnhancedPayloadTest, AnUnknownFourCCLeavesTheVideoOutAndTheAudioPlays)
{
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(1)}}));
    writer.AddVideoTag(0, WithFourCC(0x90, "vvc1", {1, 2, 3}));
    writer.AddAudioTag(0, AacPayload(AacPacketType::SequenceHeader, {0x12, 0x10}));
    writer.AddVideoTag(40, WithFourCC(0x91, "vvc1", {0, 0, 0, 4, 5}));
    writer.AddAudioTag(40, AacPayload(AacPacketType::Raw, {0x21, 0x22}));
    OpenedSource opened(writer.Image());
    ASSERT_EQ(opened.OpenResult, S_OK) << "the file is not refused for its video";
    IMFPresentationDescriptor* descriptor = nullptr;
    ASSERT_EQ(opened.Source->CreatePresentationDescriptor(&descriptor), S_OK);
    DWORD count = 0;
    EXPECT_EQ(descriptor->GetStreamDescriptorCount(&count), S_OK);
    EXPECT_EQ(count, 1u) << "the audio stream alone";
    descriptor->Release();
}

TEST(EnhancedPayloadTest, AFourCCVideoCodecIdInTheMetadataMarksTheVideoStreamPresent)
{
    // The header flags only audio; onMetaData names 'vp09' by its FourCC number.
    const Bytes& record = Vp9Record;
    const Bytes& keyFrame = Vp9KeyFrame;
    FileHeader header;
    header.typeFlags = TypeFlags::Audio;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(1)},
                                    {"videocodecid", amf0::Number(1986211897.0)},   // 'vp09'
                                    {"audiocodecid", amf0::Number(1332770163.0)}})); // 'Opus'
    writer.AddVideoTag(0, WithFourCC(0x90, "vp09", record));
    writer.AddAudioTag(0, AacPayload(AacPacketType::SequenceHeader, {0x12, 0x10}));
    writer.AddVideoTag(0, WithFourCC(0x91, "vp09", keyFrame));
    writer.AddAudioTag(40, AacPayload(AacPacketType::Raw, {0x21, 0x22}));
    OpenedSource opened(writer.Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    IMFPresentationDescriptor* descriptor = nullptr;
    ASSERT_EQ(opened.Source->CreatePresentationDescriptor(&descriptor), S_OK);
    DWORD count = 0;
    EXPECT_EQ(descriptor->GetStreamDescriptorCount(&count), S_OK);
    EXPECT_EQ(count, 2u) << "the video stream the header flags do not name";
    descriptor->Release();
}

} // namespace

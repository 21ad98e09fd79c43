// The presentation's timeline: it starts at the first media tag, runs to the end of the data
// whatever the metadata says, and a start at or past the last frame lands on the last key frame.
#include "stream/PlaybackHarness.h"

#include <algorithm>

#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

// 30 s from `first` ms: video at 25 frames per second with a key frame every second, audio
// every 23 ms.
Clip LateClip(uint32_t first, double metadataSeconds)
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(first, 40, 750);
    plan.AudioTimes = EveryMs(first, 23, 1305);
    plan.KeyInterval = 25;
    plan.MetadataDuration = metadataSeconds;
    return MakeClip(plan);
}

int64_t Ms(int64_t time) { return time / 10000; }

TEST(TimelineTest, ALateStartingFilePlaysFromZeroForItsRealLength)
{
    // 16,775 s is a cut from a long live stream; its metadata gives the cut's 5.08 s, not the content's 30 s.
    for (uint32_t first : {16775000u, 3600000u}) {
        Clip clip = LateClip(first, 5.08);
        Playback playback(clip.Image());
        ASSERT_EQ(playback.Opened.OpenResult, S_OK) << first;
        EXPECT_EQ(playback.Opened.Source->BaseTimeMs, first);
        EXPECT_EQ(playback.Opened.Source->DurationMs, 29992u + 26) << first << ": the content's, not the metadata's";
        ASSERT_TRUE(playback.PlayToEnd()) << first;
        std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
        std::vector<SampleRecord> audio = playback.Player->SamplesOf(1);
        ASSERT_EQ(video.size(), 750u) << first;
        ASSERT_EQ(audio.size(), 1305u) << first;
        EXPECT_EQ(video.front().Time, 0) << first;
        EXPECT_EQ(audio.front().Time, 0) << first;
        EXPECT_EQ(Ms(video.back().Time), 29960) << first;
        EXPECT_EQ(Ms(audio.back().Time), 29992) << first;
    }
}

TEST(TimelineTest, StartsInALateStartingFileLandOnTheKeyFrameAtTheBasePlusTheStart)
{
    for (uint32_t first : {16775000u, 3600000u}) {
        Clip clip = LateClip(first, 30);
        const struct {
            int64_t StartMs, Video, Audio;
        } cases[] = {
            {2010, 2000, 2001},
            {20500, 20000, 20493},
            {4010, 4000, 4002}, // back, from above
        };
        for (const auto& c : cases) {
            Playback playback(clip.Image());
            ASSERT_EQ(playback.Opened.OpenResult, S_OK);
            ASSERT_TRUE(playback.PlayToEnd(c.StartMs * 10000)) << first << " " << c.StartMs;
            std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
            std::vector<SampleRecord> audio = playback.Player->SamplesOf(1);
            ASSERT_FALSE(video.empty());
            ASSERT_FALSE(audio.empty());
            EXPECT_EQ(Ms(video.front().Time), c.Video) << first << " " << c.StartMs;
            EXPECT_EQ(Ms(audio.front().Time), c.Audio) << first << " " << c.StartMs;
            EXPECT_TRUE(video.front().CleanPoint);
        }
    }
}

TEST(TimelineTest, MetadataShorterThanTheContentCutsNothing)
{
    Clip clip = LateClip(0, 2.0);
    Playback playback(clip.Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    EXPECT_EQ(playback.Opened.Source->BaseTimeMs, 0u);
    EXPECT_EQ(playback.Opened.Source->DurationMs, 30018u);
    ASSERT_TRUE(playback.PlayToEnd());
    EXPECT_EQ(playback.Player->SamplesOf(0).size(), 750u);
    EXPECT_EQ(playback.Player->SamplesOf(1).size(), 1305u);
}

Bytes AvcConfiguration()
{
    Bytes record = ReadTestData("avc_high_1920x1080.avcC");
    Bytes payload(5, 0);
    payload[0] = 0x17;
    payload.insert(payload.end(), record.begin(), record.end());
    return payload;
}

Bytes AvcFrame(bool key, uint8_t index)
{
    return {(uint8_t)(key ? 0x17 : 0x27), 0x01, 0, 0, 0, 0, 0, 0, 2, (uint8_t)(key ? 0x65 : 0x41), index};
}

TEST(TimelineTest, AStartAtOrPastTheLastFrameLandsOnTheLastKeyFrameNotOnTheEndOfSequence)
{
    // 4 s of H.264 with a key frame every second, ending with an end-of-sequence tag (frame type 1,
    // packet type 2), and AAC audio.
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(4)}}));
    writer.AddVideoTag(0, AvcConfiguration());
    writer.AddAudioTag(0, AacPayload(0, {0x12, 0x10}));
    for (uint32_t i = 0; i < 100; ++i) {
        writer.AddVideoTag(i * 40, AvcFrame(i % 25 == 0, (uint8_t)i));
        writer.AddAudioTag(i * 40 + 10, AacPayload(1, {0x21, (uint8_t)i}));
    }
    writer.AddVideoTag(3960, {0x17, 0x02, 0, 0, 0});
    for (int64_t startMs : {3960, 3970, 5000, 100000}) {
        Playback playback(writer.Image());
        ASSERT_EQ(playback.Opened.OpenResult, S_OK);
        ASSERT_TRUE(playback.PlayToEnd(startMs * 10000)) << startMs;
        std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
        std::vector<SampleRecord> audio = playback.Player->SamplesOf(1);
        ASSERT_EQ(video.size(), 26u) << startMs << ": the last group of pictures and the end of sequence";
        EXPECT_EQ(Ms(video.front().Time), 3000) << startMs;
        EXPECT_FALSE(video.front().Bytes.empty()) << startMs;
        EXPECT_TRUE(video.front().CleanPoint) << startMs;
        ASSERT_FALSE(audio.empty()) << startMs << ": the last audio tag at or before the start";
        EXPECT_EQ(Ms(audio.front().Time), startMs >= 3970 ? 3970 : 3930) << startMs;
    }
}

TEST(TimelineTest, AnEnhancedLateStartCountsFromItsFirstFrameBehindItsHeaders)
{
    // 'hvc1' in Enhanced RTMP tags: the sequence start at 0, frames from 1 h, each behind a ModEx
    // header (a nanosecond offset of 0), so that only the whole header tells a frame.
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    Bytes record = ReadTestData("hevc_main_1278x718.hvcC");
    Bytes start = {0x90, 'h', 'v', 'c', '1'};
    start.insert(start.end(), record.begin(), record.end());
    writer.AddVideoTag(0, start);
    for (uint32_t i = 0; i < 10; ++i) {
        // ModEx (7), size 3: a 24-bit TimestampOffsetNano of 0, then modifier type 0 and packet type 1.
        Bytes frame = {(uint8_t)(i == 0 ? 0x97 : 0xA7), 2, 0, 0, 0, 0x01, 'h', 'v', 'c', '1', 0, 0, 0, 0, 0, 0, 1, 0x26};
        writer.AddVideoTag(3600000 + i * 40, frame);
    }
    Playback playback(writer.Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    EXPECT_EQ(playback.Opened.Source->BaseTimeMs, 3600000u);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 11u);
    EXPECT_EQ(Ms(video[1].Time), 0);
    EXPECT_EQ(Ms(video.back().Time), 360);
}

TEST(TimelineTest, TimesThatGoBackGiveZeroDurations)
{
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    for (uint32_t t : {0u, 40u, 80u, 20u, 60u, 100u})
        writer.AddVideoTag(t, ScreenVideoFrame(t == 0));
    Playback playback(writer.Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 6u);
    const int64_t expected[] = {400000, 400000, 0, 400000, 400000, 260000};
    for (size_t i = 0; i < video.size(); ++i)
        EXPECT_EQ(video[i].Duration, expected[i]) << i;
}

} // namespace

#include "stream/PlaybackHarness.h"

namespace {

using namespace flvtest;
using flvsource::EventRecord;
using flvsource::SampleRecord;

constexpr int32_t SourceEvents = -1;

// MEError events: none is due, not even for the request a free-running pipeline makes after a
// stream's last sample (RequestSample itself refuses that one).
size_t UnexpectedErrors(flvsource::SourcePlayer& player) { return player.CountOf(MEError); }

std::vector<EventRecord> EventsOf(const std::vector<EventRecord>& events, int32_t streamId)
{
    std::vector<EventRecord> out;
    for (const EventRecord& e : events) {
        if (e.StreamId == streamId)
            out.push_back(e);
    }
    return out;
}

// Every tag of the stream delivered once, in order, with its bytes after the prefix, its time, the
// time to the next tag of its type as duration (26 ms for the last), clean points on key frames.
void ExpectEveryTag(const Clip& clip, const std::vector<WrittenTag>& tags, const std::vector<uint32_t>& times,
                    const std::vector<SampleRecord>& samples, uint32_t keyInterval, const char* label)
{
    ASSERT_EQ(samples.size(), tags.size()) << label;
    for (size_t i = 0; i < samples.size(); ++i) {
        const SampleRecord& s = samples[i];
        EXPECT_EQ(s.Time, (int64_t)times[i] * 10000) << label << " " << i;
        int64_t next = i + 1 < times.size() ? (int64_t)times[i + 1] * 10000 : s.Time + 260000;
        EXPECT_EQ(s.Duration, next - s.Time) << label << " " << i;
        EXPECT_EQ(s.Bytes, PayloadAfter(clip.Image(), tags[i], 1)) << label << " " << i;
        EXPECT_EQ(s.Discontinuity, i == 0) << label << " " << i;
        if (keyInterval) {
            EXPECT_EQ(s.CleanPoint, i % keyInterval == 0) << label << " " << i;
        }
    }
}

TEST(PlaybackTest, AFreshStartDeliversEveryTagAndEndsThePresentationOnce)
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 25);
    plan.AudioTimes = EveryMs(0, 23, 40);
    plan.KeyInterval = 5;
    plan.MetadataDuration = 5; // well beyond the last tag
    Clip clip = MakeClip(plan);
    Playback playback(clip.Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());

    std::vector<EventRecord> events = playback.Player->Events();
    std::vector<EventRecord> source = EventsOf(events, SourceEvents);
    ASSERT_GE(source.size(), 4u);
    EXPECT_EQ(source[0].Type, MENewStream);
    EXPECT_EQ(source[0].ObjectStreamId, 0);
    EXPECT_EQ(source[1].Type, MENewStream);
    EXPECT_EQ(source[1].ObjectStreamId, 1);
    EXPECT_EQ(source[2].Type, MESourceStarted);
    EXPECT_EQ(source[2].ValueType, VT_I8);
    EXPECT_EQ(source[2].Value, 0);
    EXPECT_FALSE(source[2].HasActualStart);
    EXPECT_EQ(source.back().Type, MEEndOfPresentation);
    EXPECT_EQ(playback.Player->CountOf(MEEndOfPresentation), 1u);
    // A free-running pipeline requests once more after each stream's last sample; the stream
    // drops it with no event, so nothing fails.
    EXPECT_EQ(playback.Player->CountOf(MEError), 0u);

    for (int32_t id : {0, 1}) {
        std::vector<EventRecord> stream = EventsOf(events, id);
        ASSERT_GE(stream.size(), 2u);
        EXPECT_EQ(stream.front().Type, MEStreamStarted) << id;
        EXPECT_EQ(stream.front().Value, 0) << id;
        EXPECT_EQ(stream.back().Type, MEEndOfStream) << id;
        EXPECT_EQ(playback.Player->CountOf(MEEndOfStream, id), 1u) << id;
    }
    ExpectEveryTag(clip, clip.Video, plan.VideoTimes, playback.Player->SamplesOf(0), plan.KeyInterval, "video");
    ExpectEveryTag(clip, clip.Audio, plan.AudioTimes, playback.Player->SamplesOf(1), 1, "audio");
}

TEST(PlaybackTest, EachStreamPlaysItsWholeDataWhenTheOtherEndsFirst)
{
    const struct {
        const char* Label;
        uint32_t VideoCount, AudioCount;
    } cases[] = {
        {"audio outlasts video", 5, 200},
        {"video outlasts audio", 100, 4},
    };
    for (const auto& c : cases) {
        ClipPlan plan;
        plan.VideoTimes = EveryMs(0, 40, c.VideoCount);
        plan.AudioTimes = EveryMs(0, 20, c.AudioCount);
        plan.MetadataDuration = 60;
        Clip clip = MakeClip(plan);
        Playback playback(clip.Image());
        ASSERT_EQ(playback.Opened.OpenResult, S_OK);
        ASSERT_TRUE(playback.PlayToEnd()) << c.Label;
        EXPECT_EQ(playback.Player->SamplesOf(0).size(), c.VideoCount) << c.Label;
        EXPECT_EQ(playback.Player->SamplesOf(1).size(), c.AudioCount) << c.Label;
        EXPECT_EQ(playback.Player->CountOf(MEEndOfPresentation), 1u) << c.Label;
    }
}

TEST(PlaybackTest, AStopPositionEndsEachStreamAfterTheSampleWhoseSuccessorLiesBeyondIt)
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 20);  // to 760 ms
    plan.AudioTimes = EveryMs(0, 30, 30);  // to 870 ms
    plan.MetadataDuration = 0.2;           // says nothing about the end: the stop position does
    Playback playback(MakeClip(plan).Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    playback.Opened.Source->StopPosition = 2000000;
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    std::vector<SampleRecord> audio = playback.Player->SamplesOf(1);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(video.back().Time, 2000000) << "200 ms: its successor at 240 ms lies beyond";
    EXPECT_EQ(audio.back().Time, 1800000) << "180 ms: its successor at 210 ms lies beyond";
}

TEST(PlaybackTest, ATagRunningPastTheEndOfTheFileIsNotDelivered)
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 6);
    plan.MetadataDuration = 1;
    plan.TypeFlags = TypeFlags::Video;
    Clip clip = MakeClip(plan);
    clip.Writer.Truncate(clip.Video.back().payloadOffset + 3); // the last payload is cut
    Playback playback(clip.Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    EXPECT_EQ(playback.Player->SamplesOf(0).size(), 5u);
    EXPECT_EQ(UnexpectedErrors(*playback.Player), 0u);
}

TEST(PlaybackTest, AWrongBackPointerInAnIntactChainLosesNothing)
{
    // More than 10 s of video with a metadata duration: the opening scan stops after measuring the
    // frame duration, so only the parse loop meets the damage at 16 s.
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(20)}}));
    std::vector<WrittenTag> tags;
    for (uint32_t i = 0; i < 500; ++i) {
        Tag tag{TagType::Video, i * 40, {}, 0, ScreenVideoFrame(i % 25 == 0, 64, 48, {(uint8_t)i, (uint8_t)(i >> 8)}),
                {}, {}};
        if (i == 399)
            tag.previousTagSize = 1234; // the back-pointer in front of tag 400 contradicts tag 399
        tags.push_back(writer.AddTag(tag));
    }
    Playback playback(writer.Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 500u);
    EXPECT_FALSE(video[400].Discontinuity) << "the chain by DataSize holds: nothing was lost";
    EXPECT_FALSE(video[399].Discontinuity);
    EXPECT_EQ(video[400].Bytes, PayloadAfter(writer.Image(), tags[400], 1));
    EXPECT_EQ(video[399].Duration, 400000);
}

} // namespace

#include "stream/PlaybackHarness.h"

namespace {

using namespace flvtest;
using flvsource::EventRecord;
using flvsource::SampleRecord;

// 70 s: video at 25 frames per second with a key frame every second, audio every 23 ms.
Clip LongClip(bool vp6 = false)
{
    FileHeader header;
    Clip clip{FlvWriter(header), {}, {}};
    clip.Writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(70)}}));
    uint32_t v = 0, a = 0;
    const uint32_t videoCount = 1750, audioCount = 3044;
    while (v < videoCount || a < audioCount) {
        if (a >= audioCount || (v < videoCount && v * 40 <= a * 23)) {
            bool key = v % 25 == 0;
            Bytes frame = vp6 ? Bytes{(uint8_t)(key ? 0x14 : 0x24), 0x00, 0x00, 0x46, 0x03, 0x04, (uint8_t)v}
                              : ScreenVideoFrame(key, 64, 48, {(uint8_t)v});
            clip.Video.push_back(clip.Writer.AddVideoTag(v * 40, frame));
            ++v;
        } else {
            clip.Audio.push_back(clip.Writer.AddAudioTag(a * 23, PcmFrame({(uint8_t)a})));
            ++a;
        }
    }
    return clip;
}

struct FirstSamples {
    int64_t Video = -1, Audio = -1;
    bool VideoDiscontinuity = false;
};

// Starts at a position and takes the first sample of each stream.
FirstSamples StartAndTakeFirst(Playback& playback, int64_t position, MediaEventType* sourceEvent = nullptr)
{
    size_t from = playback.Player->EventCount();
    size_t samplesBefore = playback.Player->Samples().size();
    EXPECT_EQ(playback.Player->StartAt(position), S_OK);
    // Both streams report their start (or their seek, while playing) before they can be asked.
    for (int32_t id : {0, 1}) {
        EXPECT_TRUE(playback.Player->WaitForEvent(
            [id](const EventRecord& e) {
                return e.StreamId == id && (e.Type == MEStreamStarted || e.Type == MEStreamSeeked);
            },
            EventTimeoutMs, from));
    }
    playback.Player->RequestSample(0);
    playback.Player->RequestSample(1);
    EXPECT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 0));
    EXPECT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 1));
    FirstSamples first;
    std::vector<SampleRecord> samples = playback.Player->Samples();
    for (size_t i = samplesBefore; i < samples.size(); ++i) {
        if (samples[i].StreamId == 0 && first.Video < 0) {
            first.Video = samples[i].Time / 10000;
            first.VideoDiscontinuity = samples[i].Discontinuity;
        }
        if (samples[i].StreamId == 1 && first.Audio < 0)
            first.Audio = samples[i].Time / 10000;
    }
    if (sourceEvent) {
        for (const EventRecord& e : playback.Player->Events()) {
            if (e.StreamId == -1 && (e.Type == MESourceStarted || e.Type == MESourceSeeked))
                *sourceEvent = e.Type;
        }
    }
    return first;
}

TEST(SeekPlaybackTest, StartsFromStoppedLandOnTheKeyFrameAndTheAudioAtOrBefore)
{
    Clip clip = LongClip();
    Playback playback(clip.Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    const struct {
        int64_t StartMs, Video, Audio;
    } cases[] = {
        {5500, 5000, 5497},
        {63500, 63000, 63480},
        {10000 + 7, 10000, 10005}, // after one at 63 s: searched from the first tag again
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        MediaEventType started = MEUnknown;
        FirstSamples first = StartAndTakeFirst(playback, c.StartMs * 10000, &started);
        EXPECT_EQ(started, MESourceStarted) << c.StartMs << ": a start from Stopped is not a seek";
        EXPECT_EQ(first.Video, c.Video) << c.StartMs;
        EXPECT_EQ(first.Audio, c.Audio) << c.StartMs;
        EXPECT_TRUE(first.VideoDiscontinuity) << c.StartMs;
        size_t from = playback.Player->EventCount();
        ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    }
}

// Video at 25 frames per second with a key frame every second and audio every 20 ms, for
// `seconds`; each audio tag is stored `audioAheadMs` before the video of its time (negative:
// after it), as muxers that interleave by their own clocks write them.
Clip SkewedClip(uint32_t seconds, int32_t audioAheadMs)
{
    FileHeader header;
    Clip clip{FlvWriter(header), {}, {}};
    clip.Writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(seconds)}}));
    const uint32_t videoCount = seconds * 25, audioCount = seconds * 50;
    uint32_t v = 0, a = 0;
    while (v < videoCount || a < audioCount) {
        const int64_t audioSlot = (int64_t)a * 20 - audioAheadMs;
        if (a >= audioCount || (v < videoCount && (int64_t)v * 40 <= audioSlot)) {
            clip.Video.push_back(clip.Writer.AddVideoTag(v * 40, ScreenVideoFrame(v % 25 == 0, 64, 48, {(uint8_t)v})));
            ++v;
        } else {
            clip.Audio.push_back(clip.Writer.AddAudioTag(a * 20, PcmFrame({(uint8_t)a})));
            ++a;
        }
    }
    return clip;
}

TEST(SeekPlaybackTest, EachStreamLandsOnItsOwnTagAtOrBeforeTheStartHoweverTheFileInterleavesThem)
{
    const struct {
        int32_t AudioAheadMs;
        uint32_t StartMs, Video, Audio;
    } cases[] = {
        {1500, 30000, 30000, 30000},  // audio stored 1.5 s ahead of the video of its time
        {1500, 30510, 30000, 30500},
        {1500, 130000, 130000, 130000}, // a start on a key frame gives that key frame
        {-1500, 30000, 30000, 30000}, // audio stored 1.5 s behind
        {-1500, 65990, 65000, 65980},
        {0, 130000, 130000, 130000},
    };
    for (const auto& c : cases) {
        const std::string label = "audio " + std::to_string(c.AudioAheadMs) + " ms ahead, start at " +
                                  std::to_string(c.StartMs) + " ms";
        Clip clip = SkewedClip(131, c.AudioAheadMs);
        for (bool stopped : {true, false}) {
            Playback playback(clip.Image(), false);
            ASSERT_EQ(playback.Opened.OpenResult, S_OK) << label;
            if (!stopped) // a seek while playing, after a start elsewhere
                StartAndTakeFirst(playback, 60000000);
            FirstSamples first = StartAndTakeFirst(playback, (int64_t)c.StartMs * 10000);
            EXPECT_EQ(first.Video, c.Video) << label << (stopped ? "" : ", seeking");
            EXPECT_EQ(first.Audio, c.Audio) << label << (stopped ? "" : ", seeking");
        }
    }
}

TEST(SeekPlaybackTest, AStartNextToADamagedBackPointerPlaysToTheEnd)
{
    // 30 s; the back-pointer after the video tag at 20 s is wrong.
    FileHeader header;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(30)}}));
    uint32_t v = 0, a = 0, videoTags = 0, audioTags = 0;
    while (v < 750 || a < 1500) {
        if (a >= 1500 || (v < 750 && v * 40 <= a * 20)) {
            Tag tag;
            tag.type = TagType::Video;
            tag.timeMs = v * 40;
            tag.payload = ScreenVideoFrame(v % 25 == 0, 64, 48, {(uint8_t)v});
            if (tag.timeMs == 20000)
                tag.previousTagSize = 1234;
            writer.AddTag(tag);
            ++v, ++videoTags;
        } else {
            writer.AddAudioTag(a * 20, PcmFrame({(uint8_t)a}));
            ++a, ++audioTags;
        }
    }
    const struct {
        uint32_t StartMs, Video, Audio;
    } cases[] = {{0, 0, 0}, {19990, 19000, 19980}, {20000, 20000, 20000}, {20010, 20000, 20000},
                 {20500, 20000, 20500}, {21000, 21000, 21000}};
    for (const auto& c : cases) {
        const std::string label = "start at " + std::to_string(c.StartMs) + " ms";
        Playback playback(writer.Image());
        ASSERT_EQ(playback.Opened.OpenResult, S_OK) << label;
        ASSERT_TRUE(playback.PlayToEnd((int64_t)c.StartMs * 10000)) << label << ": no end of the presentation";
        EXPECT_EQ(playback.Player->CountOf(MEError), 0u) << label;
        std::vector<SampleRecord> video = playback.Player->SamplesOf(0), audio = playback.Player->SamplesOf(1);
        ASSERT_FALSE(video.empty()) << label;
        ASSERT_FALSE(audio.empty()) << label;
        EXPECT_EQ(video.front().Time, (int64_t)c.Video * 10000) << label;
        EXPECT_EQ(audio.front().Time, (int64_t)c.Audio * 10000) << label;
        EXPECT_EQ(video.size(), videoTags - c.Video / 40) << label << ": every video tag from the start on";
        EXPECT_EQ(audio.size(), audioTags - c.Audio / 20) << label << ": every audio tag from the start on";
    }
}

TEST(SeekPlaybackTest, Vp6StartsOneKeyFrameEarlier)
{
    Clip clip = LongClip(true);
    Playback playback(clip.Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    FirstSamples first = StartAndTakeFirst(playback, 55000000);
    EXPECT_EQ(first.Video, 4000);
    EXPECT_EQ(first.Audio, 5497);
}

// Reads taken by a start at a position until each selected stream has given its first sample.
uint32_t ReadsToFirstSamples(const Bytes& image, int64_t position, bool video, bool audio)
{
    Playback playback(image, false);
    EXPECT_EQ(playback.Opened.OpenResult, S_OK);
    if (playback.Opened.OpenResult != S_OK)
        return 0;
    IMFPresentationDescriptor* descriptor = playback.Opened.Descriptor();
    if (!video)
        descriptor->DeselectStream(0);
    if (!audio)
        descriptor->DeselectStream(1);
    PROPVARIANT start;
    PropVariantInit(&start);
    start.vt = VT_I8;
    start.hVal.QuadPart = position;
    uint32_t before = playback.Opened.Stream->ReadCalls();
    EXPECT_EQ(playback.Player->Start(start, descriptor), S_OK);
    descriptor->Release();
    std::vector<uint32_t> selected;
    if (video)
        selected.push_back(0);
    if (audio)
        selected.push_back(1);
    for (uint32_t id : selected)
        EXPECT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, (int32_t)id));
    for (uint32_t id : selected)
        playback.Player->RequestSample(id);
    for (uint32_t id : selected)
        EXPECT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, 0, (int32_t)id));
    return playback.Opened.Stream->ReadCalls() - before;
}

TEST(SeekPlaybackTest, TheSecondStreamStartsFromTheFirstStreamsSearch)
{
    // 6 s of dense tags, video every 10 ms with a key frame every 500 ms and audio every 5 ms,
    // each of 1 KB, so that the walk spans many read-ahead windows. A start at 4.9 s lies within
    // 5 s of the first tag, so a stream searching on its own walks every header from the first
    // tag; the stream searching second walks only from where the first one settled.
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(6)}}));
    for (uint32_t ms = 0; ms < 6000; ms += 5) {
        if (ms % 10 == 0)
            writer.AddVideoTag(ms, ScreenVideoFrame(ms % 500 == 0, 64, 48, Bytes(1000, 0x11)));
        writer.AddAudioTag(ms, PcmFrame(Bytes(1000, 0x22)));
    }
    const Bytes image = writer.Image();
    const int64_t position = 4900 * 10000LL;
    uint32_t videoAlone = ReadsToFirstSamples(image, position, true, false);
    uint32_t audioAlone = ReadsToFirstSamples(image, position, false, true);
    uint32_t both = ReadsToFirstSamples(image, position, true, true);
    const std::string reads = "video alone " + std::to_string(videoAlone) + ", audio alone " +
                              std::to_string(audioAlone) + ", both " + std::to_string(both);
    // Alone, each stream reads every header up to the start: 1.5 MB, in windows of 64 KiB, less
    // the few that the open leaves in the read-ahead.
    ASSERT_GT(videoAlone, 15u) << reads;
    ASSERT_GT(audioAlone, 15u) << reads;
    EXPECT_LT(both, videoAlone + audioAlone / 4) << reads;
    EXPECT_LT(both, audioAlone + videoAlone / 4) << reads;
}

TEST(SeekPlaybackTest, AThreeHourFileSeeksWithFewReads)
{
    // Video at 25 frames per second with a key frame every 2 s, audio every 100 ms.
    FlvWriter writer;
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number(3 * 3600)}}));
    const uint32_t endMs = 3 * 3600 * 1000;
    uint32_t videoMs = 0, audioMs = 0, videoIndex = 0;
    while (videoMs < endMs || audioMs < endMs) {
        if (videoMs <= audioMs) {
            writer.AddVideoTag(videoMs, ScreenVideoFrame(videoIndex % 50 == 0, 64, 48, {}));
            ++videoIndex;
            videoMs += 40;
        } else {
            writer.AddAudioTag(audioMs, PcmFrame({}));
            audioMs += 100;
        }
    }
    const size_t tagCount = writer.Tags().size();
    Playback playback(writer.Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    const struct {
        int64_t StartMs, Video, Audio;
    } cases[] = {
        {7200000 + 30, 7200000, 7200000},
        {3600000 + 1030, 3600000, 3601000},
        {10740000 + 1990, 10740000, 10741900},
    };
    for (const auto& c : cases) {
        uint32_t readsBefore = playback.Opened.Stream->ReadCalls();
        FirstSamples first = StartAndTakeFirst(playback, c.StartMs * 10000);
        uint32_t reads = playback.Opened.Stream->ReadCalls() - readsBefore;
        EXPECT_EQ(first.Video, c.Video) << c.StartMs;
        EXPECT_EQ(first.Audio, c.Audio) << c.StartMs;
        // A linear walk would read every header up to the target: five reads per tag.
        EXPECT_LT(reads, tagCount / 20) << c.StartMs;
        size_t from = playback.Player->EventCount();
        ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    }
}

} // namespace

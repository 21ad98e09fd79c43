// Trick play through the pipeline stand-in on real clips: any forward rate delivers what rate 1
// does, thinning delivers the video key frames, reverse delivers them backward down to the first,
// and a scrub shows one frame per seek.
#include "stream/PlaybackHarness.h"

#include <algorithm>

#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::EventRecord;
using flvsource::SampleRecord;

constexpr uint32_t VideoId = 0;
constexpr uint32_t AudioId = 1;

HRESULT SetRate(IMFMediaSource* source, BOOL thin, float rate)
{
    IMFRateControl* control = nullptr;
    HRESULT hr = source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(hr)) {
        hr = control->SetRate(thin, rate);
        control->Release();
    }
    return hr;
}

struct Played {
    std::vector<SampleRecord> Video, Audio;
    std::vector<int64_t> AudioTicks, VideoTicks;
};

// Plays a clip to its end at a rate, from a position (-1: from the start).
Played PlayAt(const char* clip, float rate, BOOL thin, int64_t start = -1)
{
    Played played;
    Playback playback(ReadTestData(std::string(clip) + ".flv"));
    EXPECT_EQ(playback.Opened.OpenResult, S_OK) << clip;
    if (playback.Opened.OpenResult != S_OK)
        return played;
    EXPECT_EQ(SetRate(playback.Opened.Source, thin, rate), S_OK) << clip << " " << rate;
    EXPECT_TRUE(playback.PlayToEnd(start)) << clip << " " << rate;
    played.Video = playback.Player->SamplesOf(VideoId);
    played.Audio = playback.Player->SamplesOf(AudioId);
    for (const EventRecord& e : playback.Player->Events()) {
        if (e.Type == MEStreamTick)
            (e.StreamId == (int32_t)AudioId ? played.AudioTicks : played.VideoTicks).push_back(e.Value);
    }
    return played;
}

void ExpectSameSamples(const std::vector<SampleRecord>& got, const std::vector<SampleRecord>& expected,
                       const std::string& label)
{
    ASSERT_EQ(got.size(), expected.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Time, expected[i].Time) << label << " " << i;
        EXPECT_EQ(got[i].Duration, expected[i].Duration) << label << " " << i;
        EXPECT_EQ(got[i].CleanPoint, expected[i].CleanPoint) << label << " " << i;
        EXPECT_EQ(got[i].Bytes, expected[i].Bytes) << label << " " << i;
    }
}

std::vector<SampleRecord> KeyFramesOf(const std::vector<SampleRecord>& samples)
{
    std::vector<SampleRecord> keys;
    for (const SampleRecord& s : samples) {
        if (s.CleanPoint && !s.Bytes.empty())
            keys.push_back(s);
    }
    return keys;
}

TEST(TrickPlayTest, EveryForwardRateDeliversTheSamplesOfRateOne)
{
    for (const char* clip : {"h264_mp3_20s", "h264_aac"}) {
        const Played normal = PlayAt(clip, 1.0f, FALSE);
        ASSERT_FALSE(normal.Video.empty()) << clip;
        for (float rate : {0.25f, 0.5f, 0.75f, 1.25f, 1.5f, 1.75f, 2.0f, 3.0f, 4.0f, 8.0f}) {
            const Played fast = PlayAt(clip, rate, FALSE);
            const std::string label = std::string(clip) + " at " + std::to_string(rate);
            ExpectSameSamples(fast.Video, normal.Video, label + " video");
            ExpectSameSamples(fast.Audio, normal.Audio, label + " audio");
            EXPECT_TRUE(fast.AudioTicks.empty()) << label;
        }
    }
}

TEST(TrickPlayTest, ThinnedDeliversExactlyTheVideoKeyFramesAndTicksTheSilentAudio)
{
    const Played normal = PlayAt("h264_mp3_20s", 1.0f, FALSE);
    const std::vector<SampleRecord> keys = KeyFramesOf(normal.Video);
    ASSERT_EQ(keys.size(), 12u) << "the clip's key frames, as ffprobe lists them";
    for (float rate : {1.0f, 8.0f, 128.0f}) {
        const Played thinned = PlayAt("h264_mp3_20s", rate, TRUE);
        const std::string label = "thinned at " + std::to_string(rate);
        ExpectSameSamples(thinned.Video, keys, label);
        ASSERT_FALSE(thinned.Video.empty());
        EXPECT_TRUE(thinned.Video[0].Discontinuity) << label;
        EXPECT_TRUE(thinned.Audio.empty()) << label;
        // The gap is announced at least once a second, up to the last key frame, in order.
        ASSERT_FALSE(thinned.AudioTicks.empty()) << label;
        EXPECT_TRUE(std::is_sorted(thinned.AudioTicks.begin(), thinned.AudioTicks.end())) << label;
        EXPECT_EQ(thinned.AudioTicks.back(), keys.back().Time) << label;
        for (size_t i = 1; i < thinned.AudioTicks.size(); ++i)
            EXPECT_LE(thinned.AudioTicks[i] - thinned.AudioTicks[i - 1], 10000000) << label << " " << i;
        EXPECT_TRUE(thinned.VideoTicks.empty()) << label;
    }
}

TEST(TrickPlayTest, ReverseThinnedDeliversTheKeyFramesBeforeTheStartDownToTheFirst)
{
    const Played normal = PlayAt("h264_mp3_20s", 1.0f, FALSE);
    const std::vector<SampleRecord> keys = KeyFramesOf(normal.Video);
    const struct {
        int64_t Start;
        float Rate;
    } cases[] = {{150000000, -2.0f}, {199000000, -1.0f}, {10100000, -128.0f}, {0, -2.0f}, {500000000, -4.0f}};
    for (const auto& c : cases) {
        std::vector<SampleRecord> expected;
        for (const SampleRecord& key : keys) {
            if (key.Time <= c.Start || key.Time == keys[0].Time)
                expected.insert(expected.begin(), key);
        }
        const Played reverse = PlayAt("h264_mp3_20s", c.Rate, TRUE, c.Start);
        const std::string label = "from " + std::to_string(c.Start) + " at " + std::to_string(c.Rate);
        ExpectSameSamples(reverse.Video, expected, label);
        EXPECT_TRUE(reverse.Audio.empty()) << label;
        ASSERT_FALSE(reverse.AudioTicks.empty()) << label;
        EXPECT_TRUE(std::is_sorted(reverse.AudioTicks.rbegin(), reverse.AudioTicks.rend())) << label;
        EXPECT_EQ(reverse.AudioTicks.back(), keys[0].Time) << label;
    }
}

TEST(TrickPlayTest, AScrubShowsOneFramePerStartAndNothingMore)
{
    const Played normal = PlayAt("h264_mp3_20s", 1.0f, FALSE);
    const std::vector<SampleRecord> keys = KeyFramesOf(normal.Video);
    Playback playback(ReadTestData("h264_mp3_20s.flv"));
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(SetRate(playback.Opened.Source, FALSE, 0.0f), S_OK);
    flvsource::SourcePlayer& player = *playback.Player;
    const int64_t positions[] = {50000000, 121000000, 0, 30000000};
    for (size_t i = 0; i < std::size(positions); ++i) {
        ASSERT_EQ(player.StartAt(positions[i]), S_OK);
        ASSERT_TRUE(player.WaitForSampleCount(VideoId, i + 1, EventTimeoutMs)) << i;
    }
    // Operations run in order: once the pause has run, no frame of the scrubs is still on its way.
    size_t from = player.EventCount();
    ASSERT_EQ(playback.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(player.WaitForType(MESourcePaused, EventTimeoutMs, from));
    std::vector<SampleRecord> video = player.SamplesOf(VideoId);
    ASSERT_EQ(video.size(), std::size(positions));
    for (size_t i = 0; i < video.size(); ++i) {
        const SampleRecord* expected = &keys[0];
        for (const SampleRecord& key : keys) {
            if (key.Time <= positions[i])
                expected = &key;
        }
        EXPECT_EQ(video[i].Time, expected->Time) << i;
        EXPECT_EQ(video[i].Bytes, expected->Bytes) << i;
    }
    EXPECT_EQ(player.SamplesOf(AudioId).size(), 0u);
    EXPECT_EQ(player.CountOf(MEEndOfStream), 0u);
}

// Index of each sample of a play at rate 1 by its time: which frames a play skipped.
size_t IndexOf(const std::vector<SampleRecord>& normal, const SampleRecord& sample)
{
    for (size_t i = 0; i < normal.size(); ++i) {
        if (normal[i].Time == sample.Time && normal[i].Bytes == sample.Bytes)
            return i;
    }
    ADD_FAILURE() << "no frame at " << sample.Time;
    return 0;
}

// Asks for `count` more video samples and waits for them; the samples delivered since `from`.
std::vector<SampleRecord> RequestVideo(flvsource::SourcePlayer& player, size_t count)
{
    const size_t from = player.SamplesOf(VideoId).size();
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(player.RequestSample(VideoId), S_OK);
    EXPECT_TRUE(player.WaitForSampleCount(VideoId, from + count, EventTimeoutMs));
    std::vector<SampleRecord> video = player.SamplesOf(VideoId);
    return std::vector<SampleRecord>(video.begin() + (ptrdiff_t)std::min(from, video.size()), video.end());
}

TEST(TrickPlayTest, ChangesBetweenModesWhileRunningPausedAndStopped)
{
    const Played normal = PlayAt("h264_mp3_20s", 1.0f, FALSE);
    Playback playback(ReadTestData("h264_mp3_20s.flv"), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    IMFMediaSource* source = playback.Opened.Source;
    flvsource::SourcePlayer& player = *playback.Player;
    size_t from = player.EventCount();
    ASSERT_EQ(player.StartAt(0), S_OK);
    ASSERT_TRUE(player.WaitForType(MEStreamStarted, EventTimeoutMs, from, (int32_t)VideoId));
    std::vector<SampleRecord> got = RequestVideo(player, 5);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(IndexOf(normal.Video, got[i]), i);

    // Thinned while running: what was built goes out, then key frames, the first marked.
    ASSERT_EQ(SetRate(source, TRUE, 4.0f), S_OK);
    got = RequestVideo(player, 6);
    size_t change = 0;
    while (change < got.size() && !got[change].Discontinuity)
        ++change;
    ASSERT_LT(change, 3u) << "at most the samples built before the change come first";
    for (size_t i = change; i < got.size(); ++i)
        EXPECT_TRUE(got[i].CleanPoint) << i;
    size_t last = IndexOf(normal.Video, got.back());

    // Back to every frame: decoding begins again at the next key frame, marked, then every frame.
    ASSERT_EQ(SetRate(source, FALSE, 1.0f), S_OK);
    got = RequestVideo(player, 8);
    change = 0;
    while (change < got.size() && !got[change].Discontinuity)
        ++change;
    ASSERT_LT(change, 3u);
    EXPECT_TRUE(got[change].CleanPoint);
    EXPECT_GT(IndexOf(normal.Video, got[change]), last);
    for (size_t i = change + 1; i < got.size(); ++i) {
        EXPECT_EQ(IndexOf(normal.Video, got[i]), IndexOf(normal.Video, got[i - 1]) + 1) << i;
        EXPECT_FALSE(got[i].Discontinuity) << i;
    }

    // Paused: a scrub may follow, one frame per seek; then forward again from that frame.
    from = player.EventCount();
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_TRUE(player.WaitForType(MESourcePaused, EventTimeoutMs, from));
    ASSERT_EQ(SetRate(source, TRUE, -2.0f), MF_E_UNSUPPORTED_RATE_TRANSITION);
    ASSERT_EQ(SetRate(source, FALSE, 0.0f), S_OK);
    from = player.EventCount();
    ASSERT_EQ(player.StartAt(125000000), S_OK);
    ASSERT_TRUE(player.WaitForType(MEStreamSeeked, EventTimeoutMs, from, (int32_t)VideoId));
    // The requests outstanding from before the seek stay: one of them takes the scrub's frame.
    const size_t before = player.SamplesOf(VideoId).size();
    EXPECT_EQ(player.RequestSample(VideoId), S_OK);
    ASSERT_TRUE(player.WaitForSampleCount(VideoId, before + 1, EventTimeoutMs));
    const SampleRecord scrubbed = player.SamplesOf(VideoId)[before];
    EXPECT_EQ(scrubbed.Time, 121000000) << "the key frame at or before 12.5 s";
    EXPECT_TRUE(scrubbed.CleanPoint);
    from = player.EventCount();
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_TRUE(player.WaitForType(MESourcePaused, EventTimeoutMs, from));
    ASSERT_EQ(player.SamplesOf(VideoId).size(), before + 1) << "one frame per seek";
    ASSERT_EQ(SetRate(source, FALSE, 1.0f), S_OK);
    from = player.EventCount();
    ASSERT_EQ(player.StartFromCurrent(), S_OK);
    ASSERT_TRUE(player.WaitForType(MESourceStarted, EventTimeoutMs, from));
    got = RequestVideo(player, 4);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(IndexOf(normal.Video, got[0]), IndexOf(normal.Video, scrubbed) + 1) << "the frame after the scrub's";
    EXPECT_TRUE(got[0].Discontinuity) << "the first after the change of direction";

    // Stopped: backward, thinned, from 10 s to the first key frame and the end.
    from = player.EventCount();
    ASSERT_EQ(source->Stop(), S_OK);
    ASSERT_TRUE(player.WaitForType(MESourceStopped, EventTimeoutMs, from));
    ASSERT_EQ(SetRate(source, TRUE, -2.0f), S_OK);
    from = player.EventCount();
    ASSERT_EQ(player.StartAt(100000000), S_OK);
    ASSERT_TRUE(player.WaitForType(MEStreamStarted, EventTimeoutMs, from, (int32_t)VideoId));
    got = RequestVideo(player, 7);
    std::vector<int64_t> times;
    for (const SampleRecord& sample : got)
        times.push_back(sample.Time);
    EXPECT_EQ(times, (std::vector<int64_t>{81000000, 71000000, 61000000, 41000000, 21000000, 11000000, 1000000}));
    EXPECT_TRUE(got[0].Discontinuity);
    // The first key frame was the last: the stream ends without another request.
    EXPECT_TRUE(player.WaitForType(MEEndOfStream, EventTimeoutMs, from, (int32_t)VideoId));
    EXPECT_TRUE(player.WaitForType(MEEndOfPresentation, EventTimeoutMs, from));
}

} // namespace

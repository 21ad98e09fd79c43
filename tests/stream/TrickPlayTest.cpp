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

} // namespace

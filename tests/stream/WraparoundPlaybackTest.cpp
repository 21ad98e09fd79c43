// A recording longer than 4 h 39 min whose writer left the extended time byte 0: its 24-bit
// times wrap, and it must play with continuous times and seek on both sides of the wrap.
#include "stream/PlaybackHarness.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

constexpr uint32_t VideoStepMs = 2000; // half a frame per second, a key frame every 20 s
constexpr uint32_t AudioStepMs = 1000;
constexpr uint32_t LengthMs = 5 * 3600 * 1000; // past the wrap at 16,777,216 ms

Bytes FiveHours()
{
    FlvWriter writer;
    for (uint32_t v = 0, a = 0; v * VideoStepMs < LengthMs || a * AudioStepMs < LengthMs;) {
        bool video = a * AudioStepMs >= LengthMs || (v * VideoStepMs < LengthMs && v * VideoStepMs <= a * AudioStepMs);
        uint32_t time = video ? v * VideoStepMs : a * AudioStepMs;
        Bytes payload = video ? ScreenVideoFrame(v % 10 == 0, 64, 48, {(uint8_t)v, (uint8_t)(v >> 8)})
                              : PcmFrame({(uint8_t)a, (uint8_t)(a >> 8)});
        writer.AddTag(Tag{video ? TagType::Video : TagType::Audio, time & 0xFFFFFF, (uint8_t)0, 0, payload, {}, {}});
        (video ? v : a)++;
    }
    return writer.Image();
}

int64_t Ms(int64_t time) { return time / 10000; }

TEST(WraparoundPlaybackTest, PlaysWithContinuousTimes)
{
    Playback playback(FiveHours());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    EXPECT_EQ(playback.Opened.Source->LastTagTimeMs, LengthMs - AudioStepMs);
    EXPECT_EQ(playback.Opened.Source->DurationMs, LengthMs - AudioStepMs + 26);
    ASSERT_TRUE(playback.PlayToEnd());
    for (uint32_t id : {0u, 1u}) {
        std::vector<SampleRecord> samples = playback.Player->SamplesOf(id);
        const uint32_t step = id == 0 ? VideoStepMs : AudioStepMs;
        ASSERT_EQ(samples.size(), LengthMs / step) << id;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (Ms(samples[i].Time) != (int64_t)i * step) {
                ADD_FAILURE() << "stream " << id << " sample " << i << " at " << Ms(samples[i].Time) << " ms";
                break;
            }
        }
    }
}

TEST(WraparoundPlaybackTest, StartsOnBothSidesOfTheWrapLandRight)
{
    const Bytes image = FiveHours();
    const struct {
        int64_t StartMs, Video, Audio;
    } cases[] = {
        {16200500, 16200000, 16200000},  // 4 h 30 min, before the wrap
        {16777000, 16760000, 16777000},  // just before it
        {16790500, 16780000, 16790000},  // just after it
        {17100500, 17100000, 17100000},  // 4 h 45 min
        {3600500, 3600000, 3600000},     // back before the wrap after starts past it
    };
    Playback playback(image, false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    for (const auto& c : cases) {
        size_t before = playback.Player->Samples().size();
        size_t from = playback.Player->EventCount();
        ASSERT_EQ(playback.Player->StartAt(c.StartMs * 10000), S_OK);
        for (uint32_t id : {0u, 1u})
            ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, from, (int32_t)id));
        for (uint32_t id : {0u, 1u})
            playback.Player->RequestSample(id);
        for (uint32_t id : {0u, 1u})
            ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, (int32_t)id));
        int64_t video = -1, audio = -1;
        std::vector<SampleRecord> samples = playback.Player->Samples();
        for (size_t i = before; i < samples.size(); ++i) {
            int64_t& first = samples[i].StreamId == 0 ? video : audio;
            if (first < 0)
                first = Ms(samples[i].Time);
        }
        EXPECT_EQ(video, c.Video) << c.StartMs;
        EXPECT_EQ(audio, c.Audio) << c.StartMs;
        from = playback.Player->EventCount();
        ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    }
}

} // namespace

// A start in a file whose onMetaData lists its key frames delivers what a start in the same file
// without the list does, whether the list is right or points at the wrong bytes.
#include "stream/PlaybackHarness.h"

#include "support/KeyFrameLists.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

constexpr uint32_t VideoId = 0;
constexpr uint32_t AudioId = 1;

struct FirstSamples {
    SampleRecord Video;
    SampleRecord Audio;
};

// Opens a new source for each call, so no earlier start can influence the result. The position is
// in 100 ns units. A failed open or a missing sample leaves that SampleRecord as constructed,
// which the caller has to tell apart from a delivered one.
FirstSamples FirstAfterStart(const Bytes& image, int64_t position)
{
    FirstSamples first;
    Playback playback(image, false);
    EXPECT_EQ(playback.Opened.OpenResult, S_OK);
    if (playback.Opened.OpenResult != S_OK)
        return first;
    flvsource::SourcePlayer& player = *playback.Player;
    EXPECT_EQ(player.StartAt(position), S_OK);
    // Each request waits for its stream's MEStreamStarted, so it is made on a stream that has
    // started.
    for (uint32_t id : {VideoId, AudioId}) {
        EXPECT_TRUE(player.WaitForType(MEStreamStarted, EventTimeoutMs, 0, (int32_t)id));
        EXPECT_EQ(player.RequestSample(id), S_OK);
        EXPECT_TRUE(player.WaitForSampleCount(id, 1, EventTimeoutMs));
    }
    // The expectations above do not end the function, so the list can still be empty here after a
    // timeout.
    if (!player.SamplesOf(VideoId).empty())
        first.Video = player.SamplesOf(VideoId)[0];
    if (!player.SamplesOf(AudioId).empty())
        first.Audio = player.SamplesOf(AudioId)[0];
    return first;
}

void ExpectSame(const SampleRecord& got, const SampleRecord& expected, const std::string& label)
{
    EXPECT_EQ(got.Time, expected.Time) << label;
    EXPECT_EQ(got.CleanPoint, expected.CleanPoint) << label;
    EXPECT_EQ(got.Bytes, expected.Bytes) << label;
}

TEST(KeyFrameIndexSeekTest, StartsWhereTheSearchWithoutTheIndexStarts)
{
    const Bytes plain = ReadTestData("h264_mp3_20s.flv");
    const Bytes indexed = ReadTestData("h264_mp3_20s_index.flv");
    // Adding 7 to a tag's start lands inside its 11-byte header; subtracting 4 lands on the
    // back-pointer before it.
    const struct {
        const char* label;
        Bytes image;
    } files[] = {
        {"the index", indexed},
        {"positions inside the tags", KeyFramePositionsMoved(indexed, 7)},
        {"positions at the back-pointers", KeyFramePositionsMoved(indexed, -4)},
    };
    // From 2.5 s to 19.9 s, in 100 ns units.
    for (int64_t start : {25000000ll, 73000000ll, 125000000ll, 170000000ll, 199000000ll}) {
        const FirstSamples expected = FirstAfterStart(plain, start);
        // Without this, two starts that both delivered nothing would compare as equal and the test
        // would pass.
        ASSERT_FALSE(expected.Video.Bytes.empty()) << start;
        EXPECT_TRUE(expected.Video.CleanPoint) << start;
        for (const auto& file : files) {
            const std::string label = std::string(file.label) + ", start " + std::to_string(start);
            const FirstSamples got = FirstAfterStart(file.image, start);
            ExpectSame(got.Video, expected.Video, label + ", video");
            ExpectSame(got.Audio, expected.Audio, label + ", audio");
        }
    }
}

} // namespace

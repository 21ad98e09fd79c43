// A start in a long file whose onMetaData lists its key frames, as ffmpeg's add_keyframe_index
// writes them (times counted from the first key frame, which lies 40 ms into the tags' clock):
// the entries tried, the walk back for the configuration record, the walk to the target and the
// first samples of both streams come from one read of the file.
#include "stream/PlaybackHarness.h"

#include <algorithm>
#include <numeric>

#include "readers/ReadAheadWindows.h"
#include "stream/StartReads.h"
#include "stream/TrustFixtures.h"

namespace {

using namespace flvtest;
using flvsource::EventRecord;
using flvsource::SampleRecord;

constexpr uint32_t MinutesOfMedia = 10;
constexpr uint32_t GroupMs = 2000;
constexpr uint32_t FrameMs = 40;
constexpr uint32_t FirstVideoMs = 40; // the listed times are this much earlier than the tags'
constexpr size_t InterFrameBytes = 1000;
constexpr uint64_t MedianBytes = 2 * ReadAheadWindows::WindowSize;

Bytes Numbers(const std::vector<double>& values)
{
    std::vector<Bytes> elements;
    for (double value : values)
        elements.push_back(amf0::Number(value));
    return amf0::StrictArray(elements);
}

// Groups of pictures of about 68 KB, 2 s each: the real clip's configuration tags and key frame,
// inter frames of 1000 bytes at 25 frames a second, the clip's AAC frames every 23 ms.
std::vector<Tag> Media()
{
    const std::vector<Tag> clip = ClipTags();
    std::vector<Tag> tags(clip.begin(), clip.begin() + 2); // the video and audio configurations
    const Tag& keyFrame = clip[2];
    const std::vector<Tag> audio = ClipAudioFrames();
    const uint32_t endMs = MinutesOfMedia * 60000;
    uint32_t audioFrame = 0;
    for (uint32_t videoMs = FirstVideoMs; videoMs < endMs; videoMs += FrameMs) {
        for (;;) {
            const uint32_t audioMs = (uint32_t)((uint64_t)audioFrame * 1024000 / 44100);
            if (audioMs > videoMs)
                break;
            Tag tag = audio[audioFrame++ % audio.size()];
            tag.timeMs = audioMs;
            tags.push_back(tag);
        }
        Tag frame = (videoMs - FirstVideoMs) % GroupMs == 0 ? keyFrame : InterFrame(videoMs, InterFrameBytes);
        frame.timeMs = videoMs;
        tags.push_back(frame);
    }
    return tags;
}

// The file with onMetaData's keyframes lists: written twice, the lists' length fixing the
// positions that the second writing lists.
Bytes IndexedFile(const std::vector<Tag>& tags)
{
    std::vector<size_t> keys;
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i].type == TagType::Video && tags[i].payload[0] >> 4 == FrameType::Key && !IsConfiguration(tags[i]))
            keys.push_back(i);
    std::vector<double> positions(keys.size(), 0), seconds(keys.size(), 0);
    for (int pass = 0; pass < 2; ++pass) {
        FlvWriter writer;
        writer.AddScriptTag(OnMetaData(
            {{"duration", amf0::Number(MinutesOfMedia * 60.0)},
             {"keyframes", amf0::Object({{"filepositions", Numbers(positions)}, {"times", Numbers(seconds)}})}}));
        for (const Tag& tag : tags)
            writer.AddTag(tag);
        if (pass == 1)
            return writer.Image();
        // ffmpeg lists the position of the tag's type byte, behind the back-pointer.
        for (size_t k = 0; k < keys.size(); ++k) {
            positions[k] = (double)writer.Tags()[keys[k] + 1].position + 4;
            seconds[k] = (tags[keys[k]].timeMs - FirstVideoMs) / 1000.0;
        }
    }
    return {};
}

struct StartReads {
    uint32_t MedianCalls = 0;
    uint64_t MedianBytes = 0;
    uint32_t Calls = 0;
};

// Nine starts on the file in the type of index `typeIndex` (0: start codes, which walk back for
// the configuration record; the FLV framing does not), each checked for its first samples.
void StartsOn(const Bytes& image, DWORD typeIndex, StartReads& reads)
{
    Playback playback(image, false, false, typeIndex);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    flvsource::SourcePlayer& player = *playback.Player;
    std::vector<uint32_t> calls;
    std::vector<uint64_t> bytes;
    for (uint32_t slice = 1; slice <= 9; ++slice) {
        // Halfway into a group, or 10 ms past an entry's listed time, before its tag's time: that
        // entry gives way to the one before it.
        const uint32_t group = MinutesOfMedia * 60000 / GroupMs * slice / 10;
        const uint32_t targetMs = group * GroupMs + (slice % 2 ? GroupMs / 2 : 10);
        const uint32_t keyFrameMs = (slice % 2 ? group : group - 1) * GroupMs + FirstVideoMs;
        const std::string label = "start at " + std::to_string(targetMs) + " ms";
        const uint32_t callsBefore = playback.Opened.Stream->ReadCalls();
        const uint64_t bytesBefore = playback.Opened.Stream->BytesRead();
        size_t from = player.EventCount();
        const size_t samplesBefore = player.Samples().size();
        ASSERT_EQ(player.StartAt((int64_t)targetMs * 10000), S_OK);
        for (int32_t id : {0, 1}) {
            ASSERT_TRUE(player.WaitForEvent(
                [&](const EventRecord& e) { return e.StreamId == id && e.Type == MEStreamStarted; }, EventTimeoutMs,
                from))
                << label;
            ASSERT_EQ(player.RequestSample((uint32_t)id), S_OK);
            ASSERT_TRUE(player.WaitForType(MEMediaSample, EventTimeoutMs, from, id)) << label;
        }
        // The stop runs after the parse runs queued before it: the first samples' fills are counted.
        from = player.EventCount();
        ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
        ASSERT_TRUE(player.WaitForType(MESourceStopped, EventTimeoutMs, from)) << label;
        calls.push_back(playback.Opened.Stream->ReadCalls() - callsBefore);
        bytes.push_back(playback.Opened.Stream->BytesRead() - bytesBefore);

        const std::vector<SampleRecord> samples = player.Samples();
        auto firstOf = [&](int32_t id) {
            return std::find_if(samples.begin() + (ptrdiff_t)samplesBefore, samples.end(),
                                [&](const SampleRecord& s) { return s.StreamId == (uint32_t)id; });
        };
        auto video = firstOf(0), audio = firstOf(1);
        ASSERT_NE(video, samples.end()) << label;
        ASSERT_NE(audio, samples.end()) << label;
        EXPECT_EQ(video->DecodeTime, (int64_t)keyFrameMs * 10000) << label;
        EXPECT_TRUE(video->CleanPoint) << label;
        // In start codes, the key frame behind the record's parameter sets: a sequence parameter set first.
        const Bytes spsStart = {0, 0, 0, 1, 0x67};
        ASSERT_GE(video->Bytes.size(), spsStart.size()) << label;
        EXPECT_EQ(std::equal(spsStart.begin(), spsStart.end(), video->Bytes.begin()), typeIndex == 0) << label;
        // The audio's last frame at or before the target.
        EXPECT_LE(audio->Time, (int64_t)targetMs * 10000) << label;
        EXPECT_GT(audio->Time, (int64_t)(targetMs - 24) * 10000) << label;
    }
    reads.MedianCalls = Median(calls);
    reads.MedianBytes = Median(bytes);
    reads.Calls = std::accumulate(calls.begin(), calls.end(), 0u);
}

TEST(IndexedSeekReadsTest, AStartFromTheIndexReadsTheFileOnce)
{
    const Bytes image = IndexedFile(Media());
    StartReads startCodes, framed;
    StartsOn(image, 0, startCodes);
    EXPECT_EQ(startCodes.MedianCalls, 1u);
    EXPECT_LE(startCodes.MedianBytes, MedianBytes);
    // Only the first start, before any entry's tag has shown how the listed times lie, reads twice.
    EXPECT_LE(startCodes.Calls, 10u);
    // The FLV framing walks back for no record: its one read leaves those bytes out.
    StartsOn(image, flvsource::FlvFramingTypeIndex, framed);
    EXPECT_EQ(framed.MedianCalls, 1u);
    EXPECT_LE(framed.MedianBytes + 32 * 1024, startCodes.MedianBytes);
}

} // namespace

// A start in a file without an index, at the rate of a common recording (about 32 KB a second, a
// key frame every 2 s): the search's probe reads a few bytes where it lands, then one read brings
// the stretch from the configuration walk before the key frame to the first samples past the
// target, instead of a 64 KiB window for each place the search and the walks touch.
#include "readers/ReadAheadWindows.h"
#include "stream/StartReads.h"
#include "stream/TrustFixtures.h"

namespace {

using namespace flvtest;

constexpr uint32_t KeyIntervalMs = 2000;
constexpr uint32_t FrameMs = 40;
constexpr uint32_t AudioFrameMs = 23;

Tag KeyFrame(uint32_t timeMs, size_t size)
{
    Bytes nal(size - 9, 0x5A);
    nal[0] = 0x65; // nal_unit_type 5: a slice of an IDR picture
    Tag tag;
    tag.type = TagType::Video;
    tag.timeMs = timeMs;
    tag.payload = AvcNaluPayload(FrameType::Key, {nal});
    return tag;
}

// The clip's configuration records, then `seconds` of pictures (4 KB key frames, 800-byte inter
// frames) and the clip's AAC frames, interleaved by time.
std::vector<Tag> SteadyRecording(uint32_t seconds)
{
    std::vector<Tag> tags;
    for (const Tag& tag : ClipTags())
        if (IsConfiguration(tag))
            tags.push_back(tag);
    const std::vector<Tag> audio = ClipAudioFrames();
    uint32_t audioTime = 0;
    size_t audioIndex = 0;
    for (uint32_t time = 0; time < seconds * 1000; time += FrameMs) {
        for (; audioTime <= time; audioTime += AudioFrameMs) {
            Tag frame = audio[audioIndex++ % audio.size()];
            frame.timeMs = audioTime;
            tags.push_back(frame);
        }
        tags.push_back(time % KeyIntervalMs == 0 ? KeyFrame(time, 4000) : InterFrame(time, 800));
    }
    return tags;
}

TEST(StartStretchTest, AStartWithoutAnIndexReadsAProbeAndOneStretch)
{
    struct Case {
        const char* Label;
        int32_t FromKeyFrameMs; // the target's distance from the key frame it falls after
    };
    const Case cases[] = {
        {"just before a key frame: the walk back crosses a whole group", (int32_t)KeyIntervalMs - 10},
        {"just after a key frame: the first pictures run on past the target", 10},
    };
    const Bytes image = Write(SteadyRecording(600));
    Playback playback(image, false, false, 0);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    for (const Case& c : cases) {
        std::vector<uint32_t> calls;
        std::vector<uint64_t> bytes;
        for (int slice = 1; slice <= 9; ++slice) {
            const int64_t keyMs = (int64_t)(600000 * slice / 10) / KeyIntervalMs * KeyIntervalMs;
            const int64_t startMs = keyMs + c.FromKeyFrameMs;
            StartReads reads;
            ASSERT_TRUE(StartAndCount(playback, startMs, reads)) << c.Label << " " << startMs;
            calls.push_back(reads.Calls);
            bytes.push_back(reads.Bytes);
            EXPECT_EQ(reads.FirstVideo.Time, keyMs * 10000) << c.Label << " " << startMs;
        }
        EXPECT_LE(Median(calls), 2u) << c.Label;
        EXPECT_LE(Median(bytes), 2u * ReadAheadWindows::WindowSize) << c.Label;
    }
}

} // namespace

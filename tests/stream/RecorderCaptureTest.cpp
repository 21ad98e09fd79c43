// Real captures of a live stream whose publisher disconnected and connected again
// (tests/data/make-captures): where the discontinuity flag falls in rtmpdump's capture and in
// yamdi's and flvmeta's rewrites of it, and what nginx's append, which needs none, delivers.
#include "stream/PlaybackHarness.h"

#include "support/FlvJoiner.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

// A coded frame's tag (no configuration record, no end of sequence): the captures hold AVC
// and AAC, whose packet type 1 is a frame.
bool IsFrame(const Bytes& file, const FileTag& tag, uint8_t type)
{
    return tag.Type == type && tag.DataSize > 2 && file[(size_t)tag.PayloadOffset + 1] == 1;
}

// The frame as the FLV framing delivers it: the tag's payload after the AVC or AAC header.
Bytes FrameBytes(const Bytes& file, const FileTag& tag)
{
    const size_t prefix = tag.Type == 9 ? 5 : 2;
    return Bytes(file.begin() + tag.PayloadOffset + prefix, file.begin() + tag.PayloadOffset + tag.DataSize);
}

// Where the second push begins: the first media tag more than a second behind a time before it.
int64_t ReconnectPosition(const std::vector<FileTag>& tags)
{
    uint32_t latest = 0;
    for (const FileTag& tag : tags) {
        if (tag.Type != 8 && tag.Type != 9)
            continue;
        if (tag.TimeMs + 1000 < latest)
            return tag.Position;
        latest = std::max(latest, tag.TimeMs);
    }
    return -1;
}

std::vector<SampleRecord> Frames(const std::vector<SampleRecord>& samples, size_t from, size_t to)
{
    std::vector<SampleRecord> frames;
    for (size_t i = from; i < to && i < samples.size(); ++i) {
        if (!samples[i].Bytes.empty())
            frames.push_back(samples[i]);
    }
    return frames;
}

// Each stream's flag falls between its last frame of the first push and its first of the second.
TEST(RecorderCaptureTest, TheFlagFallsWhereThePublisherReconnected)
{
    for (const char* capture : {"rtmpdump_reconnect.flv", "rtmpdump_reconnect_70s.flv",
                                "rtmpdump_reconnect_70s.yamdi.flv", "rtmpdump_reconnect_70s.flvmeta.flv"}) {
        SCOPED_TRACE(capture);
        const Bytes file = ReadTestData(capture);
        const std::vector<FileTag> tags = ListTags(file);
        const int64_t reconnect = ReconnectPosition(tags);
        ASSERT_GT(reconnect, 0);
        Playback playback(file);
        ASSERT_EQ(playback.Opened.OpenResult, S_OK);
        ASSERT_TRUE(playback.PlayToEnd(0));
        for (uint8_t type : {(uint8_t)9, (uint8_t)8}) {
            const uint32_t id = type == 9 ? 0 : 1;
            const FileTag* lastBefore = nullptr;
            const FileTag* firstAfter = nullptr;
            for (const FileTag& tag : tags) {
                if (!IsFrame(file, tag, type))
                    continue;
                if (tag.Position < reconnect)
                    lastBefore = &tag;
                else if (!firstAfter)
                    firstAfter = &tag;
            }
            ASSERT_TRUE(lastBefore && firstAfter);
            const std::vector<SampleRecord> samples = playback.Player->SamplesOf(id);
            std::vector<size_t> flagged;
            for (size_t i = 1; i < samples.size(); ++i) {
                if (samples[i].Discontinuity)
                    flagged.push_back(i);
            }
            ASSERT_EQ(flagged.size(), 1u) << "stream " << id;
            const std::vector<SampleRecord> before = Frames(samples, 0, flagged[0]);
            const std::vector<SampleRecord> after = Frames(samples, flagged[0], samples.size());
            ASSERT_FALSE(before.empty() || after.empty()) << "stream " << id;
            EXPECT_EQ(before.back().Bytes, FrameBytes(file, *lastBefore)) << "stream " << id;
            EXPECT_EQ(after.front().Bytes, FrameBytes(file, *firstAfter)) << "stream " << id;
            // The second push plays after the first: on from its end, never back to 0.
            EXPECT_GT(after.front().Time, before.back().Time) << "stream " << id;
        }
    }
}

// nginx goes on at the first push's last video time: every frame plays at its tag's time, in
// the file's order, none flagged, though the audio steps back a little at the join.
TEST(RecorderCaptureTest, AnAppendPlaysEveryFrameAtItsTagsTime)
{
    for (const char* capture : {"nginx_append.flv", "nginx_append_70s.flv"}) {
        SCOPED_TRACE(capture);
        const Bytes file = ReadTestData(capture);
        Playback playback(file);
        ASSERT_EQ(playback.Opened.OpenResult, S_OK);
        ASSERT_TRUE(playback.PlayToEnd(0));
        for (uint8_t type : {(uint8_t)9, (uint8_t)8}) {
            const uint32_t id = type == 9 ? 0 : 1;
            const std::vector<SampleRecord> samples = playback.Player->SamplesOf(id);
            const std::vector<SampleRecord> frames = Frames(samples, 0, samples.size());
            std::vector<FileTag> expected;
            for (const FileTag& tag : ListTags(file)) {
                if (IsFrame(file, tag, type))
                    expected.push_back(tag);
            }
            ASSERT_EQ(frames.size(), expected.size()) << "stream " << id;
            for (size_t i = 0; i < frames.size(); ++i) {
                const int64_t decoded = id == 0 ? frames[i].DecodeTime : frames[i].Time;
                EXPECT_EQ(decoded, (int64_t)expected[i].TimeMs * 10000) << "stream " << id << " frame " << i;
                EXPECT_EQ(frames[i].Bytes, FrameBytes(file, expected[i])) << "stream " << id << " frame " << i;
            }
            for (size_t i = 1; i < samples.size(); ++i)
                EXPECT_FALSE(samples[i].Discontinuity) << "stream " << id << " sample " << i;
        }
    }
}

} // namespace

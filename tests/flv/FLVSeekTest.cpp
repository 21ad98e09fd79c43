#include <gtest/gtest.h>

#include <cmath>

#include "flv/CountingReader.h"
#include "flv/FLVParser.h"
#include "flv/KeyFrameSeek.h"
#include "flv/SeekClip.h"

namespace {

using namespace flvtest;

struct Seeker {
    Seeker(const Bytes& image, uint32_t durationMs) : Reader(MakeCountingReader(image)), Parser(Reader.get(), durationMs, nullptr) {}
    CountingReaderPtr Reader;
    FLVParser Parser;
};

// Each probe of the binary search starts a run of scan chunks, each overlapping the one before
// by four bytes.
size_t ProbeCount(const CountingReader& reader)
{
    size_t probes = 0;
    int64_t end = -1;
    for (const CountingReader::BulkRead& read : reader.BulkReads()) {
        if (read.Position != end - 4)
            ++probes;
        end = read.Position + read.Length;
    }
    return probes;
}

struct SeekResult {
    HRESULT hr = E_UNEXPECTED;
    int64_t position = 0;
    uint32_t timeMs = 0;
    FLVTagHeader header;
    int64_t frameIndex = 0;
};

SeekResult Seek(FLVParser& parser, uint8_t type, int64_t from, uint32_t hint, uint32_t target)
{
    SeekResult r;
    r.position = from;
    r.timeMs = target;
    r.hr = parser.FindPreviousFrame(type, r.position, hint, r.timeMs, r.header, r.frameIndex);
    return r;
}

// ---- FindPreviousFrame

TEST(FLVSeekTest, NearTheStartTheSearchWalksForwardWithoutABinarySearch)
{
    SeekClipLayout layout;
    layout.audioStepMs = 50;
    SeekClip clip(layout);
    Seeker seeker(clip.Image(), layout.durationMs);
    SeekResult r = Seek(seeker.Parser, 9, clip.FirstPosition(), 0, 3010);
    ASSERT_EQ(r.hr, S_OK);
    const SeekClipTag* expected = clip.LastAtOrBefore(9, 3010);
    EXPECT_EQ(r.position, expected->position);
    EXPECT_EQ(r.timeMs, 3000u);
    EXPECT_EQ(r.header.TimeStamp, 3000u);
    EXPECT_EQ(r.header.TagType, 9);
    EXPECT_EQ(r.frameIndex, 3000 / 40) << "one per video tag stepped forward";
    EXPECT_TRUE(seeker.Reader->BulkReads().empty()) << "no scan: the first tag is within 5 s";
}

TEST(FLVSeekTest, FineStepsAtATagsExactTime)
{
    SeekClipLayout layout;
    layout.audioStepMs = 50;
    SeekClip clip(layout);
    {
        Seeker seeker(clip.Image(), layout.durationMs);
        SeekResult r = Seek(seeker.Parser, 9, clip.FirstPosition(), 0, 2000);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.position, clip.At(9, 2000)->position) << "reached from below: that tag";
        EXPECT_EQ(r.timeMs, 2000u);
        EXPECT_EQ(r.frameIndex, 50);
    }
    {
        Seeker seeker(clip.Image(), layout.durationMs);
        SeekResult r = Seek(seeker.Parser, 9, clip.At(9, 4000)->position, 4000, 2000);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.position, clip.At(9, 2000)->position) << "reached from above: that tag too";
        EXPECT_EQ(r.timeMs, 2000u);
        EXPECT_EQ(r.frameIndex, -50) << "one per tag passed";
        EXPECT_TRUE(seeker.Reader->BulkReads().empty());
        // A key frame at the target stays the start: no step back by a group of pictures.
        ASSERT_EQ(SeekToKeyFrame(seeker.Parser, r.position, r.header, r.frameIndex), S_OK);
        EXPECT_EQ(r.position, clip.At(9, 2000)->position);
    }
    {
        Seeker seeker(clip.Image(), layout.durationMs);
        SeekResult r = Seek(seeker.Parser, 8, clip.At(8, 4000)->position, 4000, 2000);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.position, clip.At(8, 2000)->position);
        EXPECT_EQ(r.header.TagType, 8);
    }
    {
        Seeker seeker(clip.Image(), layout.durationMs);
        SeekResult r = Seek(seeker.Parser, 9, clip.At(9, 4000)->position, 4000, 2010);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.position, clip.At(9, 2000)->position) << "from above onto the last tag before the target";
    }
}

TEST(FLVSeekTest, AHintThatDisagreesByMoreThanASecondOverridesTheTagsTime)
{
    SeekClipLayout layout;
    layout.startMs = 7000;
    layout.durationMs = 3000;
    SeekClip clip(layout);
    struct Case {
        const char* label;
        uint32_t hint;
        uint32_t target;
        uint32_t expectedTime;
        int64_t expectedPosition;
    };
    const Case cases[] = {
        {"first tag at 7000 with hint 0 counts as 0", 0, 3000, 0, clip.FirstPosition()},
        {"the following tags keep their own times", 0, 7100, 7080, clip.At(9, 7080)->position},
        {"a hint within a second leaves the time", 6500, 7000, 7000, clip.FirstPosition()},
    };
    for (const Case& c : cases) {
        Seeker seeker(clip.Image(), 0); // no duration: no binary search either
        SeekResult r = Seek(seeker.Parser, 9, clip.FirstPosition(), c.hint, c.target);
        ASSERT_EQ(r.hr, S_OK) << c.label;
        EXPECT_EQ(r.timeMs, c.expectedTime) << c.label;
        EXPECT_EQ(r.header.TimeStamp, c.expectedTime) << c.label;
        EXPECT_EQ(r.position, c.expectedPosition) << c.label;
    }
}

TEST(FLVSeekTest, NoTagOfTheTypeAfterThePositionChangesNothing)
{
    SeekClipLayout layout;
    layout.videoStepMs = 0;
    layout.audioStepMs = 100;
    layout.durationMs = 2000;
    SeekClip clip(layout);
    Seeker seeker(clip.Image(), layout.durationMs);
    SeekResult r = Seek(seeker.Parser, 9, clip.FirstPosition(), 0, 1000);
    EXPECT_EQ(r.hr, S_FALSE);
    EXPECT_EQ(r.position, clip.FirstPosition());
    EXPECT_EQ(r.timeMs, 1000u);
    EXPECT_EQ(r.frameIndex, 0);
}

// ---- PerformBinarySeek

TEST(FLVSeekTest, AcrossA24BitBoundaryTheFirstProbeIsLimitedToAQuarterOfTheRange)
{
    SeekClipLayout layout;
    layout.startMs = 10000000;
    layout.durationMs = 20000001; // tags every 10 s from 10,000,000 to 30,000,000 ms
    layout.videoStepMs = 10000;
    layout.keyEveryMs = 10000;
    layout.videoSize = 100;
    SeekClip clip(layout);
    const SeekClipTag& low = clip.Tags().front();
    const SeekClipTag& high = clip.Tags().back();
    ASSERT_EQ(high.timeMs, 30000000u);

    Seeker seeker(clip.Image(), 30000000);
    FLVTagHeader header;
    int64_t found = 0;
    ASSERT_EQ(seeker.Parser.PerformBinarySeek(25000000, low.position, low.timeMs, high.position, high.timeMs, header,
                                              found),
              S_OK);
    const int64_t span = high.position - low.position;
    const int64_t firstProbe = low.position + std::llround(4194304.0 * (double)span / 20000000.0);
    ASSERT_FALSE(seeker.Reader->BulkReads().empty());
    EXPECT_EQ(seeker.Reader->BulkReads()[0].Position, firstProbe) << "probe time 14,194,304 ms, not the target";
    EXPECT_EQ(found, clip.At(9, 25000000)->position);
    EXPECT_EQ(header.TimeStamp, 25000000u) << "extended across the wrap of the 24-bit field";

    Seeker again(clip.Image(), 30000000);
    SeekResult r = Seek(again.Parser, 9, low.position, low.timeMs, 25004000);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.position, clip.At(9, 25000000)->position);
    EXPECT_EQ(r.timeMs, 25000000u);
}

// Video tags whose times alternate between far below and far above the target: no probe
// ever lands near it, and the bounds close in on two neighbouring tags.
TEST(FLVSeekTest, NonMonotonicTimesMakeTheBinarySearchStop)
{
    FlvWriter writer;
    for (uint32_t i = 0; i < 64; ++i) {
        Bytes payload(80, 0);
        payload[0] = 0x17;
        writer.AddVideoTag(i % 2 ? 200000 : 1000, payload);
    }
    const WrittenTag last = writer.Tags().back();
    for (uint32_t i = 0; i < 2; ++i)
        writer.AddVideoTag(300000, Bytes(80, 0x17)); // so that the last of the 64 can be found
    Seeker seeker(writer.Image(), 100000);
    FLVTagHeader header;
    int64_t found = -1;
    ASSERT_EQ(seeker.Parser.PerformBinarySeek(50000, writer.Tags()[0].position, 1000, last.position, 200000, header,
                                              found),
              S_OK);
    EXPECT_GT(ProbeCount(*seeker.Reader), 1u);
    EXPECT_LT(ProbeCount(*seeker.Reader), (size_t)FLVParser::MaxBinarySeekProbes)
        << "stopped because a probe no longer narrowed the range";
    EXPECT_EQ(seeker.Reader->UnsoundReads(), 0u);
    ASSERT_GE(found, writer.Tags()[0].position);

    // The whole search settles on a tag below the target, the way the backward step does.
    Seeker seek(writer.Image(), 100000);
    SeekResult r = Seek(seek.Parser, 9, writer.Tags()[0].position, 1000, 50000);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.header.TagType, 9);
    EXPECT_EQ(r.timeMs, 1000u);
    EXPECT_LT(ProbeCount(*seek.Reader), (size_t)FLVParser::MaxBinarySeekProbes);
}

TEST(FLVSeekTest, AProbeThatFindsTheHighTagAgainStopsTheSearch)
{
    // A long tag right before the high tag: every probe inside it finds the high tag.
    FlvWriter writer;
    Bytes big(50000, 0);
    big[0] = 0x17;
    Bytes small(20, 0);
    small[0] = 0x17;
    WrittenTag low = writer.AddVideoTag(0, big);
    WrittenTag high = writer.AddVideoTag(100000, small);
    writer.AddVideoTag(100040, small);
    writer.AddVideoTag(100080, small);
    Seeker seeker(writer.Image(), 100080);
    FLVTagHeader header;
    int64_t found = -1;
    ASSERT_EQ(seeker.Parser.PerformBinarySeek(50000, low.position, 0, high.position, 100000, header, found), S_OK);
    EXPECT_EQ(ProbeCount(*seeker.Reader), 1u);
    EXPECT_EQ(found, high.position);
}

TEST(FLVSeekTest, TheNumberOfProbesIsCapped)
{
    // A stated duration far beyond the last tag makes every probe land just past the low
    // bound, so the range narrows by a few per cent a probe.
    SeekClipLayout layout;
    layout.durationMs = 1000000;
    layout.videoStepMs = 1000;
    layout.keyEveryMs = 1000;
    SeekClip clip(layout);
    {
        Seeker seeker(clip.Image(), 16000000);
        FLVTagHeader header;
        int64_t found = 0;
        ASSERT_EQ(seeker.Parser.PerformBinarySeek(900000, clip.FirstPosition(), 0, seeker.Parser.AvailableLength,
                                                  16000000, header, found),
                  S_OK);
        EXPECT_EQ(ProbeCount(*seeker.Reader), (size_t)FLVParser::MaxBinarySeekProbes);
        EXPECT_LT(header.TimeStamp, 900000u - 5000);
    }
    Seeker seeker(clip.Image(), 16000000);
    SeekResult r = Seek(seeker.Parser, 9, clip.FirstPosition(), 0, 900000);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.position, clip.At(9, 900000)->position) << "the fine steps finish the walk";
}

TEST(FLVSeekTest, ProbesStayWithinTheBoundsWhateverTheTimes)
{
    SeekClipLayout layout;
    layout.durationMs = 60000;
    layout.audioStepMs = 100;
    SeekClip clip(layout);
    const int64_t end = (int64_t)clip.Image().size();
    const SeekClipTag& first = clip.Tags().front();
    const SeekClipTag* middle = clip.At(9, 30000);
    struct Case {
        const char* label;
        uint32_t target;
        int64_t lowPosition;
        uint32_t lowTime;
        int64_t highPosition;
        uint32_t highTime;
    };
    const Case cases[] = {
        {"a target past the high bound", 200000, first.position, 0, end, 60000},
        {"a 32-bit interpolation that overflows", 100000000, first.position, 0, end, 6000},
        {"a time difference of 2^31 ms or more", 0x90000000u, first.position, 0, end, 60000},
        {"a high tag for bound, target beyond it", 45000, first.position, 0, middle->position, 30000},
        {"a high tag for bound, target 2^31 ms beyond it", 0x90000000u, first.position, 0, middle->position, 30000},
        {"bounds in the wrong order", 20000, middle->position, 0, first.position, 60000},
        {"bounds at the same position", 20000, middle->position, 0, middle->position, 60000},
        {"a low time above the target", 1000, first.position, 30000, end, 60000},
    };
    for (const Case& c : cases) {
        Seeker seeker(clip.Image(), 60000);
        FLVTagHeader header;
        header.TimeStamp = 777;
        int64_t found = -5;
        HRESULT hr = seeker.Parser.PerformBinarySeek(c.target, c.lowPosition, c.lowTime, c.highPosition, c.highTime,
                                                     header, found);
        EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << c.label;
        EXPECT_EQ(seeker.Reader->UnsoundReads(), 0u) << c.label;
        int64_t low = std::min(c.lowPosition, c.highPosition), high = std::max(c.lowPosition, c.highPosition);
        for (const CountingReader::BulkRead& read : seeker.Reader->BulkReads()) {
            EXPECT_GE(read.Position, low) << c.label;
            EXPECT_LE(read.Position + read.Length, end) << c.label;
        }
        if (!seeker.Reader->BulkReads().empty()) {
            EXPECT_LE(seeker.Reader->BulkReads()[0].Position, high) << c.label;
        }
        EXPECT_LE(ProbeCount(*seeker.Reader), 1u) << c.label;
        if (found == -5) {
            EXPECT_EQ(header.TimeStamp, 777u) << c.label << ": nothing found, nothing written";
        }
    }
}

TEST(FLVSeekTest, ATargetPastTheLastTagEndsOnTheLastTag)
{
    SeekClipLayout layout;
    layout.durationMs = 60000;
    layout.audioStepMs = 100;
    SeekClip clip(layout);
    struct Case {
        const char* label;
        uint32_t durationMs;
        uint32_t target;
    };
    const Case cases[] = {
        {"probe interpolated past the end", 60000, 200000},
        {"32-bit interpolation overflows", 6000, 100000000},
    };
    for (const Case& c : cases) {
        Seeker seeker(clip.Image(), c.durationMs);
        SeekResult r = Seek(seeker.Parser, 9, clip.FirstPosition(), 0, c.target);
        ASSERT_EQ(r.hr, S_OK) << c.label;
        EXPECT_EQ(r.position, clip.LastAtOrBefore(9, 60000)->position) << c.label;
        EXPECT_EQ(seeker.Reader->UnsoundReads(), 0u) << c.label;
        EXPECT_TRUE(seeker.Reader->BulkReads().empty()) << c.label << ": the scan fails before reading";
    }
}

// Video every second with key frames every 4 s, audio every 200 ms between them. A duration
// is chosen so that the first probe falls inside the audio tag at 30.4 s: the search then
// settles on the audio tag at 30.6 s, before the target, with the next video tag (31 s) after
// the target.
TEST(FLVSeekTest, ACoarseStepOnTheOtherStreamsTagStillEndsOnTheKeyFrameBeforeTheTarget)
{
    SeekClipLayout layout;
    layout.durationMs = 60000;
    layout.videoStepMs = 1000;
    layout.keyEveryMs = 4000;
    layout.audioStepMs = 200;
    layout.audioAtVideoTimes = false;
    layout.videoSize = 200;
    layout.audioSize = 200;
    SeekClip clip(layout);
    const uint32_t target = 30700;
    const SeekClipTag* inside = clip.At(8, 30400);
    ASSERT_NE(inside, nullptr);
    const int64_t first = clip.FirstPosition();
    const int64_t end = (int64_t)clip.Image().size();
    const int64_t aim = inside->position + 15 + 100;
    const uint32_t duration = (uint32_t)std::llround((double)target * (double)(end - first) / (double)(aim - first));

    Seeker seeker(clip.Image(), duration);
    SeekResult r = Seek(seeker.Parser, 9, first, 0, target);
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_FALSE(seeker.Reader->BulkReads().empty());
    const int64_t probe = seeker.Reader->BulkReads()[0].Position;
    EXPECT_GT(probe, inside->position + 15);
    EXPECT_LT(probe, inside->position + 15 + 200) << "the scenario: the probe finds the audio tag at 30.6 s";

    EXPECT_EQ(r.header.TagType, 9);
    EXPECT_EQ(r.position, clip.At(9, 30000)->position);
    EXPECT_EQ(r.timeMs, 30000u);
    ASSERT_EQ(SeekToKeyFrame(seeker.Parser, r.position, r.header, r.frameIndex), S_OK);
    EXPECT_EQ(r.position, clip.At(9, 28000)->position) << "the key frame at or before the target";
    EXPECT_EQ(r.header.TimeStamp, 28000u);
}

// ---- SeekToKeyFrame

TEST(FLVSeekTest, SeekToKeyFrameStepsBackCountingTheFrameIndex)
{
    SeekClipLayout layout;
    layout.audioStepMs = 50;
    SeekClip clip(layout);
    Seeker seeker(clip.Image(), layout.durationMs);
    int64_t position = clip.At(9, 1480)->position;
    FLVTagHeader header;
    ASSERT_EQ(seeker.Parser.ReadTagHeader(position, header), S_OK);
    int64_t frameIndex = 100;
    ASSERT_EQ(SeekToKeyFrame(seeker.Parser, position, header, frameIndex), S_OK);
    EXPECT_EQ(position, clip.At(9, 1000)->position);
    EXPECT_EQ(header.TimeStamp, 1000u);
    EXPECT_EQ(frameIndex, 100 - 12);

    // Already on a key frame: nothing moves.
    ASSERT_EQ(SeekToKeyFrame(seeker.Parser, position, header, frameIndex), S_OK);
    EXPECT_EQ(position, clip.At(9, 1000)->position);
    EXPECT_EQ(frameIndex, 88);
}

TEST(FLVSeekTest, SeekToKeyFrameWithoutAKeyFrameStopsOnTheFirstVideoTag)
{
    FlvWriter writer;
    Bytes inter(20, 0);
    inter[0] = 0x27;
    WrittenTag first = writer.AddVideoTag(0, inter);
    writer.AddAudioTag(10, Bytes(10, 0xAF));
    writer.AddVideoTag(40, inter);
    WrittenTag third = writer.AddVideoTag(80, inter);
    Seeker seeker(writer.Image(), 0);
    int64_t position = third.position;
    FLVTagHeader header;
    ASSERT_EQ(seeker.Parser.ReadTagHeader(position, header), S_OK);
    int64_t frameIndex = 0;
    EXPECT_EQ(SeekToKeyFrame(seeker.Parser, position, header, frameIndex), S_FALSE);
    EXPECT_EQ(position, first.position);
    EXPECT_EQ(header.TimeStamp, 0u);
    EXPECT_EQ(header.DataSize, 20u) << "the header still describes the tag at the position";
    EXPECT_EQ(frameIndex, -2);
}

TEST(FLVSeekTest, SeekToKeyFrameLeavesOtherTagsAndUnreadableTagsAlone)
{
    SeekClipLayout layout;
    layout.audioStepMs = 50;
    SeekClip clip(layout);
    {
        Seeker seeker(clip.Image(), layout.durationMs);
        int64_t position = clip.At(8, 1450)->position;
        FLVTagHeader header;
        ASSERT_EQ(seeker.Parser.ReadTagHeader(position, header), S_OK);
        seeker.Reader->ResetCounts();
        int64_t frameIndex = 0;
        EXPECT_EQ(SeekToKeyFrame(seeker.Parser, position, header, frameIndex), S_OK);
        EXPECT_EQ(position, clip.At(8, 1450)->position);
        EXPECT_EQ(seeker.Reader->Reads(), 0u);
    }
    {
        Seeker seeker(clip.Image(), layout.durationMs);
        int64_t position = clip.At(9, 1480)->position;
        FLVTagHeader header;
        ASSERT_EQ(seeker.Parser.ReadTagHeader(position, header), S_OK);
        seeker.Reader->FailReadsCovering(position + 15, E_FAIL);
        int64_t frameIndex = 0;
        EXPECT_EQ(SeekToKeyFrame(seeker.Parser, position, header, frameIndex), S_OK);
        EXPECT_EQ(position, clip.At(9, 1480)->position);
        EXPECT_EQ(frameIndex, 0);
    }
}

// ---- A long file

// Three hours: video at 5 frames a second with key frames every 2 s, audio twice a second.
SeekClipLayout ThreeHours()
{
    SeekClipLayout layout;
    layout.durationMs = 3 * 3600 * 1000;
    layout.videoStepMs = 200;
    layout.keyEveryMs = 2000;
    layout.audioStepMs = 500;
    layout.videoSize = 40;
    layout.audioSize = 20;
    return layout;
}

TEST(FLVSeekTest, InAThreeHourFileTheSearchInterpolatesToWithinFiveSeconds)
{
    const SeekClip clip(ThreeHours());
    struct Case {
        const char* label;
        uint32_t from;   // time of the start tag (0: the first tag)
        uint32_t target;
    };
    const Case cases[] = {
        {"two hours in, from the first tag", 0, 2 * 3600 * 1000 + 1130},
        {"one hour in, back from two and a half", 9000000, 3600 * 1000 + 730},
        {"near the end", 0, 3 * 3600 * 1000 - 3170},
    };
    for (const Case& c : cases) {
        Seeker seeker(clip.Image(), 3 * 3600 * 1000);
        const SeekClipTag* start = c.from ? clip.At(9, c.from) : &clip.Tags().front();
        SeekResult r = Seek(seeker.Parser, 9, start->position, c.from, c.target);
        ASSERT_EQ(r.hr, S_OK) << c.label;
        const SeekClipTag* expected = clip.LastAtOrBefore(9, c.target);
        EXPECT_EQ(r.position, expected->position) << c.label;
        EXPECT_EQ(r.timeMs, expected->timeMs) << c.label;
        EXPECT_LE(std::llabs(r.frameIndex), 5000 / 200 + 1) << c.label << ": the fine steps covered at most 5 s";
        EXPECT_GE(ProbeCount(*seeker.Reader), 1u) << c.label;

        // A linear walk would read five fields of every tag up to the target.
        const uint32_t linear = 5u * (uint32_t)(c.target / 200 + c.target / 500);
        EXPECT_LT(seeker.Reader->Reads(), linear / 100) << c.label;

        int64_t frameIndex = r.frameIndex;
        ASSERT_EQ(SeekToKeyFrame(seeker.Parser, r.position, r.header, frameIndex), S_OK) << c.label;
        EXPECT_EQ(r.position, clip.KeyFrameAtOrBefore(expected->position)->position) << c.label;
    }
}

} // namespace

// Recordings that stop and start again: real clips joined tag after tag as a recorder that
// keeps writing into one file does. One continuous timeline across each restart or jump, the
// discontinuity flag on each stream's first sample after it, starts in every part landing where
// a straight playback plays, the configuration in force at a start, and the forced full scan
// agreeing with the open's probes.
#include "stream/PlaybackHarness.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/FlvJoiner.h"
#include "support/FlvWriter.h"
#include "support/FlvPayloads.h"
#include "support/TestByteStream.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

// The media time a file spans: its last media tag's time less its first's, plus the 26 ms every
// part's last sample lasts.
int64_t SpanMs(const Bytes& file)
{
    uint32_t first = UINT32_MAX, last = 0;
    for (const FileTag& tag : ListTags(file)) {
        if ((tag.Type == 8 || tag.Type == 9) && tag.DataSize) {
            first = std::min(first, tag.TimeMs);
            last = std::max(last, tag.TimeMs);
        }
    }
    return (int64_t)last - first + 26;
}

// The file with only the tags `keep` takes, up to the first it stops at: its header, then each
// tag with its back-pointer.
template <typename Keep>
Bytes KeepTags(const Bytes& file, Keep keep)
{
    Bytes kept(file.begin(), file.begin() + 13);
    for (const FileTag& tag : ListTags(file)) {
        const int taken = keep(tag);
        if (taken < 0)
            break;
        const auto from = file.begin() + tag.Position + 4;
        if (taken)
            kept.insert(kept.end(), from, from + 11 + tag.DataSize + 4);
    }
    return kept;
}

// The file up to its first media tag at or after `untilMs`.
Bytes CutFlv(const Bytes& file, uint32_t untilMs)
{
    return KeepTags(file, [&](const FileTag& tag) { return (tag.Type == 8 || tag.Type == 9) && tag.TimeMs >= untilMs ? -1 : 1; });
}

struct JoinCase {
    const char* Label;
    Bytes Image;
    int64_t DurationMs;     // the parts' sum
    size_t Joins;           // samples after a join, per stream
    std::vector<int64_t> Starts;
};

std::vector<JoinCase> Cases()
{
    const Bytes a = ReadTestData("h264_aac.flv");
    const Bytes b = ReadTestData("h264_aac_176x144_48k.flv");
    const Bytes twenty = ReadTestData("h264_mp3_20s.flv");
    const Bytes seventy = RepeatFlv(a, 33, SpanMs(a));
    const Bytes half = CutFlv(a, 500);
    std::vector<JoinCase> cases;
    cases.push_back({"restart after 2 s", JoinFlv({{a}, {a}}), 2 * SpanMs(a), 1, {500, 2500, 3500}});
    cases.push_back({"restart after 2 s, extended byte 0", JoinFlv({{a}, {a}}, ExtendedByte::Zero), 2 * SpanMs(a), 1,
                     {500, 2500, 3500}});
    cases.push_back({"restart after 20 s", JoinFlv({{twenty}, {a}}), SpanMs(twenty) + SpanMs(a), 1,
                     {3000, 19000, 21000}});
    cases.push_back({"restart after 70 s", JoinFlv({{seventy}, {a}}), SpanMs(seventy) + SpanMs(a), 1,
                     {30000, 69500, 71000}});
    cases.push_back({"restart after 70 s, extended byte 0", JoinFlv({{seventy}, {a}}, ExtendedByte::Zero),
                     SpanMs(seventy) + SpanMs(a), 1, {30000, 71000}});
    cases.push_back({"three parts of 66 s, extended byte 0",
                     JoinFlv({{seventy}, {seventy}, {seventy}}, ExtendedByte::Zero), 3 * SpanMs(seventy), 2,
                     {30000, 100000, 170000}});
    cases.push_back({"forward jump of 10 min", JoinFlv({{a}, {a, 600000}}), 2 * SpanMs(a), 1, {1000, 3000}});
    cases.push_back({"new picture size and sample rate, rtmpdump-style with a second onMetaData",
                     JoinFlv({{a}, {b, 0, true}}, ExtendedByte::Zero), SpanMs(a) + SpanMs(b), 1,
                     {1000, 3000, 4500}});
    // The tail read spans the last second: the last part lies inside it.
    cases.push_back({"a last part of half a second after 70 s", JoinFlv({{seventy}, {half}}),
                     SpanMs(seventy) + SpanMs(half), 1, {30000, SpanMs(seventy) + 100}});
    cases.push_back({"a last part of half a second after 70 s, extended byte 0",
                     JoinFlv({{seventy}, {half}}, ExtendedByte::Zero), SpanMs(seventy) + SpanMs(half), 1,
                     {SpanMs(seventy) + 100}});
    cases.push_back({"a last part of half a second after 2 s", JoinFlv({{a}, {half}}), SpanMs(a) + SpanMs(half), 1,
                     {1000, SpanMs(a) + 100}});
    // nginx's append: the next part goes on 112 ms behind the last tag; no restart.
    cases.push_back({"a step back of 112 ms at a join", JoinFlv({{a}, {a, SpanMs(a) - 26 - 112}}),
                     2 * SpanMs(a) - 26 - 112, 0, {1000, 3000}});
    // Real captures (tests/data/make-captures) of two pushes, the second of h264_aac_176x144_48k.flv
    // or h264_aac.flv, whose tags end at 3.120 s and 2.130 s; the long first push ends at 70.288 s.
    // nginx's append goes on at the first push's last video time (1.933 s, 69.8 s), so its audio
    // steps back 197 ms and 488 ms: no restart.
    cases.push_back({"nginx record_append", ReadTestData("nginx_append.flv"), 5053 + 26, 0, {1000, 2500, 4500}});
    cases.push_back({"nginx record_append after 70 s", ReadTestData("nginx_append_70s.flv"), 71930 + 26, 0,
                     {31000, 70500, 71500}});
    cases.push_back({"rtmpdump across a reconnect", ReadTestData("rtmpdump_reconnect.flv"), 2130 + 26 + 3120 + 26,
                     1, {1000, 2700, 4500}});
    for (const char* capture : {"rtmpdump_reconnect_70s.flv", "rtmpdump_reconnect_70s.yamdi.flv",
                                "rtmpdump_reconnect_70s.flvmeta.flv"})
        cases.push_back({capture, ReadTestData(capture), 70288 + 26 + 2130 + 26, 1, {31000, 71000, 72000}});
    return cases;
}

TEST(RestartTest, JoinedRecordingsPlayOnOneTimeline)
{
    for (const JoinCase& c : Cases()) {
        for (bool fullScan : {false, true}) {
            SCOPED_TRACE(std::string(c.Label) + (fullScan ? ", full scan" : ""));
            Playback playback(c.Image, true, fullScan);
            ASSERT_EQ(playback.Opened.OpenResult, S_OK);
            EXPECT_NEAR((double)playback.Opened.Source->DurationMs, (double)c.DurationMs, 100.0);
            ASSERT_TRUE(playback.PlayToEnd(0));
            for (uint32_t id : {0u, 1u}) {
                std::vector<SampleRecord> samples = playback.Player->SamplesOf(id);
                ASSERT_FALSE(samples.empty());
                size_t flagged = 0;
                for (size_t i = 1; i < samples.size(); ++i) {
                    const int64_t before = samples[i - 1].DecodeTime >= 0 ? samples[i - 1].DecodeTime : samples[i - 1].Time;
                    const int64_t now = samples[i].DecodeTime >= 0 ? samples[i].DecodeTime : samples[i].Time;
                    if (c.Joins) {
                        EXPECT_GE(now, before) << "stream " << id << " sample " << i;
                    }
                    flagged += samples[i].Discontinuity ? 1 : 0;
                }
                EXPECT_EQ(flagged, c.Joins) << "stream " << id;
                // The duration counts the tags' (decode) times; a cut part's last pictures show later.
                const SampleRecord& last = samples.back();
                EXPECT_LE((last.DecodeTime >= 0 ? last.DecodeTime : last.Time) / 10000, c.DurationMs) << "stream " << id;
            }
        }
    }
}

// The open's probes find the table that the open walking every tag finds, and playback after
// either delivers the same samples.
TEST(RestartTest, TheProbesAgreeWithTheFullScan)
{
    for (const JoinCase& c : Cases()) {
        SCOPED_TRACE(c.Label);
        Playback probed(c.Image), walked(c.Image, true, true);
        ASSERT_EQ(probed.Opened.OpenResult, S_OK);
        ASSERT_EQ(walked.Opened.OpenResult, S_OK);
        const TimelineParts& mine = probed.Opened.Source->Parts;
        const TimelineParts& theirs = walked.Opened.Source->Parts;
        ASSERT_EQ(mine.Count(), theirs.Count());
        for (size_t i = 0; i < mine.Count(); ++i) {
            EXPECT_EQ(mine[i].Position, theirs[i].Position) << "part " << i;
            EXPECT_EQ(mine[i].FirstTime, theirs[i].FirstTime) << "part " << i;
            EXPECT_EQ(mine[i].LastTime, theirs[i].LastTime) << "part " << i;
            EXPECT_EQ(mine[i].Begin, theirs[i].Begin) << "part " << i;
        }
        EXPECT_EQ(probed.Opened.Source->DurationMs, walked.Opened.Source->DurationMs);
        ASSERT_TRUE(probed.PlayToEnd(0));
        ASSERT_TRUE(walked.PlayToEnd(0));
        for (uint32_t id : {0u, 1u}) {
            const std::vector<SampleRecord> a = probed.Player->SamplesOf(id), b = walked.Player->SamplesOf(id);
            ASSERT_EQ(a.size(), b.size()) << "stream " << id;
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].Time, b[i].Time) << "stream " << id << " sample " << i;
                EXPECT_EQ(a[i].Duration, b[i].Duration) << "stream " << id << " sample " << i;
                EXPECT_EQ(a[i].Discontinuity, b[i].Discontinuity) << "stream " << id << " sample " << i;
            }
        }
    }
}

// The open finds the parts from the two ends and a few probes: at most 64 read calls and 16
// more per part, whatever the length of the parts.
TEST(RestartTest, TheOpenReadsAFewCallsPerPart)
{
    for (const JoinCase& c : Cases()) {
        OpenedSource opened(c.Image);
        ASSERT_EQ(opened.OpenResult, S_OK) << c.Label;
        EXPECT_EQ(opened.Source->Parts.Count(), c.Joins + 1) << c.Label;
        EXPECT_LE(opened.Stream->ReadCalls(), 64u + 16u * (uint32_t)opened.Source->Parts.Count()) << c.Label;
    }
}

// The first media tag of each part after the first: where a media tag's time falls more than
// a second below the largest before it.
std::vector<int64_t> JoinPositions(const Bytes& file)
{
    std::vector<int64_t> joins;
    bool any = false;
    uint32_t largest = 0;
    for (const FileTag& tag : ListTags(file)) {
        if ((tag.Type != 8 && tag.Type != 9) || !tag.DataSize)
            continue;
        if (any && tag.TimeMs + 1000 < largest) {
            joins.push_back(tag.Position);
            largest = 0;
        }
        largest = std::max(largest, tag.TimeMs);
        any = true;
    }
    return joins;
}

// Two recordings of half an hour each: the probes aim where the times say the restart lies, so
// the open finds it exactly with a few reads, well within 64 and 16 per part.
TEST(RestartTest, TheOpenFindsARestartInALongFileWithAFewReads)
{
    const Bytes a = ReadTestData("h264_aac.flv");
    const Bytes half = RepeatFlv(a, 900, SpanMs(a));
    for (ExtendedByte extended : {ExtendedByte::Written, ExtendedByte::Zero}) {
        const Bytes image = JoinFlv({{half}, {half}}, extended);
        const std::vector<int64_t> joins = JoinPositions(image);
        ASSERT_EQ(joins.size(), 1u);
        OpenedSource opened(image);
        ASSERT_EQ(opened.OpenResult, S_OK);
        ASSERT_EQ(opened.Source->Parts.Count(), 2u);
        EXPECT_EQ(opened.Source->Parts[1].Position, joins[0]);
        EXPECT_NEAR((double)opened.Source->DurationMs, 2.0 * SpanMs(half), 100.0);
        // A few probes per join whatever the length (the halving of the stretch took 52 here).
        EXPECT_LE(opened.Stream->ReadCalls(), 24u);
        std::printf("long joined file, extended byte %s: %u read calls at the open\n",
                    extended == ExtendedByte::Written ? "written" : "0", (unsigned)opened.Stream->ReadCalls());
    }
}

// A start lands on the samples a straight playback plays there, in every part.
TEST(RestartTest, StartsInEachPartDeliverWhatPlaybackPlaysThere)
{
    for (const JoinCase& c : Cases()) {
        Playback straight(c.Image);
        ASSERT_EQ(straight.Opened.OpenResult, S_OK);
        ASSERT_TRUE(straight.PlayToEnd(0));
        for (int64_t startMs : c.Starts) {
            for (bool fullScan : {false, true}) {
                SCOPED_TRACE(std::string(c.Label) + " from " + std::to_string(startMs) + (fullScan ? ", full scan" : ""));
                Playback started(c.Image, true, fullScan);
                ASSERT_EQ(started.Opened.OpenResult, S_OK);
                ASSERT_TRUE(started.PlayToEnd(startMs * 10000));
                for (uint32_t id : {0u, 1u}) {
                    std::vector<SampleRecord> all = straight.Player->SamplesOf(id);
                    std::vector<SampleRecord> from = started.Player->SamplesOf(id);
                    ASSERT_FALSE(from.empty()) << "stream " << id;
                    auto same = std::find_if(all.begin(), all.end(), [&](const SampleRecord& s) {
                        return s.Time == from.front().Time && s.Bytes == from.front().Bytes;
                    });
                    ASSERT_NE(same, all.end()) << "stream " << id << " first sample at " << from.front().Time;
                    // The landing is at or before the start, and within a key-frame interval of it.
                    if (id == 1) {
                        EXPECT_LE(from.front().Time, startMs * 10000);
                    }
                    EXPECT_GT(from.front().Time, (startMs - 2000) * 10000);
                    const size_t index = (size_t)(same - all.begin());
                    for (size_t i = 1; i < from.size() && index + i < all.size(); ++i) {
                        EXPECT_EQ(from[i].Time, all[index + i].Time) << "stream " << id << " sample " << i;
                        EXPECT_EQ(from[i].Bytes, all[index + i].Bytes) << "stream " << id << " sample " << i;
                    }
                }
            }
        }
    }
}

// Joins no probe of the open can see: a short part restarting at 0 between two long ones whose
// times only rise from probe to probe (the part after it goes on 40 s after the one before:
// a jump back onto the first clock), and a forward jump of 10 min far from the file's ends.
// Playback puts each on the timeline as it meets it, so that it plays what the open that walks
// the whole file plays: each stream's times go on rising, with the discontinuity flag after
// each join.
TEST(RestartTest, PlaybackPutsTheJoinsTheProbesMissedOnTheTimeline)
{
    const Bytes a = ReadTestData("h264_aac.flv");
    const int64_t span = SpanMs(a);
    const Bytes forty = RepeatFlv(a, 20, span), sixty = RepeatFlv(a, 30, span);
    struct HiddenCase {
        const char* Label;
        Bytes Image;
        size_t Parts;
    };
    const std::vector<HiddenCase> cases = {
        {"a short part between two probes", JoinFlv({{forty}, {a}, {RepeatFlv(a, 40, span), 20 * span + span}}), 3},
        {"a forward jump of 10 min", JoinFlv({{sixty}, {sixty, 30 * span + 600000}}), 2},
    };
    for (const HiddenCase& c : cases) {
        SCOPED_TRACE(c.Label);
        Playback walked(c.Image, true, true);
        ASSERT_EQ(walked.Opened.OpenResult, S_OK);
        ASSERT_EQ(walked.Opened.Source->Parts.Count(), c.Parts);
        ASSERT_TRUE(walked.PlayToEnd(0));
        Playback probed(c.Image);
        ASSERT_EQ(probed.Opened.OpenResult, S_OK);
        EXPECT_EQ(probed.Opened.Source->Parts.Count(), 1u) << "the probes saw a join: nothing is left to fill";
        ASSERT_TRUE(probed.PlayToEnd(0));
        EXPECT_EQ(probed.Opened.Source->Parts.Count(), c.Parts);
        for (uint32_t id : {0u, 1u}) {
            const std::vector<SampleRecord> expected = walked.Player->SamplesOf(id);
            const std::vector<SampleRecord> played = probed.Player->SamplesOf(id);
            ASSERT_EQ(played.size(), expected.size()) << "stream " << id;
            size_t flagged = 0;
            for (size_t i = 0; i < played.size(); ++i) {
                EXPECT_EQ(played[i].Time, expected[i].Time) << "stream " << id << " sample " << i;
                EXPECT_EQ(played[i].Discontinuity, expected[i].Discontinuity) << "stream " << id << " sample " << i;
                EXPECT_EQ(played[i].Bytes, expected[i].Bytes) << "stream " << id << " sample " << i;
                if (i > 0) {
                    EXPECT_GE(played[i].Time, played[i - 1].Time - 1500 * 10000) << "stream " << id << " sample " << i;
                    flagged += played[i].Discontinuity ? 1 : 0;
                }
            }
            EXPECT_EQ(flagged, c.Parts - 1) << "stream " << id;
        }
    }
}

// A source over a byte stream with the capabilities, played from its start to its end.
std::vector<SampleRecord> PlayOver(const Bytes& image, DWORD capabilities, uint32_t id, size_t& parts)
{
    TestByteStream* stream = new TestByteStream(image);
    stream->SetCapabilities(capabilities);
    HRESULT constructed = E_FAIL;
    FLVSource* source = new FLVSource(constructed);
    EXPECT_EQ(constructed, S_OK);
    EXPECT_EQ(source->Open(stream, nullptr), S_OK);
    EXPECT_EQ(flvsource::ChooseMediaType(source, flvsource::FlvFramingTypeIndex), S_OK);
    std::vector<SampleRecord> samples;
    {
        flvsource::SourcePlayer player(source);
        player.SetFreeRunning(true);
        EXPECT_EQ(player.StartFromCurrent(), S_OK);
        EXPECT_TRUE(player.WaitForType(MEEndOfPresentation, EventTimeoutMs));
        EXPECT_TRUE(player.WaitForType(MEEndOfStream, EventTimeoutMs, 0, (int32_t)id));
        samples = player.SamplesOf(id);
        parts = source->Parts.Count();
        source->Shutdown();
    }
    source->Release();
    stream->Release();
    return samples;
}

// A stream read forward only, and one slow to seek, have no tail read and no probes: playback
// puts the restart after 66 s on the timeline as over a file.
TEST(RestartTest, StreamsThatCannotSeekPlayARestartOnOneTimeline)
{
    const Bytes a = ReadTestData("h264_aac.flv");
    const Bytes image = JoinFlv({{RepeatFlv(a, 33, SpanMs(a))}, {a}}, ExtendedByte::Zero);
    for (uint32_t id : {0u, 1u}) {
        size_t parts = 0;
        const std::vector<SampleRecord> expected = PlayOver(image, MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE, id, parts);
        ASSERT_EQ(parts, 2u);
        for (DWORD capabilities : {(DWORD)MFBYTESTREAM_IS_READABLE,
                                   (DWORD)(MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE | MFBYTESTREAM_HAS_SLOW_SEEK)}) {
            SCOPED_TRACE("stream " + std::to_string(id) + ", capabilities " + std::to_string(capabilities));
            const std::vector<SampleRecord> played = PlayOver(image, capabilities, id, parts);
            EXPECT_EQ(parts, 2u);
            ASSERT_EQ(played.size(), expected.size());
            for (size_t i = 0; i < played.size(); ++i) {
                EXPECT_EQ(played[i].Time, expected[i].Time) << "sample " << i;
                EXPECT_EQ(played[i].Discontinuity, expected[i].Discontinuity) << "sample " << i;
            }
        }
    }
}

// The sequence parameter set of an FLV file's AVC record (its first video tag).
Bytes FirstSps(const Bytes& file)
{
    for (const FileTag& tag : ListTags(file)) {
        if (tag.Type != 9)
            continue;
        const size_t record = (size_t)tag.PayloadOffset + 5;
        const size_t length = (size_t)file[record + 6] << 8 | file[record + 7];
        return Bytes(file.begin() + record + 8, file.begin() + record + 8 + length);
    }
    return {};
}

bool Holds(const Bytes& sample, const Bytes& piece)
{
    return !piece.empty() && std::search(sample.begin(), sample.end(), piece.begin(), piece.end()) != sample.end();
}

// Started past the change to 176x144, a key frame gets the new parameter sets in front of it, as
// in a straight playback; before the change, the old ones: across a restart, where the part's
// first tags hold the record (at 2.1 s in the joined file, at 2.156 s in rtmpdump's capture),
// and within one recording, where the start's key frame lies up to 30 video tags after it.
TEST(RestartTest, AStartPastAConfigurationChangeGetsTheNewParameterSets)
{
    const Bytes a = ReadTestData("h264_aac.flv");
    const Bytes b = ReadTestData("h264_aac_176x144_48k.flv");
    const Bytes oldSps = FirstSps(a), newSps = FirstSps(b);
    ASSERT_FALSE(oldSps.empty());
    ASSERT_NE(oldSps, newSps);
    const int64_t change = SpanMs(a);
    struct StartCase {
        const char* Label;
        Bytes Image;
        int64_t StartMs;
        bool NewRecord;
    };
    const Bytes restart = JoinFlv({{a}, {b}});
    const Bytes continued = JoinFlv({{a}, {b, change}});
    const Bytes capture = ReadTestData("rtmpdump_reconnect.flv");
    const Bytes nginx = ReadTestData("nginx_append.flv");
    const std::vector<StartCase> cases = {
        {"restart, before it", restart, 1000, false},
        {"restart, second key frame of the new part", restart, 3100, true},
        {"restart, third key frame of the new part", restart, 4100, true},
        {"rtmpdump's capture, before it", capture, 1000, false},
        {"rtmpdump's capture, second key frame of the new part", capture, 3100, true},
        {"rtmpdump's capture, third key frame of the new part", capture, 4100, true},
        // nginx's append of two pushes goes on at 1.933 s: one recording, the new record 30
        // video tags before the key frame at 3.933 s.
        {"nginx's append, before the change", nginx, 1000, false},
        {"nginx's append, 15 video tags past the record", nginx, 3100, true},
        {"nginx's append, 30 video tags past the record", nginx, 4100, true},
        {"one recording, before the change", continued, 1000, false},
        {"one recording, 15 video tags past the record", continued, change + 1100, true},
        {"one recording, 30 video tags past the record", continued, change + 2100, true},
    };
    for (const StartCase& c : cases) {
        for (bool fullScan : {false, true}) {
            SCOPED_TRACE(std::string(c.Label) + (fullScan ? ", full scan" : ""));
            Playback started(c.Image, true, fullScan, 0);
            ASSERT_EQ(started.Opened.OpenResult, S_OK);
            ASSERT_TRUE(started.PlayToEnd(c.StartMs * 10000));
            std::vector<SampleRecord> video = started.Player->SamplesOf(0);
            ASSERT_FALSE(video.empty());
            EXPECT_TRUE(video.front().CleanPoint);
            EXPECT_EQ(Holds(video.front().Bytes, newSps), c.NewRecord);
            EXPECT_EQ(Holds(video.front().Bytes, oldSps), !c.NewRecord);
        }
    }
}

// A start farther past the change than the walk back reaches: the record that playback met
// stands in once the stream has played through it.
TEST(RestartTest, AFarStartAfterPlayingThroughAChangeGetsTheNewParameterSets)
{
    const Bytes a = ReadTestData("h264_aac.flv");
    const Bytes b = ReadTestData("h264_aac_176x144_48k.flv");
    const Bytes newSps = FirstSps(b);
    // Ten copies of the new recording with only the first copy's record: 400 KB after it.
    const Bytes repeated = RepeatFlv(b, 10, SpanMs(b));
    size_t records = 0;
    const Bytes onceConfigured = KeepTags(repeated, [&](const FileTag& tag) {
        // An AVC sequence header: codec 7, packet type 0.
        const bool record = tag.Type == 9 && (repeated[tag.PayloadOffset] & 0x0F) == 7 && repeated[tag.PayloadOffset + 1] == 0;
        return record && records++ > 0 ? 0 : 1;
    });
    ASSERT_EQ(records, 10u);
    const Bytes image = JoinFlv({{a}, {onceConfigured, SpanMs(a)}});
    const int64_t farMs = SpanMs(a) + 9 * SpanMs(b) + 100;
    Playback played(image, true, false, 0);
    ASSERT_EQ(played.Opened.OpenResult, S_OK);
    ASSERT_TRUE(played.PlayToEnd(0));
    const size_t before = played.Player->SamplesOf(0).size();
    ASSERT_TRUE(played.PlayToEnd(farMs * 10000));
    std::vector<SampleRecord> video = played.Player->SamplesOf(0);
    ASSERT_GT(video.size(), before);
    EXPECT_TRUE(video[before].CleanPoint);
    EXPECT_GT(video[before].Time, (farMs - 2000) * 10000);
    EXPECT_TRUE(Holds(video[before].Bytes, newSps));
}

// The units of one array of an HEVC record (hvcC): the first of the NAL type.
Bytes HevcUnit(const Bytes& record, uint8_t type)
{
    size_t at = 23;
    for (uint8_t array = 0; array < record[22]; ++array) {
        const uint8_t arrayType = record[at] & 0x3F;
        const size_t count = (size_t)record[at + 1] << 8 | record[at + 2];
        at += 3;
        for (size_t unit = 0; unit < count; ++unit) {
            const size_t length = (size_t)record[at] << 8 | record[at + 1];
            if (arrayType == type)
                return Bytes(record.begin() + at + 2, record.begin() + at + 2 + length);
            at += 2 + length;
        }
    }
    return {};
}

// HEVC in the start-code framing: a new record 14 video tags before the key frame at 3 s, so 39
// before the one at 4 s. Each start's key frame gets the record in force there.
TEST(RestartTest, AnHevcStartGetsTheRecordInForce)
{
    const Bytes first = ReadTestData("hevc_main_1278x718.hvcC");
    const Bytes oldSps = HevcUnit(first, 33);
    ASSERT_FALSE(oldSps.empty());
    // The second record: the same but for the SPS's last byte.
    Bytes second = first;
    const auto sps = std::search(second.begin(), second.end(), oldSps.begin(), oldSps.end());
    ASSERT_NE(sps, second.end());
    *(sps + (std::ptrdiff_t)oldSps.size() - 1) ^= 0x01;
    const Bytes newSps = HevcUnit(second, 33);
    ASSERT_NE(newSps, oldSps);
    const auto header = [](const Bytes& record) {
        Bytes payload = {0x1C, 0x00, 0x00, 0x00, 0x00};
        payload.insert(payload.end(), record.begin(), record.end());
        return payload;
    };
    FileHeader fileHeader;
    fileHeader.typeFlags = TypeFlags::Video;
    FlvWriter writer(fileHeader);
    writer.AddVideoTag(0, header(first));
    for (uint32_t frame = 0; frame < 150; ++frame) {
        const bool key = frame % 25 == 0;
        writer.AddVideoTag(frame * 40, AvcNaluPayload(key ? FrameType::Key : FrameType::Inter,
                                                      {{(uint8_t)(key ? 0x26 : 0x02), 0x01, (uint8_t)frame}}, 0,
                                                      VideoCodec::Hevc));
        if (frame == 60)
            writer.AddVideoTag(frame * 40, header(second));
    }
    for (const auto& [startMs, renewed] : std::vector<std::pair<int64_t, bool>>{{1500, false}, {3000, true}, {4000, true}}) {
        for (bool fullScan : {false, true}) {
            SCOPED_TRACE(std::to_string(startMs) + (fullScan ? ", full scan" : ""));
            Playback started(writer.Image(), true, fullScan, 0);
            ASSERT_EQ(started.Opened.OpenResult, S_OK);
            ASSERT_TRUE(started.PlayToEnd(startMs * 10000));
            std::vector<SampleRecord> video = started.Player->SamplesOf(0);
            ASSERT_FALSE(video.empty());
            EXPECT_TRUE(video.front().CleanPoint);
            EXPECT_EQ(Holds(video.front().Bytes, newSps), renewed);
            EXPECT_EQ(Holds(video.front().Bytes, oldSps), !renewed);
        }
    }
}

} // namespace

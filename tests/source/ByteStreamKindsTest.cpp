// The source over every kind of byte stream a player hands it: one that seeks and has a length,
// one that cannot seek, one without a length (a pipe, a live stream), one whose seeks are slow,
// one that gives a few bytes at a time, one that ends inside a tag, and one whose reads wait for
// a writer. Each is opened, played and started at a position; what each delivers is held to what
// the same bytes give as a file.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "stream/PlaybackHarness.h"
#include "readers/ForwardReader.h"
#include "source/SourceFixtures.h"
#include "support/BaseObject.h"
#include "support/RecordingPipeline.h"
#include "support/TestData.h"

namespace {

using namespace flvtest;
using flvsource::SampleRecord;

constexpr uint32_t TimeoutMs = 20000;
constexpr DWORD Readable = MFBYTESTREAM_IS_READABLE;
constexpr DWORD Seekable = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;

struct StreamKind {
    const char* Label;
    DWORD Capabilities;
    bool UnknownLength;
    uint32_t ReadLimit;  // bytes a read gives at most; 0: as asked
    size_t CutBytes;     // bytes missing at the end: the last tag ends early
    bool FedByAWriter;   // the bytes come in chunks, each after a read has waited for it
    // What the source makes of it.
    bool CanSeek;
    bool Live;
};

const StreamKind Kinds[] = {
    {"seekable with a length", Seekable, false, 0, 0, false, true, false},
    {"not seekable", Readable, false, 0, 0, false, false, false},
    {"seekable without a length", Seekable, true, 0, 0, false, false, true},
    {"a pipe", Readable, true, 0, 0, false, false, true},
    {"slow seek", Seekable | MFBYTESTREAM_HAS_SLOW_SEEK, false, 0, 0, false, true, false},
    {"a few bytes at a time", Readable, true, 7, 0, false, false, true},
    {"ends inside its last tag", Readable, true, 0, 5, false, false, true},
    {"reads wait for the writer", Readable, true, 0, 0, true, false, true},
};

// Video every 40 ms with a key frame every 10, audio every 23 ms with padding, for 10 s: more
// than the opening scan and the read-ahead take in, so that a read of the tail shows.
Clip LongClip()
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 250);
    plan.AudioTimes = EveryMs(0, 23, 435);
    plan.KeyInterval = 10;
    plan.MetadataDuration = 10;
    plan.AudioPadding = 2000;
    return MakeClip(plan);
}

// The chunks a writer hands over one by one.
constexpr size_t WriterChunk = 40000;

// A source over a byte stream of the kind, opened; the writer, if any, runs meanwhile.
struct KindSource {
    KindSource(const Bytes& full, const StreamKind& kind,
               const std::function<void(TestByteStream&)>& prepare = [](TestByteStream&) {})
    {
        Bytes image(full.begin(), full.end() - (std::ptrdiff_t)kind.CutBytes);
        Stream = new TestByteStream(kind.FedByAWriter ? Bytes() : image);
        Stream->SetCapabilities(kind.Capabilities);
        Stream->ReportUnknownLength(kind.UnknownLength);
        Stream->LimitReadsTo(kind.ReadLimit);
        prepare(*Stream);
        if (kind.FedByAWriter) {
            Stream->WaitAtEnd(true);
            Writer = std::thread([this, image] {
                for (size_t at = 0; at < image.size(); at += WriterChunk) {
                    if (!Stream->WaitUntilAReadWaits(TimeoutMs))
                        break;
                    size_t end = at + WriterChunk < image.size() ? at + WriterChunk : image.size();
                    Stream->Append(Bytes(image.begin() + (std::ptrdiff_t)at, image.begin() + (std::ptrdiff_t)end));
                }
                Stream->EndHere();
            });
        }
        HRESULT constructed = E_FAIL;
        Source = new FLVSource(constructed);
        OpenResult = FAILED(constructed) ? constructed : Source->Open(Stream, nullptr);
        if (OpenResult == S_OK)
            OpenResult = flvsource::ChooseMediaType(Source, flvsource::FlvFramingTypeIndex);
    }
    ~KindSource()
    {
        Source->Shutdown();
        // A writer still waiting for a read is let go, and the read too unless the test holds it.
        if (!HoldTheRead) {
            Stream->WaitAtEnd(false);
            Stream->EndHere();
        }
        if (Writer.joinable())
            Writer.join();
        Source->Release();
        Stream->Release();
    }

    DWORD Characteristics()
    {
        DWORD characteristics = 0;
        EXPECT_EQ(Source->GetCharacteristics(&characteristics), S_OK);
        return characteristics;
    }

    bool HasDuration()
    {
        IMFPresentationDescriptor* descriptor = nullptr;
        EXPECT_EQ(Source->CreatePresentationDescriptor(&descriptor), S_OK);
        UINT64 duration = 0;
        bool has = descriptor && SUCCEEDED(descriptor->GetUINT64(MF_PD_DURATION, &duration));
        if (descriptor)
            descriptor->Release();
        return has;
    }

    TestByteStream* Stream = nullptr;
    FLVSource* Source = nullptr;
    HRESULT OpenResult = E_FAIL;
    std::thread Writer;
    bool HoldTheRead = false;
};

// What the same bytes give as a file that seeks.
std::vector<SampleRecord> AsAFile(const Bytes& full, size_t cut)
{
    StreamKind file = Kinds[0];
    file.CutBytes = cut;
    KindSource opened(full, file);
    EXPECT_EQ(opened.OpenResult, S_OK);
    return PlayWholeSource(opened.Source);
}

void ExpectSameSamples(const std::vector<SampleRecord>& got, const std::vector<SampleRecord>& expected,
                       const char* label)
{
    ASSERT_EQ(got.size(), expected.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].StreamId, expected[i].StreamId) << label << " " << i;
        EXPECT_EQ(got[i].Time, expected[i].Time) << label << " " << i;
        EXPECT_EQ(got[i].Duration, expected[i].Duration) << label << " " << i;
        EXPECT_EQ(got[i].CleanPoint, expected[i].CleanPoint) << label << " " << i;
        EXPECT_EQ(got[i].Discontinuity, expected[i].Discontinuity) << label << " " << i;
        EXPECT_EQ(got[i].Bytes, expected[i].Bytes) << label << " " << i;
    }
}

TEST(ByteStreamKindsTest, OpenDescribesWhatTheByteStreamAllows)
{
    Clip clip = LongClip();
    for (const StreamKind& kind : Kinds) {
        KindSource opened(clip.Image(), kind);
        ASSERT_EQ(opened.OpenResult, S_OK) << kind.Label;
        DWORD characteristics = opened.Characteristics();
        EXPECT_EQ((characteristics & MFMEDIASOURCE_CAN_SEEK) != 0, kind.CanSeek) << kind.Label;
        EXPECT_EQ((characteristics & MFMEDIASOURCE_IS_LIVE) != 0, kind.Live) << kind.Label;
        EXPECT_EQ((characteristics & MFMEDIASOURCE_HAS_SLOW_SEEK) != 0,
                  (kind.Capabilities & MFBYTESTREAM_HAS_SLOW_SEEK) != 0)
            << kind.Label;
        EXPECT_NE(characteristics & MFMEDIASOURCE_CAN_PAUSE, 0u) << kind.Label;
        EXPECT_EQ(opened.HasDuration(), kind.CanSeek) << kind.Label;
        // Forward only, or slow to seek: the open never reads the end of the data.
        const bool readsTheTail = kind.CanSeek && !(kind.Capabilities & MFBYTESTREAM_HAS_SLOW_SEEK);
        EXPECT_EQ(opened.Stream->FurthestRead() == clip.Image().size() - kind.CutBytes, readsTheTail)
            << kind.Label << ": read to " << opened.Stream->FurthestRead();
        EXPECT_EQ(opened.Stream->RefusedPositions(), 0u) << kind.Label;
        // Backward needs what lies behind: read forward only, there is nothing.
        float fastest = 0;
        EXPECT_EQ(opened.Source->GetFastestRate(MFRATE_REVERSE, TRUE, &fastest),
                  kind.CanSeek ? S_OK : MF_E_REVERSE_UNSUPPORTED)
            << kind.Label;
        EXPECT_EQ(opened.Source->GetFastestRate(MFRATE_FORWARD, TRUE, &fastest), S_OK) << kind.Label;
    }
}

TEST(ByteStreamKindsTest, ThinnedPlaybackOfAPipeDeliversItsKeyFrames)
{
    Clip clip = LongClip();
    KindSource opened(clip.Image(), Kinds[5]); // a few bytes at a time: many reads wait
    ASSERT_EQ(opened.OpenResult, S_OK);
    ASSERT_EQ(opened.Source->SetRate(TRUE, 4.0f), S_OK);
    flvsource::SourcePlayer player(opened.Source);
    ASSERT_EQ(player.StartFromCurrent(), S_OK);
    ASSERT_TRUE(player.WaitForType(MEEndOfPresentation, TimeoutMs));
    EXPECT_EQ(player.CountOf(MEError), 0u);
    std::vector<SampleRecord> video = player.SamplesOf(0);
    ASSERT_EQ(video.size(), clip.Video.size() / 10) << "every tenth tag is a key frame";
    for (size_t i = 0; i < video.size(); ++i)
        EXPECT_EQ(video[i].Time, (int64_t)i * 400 * 10000) << i;
}

TEST(ByteStreamKindsTest, PlaybackDeliversWhatTheFileDelivers)
{
    Clip clip = LongClip();
    const std::vector<SampleRecord> whole = AsAFile(clip.Image(), 0);
    ASSERT_EQ(whole.size(), clip.Video.size() + clip.Audio.size());
    for (const StreamKind& kind : Kinds) {
        KindSource opened(clip.Image(), kind);
        ASSERT_EQ(opened.OpenResult, S_OK) << kind.Label;
        std::vector<SampleRecord> samples = PlayWholeSource(opened.Source);
        if (kind.CutBytes) {
            // The tag cut short is dropped, as from a file cut the same way.
            ExpectSameSamples(samples, AsAFile(clip.Image(), kind.CutBytes), kind.Label);
            EXPECT_EQ(samples.size(), whole.size() - 1) << kind.Label;
        } else {
            ExpectSameSamples(samples, whole, kind.Label);
        }
        EXPECT_EQ(opened.Stream->RefusedPositions(), 0u) << kind.Label;
    }
}

TEST(ByteStreamKindsTest, ForwardReadingKeepsOnlyWhatTheStreamsStillNeed)
{
    Clip clip = LongClip();
    KindSource opened(clip.Image(), Kinds[3]);
    ASSERT_EQ(opened.OpenResult, S_OK);
    ASSERT_NE(opened.Source->Forward, nullptr);
    PlayWholeSource(opened.Source);
    // A pipe is read once: every byte came, and what is kept is the last stretch only.
    EXPECT_EQ(opened.Stream->BytesRead(), clip.Image().size());
    EXPECT_LT(opened.Source->Forward->HeldBytes(), clip.Image().size() / 4);
}

TEST(ByteStreamKindsTest, StartAtAnotherPositionIsRefusedWithoutSeeking)
{
    Clip clip = LongClip();
    for (const StreamKind& kind : Kinds) {
        if (kind.FedByAWriter)
            continue; // the writer's chunks are the playback test's
        KindSource opened(clip.Image(), kind);
        ASSERT_EQ(opened.OpenResult, S_OK) << kind.Label;
        flvsource::SourcePlayer player(opened.Source);
        HRESULT hr = player.StartAt(2 * 10000000LL);
        if (kind.CanSeek) {
            EXPECT_EQ(hr, S_OK) << kind.Label;
            EXPECT_TRUE(player.WaitForType(MESourceStarted, TimeoutMs)) << kind.Label;
            opened.Source->Shutdown();
            continue;
        }
        // The documented answer to a request the source cannot carry out, and no event for it.
        EXPECT_EQ(hr, MF_E_INVALIDREQUEST) << kind.Label;
        // Where it stands, it starts: at 0 before it has played.
        EXPECT_EQ(player.StartAt(0), S_OK) << kind.Label;
        ASSERT_TRUE(player.WaitForSampleCount(0, 20, TimeoutMs)) << kind.Label;
        std::vector<flvsource::EventRecord> events = player.Events();
        size_t started = 0;
        for (const flvsource::EventRecord& e : events) {
            EXPECT_NE(e.Type, MESourceSeeked) << kind.Label;
            started += e.Type == MESourceStarted;
        }
        EXPECT_EQ(started, 1u) << kind.Label;
        // While it plays, a seek is refused too; a start from the current position is not.
        EXPECT_EQ(player.StartAt(1), MF_E_INVALIDREQUEST) << kind.Label;
        EXPECT_EQ(player.StartFromCurrent(), S_OK) << kind.Label;
        EXPECT_TRUE(player.WaitForType(MEEndOfPresentation, TimeoutMs)) << kind.Label;
        EXPECT_EQ(player.CountOf(MEError), 0u) << kind.Label;
        EXPECT_EQ(opened.Stream->RefusedPositions(), 0u) << kind.Label;
        opened.Source->Shutdown();
    }
}

TEST(ByteStreamKindsTest, AStopThenAStartGoesOnForwardWithoutReadingAgain)
{
    Clip clip = LongClip();
    KindSource opened(clip.Image(), Kinds[3]);
    ASSERT_EQ(opened.OpenResult, S_OK);
    flvsource::SourcePlayer player(opened.Source);
    // Thirty samples of each stream asked for one by one, so that neither has ended at the stop.
    player.SetFreeRunning(false);
    ASSERT_EQ(player.StartFromCurrent(), S_OK);
    ASSERT_TRUE(player.WaitForType(MESourceStarted, TimeoutMs));
    for (uint32_t id : {0u, 1u}) {
        ASSERT_TRUE(player.WaitForType(MEStreamStarted, TimeoutMs, 0, (int32_t)id));
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(player.RequestSample(id), S_OK);
        ASSERT_TRUE(player.WaitForSampleCount(id, 30, TimeoutMs));
    }
    ASSERT_EQ(opened.Source->Stop(), S_OK);
    ASSERT_TRUE(player.WaitForType(MESourceStopped, TimeoutMs));
    size_t from = player.EventCount();
    player.SetFreeRunning(true);
    ASSERT_EQ(player.StartFromCurrent(), S_OK);
    ASSERT_TRUE(player.WaitForType(MEEndOfPresentation, TimeoutMs, from));
    EXPECT_EQ(player.CountOf(MEError), 0u);
    EXPECT_EQ(opened.Stream->RefusedPositions(), 0u);
    // Each tag is delivered at most once, in order, the first after the restart marked as a gap.
    std::vector<SampleRecord> video = player.SamplesOf(0);
    ASSERT_GT(video.size(), 30u);
    ASSERT_LT(video.size(), clip.Video.size() + 1);
    size_t gaps = 0;
    for (size_t i = 1; i < video.size(); ++i) {
        EXPECT_LT(video[i - 1].Time, video[i].Time) << i;
        gaps += video[i].Discontinuity;
    }
    EXPECT_EQ(gaps, 1u);
    EXPECT_EQ(video.back().Time, (int64_t)(clip.Video.size() - 1) * 40 * 10000);
}

// A read that waits for the network keeps nothing else waiting: every method of the source and
// its streams answers while it waits, and the read's late completion after the shutdown touches
// nothing. Counted, not timed: each call returns while the read is still held.
TEST(ByteStreamKindsTest, NothingWaitsForABlockedRead)
{
    Clip clip = LongClip();
    const size_t given = clip.Image().size() * 3 / 5;
    for (const StreamKind& kind : Kinds) {
        if (kind.CanSeek || kind.FedByAWriter || kind.CutBytes)
            continue;
        const LONG liveBefore = MediaFoundationSamples::BaseObject::LiveObjectCount();
        StreamKind cut = kind;
        cut.CutBytes = clip.Image().size() - given;
        // The rest is on its way: a length, where the stream has one, is the whole clip's.
        auto opened = std::make_unique<KindSource>(clip.Image(), cut, [&](TestByteStream& s) {
            s.WaitAtEnd(true);
            s.ReportLength(clip.Image().size());
        });
        ASSERT_EQ(opened->OpenResult, S_OK) << kind.Label;
        TestByteStream* stream = opened->Stream;
        stream->AddRef();
        opened->HoldTheRead = true;
        {
            flvsource::SourcePlayer player(opened->Source);
            ASSERT_EQ(player.StartFromCurrent(), S_OK) << kind.Label;
            ASSERT_TRUE(stream->WaitUntilAReadWaits(TimeoutMs)) << kind.Label;
            ASSERT_TRUE(player.WaitForSampleCount(0, 20, TimeoutMs)) << kind.Label;

            size_t from = player.EventCount();
            EXPECT_EQ(opened->Source->Pause(), S_OK) << kind.Label;
            EXPECT_TRUE(player.WaitForType(MESourcePaused, TimeoutMs, from)) << kind.Label;
            EXPECT_EQ(stream->ReadsWaiting(), 1u) << kind.Label << ": paused while the read waits";
            from = player.EventCount();
            EXPECT_EQ(player.StartFromCurrent(), S_OK) << kind.Label;
            EXPECT_TRUE(player.WaitForType(MESourceStarted, TimeoutMs, from)) << kind.Label;
            IMFStreamDescriptor* descriptor = nullptr;
            EXPECT_EQ(player.Stream(1)->GetStreamDescriptor(&descriptor), S_OK) << kind.Label;
            if (descriptor)
                descriptor->Release();
            EXPECT_EQ(player.Stream(1)->QueueEvent(MEStreamTick, GUID_NULL, S_OK, nullptr), S_OK)
                << kind.Label << ": the event methods answer";
            EXPECT_TRUE(player.WaitForType(MEStreamTick, TimeoutMs, from, 1)) << kind.Label;
            EXPECT_EQ(player.Stream(1)->RequestSample(nullptr), S_OK) << kind.Label << ": the other stream answers";
            DWORD characteristics = 0;
            EXPECT_EQ(opened->Source->GetCharacteristics(&characteristics), S_OK) << kind.Label;
            from = player.EventCount();
            EXPECT_EQ(opened->Source->Stop(), S_OK) << kind.Label;
            EXPECT_TRUE(player.WaitForType(MESourceStopped, TimeoutMs, from)) << kind.Label;
            EXPECT_EQ(stream->ReadsWaiting(), 1u) << kind.Label << ": stopped while the read waits";
            EXPECT_EQ(opened->Source->Shutdown(), S_OK) << kind.Label;
            EXPECT_EQ(stream->ReadsWaiting(), 1u) << kind.Label << ": shut down while the read waits";
            EXPECT_EQ(player.CountOf(MEError), 0u) << kind.Label;
        }
        // Everything is let go but the read: then the bytes come, and nothing is there to tell.
        opened.reset();
        EXPECT_EQ(stream->ReadsWaiting(), 1u) << kind.Label;
        stream->Append(Bytes(clip.Image().begin() + (std::ptrdiff_t)given, clip.Image().end()));
        EXPECT_TRUE(Eventually([&] { return stream->References() == 1; }, TimeoutMs))
            << kind.Label << ": the late read let go of the byte stream";
        // At most: an object of an earlier test may still have been on its way out at the start.
        EXPECT_TRUE(Eventually([&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() <= liveBefore; },
                               TimeoutMs))
            << kind.Label;
        stream->Release();
    }
}

// The index of the first event of the type at or after `from`; SIZE_MAX when there is none.
size_t IndexOf(const std::vector<flvsource::EventRecord>& events, MediaEventType type, size_t from)
{
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].Type == type)
            return i;
    }
    return SIZE_MAX;
}

// A stream that seeks and stalls (a file over HTTP, on a share): its read waits outside the
// source's lock, so every method answers while it waits; what was asked meanwhile takes effect
// in order once the read is done, and a shutdown meanwhile ends the source, the late read
// touching nothing. Counted, not timed: each call returns while the read is still held.
TEST(ByteStreamKindsTest, NothingWaitsForAStalledReadOfAStreamThatSeeks)
{
    Clip clip = LongClip();
    const uint64_t stall = clip.Image().size() * 3 / 5;
    for (const StreamKind& kind : Kinds) {
        if (!kind.CanSeek)
            continue;
        for (int run = 0; run < 3; ++run) {
            // Held in playback, let go or shut down; or held in the search of a start at 5 s.
            const bool shutDownWhileHeld = run == 1;
            const bool inTheSearch = run == 2;
            const std::string label = std::string(kind.Label) +
                                      (inTheSearch ? ", searching" : shutDownWhileHeld ? ", shut down" : ", let go");
            const LONG liveBefore = MediaFoundationSamples::BaseObject::LiveObjectCount();
            auto opened = std::make_unique<KindSource>(clip.Image(), kind);
            ASSERT_EQ(opened->OpenResult, S_OK) << label;
            TestByteStream* stream = opened->Stream;
            stream->AddRef();
            // A start far into the file finds the stall in its search, before any sample.
            stream->HoldReadsFrom(inTheSearch ? stall / 2 : stall);
            {
                flvsource::SourcePlayer player(opened->Source);
                if (inTheSearch) {
                    ASSERT_EQ(player.StartAt(5 * 10000000LL), S_OK) << label;
                    ASSERT_TRUE(player.WaitForType(MESourceStarted, TimeoutMs)) << label;
                    ASSERT_TRUE(stream->WaitUntilAReadWaits(TimeoutMs)) << label;
                    EXPECT_EQ(player.SamplesOf(0).size(), 0u) << label << ": held before its first sample";
                } else {
                    ASSERT_EQ(player.StartFromCurrent(), S_OK) << label;
                    ASSERT_TRUE(stream->WaitUntilAReadWaits(TimeoutMs)) << label;
                    ASSERT_TRUE(player.WaitForSampleCount(0, 20, TimeoutMs)) << label;
                }

                const size_t from = player.EventCount();
                // On a thread of its own, so that a call that waits for the read fails the test
                // instead of hanging it.
                std::promise<void> answered;
                std::thread caller([&] {
                    EXPECT_EQ(opened->Source->Pause(), S_OK) << label;
                    EXPECT_EQ(player.StartFromCurrent(), S_OK) << label;
                    EXPECT_EQ(opened->Source->SetRate(FALSE, 2.0f), S_OK) << label;
                    IMFStreamDescriptor* descriptor = nullptr;
                    EXPECT_EQ(player.Stream(1)->GetStreamDescriptor(&descriptor), S_OK) << label;
                    if (descriptor)
                        descriptor->Release();
                    EXPECT_EQ(player.Stream(1)->QueueEvent(MEStreamTick, GUID_NULL, S_OK, nullptr), S_OK) << label;
                    EXPECT_TRUE(player.WaitForType(MEStreamTick, TimeoutMs, from, 1))
                        << label << ": events reach the client while the read waits";
                    EXPECT_EQ(player.Stream(1)->RequestSample(nullptr), S_OK) << label;
                    DWORD characteristics = 0;
                    EXPECT_EQ(opened->Source->GetCharacteristics(&characteristics), S_OK) << label;
                    EXPECT_EQ(opened->Source->Stop(), S_OK) << label;
                    answered.set_value();
                });
                const bool inTime =
                    answered.get_future().wait_for(std::chrono::milliseconds(TimeoutMs)) == std::future_status::ready;
                EXPECT_TRUE(inTime) << label << ": a call waited for the read";
                if (inTime) {
                    EXPECT_EQ(stream->ReadsWaiting(), 1u) << label << ": every call answered while the read waits";
                } else {
                    stream->ReleaseHeldReads(); // the calls go on, and the test with them
                }
                caller.join();
                if (shutDownWhileHeld) {
                    EXPECT_EQ(opened->Source->Shutdown(), S_OK) << label;
                    EXPECT_EQ(stream->ReadsWaiting(), 1u) << label << ": shut down while the read waits";
                } else {
                    stream->ReleaseHeldReads();
                    ASSERT_TRUE(player.WaitForType(MESourceStopped, TimeoutMs, from)) << label;
                    const std::vector<flvsource::EventRecord> events = player.Events();
                    const size_t paused = IndexOf(events, MESourcePaused, from);
                    const size_t started = IndexOf(events, MESourceStarted, from);
                    const size_t stopped = IndexOf(events, MESourceStopped, from);
                    EXPECT_LT(paused, started) << label << ": in the order asked";
                    EXPECT_LT(started, stopped) << label;
                    EXPECT_NE(IndexOf(events, MESourceRateChanged, from), SIZE_MAX) << label;
                }
                EXPECT_EQ(player.CountOf(MEError), 0u) << label;
            }
            opened.reset();
            stream->ReleaseHeldReads();
            EXPECT_TRUE(Eventually([&] { return stream->References() == 1; }, TimeoutMs))
                << label << ": the source let go of the byte stream";
            EXPECT_TRUE(Eventually([&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() <= liveBefore; },
                                   TimeoutMs))
                << label;
            stream->Release();
        }
    }
}

TEST(ByteStreamKindsTest, ARealClipThroughAPipeIsTheFile)
{
    Bytes image = ReadTestData("h264_aac.flv");
    ASSERT_FALSE(image.empty());
    for (const StreamKind* kind : {&Kinds[3], &Kinds[5], &Kinds[7]}) {
        KindSource opened(image, *kind);
        ASSERT_EQ(opened.OpenResult, S_OK) << kind->Label;
        ExpectSameSamples(PlayWholeSource(opened.Source), AsAFile(image, 0), kind->Label);
    }
}

} // namespace

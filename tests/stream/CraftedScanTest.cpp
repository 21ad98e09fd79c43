// A file whose damaged region is crafted so that every byte is a candidate tag, opened by path
// as the platform's resolver opens local files: the resynchronising scan across it gives the
// source's lock up between bounded stretches, so that a pause gets in, and a shutdown cuts it
// short.
#include <gtest/gtest.h>

#include <memory>

#include "source/FLVSource.h"
#include "support/BaseObject.h"
#include "support/FlvWriter.h"
#include "support/RecordingPipeline.h"
#include "support/TempFile.h"
#include "support/TestByteStream.h"

namespace {

using namespace flvtest;

constexpr uint32_t TimeoutMs = 30000;
constexpr uint32_t Video = 0;
constexpr uint32_t FramesBefore = 300;

// 12 s of screen-video frames, then `crafted` bytes where the next element should be, then 25
// more frames. Every twelfth crafted byte starts a video tag header that passes every check made
// on the bytes in hand (StreamID 0, a time beside the last frame's, a payload inside the data), so
// that each costs the read of the element its 64 KiB size leads to, a zero type byte, before it is
// refused.
constexpr uint8_t CandidateHeader[12] = {
    0x09,             // TagType: video
    0x01, 0x00, 0x00, // DataSize: 65,536
    0x00, 0x2E, 0xE0, // Timestamp: 12,000 ms
    0x00,             // TimestampExtended
    0x00, 0x00, 0x00, // StreamID
    0x00,             // where the element after a 65,536-byte payload would start: type 0
};
Bytes CraftedFile(size_t crafted)
{
    // The last 64 KiB stay zero: no candidate's element lies in the frames after the region.
    Bytes region(crafted);
    for (size_t i = 0; i + 0x10000 + sizeof CandidateHeader < crafted; ++i)
        region[i] = CandidateHeader[i % sizeof CandidateHeader];
    FileHeader header;
    header.typeFlags = TypeFlags::Video;
    FlvWriter writer(header);
    writer.AddScriptTag(OnMetaData({{"duration", amf0::Number((FramesBefore + 25) * 0.04)}}));
    auto frame = [](uint32_t i) {
        return VideoPayload(i % 25 == 0 ? FrameType::Key : FrameType::Inter, VideoCodec::ScreenVideo,
                            {0x10, 0x40, 0x10, 0x30, (uint8_t)i});
    };
    // Past the opening scan's reach: it reads the first ten seconds of video.
    for (uint32_t i = 0; i + 1 < FramesBefore; ++i)
        writer.AddVideoTag(i * 40, frame(i));
    // The last frame's back-pointer is the region's first four bytes.
    Tag last;
    last.timeMs = (FramesBefore - 1) * 40;
    last.payload = frame(FramesBefore - 1);
    last.previousTagSize = 0x09010000;
    writer.AddTag(last);
    writer.AppendRaw(region);
    for (uint32_t i = FramesBefore; i < FramesBefore + 25; ++i)
        writer.AddVideoTag(i * 40, frame(i));
    return writer.Image();
}

auto Is(MediaEventType type, int32_t streamId = -1)
{
    return [=](const PipelineEvent& e) { return e.Type == type && e.StreamId == streamId; };
}

// Ends once the work queue has let go of the source too, so that no later test sees it go.
struct CraftedSession {
    explicit CraftedSession(size_t crafted)
        : LiveBefore(MediaFoundationSamples::BaseObject::LiveObjectCount()), File(CraftedFile(crafted)),
          Stream(new TestByteStream({}))
    {
        EXPECT_EQ(OpenThroughHandler(Stream, File.Path().c_str(), &Source), S_OK);
        if (!Source)
            return;
        RecordingPipeline::Options options;
        options.AnswerSamples = false;
        options.KeepBytes = false;
        Pipeline = std::make_unique<RecordingPipeline>(Source, options);
    }
    ~CraftedSession()
    {
        if (Source) {
            Source->Shutdown();
            Pipeline->MarkShutdown();
            EXPECT_TRUE(Pipeline->WaitUntilReleased(TimeoutMs));
            Pipeline.reset();
            Source->Release();
        }
        Stream->Release();
        // At most: an object of an earlier test may still have been on its way out at the start.
        EXPECT_TRUE(Eventually(
            [&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() <= LiveBefore; }, TimeoutMs));
    }
    // Starts and asks for every frame before the crafted region, the last of which needs the scan
    // across it (its duration is the time to the next tag); the scan is under way on return.
    void StartAndRequestIntoTheRegion()
    {
        ASSERT_EQ(Pipeline->Start(0), S_OK);
        ASSERT_TRUE(Pipeline->WaitFor(Is(MEStreamStarted, Video), TimeoutMs));
        for (uint32_t i = 0; i < FramesBefore; ++i)
            ASSERT_EQ(Pipeline->Request(Video, 1), S_OK);
    }

    const LONG LiveBefore;
    TempFile File;
    TestByteStream* Stream;
    IMFMediaSource* Source = nullptr;
    std::unique_ptr<RecordingPipeline> Pipeline;
};

TEST(CraftedScanTest, APauseDuringTheScanOfACraftedRegionGetsInBeforeTheScanEnds)
{
    CraftedSession session(32 * 1024 * 1024);
    ASSERT_NE(session.Source, nullptr);
    // The frames up to ten before the region first: a run builds at most eight ahead, so none
    // has begun the scan yet.
    constexpr uint32_t Held = 10;
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Pipeline->WaitFor(Is(MEStreamStarted, Video), TimeoutMs));
    for (uint32_t i = 0; i + Held < FramesBefore; ++i)
        ASSERT_EQ(session.Pipeline->Request(Video, 1), S_OK);
    const int64_t lastServed = (int64_t)(FramesBefore - Held - 1) * 40 * 10000;
    ASSERT_TRUE(session.Pipeline->WaitFor(
        [&](const PipelineEvent& e) { return e.Type == MEMediaSample && e.SampleTime == lastServed; }, TimeoutMs));
    {
        // The last requests and the pause queued together: the work queue takes the parse that
        // starts the scan first, then the pause, which must get in between two stretches.
        AutoLock held(static_cast<FLVSource*>(session.Source)->SourceLock());
        for (uint32_t i = 0; i < Held; ++i)
            ASSERT_EQ(session.Pipeline->Request(Video, 1), S_OK);
        ASSERT_EQ(session.Source->Pause(), S_OK);
    }
    ASSERT_TRUE(session.Pipeline->WaitFor(Is(MEStreamPaused, Video), TimeoutMs));
    // The last frame before the region needs the whole region scanned; a scan that held the
    // lock to its end would have delivered it before the pause could run. The stream's own
    // events keep their order.
    for (const PipelineEvent& e : session.Pipeline->Events()) {
        if (e.StreamId != (int32_t)Video)
            continue;
        if (e.Type == MEStreamPaused)
            break;
        EXPECT_NE(e.SampleTime, (int64_t)(FramesBefore - 1) * 40 * 10000) << "the pause waited for the whole scan";
    }
}

TEST(CraftedScanTest, AShutdownDuringTheScanLetsEverythingGo)
{
    // The session's end waits until the work queue has dropped the scan's operations: they
    // come up after the shutdown and scan nothing more, long before 32 MiB of candidates end.
    CraftedSession session(32 * 1024 * 1024);
    ASSERT_NE(session.Source, nullptr);
    session.StartAndRequestIntoTheRegion();
    ASSERT_EQ(session.Source->Shutdown(), S_OK);
    // No event for the cut scan: the pipeline is going away.
    for (const PipelineEvent& e : session.Pipeline->Events())
        EXPECT_NE(e.Type, MEError);
}

TEST(CraftedScanTest, TheScanGoesOnAcrossRunsToTheTagAfterTheRegion)
{
    CraftedSession session(1024 * 1024);
    ASSERT_NE(session.Source, nullptr);
    session.StartAndRequestIntoTheRegion();
    for (int i = 0; i < 30; ++i) {
        HRESULT hr = session.Pipeline->Request(Video, 1);
        ASSERT_TRUE(hr == S_OK || hr == MF_E_END_OF_STREAM) << hr;
    }
    ASSERT_TRUE(session.Pipeline->WaitFor(Is(MEEndOfPresentation), TimeoutMs));
    ASSERT_TRUE(session.Pipeline->WaitFor(Is(MEEndOfStream, Video), TimeoutMs));
    uint32_t samples = 0;
    for (const PipelineEvent& e : session.Pipeline->Events()) {
        samples += e.Type == MEMediaSample;
        EXPECT_NE(e.Type, MEError);
    }
    EXPECT_EQ(samples, FramesBefore + 25) << "every frame, those after the region included";
}

} // namespace

// A sample request outlives the state it was asked in: after the stream's end or a stop it must
// neither deliver nor refill anything.
#include "stream/PlaybackHarness.h"

namespace {

using namespace flvtest;
using flvsource::EventRecord;

void QueueSurplusRequest(FLVSource* source, uint32_t streamId)
{
    SourceOp* op = new SourceOp(OpRequestSample);
    op->StreamId = streamId;
    EXPECT_EQ(source->EnqueueOperation(op), S_OK);
    op->Release();
}

Clip TwoStreams()
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 30);
    plan.AudioTimes = EveryMs(0, 20, 60);
    plan.KeyInterval = 10;
    plan.MetadataDuration = 2;
    return MakeClip(plan);
}

TEST(SurplusRequestTest, ARequestAfterTheEndDeliversNothing)
{
    Playback playback(TwoStreams().Image());
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_TRUE(playback.PlayToEnd());
    size_t samples = playback.Player->SamplesOf(0).size();
    size_t from = playback.Player->EventCount();
    QueueSurplusRequest(playback.Opened.Source, 0);
    ASSERT_EQ(playback.Opened.Source->Stop(), S_OK); // runs after the request: the queue keeps order
    ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    EXPECT_EQ(playback.Player->SamplesOf(0).size(), samples);
    EXPECT_EQ(playback.Player->CountOf(MEEndOfStream, 0), 1u);
    EXPECT_EQ(playback.Player->CountOf(MEEndOfPresentation), 1u);
}

TEST(SurplusRequestTest, ARequestOfTheStreamAfterItsEndIsAnsweredWithAnError)
{
    Playback playback(TwoStreams().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 0));
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEEndOfStream, EventTimeoutMs, 0, 0));
    size_t from = playback.Player->EventCount();
    EXPECT_EQ(playback.Player->RequestSample(0), S_OK) << "the failure travels as an event";
    ASSERT_TRUE(playback.Player->WaitForEvent(
        [](const EventRecord& e) { return e.Type == MEError && e.Status == MF_E_END_OF_STREAM; }, EventTimeoutMs,
        from));
    EXPECT_EQ(playback.Player->SamplesOf(0).size(), 30u);
}

TEST(SurplusRequestTest, ARequestAfterAStopDoesNotRefillTheStream)
{
    Playback playback(TwoStreams().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 0));
    size_t from = playback.Player->EventCount();
    ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
    QueueSurplusRequest(playback.Opened.Source, 0);
    ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    from = playback.Player->EventCount();
    ASSERT_EQ(playback.Player->StartAt(8000000), S_OK); // 0.8 s, a key frame
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, from, 0));
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 0));
    std::vector<flvsource::SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].Time, 8000000) << "the first sample comes from the new position";
    EXPECT_TRUE(video[0].Discontinuity);
}

} // namespace

// A sample request outlives the state it was asked in: after the stream's end or a stop it must
// neither deliver nor refill anything.
#include "stream/PlaybackHarness.h"

#include <future>

#include "support/RecordingCallback.h"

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

TEST(SurplusRequestTest, ARequestOfTheStreamAfterItsEndIsDroppedWithoutAnEvent)
{
    Playback playback(TwoStreams().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 0));
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEEndOfStream, EventTimeoutMs, 0, 0));
    // Dropped: an error would reach a reader's caller before the end it has not handled yet.
    EXPECT_EQ(playback.Player->RequestSample(0), S_OK);
    // The audio stream's end ends the presentation: by then an event or a sample for it would be there.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(playback.Player->RequestSample(1), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEEndOfPresentation, EventTimeoutMs));
    EXPECT_EQ(playback.Player->CountOf(MEError), 0u);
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

// Holds the standard work queue, on which the source runs its operations, until Open.
class QueueGate {
public:
    QueueGate()
    {
        OpenedFuture = Opened.get_future().share();
        Callback.OnInvoke = [this](IMFAsyncResult*) {
            Entered.set_value();
            OpenedFuture.wait_for(std::chrono::milliseconds(EventTimeoutMs));
        };
    }
    ~QueueGate() { Open(); }
    // True once the gate holds the queue: every operation queued before it has run.
    bool Close()
    {
        if (FAILED(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &Callback, nullptr)))
            return false;
        return Entered.get_future().wait_for(std::chrono::milliseconds(EventTimeoutMs)) == std::future_status::ready;
    }
    void Open()
    {
        if (!IsOpen) {
            IsOpen = true;
            Opened.set_value();
        }
    }

private:
    std::promise<void> Entered, Opened;
    std::shared_future<void> OpenedFuture;
    bool IsOpen = false;
    RecordingCallback Callback{MFASYNC_CALLBACK_QUEUE_STANDARD};
};

// The index of the first event of a type (and stream) at or after from; the event count if none.
size_t IndexOf(const std::vector<EventRecord>& events, MediaEventType type, int32_t streamId, size_t from)
{
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].Type == type && events[i].StreamId == streamId)
            return i;
    }
    return events.size();
}

TEST(SurplusRequestTest, AStreamsEndQueuedBehindASeekDoesNotCountForTheNewStart)
{
    // Two video tags and a second of audio: the video stream holds its last sample and its end.
    ClipPlan plan;
    plan.VideoTimes = {0, 40};
    plan.AudioTimes = EveryMs(0, 20, 50);
    plan.MetadataDuration = 1;
    Playback playback(MakeClip(plan).Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Player->StartAt(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 0));
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, 0, 0));

    // The seek waits behind the gate while the last video sample goes out and queues the stream's end.
    QueueGate gate;
    ASSERT_TRUE(gate.Close());
    size_t from = playback.Player->EventCount();
    ASSERT_EQ(playback.Player->StartAt(0), S_OK);
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    gate.Open();
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamSeeked, EventTimeoutMs, from, 0));

    // After the seek only the video stream plays to its end; the audio stream has not ended.
    size_t seeked = IndexOf(playback.Player->Events(), MEStreamSeeked, 0, from);
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEEndOfStream, EventTimeoutMs, seeked, 0));
    // The pause runs after the video stream's end operation: its event follows any end of presentation.
    ASSERT_EQ(playback.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MESourcePaused, EventTimeoutMs, from));
    std::vector<EventRecord> events = playback.Player->Events();
    size_t source = IndexOf(events, MESourceSeeked, -1, from);
    ASSERT_LT(source, events.size());
    EXPECT_EQ(IndexOf(events, MEEndOfPresentation, -1, source), events.size())
        << "the presentation ended while the audio stream still had samples";
    EXPECT_EQ(IndexOf(events, MEEndOfStream, 1, from), events.size());
}

} // namespace

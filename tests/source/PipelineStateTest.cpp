// The state machine as a pipeline meets it: requests across pauses and seeks, streams that
// leave and join a running presentation, streams that have ended, files without video. The
// pipeline asks for samples itself here, so that each step is the test's.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "source/SourceFixtures.h"
#include "support/BaseObject.h"
#include "support/RecordingPipeline.h"

namespace {

using namespace flvtest;

constexpr uint32_t TimeoutMs = 20000;
constexpr uint32_t Video = 0;
constexpr uint32_t Audio = 1;
constexpr uint32_t Issuer = 1;
constexpr int64_t Ms = 10000;

// Video every 40 ms with a key frame every 400 ms, audio every 20 ms, both for `ms`.
Clip TwoStreams(uint32_t videoMs, uint32_t audioMs)
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, videoMs / 40);
    plan.AudioTimes = EveryMs(0, 20, audioMs / 20);
    plan.KeyInterval = 10;
    plan.MetadataDuration = (videoMs > audioMs ? videoMs : audioMs) / 1000.0;
    return MakeClip(plan);
}

RecordingPipeline::Options Manual()
{
    RecordingPipeline::Options options;
    options.AnswerSamples = false;
    return options;
}

auto Is(MediaEventType type, int32_t streamId = -1)
{
    return [=](const PipelineEvent& e) { return e.Type == type && e.StreamId == streamId; };
}

auto SampleAt(int32_t streamId, int64_t time)
{
    return [=](const PipelineEvent& e) { return e.Type == MEMediaSample && e.StreamId == streamId && e.SampleTime == time; };
}

std::vector<PipelineEvent> Of(const std::vector<PipelineEvent>& events, MediaEventType type, int32_t streamId,
                              size_t from = 0)
{
    std::vector<PipelineEvent> out;
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].Type == type && events[i].StreamId == streamId)
            out.push_back(events[i]);
    }
    return out;
}

// A source over the image with a pipeline on it; the source is shut down before the pipeline
// goes, and the session ends once the work queue has let go of everything, so that no later
// test sees these objects go.
struct Session {
    explicit Session(const Bytes& image, const RecordingPipeline::Options& options = Manual())
        : LiveBefore(MediaFoundationSamples::BaseObject::LiveObjectCount()),
          Owned(std::make_unique<OpenedSource>(image)), Opened(*Owned)
    {
        EXPECT_EQ(Opened.OpenResult, S_OK);
        Pipeline = std::make_unique<RecordingPipeline>(Opened.Source, options);
    }
    ~Session()
    {
        Opened.Source->Shutdown();
        Pipeline->MarkShutdown();
        EXPECT_TRUE(Pipeline->WaitUntilReleased(TimeoutMs));
        Pipeline.reset();
        Owned.reset();
        // At most: an object of an earlier test may still have been on its way out when this one began.
        EXPECT_TRUE(Eventually(
            [&] { return MediaFoundationSamples::BaseObject::LiveObjectCount() <= LiveBefore; }, TimeoutMs));
    }
    bool Wait(const std::function<bool(const PipelineEvent&)>& predicate, size_t from = 0)
    {
        return Pipeline->WaitFor(predicate, TimeoutMs, from);
    }
    void RequestMany(uint32_t streamId, int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(Pipeline->Request(streamId, Issuer), S_OK) << "request " << i;
    }
    // One request of the video stream after `from` is answered by exactly one sample, the first.
    void ExpectOneAnswerFrom(size_t from, const char* what)
    {
        RequestMany(Video, 1);
        ASSERT_TRUE(Wait(Is(MEMediaSample, Video), from));
        std::vector<PipelineEvent> video = Of(Pipeline->Events(), MEMediaSample, Video, from);
        ASSERT_EQ(video.size(), 1u) << what;
        EXPECT_EQ(video.front().SampleTime, 0);
        EXPECT_TRUE(Of(Pipeline->Events(), MEError, -1).empty());
    }
    // Starts at 0 and plays the stream's first `count` samples, the last at `lastTime`.
    void StartAndPlay(uint32_t streamId, int count, int64_t lastTime)
    {
        ASSERT_EQ(Pipeline->Start(0), S_OK);
        ASSERT_TRUE(Wait(Is(MEStreamStarted, (int32_t)streamId)));
        RequestMany(streamId, count);
        ASSERT_TRUE(Wait(SampleAt((int32_t)streamId, lastTime)));
    }
    size_t Mark() { return Pipeline->EventCount(); }

    const LONG LiveBefore;
    std::unique_ptr<OpenedSource> Owned;
    OpenedSource& Opened;
    std::unique_ptr<RecordingPipeline> Pipeline;
};

TEST(PipelineStateTest, RequestsMadeWhilePausedAreAnsweredAfterASeek)
{
    Session session(TwoStreams(4000, 4000).Image());
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Video)));
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio)));
    ASSERT_EQ(session.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(session.Wait(Is(MESourcePaused)));

    size_t from = session.Mark();
    session.RequestMany(Video, 1);
    session.RequestMany(Audio, 1);
    ASSERT_EQ(session.Pipeline->Start(2000 * Ms), S_OK); // a scrub while paused
    ASSERT_TRUE(session.Wait(Is(MESourceSeeked), from));
    EXPECT_TRUE(session.Wait(SampleAt(Video, 2000 * Ms), from)) << "the waiting video request was never answered";
    EXPECT_TRUE(session.Wait(SampleAt(Audio, 2000 * Ms), from)) << "the waiting audio request was never answered";
}

TEST(PipelineStateTest, AStreamSelectedAgainJoinsAtThePresentationsPosition)
{
    Session session(TwoStreams(4000, 4000).Image());
    ASSERT_NO_FATAL_FAILURE(session.StartAndPlay(Audio, 14, 260 * Ms));

    // The audio stream leaves while the presentation runs on; video plays to 1,360 ms.
    IMFPresentationDescriptor* videoOnly = session.Opened.Descriptor();
    ASSERT_EQ(videoOnly->DeselectStream(Audio), S_OK);
    size_t from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(-1, videoOnly), S_OK);
    videoOnly->Release();
    ASSERT_TRUE(session.Wait(Is(MESourceStarted), from));
    session.RequestMany(Video, 35);
    ASSERT_TRUE(session.Wait(SampleAt(Video, 1360 * Ms), from));

    from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(-1), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio), from));
    session.RequestMany(Audio, 1);
    ASSERT_TRUE(session.Wait(Is(MEMediaSample, Audio), from));
    std::vector<PipelineEvent> audio = Of(session.Pipeline->Events(), MEMediaSample, Audio, from);
    ASSERT_FALSE(audio.empty());
    // At the video's position, give or take the few samples the parse loop builds ahead.
    EXPECT_GE(audio.front().SampleTime, 1360 * Ms) << "the audio stream resumed where it had left";
    EXPECT_LE(audio.front().SampleTime, 1560 * Ms);
}

TEST(PipelineStateTest, AStreamThatEndedStaysEndedThroughAPauseAndAResume)
{
    const Clip clip = TwoStreams(1000, 2000); // video ends first
    Session session(clip.Image());
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Video)));
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio)));
    session.RequestMany(Video, 30);
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Video)));
    EXPECT_EQ(session.Pipeline->Request(Video, Issuer), S_OK);
    session.RequestMany(Audio, 10);
    ASSERT_TRUE(session.Wait(SampleAt(Audio, 180 * Ms)));

    size_t from = session.Mark();
    ASSERT_EQ(session.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(session.Wait(Is(MESourcePaused), from));
    ASSERT_EQ(session.Pipeline->Start(-1), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Video), from));
    EXPECT_EQ(session.Pipeline->Request(Video, Issuer), S_OK);
    session.RequestMany(Audio, 100);
    ASSERT_TRUE(session.Wait(Is(MEEndOfPresentation), from));
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Audio), from)); // the stream's events come on their own queue

    std::vector<PipelineEvent> events = session.Pipeline->Events();
    EXPECT_EQ(Of(events, MEMediaSample, Video).size(), clip.Video.size());
    EXPECT_TRUE(Of(events, MEMediaSample, Video, from).empty()) << "the ended video stream was replayed";
    EXPECT_EQ(Of(events, MEEndOfStream, Video).size(), 1u);
    EXPECT_EQ(Of(events, MEMediaSample, Audio).size(), clip.Audio.size());
    EXPECT_EQ(Of(events, MEEndOfPresentation, -1).size(), 1u);
    EXPECT_TRUE(Of(events, MEError, -1).empty());
}

TEST(PipelineStateTest, AResumeAfterTheEndOfThePresentationEndsItAgainAtOnce)
{
    RecordingPipeline::Options answering;
    Session session(TwoStreams(1000, 1000).Image(), answering);
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEEndOfPresentation)));
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Video)));
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Audio)));
    size_t from = session.Mark();
    ASSERT_EQ(session.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(session.Wait(Is(MESourcePaused), from));
    ASSERT_EQ(session.Pipeline->Start(-1), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEEndOfPresentation), from));
    std::vector<PipelineEvent> events = session.Pipeline->Events();
    EXPECT_TRUE(Of(events, MEMediaSample, Video, from).empty());
    EXPECT_TRUE(Of(events, MEMediaSample, Audio, from).empty());
    EXPECT_TRUE(Of(events, MEEndOfStream, Video, from).empty());
    EXPECT_TRUE(Of(events, MEEndOfStream, Audio, from).empty());
    EXPECT_TRUE(Of(events, MEError, -1).empty());
}

TEST(PipelineStateTest, ARequestAfterTheEndIsDroppedAndRaisesNoEvent)
{
    RecordingPipeline::Options answering; // asks once more after each stream's last sample
    Session session(TwoStreams(1000, 1000).Image(), answering);
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEEndOfPresentation)));
    EXPECT_EQ(session.Pipeline->Request(Video, Issuer), S_OK);
    EXPECT_EQ(session.Pipeline->Request(Audio, Issuer), S_OK);
    // An event or a sample for them would be queued before the stop's.
    size_t from = session.Mark();
    ASSERT_EQ(session.Opened.Source->Stop(), S_OK);
    ASSERT_TRUE(session.Wait(Is(MESourceStopped), from));
    EXPECT_TRUE(Of(session.Pipeline->Events(), MEError, -1).empty());
}

TEST(PipelineStateTest, RequestsDroppedAfterTheEndAreNotAnsweredByALaterStart)
{
    Session session(TwoStreams(1000, 1000).Image());
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Video)));
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio)));
    session.RequestMany(Video, 25); // every sample
    session.RequestMany(Audio, 50);
    ASSERT_TRUE(session.Wait(Is(MEEndOfPresentation)));
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Video)));
    session.RequestMany(Video, 2); // past the end: dropped

    size_t from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(0), S_OK); // a seek of the running source
    ASSERT_TRUE(session.Wait(Is(MEStreamSeeked, Video), from));
    ASSERT_NO_FATAL_FAILURE(session.ExpectOneAnswerFrom(from, "a dropped request was answered after the seek"));
}

TEST(PipelineStateTest, ARequestWhileStoppedIsRefusedByTheCallAndRaisesNoEvent)
{
    Session session(TwoStreams(1000, 1000).Image());
    ASSERT_NO_FATAL_FAILURE(session.StartAndPlay(Video, 3, 80 * Ms));

    size_t from = session.Mark();
    ASSERT_EQ(session.Opened.Source->Stop(), S_OK);
    ASSERT_TRUE(session.Wait(Is(MESourceStopped), from));
    EXPECT_EQ(session.Pipeline->Request(Video, Issuer), MF_E_MEDIA_SOURCE_WRONGSTATE);
    EXPECT_EQ(session.Pipeline->Request(Audio, Issuer), MF_E_MEDIA_SOURCE_WRONGSTATE);

    // The refused requests left nothing behind: a new start plays from its position.
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Video), from));
    ASSERT_NO_FATAL_FAILURE(session.ExpectOneAnswerFrom(from, "a refused request was answered"));
}

TEST(PipelineStateTest, AResumeStartsAStreamThatHadNotDeliveredWhereTheSeekPutIt)
{
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 100);
    plan.AudioTimes = EveryMs(0, 20, 200);
    plan.KeyInterval = 1; // every video frame a key frame: the video starts at the seek's time
    plan.MetadataDuration = 4;
    Session session(MakeClip(plan).Image());
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio)));
    size_t from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(760 * Ms), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamSeeked, Audio), from));
    // Only the video plays on: its parse loop builds past 1,120 ms while the audio's search waits.
    session.RequestMany(Video, 10);
    ASSERT_TRUE(session.Wait(SampleAt(Video, 1120 * Ms), from));

    from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(-1), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio), from));
    session.RequestMany(Audio, 1);
    session.RequestMany(Video, 1);
    ASSERT_TRUE(session.Wait(Is(MEMediaSample, Audio), from));
    ASSERT_TRUE(session.Wait(Is(MEMediaSample, Video), from));
    const std::vector<PipelineEvent> events = session.Pipeline->Events();
    EXPECT_EQ(Of(events, MEMediaSample, Audio, from).front().SampleTime, 760 * Ms)
        << "the audio between the seek and the resume was skipped";
    EXPECT_EQ(Of(events, MEMediaSample, Video, from).front().SampleTime, 1160 * Ms) << "the video went on where it was";
}

// The last requests of a stream and a stop or a seek made while the source's lock is held, so that
// the work queue runs them in this order: the parse that ends the stream, then the stop or the seek,
// then the end of the stream that the parse posted.
void EndTheStreamAndThen(Session& session, const std::function<HRESULT()>& then)
{
    CritSec& lock = session.Opened.Source->SourceLock();
    AutoLock held(lock);
    session.RequestMany(Audio, 60);
    ASSERT_EQ(then(), S_OK);
}

Clip AudioOnly(uint32_t count)
{
    ClipPlan plan;
    plan.AudioTimes = EveryMs(0, 20, count);
    plan.MetadataDuration = count * 0.02;
    plan.TypeFlags = TypeFlags::Audio;
    return MakeClip(plan);
}

TEST(PipelineStateTest, AStopDiscardsAnEndOfThePresentationThatItsStreamsAnnouncedBeforeIt)
{
    Session session(AudioOnly(20).Image());
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio)));
    const size_t from = session.Mark();
    ASSERT_NO_FATAL_FAILURE(EndTheStreamAndThen(session, [&] { return session.Opened.Source->Stop(); }));
    ASSERT_TRUE(session.Wait(Is(MESourceStopped), from));
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Audio), from));
    // A start after the stop plays the file again and ends once; the end that the stop left
    // behind would come before or after this start's.
    const size_t restart = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio), restart));
    session.RequestMany(Audio, 30);
    ASSERT_TRUE(session.Wait(Is(MEEndOfPresentation), restart));
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Audio), restart));
    const std::vector<PipelineEvent> events = session.Pipeline->Events();
    EXPECT_EQ(Of(events, MEEndOfPresentation, -1, from).size(), 1u) << "an end of the presentation came after the stop";
    EXPECT_EQ(Of(events, MEMediaSample, Audio, restart).size(), 20u);
}

TEST(PipelineStateTest, ASeekDiscardsAnEndOfThePresentationThatItsStreamsAnnouncedBeforeIt)
{
    Session session(AudioOnly(20).Image());
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio)));
    const size_t from = session.Mark();
    // The requests left over after the first end go on to the seek's end.
    ASSERT_NO_FATAL_FAILURE(EndTheStreamAndThen(session, [&] { return session.Pipeline->Start(200 * Ms); }));
    size_t ends = 0;
    ASSERT_TRUE(session.Wait([&](const PipelineEvent& e) { return Is(MEEndOfStream, Audio)(e) && ++ends == 2; }, from));
    // The source's events come in order on its own queue: once the stop is answered, every end
    // of the presentation announced before it has come.
    ASSERT_EQ(session.Opened.Source->Stop(), S_OK);
    ASSERT_TRUE(session.Wait(Is(MESourceStopped), from));
    const std::vector<PipelineEvent> events = session.Pipeline->Events();
    // The first run's 20 samples before the seek, the seek's 200 ms to 380 ms after it.
    EXPECT_EQ(Of(events, MEMediaSample, Audio, from).size(), 30u);
    EXPECT_EQ(Of(events, MEEndOfPresentation, -1, from).size(), 1u) << "the end before the seek was announced";
}

// A start's backward walk from the last seek's landing, cut short by a shutdown that waits for
// the lock, must not deliver the tag where the walk stopped as the start's first sample.
TEST(PipelineStateTest, AStartSearchCutShortByTheShutdownDeliversNoSampleFromWhereItStopped)
{
    Session session(AudioOnly(1000).Image());
    ASSERT_EQ(session.Pipeline->Start(0), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Audio)));
    // A far seek leaves its landing, 12,000 ms, as the record the next search begins from.
    size_t from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(12000 * Ms), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamSeeked, Audio), from));
    session.RequestMany(Audio, 1);
    ASSERT_TRUE(session.Wait(SampleAt(Audio, 12000 * Ms), from));

    // The seek empties the stream's queue; without a request waiting its search has not run.
    from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(8000 * Ms), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamSeeked, Audio), from));
    {
        // The shutdown's flag is up, as while Shutdown waits for the lock, before the request's
        // parse run walks back from 12,000 ms; the pause queues behind that run.
        CritSec& lock = session.Opened.Source->SourceLock();
        AutoLock held(lock);
        session.Opened.Source->ShuttingDown.store(true);
        session.RequestMany(Audio, 1);
        ASSERT_EQ(session.Opened.Source->Pause(), S_OK);
    }
    // The pause is answered after the parse run: the run has delivered whatever it would.
    ASSERT_TRUE(session.Wait(Is(MESourcePaused), from));
    const std::vector<PipelineEvent> events = session.Pipeline->Events();
    ASSERT_EQ(Of(events, MEStreamSeeked, Audio, from).size(), 1u);
    for (const PipelineEvent& sample : Of(events, MEMediaSample, Audio, from))
        ADD_FAILURE() << "a sample at " << sample.SampleTime / Ms << " ms after a start at 8,000 ms";
    EXPECT_TRUE(Of(events, MEError, -1, from).empty()) << "the shutdown's cut reported as an error";
}

TEST(PipelineStateTest, AResumeAfterAScrubOfTheLastFrameDeliversNoTagOfAnotherStream)
{
    // Audio tags follow the last video frame, every frame a key frame.
    ClipPlan plan;
    plan.VideoTimes = EveryMs(0, 40, 25);
    plan.AudioTimes = EveryMs(0, 20, 60);
    plan.MetadataDuration = 1.2;
    const Clip clip = MakeClip(plan);
    Session session(clip.Image());
    IMFRateControl* rate = nullptr;
    ASSERT_EQ(session.Opened.Source->QueryInterface(IID_IMFRateControl, reinterpret_cast<void**>(&rate)), S_OK);
    EXPECT_EQ(rate->SetRate(FALSE, 0.0f), S_OK);
    rate->Release();
    ASSERT_EQ(session.Pipeline->Start(960 * Ms), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Video)));
    session.RequestMany(Video, 1);
    ASSERT_TRUE(session.Wait(SampleAt(Video, 960 * Ms))); // the scrub shows the last frame

    const size_t from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(-1), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamStarted, Video), from));
    session.RequestMany(Video, 1);
    ASSERT_TRUE(session.Wait(Is(MEMediaSample, Video), from));
    const std::vector<PipelineEvent> video = Of(session.Pipeline->Events(), MEMediaSample, Video);
    const size_t frameBytes = clip.Video.back().dataSize - 1; // the frame byte goes
    for (const PipelineEvent& sample : video)
        EXPECT_EQ(sample.Bytes.size(), frameBytes) << "a video sample at " << sample.SampleTime / Ms << " ms";
}

TEST(PipelineStateTest, AnAudioOnlyFileStartsSeeksPausesAndPlaysToTheEnd)
{
    ClipPlan plan;
    plan.AudioTimes = EveryMs(0, 20, 100);
    plan.MetadataDuration = 2;
    plan.TypeFlags = TypeFlags::Audio;
    const Clip clip = MakeClip(plan);
    Session session(clip.Image());
    ASSERT_NO_FATAL_FAILURE(session.StartAndPlay(Audio, 5, 80 * Ms));

    size_t from = session.Mark();
    ASSERT_EQ(session.Pipeline->Start(1000 * Ms), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamSeeked, Audio), from));
    session.RequestMany(Audio, 1);
    ASSERT_TRUE(session.Wait(Is(MEMediaSample, Audio), from));
    EXPECT_EQ(Of(session.Pipeline->Events(), MEMediaSample, Audio, from).front().SampleTime, 1000 * Ms);

    from = session.Mark();
    ASSERT_EQ(session.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(session.Wait(Is(MEStreamPaused, Audio), from));
    session.RequestMany(Audio, 1); // waits for the resume
    ASSERT_EQ(session.Pipeline->Start(-1), S_OK);
    ASSERT_TRUE(session.Wait(SampleAt(Audio, 1020 * Ms), from));
    session.RequestMany(Audio, 60);
    ASSERT_TRUE(session.Wait(Is(MEEndOfPresentation), from));
    ASSERT_TRUE(session.Wait(Is(MEEndOfStream, Audio), from));

    std::vector<PipelineEvent> events = session.Pipeline->Events();
    std::vector<PipelineEvent> after = Of(events, MEMediaSample, Audio, from);
    ASSERT_EQ(after.size(), 49u); // 1,020 ms to 1,980 ms
    EXPECT_EQ(after.back().SampleTime, 1980 * Ms);
    EXPECT_EQ(Of(events, MEEndOfStream, Audio).size(), 1u);
    EXPECT_TRUE(Of(events, MEError, -1).empty());
}

} // namespace

#include "stream/PlaybackHarness.h"

#include <future>

namespace {

using namespace flvtest;
using flvsource::EventRecord;
using flvsource::SampleRecord;

Clip ShortClip(uint8_t typeFlags = 0x05)
{
    ClipPlan plan;
    if (typeFlags & TypeFlags::Video)
        plan.VideoTimes = EveryMs(0, 40, 50);
    if (typeFlags & TypeFlags::Audio)
        plan.AudioTimes = EveryMs(0, 20, 100);
    plan.KeyInterval = 10;
    plan.MetadataDuration = 2;
    plan.TypeFlags = typeFlags;
    return MakeClip(plan);
}

// A presentation descriptor over streams with the given identifiers, all selected.
IMFPresentationDescriptor* DescriptorWithIds(std::vector<DWORD> ids)
{
    std::vector<IMFStreamDescriptor*> streams;
    for (DWORD id : ids) {
        IMFMediaType* type = nullptr;
        MFCreateMediaType(&type);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        IMFStreamDescriptor* stream = nullptr;
        MFCreateStreamDescriptor(id, 1, &type, &stream);
        type->Release();
        streams.push_back(stream);
    }
    IMFPresentationDescriptor* descriptor = nullptr;
    MFCreatePresentationDescriptor((DWORD)streams.size(), streams.data(), &descriptor);
    for (DWORD i = 0; i < streams.size(); ++i) {
        descriptor->SelectStream(i);
        streams[i]->Release();
    }
    return descriptor;
}

PROPVARIANT Empty()
{
    PROPVARIANT value;
    PropVariantInit(&value);
    return value;
}

TEST(StateMachineTest, StartRefusesBadArgumentsAtOnceAndQueuesNothing)
{
    OpenedSource opened(ShortClip().Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    IMFPresentationDescriptor* good = opened.Descriptor();
    IMFPresentationDescriptor* oneStream = DescriptorWithIds({0});
    IMFPresentationDescriptor* noneSelected = opened.Descriptor();
    noneSelected->DeselectStream(0);
    noneSelected->DeselectStream(1);
    PROPVARIANT empty = Empty();
    PROPVARIANT real = Empty();
    real.vt = VT_R8;
    real.dblVal = 1.0;
    PROPVARIANT negative = Empty();
    negative.vt = VT_I8;
    negative.hVal.QuadPart = -10000; // 1 ms before the presentation
    const GUID otherFormat = MFMediaType_Audio;
    const struct {
        const char* Label;
        IMFPresentationDescriptor* Descriptor;
        const GUID* Format;
        const PROPVARIANT* Position;
        HRESULT Expected;
    } cases[] = {
        {"no descriptor", nullptr, nullptr, &empty, E_INVALIDARG},
        {"no position", good, nullptr, nullptr, E_INVALIDARG},
        {"a time format", good, &otherFormat, &empty, MF_E_UNSUPPORTED_TIME_FORMAT},
        {"a VT_R8 position", good, nullptr, &real, MF_E_UNSUPPORTED_TIME_FORMAT},
        {"another stream count", oneStream, nullptr, &empty, E_INVALIDARG},
        {"nothing selected", noneSelected, nullptr, &empty, E_INVALIDARG},
        {"a negative position", good, nullptr, &negative, MF_E_INVALIDREQUEST},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opened.Source->Start(c.Descriptor, c.Format, c.Position), c.Expected) << c.Label;
    IMFMediaEvent* event = nullptr;
    EXPECT_EQ(opened.Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE);
    good->Release();
    oneStream->Release();
    noneSelected->Release();
}

TEST(StateMachineTest, AStartThatFailsInsideItsOperationReportsAndTheQueueGoesOn)
{
    Playback playback(ShortClip().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    IMFPresentationDescriptor* stranger = DescriptorWithIds({0, 7});
    PROPVARIANT empty = Empty();
    ASSERT_EQ(playback.Player->Start(empty, stranger), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEError, EventTimeoutMs));
    std::vector<EventRecord> events = playback.Player->Events();
    bool failedStart = false;
    for (const EventRecord& e : events) {
        if (e.Type == MESourceStarted) {
            EXPECT_EQ(e.Status, E_INVALIDARG);
            EXPECT_EQ(e.ValueType, VT_EMPTY);
            failedStart = true;
        }
        if (e.Type == MEError) {
            EXPECT_EQ(e.Status, E_INVALIDARG);
        }
    }
    EXPECT_TRUE(failedStart);
    size_t from = playback.Player->EventCount();
    ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from));
    stranger->Release();
}

TEST(StateMachineTest, PauseWhileStoppedIsAnInvalidTransition)
{
    Playback playback(ShortClip().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEError, EventTimeoutMs));
    std::vector<EventRecord> events = playback.Player->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Type, MESourcePaused);
    EXPECT_EQ(events[0].Status, MF_E_INVALID_STATE_TRANSITION);
    EXPECT_EQ(events[1].Status, MF_E_INVALID_STATE_TRANSITION);
}

TEST(StateMachineTest, StopTwiceStopsEveryActiveStreamAgain)
{
    Playback playback(ShortClip().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 1));
    for (int round = 1; round <= 2; ++round) {
        size_t from = playback.Player->EventCount();
        ASSERT_EQ(playback.Opened.Source->Stop(), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MESourceStopped, EventTimeoutMs, from)) << round;
        ASSERT_TRUE(playback.Player->WaitForType(MEStreamStopped, EventTimeoutMs, from, 0)) << round;
        ASSERT_TRUE(playback.Player->WaitForType(MEStreamStopped, EventTimeoutMs, from, 1)) << round;
    }
    EXPECT_EQ(playback.Player->CountOf(MEError), 0u);
}

TEST(StateMachineTest, TokensComeBackWithTheirSamplesInRequestOrder)
{
    Playback playback(ShortClip().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 0));
    IMFSample* a = nullptr;
    IMFSample* b = nullptr;
    MFCreateSample(&a); // any objects will do as tokens
    MFCreateSample(&b);
    ASSERT_EQ(playback.Player->RequestSample(0, a), S_OK);
    ASSERT_EQ(playback.Player->RequestSample(0, b), S_OK);
    ASSERT_EQ(playback.Player->RequestSample(0, nullptr), S_OK);
    ASSERT_TRUE(playback.Player->WaitForEvent(
        [](const EventRecord& e) { return e.Type == MEMediaSample && e.StreamId == 0 && e.SampleIndex >= 2; },
        EventTimeoutMs));
    std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[0].Token, static_cast<IUnknown*>(a));
    EXPECT_EQ(video[1].Token, static_cast<IUnknown*>(b));
    EXPECT_EQ(video[2].Token, nullptr) << "a request without a token gives a sample without one";
    EXPECT_EQ(video[0].Time, 0);
    EXPECT_EQ(video[1].Time, 400000);
    playback.Opened.Source->Shutdown();
    playback.Player.reset();
    a->Release();
    b->Release();
}

TEST(StateMachineTest, RequestsWhilePausedWaitAndAResumeDeliversAtOnce)
{
    Playback playback(ShortClip().Image(), false);
    ASSERT_EQ(playback.Opened.OpenResult, S_OK);
    ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 0));
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, 0, 0));
    size_t second = playback.Player->EventCount();
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, second, 0));
    const int64_t lastHandedOut = playback.Player->Samples().back().Time;

    size_t from = playback.Player->EventCount();
    ASSERT_EQ(playback.Opened.Source->Pause(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MESourcePaused, EventTimeoutMs, from));
    ASSERT_TRUE(playback.Player->WaitForType(MEStreamPaused, EventTimeoutMs, from, 0));
    ASSERT_EQ(playback.Player->RequestSample(0), S_OK) << "accepted while paused";
    // The pause and the request are ordered: a further stop or start would come after this.
    EXPECT_EQ(playback.Player->CountOf(MEMediaSample, 0), 2u);

    from = playback.Player->EventCount();
    ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
    ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 0)) << "held samples go out";
    // Events of different queues reach the transcript in no fixed order.
    ASSERT_TRUE(playback.Player->WaitForType(MESourceStarted, EventTimeoutMs, from));
    std::vector<EventRecord> events = playback.Player->Events();
    bool resumed = false;
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].Type == MESourceStarted) {
            resumed = true;
            EXPECT_TRUE(events[i].HasActualStart);
            EXPECT_EQ((uint64_t)events[i].Value, events[i].ActualStart);
            EXPECT_GT(events[i].Value, 0);
            // Not of a sample built ahead and still held: the presentation's position.
            EXPECT_EQ(events[i].Value, lastHandedOut) << "the time of the last sample handed out";
        }
    }
    EXPECT_TRUE(resumed);
}

TEST(StateMachineTest, ASeekWhileStartedOrPausedDropsQueuedSamples)
{
    for (bool pauseFirst : {false, true}) {
        Playback playback(ShortClip().Image(), false);
        ASSERT_EQ(playback.Opened.OpenResult, S_OK);
        ASSERT_EQ(playback.Player->StartFromCurrent(), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MESourceStarted, EventTimeoutMs));
        ASSERT_TRUE(playback.Player->WaitForType(MEStreamStarted, EventTimeoutMs, 0, 0));
        ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, 0, 0));
        if (pauseFirst) {
            size_t paused = playback.Player->EventCount();
            ASSERT_EQ(playback.Opened.Source->Pause(), S_OK);
            ASSERT_TRUE(playback.Player->WaitForType(MESourcePaused, EventTimeoutMs, paused));
        }
        size_t from = playback.Player->EventCount();
        ASSERT_EQ(playback.Player->StartAt(12000000), S_OK); // 1.2 s, a key frame
        ASSERT_TRUE(playback.Player->WaitForType(MEStreamSeeked, EventTimeoutMs, from, 0)) << pauseFirst;
        ASSERT_EQ(playback.Player->RequestSample(0), S_OK);
        ASSERT_TRUE(playback.Player->WaitForType(MEMediaSample, EventTimeoutMs, from, 0)) << pauseFirst;
        ASSERT_TRUE(playback.Player->WaitForType(MESourceSeeked, EventTimeoutMs, from)) << pauseFirst;
        std::vector<EventRecord> events = playback.Player->Events();
        std::vector<MediaEventType> sourceTypes;
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].StreamId == -1)
                sourceTypes.push_back(events[i].Type);
        }
        ASSERT_GE(sourceTypes.size(), 3u);
        EXPECT_EQ(sourceTypes[0], MEUpdatedStream);
        EXPECT_EQ(sourceTypes[1], MEUpdatedStream);
        EXPECT_EQ(sourceTypes[2], MESourceSeeked);
        std::vector<SampleRecord> video = playback.Player->SamplesOf(0);
        ASSERT_EQ(video.size(), 2u) << "the samples queued before the seek are gone";
        EXPECT_EQ(video[1].Time, 12000000) << "the key frame at 1.2 s";
        EXPECT_TRUE(video[1].Discontinuity);
        EXPECT_TRUE(video[1].CleanPoint);
    }
}

TEST(StateMachineTest, ABlockingGetEventWakesWithThePendingStartsFirstEvent)
{
    OpenedSource opened(ShortClip().Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    FLVSource* source = opened.Source;
    std::future<std::pair<HRESULT, MediaEventType>> waiter = std::async(std::launch::async, [source] {
        IMFMediaEvent* event = nullptr;
        HRESULT hr = source->GetEvent(0, &event);
        MediaEventType type = MEUnknown;
        if (event) {
            event->GetType(&type);
            event->Release();
        }
        return std::make_pair(hr, type);
    });
    IMFPresentationDescriptor* descriptor = opened.Descriptor();
    PROPVARIANT empty = Empty();
    ASSERT_EQ(source->Start(descriptor, nullptr, &empty), S_OK);
    if (waiter.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        source->Shutdown(); // releases the waiter, and the test fails below
    std::pair<HRESULT, MediaEventType> got = waiter.get();
    EXPECT_EQ(got.first, S_OK);
    EXPECT_EQ(got.second, MENewStream);
    descriptor->Release();
}

TEST(StateMachineTest, AfterShutdownEveryCallAnswersShutdown)
{
    OpenedSource opened(ShortClip().Image());
    ASSERT_EQ(opened.OpenResult, S_OK);
    IMFPresentationDescriptor* descriptor = opened.Descriptor();
    ASSERT_EQ(opened.Source->Stop(), S_OK); // queued just before the shutdown: runs as a no-op
    ASSERT_EQ(opened.Source->Shutdown(), S_OK);
    PROPVARIANT empty = Empty();
    IMFMediaEvent* event = nullptr;
    IMFPresentationDescriptor* clone = nullptr;
    DWORD characteristics = 0;
    EXPECT_EQ(opened.Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    EXPECT_EQ(opened.Source->Start(descriptor, nullptr, &empty), MF_E_SHUTDOWN);
    EXPECT_EQ(opened.Source->CreatePresentationDescriptor(&clone), MF_E_SHUTDOWN);
    EXPECT_EQ(opened.Source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
    EXPECT_EQ(opened.Source->Pause(), MF_E_SHUTDOWN);
    EXPECT_EQ(opened.Source->Shutdown(), MF_E_SHUTDOWN);
    descriptor->Release();
}

} // namespace

/*
 * Listeners fetch the events of the source and of each stream it announces, and Shared::OnEvent
 * turns every one into a PipelineEvent, appends it to the transcript and wakes the waiting test. A
 * newly announced stream gets a listener as well, and a started stream or a sample can be answered
 * with a request whose token leads the sample back to its issuer. The state is held through
 * shared_ptr by the pipeline, its listeners and its threads, because a listener can outlive the
 * pipeline. RequestSample is called with neither ThreadsLock nor Lock held.
 */
#include "support/RecordingPipeline.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "ClientCallback.h"
#include "handler/FLVByteStreamHandler.h"

namespace flvtest {

HRESULT STDMETHODCALLTYPE SampleToken::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // Shared::Tokens is keyed by this same IUnknown pointer, so the token that comes back with a
    // sample can be looked up by its address.
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE SampleToken::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE SampleToken::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

// Everything the listeners share with the pipeline; it outlives the pipeline while an event
// queue still holds a listener.
struct RecordingPipeline::Shared : std::enable_shared_from_this<RecordingPipeline::Shared> {
    explicit Shared(const Options& options) : Settings(options) {}

    // Const, so that listeners can read it without Lock.
    const Options Settings;
    std::mutex Lock;
    std::condition_variable Changed;
    // It only grows, so an index into it stays valid between two looks; WaitFor relies on that.
    std::vector<PipelineEvent> Events;
    // An identifier enters with its first announcement and keeps its entry until the pipeline is
    // destroyed.
    std::map<uint32_t, IMFMediaStream*> Streams; // referenced
    // As each entry keeps its token alive, no later token can get the same address, and a lookup
    // by pointer cannot find the wrong request.
    std::map<IUnknown*, SampleToken*> Tokens;    // every token handed out, referenced
    std::map<uint32_t, uint64_t> NextSequence;   // by issuer
    // Raised in Listen, lowered in ListenerGone; WaitUntilReleased waits for 0.
    uint32_t LiveListeners = 0;                  // callbacks and threads not yet let go
    std::atomic<bool> Detached{false};           // the pipeline has gone: no new listening
    std::atomic<bool> ShutdownMarked{false};
    std::atomic<uint32_t> AfterShutdown{0};
    std::mutex ThreadsLock;                      // taken before Lock when both are held
    std::vector<std::thread> Threads;

    HRESULT Request(uint32_t streamId, uint32_t issuer);
    void OnEvent(int32_t streamId, IMFMediaEvent* event);
    void Listen(IMFMediaEventGenerator* generator, int32_t streamId, bool blocking);
    void ListenerGone()
    {
        std::lock_guard<std::mutex> guard(Lock);
        --LiveListeners;
        Changed.notify_all();
    }
};

namespace {

// Re-arms BeginGetEvent after every event. It holds no reference of its own: the event queue's
// reference on a pending request, or the asynchronous result's during Invoke, keeps it alive,
// so it goes as soon as the queue drops its request at shutdown.
class EventListener final : public flvsource::ClientCallback {
public:
    EventListener(std::shared_ptr<RecordingPipeline::Shared> shared, IMFMediaEventGenerator* generator,
                  int32_t streamId)
        : Shared(std::move(shared)), Generator(generator), StreamId(streamId)
    {
        // The listener calls the generator again after each event, so it needs a reference for its
        // whole life.
        Generator->AddRef();
    }

    // Consumes the creation reference: on success the queue holds the listener.
    void Start()
    {
        // The order matters: a successful BeginGetEvent takes its own reference first. If nothing
        // was queued, the Release below is the last one, and the destructor takes the listener off
        // the count.
        Arm();
        Release();
    }

    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        IMFMediaEvent* event = nullptr;
        // A failure, such as the one a shut down queue reports, ends the chain: without a new Arm
        // the listener goes when the result lets go of it.
        if (SUCCEEDED(Generator->EndGetEvent(result, &event)) && event) {
            Shared->OnEvent(StreamId, event);
            event->Release();
            // Asking again only after OnEvent leaves one request pending at a time, so the events
            // of one generator are recorded in their order.
            Arm();
        }
        return S_OK;
    }

private:
    ~EventListener() override
    {
        // The generator is released before the count drops, so a test that sees no live listeners
        // also knows that their references are gone. The Shared member is destroyed after this
        // body, so the state is still there for ListenerGone.
        Generator->Release();
        Shared->ListenerGone();
    }

    void Arm()
    {
        if (Shared->Detached)
            return;
        // Read before the call: a request already under way when the shutdown is marked must not
        // be counted as one made after it.
        const bool afterShutdown = Shared->ShutdownMarked.load();
        HRESULT hr = Generator->BeginGetEvent(this, nullptr);
        if (afterShutdown && SUCCEEDED(hr))
            ++Shared->AfterShutdown;
    }

    std::shared_ptr<RecordingPipeline::Shared> Shared;
    IMFMediaEventGenerator* Generator;
    const int32_t StreamId;
};

// The blocking way: GetEvent in a loop until the generator refuses.
void ListenBlocking(std::shared_ptr<RecordingPipeline::Shared> shared, IMFMediaEventGenerator* generator,
                    int32_t streamId)
{
    // With flags 0, GetEvent blocks until there is an event or the queue is shut down. The
    // thread's copy of the shared_ptr keeps the state alive meanwhile.
    for (;;) {
        const bool afterShutdown = shared->ShutdownMarked.load();
        IMFMediaEvent* event = nullptr;
        HRESULT hr = generator->GetEvent(0, &event);
        if (FAILED(hr) || !event)
            break;
        if (afterShutdown)
            ++shared->AfterShutdown;
        shared->OnEvent(streamId, event);
        event->Release();
    }
    // This is the reference that Listen took for the thread; it goes before the count drops, as in
    // the EventListener.
    generator->Release();
    shared->ListenerGone();
}

// Gives -1 when the stream has no readable identifier; OnEvent then records the announcement but
// does not listen to the stream.
int32_t StreamIdOf(IMFMediaStream* stream)
{
    IMFStreamDescriptor* descriptor = nullptr;
    if (FAILED(stream->GetStreamDescriptor(&descriptor)) || !descriptor)
        return -1;
    DWORD id = 0;
    HRESULT hr = descriptor->GetStreamIdentifier(&id);
    descriptor->Release();
    return SUCCEEDED(hr) ? (int32_t)id : -1;
}

// A sample without a time or duration leaves the record's 0 in place.
void ReadSample(IMFSample* sample, bool keepBytes, PipelineEvent& record)
{
    LONGLONG value = 0;
    if (SUCCEEDED(sample->GetSampleTime(&value)))
        record.SampleTime = value;
    if (SUCCEEDED(sample->GetSampleDuration(&value)))
        record.SampleDuration = value;
    if (!keepBytes)
        return;
    DWORD count = 0;
    if (FAILED(sample->GetBufferCount(&count)))
        return;
    // The buffers are joined in index order, so buffers of 10 and 6 bytes give 16 bytes. One that
    // cannot be fetched or locked is left out.
    for (DWORD i = 0; i < count; ++i) {
        IMFMediaBuffer* buffer = nullptr;
        if (FAILED(sample->GetBufferByIndex(i, &buffer)) || !buffer)
            continue;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            record.Bytes.insert(record.Bytes.end(), data, data + length);
            buffer->Unlock();
        }
        buffer->Release();
    }
}

// A start or a seek sets one request going, and each delivered sample replaces the request it
// satisfied, so the number outstanding stays level.
bool AnswersWithRequest(MediaEventType type)
{
    return type == MEStreamStarted || type == MEStreamSeeked || type == MEMediaSample;
}

} // namespace

HRESULT RecordingPipeline::Shared::Request(uint32_t streamId, uint32_t issuer)
{
    IMFMediaStream* stream = nullptr;
    SampleToken* token = nullptr;
    {
        // The token enters the map before RequestSample is called, so a sample that arrives at
        // once on another thread still finds it there.
        std::lock_guard<std::mutex> guard(Lock);
        auto it = Streams.find(streamId);
        if (it == Streams.end())
            return E_INVALIDARG;
        stream = it->second;
        // The map's reference can go as soon as Lock is free, if the pipeline is destroyed
        // meanwhile; this one lasts through the call.
        stream->AddRef();
        // Sequences start at 0 for each issuer: the first two requests of issuer 3 carry 3/0 and
        // 3/1. A request that the stream refuses uses up its number too. The creation reference
        // passes to the map.
        token = new SampleToken(issuer, NextSequence[issuer]++);
        Tokens[static_cast<IUnknown*>(token)] = token;
        token->AddRef(); // for the call below, should the pipeline let go of its tokens meanwhile
    }
    // Never under Lock: the stream takes the source's lock, whose holder may be waiting to
    // hand an event to a listener.
    HRESULT hr = stream->RequestSample(token);
    token->Release();
    stream->Release();
    return hr;
}

void RecordingPipeline::Shared::OnEvent(int32_t streamId, IMFMediaEvent* event)
{
    PipelineEvent record;
    record.StreamId = streamId;
    event->GetType(&record.Type);
    event->GetStatus(&record.Status);
    PROPVARIANT value;
    // Makes the value empty, so that clearing it below is harmless even if GetValue fails.
    PropVariantInit(&value);
    IMFMediaStream* announced = nullptr;
    if (SUCCEEDED(event->GetValue(&value))) {
        if (value.vt == VT_I8) {
            record.HasValue = true;
            record.Value = value.hVal.QuadPart;
        } else if (value.vt == VT_UNKNOWN && value.punkVal) {
            if (record.Type == MEMediaSample) {
                IMFSample* sample = nullptr;
                if (SUCCEEDED(value.punkVal->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(&sample)))) {
                    ReadSample(sample, Settings.KeepBytes, record);
                    IUnknown* token = nullptr;
                    if (SUCCEEDED(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown,
                                                     reinterpret_cast<void**>(&token))) &&
                        token) {
                        record.HasToken = true;
                        std::lock_guard<std::mutex> guard(Lock);
                        // A token that is not in the map leaves HasToken true and KnownToken
                        // false, which tells a foreign token from a missing one.
                        auto it = Tokens.find(token);
                        if (it != Tokens.end()) {
                            record.KnownToken = true;
                            record.TokenIssuer = it->second->Issuer;
                            record.TokenSequence = it->second->Sequence;
                        }
                        token->Release();
                    }
                    sample->Release();
                }
            } else if (record.Type == MENewStream || record.Type == MEUpdatedStream) {
                // QueryInterface gives announced a reference of its own, so it stays usable after
                // the value is cleared.
                if (SUCCEEDED(value.punkVal->QueryInterface(IID_IMFMediaStream, reinterpret_cast<void**>(&announced))))
                    record.ObjectStreamId = StreamIdOf(announced);
            }
        }
    }
    PropVariantClear(&value);

    bool listen = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Number and append happen under one lock, so Arrival is also the event's index in the
        // transcript.
        record.Arrival = Events.size();
        Events.push_back(record);
        // A stream announced again, as by MEUpdatedStream, is recorded but gets no second
        // listener. Detached is checked because an entry added after the destructor has emptied
        // the map would not be released.
        if (announced && record.ObjectStreamId >= 0 && !Detached &&
            Streams.find((uint32_t)record.ObjectStreamId) == Streams.end()) {
            Streams[(uint32_t)record.ObjectStreamId] = announced;
            announced->AddRef();
            listen = true;
        }
        Changed.notify_all();
    }
    // Outside Lock, since Listen takes ThreadsLock first and then Lock. The announcement is
    // already in the transcript, so it comes before the events fetched from the stream here.
    if (listen)
        Listen(announced, record.ObjectStreamId, Settings.Streams == StreamListening::BlockingThreads);
    if (announced)
        announced->Release();
    // Last, so that the resulting sample stands after the event that caused it. The result is
    // dropped: a refusal, as after the last sample, simply ends the chain of requests.
    if (Settings.AnswerSamples && streamId >= 0 && SUCCEEDED(record.Status) && AnswersWithRequest(record.Type))
        Request((uint32_t)streamId, AnsweringIssuer);
}

void RecordingPipeline::Shared::Listen(IMFMediaEventGenerator* generator, int32_t streamId, bool blocking)
{
    // Checked under ThreadsLock: the pipeline sets Detached before it takes the threads away.
    std::lock_guard<std::mutex> threads(ThreadsLock);
    if (Detached)
        return;
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Counted before the listener exists, because it may end at once and count itself down;
        // from 0 the unsigned count would wrap.
        ++LiveListeners;
    }
    if (blocking) {
        // Taken here rather than in the thread, so that the generator cannot go before the thread
        // starts to run.
        generator->AddRef();
        Threads.emplace_back(ListenBlocking, shared_from_this(), generator, streamId);
        return;
    }
    (new EventListener(shared_from_this(), generator, streamId))->Start();
}

RecordingPipeline::RecordingPipeline(IMFMediaSource* source, const Options& options)
    : Source(source), State(std::make_shared<Shared>(options))
{
    Source->AddRef();
    // The source is listened to with callbacks even when the streams use threads; -1 marks its
    // events as no stream's. Listen calls shared_from_this, so State must already be owned by its
    // shared_ptr.
    State->Listen(Source, -1, false);
}

RecordingPipeline::~RecordingPipeline()
{
    // Set before the swap: a Listen that gets ThreadsLock later sees it and adds no thread that
    // would be left unjoined.
    State->Detached = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(State->ThreadsLock);
        threads.swap(State->Threads);
    }
    // Joined with no lock held, because a thread still handling an event may need ThreadsLock or
    // Lock before it can finish.
    for (std::thread& thread : threads)
        thread.join();
    std::lock_guard<std::mutex> guard(State->Lock);
    for (auto& entry : State->Streams)
        entry.second->Release();
    State->Streams.clear();
    // Only the map's references go; a token that a queued request or a sample still holds lives on
    // until that lets go.
    for (auto& entry : State->Tokens)
        entry.second->Release();
    State->Tokens.clear();
    Source->Release();
}

HRESULT RecordingPipeline::Start(int64_t position)
{
    IMFPresentationDescriptor* descriptor = nullptr;
    HRESULT hr = Source->CreatePresentationDescriptor(&descriptor);
    if (FAILED(hr))
        return hr;
    hr = Start(position, descriptor);
    descriptor->Release();
    return hr;
}

HRESULT RecordingPipeline::Start(int64_t position, IMFPresentationDescriptor* descriptor)
{
    PROPVARIANT start;
    PropVariantInit(&start);
    // Two seconds is 20000000. A negative position leaves the value at VT_EMPTY.
    if (position >= 0) {
        start.vt = VT_I8;
        start.hVal.QuadPart = position;
    }
    // The null time format means 100-ns units.
    return Source->Start(descriptor, nullptr, &start);
}

HRESULT RecordingPipeline::Request(uint32_t streamId, uint32_t issuer) { return State->Request(streamId, issuer); }

IMFMediaStream* RecordingPipeline::Stream(uint32_t streamId)
{
    std::lock_guard<std::mutex> guard(State->Lock);
    auto it = State->Streams.find(streamId);
    if (it == State->Streams.end())
        return nullptr;
    // Taken under Lock, so the destructor cannot drop the map's reference between the lookup and
    // this one.
    it->second->AddRef();
    return it->second;
}

// The predicate runs with Lock held, so it must not call Events, Request or other methods that
// take Lock.
bool RecordingPipeline::WaitFor(const std::function<bool(const PipelineEvent&)>& predicate, uint32_t timeoutMs,
                                size_t from)
{
    std::unique_lock<std::mutex> guard(State->Lock);
    // Kept across wake-ups, so each event is tested once. An index beyond the present end just
    // waits for the transcript to grow that far.
    size_t checked = from;
    return State->Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        for (; checked < State->Events.size(); ++checked) {
            if (predicate(State->Events[checked]))
                return true;
        }
        return false;
    });
}

bool RecordingPipeline::WaitForTheRunsEnd(uint32_t timeoutMs)
{
    // Looks from the start of the transcript, so an end that is already recorded counts.
    if (!WaitFor(EndsTheRun, timeoutMs))
        return false;
    std::set<int32_t> started;
    bool presentationEnded = false;
    for (const PipelineEvent& event : Events()) {
        if (event.StreamId >= 0 && event.Type == MEStreamStarted)
            started.insert(event.StreamId);
        presentationEnded = presentationEnded || (event.StreamId < 0 && event.Type == MEEndOfPresentation);
    }
    // After an error or a failed start, no stream has to reach its end.
    if (!presentationEnded)
        return true;
    for (int32_t id : started) {
        // Each wait has the full timeout: with 1000 ms and two started streams the method can take
        // about 3 seconds.
        if (!WaitFor([id](const PipelineEvent& e) { return e.StreamId == id && e.Type == MEEndOfStream; }, timeoutMs))
            return false;
    }
    return true;
}

std::vector<PipelineEvent> RecordingPipeline::Events()
{
    std::lock_guard<std::mutex> guard(State->Lock);
    return State->Events;
}

size_t RecordingPipeline::EventCount()
{
    std::lock_guard<std::mutex> guard(State->Lock);
    return State->Events.size();
}

void RecordingPipeline::MarkShutdown() { State->ShutdownMarked = true; }

uint32_t RecordingPipeline::EventsAfterShutdown() { return State->AfterShutdown.load(); }

bool RecordingPipeline::WaitUntilReleased(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(State->Lock);
    return State->Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return State->LiveListeners == 0; });
}

HRESULT OpenThroughHandler(IMFByteStream* byteStream, const wchar_t* url, IMFMediaSource** source)
{
    *source = nullptr;
    IMFByteStreamHandler* handler = nullptr;
    HRESULT hr =
        FLVByteStreamHandler::CreateInstance(nullptr, IID_IMFByteStreamHandler, reinterpret_cast<void**>(&handler));
    if (FAILED(hr))
        return hr;
    hr = OpenWithHandler(handler, byteStream, url, source);
    handler->Release();
    return hr;
}

HRESULT OpenWithHandler(IMFByteStreamHandler* handler, IMFByteStream* byteStream, const wchar_t* url,
                        IMFMediaSource** source)
{
    *source = nullptr;
    IUnknown* object = nullptr;
    // The creation ends on the platform's callback thread, as the source resolver ends it.
    HRESULT ended = E_ABORT;
    // BeginCreateObject only reports that the creation has started; the outcome is what
    // EndCreateObject returns in this callback, stored in ended.
    flvsource::CompletionCallback* callback = new flvsource::CompletionCallback([&](IMFAsyncResult* result) {
        MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
        ended = handler->EndCreateObject(result, &type, &object);
    });
    IUnknown* cookie = nullptr;
    HRESULT hr = handler->BeginCreateObject(byteStream, url, MF_RESOLUTION_MEDIASOURCE, nullptr, &cookie, callback, nullptr);
    if (SUCCEEDED(hr)) {
        IMFAsyncResult* result = callback->Wait(30000);
        // No result from the wait counts as E_ABORT.
        hr = result ? ended : E_ABORT;
        if (result)
            result->Release();
    }
    callback->Release();
    if (SUCCEEDED(hr) && object)
        hr = object->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
    if (object)
        object->Release();
    return hr;
}

// The condition is tested before the deadline, so even a timeout of 0 looks once. The steady clock
// keeps a change of the system time from altering the wait.
bool Eventually(const std::function<bool()>& condition, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EndsTheRun(const PipelineEvent& event)
{
    // Even a failed stream event does not end the run; only the source's own events can.
    if (event.StreamId >= 0)
        return false;
    if (event.Type == MEEndOfPresentation || event.Type == MEError)
        return true;
    // MESourceStarted with S_OK gives false, with E_FAIL true.
    return (event.Type == MESourceStarted || event.Type == MESourceSeeked) && FAILED(event.Status);
}

} // namespace flvtest

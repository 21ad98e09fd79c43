/*
 * Runs a media source and records what comes back. A Listener on the source and one on each
 * announced stream pass events to OnEvent, which logs them, counts samples, calls the sink and
 * decides under Lock which streams get a new request; the requests themselves go out after the
 * lock is dropped. The waiting methods sleep on Changed until OnEvent reports something they look
 * at. A Listener's DetachLock is taken first and the player's Lock inside it, so Detach must not
 * be called with Lock held. The sink and the wait predicates run under Lock and must not call
 * methods that take it.
 */
#include "SourcePlayer.h"

#include <chrono>

#include "ClientCallback.h"

namespace flvsource {

// Re-arms BeginGetEvent after every event until its generator shuts down; the pending request's
// own reference keeps it alive, so a late completion never reaches a freed object.
class SourcePlayer::Listener final : public ClientCallback {
public:
    Listener(SourcePlayer* owner, IMFMediaEventGenerator* generator, int32_t streamId)
        : Owner(owner), Generator(generator), StreamId(streamId)
    {
        Generator->AddRef();
    }

    HRESULT Arm()
    {
        std::lock_guard<std::recursive_mutex> guard(DetachLock);
        if (!Generator)
            return MF_E_SHUTDOWN;
        // The event queue holds its own reference on the callback while the request is pending.
        return Generator->BeginGetEvent(this, nullptr);
    }

    // Called by the owner before it goes: later events are ignored, and the generator is let go
    // even while a request is pending (some event queues keep a pending request after shutdown).
    void Detach()
    {
        // Taking the lock waits for an Invoke on another thread to finish, so Owner is not used
        // after Detach returns. The generator is released outside the lock, since that may set off
        // its own teardown.
        IMFMediaEventGenerator* generator;
        {
            std::lock_guard<std::recursive_mutex> guard(DetachLock);
            Owner = nullptr;
            generator = Generator;
            Generator = nullptr;
        }
        if (generator)
            generator->Release();
    }

    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        // Re-armed under the same hold of the lock: the next event's Invoke, on whatever
        // thread, waits for this one to return.
        std::lock_guard<std::recursive_mutex> guard(DetachLock);
        // Detached while the request was pending: there is nothing left to end or to re-arm.
        if (!Generator)
            return S_OK;
        IMFMediaEvent* event = nullptr;
        // EndGetEvent fails once the generator has shut down; no new request follows and the
        // listener falls silent.
        const bool rearm = SUCCEEDED(Generator->EndGetEvent(result, &event));
        if (Owner && event)
            Owner->OnEvent(StreamId, event);
        if (event)
            event->Release();
        // Owner is checked again because OnEvent may have led to a Detach on this same thread.
        // Detach clears both pointers together, so a set Owner means a set Generator.
        if (rearm && Owner)
            Generator->BeginGetEvent(this, nullptr);
        return S_OK;
    }

private:
    ~Listener() override
    {
        if (Generator)
            Generator->Release();
    }

    // Recursive, so that a thread already inside Invoke can enter Arm or Detach without blocking
    // on itself.
    std::recursive_mutex DetachLock;
    SourcePlayer* Owner;
    IMFMediaEventGenerator* Generator;
    int32_t StreamId;
};

SourcePlayer::SourcePlayer(IMFMediaSource* source) : Source(source)
{
    Source->AddRef();
    Listen(Source, -1);
}

SourcePlayer::~SourcePlayer()
{
    // The list is taken out under Lock but detached without it: Detach waits for a running Invoke,
    // and that one may itself be waiting for Lock in OnEvent.
    std::vector<Listener*> listeners;
    {
        std::lock_guard<std::mutex> guard(Lock);
        listeners.swap(Listeners);
    }
    for (Listener* listener : listeners) {
        listener->Detach();
        listener->Release();
    }
    for (auto& entry : StreamsById)
        entry.second->Release();
    // ReadSample left one reference per token with its record.
    for (SampleRecord& sample : SampleLog) {
        if (sample.Token)
            sample.Token->Release();
    }
    Source->Release();
}

// Must be called without Lock, which it takes itself and which is not recursive. The list's
// pointer is what the destructor later detaches and releases.
void SourcePlayer::Listen(IMFMediaEventGenerator* generator, int32_t streamId)
{
    Listener* listener = new Listener(this, generator, streamId);
    {
        std::lock_guard<std::mutex> guard(Lock);
        Listeners.push_back(listener);
    }
    listener->Arm();
}

// Sends no request itself: turned on in mid-play, it takes effect at a stream's next start, seek
// or sample event.
void SourcePlayer::SetFreeRunning(bool freeRunning)
{
    std::lock_guard<std::mutex> guard(Lock);
    FreeRunning = freeRunning;
}

// Sample times are noted only while a lead is set, so a lead set in mid-play counts from each
// stream's next sample.
void SourcePlayer::SetMaxLead(int64_t lead)
{
    std::lock_guard<std::mutex> guard(Lock);
    MaxLead = lead;
}

// Call under Lock. With a MaxLead of 5000000, a stream at 20000000 is ahead of one at 14000000, as
// 6000000 is more. The stream with the lowest time is never ahead, so the streams cannot all hold
// each other back.
bool SourcePlayer::Ahead(uint32_t streamId) const
{
    auto self = Paces.find(streamId);
    if (MaxLead < 0 || self == Paces.end() || !self->second.HasTime)
        return false;
    for (const auto& other : Paces) {
        if (other.first != streamId && other.second.HasTime && !other.second.Ended &&
            self->second.LastTime - other.second.LastTime > MaxLead)
            return true;
    }
    return false;
}

// Held is cleared as a stream is collected, so its request goes out once. The caller sends the
// requests after dropping Lock and then releases the references.
void SourcePlayer::ReleaseHeld(std::vector<IMFMediaStream*>& out)
{
    for (auto& entry : Paces) {
        if (!entry.second.Held || Ahead(entry.first) || !StreamsById.count(entry.first))
            continue;
        entry.second.Held = false;
        IMFMediaStream* stream = StreamsById[entry.first];
        stream->AddRef();
        out.push_back(stream);
    }
}

void SourcePlayer::SetKeepBytes(bool keep)
{
    std::lock_guard<std::mutex> guard(Lock);
    KeepBytes = keep;
}

void SourcePlayer::SetKeepSamples(bool keep)
{
    std::lock_guard<std::mutex> guard(Lock);
    KeepSamples = keep;
}

// OnEvent calls the sink under the same lock, so when this returns the former sink is no longer
// running.
void SourcePlayer::SetEventSink(EventSink sink)
{
    std::lock_guard<std::mutex> guard(Lock);
    Sink = std::move(sink);
}

namespace {

// Gives -1 when the identifier cannot be read; OnEvent then neither stores the stream nor listens
// to it.
int32_t StreamIdOf(IMFMediaStream* stream)
{
    IMFStreamDescriptor* descriptor = nullptr;
    DWORD id = 0;
    if (FAILED(stream->GetStreamDescriptor(&descriptor)))
        return -1;
    HRESULT hr = descriptor->GetStreamIdentifier(&id);
    descriptor->Release();
    return SUCCEEDED(hr) ? (int32_t)id : -1;
}

// What the sample does not carry keeps the record's default, so a DecodeTime of -1 means there was
// none.
void ReadSample(IMFSample* sample, bool keepBytes, SampleRecord& record)
{
    LONGLONG value = 0;
    if (SUCCEEDED(sample->GetSampleTime(&value)))
        record.Time = value;
    if (SUCCEEDED(sample->GetSampleDuration(&value)))
        record.Duration = value;
    UINT32 flag = 0;
    if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &flag))) {
        record.HasCleanPoint = true;
        record.CleanPoint = flag != 0;
    }
    flag = 0;
    if (SUCCEEDED(sample->GetUINT32(MFSampleExtension_Discontinuity, &flag)))
        record.Discontinuity = flag != 0;
    UINT64 decodeTime = 0;
    if (SUCCEEDED(sample->GetUINT64(MFSampleExtension_DecodeTimestamp, &decodeTime)))
        record.DecodeTime = (int64_t)decodeTime;
    IUnknown* token = nullptr;
    if (SUCCEEDED(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, reinterpret_cast<void**>(&token))))
        record.Token = token; // the transcript keeps the reference
    ForEachBuffer(sample, [&](const BYTE* data, DWORD length) {
        if (keepBytes)
            record.Bytes.insert(record.Bytes.end(), data, data + length);
        else
            record.Bytes.resize(record.Bytes.size() + length);
    });
}

} // namespace

void SourcePlayer::OnEvent(int32_t streamId, IMFMediaEvent* event)
{
    EventRecord record;
    record.StreamId = streamId;
    event->GetType(&record.Type);
    event->GetStatus(&record.Status);
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    record.ValueType = value.vt;
    if (value.vt == VT_I8)
        record.Value = value.hVal.QuadPart;
    else if (value.vt == VT_R4)
        record.Value = (int64_t)(value.fltVal * 1000);
    else if (value.vt == VT_BOOL)
        record.Value = value.boolVal ? 1 : 0;
    // The actual start belongs to the start events: a pipeline does not look for it on samples.
    UINT64 actual = 0;
    if (record.Type != MEMediaSample && SUCCEEDED(event->GetUINT64(MF_EVENT_SOURCE_ACTUAL_START, &actual))) {
        record.HasActualStart = true;
        record.ActualStart = actual;
    }

    // QueryInterface takes a reference of its own, which keeps the object alive after
    // PropVariantClear drops the event's. Both are released at the end of this method.
    IMFMediaStream* newStream = nullptr;
    IMFSample* sample = nullptr;
    if (value.vt == VT_UNKNOWN && value.punkVal) {
        if (record.Type == MENewStream || record.Type == MEUpdatedStream)
            value.punkVal->QueryInterface(IID_IMFMediaStream, reinterpret_cast<void**>(&newStream));
        else if (record.Type == MEMediaSample)
            value.punkVal->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(&sample));
    }
    PropVariantClear(&value);

    bool request = false;
    bool listen = false;
    bool wake = false;
    IMFMediaStream* requestFrom = nullptr;
    std::vector<IMFMediaStream*> released;
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (newStream) {
            record.ObjectStreamId = StreamIdOf(newStream);
            // A stream updated under a known identifier is not stored again and gets no second
            // listener, which would see its events twice.
            if (record.ObjectStreamId >= 0 && !StreamsById.count((uint32_t)record.ObjectStreamId)) {
                StreamsById[(uint32_t)record.ObjectStreamId] = newStream;
                // This reference belongs to the map and lasts until the destructor.
                newStream->AddRef();
                listen = true;
            }
        }
        bool log = true;
        if (sample) {
            SampleCounts[(uint32_t)streamId]++;
            if (KeepSamples) {
                SampleRecord taken;
                taken.StreamId = (uint32_t)streamId;
                ReadSample(sample, KeepBytes, taken);
                SampleByteCount += taken.Bytes.size();
                // Taken before the push, so it is the index the new record is about to get.
                record.SampleIndex = (int32_t)SampleLog.size();
                SampleLog.push_back(std::move(taken));
            } else {
                DWORD length = 0;
                if (SUCCEEDED(sample->GetTotalLength(&length)))
                    SampleByteCount += length;
                // The event stays out of the log as well, so a long play does not make it grow
                // with each sample.
                log = false;
            }
        }
        // Also reached by samples that are not logged, which lets a caller print a whole play
        // without storing it.
        if (Sink)
            Sink(record, sample);
        if (log)
            EventLog.push_back(record);
        // Waiters look at the transcript's events and the sample counts only: a sample that
        // enters neither wakes nobody, which saves a thread switch per sample.
        wake = log || (sample && SampleCountWaiters > 0);
        // A stream's start or seek brings the first request and each sample the next one, so one
        // request leads to another until the stream ends.
        request = FreeRunning && streamId >= 0 && record.Status == S_OK &&
                  (record.Type == MEStreamStarted || record.Type == MEStreamSeeked || record.Type == MEMediaSample);
        if (MaxLead >= 0 && streamId >= 0) {
            Pace& pace = Paces[(uint32_t)streamId];
            if (sample) {
                LONGLONG time = 0;
                if (SUCCEEDED(sample->GetSampleTime(&time)))
                    pace.HasTime = true, pace.LastTime = time;
            }
            if (record.Type == MEEndOfStream)
                pace.Ended = true;
            // A start or seek forgets the old position, end and hold. Without this, times from
            // before a seek would be compared with those after it; with no time yet, the stream is
            // not ahead and its first request goes out.
            if (record.Type == MEStreamStarted || record.Type == MEStreamSeeked)
                pace = Pace();
            // The request is put off, not lost: ReleaseHeld looks at it again at later stream
            // events, when the others have caught up or ended.
            if (request && Ahead((uint32_t)streamId)) {
                pace.Held = true;
                request = false;
            }
            ReleaseHeld(released);
        }
        if (request && StreamsById.count((uint32_t)streamId)) {
            // Referenced here because it is used after the lock is gone.
            requestFrom = StreamsById[(uint32_t)streamId];
            requestFrom->AddRef();
        }
    }
    // Requests are sent without Lock, so that a source which delivers events during the call does
    // not meet a lock held by this thread.
    for (IMFMediaStream* stream : released) {
        stream->RequestSample(nullptr);
        stream->Release();
    }
    // Waits until here because Listen takes Lock; newStream is still held by the local reference.
    if (listen)
        Listen(newStream, record.ObjectStreamId);
    if (requestFrom) {
        requestFrom->RequestSample(nullptr);
        requestFrom->Release();
    }
    if (newStream)
        newStream->Release();
    if (sample)
        sample->Release();
    // What the waiters check was changed under Lock above, so they find it when they wake.
    if (wake)
        Changed.notify_all();
}

// Without a descriptor, a fresh one is made for this start and released again; one passed in stays
// the caller's.
HRESULT SourcePlayer::Start(const PROPVARIANT& position, IMFPresentationDescriptor* descriptor)
{
    IMFPresentationDescriptor* own = nullptr;
    if (!descriptor) {
        HRESULT hr = Source->CreatePresentationDescriptor(&own);
        if (FAILED(hr))
            return hr;
        descriptor = own;
    }
    // The null time format means that the position is in 100-ns units.
    HRESULT hr = Source->Start(descriptor, nullptr, &position);
    if (own)
        own->Release();
    return hr;
}

HRESULT SourcePlayer::StartAt(int64_t position100ns)
{
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = position100ns;
    return Start(position);
}

// An empty position asks the source to go on from where it is, or from the beginning at a first
// start.
HRESULT SourcePlayer::StartFromCurrent()
{
    PROPVARIANT position;
    PropVariantInit(&position);
    return Start(position);
}

// Gives E_INVALIDARG for an identifier no stream has been announced under.
HRESULT SourcePlayer::RequestSample(uint32_t streamId, IUnknown* token)
{
    IMFMediaStream* stream = Stream(streamId);
    return stream ? stream->RequestSample(token) : E_INVALIDARG;
}

// Entries stay in the map until the destructor, so the pointer is good for as long as the player
// lives.
IMFMediaStream* SourcePlayer::Stream(uint32_t streamId)
{
    std::lock_guard<std::mutex> guard(Lock);
    auto it = StreamsById.find(streamId);
    return it == StreamsById.end() ? nullptr : it->second;
}

// A timeout of 0 tests what is already logged and returns. Samples that are not kept do not enter
// the log, so no predicate sees them.
bool SourcePlayer::WaitForEvent(const std::function<bool(const EventRecord&)>& predicate, uint32_t timeoutMs,
                                size_t from)
{
    std::unique_lock<std::mutex> guard(Lock);
    // Kept from one wake to the next, so each event is tested once per call.
    size_t checked = from;
    return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        for (; checked < EventLog.size(); ++checked) {
            if (predicate(EventLog[checked]))
                return true;
        }
        return false;
    });
}

// A streamId of -2 matches events from anywhere, -1 only the source's own.
bool SourcePlayer::WaitForType(MediaEventType type, uint32_t timeoutMs, size_t from, int32_t streamId)
{
    return WaitForEvent(
        [&](const EventRecord& e) { return e.Type == type && (streamId == -2 || e.StreamId == streamId); },
        timeoutMs, from);
}

// Counts logged events, so MEMediaSample adds nothing while samples are not kept; SampleCount
// counts those.
size_t SourcePlayer::CountOf(MediaEventType type, int32_t streamId)
{
    std::lock_guard<std::mutex> guard(Lock);
    size_t count = 0;
    for (const EventRecord& e : EventLog)
        count += e.Type == type && (streamId == -2 || e.StreamId == streamId);
    return count;
}

std::vector<EventRecord> SourcePlayer::Events()
{
    std::lock_guard<std::mutex> guard(Lock);
    return EventLog;
}

// The copies carry Token without a reference of their own: the player's log holds the only one.
std::vector<SampleRecord> SourcePlayer::Samples()
{
    std::lock_guard<std::mutex> guard(Lock);
    return SampleLog;
}

std::vector<SampleRecord> SourcePlayer::SamplesOf(uint32_t streamId)
{
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<SampleRecord> out;
    for (const SampleRecord& s : SampleLog) {
        if (s.StreamId == streamId)
            out.push_back(s);
    }
    return out;
}

size_t SourcePlayer::EventCount()
{
    std::lock_guard<std::mutex> guard(Lock);
    return EventLog.size();
}

uint64_t SourcePlayer::SampleCount(uint32_t streamId)
{
    std::lock_guard<std::mutex> guard(Lock);
    auto it = SampleCounts.find(streamId);
    return it == SampleCounts.end() ? 0 : it->second;
}

uint64_t SourcePlayer::SampleBytes()
{
    std::lock_guard<std::mutex> guard(Lock);
    return SampleByteCount;
}

// Counts from the player's creation, not from the last start. To wait for 3 more samples after a
// seek, pass SampleCount plus 3.
bool SourcePlayer::WaitForSampleCount(uint32_t streamId, uint64_t count, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(Lock);
    // Raised under Lock before the sleep, so OnEvent sees it and wakes this thread even for
    // samples that are not logged.
    ++SampleCountWaiters;
    bool reached = Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return SampleCounts[streamId] >= count; });
    --SampleCountWaiters;
    return reached;
}

// A type without a case is named by its number, so 9999 would give "event 9999".
std::string SourcePlayer::EventName(MediaEventType type)
{
    switch (type) {
    case MENewStream: return "MENewStream";
    case MEUpdatedStream: return "MEUpdatedStream";
    case MESourceStarted: return "MESourceStarted";
    case MESourceSeeked: return "MESourceSeeked";
    case MESourcePaused: return "MESourcePaused";
    case MESourceStopped: return "MESourceStopped";
    case MEStreamStarted: return "MEStreamStarted";
    case MEStreamSeeked: return "MEStreamSeeked";
    case MEStreamPaused: return "MEStreamPaused";
    case MEStreamStopped: return "MEStreamStopped";
    case MEMediaSample: return "MEMediaSample";
    case MEEndOfStream: return "MEEndOfStream";
    case MEEndOfPresentation: return "MEEndOfPresentation";
    case MEError: return "MEError";
    case MESourceRateChanged: return "MESourceRateChanged";
    case MEStreamTick: return "MEStreamTick";
    case MEStreamThinMode: return "MEStreamThinMode";
    default: return "event " + std::to_string((int)type);
    }
}

} // namespace flvsource

// FLVSource: construction, interfaces, the event generator and the state machine's operations.
#include "source/FLVSource.h"

#include <new>

#include "stream/FLVStream.h"
#include "support/Result.h"
#include "support/Trace.h"

namespace {

// Wraps a time in the 100-nanosecond units of Media Foundation, so 5 seconds is 50,000,000. A
// VT_I8 value owns no memory, which is why the callers never clear it.
PROPVARIANT PositionValue(int64_t position)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = position;
    return value;
}

} // namespace

FLVSource::FLVSource(HRESULT& result) : OpQueue<SourceOp>(Lock)
{
    // A constructor cannot return a failure, so it goes out through the reference. The count is 1
    // even then, and the creator still has to release the object.
    result = MFCreateEventQueue(&EventQueue);
}

// Shutdown leaves the reader alone, because a read of the running operation may still be waiting
// in it; the reference is dropped here instead. The gate is cleared first: the reader holds it as
// a bare pointer to this object and could outlive it if someone else holds a reference.
FLVSource::~FLVSource()
{
    if (State != SourceState::Shutdown)
        Shutdown();
    if (Reader) {
        Reader->SetReadGate(nullptr);
        Reader->Release();
    }
    Fixups.Clear();
    ReleaseStreams();
}

// Drops the table's references and sets the count to 0, so that later loops over the streams do
// nothing. A second call finds only null slots.
void FLVSource::ReleaseStreams()
{
    for (uint32_t i = 0; i < MaxStreams; ++i) {
        if (Streams[i]) {
            Streams[i]->Release();
            Streams[i] = nullptr;
        }
    }
    StreamCount = 0;
}

// QISearch takes the reference for the caller and answers IUnknown with the table's first entry,
// so the object keeps one COM identity although several of its bases derive from IUnknown.
HRESULT STDMETHODCALLTYPE FLVSource::QueryInterface(REFIID riid, void** ppv)
{
    static const QITAB table[] = {
        QITABENT(FLVSource, IMFMediaEventGenerator),
        QITABENT(FLVSource, IMFMediaSource),
        QITABENT(FLVSource, IMFRateControl),
        QITABENT(FLVSource, IMFRateSupport),
        QITABENT(FLVSource, IMFGetService),
        {nullptr, 0},
    };
    return QISearch(this, table, riid, ppv);
}

ULONG STDMETHODCALLTYPE FLVSource::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE FLVSource::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE FLVSource::GetEvent(DWORD flags, IMFMediaEvent** event)
{
    // Shutdown may release EventQueue and set it to null while this thread waits outside the lock,
    // so the wait runs on a reference of its own.
    IMFMediaEventQueue* queue;
    {
        AutoLock lock(Lock);
        RETURN_IF_FAILED(CheckShutdown());
        queue = EventQueue;
        queue->AddRef();
    }
    // Outside the lock: the wait may block until an operation produces the event.
    HRESULT hr = queue->GetEvent(flags, event);
    queue->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE FLVSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state)
{
    // The lock can stay held here, unlike in GetEvent: the call registers the callback and returns
    // without waiting for an event.
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    return EventQueue->BeginGetEvent(callback, state);
}

HRESULT STDMETHODCALLTYPE FLVSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event)
{
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    return EventQueue->EndGetEvent(result, event);
}

HRESULT STDMETHODCALLTYPE FLVSource::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                const PROPVARIANT* value)
{
    // Operations call this with Lock already held, so the lock has to be re-entrant. After a
    // shutdown EventQueue is null, and the check keeps it from being used.
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    return EventQueue->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT STDMETHODCALLTYPE FLVSource::GetCharacteristics(DWORD* characteristics)
{
    if (!characteristics)
        return E_POINTER;
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    *characteristics = MFMEDIASOURCE_CAN_PAUSE | (CanSeek ? MFMEDIASOURCE_CAN_SEEK : 0) |
                       (SlowSeek ? MFMEDIASOURCE_HAS_SLOW_SEEK : 0) | (Live ? MFMEDIASOURCE_IS_LIVE : 0);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FLVSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor)
{
    if (!descriptor)
        return E_POINTER;
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    if (State == SourceState::Created || State == SourceState::Opening || !PresentationDescriptor)
        return MF_E_NOT_INITIALIZED;
    // A clone: the pipeline's selection changes never touch our own copy.
    return PresentationDescriptor->Clone(descriptor);
}

// Checks the request and queues a StartOp; the streams start later, when RunStart gets its turn.
// S_OK therefore means accepted, and the outcome arrives as an event. VT_EMPTY asks for no
// particular position, and RunStart chooses one.
HRESULT STDMETHODCALLTYPE FLVSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                           const PROPVARIANT* startPosition)
{
    if (!startPosition || !descriptor)
        return E_INVALIDARG;
    if (timeFormat && !IsEqualGUID(*timeFormat, GUID_NULL))
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (startPosition->vt != VT_I8 && startPosition->vt != VT_EMPTY)
        return MF_E_UNSUPPORTED_TIME_FORMAT;

    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    if (State == SourceState::Created || State == SourceState::Opening)
        return MF_E_NOT_INITIALIZED;
    // The documented answer for a start outside the presentation: a quiet start at 0 would
    // report a position that the caller never asked for.
    if (startPosition->vt == VT_I8 && startPosition->hVal.QuadPart < 0)
        return MF_E_INVALIDREQUEST;
    // A source that cannot seek starts only where it stands.
    if (!CanSeek && startPosition->vt == VT_I8 && startPosition->hVal.QuadPart != LastSampleTime)
        return MF_E_INVALIDREQUEST;

    // ApplySelection and StartSelectedStreams index the descriptor up to StreamCount, so a
    // descriptor with another number of entries is turned away here.
    DWORD count = 0;
    RETURN_IF_FAILED(descriptor->GetStreamDescriptorCount(&count));
    if (count != StreamCount)
        return E_INVALIDARG;
    bool anySelected = false;
    for (DWORD i = 0; i < count && !anySelected; ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        RETURN_IF_FAILED(descriptor->GetStreamDescriptorByIndex(i, &selected, &stream));
        // Only the selected flag matters in this pass, so the reference that came with it is given
        // back at once.
        stream->Release();
        anySelected = selected != FALSE;
    }
    if (!anySelected)
        return E_INVALIDARG;
    // A current type that a selected stream does not offer is refused before anything is queued.
    for (DWORD i = 0; i < count; ++i) {
        // An entry that names none of the source's streams is passed over here. ApplySelection
        // meets it again when the operation runs, and the failure then goes out with the
        // MESourceStarted event.
        BOOL selected = FALSE;
        FLVStream* stream = nullptr;
        if (SUCCEEDED(StreamOfDescriptor(descriptor, i, &selected, &stream)) && selected)
            RETURN_IF_FAILED(stream->CheckCurrentType());
    }

    StartOp* op = new (std::nothrow) StartOp(descriptor, startPosition);
    if (!op)
        return E_OUTOFMEMORY;
    // Result carries what went wrong while the operation was built; such an operation is released
    // without being queued.
    HRESULT hr = op->Result;
    if (SUCCEEDED(hr))
        hr = EnqueueOperation(op);
    op->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE FLVSource::Stop()
{
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    if (State == SourceState::Created || State == SourceState::Opening)
        return MF_E_NOT_INITIALIZED;
    return PostOperation(OpStop);
}

HRESULT STDMETHODCALLTYPE FLVSource::Pause()
{
    // No playing state is required here, because operations queued ahead may still change it.
    // RunPause decides when its turn comes and reports a refusal through events.
    AutoLock lock(Lock);
    RETURN_IF_FAILED(CheckShutdown());
    return PostOperation(OpPause);
}

// Stamps the operation with the presentation current at the time of posting. RunEndOfStream
// compares that number: an end posted during presentation 3 is ignored once a start or stop has
// moved the counter to 4.
HRESULT FLVSource::PostOperation(SourceOpType type)
{
    SourceOp* op = new (std::nothrow) SourceOp(type);
    if (!op)
        return E_OUTOFMEMORY;
    op->Presentation = Presentation;
    HRESULT hr = EnqueueOperation(op);
    op->Release();
    return hr;
}

// Holds the queue back while an operation is current. CompleteOperation clears CurrentOp and
// schedules the queue again, so each Run method must reach it on its failure paths too.
HRESULT FLVSource::CheckOperation(SourceOp*) { return CurrentOp ? MF_E_NOTACCEPTING : S_OK; }

// Tells a reader about to wait whether it may leave the lock. That holds only on the thread
// RunOperation recorded; between operations the record is 0, which is no thread's id. A shutdown
// already under way refuses the wait.
HRESULT FLVSource::BeginWait(bool& outside)
{
    outside = false;
    if (ShuttingDown.load())
        return MF_E_SHUTDOWN;
    // Only an operation's thread gives the lock up: the open and the callers' threads keep it.
    outside = OperationThread.load() == GetCurrentThreadId();
    if (outside)
        ReadWaiting = true;
    return S_OK;
}

// Needs Lock held again after an outside wait, since it touches ReadWaiting and State. A shutdown
// may have finished meanwhile, which State shows, or may still be waiting for the lock, which only
// the ShuttingDown flag shows. Without an outside wait the lock was never given up, so State
// cannot have changed.
HRESULT FLVSource::EndWait(bool outside)
{
    if (outside) {
        ReadWaiting = false;
        if (State == SourceState::Shutdown)
            return MF_E_SHUTDOWN;
    }
    return ShuttingDown.load() ? MF_E_SHUTDOWN : S_OK;
}

// Keeps changes in the order they were made. With all 8 slots taken, a ninth change only rewrites
// the To of the last slot; its From stays, so the chain from the first mode to the final one
// remains unbroken.
void FLVSource::DeferRateChange(TrickMode from, TrickMode to)
{
    // Beyond the room, the last change absorbs the next: only its end state is kept.
    if (DeferredRateChangeCount == MaxDeferredRateChanges) {
        DeferredRateChanges[MaxDeferredRateChanges - 1].To = to;
        return;
    }
    DeferredRateChanges[DeferredRateChangeCount++] = {from, to};
}

void FLVSource::ApplyDeferredRateChanges()
{
    // Each change goes to every stream before the next one is applied, so all of them pass through
    // the same sequence of modes.
    for (int c = 0; c < DeferredRateChangeCount; ++c) {
        for (uint32_t i = 0; i < StreamCount; ++i) {
            if (Streams[i])
                Streams[i]->RateChanged(DeferredRateChanges[c].From, DeferredRateChanges[c].To);
        }
    }
    DeferredRateChangeCount = 0;
}

HRESULT FLVSource::RunOperation(SourceOp* op)
{
    AutoLock lock(Lock);
    if (State == SourceState::Shutdown)
        return S_OK; // operations queued before the shutdown are dropped as they come up
    // From here on BeginWait recognises this thread and lets its reads wait without the lock.
    OperationThread.store(GetCurrentThreadId());
    HRESULT hr;
    switch (op->Type) {
    case OpStart:
        hr = RunStart(static_cast<StartOp*>(op));
        break;
    case OpPause:
        hr = RunPause(op);
        break;
    case OpStop:
        hr = RunStop(op);
        break;
    case OpRequestSample:
        hr = RunRequestSample(op);
        break;
    case OpEndOfStream:
        hr = RunEndOfStream(op);
        break;
    default:
        hr = E_UNEXPECTED;
        break;
    }
    // Cleared before the rate changes go out, so that nothing they set off is taken for a read of
    // the operation and gives up the lock.
    OperationThread.store(0);
    // State is tested afresh because Shutdown may have run while a read of this operation waited
    // outside the lock.
    if (State != SourceState::Shutdown)
        ApplyDeferredRateChanges();
    // An operation cut short by the shutdown reports nothing: the pipeline is going away.
    if (FAILED(hr) && State != SourceState::Shutdown && !ShuttingDown.load())
        QueueEvent(MEError, GUID_NULL, hr, nullptr);
    return hr;
}

// Takes a reference of its own, which either CompleteOperation or Shutdown gives back.
void FLVSource::MakeCurrent(SourceOp* op)
{
    if (CurrentOp)
        CurrentOp->Release();
    CurrentOp = op;
    CurrentOp->AddRef();
}

HRESULT FLVSource::CompleteOperation(SourceOp* op)
{
    // A shutdown during the operation has already released CurrentOp and set it to null. The
    // mismatch then prevents a second release and leaves the queue unscheduled; the Run methods
    // ignore this result.
    if (!op || op != CurrentOp)
        return E_FAIL;
    CurrentOp->Release();
    CurrentOp = nullptr;
    return ScheduleQueue();
}

// Looks up by identifier, not by table index: in a file with audio alone, the stream with
// identifier 1 sits at index 0. The pointer is borrowed, so a caller that may lose the lock has to
// add a reference.
FLVStream* FLVSource::FindStream(DWORD streamId)
{
    for (uint32_t i = 0; i < StreamCount; ++i) {
        if (StreamIds[i] == streamId)
            return Streams[i];
    }
    return nullptr;
}

HRESULT FLVSource::StreamOfDescriptor(IMFPresentationDescriptor* descriptor, DWORD index, BOOL* selected,
                                      FLVStream** stream)
{
    IMFStreamDescriptor* streamDescriptor = nullptr;
    RETURN_IF_FAILED(descriptor->GetStreamDescriptorByIndex(index, selected, &streamDescriptor));
    DWORD id = 0;
    HRESULT hr = streamDescriptor->GetStreamIdentifier(&id);
    streamDescriptor->Release();
    RETURN_IF_FAILED(hr);
    *stream = FindStream(id);
    return *stream ? S_OK : E_INVALIDARG;
}

HRESULT FLVSource::ApplySelection(IMFPresentationDescriptor* descriptor)
{
    // Both counters change before any stream is touched, so ends still queued from the previous
    // presentation no longer match and cannot lower the new count.
    PendingEndOfStreams = 0;
    ++Presentation;
    for (uint32_t i = 0; i < StreamCount; ++i) {
        BOOL selected = FALSE;
        FLVStream* stream = nullptr;
        RETURN_IF_FAILED(StreamOfDescriptor(descriptor, i, &selected, &stream));
        // Read before Select, which can change it: a stream that was already active is announced
        // as updated, a newly selected one as new.
        bool wasActive = stream->IsActive();
        RETURN_IF_FAILED(stream->Select(selected != FALSE));
        if (selected) {
            RETURN_IF_FAILED(EventQueue->QueueEventParamUnk(wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                                            static_cast<IMFMediaStream*>(stream)));
        }
    }
    return S_OK;
}

// Counts in PendingEndOfStreams the selected streams whose end is still to come. With two selected
// and one that ended before a resume, the count is 1, and the other stream's end closes the
// presentation.
HRESULT FLVSource::StartSelectedStreams(IMFPresentationDescriptor* descriptor, int64_t position, bool seek)
{
    for (uint32_t i = 0; i < StreamCount; ++i) {
        BOOL selected = FALSE;
        FLVStream* stream = nullptr;
        RETURN_IF_FAILED(StreamOfDescriptor(descriptor, i, &selected, &stream));
        if (!selected)
            continue;
        // A stream that ended before a resume stays ended and announces no second end.
        bool endedBefore = stream->HasAnnouncedEnd();
        RETURN_IF_FAILED(stream->Start(position, seek));
        if (!endedBefore || !stream->HasAnnouncedEnd())
            ++PendingEndOfStreams;
    }
    // Every selected stream had ended already: this start's presentation is over at once.
    if (PendingEndOfStreams == 0)
        return EventQueue->QueueEventParamVar(MEEndOfPresentation, GUID_NULL, S_OK, nullptr);
    return S_OK;
}

// Picks the position, then the event. A given time on a seekable source is a seek when playing or
// paused, but a plain start when stopped. Without a given time, a playing or paused source resumes
// at LastSampleTime, while a stopped seekable one begins at 0. A forward-only source resumes at
// LastSampleTime in every state.
HRESULT FLVSource::RunStart(StartOp* op)
{
    MakeCurrent(op);
    int64_t position = 0;
    bool seek = false;
    bool resume = false;
    if (op->Data.vt == VT_I8 && CanSeek) {
        position = op->Data.hVal.QuadPart;
        seek = State != SourceState::Stopped;
    } else if (State != SourceState::Stopped || !CanSeek) {
        // Read forward only, a start after a stop goes on where the reading stands too.
        position = LastSampleTime;
        resume = true;
    }

    HRESULT hr = ApplySelection(op->PresentationDescriptor);
    if (SUCCEEDED(hr)) {
        StartPosition = position;
        // Without this, a pause and resume before the first sample would go back to the last
        // sample of the old position.
        LastSampleTime = position;
    }
    PROPVARIANT value = PositionValue(position);
    // In both branches the source's own event is queued before the streams start, so the pipeline
    // knows the new position before samples for it can arrive.
    if (seek) {
        if (SUCCEEDED(hr))
            hr = QueueEvent(MESourceSeeked, GUID_NULL, S_OK, &value);
        if (SUCCEEDED(hr))
            hr = StartSelectedStreams(op->PresentationDescriptor, position, true);
        if (SUCCEEDED(hr))
            State = SourceState::Started;
    } else {
        IMFMediaEvent* event = nullptr;
        if (SUCCEEDED(hr))
            hr = MFCreateMediaEvent(MESourceStarted, GUID_NULL, S_OK, &value, &event);
        // On a resume the caller did not name the position, so the event tells it where playback
        // really starts.
        if (SUCCEEDED(hr) && resume)
            hr = event->SetUINT64(MF_EVENT_SOURCE_ACTUAL_START, (UINT64)position);
        State = SourceState::Started;
        if (SUCCEEDED(hr))
            hr = EventQueue->QueueEvent(event);
        if (SUCCEEDED(hr))
            hr = StartSelectedStreams(op->PresentationDescriptor, position, false);
        if (event)
            event->Release();
    }
    if (FAILED(hr))
        EventQueue->QueueEventParamVar(MESourceStarted, GUID_NULL, hr, nullptr);
    CompleteOperation(op);
    return hr;
}

HRESULT FLVSource::RunPause(SourceOp* op)
{
    MakeCurrent(op);
    HRESULT hr = S_OK;
    // Pausing is valid only while playing. Pause has already returned to its caller by now, so the
    // refusal travels as the status of MESourcePaused, and RunOperation adds an MEError.
    if (State != SourceState::Started) {
        hr = MF_E_INVALID_STATE_TRANSITION;
    } else {
        for (uint32_t i = 0; i < StreamCount && SUCCEEDED(hr); ++i) {
            if (Streams[i] && Streams[i]->IsActive())
                hr = Streams[i]->Pause();
        }
        State = SourceState::Paused;
    }
    EventQueue->QueueEventParamVar(MESourcePaused, GUID_NULL, hr, nullptr);
    CompleteOperation(op);
    return hr;
}

HRESULT FLVSource::RunStop(SourceOp* op)
{
    MakeCurrent(op);
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < StreamCount && SUCCEEDED(hr); ++i) {
        if (Streams[i] && Streams[i]->IsActive())
            hr = Streams[i]->Stop();
    }
    State = SourceState::Stopped;
    // An end its streams announced before the stop belongs to a presentation that is over.
    PendingEndOfStreams = 0;
    // Without the new number, an end queued before this stop could count against the next start:
    // of two playing streams one would seem finished, and the presentation would end too early.
    ++Presentation;
    EventQueue->QueueEventParamVar(MESourceStopped, GUID_NULL, hr, nullptr);
    CompleteOperation(op);
    return hr;
}

HRESULT FLVSource::RunRequestSample(SourceOp* op)
{
    MakeCurrent(op);
    HRESULT hr = S_OK;
    FLVStream* stream = FindStream(op->StreamId);
    // Held for the run: a shutdown while one of its reads waits lets go of the table's reference.
    if (stream)
        stream->AddRef();
    if (stream)
        stream->ParseStarting();
    // A surplus request outlives the state it was queued for: after the stream's end, a stop or a
    // deselection it must not refill the stream.
    if (stream && stream->WantsParsing())
        hr = stream->Parsedataloop();
    // Runs even when nothing was parsed, and does nothing unless the source reads forward only. It
    // comes after the parse because that moves the position behind which bytes may be dropped.
    ForgetBehindStreams();
    if (stream)
        stream->Release();
    CompleteOperation(op);
    return hr;
}

// The presentation ends with the last of its streams: with two playing, the first end takes the
// count from 2 to 1 and the second to 0, which queues the event. A stale end fails the comparison
// first and leaves the count untouched.
HRESULT FLVSource::RunEndOfStream(SourceOp* op)
{
    MakeCurrent(op);
    HRESULT hr = S_OK;
    // An end queued behind a new start belongs to the presentation before it, which is already over.
    if (op->Presentation == Presentation && --PendingEndOfStreams == 0)
        hr = EventQueue->QueueEventParamVar(MEEndOfPresentation, GUID_NULL, S_OK, nullptr);
    CompleteOperation(op);
    return hr;
}

// Skips streams that are not active, since StartSelectedStreams did not count them and their ends
// would upset PendingEndOfStreams. The first failure stops the loop and is returned.
HRESULT FLVSource::EndAllStreams()
{
    AutoLock lock(Lock);
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < StreamCount && SUCCEEDED(hr); ++i) {
        if (Streams[i] && Streams[i]->IsActive())
            hr = Streams[i]->EndOfStreamReached();
    }
    return hr;
}

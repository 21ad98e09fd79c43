// FLVStream: requests, tokens, sample delivery and what the source does to its streams.
#include "stream/FLVStream.h"

#include <new>

#include "descriptions/VideoSampleEntry.h"
#include "source/FLVSource.h"
#include "source/PlatformMediaType.h"
#include "stream/SourceGuard.h"
#include "support/Result.h"
#include "support/Trace.h"

namespace {

PROPVARIANT PositionValue(int64_t position)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = position;
    return value;
}

} // namespace

FLVStream::FLVStream(FLVSource* source, IMFStreamDescriptor* descriptor, SampleEntry* description, uint8_t streamId,
                     HRESULT& result)
    : Description(description), Source(source), StreamDescriptor(descriptor), StreamId(streamId)
{
    Source->AddRef();
    StreamDescriptor->AddRef();
    result = MFCreateEventQueue(&EventQueue);
}

FLVStream::~FLVStream()
{
    Tokens.RemoveAll();
    Samples.RemoveAll();
    if (StreamDescriptor)
        StreamDescriptor->Release();
    if (EventQueue) {
        EventQueue->Shutdown();
        EventQueue->Release();
    }
    Source->Release();
}

HRESULT STDMETHODCALLTYPE FLVStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFMediaEventGenerator) ||
        IsEqualIID(riid, IID_IMFMediaStream)) {
        *ppv = static_cast<IMFMediaStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FLVStream::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG STDMETHODCALLTYPE FLVStream::Release()
{
    LONG count = InterlockedDecrement(&RefCount);
    if (count == 0)
        delete this;
    return (ULONG)count;
}

// The event methods take no source lock: the queue keeps its callers apart itself, answers
// MF_E_SHUTDOWN once shut down, and lives as long as the stream.
HRESULT STDMETHODCALLTYPE FLVStream::GetEvent(DWORD flags, IMFMediaEvent** event)
{
    return EventQueue->GetEvent(flags, event);
}

HRESULT STDMETHODCALLTYPE FLVStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state)
{
    return EventQueue->BeginGetEvent(callback, state);
}

HRESULT STDMETHODCALLTYPE FLVStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event)
{
    return EventQueue->EndGetEvent(result, event);
}

HRESULT STDMETHODCALLTYPE FLVStream::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                const PROPVARIANT* value)
{
    return EventQueue->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT STDMETHODCALLTYPE FLVStream::GetMediaSource(IMFMediaSource** source)
{
    if (!source)
        return E_POINTER;
    SourceGuard guard(Source);
    RETURN_IF_FAILED(CheckShutdown());
    return Source->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
}

HRESULT STDMETHODCALLTYPE FLVStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor)
{
    if (!descriptor)
        return E_POINTER;
    SourceGuard guard(Source);
    if (!StreamDescriptor && State != SourceState::Shutdown)
        return E_UNEXPECTED;
    RETURN_IF_FAILED(CheckShutdown());
    *descriptor = StreamDescriptor;
    StreamDescriptor->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FLVStream::RequestSample(IUnknown* token)
{
    // The caller's reference on the stream keeps the stream's on the source: the lock alone.
    AutoLock lock(Source->SourceLock());
    RETURN_IF_FAILED(CheckShutdown());
    // A pipeline may still ask after a stop, its threads racing the stop: this documented
    // answer is not an error to it, where an MEError would end its session.
    if (State == SourceState::Stopped)
        return MF_E_MEDIA_SOURCE_WRONGSTATE;
    HRESULT hr;
    if (!Active) {
        hr = MF_E_INVALIDREQUEST;
    } else if (EndOfStream && Samples.IsEmpty()) {
        // Dropped, as a request the stream cannot fulfil is: MEEndOfStream is queued already (or
        // goes out at the next start, if the end came while paused), and an error here reaches a
        // reader's caller before that end, with the frames its decoder
        // still holds lost (an event would end a session's playback with an error).
        return S_OK;
    } else {
        hr = Tokens.InsertBack(token);
        if (SUCCEEDED(hr)) {
            TraceMessage(" \nRequestSample ");
            DispatchSamples();
            return S_OK;
        }
    }
    // The failure reaches the pipeline as an event of the source.
    return Source->QueueEvent(MEError, GUID_NULL, hr, nullptr);
}

HRESULT FLVStream::DispatchSamples()
{
    if (State != SourceState::Started)
        return S_OK;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && !Samples.IsEmpty() && !Tokens.IsEmpty()) {
        IMFSample* sample = nullptr;
        IUnknown* token = nullptr;
        int64_t time = 0;
        hr = Samples.TakeFront(&sample, &time);
        if (SUCCEEDED(hr))
            hr = Tokens.RemoveFront(&token);
        if (SUCCEEDED(hr) && token)
            hr = sample->SetUnknown(MFSampleExtension_Token, token);
        // The presentation's position is that of the samples handed out, not of those built ahead.
        if (SUCCEEDED(hr))
            Source->LastSampleTime = time;
        if (SUCCEEDED(hr)) {
            AnnounceThinMode();
            TraceMessage("\n DispatchSamples MEMediaSample : %d", Description ? Description->TagType : 0);
            hr = EventQueue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample);
        }
        if (sample)
            sample->Release();
        if (token)
            token->Release();
    }
    if (SUCCEEDED(hr)) {
        if (Samples.IsEmpty() && EndOfStream) {
            if (!EndOfStreamSent) {
                // Once per start: a second end would throw the source's count of ended streams off.
                EndOfStreamSent = true;
                hr = EventQueue->QueueEventParamVar(MEEndOfStream, GUID_NULL, S_OK, nullptr);
                if (SUCCEEDED(hr))
                    hr = Source->PostOperation(OpEndOfStream);
            }
        } else if (!Filling && NeedsData()) {
            hr = QueueParse();
        }
    }
    if (FAILED(hr) && State != SourceState::Shutdown)
        Source->QueueEvent(MEError, GUID_NULL, hr, nullptr);
    return S_OK;
}

HRESULT FLVStream::QueueParse()
{
    // One on its way serves every request that waits: more would only queue up ahead of a
    // pause, a stop or a seek.
    if (QueuedParses > 0)
        return S_OK;
    SourceOp* op = new (std::nothrow) SourceOp(OpRequestSample);
    if (!op)
        return E_OUTOFMEMORY;
    op->StreamId = StreamId;
    HRESULT hr = Source->EnqueueOperation(op);
    op->Release();
    if (SUCCEEDED(hr))
        ++QueuedParses;
    return hr;
}

void FLVStream::ParseStarting()
{
    if (QueuedParses > 0)
        --QueuedParses;
}

void FLVStream::ResumeAfterData()
{
    SourceGuard guard(Source);
    if (!WaitingForData)
        return;
    WaitingForData = false;
    if (State != SourceState::Shutdown && NeedsData())
        (void)QueueParse();
}

bool FLVStream::NeedsData()
{
    return Active && !EndOfStream && Samples.GetCount() < WakeUpCount;
}

bool FLVStream::RunWantsMore() const
{
    return Active && !EndOfStream && Samples.GetCount() < RunFillCount;
}

bool FLVStream::WantsParsing() const
{
    return Active && !EndOfStream && (State == SourceState::Started || State == SourceState::Paused);
}

HRESULT FLVStream::Select(bool active)
{
    SourceGuard guard(Source);
    if (Active != active) {
        Active = active;
        if (!active) {
            Samples.RemoveAll();
            SamplesBeforeThinMode = 0;
            Tokens.RemoveAll();
        } else {
            // A stream that joins a running presentation starts at its current position, not
            // where it was left.
            Position = 0;
            StartAt = -1;
            EndOfStream = false;
            EndOfStreamSent = false;
        }
    }
    return S_OK;
}

HRESULT FLVStream::FindCurrentType(IMFMediaType** current)
{
    *current = nullptr;
    RETURN_IF_FAILED(CheckShutdown());
    if (!StreamDescriptor)
        return E_UNEXPECTED;
    IMFMediaTypeHandler* handler = nullptr;
    RETURN_IF_FAILED(StreamDescriptor->GetMediaTypeHandler(&handler));
    IMFMediaType* type = nullptr;
    DWORD count = 0;
    HRESULT hr = handler->GetCurrentMediaType(&type);
    if (SUCCEEDED(hr))
        hr = handler->GetMediaTypeCount(&count);
    // The platform's handler may take any type as current: only one of ours decides a framing.
    const DWORD needed = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                         MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    bool offered = false;
    for (DWORD i = 0; SUCCEEDED(hr) && i < count && !offered; ++i) {
        IMFMediaType* candidate = nullptr;
        hr = handler->GetMediaTypeByIndex(i, &candidate);
        if (SUCCEEDED(hr)) {
            DWORD flags = 0;
            offered = candidate == type || (SUCCEEDED(candidate->IsEqual(type, &flags)) && (flags & needed) == needed);
            candidate->Release();
        }
    }
    handler->Release();
    if (SUCCEEDED(hr) && !offered)
        hr = MF_E_INVALIDMEDIATYPE;
    if (SUCCEEDED(hr))
        *current = type;
    else if (type)
        type->Release();
    return hr;
}

HRESULT FLVStream::CheckCurrentType()
{
    SourceGuard guard(Source);
    IMFMediaType* current = nullptr;
    RETURN_IF_FAILED(FindCurrentType(&current));
    current->Release();
    return S_OK;
}

HRESULT FLVStream::ChooseFraming()
{
    SourceGuard guard(Source);
    IMFMediaType* current = nullptr;
    RETURN_IF_FAILED(FindCurrentType(&current));
    const bool startCodes = IsStartCodeFraming(current);
    current->Release();
    if (!startCodes || !Description || Description->TagType != FLVTagVideo) {
        Framing.reset();
        return S_OK;
    }
    const VideoSampleEntry& video = *static_cast<const VideoSampleEntry*>(Description);
    uint32_t size = 0;
    const uint8_t* record = video.ConfigurationRecord(size);
    std::unique_ptr<AnnexBFraming> framing(
        new (std::nothrow) AnnexBFraming(video.Kind() == VideoCodecKind::Hevc ? NalCodec::Hevc : NalCodec::Avc));
    if (!framing)
        return E_OUTOFMEMORY;
    HRESULT hr = record ? framing->Configure(record, size) : MF_E_INVALIDMEDIATYPE;
    if (hr == E_OUTOFMEMORY)
        return hr;
    if (FAILED(hr))
        return MF_E_INVALIDMEDIATYPE; // the type is offered only for a record that configures it
    Framing = std::move(framing);
    return S_OK;
}

HRESULT FLVStream::Start(int64_t position, bool seek)
{
    SourceGuard guard(Source);
    RETURN_IF_FAILED(CheckShutdown());
    // Every start begins with the record of the opening scan, and the framing of the current type.
    RETURN_IF_FAILED(ChooseFraming());
    PROPVARIANT value = PositionValue(position);
    HRESULT hr = EventQueue->QueueEventParamVar(seek ? MEStreamSeeked : MEStreamStarted, GUID_NULL, S_OK, &value);
    if (SUCCEEDED(hr) && seek) {
        Samples.RemoveAll();
        SamplesBeforeThinMode = 0;
        Position = 0;
    }
    // An ended stream stays ended through a resume; only a seek or a start after a stop
    // begins it afresh, and the latter only where the data can be read again.
    if (seek || (State == SourceState::Stopped && Source->CanSeek)) {
        EndOfStream = false;
        EndOfStreamSent = false;
    }
    // A resume leaves a search that has not run yet where the seek before it put it.
    if (seek || State == SourceState::Stopped || StartAt < 0)
        StartAt = position;
    // Every start of a scrub shows a frame; the gap of a silent stream begins anew.
    ScrubShown = false;
    HasTicked = false;
    if (SUCCEEDED(hr)) {
        State = SourceState::Started;
        // Samples produced before a pause go out at once, and a request that waited through a
        // seek gets its parse run: a waiting token always has one on its way.
        if (!seek || !Tokens.IsEmpty())
            DispatchSamples();
    }
    return hr;
}

HRESULT FLVStream::Pause()
{
    SourceGuard guard(Source);
    RETURN_IF_FAILED(CheckShutdown());
    State = SourceState::Paused;
    return EventQueue->QueueEventParamVar(MEStreamPaused, GUID_NULL, S_OK, nullptr);
}

HRESULT FLVStream::Stop()
{
    SourceGuard guard(Source);
    RETURN_IF_FAILED(CheckShutdown());
    Tokens.RemoveAll();
    Samples.RemoveAll();
    SamplesBeforeThinMode = 0;
    // Read forward only, the next start goes on from the tag after the samples let go here.
    if (Source->CanSeek)
        Position = 0;
    else
        Discontinuity = true;
    State = SourceState::Stopped;
    return EventQueue->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

HRESULT FLVStream::EndOfStreamReached()
{
    EndOfStream = true;
    DispatchSamples();
    Position = 0;
    return S_OK;
}

HRESULT FLVStream::Shutdown()
{
    SourceGuard guard(Source);
    if (State == SourceState::Shutdown)
        return S_OK;
    State = SourceState::Shutdown;
    // Shut down, not released: the event methods reach the queue without the source's lock.
    if (EventQueue)
        EventQueue->Shutdown();
    Samples.RemoveAll();
    Tokens.RemoveAll();
    if (StreamDescriptor) {
        StreamDescriptor->Release();
        StreamDescriptor = nullptr;
    }
    return S_OK;
}

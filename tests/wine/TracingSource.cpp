#include "TracingSource.h"

#include <mfapi.h>
#include <mferror.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "SourcePlayer.h"

namespace {

template <class T> void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Lines of "ms what", from any thread.
class TraceLog {
public:
    explicit TraceLog(std::FILE* file) : File(file)
    {
        InitializeCriticalSection(&Lock);
        QueryPerformanceFrequency(&Frequency);
        QueryPerformanceCounter(&Origin);
    }
    ~TraceLog() { DeleteCriticalSection(&Lock); }
    void Write(const char* format, ...)
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        EnterCriticalSection(&Lock);
        std::fprintf(File, "%9.3f ", (double)(now.QuadPart - Origin.QuadPart) * 1000.0 / (double)Frequency.QuadPart);
        va_list args;
        va_start(args, format);
        std::vfprintf(File, format, args);
        va_end(args);
        std::fputc('\n', File);
        std::fflush(File);
        LeaveCriticalSection(&Lock);
    }

private:
    std::FILE* File;
    CRITICAL_SECTION Lock;
    LARGE_INTEGER Frequency;
    LARGE_INTEGER Origin;
};

// An event's type, status, value and the attributes that matter here, as text.
std::string Describe(IMFMediaEvent* event)
{
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    char text[256];
    int length = std::snprintf(text, sizeof text, "%s", flvsource::SourcePlayer::EventName(type).c_str());
    if (FAILED(status))
        length += std::snprintf(text + length, sizeof text - length, " status=0x%08lx", (unsigned long)status);
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(event->GetValue(&value))) {
        if (value.vt == VT_I8)
            length += std::snprintf(text + length, sizeof text - length, " value=%lld", (long long)value.hVal.QuadPart);
        else if (value.vt == VT_R4)
            length += std::snprintf(text + length, sizeof text - length, " value=%.3f", value.fltVal);
        else if (value.vt != VT_EMPTY)
            length += std::snprintf(text + length, sizeof text - length, " vt=%u", (unsigned)value.vt);
        PropVariantClear(&value);
    }
    UINT64 actual = 0;
    if (SUCCEEDED(event->GetUINT64(MF_EVENT_SOURCE_ACTUAL_START, &actual)))
        std::snprintf(text + length, sizeof text - length, " actual-start=%lld", (long long)actual);
    return text;
}

std::string DescribeSample(IMFSample* sample)
{
    LONGLONG time = -1, duration = -1;
    DWORD bytes = 0;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&duration);
    sample->GetTotalLength(&bytes);
    char text[160];
    std::snprintf(text, sizeof text, "time=%lld duration=%lld bytes=%lu%s%s", (long long)time, (long long)duration,
                  (unsigned long)bytes, MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, 0) ? " clean" : "",
                  MFGetAttributeUINT32(sample, MFSampleExtension_Discontinuity, 0) ? " discontinuity" : "");
    return text;
}

// A COM object's reference count, which deletes its owner (a friend) with the last reference.
struct References {
    LONG Count = 1;
    ULONG Add() { return (ULONG)InterlockedIncrement(&Count); }
    template <class Owner> ULONG Drop(Owner* owner)
    {
        const LONG count = InterlockedDecrement(&Count);
        if (count == 0)
            delete owner;
        return (ULONG)count;
    }
};

// Takes the events of a generator one at a time for its owner as long as the owner wants them.
class EventPump final : public IMFAsyncCallback {
public:
    // Receive answers whether to go on.
    using Receive = bool (*)(IUnknown* owner, IMFMediaEvent* event);
    EventPump(IMFMediaEventGenerator* from, IUnknown* owner, Receive receive) : From(from), Owner(owner), OnEvent(receive)
    {
        From->AddRef();
        Owner->AddRef();
    }
    HRESULT Begin()
    {
        HRESULT hr = From->BeginGetEvent(this, nullptr);
        if (FAILED(hr))
            Finish();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Refs.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Refs.Drop(this); }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        IMFMediaEvent* event = nullptr;
        if (FAILED(From->EndGetEvent(result, &event))) {
            Finish();
            return S_OK;
        }
        const bool more = OnEvent(Owner, event);
        event->Release();
        if (more)
            Begin();
        else
            Finish();
        return S_OK;
    }

private:
    ~EventPump() = default;
    // Lets go of the generator and the owner: the cycle through the owner's pump ends here.
    void Finish()
    {
        SafeRelease(From);
        SafeRelease(Owner);
        Release();
    }
    References Refs; // the pending request's
    friend struct References;
    IMFMediaEventGenerator* From;
    IUnknown* Owner;
    Receive OnEvent;
};

// The event generator of a wrapper: its own queue, into which it puts what it passes on.
template <class Interface> class QueuedEvents : public Interface {
public:
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override { return Queue->GetEvent(flags, event); }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override
    {
        return Queue->BeginGetEvent(callback, state);
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override
    {
        return Queue->EndGetEvent(result, event);
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) override
    {
        return Queue->QueueEventParamVar(type, extended, status, value);
    }

protected:
    QueuedEvents() { MFCreateEventQueue(&Queue); }
    virtual ~QueuedEvents()
    {
        Queue->Shutdown();
        Queue->Release();
    }
    IMFMediaEventQueue* Queue = nullptr;
};

class TracingSource;

class TracingStream final : public QueuedEvents<IMFMediaStream> {
public:
    TracingStream(TracingSource* source, IMFMediaStream* inner, TraceLog* log);
    IMFMediaStream* Inner() const { return InnerStream; }
    void Shutdown() { Queue->Shutdown(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFMediaEventGenerator) ||
            IsEqualIID(riid, IID_IMFMediaStream)) {
            *ppv = static_cast<IMFMediaStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Refs.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Refs.Drop(this); }
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override
    {
        return InnerStream->GetStreamDescriptor(descriptor);
    }
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override
    {
        const HRESULT hr = InnerStream->RequestSample(token);
        Log->Write("stream %lu RequestSample -> 0x%08lx", (unsigned long)Id, (unsigned long)hr);
        return hr;
    }

    static bool Receive(IUnknown* owner, IMFMediaEvent* event)
    {
        TracingStream* self = static_cast<TracingStream*>(static_cast<IMFMediaStream*>(owner));
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        std::string text = Describe(event);
        if (type == MEMediaSample) {
            PROPVARIANT value;
            PropVariantInit(&value);
            IMFSample* sample = nullptr;
            if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal &&
                SUCCEEDED(value.punkVal->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(&sample)))) {
                text += " " + DescribeSample(sample);
                sample->Release();
            }
            PropVariantClear(&value);
        }
        self->Log->Write("stream %lu %s", (unsigned long)self->Id, text.c_str());
        return SUCCEEDED(self->Queue->QueueEvent(event));
    }

private:
    ~TracingStream() override { InnerStream->Release(); }
    References Refs;
    friend struct References;
    TracingSource* Source; // not held: the source holds its streams
    IMFMediaStream* InnerStream;
    TraceLog* Log;
    DWORD Id = 0;
};

class TracingSource final : public QueuedEvents<IMFMediaSource>, public IMFGetService, public IMFRateControl, public IMFRateSupport {
public:
    TracingSource(IMFMediaSource* inner, std::FILE* file) : Inner(inner), Log(file)
    {
        Inner->AddRef();
        InitializeCriticalSection(&StreamsLock);
    }
    HRESULT Begin()
    {
        EventPump* pump = new EventPump(Inner, static_cast<IMFMediaSource*>(this), &TracingSource::Receive);
        return pump->Begin();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFMediaEventGenerator) ||
            IsEqualIID(riid, IID_IMFMediaSource))
            *ppv = static_cast<IMFMediaSource*>(this);
        else if (IsEqualIID(riid, IID_IMFGetService))
            *ppv = static_cast<IMFGetService*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Refs.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return Refs.Drop(this); }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override
    {
        return Inner->GetCharacteristics(characteristics);
    }
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override
    {
        return Inner->CreatePresentationDescriptor(descriptor);
    }
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* format, const PROPVARIANT* position) override
    {
        const HRESULT hr = Inner->Start(descriptor, format, position);
        if (position && position->vt == VT_I8)
            Log.Write("source Start position=%lld -> 0x%08lx", (long long)position->hVal.QuadPart, (unsigned long)hr);
        else
            Log.Write("source Start position=vt%u -> 0x%08lx", position ? (unsigned)position->vt : 0u, (unsigned long)hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return Traced("Stop", Inner->Stop()); }
    HRESULT STDMETHODCALLTYPE Pause() override { return Traced("Pause", Inner->Pause()); }
    HRESULT STDMETHODCALLTYPE Shutdown() override
    {
        const HRESULT hr = Traced("Shutdown", Inner->Shutdown());
        Queue->Shutdown();
        EnterCriticalSection(&StreamsLock);
        for (TracingStream* stream : Streams)
            stream->Shutdown();
        LeaveCriticalSection(&StreamsLock);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(service, MF_RATE_CONTROL_SERVICE) &&
            (IsEqualIID(riid, IID_IMFRateControl) || IsEqualIID(riid, IID_IMFRateSupport))) {
            IUnknown* inner = nullptr;
            const HRESULT hr = MFGetService(Inner, service, riid, reinterpret_cast<void**>(&inner));
            if (FAILED(hr))
                return hr;
            inner->Release();
            *ppv = IsEqualIID(riid, IID_IMFRateControl) ? static_cast<void*>(static_cast<IMFRateControl*>(this))
                                                        : static_cast<void*>(static_cast<IMFRateSupport*>(this));
            AddRef();
            return S_OK;
        }
        return MFGetService(Inner, service, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE SetRate(BOOL thin, float rate) override
    {
        IMFRateControl* control = nullptr;
        HRESULT hr = MFGetService(Inner, MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr)) {
            hr = control->SetRate(thin, rate);
            control->Release();
        }
        Log.Write("source SetRate thin=%d rate=%.3f -> 0x%08lx", (int)thin, rate, (unsigned long)hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetRate(BOOL* thin, float* rate) override
    {
        IMFRateControl* control = nullptr;
        HRESULT hr = MFGetService(Inner, MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr)) {
            hr = control->GetRate(thin, rate);
            control->Release();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate) override
    {
        return WithSupport([&](IMFRateSupport* s) { return s->GetSlowestRate(direction, thin, rate); });
    }
    HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION direction, BOOL thin, float* rate) override
    {
        return WithSupport([&](IMFRateSupport* s) { return s->GetFastestRate(direction, thin, rate); });
    }
    HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL thin, float rate, float* nearest) override
    {
        return WithSupport([&](IMFRateSupport* s) { return s->IsRateSupported(thin, rate, nearest); });
    }

    static bool Receive(IUnknown* owner, IMFMediaEvent* event)
    {
        TracingSource* self = static_cast<TracingSource*>(static_cast<IMFMediaSource*>(owner));
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        self->Log.Write("source %s", Describe(event).c_str());
        if (type != MENewStream && type != MEUpdatedStream)
            return SUCCEEDED(self->Queue->QueueEvent(event));
        // The pipeline gets the stream's tracing wrapper in its place.
        PROPVARIANT value;
        PropVariantInit(&value);
        IMFMediaStream* inner = nullptr;
        HRESULT hr = event->GetValue(&value);
        if (SUCCEEDED(hr))
            hr = value.vt == VT_UNKNOWN && value.punkVal
                     ? value.punkVal->QueryInterface(IID_IMFMediaStream, reinterpret_cast<void**>(&inner))
                     : E_UNEXPECTED;
        PropVariantClear(&value);
        IMFMediaEvent* copy = nullptr;
        if (SUCCEEDED(hr)) {
            TracingStream* stream = self->StreamFor(inner);
            PROPVARIANT wrapped;
            PropVariantInit(&wrapped);
            wrapped.vt = VT_UNKNOWN;
            wrapped.punkVal = static_cast<IMFMediaStream*>(stream);
            HRESULT status = S_OK;
            GUID extended = GUID_NULL;
            event->GetStatus(&status);
            event->GetExtendedType(&extended);
            hr = MFCreateMediaEvent(type, extended, status, &wrapped, &copy);
            if (SUCCEEDED(hr))
                hr = event->CopyAllItems(copy);
            if (SUCCEEDED(hr))
                hr = self->Queue->QueueEvent(copy);
            stream->Release();
        }
        SafeRelease(copy);
        SafeRelease(inner);
        return SUCCEEDED(hr);
    }

private:
    ~TracingSource() override
    {
        for (TracingStream* stream : Streams)
            stream->Release();
        DeleteCriticalSection(&StreamsLock);
        Inner->Release();
    }
    HRESULT Traced(const char* call, HRESULT hr)
    {
        Log.Write("source %s -> 0x%08lx", call, (unsigned long)hr);
        return hr;
    }
    template <class Call> HRESULT WithSupport(Call call)
    {
        IMFRateSupport* support = nullptr;
        HRESULT hr = MFGetService(Inner, MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport, reinterpret_cast<void**>(&support));
        if (SUCCEEDED(hr)) {
            hr = call(support);
            support->Release();
        }
        return hr;
    }
    // The wrapper of an inner stream, made at its first announcement; returned with a reference.
    TracingStream* StreamFor(IMFMediaStream* inner)
    {
        EnterCriticalSection(&StreamsLock);
        TracingStream* found = nullptr;
        for (TracingStream* stream : Streams) {
            if (stream->Inner() == inner)
                found = stream;
        }
        if (!found) {
            found = new TracingStream(this, inner, &Log);
            Streams.push_back(found);
        }
        found->AddRef();
        LeaveCriticalSection(&StreamsLock);
        return found;
    }

    References Refs;
    friend struct References;
    IMFMediaSource* Inner;
    TraceLog Log;
    CRITICAL_SECTION StreamsLock;
    std::vector<TracingStream*> Streams; // each held
    friend class TracingStream;
};

TracingStream::TracingStream(TracingSource* source, IMFMediaStream* inner, TraceLog* log)
    : Source(source), InnerStream(inner), Log(log)
{
    InnerStream->AddRef();
    IMFStreamDescriptor* descriptor = nullptr;
    if (SUCCEEDED(InnerStream->GetStreamDescriptor(&descriptor))) {
        descriptor->GetStreamIdentifier(&Id);
        descriptor->Release();
    }
    EventPump* pump = new EventPump(InnerStream, static_cast<IMFMediaStream*>(this), &TracingStream::Receive);
    pump->Begin();
}

HRESULT STDMETHODCALLTYPE TracingStream::GetMediaSource(IMFMediaSource** source)
{
    if (!source)
        return E_POINTER;
    *source = Source;
    Source->AddRef();
    return S_OK;
}

} // namespace

HRESULT CreateTracingSource(IMFMediaSource* inner, std::FILE* log, IMFMediaSource** source)
{
    TracingSource* tracing = new TracingSource(inner, log);
    HRESULT hr = tracing->Begin();
    if (FAILED(hr)) {
        tracing->Release();
        return hr;
    }
    *source = tracing;
    return S_OK;
}

// Trick play of the module under the platform: the source's own rate-control service, and the
// media session's, which consults the source. Prints what each answers and what each delivers,
// for tests/wine/run-wine-tests to compare with the native tool.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ClientResolve.h"
#include "ClientText.h"
#include "GrabberBranch.h"
#include "ModuleClient.h"
#include "Playback.h"

namespace {

using flvsource::ResultText;
using wineclient::Wide;

int Fail(const char* what, HRESULT hr) { return wineclient::Fail("rate_client", what, hr); }

// The answers of a rate-support service, one line each: the bounds per direction and thinning,
// then whether some rates are supported and the nearest.
void PrintRateSupport(const char* who, IMFRateSupport* support)
{
    // Prints four lines: forward and reverse without thinning, then forward and reverse with it.
    for (BOOL thin : {FALSE, TRUE}) {
        for (MFRATE_DIRECTION direction : {MFRATE_FORWARD, MFRATE_REVERSE}) {
            // A failed call prints 0 in place of its bound. A printed -99 therefore means that the
            // call succeeded but left its output unwritten.
            float slowest = -99, fastest = -99;
            HRESULT a = support->GetSlowestRate(direction, thin, &slowest);
            HRESULT b = support->GetFastestRate(direction, thin, &fastest);
            std::printf("%s bounds %s thin=%d: %s %g, %s %g\n", who,
                        direction == MFRATE_FORWARD ? "forward" : "reverse", (int)thin, ResultText(a).c_str(),
                        SUCCEEDED(a) ? slowest : 0.0f, ResultText(b).c_str(), SUCCEEDED(b) ? fastest : 0.0f);
        }
    }
    // A negative rate asks for reverse play, so the direction needs no field of its own here.
    const struct {
        BOOL Thin;
        float Rate;
    } queries[] = {{FALSE, 1.25f}, {FALSE, 1.75f}, {FALSE, 20.0f}, {FALSE, -1.0f},
                   {TRUE, 64.0f},  {TRUE, -2.0f},  {TRUE, -500.0f}};
    for (const auto& q : queries) {
        // Unlike the bounds, this is printed whatever the result, so -99 shows that the call wrote
        // no nearest rate.
        float nearest = -99;
        HRESULT hr = support->IsRateSupported(q.Thin, q.Rate, &nearest);
        std::printf("%s supported thin=%d rate=%g: %s nearest=%g\n", who, (int)q.Thin, q.Rate, ResultText(hr).c_str(),
                    nearest);
    }
}

// Without options the play is at normal speed, unthinned. HasStart is kept apart from Start so
// that "--start 0", an explicit position, differs from no position given.
struct Options {
    std::wstring Url;
    float Rate = 1.0f;
    bool Thin = false;
    bool HasStart = false;
    double Start = 0;
};

// The source's own service: its answers, then a play at the rate set through it.
int ThroughTheService(const Options& options)
{
    IMFMediaSource* source = nullptr;
    HRESULT hr = wineclient::ResolveSource(options.Url, nullptr, &source);
    if (FAILED(hr))
        return Fail("resolving", hr);
    IMFRateSupport* support = nullptr;
    IMFRateControl* control = nullptr;
    hr = MFGetService(source, MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport, reinterpret_cast<void**>(&support));
    if (SUCCEEDED(hr))
        hr = MFGetService(source, MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) {
        source->Release();
        return Fail("the rate-control service", hr);
    }
    PrintRateSupport("source", support);
    // The rate is set before playback starts. It is then read back through GetRate, so the printed
    // line shows the rate in force even when SetRate refused the one asked for.
    hr = control->SetRate(options.Thin, options.Rate);
    BOOL thin = FALSE;
    float rate = 0;
    control->GetRate(&thin, &rate);
    std::printf("source SetRate: %s, rate %g thin=%d\n", ResultText(hr).c_str(), rate, (int)thin);
    support->Release();
    control->Release();
    std::fflush(stdout);
    // A refused rate ends the run with exit code 1 and nothing is played.
    int exitCode = FAILED(hr) ? 1
                              : flvsource::PlayToEnd(source, options.Start, options.HasStart, options.Rate, true,
                                                     options.Thin);
    source->Release();
    return exitCode;
}

// Records the time of each sample its sink takes, in the order taken.
class RecordingGrabber final : public IMFSampleGrabberSinkCallback {
public:
    // The three interfaces form a single inheritance chain, so one pointer serves for each of
    // them.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFClockStateSink) ||
            IsEqualIID(riid, IID_IMFSampleGrabberSinkCallback)) {
            *ppv = static_cast<IMFSampleGrabberSinkCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is interlocked because the session's threads hold and drop references alongside
    // the main thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&References); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the object may be gone by the time it is returned.
        LONG count = InterlockedDecrement(&References);
        if (count == 0)
            delete this;
        return (ULONG)count;
    }
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
    // Called on a thread of the platform, hence the lock. The time is in units of 100 nanoseconds;
    // the sample's data is not looked at.
    HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG time, LONGLONG, const BYTE*, DWORD) override
    {
        std::lock_guard<std::mutex> hold(Lock);
        Times.push_back(time);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }

    // Returns a copy made under the lock, so the caller can walk it while samples may still be
    // arriving.
    std::vector<LONGLONG> Taken()
    {
        std::lock_guard<std::mutex> hold(Lock);
        return Times;
    }

private:
    // Private, so that the object can only be destroyed through Release and cannot be put on the
    // stack.
    ~RecordingGrabber() = default;
    // The first reference belongs to whoever creates the object; ThroughTheSession drops it at its
    // end.
    LONG References = 1;
    std::mutex Lock;
    std::vector<LONGLONG> Times;
};

// Takes the session's events until one of the type (true) or the time runs out (false).
bool WaitFor(IMFMediaSession* session, MediaEventType wanted, int& errors, int timeoutMs = 60000)
{
    // Each pass counts as 10 ms, whether it slept or took an event. The default of 60000 is thus
    // at most 6000 passes, and a run of many events shortens the real wait.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        IMFMediaEvent* event = nullptr;
        // With MF_EVENT_FLAG_NO_WAIT an empty queue is a failure code, not a wait. Any other
        // failure is treated alike and retried until the time runs out.
        if (FAILED(session->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) {
            Sleep(10);
            continue;
        }
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        event->GetType(&type);
        event->GetStatus(&status);
        event->Release();
        // A failed status is counted even on the wanted event, for which the function still
        // returns true. Callers learn of the failure through the error count.
        if (type == MEError || FAILED(status)) {
            std::printf("session event %lu status=%s\n", (unsigned long)type, ResultText(status).c_str());
            ++errors;
        }
        // Events of other types are taken off the queue and dropped, so a later call cannot see
        // them. Waits have to be made in the order in which the session raises the events.
        if (type == wanted)
            return true;
    }
    return false;
}

// The session's rate control: its answers (the source's and the sinks' together), the rate set
// through it, and the video times its sink takes at that rate from the start position.
int ThroughTheSession(const Options& options)
{
    IMFMediaSource* source = nullptr;
    HRESULT hr = wineclient::ResolveSource(options.Url, nullptr, &source);
    if (FAILED(hr))
        return Fail("resolving", hr);
    IMFPresentationDescriptor* presentation = nullptr;
    IMFTopology* topology = nullptr;
    IMFMediaSession* session = nullptr;
    // One grabber for each of at most two streams, at the same index as its identifier in ids.
    // Both exist even if the presentation has fewer streams; an unused one simply reports no
    // samples.
    RecordingGrabber* grabbers[2] = {new RecordingGrabber, new RecordingGrabber};
    DWORD ids[2] = {};
    hr = source->CreatePresentationDescriptor(&presentation);
    if (SUCCEEDED(hr))
        hr = MFCreateTopology(&topology);
    DWORD count = 0;
    if (SUCCEEDED(hr))
        hr = presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count && i < 2; ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        IMFMediaTypeHandler* handler = nullptr;
        IMFMediaType* type = nullptr;
        hr = presentation->GetStreamDescriptorByIndex(i, &selected, &stream);
        if (SUCCEEDED(hr))
            hr = stream->GetStreamIdentifier(&ids[i]);
        if (SUCCEEDED(hr))
            hr = stream->GetMediaTypeHandler(&handler);
        if (SUCCEEDED(hr))
            hr = handler->GetCurrentMediaType(&type);
        // A stream that is not selected gets no branch in the topology, though its identifier has
        // already been stored.
        if (SUCCEEDED(hr) && selected)
            hr = AddGrabberBranch(topology, source, presentation, stream, type, grabbers[i], true);
        if (type)
            type->Release();
        if (handler)
            handler->Release();
        if (stream)
            stream->Release();
    }
    if (SUCCEEDED(hr))
        hr = MFCreateMediaSession(nullptr, &session);
    // SetTopology only queues the work. The session reports the outcome with MESessionTopologySet,
    // which is awaited before its rate services are requested.
    if (SUCCEEDED(hr))
        hr = session->SetTopology(0, topology);
    int errors = 0;
    bool ended = false;
    if (SUCCEEDED(hr) && !WaitFor(session, MESessionTopologySet, errors))
        hr = E_ABORT;
    IMFRateSupport* support = nullptr;
    IMFRateControl* control = nullptr;
    if (SUCCEEDED(hr))
        hr = MFGetService(session, MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport, reinterpret_cast<void**>(&support));
    if (SUCCEEDED(hr))
        hr = MFGetService(session, MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(hr)) {
        PrintRateSupport("session", support);
        // Success here means only that the request was accepted. The change is complete when
        // MESessionRateChanged arrives, so the rate is read back after that wait.
        hr = control->SetRate(options.Thin, options.Rate);
        std::printf("session SetRate: %s\n", ResultText(hr).c_str());
        if (SUCCEEDED(hr) && !WaitFor(session, MESessionRateChanged, errors))
            hr = E_ABORT;
        float rate = 0;
        BOOL thin = FALSE;
        if (SUCCEEDED(hr) && SUCCEEDED(control->GetRate(&thin, &rate)))
            std::printf("session rate %g thin=%d\n", rate, (int)thin);
    }
    if (SUCCEEDED(hr)) {
        // Left empty, the start value means the current position, which for a new session is the
        // beginning.
        PROPVARIANT start;
        PropVariantInit(&start);
        if (options.HasStart) {
            start.vt = VT_I8;
            // Seconds become units of 100 nanoseconds: a start of 2.5 gives 25000000.
            start.hVal.QuadPart = (LONGLONG)(options.Start * 1e7);
        }
        // GUID_NULL selects that time format for the start position.
        hr = session->Start(&GUID_NULL, &start);
        // A scrub ends with its frame, which the session reports as a completed scrub.
        if (SUCCEEDED(hr))
            ended = WaitFor(session, options.Rate == 0 ? MESessionScrubSampleComplete : MEEndOfPresentation, errors);
    }
    if (session) {
        // Close is asynchronous, so Shutdown waits for MESessionClosed, for about five seconds at
        // most. Errors that arrive while closing still count toward the exit code.
        session->Close();
        (void)WaitFor(session, MESessionClosed, errors, 5000);
        session->Shutdown();
        session->Release();
    }
    // The session does not shut down the source it plays; that falls to the application.
    source->Shutdown();
    for (int i = 0; i < 2; ++i) {
        // The samples are printed grouped by stream, in the order each sink took them, not
        // interleaved as they were delivered. This also runs after a failure, showing whatever was
        // taken until then.
        for (LONGLONG time : grabbers[i]->Taken())
            std::printf("sample stream=%u time=%lld\n", (unsigned)ids[i], (long long)time);
    }
    std::printf("session: %s, %d errors\n", ended ? "ended" : "did not end", errors);
    for (RecordingGrabber* grabber : grabbers)
        grabber->Release();
    if (support)
        support->Release();
    if (control)
        control->Release();
    if (topology)
        topology->Release();
    if (presentation)
        presentation->Release();
    source->Release();
    if (FAILED(hr))
        return Fail("session", hr);
    // Success needs both the final event and a run without session errors; playback that ended
    // after an error still returns 1.
    return ended && errors == 0 ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: rate_client service|session URL [--rate R] [--thin] [--start SECONDS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    std::string mode = argv[1];
    Options options;
    options.Url = Wide(argv[2]);
    // An option that takes a value consumes the next argument too. If that argument is missing,
    // the option matches no branch and the usage text is printed.
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--rate" && i + 1 < argc)
            options.Rate = (float)std::atof(argv[++i]);
        else if (option == "--thin")
            options.Thin = true;
        else if (option == "--start" && i + 1 < argc)
            options.HasStart = true, options.Start = std::atof(argv[++i]);
        else
            return Usage();
    }
    if (mode != "service" && mode != "session")
        return Usage();
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr))
        return Fail("CoInitializeEx", hr);
    hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(hr))
        return Fail("MFStartup", hr);
    // Both functions release their Media Foundation objects before returning, as MFShutdown comes
    // next.
    int exitCode = mode == "service" ? ThroughTheService(options) : ThroughTheSession(options);
    MFShutdown();
    std::fflush(stdout);
    CoUninitialize();
    return exitCode;
}

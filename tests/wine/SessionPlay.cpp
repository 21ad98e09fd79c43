// The source played by the platform's media session to sample-grabber sinks that take the
// streams' own (compressed) types, so that no decoder is involved: what an application's free-
// running playback meets, the end of the file included.
#include "SessionPlay.h"

#include <cstdio>
#include <string>

#include "GrabberBranch.h"
#include "ModuleClient.h"

namespace {

using flvsource::ResultText;

// A topology branch: the stream's source node to a grabber that takes the stream's current type,
// as fast as the data comes: the session must still meet the end of every stream.
HRESULT AddBranch(IMFTopology* topology, IMFMediaSource* source, IMFPresentationDescriptor* presentation,
                  IMFStreamDescriptor* stream, CountingGrabber* grabber)
{
    IMFMediaTypeHandler* handler = nullptr;
    IMFMediaType* type = nullptr;
    HRESULT hr = stream->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr))
        hr = handler->GetCurrentMediaType(&type);
    if (SUCCEEDED(hr))
        hr = AddGrabberBranch(topology, source, presentation, stream, type, grabber, true);
    if (type)
        type->Release();
    if (handler)
        handler->Release();
    return hr;
}

const char* EventName(MediaEventType type)
{
    switch (type) {
    case MESessionTopologySet: return "MESessionTopologySet";
    case MESessionStarted: return "MESessionStarted";
    case MESessionEnded: return "MESessionEnded";
    case MESessionClosed: return "MESessionClosed";
    case MEEndOfPresentation: return "MEEndOfPresentation";
    case MEError: return "MEError";
    default: return nullptr;
    }
}

// Takes the session's events until one of the type (true) or the time runs out (false); every
// MEError is counted and printed.
bool WaitForSessionEvent(IMFMediaSession* session, MediaEventType wanted, int& errors, bool& endOfPresentation,
                         int timeoutMs = 60000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        IMFMediaEvent* event = nullptr;
        if (FAILED(session->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) {
            Sleep(10);
            continue;
        }
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        event->GetType(&type);
        event->GetStatus(&status);
        event->Release();
        if (const char* name = EventName(type))
            std::printf("session %s status=%s\n", name, ResultText(status).c_str());
        if (type == MEError || FAILED(status))
            ++errors;
        if (type == MEEndOfPresentation)
            endOfPresentation = true;
        if (type == wanted)
            return true;
    }
    std::printf("session: no %s in time\n", EventName(wanted));
    return false;
}

} // namespace

int PlayInSession(IMFMediaSource* source)
{
    IMFPresentationDescriptor* presentation = nullptr;
    IMFTopology* topology = nullptr;
    IMFMediaSession* session = nullptr;
    CountingGrabber* grabber = new CountingGrabber;
    HRESULT hr = source->CreatePresentationDescriptor(&presentation);
    if (SUCCEEDED(hr))
        hr = MFCreateTopology(&topology);
    DWORD count = 0;
    if (SUCCEEDED(hr))
        hr = presentation->GetStreamDescriptorCount(&count);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        hr = presentation->GetStreamDescriptorByIndex(i, &selected, &stream);
        if (SUCCEEDED(hr) && selected)
            hr = AddBranch(topology, source, presentation, stream, grabber);
        if (stream)
            stream->Release();
    }
    if (SUCCEEDED(hr))
        hr = MFCreateMediaSession(nullptr, &session);
    if (SUCCEEDED(hr))
        hr = session->SetTopology(0, topology);
    int errors = 0;
    bool endOfPresentation = false;
    bool ended = false;
    if (SUCCEEDED(hr) && WaitForSessionEvent(session, MESessionTopologySet, errors, endOfPresentation)) {
        PROPVARIANT start;
        PropVariantInit(&start);
        hr = session->Start(&GUID_NULL, &start);
        // The source's end of the presentation, forwarded by the session. Wine's session then
        // reports no end of its own once a sink's request was refused for a stream's end, as
        // RequestSample documents it: its closing is waited for, not required.
        if (SUCCEEDED(hr))
            ended = WaitForSessionEvent(session, MEEndOfPresentation, errors, endOfPresentation);
    }
    if (session) {
        // An error raised about the end still comes before the closing.
        session->Close();
        (void)WaitForSessionEvent(session, MESessionClosed, errors, endOfPresentation, 5000);
        session->Shutdown();
        session->Release();
    }
    source->Shutdown();
    if (topology)
        topology->Release();
    if (presentation)
        presentation->Release();
    std::printf("session: %s, %ld samples, %d errors\n", ended ? "end of presentation" : "no end of presentation",
                (long)grabber->Buffers, errors);
    grabber->Release();
    if (FAILED(hr)) {
        std::fprintf(stderr, "resolver_client: session: %s\n", ResultText(hr).c_str());
        return 1;
    }
    return ended && errors == 0 ? 0 : 1;
}

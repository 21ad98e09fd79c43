// What the Wine clients' media sessions are built of: a sample-grabber sink's callback that counts
// what the sink takes, and the topology branch from a source stream to such a sink.
#pragma once

#include <mfidl.h>

#include <cstdio>

// What a grabber keeps of the buffers it takes besides counting them, when Listing is set: a line
// per buffer, "frame time=T md5=M" of an NV12 picture of Width x Height (Width set) or "buffer
// time=T bytes=N" with the bytes appended to Data.
struct GrabberRecord {
    std::FILE* Listing = nullptr;
    std::FILE* Data = nullptr;
    UINT32 Width = 0;
    UINT32 Height = 0;
};

// Counts the buffers and bytes its sink takes, and keeps them as Record asks; everything else is accepted and ignored. Created
// with one reference: the sink may hold it until the session has shut down.
class CountingGrabber final : public IMFSampleGrabberSinkCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE*, DWORD size) override;
    HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }

    volatile LONG Buffers = 0;
    volatile LONG Bytes = 0;
    GrabberRecord Record; // set before the session starts

private:
    ~CountingGrabber() = default;
    LONG References = 1;
};

// The stream's source node connected to a sample-grabber sink of sinkType that reports to grabber;
// with ignoreClock the sink takes samples as fast as they come.
HRESULT AddGrabberBranch(IMFTopology* topology, IMFMediaSource* source, IMFPresentationDescriptor* presentation,
                         IMFStreamDescriptor* stream, IMFMediaType* sinkType,
                         IMFSampleGrabberSinkCallback* grabber, bool ignoreClock);
